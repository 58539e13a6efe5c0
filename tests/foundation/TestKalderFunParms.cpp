/*
 * Exercises the KalderFunParms start-up and helpers: the file names derived from the program name,
 * the ini profile and registry base key, the value conventions (round brackets mean enciphered,
 * angle brackets mean hand-typed), path splitting under PathDotSeparator, a file-backed registry
 * store with two roots and batch commits, file copying and backup, version blocks, formatting
 * helpers and base64 streaming. InitKalderFunParms sets global state, so most tests call
 * StartProgram first. Tests that turn PathDotSeparator off turn it back on at the end, because
 * later tests expect the start-up value. initTestCase starts the cipher module once, for
 * enciphered ini and registry values. Folders come from fEnv.
 */
#include "foundation/KalderFunParms.h"
#include "foundation/KalderCypher.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <numeric>

namespace {

// QVERIFY and QCOMPARE inside a helper return only from the helper: the test is marked as failed,
// but the caller goes on.
void WriteTextFile(const QString& fileName, const QByteArray& content)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Runs the start-up for a program file in a fresh program folder with the given ini content
// (no ini file when the content is null).
QString StartProgram(const TTestEnvironment& env, const QString& exeName, const QByteArray& ini = QByteArray(),
                     int version = 104)
{
    // The ini is named after the program file's complete base name, so "vantor.app.bin" gets
    // "vantor.app.ini". A null content writes no file at all, which is not the same as an empty
    // file.
    const QString folder = env.NewFolder(QStringLiteral("prog"));
    if (!ini.isNull()) {
        QFileInfo program(folder + QLatin1Char('/') + exeName);
        WriteTextFile(folder + QLatin1Char('/') + program.completeBaseName() + QStringLiteral(".ini"), ini);
    }
    // version feeds the product key: the default 104 gives "Vantor104" for a program named Vantor.
    InitKalderFunParms(folder + QLatin1Char('/') + exeName, version);
    return folder;
}

// Plain RC4 as published, to encipher the test's ini values independently of the program's code.
QByteArray ReferenceRc4(const QByteArray& key, const QByteArray& data)
{
    unsigned char state[256];
    std::iota(state, state + 256, 0);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + state[i] + static_cast<unsigned char>(key.at(i % key.size()))) % 256;
        std::swap(state[i], state[j]);
    }
    QByteArray out = data;
    for (qsizetype n = 0, i = 0, j = 0; n < out.size(); ++n) {
        i = (i + 1) % 256;
        j = (j + state[i]) % 256;
        std::swap(state[i], state[j]);
        out[n] = char(out.at(n) ^ state[(state[i] + state[j]) % 256]);
    }
    return out;
}

// A file that cannot be opened reads as empty, so comparisons with expected content fail instead
// of throwing.
QByteArray FileContent(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds the same local system error text that the copy and version helpers are expected to put in
// their messages.
QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Fails every read, as a broken disk or network share would.
class TFailingDevice : public QIODevice
{
public:
    // The device is opened in its constructor, so it looks readable and every failure comes from
    // readData returning -1, not from a closed device.
    TFailingDevice() { open(QIODevice::ReadOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64) override { return -1; }
};

} // namespace

class TestKalderFunParms : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ParamHelpersRefuseToWorkBeforeStartUp();
    void StartUpNamesFilesAfterTheProgram_data();
    void StartUpNamesFilesAfterTheProgram();
    void StartUpResetsTheSwitches();
    void ProfileComesFromTheIniFile_data();
    void ProfileComesFromTheIniFile();
    void BuiltVersionGivesTheProductKey();
    void IniValuesFollowTheValueConventions_data();
    void IniValuesFollowTheValueConventions();
    void ValueFormsAreRecognised_data();
    void ValueFormsAreRecognised();
    void PathRoutinesFollowTheDotSwitch_data();
    void PathRoutinesFollowTheDotSwitch();
    void ReadRegValueTellsMissingKeysFromMissingValues();
    void ReadRegValueIfExistsGivesTheRawText();
    void ParamValuesLiveUnderTheBaseKeyOfTheChosenRoot();
    void ParamSubKeysAndKeyTrees();
    void ParamBatchLandsWholeOrNotAtAll();
    void EncipheredIniProfileIsDecipheredWithRc4();
    void EncipheredRegistryValueIsDecipheredWithAes();
    void AesEncryptTextMatchesOpenSsl();
    void Base64EncodeAnsiMatchesTheStandard_data();
    void Base64EncodeAnsiMatchesTheStandard();
    void HexToTextReadsHexDigits_data();
    void HexToTextReadsHexDigits();
    void BackupFileNameStampsTheNameOnly_data();
    void BackupFileNameStampsTheNameOnly();
    void CopiesOverwriteAndReportErrors();
    void ShellCopyCreatesFoldersMovesAndCancels();
    void BackUpFileCopiesByEveryMethod_data();
    void BackUpFileCopiesByEveryMethod();
    void BackUpFileReportsFailures();
    void GetFileSize64ReadsLargeSizesAndRefusesFolders();
    void FindFilesWalksTheTreeOnce();
    void FindFilesStopsWhenCancelled();
    void OwnBinaryCarriesTheBuiltVersion();
    void VersionBlockIsFoundAnywhereInAFile_data();
    void VersionBlockIsFoundAnywhereInAFile();
    void FilesWithoutVersionHaveNone();
    void VersionTextToNumberCountsPartsFollowedByADot_data();
    void VersionTextToNumberCountsPartsFollowedByADot();
    void CompareVersionTextsComparesNumbers_data();
    void CompareVersionTextsComparesNumbers();
    void FormatVersionTextShortensVersions_data();
    void FormatVersionTextShortensVersions();
    void FormatByMaskLaysDigitsIntoTheMask_data();
    void FormatByMaskLaysDigitsIntoTheMask();
    void StreamToBase64JoinsChunksSeamlessly_data();
    void StreamToBase64JoinsChunksSeamlessly();
    void StreamToBase64ReportsReadErrors();
    void DelayKeepsTimersRunning();
    void ActivateOtherInstanceWithoutListenerIsFalse();

private:
    TTestEnvironment fEnv;
};

// Runs once before the first test. KalderCypherInit provides the default key that enciphered
// values and AesEncryptText without a key rely on. Qt expects the runtime folder to be owner-only
// (0700), so a private one is made with exactly those permissions and XDG_RUNTIME_DIR points
// there.
void TestKalderFunParms::initTestCase()
{
    KalderCypherInit();
    const QString runtime = fEnv.NewFolder(QStringLiteral("runtime"));
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
}

// QtTest runs slots in declaration order, so this runs before any StartProgram. Without start-up
// the param helpers throw EKLAPPError, and neither root's store file is created.
void TestKalderFunParms::ParamHelpersRefuseToWorkBeforeStartUp()
{
    QString value;
    QVERIFY_THROWS_EXCEPTION(EKLAPPError, (void)ReadParamRegValue(QStringLiteral("Cert_Hash"), value));
    QVERIFY_THROWS_EXCEPTION(EKLAPPError, WriteParamRegValue(QStringLiteral("Cert_Hash"), QStringLiteral("x")));
    QVERIFY_THROWS_EXCEPTION(EKLAPPError, DeleteParamRegKeyTree(QStringLiteral("SOFTWARE")));
    QVERIFY(!QFile::exists(TRegistryStore(rhCurrentUser).FileName()));
    QVERIFY(!QFile::exists(TRegistryStore(rhLocalMachine).FileName()));
}

