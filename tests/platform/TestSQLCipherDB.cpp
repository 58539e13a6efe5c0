/*
 * Exercises the encrypted SQLite wrapper end to end. Each test opens a TSqlConnection on a
 * database file in its own folder from the shared TTestEnvironment, runs SQL through Execute or
 * prepared TSqlStatement objects, and then checks the raw file, the values read back or the error
 * thrown. initTestCase must run first, because NewFile goes through fEnv. Opening with somCreate
 * makes a new file, and the shown tests open without it only to reopen a file they have just
 * written. An empty key stands for a plain, unkeyed file.
 */
#include "platform/SQLCipherDB.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class TestSQLCipherDB : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void KeyedFileIsEncryptedAndReadableByTheCommandLineTool();
    void WrongOrMissingKeyFailsAtOpen_data();
    void WrongOrMissingKeyFailsAtOpen();
    void BoundValuesNeverChangeTheStatement();
    void NullReadsAsZeroEmptyAndFalse();
    void TransactionRollsBackUnlessCommitted();
    void DateTimeRoundTripsAsIsoText();

private:
    QString NewFile(const QString& name) const;
    std::unique_ptr<TTestEnvironment> fEnv;
};

void TestSQLCipherDB::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
}

// Returns the path of test.db inside the folder that fEnv->NewFolder gives for name; the database
// file itself is not created here.
QString TestSQLCipherDB::NewFile(const QString& name) const
{
    return fEnv->NewFolder(name) + QStringLiteral("/test.db");
}

void TestSQLCipherDB::KeyedFileIsEncryptedAndReadableByTheCommandLineTool()
{
    const QString file = NewFile(QStringLiteral("keyed"));
    {
        TSqlConnection connection;
        // The key contains non-ASCII letters, so the wrapper and the command-line tool below must
        // turn the same text into the same key.
        connection.Open(file, QStringLiteral("zażółć 7096"), somCreate);
        connection.Execute(QStringLiteral("CREATE TABLE t (v TEXT)"));
        TSqlStatement insert(connection, QStringLiteral("INSERT INTO t (v) VALUES (?1)"));
        insert.Bind(1, QStringLiteral("tajne dane"));
        QCOMPARE(insert.Execute(), 1);
    }
    QFile raw(file);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    // A plain SQLite file starts with this header, and unencrypted pages would hold the inserted
    // text as is; neither may show up in the keyed file.
    QVERIFY(!bytes.startsWith("SQLite format 3"));
    QVERIFY(!bytes.contains("tajne dane"));

    const QString tool = QStandardPaths::findExecutable(QStringLiteral("sqlcipher"));
    // Without the tool, the encryption checks above still count, and only the cross-check with a
    // separate reader is skipped.
    if (tool.isEmpty())
        QSKIP("the sqlcipher command-line tool is not installed");
    QProcess process;
    process.start(tool, {file});
    QVERIFY(process.waitForStarted());
    process.write("PRAGMA key = 'zażółć 7096';\nSELECT v FROM t;\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished());
    QVERIFY(process.readAllStandardOutput().contains("tajne dane"));
}

void TestSQLCipherDB::WrongOrMissingKeyFailsAtOpen_data()
{
    QTest::addColumn<QString>("created");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<bool>("opens");
    // Each row creates a file with the first key and then reopens it with the second; opens says
    // whether that reopen must succeed.
    QTest::newRow("right key") << "7096"
                               << "7096" << true;
    QTest::newRow("wrong key") << "7096"
                               << "7097" << false;
    QTest::newRow("no key on a keyed file") << "7096"
                                            << "" << false;
    QTest::newRow("plain file, no key") << ""
                                        << "" << true;
    QTest::newRow("key on a plain file") << ""
                                         << "7096" << false;
}

void TestSQLCipherDB::WrongOrMissingKeyFailsAtOpen()
{
    QFETCH(QString, created);
    QFETCH(QString, opened);
    QFETCH(bool, opens);
    const QString file = NewFile(QStringLiteral("keys"));
    {
        TSqlConnection connection;
        connection.Open(file, created, somCreate);
        connection.Execute(QStringLiteral("CREATE TABLE t (v INTEGER)"));
    }
    TSqlConnection connection;
    if (opens) {
        connection.Open(file, opened);
        QVERIFY(connection.IsOpen());
        return;
    }
    // A failed open must throw EKLSqlError carrying the expected message text and must leave the
    // connection closed.
    try {
        connection.Open(file, opened);
        QFAIL("the file opened with the wrong key");
    } catch (const EKLSqlError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("Niepoprawne hasło")), e.what());
    }
    QVERIFY(!connection.IsOpen());
}

