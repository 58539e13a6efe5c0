/*
 * Wraps the SQLite C API, built with SQLCipher, in three scoped types. TSqlConnection opens and
 * keys one database file. TSqlStatement prepares SQL on that connection, binds values, steps
 * through rows and reads columns. TSqlTransaction brackets a write. Statements and transactions
 * keep a reference to their connection and read its handle and its error text, so the connection
 * object must outlive them. Every engine failure is raised as an EKLSqlError carrying the engine's
 * message, and date-times travel as local-time ISO text through SqlDateTimeText and
 * SqlDateTimeFromText.
 */
#include "platform/SQLCipherDB.h"

#include <QFile>

#include <openssl/crypto.h>

#include <climits>

namespace {

// A busy file (another workstation writing) is waited for this long before a statement fails.
constexpr int BusyTimeoutMs = 5000;

QString EngineText(sqlite3* db)
{
    // A null handle yields a fixed message instead of a call into the engine.
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("brak połączenia");
}

QByteArray SqlBytes(const QString& sql)
{
    return sql.toUtf8();
}

}  // namespace

TSqlConnection::TSqlConnection() = default;

TSqlConnection::~TSqlConnection() = default;

void TSqlConnection::Open(const QString& fileName, const QString& password, TSqlOpenMode mode)
{
    // Closing first means a failed Open leaves the object closed instead of still on the previous
    // file.
    Close();
    // encodeName converts the path to the file system's 8-bit encoding, which sqlite3_open_v2
    // expects.
    const QByteArray name = QFile::encodeName(fileName);
    // NOMUTEX: SQLite does not serialise calls on this connection, so only one thread may use it
    // at a time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == somCreate)
        flags |= SQLITE_OPEN_CREATE;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &raw, flags, nullptr);
    // The handle is owned at once because sqlite3_open_v2 can return one even when it fails; that
    // handle carries the error text and must still be closed.
    TSqliteDbHandle db(raw);
    if (rc != SQLITE_OK)
        throw EKLSqlError(QStringLiteral("Nie można otworzyć pliku bazy danych %1: %2")
                              .arg(fileName, raw ? EngineText(raw) : QString::fromUtf8(sqlite3_errstr(rc))));
    if (!password.isEmpty()) {
        // This is a separate copy of the password, so it can be wiped immediately after
        // sqlite3_key has read it.
        QByteArray key = password.toUtf8();
        // key.size() is a password's length, far below INT_MAX
        const int keyRc = sqlite3_key(db.get(), key.constData(), int(key.size()));
        OPENSSL_cleanse(key.data(), size_t(key.size()));
        if (keyRc != SQLITE_OK)
            throw EKLSqlError(
                QStringLiteral("Nie można ustawić klucza pliku bazy danych: %1").arg(EngineText(db.get())));
    }
    // Each blocked statement then retries for up to BusyTimeoutMs before it fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db.get(), BusyTimeoutMs);
    // The key is only tried on the first read: a wrong one shows here and not in some later query.
    const int probe = sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    // SQLITE_NOTADB covers both a wrong key and a file that is not a database, since an encrypted
    // page cannot be told apart from garbage.
    if (probe == SQLITE_NOTADB)
        throw EKLSqlError(
            QStringLiteral("Niepoprawne hasło bazy danych albo wskazany plik nie jest plikiem bazy danych (%1).")
                .arg(EngineText(db.get())));
    if (probe != SQLITE_OK)
        throw EKLSqlError(
            QStringLiteral("Nie można odczytać pliku bazy danych %1: %2").arg(fileName, EngineText(db.get())));
    // The fields are set only after every check has passed, so any throw above leaves the
    // connection closed.
    fDb = std::move(db);
    fFileName = fileName;
}

void TSqlConnection::Close()
{
    fDb.reset();
    fFileName.clear();
}

bool TSqlConnection::IsOpen() const
{
    return bool(fDb);
}

QString TSqlConnection::FileName() const
{
    return fFileName;
}