// Only the last extension is replaced. When the program file itself ends in .ini or .xml, that
// file gets a second extension ("Vantor.ini.ini"), so the program and its own settings file never
// share a name. The product key is "SOFTWARE\Kalder\" + base name + version + "\".
void TestKalderFunParms::StartUpNamesFilesAfterTheProgram_data()
{
    QTest::addColumn<QString>("exeName");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("productKey");
    QTest::newRow("Linux program") << "Vantor" << "Vantor.ini" << "Vantor.log" << "Vantor.xml"
                                   << "SOFTWARE\\Kalder\\Vantor104\\";
    QTest::newRow("Windows name") << "Vantor.exe" << "Vantor.ini" << "Vantor.log" << "Vantor.xml"
                                  << "SOFTWARE\\Kalder\\Vantor104\\";
    QTest::newRow("copy under another name") << "Other.exe" << "Other.ini" << "Other.log" << "Other.xml"
                                             << "SOFTWARE\\Kalder\\Other104\\";
    QTest::newRow("upper-case extension") << "VANTOR.EXE" << "VANTOR.ini" << "VANTOR.log" << "VANTOR.xml"
                                          << "SOFTWARE\\Kalder\\VANTOR104\\";
    QTest::newRow("only the last extension") << "vantor.app.bin" << "vantor.app.ini" << "vantor.app.log"
                                             << "vantor.app.xml" << "SOFTWARE\\Kalder\\vantor.app104\\";
    QTest::newRow("program named like its ini") << "Vantor.ini" << "Vantor.ini.ini" << "Vantor.log"
                                                << "Vantor.xml" << "SOFTWARE\\Kalder\\Vantor104\\";
    QTest::newRow("program named like its xml") << "Vantor.xml" << "Vantor.ini" << "Vantor.log"
                                                << "Vantor.xml.xml" << "SOFTWARE\\Kalder\\Vantor104\\";
}

void TestKalderFunParms::StartUpNamesFilesAfterTheProgram()
{
    QFETCH(QString, exeName);
    QFETCH(QString, ini);
    QFETCH(QString, log);
    QFETCH(QString, xml);
    QFETCH(QString, productKey);
    const QString folder = StartProgram(fEnv, exeName);
    // AppDir is absolute and ends with a slash, so the file names are the folder plus the bare
    // name.
    const QString dir = QDir(folder).absolutePath() + QLatin1Char('/');
    QCOMPARE(AppDir(), dir);
    QCOMPARE(AppExeName(), exeName);
    QCOMPARE(AppIniFile(), dir + ini);
    QCOMPARE(AppLogFile(), dir + log);
    QCOMPARE(AppXmlFile(), dir + xml);
    QCOMPARE(RegProductKey(), productKey);
    // The base key is the product key plus the profile, DEMO when the ini names none.
    QCOMPARE(RegBaseKey(), productKey + QStringLiteral("DEMO"));
}

void TestKalderFunParms::StartUpResetsTheSwitches()
{
    // Setting both switches to the opposite of their start-up values shows that InitKalderFunParms
    // resets them, not merely leaves them at their defaults.
    RegRootIsCurrentUser = true;
    PathDotSeparator = false;
    StartProgram(fEnv, QStringLiteral("Vantor"));
    QVERIFY(!RegRootIsCurrentUser);
    QVERIFY(PathDotSeparator);
    QCOMPARE(ParamRegHive(), rhLocalMachine);
}

// The profile is read from Profil in section Program; the section and key names are not
// case-sensitive, surrounding blanks are trimmed and angle brackets are removed. A missing or
// empty value, or one in another section, gives DEMO.
void TestKalderFunParms::ProfileComesFromTheIniFile_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("baseKey");
    QTest::newRow("no ini file") << QByteArray() << "SOFTWARE\\Kalder\\Vantor104\\DEMO";
    QTest::newRow("no profile") << QByteArray("[Program]\nOther=1\n") << "SOFTWARE\\Kalder\\Vantor104\\DEMO";
    QTest::newRow("empty profile") << QByteArray("[Program]\nProfil=\n") << "SOFTWARE\\Kalder\\Vantor104\\DEMO";
    QTest::newRow("named profile") << QByteArray("[program]\nPROFIL = Biuro \n") << "SOFTWARE\\Kalder\\Vantor104\\Biuro";
    QTest::newRow("hand-typed profile") << QByteArray("[Program]\nProfil=<Biuro2>\n")
                                        << "SOFTWARE\\Kalder\\Vantor104\\Biuro2";
    QTest::newRow("profile of another section") << QByteArray("[Upgrade]\nProfil=Old\n")
                                                << "SOFTWARE\\Kalder\\Vantor104\\DEMO";
}

void TestKalderFunParms::ProfileComesFromTheIniFile()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, baseKey);
    StartProgram(fEnv, QStringLiteral("Vantor"), ini);
    QCOMPARE(RegBaseKey(), baseKey);
}

void TestKalderFunParms::BuiltVersionGivesTheProductKey()
{
    // The version number is major·100 + minor; for example, 1.4 gives 104.
    QCOMPARE(ProgramVersionNumber(), VANTOR_VERSION_MAJOR * 100 + VANTOR_VERSION_MINOR);
    const QString folder = fEnv.NewFolder(QStringLiteral("prog"));
    // Without a version argument the start-up uses ProgramVersionNumber for the product key.
    InitKalderFunParms(folder + QStringLiteral("/Vantor"));
    QCOMPARE(RegProductKey(), QStringLiteral("SOFTWARE\\Kalder\\Vantor%1\\").arg(ProgramVersionNumber()));
}

// Angle brackets are removed only when both ends carry them; "<half" stays as it is. A default
// follows the same convention, so "<def>" comes back as "def".
void TestKalderFunParms::IniValuesFollowTheValueConventions_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Plain" << "" << "text";
    QTest::newRow("hand-typed") << "Hand" << "" << "clear text";
    QTest::newRow("one bracket only") << "Half" << "" << "<half";
    QTest::newRow("missing gives default") << "Missing" << "def" << "def";
    QTest::newRow("hand-typed default") << "Missing" << "<def>" << "def";
}

void TestKalderFunParms::IniValuesFollowTheValueConventions()
{
    QFETCH(QString, key);
    QFETCH(QString, defaultValue);
    QFETCH(QString, expected);
    StartProgram(fEnv, QStringLiteral("Vantor"), "[Program]\nPlain=text\nHand=<clear text>\nHalf=<half\n");
    QCOMPARE(ReadIniValue(QStringLiteral("Program"), key, defaultValue), expected);
    // The same file named explicitly.
    QCOMPARE(ReadIniValue(QStringLiteral("Program"), key, defaultValue, AppIniFile()), expected);
}

// A value counts as enciphered only when it starts with '(' and ends with ')', so "()" counts too.
// Angle brackets likewise mean hand-typed, and a mixed or half-bracketed text is neither.
void TestKalderFunParms::ValueFormsAreRecognised_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enciphered");
    QTest::addColumn<bool>("handTyped");
    QTest::newRow("round brackets") << "(abc)" << true << false;
    QTest::newRow("empty round brackets") << "()" << true << false;
    QTest::newRow("angle brackets") << "<abc>" << false << true;
    QTest::newRow("plain") << "abc" << false << false;
    QTest::newRow("opening only") << "(abc" << false << false;
    QTest::newRow("mixed") << "(abc>" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void TestKalderFunParms::ValueFormsAreRecognised()
{
    QFETCH(QString, text);
    QFETCH(bool, enciphered);
    QFETCH(bool, handTyped);
    QCOMPARE(IsEncipheredValue(text), enciphered);
    QCOMPARE(IsHandTypedValue(text), handTyped);
}

