#pragma once
#include "platform/Exception.h"
#include "platform/SQLCipherHandle.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

// A failure of the database engine; the message holds the engine's own text.
class EKLSqlError : public Exception
{
public:
    using Exception::Exception;
};

enum TSqlOpenMode { somExisting = 0, somCreate };

// One connection to a database file. The password is the file's SQLCipher key; an empty
// password means a plain, unencrypted file.
class TSqlConnection
{
public:
    TSqlConnection();
    ~TSqlConnection();
    Q_DISABLE_COPY_MOVE(TSqlConnection)

    // Throws EKLSqlError when the file cannot be opened or the key does not fit it.
    void Open(const QString& fileName, const QString& password, TSqlOpenMode mode = somExisting);
    void Close();
    [[nodiscard]] bool IsOpen() const;
    [[nodiscard]] QString FileName() const;
    // For statements that carry no values (structure changes, transaction control).
    void Execute(const QString& sql);
    [[nodiscard]] qint64 LastInsertId() const;
    [[nodiscard]] sqlite3* Handle() const;
    [[nodiscard]] QString ErrorText() const;

private:
    TSqliteDbHandle fDb;
    QString fFileName;
};

// A prepared statement; values only ever reach the engine as bound parameters (indexes from 1).
class TSqlStatement
{
public:
    TSqlStatement(TSqlConnection& connection, const QString& sql);
    ~TSqlStatement();
    Q_DISABLE_COPY_MOVE(TSqlStatement)

    void BindNull(int index);
    void Bind(int index, qint64 value);
    void Bind(int index, int value);
    void Bind(int index, bool value);
    void Bind(int index, const QString& value);
    void Bind(int index, const char* value) = delete;  // say QString or QByteArray
    void Bind(int index, const QByteArray& blob);
    // Date-times are stored as ISO text without zone, in the program's local time.
    void Bind(int index, const QDateTime& value);
    void Bind(int index, const QVariant& value);

    // Steps once; true while a row is there.
    [[nodiscard]] bool Next();
    // Runs to the end and returns the number of rows changed.
    int Execute();
    void Reset();

    [[nodiscard]] int ColumnCount() const;
    [[nodiscard]] QString ColumnName(int column) const;
    // Index of a named column of the result (case-insensitive); throws when there is none.
    [[nodiscard]] int ByName(const QString& name) const;
    [[nodiscard]] bool IsNull(int column) const;
    // NULL reads as 0, empty text, False, an invalid date-time and empty bytes.
    [[nodiscard]] qint64 Int(int column) const;
    [[nodiscard]] QString Text(int column) const;
    [[nodiscard]] bool Bool(int column) const;
    [[nodiscard]] QDateTime DateTime(int column) const;
    [[nodiscard]] QByteArray Blob(int column) const;

private:
    void Check(int rc) const;
    TSqlConnection& fConnection;
    TSqliteStmtHandle fStmt;
};

// Rolls back unless committed; the write lock is taken at the start so a transaction never
// fails half-way for lack of it.
class TSqlTransaction
{
public:
    explicit TSqlTransaction(TSqlConnection& connection);
    ~TSqlTransaction();
    Q_DISABLE_COPY_MOVE(TSqlTransaction)
    void Commit();
    void Rollback();

private:
    TSqlConnection& fConnection;
    bool fActive = false;
};

[[nodiscard]] QString SqlDateTimeText(const QDateTime& value);
[[nodiscard]] QDateTime SqlDateTimeFromText(const QString& text);