void TSqlConnection::Execute(const QString& sql)
{
    if (!fDb)
        throw EKLSqlError(QStringLiteral("Brak połączenia z bazą danych."));
    const QByteArray text = SqlBytes(sql);
    char* error = nullptr;
    // sqlite3_exec allocates its error text, and it must be released with sqlite3_free; a null
    // pointer is allowed there.
    if (sqlite3_exec(fDb.get(), text.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : EngineText(fDb.get());
        sqlite3_free(error);
        throw EKLSqlError(message);
    }
}

qint64 TSqlConnection::LastInsertId() const
{
    // Returns 0 while closed; otherwise it returns the rowid of the connection's most recent
    // successful INSERT.
    return fDb ? sqlite3_last_insert_rowid(fDb.get()) : 0;
}

sqlite3* TSqlConnection::Handle() const
{
    return fDb.get();
}

QString TSqlConnection::ErrorText() const
{
    return EngineText(fDb.get());
}

// Only the first statement in sql is compiled, because the tail pointer is passed as nullptr. The
// byte length is passed explicitly, which is why it must fit in an int.
TSqlStatement::TSqlStatement(TSqlConnection& connection, const QString& sql) : fConnection(connection)
{
    if (!connection.IsOpen())
        throw EKLSqlError(QStringLiteral("Brak połączenia z bazą danych."));
    const QByteArray text = SqlBytes(sql);
    if (text.size() > INT_MAX)
        throw EKLSqlError(QStringLiteral("Polecenie SQL jest zbyt długie."));
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(connection.Handle(), text.constData(), int(text.size()), &raw, nullptr);
    // The statement is owned before rc is checked, so a statement from a failed prepare is still
    // finalised.
    fStmt.reset(raw);
    if (rc != SQLITE_OK)
        throw EKLSqlError(connection.ErrorText());
    // SQL made only of whitespace or comments prepares with SQLITE_OK but gives a null statement.
    if (!fStmt)
        throw EKLSqlError(QStringLiteral("Puste polecenie SQL."));
}

TSqlStatement::~TSqlStatement() = default;

// Throws with the connection's current error text for any result other than SQLITE_OK.
void TSqlStatement::Check(int rc) const
{
    if (rc != SQLITE_OK)
        throw EKLSqlError(fConnection.ErrorText());
}

void TSqlStatement::BindNull(int index)
{
    Check(sqlite3_bind_null(fStmt.get(), index));
}

void TSqlStatement::Bind(int index, qint64 value)
{
    Check(sqlite3_bind_int64(fStmt.get(), index, value));
}

void TSqlStatement::Bind(int index, int value)
{
    // Ints are widened to 64 bits; SQLite stores every integer width the same way.
    Bind(index, qint64(value));
}

void TSqlStatement::Bind(int index, bool value)
{
    // Bools are stored as 0 or 1, which Bool() reads back as nonzero or zero.
    Bind(index, qint64(value ? 1 : 0));
}

void TSqlStatement::Bind(int index, const QString& value)
{
    // A null QString binds SQL NULL, while an empty but non-null QString binds empty text.
    if (value.isNull()) {
        BindNull(index);
        return;
    }
    const QByteArray text = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because text is destroyed when this method
    // returns.
    Check(sqlite3_bind_text64(fStmt.get(), index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
}

void TSqlStatement::Bind(int index, const QByteArray& blob)
{
    // As with text, a null array becomes NULL and an empty non-null array becomes a zero-length
    // blob.
    if (blob.isNull()) {
        BindNull(index);
        return;
    }
    Check(sqlite3_bind_blob64(fStmt.get(), index, blob.constData(), sqlite3_uint64(blob.size()), SQLITE_TRANSIENT));
}

void TSqlStatement::Bind(int index, const QDateTime& value)
{
    // An invalid date-time is stored as NULL, which DateTime() turns back into an invalid
    // QDateTime.
    if (!value.isValid()) {
        BindNull(index);
        return;
    }
    Bind(index, SqlDateTimeText(value));
}

void TSqlStatement::Bind(int index, const QVariant& value)
{
    if (value.isNull()) {
        BindNull(index);
        return;
    }
    // Bool, the listed integer types, byte arrays, date-times and doubles keep their type; every
    // other type is bound as its toString() text.
    switch (value.typeId()) {
    case QMetaType::Bool:
        Bind(index, value.toBool());
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        Bind(index, value.toLongLong());
        break;
    case QMetaType::QByteArray:
        Bind(index, value.toByteArray());
        break;
    case QMetaType::QDateTime:
        Bind(index, value.toDateTime());
        break;
    case QMetaType::Double:
        Check(sqlite3_bind_double(fStmt.get(), index, value.toDouble()));
        break;
    default:
        Bind(index, value.toString());
        break;
    }
}

bool TSqlStatement::Next()
{
    // Any result other than a row or the end, including SQLITE_BUSY after the busy timeout, is
    // raised as an error.
    const int rc = sqlite3_step(fStmt.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw EKLSqlError(fConnection.ErrorText());
}

int TSqlStatement::Execute()
{
    // Every result row is stepped past and discarded; sqlite3_changes then reads the connection's
    // count of rows changed by the most recent INSERT, UPDATE or DELETE.
    while (Next()) {
    }
    return sqlite3_changes(fConnection.Handle());
}

void TSqlStatement::Reset()
{
    // After the reset the statement can run again; clearing the bindings makes every parameter
    // NULL until it is bound anew.
    sqlite3_reset(fStmt.get());
    sqlite3_clear_bindings(fStmt.get());
}

int TSqlStatement::ColumnCount() const
{
    return sqlite3_column_count(fStmt.get());
}

QString TSqlStatement::ColumnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(fStmt.get(), column));
}

int TSqlStatement::ByName(const QString& name) const
{
    // Returns the first matching column and rescans the names on each call, so an index used
    // inside a row loop is better looked up once.
    for (int i = 0; i < ColumnCount(); ++i)
        if (ColumnName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    throw EKLSqlError(QStringLiteral("Brak kolumny %1 w wyniku zapytania.").arg(name));
}

bool TSqlStatement::IsNull(int column) const
{
    return sqlite3_column_type(fStmt.get(), column) == SQLITE_NULL;
}

qint64 TSqlStatement::Int(int column) const
{
    return sqlite3_column_int64(fStmt.get(), column);
}

QString TSqlStatement::Text(int column) const
{
    // The text is fetched before its byte count, so the count is the length of the UTF-8 form; a
    // NULL column gives a null pointer and therefore a null QString.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(fStmt.get(), column));
    if (!text)
        return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(fStmt.get(), column));
}

bool TSqlStatement::Bool(int column) const
{
    // Any nonzero integer reads as true; NULL reads as 0 and therefore false.
    return Int(column) != 0;
}

QDateTime TSqlStatement::DateTime(int column) const
{
    if (IsNull(column))
        return QDateTime();
    // Both ISO forms are accepted, with and without milliseconds; unparsable text gives an invalid
    // QDateTime.
    return SqlDateTimeFromText(Text(column));
}

QByteArray TSqlStatement::Blob(int column) const
{
    const void* data = sqlite3_column_blob(fStmt.get(), column);
    const int size = sqlite3_column_bytes(fStmt.get(), column);
    // SQLite returns a null pointer for a zero-length blob, so an empty blob and NULL both give an
    // empty array.
    if (!data || size <= 0)
        return QByteArray();
    return QByteArray(static_cast<const char*>(data), size);
}

TSqlTransaction::TSqlTransaction(TSqlConnection& connection) : fConnection(connection)
{
    // If BEGIN throws, the constructor fails and no destructor runs, so fActive only ever goes
    // true for a transaction that really began.
    fConnection.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    fActive = true;
}

TSqlTransaction::~TSqlTransaction()
{
    // The destructor calls sqlite3_exec directly and ignores its result, because Execute could
    // throw out of a destructor.
    if (fActive && fConnection.IsOpen())
        sqlite3_exec(fConnection.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqlTransaction::Commit()
{
    // If COMMIT throws, fActive stays true and the destructor still rolls back.
    fConnection.Execute(QStringLiteral("COMMIT"));
    fActive = false;
}

void TSqlTransaction::Rollback()
{
    if (!fActive)
        return;
    // fActive is cleared before ROLLBACK runs, so a ROLLBACK that throws is not tried a second
    // time by the destructor.
    fActive = false;
    fConnection.Execute(QStringLiteral("ROLLBACK"));
}

QString SqlDateTimeText(const QDateTime& value)
{
    // The value is converted to local time and written with milliseconds and no zone, so a UTC
    // input is stored as the local wall-clock time.
    return value.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QDateTime SqlDateTimeFromText(const QString& text)
{
    // The millisecond form is tried first and the plain ISO form after it; text without an offset
    // is read as local time, matching SqlDateTimeText.
    QDateTime value = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!value.isValid())
        value = QDateTime::fromString(text, Qt::ISODate);
    return value;
}