void TestKalderFunParms::PathRoutinesFollowTheDotSwitch_data()
{
    QTest::addColumn<bool>("dot");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("withoutFirst");
    QTest::addColumn<bool>("hasSeparator");
    // With the dot off only the backslash counts.
    QTest::newRow("off: two segments") << false << "DBConn\\Port" << "Port" << "\\DBConn" << "DBConn" << "Port" << true;
    QTest::newRow("off: three segments") << false << "a\\b\\c" << "c" << "\\a\\b" << "a" << "b\\c" << true;
    QTest::newRow("off: one segment") << false << "Cert_Hash" << "Cert_Hash" << "" << "" << "Cert_Hash" << false;
    QTest::newRow("off: leading separator") << false << "\\DBConn\\Port" << "Port" << "\\DBConn" << "" << "DBConn\\Port" << true;
    QTest::newRow("off: dot is text") << false << "DBConn.Port" << "DBConn.Port" << "" << "" << "DBConn.Port" << false;
    QTest::newRow("off: empty") << false << "" << "" << "" << "" << "" << false;
    // With the dot on, LastPathSegment and ParentPath split at the dot only; the others at the
    // backslash, or at the dot when there is none.
    QTest::newRow("on: dotted") << true << "DBConn.Port" << "Port" << ".DBConn" << "DBConn" << "Port" << true;
    QTest::newRow("on: three dotted") << true << "a.b.c" << "c" << ".a.b" << "a" << "b.c" << true;
    // With the dot on, the last segment and parent split at the last dot, giving "d" and ".a.b\c",
    // while the first segment splits at the backslash, giving "a.b" and "c.d". A parent path
    // always begins with its separator.
    QTest::newRow("on: backslash first") << true << "a.b\\c.d" << "d" << ".a.b\\c" << "a.b" << "c.d" << true;
    QTest::newRow("on: backslash only") << true << "a\\b" << "a\\b" << "" << "a" << "b" << true;
    QTest::newRow("on: one segment") << true << "Cert_Hash" << "Cert_Hash" << "" << "" << "Cert_Hash" << false;
}

void TestKalderFunParms::PathRoutinesFollowTheDotSwitch()
{
    QFETCH(bool, dot);
    QFETCH(QString, path);
    QFETCH(QString, last);
    QFETCH(QString, parent);
    QFETCH(QString, first);
    QFETCH(QString, withoutFirst);
    QFETCH(bool, hasSeparator);
    PathDotSeparator = dot;
    QCOMPARE(LastPathSegment(path), last);
    QCOMPARE(ParentPath(path), parent);
    QCOMPARE(FirstPathSegment(path), first);
    QCOMPARE(PathWithoutFirstSegment(path), withoutFirst);
    QCOMPARE(HasPathSeparator(path), hasSeparator);
    QCOMPARE(JoinPathSegments(QStringLiteral("a"), QStringLiteral("b")), dot ? QStringLiteral("a.b") : QStringLiteral("a\\b"));
    // Restores the start-up value for the tests that follow.
    PathDotSeparator = true;
}