void TestSQLCipherDB::BoundValuesNeverChangeTheStatement()
{
    TSqlConnection connection;
    connection.Open(NewFile(QStringLiteral("bind")), QString(), somCreate);
    connection.Execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
    // The value holds a quote, a statement separator and a comment marker; bound through ?1 it
    // must be stored and matched as plain text, and finding exactly one row shows the table still
    // exists.
    const QString hostile = QStringLiteral("x'); DROP TABLE t; --");
    TSqlStatement insert(connection, QStringLiteral("INSERT INTO t (v) VALUES (?1)"));
    insert.Bind(1, hostile);
    QCOMPARE(insert.Execute(), 1);
    TSqlStatement select(connection, QStringLiteral("SELECT v FROM t WHERE v = ?1"));
    select.Bind(1, hostile);
    QVERIFY(select.Next());
    // The column is asked for as "V" while the table names it v, so ByName has to match regardless
    // of case.
    QCOMPARE(select.Text(select.ByName(QStringLiteral("V"))), hostile);
    QVERIFY(!select.Next());
}

void TestSQLCipherDB::NullReadsAsZeroEmptyAndFalse()
{
    TSqlConnection connection;
    connection.Open(NewFile(QStringLiteral("null")), QString(), somCreate);
    connection.Execute(QStringLiteral("CREATE TABLE t (i INTEGER, s TEXT, b INTEGER, d TEXT, z BLOB)"));
    // No defaults are declared, so every column of the single inserted row is NULL.
    connection.Execute(QStringLiteral("INSERT INTO t DEFAULT VALUES"));
    TSqlStatement select(connection, QStringLiteral("SELECT i, s, b, d, z FROM t"));
    QVERIFY(select.Next());
    for (int column = 0; column < 5; ++column)
        QVERIFY(select.IsNull(column));
    // Each typed getter turns NULL into its empty value: 0, empty text, false, an invalid
    // QDateTime and an empty byte array.
    QCOMPARE(select.Int(0), 0);
    QVERIFY(select.Text(1).isEmpty());
    QCOMPARE(select.Bool(2), false);
    QVERIFY(!select.DateTime(3).isValid());
    QVERIFY(select.Blob(4).isEmpty());
}

void TestSQLCipherDB::TransactionRollsBackUnlessCommitted()
{
    TSqlConnection connection;
    connection.Open(NewFile(QStringLiteral("tx")), QString(), somCreate);
    connection.Execute(QStringLiteral("CREATE TABLE t (v INTEGER)"));
    try {
        TSqlTransaction transaction(connection);
        connection.Execute(QStringLiteral("INSERT INTO t VALUES (1)"));
        // This throws before Commit runs, so the transaction object is destroyed uncommitted and
        // the insert of 1 must be rolled back.
        connection.Execute(QStringLiteral("INSERT INTO missing VALUES (2)"));
        transaction.Commit();
        QFAIL("the statement on a missing table ran");
    } catch (const EKLSqlError&) {
    }
    {
        TSqlTransaction transaction(connection);
        connection.Execute(QStringLiteral("INSERT INTO t VALUES (3)"));
        transaction.Commit();
    }
    // group_concat joins every remaining v; if the rolled-back 1 had survived, the result would be
    // "1,3" instead of "3".
    TSqlStatement select(connection, QStringLiteral("SELECT group_concat(v) FROM t"));
    QVERIFY(select.Next());
    QCOMPARE(select.Text(0), QStringLiteral("3"));
}

void TestSQLCipherDB::DateTimeRoundTripsAsIsoText()
{
    TSqlConnection connection;
    connection.Open(NewFile(QStringLiteral("date")), QString(), somCreate);
    connection.Execute(QStringLiteral("CREATE TABLE t (d TEXT)"));
    // Milliseconds are set so the round trip shows they are kept rather than cut off.
    const QDateTime value(QDate(2025, 4, 28), QTime(10, 15, 30, 250));
    TSqlStatement insert(connection, QStringLiteral("INSERT INTO t VALUES (?1)"));
    insert.Bind(1, value);
    insert.Execute();
    TSqlStatement select(connection, QStringLiteral("SELECT d, typeof(d) FROM t"));
    QVERIFY(select.Next());
    // The stored text is ISO 8601 date and time with three-digit milliseconds and no zone suffix,
    // and DateTime must parse it back to an equal value.
    QCOMPARE(select.Text(0), QStringLiteral("2025-04-28T10:15:30.250"));
    QCOMPARE(select.DateTime(0), value);
}

QTEST_GUILESS_MAIN(TestSQLCipherDB)
#include "TestSQLCipherDB.moc"
