/*
 * Writes one INI file and checks ReadIniString against a table of section, key, default and
 * expected result. The file has a byte order mark, CRLF and LF line ends, comments, quoting, a
 * duplicate key and an over-long value. The table fixes the reading rules: names match without
 * regard to case, keys and values are trimmed, and a matching pair of quotes is stripped. It also
 * fixes that the first of two equal keys wins, that keys before any section header cannot be
 * reached and that values are cut to 254 characters. A missing file gives the default.
 */
#include "platform/TIniReader.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTest>

class TestIniReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ReadsValuesByTheWindowsRules_data();
    void ReadsValuesByTheWindowsRules();
    void MissingFileGivesTheDefault();

private:
    // One environment lives as long as the test object, so the file written in initTestCase is
    // still there for every later test.
    TTestEnvironment fEnv;
    QString fFile;
};

void TestIniReader::initTestCase()
{
    fFile = fEnv.NewFolder(QStringLiteral("prog")) + QStringLiteral("/Vantor.ini");
    QFile file(fFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 300 characters, more than the 254 the reader returns.
    const QByteArray longValue(300, 'x');
    // The file opens with a UTF-8 byte order mark, which must be skipped so the first line is
    // still seen as a comment; the last section switches to LF line ends and a padded header.
    file.write("\xEF\xBB\xBF; comment line\r\n"
               "TopLevel=outside any section\r\n"
               "[Program]\r\n"
               "Profil=Biuro\r\n"
               "  Spaced   =   padded value   \r\n"
               "Quoted=\"  kept inside  \"\r\n"
               "Single='single'\r\n"
               "Unbalanced=\"open\r\n"
               "Empty=\r\n"
               "Polish=Zażółć gęślą jaźń\r\n"
               "Twice=first\r\n"
               "Twice=second\r\n"
               "Equals=a=b;c\r\n"
               ";Commented=yes\r\n"
               "Long=" + longValue + "\r\n"
               "[ Upgrade ]\n"
               "FromProfil=Stary\n"
               "Profil=other section\n");
}

void TestIniReader::ReadsValuesByTheWindowsRules_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Program" << "Profil" << "" << "Biuro";
    QTest::newRow("section and key ignore case") << "PROGRAM" << "profil" << "" << "Biuro";
    QTest::newRow("key and value trimmed") << "Program" << "Spaced" << "" << "padded value";
    QTest::newRow("double quotes removed") << "Program" << "Quoted" << "" << "  kept inside  ";
    QTest::newRow("single quotes removed") << "Program" << "Single" << "" << "single";
    // Quotes are stripped only as a pair, so a lone opening quote stays part of the value.
    QTest::newRow("one quote kept") << "Program" << "Unbalanced" << "" << "\"open";
    // A key with nothing after '=' counts as present, so its empty value wins over the default
    // "def".
    QTest::newRow("empty value is not the default") << "Program" << "Empty" << "def" << "";
    QTest::newRow("UTF-8 text") << "Program" << "Polish" << "" << QStringLiteral("Zażółć gęślą jaźń");
    QTest::newRow("first of equal keys") << "Program" << "Twice" << "" << "first";
    QTest::newRow("value keeps equals and semicolons") << "Program" << "Equals" << "" << "a=b;c";
    QTest::newRow("commented key is missing") << "Program" << "Commented" << "def" << "def";
    // The stored value has 300 'x' characters but only 254 come back.
    QTest::newRow("long value cut") << "Program" << "Long" << "" << QString(254, QLatin1Char('x'));
    QTest::newRow("padded section name") << "Upgrade" << "FromProfil" << "" << "Stary";
    QTest::newRow("key of another section") << "Upgrade" << "Profil" << "" << "other section";
    // TopLevel stands before the first section header, so it belongs to no section and the default
    // "none" is returned.
    QTest::newRow("key outside sections") << "Program" << "TopLevel" << "none" << "none";
    QTest::newRow("missing key") << "Program" << "Missing" << "def" << "def";
    QTest::newRow("missing section") << "Missing" << "Profil" << "" << "";
    // Trailing blanks are cut even from the default while leading ones stay: " def  " comes back
    // as " def".
    QTest::newRow("default loses trailing blanks") << "Program" << "Missing" << " def  " << " def";
}

void TestIniReader::ReadsValuesByTheWindowsRules()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, defaultValue);
    QFETCH(QString, expected);
    QCOMPARE(ReadIniString(fFile, section, key, defaultValue), expected);
}

void TestIniReader::MissingFileGivesTheDefault()
{
    QCOMPARE(ReadIniString(fEnv.Root() + QStringLiteral("/none.ini"), QStringLiteral("Program"),
                           QStringLiteral("Profil"), QStringLiteral("DEMO")),
             QStringLiteral("DEMO"));
    // Called without a default, a missing file gives an empty string.
    QCOMPARE(ReadIniString(fEnv.Root() + QStringLiteral("/none.ini"), QStringLiteral("Program"),
                           QStringLiteral("Profil")),
             QString());
}

QTEST_GUILESS_MAIN(TestIniReader)
#include "TestIniReader.moc"