// Writes through the store under an older version's key, so ReadRegValue is tested with a prefix
// other than the program's own.
void TestKalderFunParms::ReadRegValueTellsMissingKeysFromMissingValues()
{
    StartProgram(fEnv, QStringLiteral("Vantor"));
    // Only the backslash separates path segments here, so the prefix with backslashes is split as
    // written.
    PathDotSeparator = false;
    const QString prefix = QStringLiteral("SOFTWARE\\Kalder\\Vantor103\\Stary");
    TRegistryStore store(rhCurrentUser);
    store.WriteValue(prefix, QStringLiteral("Program_Dir"), QStringLiteral("/opt/old/"));
    store.WriteValue(prefix, QStringLiteral("Empty"), QString());
    store.WriteValue(prefix + QStringLiteral("\\DBConn"), QStringLiteral("DBFile"), QStringLiteral("<clear.db>"));

    QCOMPARE(ReadRegValue(rhCurrentUser, prefix, QStringLiteral("Program_Dir"), QStringLiteral("d")), QStringLiteral("/opt/old/"));
    QCOMPARE(ReadRegValue(rhCurrentUser, prefix, QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
    // An empty stored value counts as missing and yields the default.
    QCOMPARE(ReadRegValue(rhCurrentUser, prefix, QStringLiteral("Empty"), QStringLiteral("d")), QStringLiteral("d"));
    // Key and value names match regardless of case, and the hand-typed brackets are removed from
    // the result.
    QCOMPARE(ReadRegValue(rhCurrentUser, prefix, QStringLiteral("dbconn\\dbfile")), QStringLiteral("clear.db"));
    // A missing key, as opposed to a missing value, returns "Err" instead of the default; the
    // other root has no such key at all.
    QCOMPARE(ReadRegValue(rhCurrentUser, prefix, QStringLiteral("NoKey\\Value"), QStringLiteral("d")), QStringLiteral("Err"));
    QCOMPARE(ReadRegValue(rhLocalMachine, prefix, QStringLiteral("Program_Dir"), QStringLiteral("d")), QStringLiteral("Err"));
    PathDotSeparator = true;
}

// ReadRegValueIfExists returns the stored text as it is, with brackets kept, and reports an empty
// value as existing.
void TestKalderFunParms::ReadRegValueIfExistsGivesTheRawText()
{
    StartProgram(fEnv, QStringLiteral("Vantor"));
    PathDotSeparator = false;
    const QString prefix = QStringLiteral("SOFTWARE\\Kalder\\Vantor103\\Stary");
    TRegistryStore store(rhCurrentUser);
    store.WriteValue(prefix + QStringLiteral("\\Cert"), QStringLiteral("Hash"), QStringLiteral("<raw>"));
    store.WriteValue(prefix, QStringLiteral("Empty"), QString());

    QString value;
    QVERIFY(ReadRegValueIfExists(rhCurrentUser, prefix, QStringLiteral("Cert\\Hash"), value));
    QCOMPARE(value, QStringLiteral("<raw>"));
    QVERIFY(ReadRegValueIfExists(rhCurrentUser, prefix, QStringLiteral("Empty"), value));
    QCOMPARE(value, QString());
    QVERIFY(!ReadRegValueIfExists(rhCurrentUser, prefix, QStringLiteral("Missing"), value));
    QVERIFY(!ReadRegValueIfExists(rhCurrentUser, prefix, QStringLiteral("NoKey\\Hash"), value));

    store.WriteValue(prefix + QStringLiteral("\\Cert\\b"), QStringLiteral("x"), QString());
    store.WriteValue(prefix + QStringLiteral("\\Cert\\A"), QStringLiteral("x"), QString());
    // Subkeys come back sorted without regard to case: "A" before "b".
    QCOMPARE(GetRegSubKeys(rhCurrentUser, prefix, QStringLiteral("Cert")), (QStringList{QStringLiteral("A"), QStringLiteral("b")}));
    QCOMPARE(GetRegSubKeys(rhCurrentUser, QStringLiteral("SOFTWARE\\Kalder"), QStringLiteral("Vantor103")),
             QStringList{QStringLiteral("Stary")});
    QCOMPARE(GetRegSubKeys(rhLocalMachine, prefix, QStringLiteral("Cert")), QStringList());
    PathDotSeparator = true;
}

void TestKalderFunParms::ParamValuesLiveUnderTheBaseKeyOfTheChosenRoot()
{
    // The profile Biuro becomes the last part of the base key the param values live under.
    StartProgram(fEnv, QStringLiteral("Vantor"), "[Program]\nProfil=Biuro\n");
    RegRootIsCurrentUser = true;
    PathDotSeparator = false;

    // The base key is created only by the first write.
    QVERIFY(!ParamRegKeyExists());
    QVERIFY(WriteParamRegValue(QStringLiteral("Cert_Hash"), QStringLiteral("abc")));
    QVERIFY(WriteParamRegValue(QStringLiteral("DBConn\\Port"), QStringLiteral("3050")));
    QVERIFY(ParamRegKeyExists());

    // Checked through the store itself: Cert_Hash has no parent path, so it lies in the base key.
    const TRegistryTree tree = TRegistryStore(rhCurrentUser).Load();
    QString value;
    QVERIFY(tree.ReadValue(QStringLiteral("SOFTWARE\\Kalder\\Vantor104\\Biuro"), QStringLiteral("Cert_Hash"), value));
    QCOMPARE(value, QStringLiteral("abc"));
    QVERIFY(tree.ReadValue(QStringLiteral("SOFTWARE\\Kalder\\Vantor104\\Biuro\\DBConn"), QStringLiteral("Port"), value));
    QCOMPARE(value, QStringLiteral("3050"));

    QVERIFY(ReadParamRegValue(QStringLiteral("dbconn\\port"), value));
    QCOMPARE(value, QStringLiteral("3050"));
    QVERIFY(!ReadParamRegValue(QStringLiteral("DBConn\\Missing"), value));
    QVERIFY(!ReadParamRegValue(QStringLiteral("NoKey\\Port"), value));
    // A name containing a newline is refused with false, not with an exception.
    QVERIFY(!WriteParamRegValue(QStringLiteral("Bad\nKey\\Value"), QStringLiteral("x")));

    // The other root sees none of it.
    RegRootIsCurrentUser = false;
    QVERIFY(!ParamRegKeyExists());
    QVERIFY(!ReadParamRegValue(QStringLiteral("Cert_Hash"), value));
    QVERIFY(WriteParamRegValue(QStringLiteral("Cert_Hash"), QStringLiteral("machine")));
    // The local-machine root has its own store, so the same value name holds a separate value
    // there.
    QVERIFY(TRegistryStore(rhLocalMachine).ReadValue(RegBaseKey(), QStringLiteral("Cert_Hash"), value));
    QCOMPARE(value, QStringLiteral("machine"));
    RegRootIsCurrentUser = true;
    QVERIFY(ReadParamRegValue(QStringLiteral("Cert_Hash"), value));
    QCOMPARE(value, QStringLiteral("abc"));
    PathDotSeparator = true;
}

// Subkey names sort as text, so id10 comes before id2. Deleting a tree removes every key below it.
// Deleting a key that is already gone is true while its parent still opens, and false when the
// parent is missing.
void TestKalderFunParms::ParamSubKeysAndKeyTrees()
{
    StartProgram(fEnv, QStringLiteral("Vantor"));
    RegRootIsCurrentUser = true;
    PathDotSeparator = false;
    for (const char* path : {"Lista\\id2\\Name", "Lista\\id10\\Name", "Lista\\id1\\Deep\\X", "Other\\Keep", "Top"})
        QVERIFY(WriteParamRegValue(QLatin1String(path), QStringLiteral("v")));

    QCOMPARE(GetParamRegSubKeys(QStringLiteral("Lista")),
             (QStringList{QStringLiteral("id1"), QStringLiteral("id10"), QStringLiteral("id2")}));
    QCOMPARE(GetParamRegSubKeys(QStringLiteral("Missing")), QStringList());
    QVERIFY(ParamRegKeyExists(QStringLiteral("Lista\\id1\\Deep")));

    QVERIFY(DeleteParamRegKeyTree(QStringLiteral("Lista\\id1")));
    QCOMPARE(GetParamRegSubKeys(QStringLiteral("Lista")), (QStringList{QStringLiteral("id10"), QStringLiteral("id2")}));
    QVERIFY(!ParamRegKeyExists(QStringLiteral("Lista\\id1\\Deep")));
    QVERIFY(DeleteParamRegKeyTree(QStringLiteral("Lista\\id1")));  // the parent still opens
    QVERIFY(!DeleteParamRegKeyTree(QStringLiteral("NoParent\\Key")));

    // An empty path deletes the base key itself with everything in it, but the product key above
    // it stays.
    QVERIFY(DeleteParamRegKeyTree(QString()));
    QVERIFY(!ParamRegKeyExists());
    QVERIFY(TRegistryStore(rhCurrentUser).KeyExists(RegProductKey()));
    QString value;
    QVERIFY(!ReadParamRegValue(QStringLiteral("Other\\Keep"), value));
    PathDotSeparator = true;
}

// A batch keeps its changes apart from the store. Reads through the batch see the batch's own
// changes, and Commit writes them all together. A batch destroyed without Commit, here by the
// exception, leaves the store as it was.
void TestKalderFunParms::ParamBatchLandsWholeOrNotAtAll()
{
    StartProgram(fEnv, QStringLiteral("Vantor"));
    RegRootIsCurrentUser = true;
    PathDotSeparator = false;
    QVERIFY(WriteParamRegValue(QStringLiteral("Old\\Value"), QStringLiteral("old")));
    QVERIFY(WriteParamRegValue(QStringLiteral("Cert_Hash"), QStringLiteral("before")));

    try {
        TParamRegBatch batch;
        QVERIFY(batch.DeleteParamRegKeyTree(QString()));
        QVERIFY(batch.WriteParamRegValue(QStringLiteral("Cert_Hash"), QStringLiteral("half-saved")));
        // The exception leaves the block before Commit, so the batch's destructor runs on
        // uncommitted changes.
        throw EKLAPPError(QStringLiteral("save broke off"));
    } catch (const EKLAPPError&) {
    }
    QString value;
    QVERIFY(ReadParamRegValue(QStringLiteral("Old\\Value"), value));
    QVERIFY(ReadParamRegValue(QStringLiteral("Cert_Hash"), value));
    QCOMPARE(value, QStringLiteral("before"));

    {
        TParamRegBatch batch;
        QVERIFY(batch.DeleteParamRegKeyTree(QString()));
        QVERIFY(!batch.ParamRegKeyExists());
        QVERIFY(batch.WriteParamRegValue(QStringLiteral("Cert_Hash"), QStringLiteral("after")));
        QVERIFY(batch.WriteParamRegValue(QStringLiteral("Lista\\id1\\Name"), QStringLiteral("n")));
        QVERIFY(batch.ReadParamRegValue(QStringLiteral("Cert_Hash"), value));
        QCOMPARE(value, QStringLiteral("after"));
        QCOMPARE(batch.GetParamRegSubKeys(QStringLiteral("Lista")), QStringList{QStringLiteral("id1")});
        // Nothing reaches the file before the commit.
        QVERIFY(ReadParamRegValue(QStringLiteral("Old\\Value"), value));
        batch.Commit();
    }
    QVERIFY(!ReadParamRegValue(QStringLiteral("Old\\Value"), value));
    QVERIFY(ReadParamRegValue(QStringLiteral("Cert_Hash"), value));
    QCOMPARE(value, QStringLiteral("after"));
    // After the commit only Lista is a subkey of the base key; Cert_Hash is a value, not a key.
    QCOMPARE(GetParamRegSubKeys(QString()), (QStringList{QStringLiteral("Lista")}));
    PathDotSeparator = true;
}

// An enciphered ini value is round-bracketed base64 of RC4 under the SHA-1 digest of the default
// key. The profile deciphers to UTF-8, so Polish letters reach the base key intact.
void TestKalderFunParms::EncipheredIniProfileIsDecipheredWithRc4()
{
    const QByteArray key = QCryptographicHash::hash(KalderCypher::DefaultKey().toUtf8(), QCryptographicHash::Sha1);
    const QByteArray cipher = ReferenceRc4(key, QByteArray("Biuro Łódź")).toBase64();
    StartProgram(fEnv, QStringLiteral("Vantor"), "[Program]\nProfil=(" + cipher + ")\n");
    QCOMPARE(RegBaseKey(), QStringLiteral("SOFTWARE\\Kalder\\Vantor104\\Biuro Łódź"));
}

void TestKalderFunParms::EncipheredRegistryValueIsDecipheredWithAes()
{
    StartProgram(fEnv, QStringLiteral("Vantor"));
    PathDotSeparator = false;
    const QString prefix = QStringLiteral("SOFTWARE\\Kalder\\Vantor103\\Stary");
    // AesEncryptText without a key uses the defaults; the round brackets mark the value as
    // enciphered.
    const QString stored = QLatin1Char('(') + AesEncryptText(QStringLiteral("hasło")) + QLatin1Char(')');
    TRegistryStore(rhCurrentUser).WriteValue(prefix + QStringLiteral("\\DBConn"), QStringLiteral("DBPass"), stored);
    // ReadRegValue deciphers a bracketed value, while ReadRegValueIfExists below returns it still
    // enciphered.
    QCOMPARE(ReadRegValue(rhCurrentUser, prefix, QStringLiteral("DBConn\\DBPass")), QStringLiteral("hasło"));
    QString raw;
    QVERIFY(ReadRegValueIfExists(rhCurrentUser, prefix, QStringLiteral("DBConn\\DBPass"), raw));
    QCOMPARE(raw, stored);
    PathDotSeparator = true;
}

void TestKalderFunParms::AesEncryptTextMatchesOpenSsl()
{
    // A 20-character key selects AES-192; key and text are zero padded, the vector to 16 bytes.
    const QString key = QStringLiteral("01234567890123456789");
    const QString iv = QStringLiteral("wektor");
    const QByteArray plain("Zażółć gęślą jaźń!");
    QByteArray padded = plain;
    // The text is 27 UTF-8 bytes, so five zeros pad it to 32.
    padded.append(QByteArray((16 - padded.size() % 16) % 16, '\0'));
    // 20 key bytes plus 4 zeros make the 24 bytes of AES-192, and 6 vector bytes plus 10 zeros
    // make 16; both are turned to hex only for the openssl arguments.
    QByteArray keyHex = key.toLatin1() + QByteArray(4, '\0');
    QByteArray ivHex = iv.toLatin1() + QByteArray(10, '\0');

    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("enc"), QStringLiteral("-aes-192-cbc"),
                                              QStringLiteral("-nopad"), QStringLiteral("-K"),
                                              QString::fromLatin1(keyHex.toHex()), QStringLiteral("-iv"),
                                              QString::fromLatin1(ivHex.toHex())});
    QVERIFY(openssl.waitForStarted());
    openssl.write(padded);
    openssl.closeWriteChannel();
    QVERIFY(openssl.waitForFinished());
    QCOMPARE(openssl.exitCode(), 0);
    const QByteArray expected = openssl.readAllStandardOutput().toBase64();

    QCOMPARE(AesEncryptText(QString::fromUtf8(plain), key, iv), QString::fromLatin1(expected));
    QCOMPARE(AesDecryptText(QString::fromLatin1(expected), key, iv), QString::fromUtf8(plain));
    // Without a key or vector both calls use the defaults, so their round trip must give back the
    // text.
    QCOMPARE(AesDecryptText(AesEncryptText(QStringLiteral("domyślny"))), QStringLiteral("domyślny"));
}

void TestKalderFunParms::Base64EncodeAnsiMatchesTheStandard_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");
    // RFC 4648 test vectors, and bytes above 127.
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("f") << QByteArray("f") << "Zg==";
    QTest::newRow("fo") << QByteArray("fo") << "Zm8=";
    QTest::newRow("foo") << QByteArray("foo") << "Zm9v";
    QTest::newRow("foobar") << QByteArray("foobar") << "Zm9vYmFy";
    // 0xFB 0xFF 0x00 encode to "+/8A", which tests the standard alphabet's '+' and '/' and a zero
    // byte inside the data.
    QTest::newRow("high bytes") << QByteArray("\xfb\xff\x00", 3) << "+/8A";
}

void TestKalderFunParms::Base64EncodeAnsiMatchesTheStandard()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    QCOMPARE(Base64EncodeAnsi(data), expected);
}

// Hex digits are read in pairs, in either case. A last odd digit is dropped, and reading stops at
// the first pair that is not hex, so "48zz65" gives only "H". With the flag set, the same bytes
// come back as base64.
void TestKalderFunParms::HexToTextReadsHexDigits_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("base64");
    QTest::newRow("upper case") << "48656C6C6F" << QByteArray("Hello") << QByteArray("SGVsbG8=");
    QTest::newRow("lower case") << "48656c6c6f" << QByteArray("Hello") << QByteArray("SGVsbG8=");
    QTest::newRow("high bytes") << "FF00" << QByteArray("\xff\x00", 2) << QByteArray("/wA=");
    QTest::newRow("odd digit dropped") << "4865F" << QByteArray("He") << QByteArray("SGU=");
    QTest::newRow("stops at a non-digit") << "48zz65" << QByteArray("H") << QByteArray("SA==");
    QTest::newRow("empty") << "" << QByteArray() << QByteArray();
}

void TestKalderFunParms::HexToTextReadsHexDigits()
{
    QFETCH(QString, hex);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, base64);
    QCOMPARE(HexToText(hex, false), bytes);
    QCOMPARE(HexToText(hex, true), base64);
}

// The stamp yyyy-MM-dd_HH.mm.ss goes into the file name only, never into the folders, with an
// underscore before it when there is an extension, and the extension keeps its case. The rows
// expect each occurrence of the extension in the name to give an underscore ("a.mdb.mdb" gives
// "a__"), and the year is padded to four digits.
void TestKalderFunParms::BackupFileNameStampsTheNameOnly_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");
    const QDateTime april(QDate(2025, 4, 28), QTime(13, 5, 9));
    QTest::newRow("database") << "/db/Vantor.mdb" << "/bk" << april << "/bk/Vantor_2025-04-28_13.05.09.mdb";
    QTest::newRow("target with slash") << "/db/a.mdb" << "/bk/" << april << "/bk/a_2025-04-28_13.05.09.mdb";
    QTest::newRow("extension twice") << "/db/a.mdb.mdb" << "/bk" << april << "/bk/a__2025-04-28_13.05.09.mdb";
    QTest::newRow("extension in the folders") << "/x.mdb/Vantor.mdb" << "/bk.mdb/2025" << april
                                              << "/bk.mdb/2025/Vantor_2025-04-28_13.05.09.mdb";
    QTest::newRow("case of the extension") << "/db/A.MDB" << "/bk" << april << "/bk/A_2025-04-28_13.05.09.MDB";
    QTest::newRow("no extension") << "/db/Vantor" << "/bk" << april << "/bk/Vantor2025-04-28_13.05.09";
    QTest::newRow("padded fields") << "/db/a.db" << "/bk" << QDateTime(QDate(987, 1, 2), QTime(3, 4, 5))
                                   << "/bk/a_0987-01-02_03.04.05.db";
}

void TestKalderFunParms::BackupFileNameStampsTheNameOnly()
{
    QFETCH(QString, fileName);
    QFETCH(QString, target);
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    QCOMPARE(BackupFileName(fileName, target, when), expected);
}

void TestKalderFunParms::CopiesOverwriteAndReportErrors()
{
    const QString folder = fEnv.NewFolder(QStringLiteral("copy"));
    const QString source = folder + QStringLiteral("/source.bin");
    // 3 MiB + 17 bytes in a repeating 251-byte pattern, so a lost, repeated or misplaced piece
    // changes the content.
    QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 % 251);
    WriteTextFile(source, content);
    QVERIFY(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));

    const QString target = folder + QStringLiteral("/target.bin");
    WriteTextFile(target, "old and longer than nothing");
    // The target already exists and is longer than nothing, so the copy must overwrite and
    // truncate it; the permissions follow the source.
    WinCopyFile(source, target);
    QCOMPARE(FileContent(target), content);
    QCOMPARE(QFile::permissions(target), QFile::permissions(source));

    WriteTextFile(source, "second");
    StreamCopyFile(source, target);
    QCOMPARE(FileContent(target), QByteArray("second"));

    const QString missing = folder + QStringLiteral("/missing.bin");
    try {
        WinCopyFile(missing, target);
        QFAIL("a missing source was copied");
    } catch (const EKLFunError& e) {
        // WinCopyFile reports the errno number, while StreamCopyFile below reports the system
        // error text.
        QCOMPARE(e.Message(), QStringLiteral("Error WinCopyFile:%1").arg(ENOENT));
    }
    try {
        StreamCopyFile(missing, target);
        QFAIL("a missing source was copied");
    } catch (const EKLFunError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Error StreamCopyFile:") + ErrorText(ENOENT));
    }
    // Without the folder creation of the shell copy, a missing target folder is an error.
    QVERIFY_THROWS_EXCEPTION(EKLFunError, WinCopyFile(source, folder + QStringLiteral("/no/such/target.bin")));
    // The failed copy leaves the existing target untouched and creates no other file in the
    // folder.
    QCOMPARE(FileContent(target), QByteArray("second"));
    QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{QStringLiteral("source.bin"), QStringLiteral("target.bin")}));
}

void TestKalderFunParms::ShellCopyCreatesFoldersMovesAndCancels()
{
    const QString folder = fEnv.NewFolder(QStringLiteral("shell"));
    const QString source = folder + QStringLiteral("/Vantor.mdb");
    const QByteArray content(2 * 1024 * 1024 + 5, 'x');
    WriteTextFile(source, content);

    // The target's folders do not exist yet; the shell copy must create them.
    const QString copy = folder + QStringLiteral("/new/deeper/Vantor.mdb");
    qint64 lastDone = 0;
    qint64 total = 0;
    QString shownTitle;
    ShellCopyFile(QStringLiteral("Kopiuję plik"), source, false, copy, [&](const QString& title, qint64 done, qint64 size) {
        shownTitle = title;
        lastDone = done;
        total = size;
        return true;
    });
    QCOMPARE(shownTitle, QStringLiteral("Kopiuję plik"));
    QCOMPARE(FileContent(copy), content);
    // The last progress call reports the whole size as done, and the total is the source size.
    QCOMPARE(lastDone, content.size());
    QCOMPARE(total, content.size());

    // A cancelled copy leaves the existing target as it was and no stray temporary file.
    WriteTextFile(copy, "kept");
    try {
        ShellCopyFile(QStringLiteral("Kopiuję plik"), source, false, copy, [](const QString&, qint64, qint64) { return false; });
        QFAIL("a cancelled copy was reported as done");
    } catch (const EKLFunError& e) {
        // A callback returning false cancels the copy with ECANCELED.
        QCOMPARE(e.Message(), QStringLiteral("Error ShellCopyFile:%1").arg(ECANCELED));
    }
    QCOMPARE(FileContent(copy), QByteArray("kept"));
    QCOMPARE(QDir(folder + QStringLiteral("/new/deeper")).entryList(QDir::Files), QStringList{QStringLiteral("Vantor.mdb")});

    const QString moved = folder + QStringLiteral("/moved/Vantor.mdb");
    // With move set, the source is gone afterwards; moving it again throws, since there is nothing
    // left to move.
    ShellCopyFile(QStringLiteral("Przenoszę plik"), source, true, moved);
    QVERIFY(!QFile::exists(source));
    QCOMPARE(FileContent(moved), content);
    QVERIFY_THROWS_EXCEPTION(EKLFunError, ShellCopyFile(QString(), source, true, moved));
}

void TestKalderFunParms::BackUpFileCopiesByEveryMethod_data()
{
    QTest::addColumn<int>("method");
    QTest::newRow("system copy") << int(bumWinCopy);
    QTest::newRow("shell copy") << int(bumShellCopy);
    QTest::newRow("stream copy") << int(bumStreamCopy);
}

void TestKalderFunParms::BackUpFileCopiesByEveryMethod()
{
    QFETCH(int, method);
    const QString folder = fEnv.NewFolder(QStringLiteral("backup"));
    const QString source = folder + QStringLiteral("/Vantor.mdb");
    WriteTextFile(source, "database");
    const QString target = folder + QStringLiteral("/archive");
    QVERIFY(QDir().mkpath(target));

    // The stamp in the name has whole seconds only, so the window is widened by a second on each
    // side.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);  // the name has whole seconds
    QString copyName;
    QStringList titles;
    BackUpFile(source, target, copyName, method, [&titles](const QString& title, qint64, qint64) {
        titles.append(title);
        return true;
    });
    // Only the shell copy shows progress.
    QCOMPARE(titles, method == bumShellCopy ? QStringList{QStringLiteral("Kopiuję plik")} : QStringList());
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    QCOMPARE(FileContent(copyName), QByteArray("database"));
    const QString prefix = target + QStringLiteral("/Vantor_");
    QVERIFY2(copyName.startsWith(prefix) && copyName.endsWith(QStringLiteral(".mdb")), qPrintable(copyName));
    // The 19 characters after "Vantor_" must parse as the stamp and fall inside the measured
    // window.
    const QDateTime stamp = QDateTime::fromString(copyName.mid(prefix.size(), 19), QStringLiteral("yyyy-MM-dd_HH.mm.ss"));
    QVERIFY2(stamp.isValid() && stamp >= before && stamp <= after, qPrintable(copyName));
}

void TestKalderFunParms::BackUpFileReportsFailures()
{
    const QString folder = fEnv.NewFolder(QStringLiteral("backup-errors"));
    QString copyName = QStringLiteral("untouched");
    try {
        BackUpFile(folder + QStringLiteral("/missing.mdb"), folder, copyName, bumWinCopy);
        QFAIL("a missing file was backed up");
    } catch (const EKLFunError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Error BackUpFile: %1: %2").arg(ENOENT).arg(ErrorText(ENOENT)));
    }
    WriteTextFile(folder + QStringLiteral("/a.mdb"), "x");
    try {
        // 7 matches no backup method, so BackUpFile throws its general failure message.
        BackUpFile(folder + QStringLiteral("/a.mdb"), folder, copyName, 7);
        QFAIL("an unknown method was reported as done");
    } catch (const EKLFunError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Error BackUpFile: wskazany plik z nieznanych przyczyn nie został skopiowany."));
    }
    // copyName is changed only after a successful copy.
    QCOMPARE(copyName, QStringLiteral("untouched"));
}

void TestKalderFunParms::GetFileSize64ReadsLargeSizesAndRefusesFolders()
{
    const QString folder = fEnv.NewFolder(QStringLiteral("sizes"));
    const QString big = folder + QStringLiteral("/big.mdb");
    {
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Resizing makes a sparse file of 5·2^30 + 1 bytes, past what 32 bits can hold.
        QVERIFY(file.resize(Q_INT64_C(5368709121)));  // sparse: past 4 GiB without using the disk
    }
    QCOMPARE(GetFileSize64(big), Q_UINT64_C(5368709121));
    WriteTextFile(folder + QStringLiteral("/empty"), QByteArray(""));
    QCOMPARE(GetFileSize64(folder + QStringLiteral("/empty")), Q_UINT64_C(0));

    try {
        (void)GetFileSize64(folder + QStringLiteral("/missing"));
        QFAIL("a missing file has a size");
    } catch (const Exception& e) {
        // A missing file and a folder raise different messages: the first carries the system error
        // text, the second says a folder was given.
        QCOMPARE(e.Message(), QStringLiteral("Nieudana próba odczytu atrybutów wskazanego pliku za pomocą funkcji "
                                             "GetFileAttributesEx: %1.").arg(ErrorText(ENOENT)));
    }
    try {
        (void)GetFileSize64(folder);
        QFAIL("a folder has a size");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), QStringLiteral("Nieudana próba odczytu atrybutów wskazanego pliku za pomocą funkcji "
                                             "GetFileAttributesEx - wskazano katalog zamiast pliku."));
    }
}

// The expected list shows the rules: the pattern ignores case (B.XML matches), hidden files are
// listed but hidden folders such as .git are not searched, and a folder's files come before its
// subfolders. Links to folders are not followed, so the loop ends and z/g.xml is found only once,
// through z.
void TestKalderFunParms::FindFilesWalksTheTreeOnce()
{
    const QString root = fEnv.NewFolder(QStringLiteral("find"));
    QDir dir(root);
    for (const char* sub : {"sub/deeper", ".git", "z", "empty"})
        QVERIFY(dir.mkpath(QLatin1String(sub)));
    for (const char* file : {"a.xml", "B.XML", "c.txt", "noext", ".h.xml", "sub/d.xml", "sub/deeper/e.xml",
                             ".git/f.xml", "z/g.xml"})
        WriteTextFile(root + QLatin1Char('/') + QLatin1String(file), "x");
    // A link back to the root would make a walk that follows links endless.
    QVERIFY(QFile::link(root, root + QStringLiteral("/sub/loop")));
    QVERIFY(QFile::link(root + QStringLiteral("/z"), root + QStringLiteral("/zlink")));

    TFindFilesList list;
    list.bCancel = false;
    FindFiles(list, root, QStringLiteral("*.xml"), true);
    const QStringList expected{root + QStringLiteral("/.h.xml"), root + QStringLiteral("/a.xml"),
                               root + QStringLiteral("/B.XML"), root + QStringLiteral("/sub/d.xml"),
                               root + QStringLiteral("/sub/deeper/e.xml"), root + QStringLiteral("/z/g.xml")};
    QCOMPARE(list.List, expected);

    TFindFilesList flat;
    flat.bCancel = false;
    // A trailing slash on the root does not double the separator, and "*.*" also matches a file
    // without an extension, such as noext.
    FindFiles(flat, root + QLatin1Char('/'), QStringLiteral("*.*"), false);
    QCOMPARE(flat.List, (QStringList{root + QStringLiteral("/.h.xml"), root + QStringLiteral("/a.xml"),
                                     root + QStringLiteral("/B.XML"), root + QStringLiteral("/c.txt"),
                                     root + QStringLiteral("/noext")}));

    TFindFilesList none;
    none.bCancel = false;
    // A missing root gives an empty list, not an error.
    FindFiles(none, root + QStringLiteral("/missing"), QStringLiteral("*.xml"), true);
    QCOMPARE(none.List, QStringList());
}

void TestKalderFunParms::FindFilesStopsWhenCancelled()
{
    const QString root = fEnv.NewFolder(QStringLiteral("find-cancel"));
    QVERIFY(QDir(root).mkpath(QStringLiteral("sub")));
    WriteTextFile(root + QStringLiteral("/sub/a.xml"), "x");
    WriteTextFile(root + QStringLiteral("/b.xml"), "x");

    TFindFilesList fresh;
    // A new TFindFilesList starts with the stop switch set, so FindFiles throws "Cancel" before
    // searching until the caller clears it.
    QVERIFY(fresh.bCancel);
    try {
        FindFiles(fresh, root, QStringLiteral("*.xml"), true);
        QFAIL("a search with the stop switch set ran");
    } catch (const EKLFunError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Cancel"));
    }
    QCOMPARE(fresh.List, QStringList());

    // A Stop button's event, handled while the search pumps events, ends it.
    TFindFilesList list;
    list.bCancel = false;
    // A zero-delay timer runs only when events are processed, so the exception below proves that
    // FindFiles processes events while it searches.
    QTimer::singleShot(0, this, [&list] { list.bCancel = true; });
    QVERIFY_THROWS_EXCEPTION(EKLFunError, FindFiles(list, root, QStringLiteral("*.nothing"), true));
    QCOMPARE(list.List, QStringList());
}

void TestKalderFunParms::OwnBinaryCarriesTheBuiltVersion()
{
    const QString self = QCoreApplication::applicationFilePath();
    // The build writes a four-part version block into the test binary, with 0 as the fourth part.
    const QString version = QStringLiteral("%1.%2.%3.0").arg(VANTOR_VERSION_MAJOR).arg(VANTOR_VERSION_MINOR).arg(VANTOR_VERSION_PATCH);
    QCOMPARE(GetFileVersionText(self), version);
    QCOMPARE(GetFileVersionPart(self, 0), VANTOR_VERSION_MAJOR);
    QCOMPARE(GetFileVersionPart(self, 1), VANTOR_VERSION_MINOR);
    QCOMPARE(GetFileVersionPart(self, 2), VANTOR_VERSION_PATCH);
    QCOMPARE(GetFileVersionPart(self, 3), 0);
    // A part index beyond the fourth gives 0.
    QCOMPARE(GetFileVersionPart(self, 4), 0);
    QCOMPARE(GetFileVersionNumber(self, false), ProgramVersionNumber());
    // With the release, the number is (major·100 + minor)·100 + patch.
    QCOMPARE(GetFileVersionNumber(self, true), ProgramVersionNumber() * 100 + VANTOR_VERSION_PATCH);
    // Field 7 is the product name and field 2 the version text; fields 9 and 10 are empty.
    QCOMPARE(GetFileVersionInfoField(self, 7), QStringLiteral("Vantor"));
    QCOMPARE(GetFileVersionInfoField(self, 2), version);
    QCOMPARE(GetFileVersionInfoField(self, 9), QString());
    QCOMPARE(GetFileVersionInfoField(self, 10), QString());
}

void TestKalderFunParms::VersionBlockIsFoundAnywhereInAFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("version");
    // Joined at run time: as one literal the block would sit in this test program itself and be
    // taken for the program's own version.
    const QByteArray marker = QByteArray("VANTOR_FILE_") + "VERSION=";
    // The block ends with a zero byte; the last row shows a version without one is not accepted.
    const QByteArray block = marker + QByteArray("2.7.3.11\nProductName=Inny\n\0", 28);
    QTest::newRow("at the start") << block << "2.7.3.11";
    QTest::newRow("across the first megabyte")
        << QByteArray(1024 * 1024 - 10, '\x90') + block << "2.7.3.11";
    QTest::newRow("after a bare marker")
        << marker + QByteArray("\0", 1) + marker + QByteArray("9.9\0", 4) + block << "2.7.3.11";
    QTest::newRow("no terminating zero") << marker + "2.7.3.11\n" << "";
    QTest::newRow("not a version") << marker + QByteArray("abc\n\0", 5) << "";
}

void TestKalderFunParms::VersionBlockIsFoundAnywhereInAFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, version);
    const QString file = fEnv.NewFolder(QStringLiteral("versions")) + QStringLiteral("/tool.bin");
    WriteTextFile(file, content);
    if (version.isEmpty()) {
        // A file without a valid block gives an error text with ENODATA, and a version number of
        // 0.
        QCOMPARE(GetFileVersionText(file), QStringLiteral("GetFileVersionInfo Error: (%1) %2").arg(ENODATA).arg(ErrorText(ENODATA)));
        QCOMPARE(GetFileVersionNumber(file, true), 0);
        return;
    }
    QCOMPARE(GetFileVersionText(file), version);
    QCOMPARE(GetFileVersionNumber(file, false), 207);
    QCOMPARE(GetFileVersionNumber(file, true), 20703);
    QCOMPARE(GetFileVersionInfoField(file, 7), QStringLiteral("Inny"));
}

void TestKalderFunParms::FilesWithoutVersionHaveNone()
{
    const QString folder = fEnv.NewFolder(QStringLiteral("no-version"));
    QCOMPARE(GetFileVersionText(folder + QStringLiteral("/missing.exe")),
             QStringLiteral("GetFileVersionInfo Error: (%1) %2").arg(ENOENT).arg(ErrorText(ENOENT)));
    QCOMPARE(GetFileVersionNumber(folder + QStringLiteral("/missing.exe"), false), 0);
    QCOMPARE(GetFileVersionPart(folder + QStringLiteral("/missing.exe"), 0), 0);
    QCOMPARE(GetFileVersionInfoField(folder + QStringLiteral("/missing.exe"), 7), QString());
    // A folder gives an error text beginning with EISDIR.
    QVERIFY(GetFileVersionText(folder).startsWith(QStringLiteral("GetFileVersionInfo Error: (%1) ").arg(EISDIR)));
}

// A part counts only when a dot follows it, so "1.4" yields only the major: 100, and "1.4.2" with
// three parts yields 10400. A part that is never counted is never parsed ("1.4.x"), but a counted
// part that is not a number throws.
void TestKalderFunParms::VersionTextToNumberCountsPartsFollowedByADot_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("twoParts");
    QTest::addColumn<int>("threeParts");
    QTest::newRow("four parts") << "1.4.2.7" << 104 << 10402;
    QTest::newRow("three parts") << "1.4.2" << 104 << 10400;
    QTest::newRow("two parts") << "1.4" << 100 << 100;
    QTest::newRow("trailing dot") << "1.4." << 104 << 10400;
    QTest::newRow("no dot") << "7" << 0 << 0;
    QTest::newRow("empty") << "" << 0 << 0;
    QTest::newRow("uncounted part not read") << "1.4.x" << 104 << 10400;
    QTest::newRow("double digits") << "12.34.56.0" << 1234 << 123456;
}

void TestKalderFunParms::VersionTextToNumberCountsPartsFollowedByADot()
{
    QFETCH(QString, text);
    QFETCH(int, twoParts);
    QFETCH(int, threeParts);
    QCOMPARE(VersionTextToNumber(text, false), twoParts);
    QCOMPARE(VersionTextToNumber(text, true), threeParts);
    QVERIFY_THROWS_EXCEPTION(Exception, (void)VersionTextToNumber(QStringLiteral("1.x.2.3"), false));
    QVERIFY_THROWS_EXCEPTION(Exception, (void)VersionTextToNumber(QStringLiteral("a.4"), false));
    QVERIFY_THROWS_EXCEPTION(Exception, (void)VersionTextToNumber(QStringLiteral("1.2.y.4"), true));
}

// 0 means equal, 1 the first is newer, 2 the second is newer, and -1 means the texts cannot be
// compared. Parts compare as numbers, so 1.10 is newer than 1.9. Depth 0 uses major and minor, and
// depth 1 adds the release.
void TestKalderFunParms::CompareVersionTextsComparesNumbers_data()
{
    QTest::addColumn<QString>("v1");
    QTest::addColumn<QString>("v2");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("expected");
    QTest::newRow("numbers, not texts") << "1.10" << "1.9" << 0 << 1;
    QTest::newRow("second newer") << "1.9" << "1.10" << 0 << 2;
    QTest::newRow("major decides") << "2.0" << "1.99" << 0 << 1;
    QTest::newRow("equal") << "1.9.1" << "1.9.1" << 1 << 0;
    QTest::newRow("release ignored at depth 0") << "2.0.5" << "2.0.10" << 0 << 0;
    QTest::newRow("release counts at depth 1") << "2.0.5" << "2.0.10" << 1 << 2;
    QTest::newRow("too few parts for depth 1") << "1.9" << "1.9.1" << 1 << -1;
    QTest::newRow("too few parts") << "1" << "1.0" << 0 << -1;
    QTest::newRow("not a number") << "1.a" << "1.0" << 0 << -1;
    QTest::newRow("unknown depth") << "1.0" << "1.0" << 2 << -1;
}

void TestKalderFunParms::CompareVersionTextsComparesNumbers()
{
    QFETCH(QString, v1);
    QFETCH(QString, v2);
    QFETCH(int, depth);
    QFETCH(int, expected);
    QCOMPARE(CompareVersionTexts(v1, v2, depth), expected);
}

// The result is the major, a dot and the minor as two digits, with the release as a letter (1 is
// a, 26 is z, 0 none). A part is used only when a dot follows it, so "1.9.2" gets no letter and
// "2.3" gives only "2".
void TestKalderFunParms::FormatVersionTextShortensVersions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withLetter");
    QTest::addColumn<QString>("expected");
    QTest::newRow("with letter") << "1.9.2.0" << true << "1.09b";
    QTest::newRow("without letter") << "1.9.2.0" << false << "1.09";
    QTest::newRow("release 1 is a") << "3.12.1.4" << true << "3.12a";
    QTest::newRow("release 26 is z") << "3.1.26.0" << true << "3.01z";
    QTest::newRow("release 0 has no letter") << "3.1.0.0" << true << "3.01";
    QTest::newRow("no dot after the release") << "1.9.2" << true << "1.09";
    QTest::newRow("no dot after the minor") << "2.3" << true << "2";
    QTest::newRow("no dot") << "5" << true << "";
}

void TestKalderFunParms::FormatVersionTextShortensVersions()
{
    QFETCH(QString, text);
    QFETCH(bool, withLetter);
    QFETCH(QString, expected);
    QCOMPARE(FormatVersionText(text, withLetter), expected);
}

// Only the digits of the value are used, each filling the next '#', with the mask's other
// characters copied between them. Output ends after the last digit, so "5270" gives "527-0"
// without a trailing dash. An empty mask returns just the digits.
void TestKalderFunParms::FormatByMaskLaysDigitsIntoTheMask_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("expected");
    QTest::newRow("NIP") << "5270391846" << "###-###-##-##" << "527-039-18-46";
    QTest::newRow("short value") << "5270" << "###-###-##-##" << "527-0";
    QTest::newRow("already formatted") << "527-039-18-46" << "###-###-##-##" << "527-039-18-46";
    QTest::newRow("letters dropped") << "PL 527 039 18 46" << "###-###-##-##" << "527-039-18-46";
    QTest::newRow("blanks") << "123456789" << "### ### ###" << "123 456 789";
    QTest::newRow("no digits") << "abc" << "###-###" << "";
    QTest::newRow("empty mask") << "12-3" << "" << "123";
}

void TestKalderFunParms::FormatByMaskLaysDigitsIntoTheMask()
{
    QFETCH(QString, value);
    QFETCH(QString, mask);
    QFETCH(QString, expected);
    QCOMPARE(FormatByMask(value, mask), expected);
    // IfThenStr returns its second argument when the condition is true and its third when it is
    // false.
    QCOMPARE(IfThenStr(true, value, mask), value);
    QCOMPARE(IfThenStr(false, value, mask), mask);
}

void TestKalderFunParms::StreamToBase64JoinsChunksSeamlessly_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("start");
    // The rows sit at and around 52488 bytes, a multiple of 3, so whole pieces of that size encode
    // without '=' and must join into the same text as one encoding of the whole data.
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one byte") << 1 << 0;
    QTest::newRow("one chunk less one") << 52487 << 0;
    QTest::newRow("one chunk") << 52488 << 0;
    QTest::newRow("one chunk and one") << 52489 << 0;
    QTest::newRow("several chunks") << 3 * 52488 + 2 << 0;
    QTest::newRow("from the middle") << 100000 << 12345;
    QTest::newRow("at the end") << 10 << 10;
}

void TestKalderFunParms::StreamToBase64JoinsChunksSeamlessly()
{
    QFETCH(int, size);
    QFETCH(int, start);
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 131 + 7) % 256);
    QBuffer stream(&data);
    QVERIFY(stream.open(QIODevice::ReadOnly));
    // Encoding starts at the current position, so only the bytes from start to the end are
    // expected, and the stream must be at its end afterwards.
    QVERIFY(stream.seek(start));
    QCOMPARE(StreamToBase64(stream), QString::fromLatin1(data.mid(start).toBase64()));
    QVERIFY(stream.atEnd());
}

void TestKalderFunParms::StreamToBase64ReportsReadErrors()
{
    TFailingDevice device;
    // A read error must throw EKLFunError and not be taken as the end of the data.
    QVERIFY_THROWS_EXCEPTION(EKLFunError, (void)StreamToBase64(device));
}

void TestKalderFunParms::DelayKeepsTimersRunning()
{
    bool fired = false;
    QTimer::singleShot(5, this, [&fired] { fired = true; });
    QElapsedTimer elapsed;
    elapsed.start();
    // Delay processes events while it waits, so the 5 ms timer fires inside the 40 ms wait.
    Delay(40);
    QVERIFY(fired);
    QVERIFY(elapsed.elapsed() >= 40);
}

void TestKalderFunParms::ActivateOtherInstanceWithoutListenerIsFalse()
{
    // The name includes the process id, so no other instance listens under it and the call must
    // return false.
    QVERIFY(!ActivateOtherInstance(QStringLiteral("Vantor test ") + QString::number(QCoreApplication::applicationPid())));
}

QTEST_GUILESS_MAIN(TestKalderFunParms)
#include "TestKalderFunParms.moc"
