/*
 * Tests the parameter layer that declares the program's settings, reads them from a per-profile
 * registry base key and from an XML settings file, and writes them back on shutdown. Before each
 * test, init makes a fresh folder and empties the registry branch. Start then sets up the
 * program-wide function parameters and calls ParamsInit. cleanup calls ParamsDone only if a test
 * left a parameter set alive. The ExpectedDefaults table drives two data-driven tests: one checks
 * every declared node's path, type, default and hidden flag, and the other pushes a non-default
 * value through both storage kinds and back.
 */
#include "foundation/Params.h"

#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "platform/TRegistryStore.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <optional>

namespace {

// The settings every reader relies on, with their storage names exactly as stored files have them.
// "(folder)" stands for the program's folder.
struct TExpectedDefault
{
    // Backslash-separated path below the base key: the last segment is the value name and the rest
    // is the subkey, as the round-trip test splits it.
    const char* Path;
    // The lookup name given to ByName; it does not always mirror Path, e.g. "Import\\ImportDir" is
    // looked up as "Import.Dir".
    const char* Name;
    // 's' string, 'i' integer, 'b' boolean; NodeTypeOf maps any other character to boolean too.
    char Type;
    // Text that AsString must return for a fresh declaration, after "(folder)" is replaced by the
    // test folder plus '/'.
    const char* Default;
    // Hidden values are stored in the registry as bracketed ciphertext rather than plain text.
    bool Hidden;
};

// Each entry becomes one row of both data-driven tests, tagged by its Name.
const TExpectedDefault ExpectedDefaults[] = {
    {"Cert_Hash", "CertHash", 's', "", false},
    {"Sign_Method", "SignMethod", 'i', "0", false},
    {"Sign_Temp_Save_Location", "SignTempSaveLocation", 's', "", false},
    {"Sign_Temp_Load_Location", "SignTempLoadLocation", 's', "", false},
    {"Sign_Trusted_Profile_Host", "SignTrustedProfileHost", 's', "https://moj.gov.pl", false},
    {"Program_FirstRun", "ProgramFirstRun", 'b', "True", false},
    {"Program_Caption", "ProgramCaption", 's', "Vantor", false},
    {"Program_CheckUpdate", "ProgramCheckUpdate", 'i', "1", false},
    {"Program_DebugLevel", "ProgramDebugLevel", 'i', "0", false},
    {"Program_Dir", "ProgramDir", 's', "", false},
    {"Certificate\\ExpireDateCheckOnStartUp", "Certificate.ExpireDateCheckOnStartUp", 'i', "1", false},
    {"Certificate\\ExpireDateWarnBefore", "Cartificate.ExpireDateWarnBefore", 'i', "40", false},
    {"DBConn\\DBBackupDir", "DBConn.DBBackupDir", 's', "(folder)Archiwum", false},
    {"DBConn\\DBFile", "DBConn.DBFile", 's', "(folder)Vantor.mdb", false},
    {"DBConn\\Password", "DBConn.Password", 's', "7096", true},
    {"DBConn\\Port", "DBConn.Port", 'i', "0", false},
    {"DBConn\\ProviderName", "DBConn.ProviderName", 's', "Access", false},
    {"DBConn\\Server", "DBConn.Server", 's', "", false},
    {"DBConn\\Timeout", "DBConn.Timeout", 'i', "25", false},
    {"DBConn\\User", "DBConn.User", 's', "", true},
    {"Gate\\Selected", "Gate.Selected", 'i', "0", false},
    {"Gate\\Namespace", "Gate.Namespace", 's', "http://e-dokumenty.mf.gov.pl", false},
    {"Gate\\ServerAddr", "Gate.ServerAddr", 's', "https://e-dokumenty.mf.gov.pl", false},
    {"Gate\\ServerTestAddr", "Gate.ServerTestAddr", 's', "https://test-e-dokumenty.mf.gov.pl", false},
    {"Gate\\CAFile", "Gate.CAFile", 's', "", false},
    {"Import\\ImportDir", "Import.Dir", 's', "(folder)Import", false},
    {"Import\\Validate", "Import.Validate", 'i', "1", false},
    {"Import\\RenameIncorrect", "Import.RenameIncorrect", 'i', "1", false},
    {"Import\\RenameImported", "Import.RenameImported", 'i', "1", false},
    {"Import\\Hide_Incorrect", "Import.HideIncorrect", 'i', "1", false},
    {"Import\\Hide_Imported", "Import.HideImported", 'i', "1", false},
    {"Import\\Nested_Folders", "Import.NestedFolders", 'i', "0", false},
    {"Import\\Ignore_Imported", "Import.IgnoreImported", 'i', "1", false},
    {"Import\\Tax_Payer_Only", "Import.TaxPayerOnly", 'i', "0", false},
    {"Other\\Service\\ShowMemoryLeaks", "Other.Service.ShowMemoryLeaks", 'i', "0", false},
    {"Other\\Service\\UpdateTestMode", "Other.Service.UpdateTestMode", 'i', "0", false},
    {"Other\\Service\\ShowTestModule", "Other.Service.ShowTestModule", 'i', "0", false},
    {"Other\\Service\\ServiceMode", "Other.Service.ServiceMode", 'i', "0", false},
    {"Other\\Platnicy\\Selected", "Platnicy.Selected", 'i', "0", false},
    {"Other\\Platnicy\\Filter", "Platnicy.Filter", 's', "", false},
    {"Other\\Format\\NIP", "Format.NIP", 's', "###-###-##-##", false},
    {"Other\\Format\\NIPUnformatted", "Format.NIPUnformatted", 'b', "True", false},
    {"Print\\UseDefaultPrinter", "Print.UseDefaultPrinter", 'i', "0", false},
    {"Print\\View_dir", "Print.View.Dir", 's', "(folder)Widok", false},
    {"Print\\Printer\\Name", "Print.Printer.Name", 's', "", false},
    {"Print\\Printer\\PaperName", "Print.Printer.PaperName", 's', "", false},
    {"Print\\Printer\\PaperBin", "Print.Printer.PaperBin", 's', "", false},
    {"Print\\Printer\\Orientation", "Print.Printer.PaperOrientation", 'i', "0", false},
    {"Print\\Printer\\DuplexMode", "Print.Printer.DuplexMode", 'i', "1", false},
    {"Print\\Printer\\Copies", "Print.Printer.Copies", 'i', "1", false},
    {"User\\AdminPassword", "User.AdminPassword", 's', "7096", true},
    {"Upgrade\\FromVersion", "Upgrade.FromVersion", 's', "#NA", false},
    {"Upgrade\\FromProfil", "Upgrade.FromProfil", 's', "#NA", false},
    {"Upgrade\\ParamsRewriteDone", "Upgrade.ParamsRewriteDone", 'i', "0", false},
    {"Windows\\AskBeforeClose", "Windows.AskBeforeClose", 'i', "0", false},
    {"Windows\\ShowTests", "Windows.ShowTests", 'i', "0", false},
    {"Windows\\Main\\Height", "Windows.Main.Height", 'i', "720", false},
    {"Windows\\Main\\Width", "Windows.Main.Width", 'i', "1280", false},
    {"Windows\\Main\\Left", "Windows.Main.Left", 'i', "0", false},
    {"Windows\\Main\\Top", "Windows.Main.Top", 'i', "0", false},
    {"Windows\\Main\\Style", "Windows.Main.Style", 's', "TMS", false},
    {"Windows\\Main\\State", "Windows.Main.State", 'i', "0", false},
};

// Exact bytes of a first-start settings file; a run that changes nothing must leave them as they
// are, and they also replace an unreadable file.
const QByteArray FirstSettingsFile("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                   "<application><Archive><AllowDocDelete>0</AllowDocDelete></Archive></application>\n");

// setFileTime needs an open file, and ReadWrite opens it without truncating; false if either the
// open or the stamp fails.
bool SetModified(const QString& fileName, const QDateTime& stamp)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(stamp, QFileDevice::FileModificationTime);
}

// Absence is returned as the text "<missing>" so tests can compare a deleted value with QCOMPARE
// like any other.
QString RawRegValue(const QString& key, const QString& name)
{
    QString value;
    if (!TRegistryStore(rhCurrentUser).ReadValue(key, name, value))
        return QStringLiteral("<missing>");
    return value;
}

TAppParamsNodeType NodeTypeOf(char type)
{
    // Example: 'i' gives apntInt, 'b' or any unknown letter gives apntBool.
    return type == 's' ? apntStr : type == 'i' ? apntInt : apntBool;
}

// A value that differs from the default, so a round trip that lost it would show.
QString OtherValue(char type, const QString& name)
{
    // Yields 1000..9999; every integer default in the table is below 1000, so the value always
    // differs from its default.
    if (type == 'i')
        return QString::number(qHash(name) % 9000 + 1000);
    // Every boolean default in the table is "True".
    if (type == 'b')
        return QStringLiteral("False");
    // The prefix is in no default, and its non-ASCII letters also check that text survives both
    // the registry and the XML file.
    return QStringLiteral("inna wartość ") + name;
}

} // namespace

// QtTest runs the private slots in declaration order, with init and cleanup around each test;
// every _data slot feeds the test of the same name.
class TestParams : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void FirstStartWritesTheSettingsFileAndSavesNoRegistry();
    void RunThatChangesNothingLeavesTheSettingsFileUntouched();
    void DefaultsAreDeclaredAsTheProgramReadsThem_data();
    void DefaultsAreDeclaredAsTheProgramReadsThem();
    void EveryDefaultKeyRoundTripsThroughBothSources_data();
    void EveryDefaultKeyRoundTripsThroughBothSources();
    void IniProfileSelectsTheRegistryBaseKey_data();
    void IniProfileSelectsTheRegistryBaseKey();
    void InstalledHereComparesTheSetUpFolder_data();
    void InstalledHereComparesTheSetUpFolder();
    void ShutdownRewritesTheTreeAndKeepsThePrintEngineKeys();
    void UnreadableSettingsFileIsKeptAndWrittenAnew();
    void ProgramWideVariablesStartClean();

private:
    void Start(const QString& folder);
    [[nodiscard]] QString BaseKey() const;

    // Built in initTestCase rather than at construction, and kept for the whole run so NewFolder
    // and Root share one environment.
    std::optional<TTestEnvironment> fEnvironment;
    // Folder for the running test; init replaces it before every test.
    QString fFolder;
};

void TestParams::initTestCase()
{
    // Both are set up once per run; the cypher stays initialised until cleanupTestCase because
    // hidden values are encrypted and decrypted through it.
    fEnvironment.emplace();
    KalderCypherInit();
}

void TestParams::init()
{
    // A new folder per test keeps settings, ini and backup files of earlier tests from leaking in.
    fFolder = fEnvironment->NewFolder(QStringLiteral("Vantor"));
    // Removing the branch above every profile's key makes each test start with no stored settings;
    // the first-start test depends on the base key being absent.
    TRegistryStore(rhCurrentUser).DeleteKey(QStringLiteral("SOFTWARE\\Kalder"));
}

void TestParams::cleanup()
{
    // Tests that already called ParamsDone leave both pointers null (checked in the first-start
    // test), so shutdown isn't run twice.
    if (AppParams || AppXmlParams)
        ParamsDone();
}

void TestParams::cleanupTestCase()
{
    KalderCypherDone();
}

void TestParams::Start(const QString& folder)
{
    // The settings file, ini file and registry key names the tests expect are built from this
    // program path and number: e.g. the key ends in "Vantor104\\" plus the profile.
    InitKalderFunParms(folder + QStringLiteral("/Vantor"), 104);
    ParamsInit();
}

QString TestParams::BaseKey() const
{
    // Key of the profile chosen when there is no ini file or its profile is empty.
    return QStringLiteral("SOFTWARE\\Kalder\\Vantor104\\DEMO");
}

void TestParams::FirstStartWritesTheSettingsFileAndSavesNoRegistry()
{
    Start(fFolder);
    const QString settingsFile = fFolder + QStringLiteral("/Vantor.xml");
    QCOMPARE(FileBytes(settingsFile), FirstSettingsFile);
    QVERIFY(!InstalledHere);
    QCOMPARE(AppXmlParams->ByName(QStringLiteral("Archive.AllowDocDelete"))->AsInteger(), 0);
    // The source name is the base key even though nothing has been stored under it yet.
    QCOMPARE(AppParams->SourceName(), BaseKey());
    ParamsDone();
    QVERIFY(!AppParams && !AppXmlParams);
    // Defaults count as changed (see the defaults test), yet with InstalledHere false the shutdown
    // must store none of them in the registry.
    QVERIFY(!TRegistryStore(rhCurrentUser).KeyExists(BaseKey()));
    QCOMPARE(FileBytes(settingsFile), FirstSettingsFile);
}

void TestParams::RunThatChangesNothingLeavesTheSettingsFileUntouched()
{
    Start(fFolder);
    ParamsDone();
    const QString settingsFile = fFolder + QStringLiteral("/Vantor.xml");
    // Backdating by two days means any rewrite, even one with identical bytes, would move the
    // stamp; the check compares whole seconds.
    const QDateTime stamp = QDateTime::currentDateTime().addDays(-2);
    QVERIFY(SetModified(settingsFile, stamp));

    Start(fFolder);
    // Reading the file the first run wrote must mark nothing as changed, which is why the second
    // shutdown leaves the file alone.
    QVERIFY(!AppXmlParams->AnyChanged());
    ParamsDone();
    QCOMPARE(FileBytes(settingsFile), FirstSettingsFile);
    QCOMPARE(QFileInfo(settingsFile).lastModified().toSecsSinceEpoch(), stamp.toSecsSinceEpoch());
}

void TestParams::DefaultsAreDeclaredAsTheProgramReadsThem_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    // The enum is carried as int so the column needs no metatype for TAppParamsNodeType.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("defaultText");
    QTest::addColumn<bool>("hidden");
    for (const TExpectedDefault& row : ExpectedDefaults)
        QTest::newRow(row.Name) << QString::fromUtf8(row.Path) << QString::fromUtf8(row.Name)
                                << int(NodeTypeOf(row.Type)) << QString::fromUtf8(row.Default) << row.Hidden;
}

void TestParams::DefaultsAreDeclaredAsTheProgramReadsThem()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(QString, defaultText);
    QFETCH(bool, hidden);
    Start(fFolder);
    const TAppParam* node = AppParams->ByName(name);
    QVERIFY(node);
    // Node paths start with a backslash that the table rows omit.
    QCOMPARE(node->Path(), QLatin1Char('\\') + path);
    QCOMPARE(int(node->NodeType()), type);
    // Example: "(folder)Archiwum" must read as the test folder, then "/Archiwum".
    QCOMPARE(node->AsString(), QString(defaultText).replace(QStringLiteral("(folder)"), fFolder + QLatin1Char('/')));
    QCOMPARE(node->Hidden(), hidden);
    // A freshly declared default counts as changed before anything is saved.
    QVERIFY(node->Changed());
}

void TestParams::EveryDefaultKeyRoundTripsThroughBothSources_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<char>("type");
    QTest::addColumn<bool>("hidden");
    for (const TExpectedDefault& row : ExpectedDefaults)
        QTest::newRow(row.Name) << QString::fromUtf8(row.Path) << QString::fromUtf8(row.Name) << row.Type << row.Hidden;
}

void TestParams::EveryDefaultKeyRoundTripsThroughBothSources()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(char, type);
    QFETCH(bool, hidden);
    // Only the function parameters are set up, without ParamsInit, so the local TAppParams objects
    // below do all the work; the two flags are set by hand to what ParamsInit leaves (see
    // ProgramWideVariablesStartClean).
    InitKalderFunParms(fFolder + QStringLiteral("/Vantor"), 104);
    RegRootIsCurrentUser = true;
    PathDotSeparator = false;
    const QString value = OtherValue(type, name);

    // Registry: the value lands under its storage name and comes back.
    {
        TAppParams params(apstReg, QString());
        DeclareParams(params, AppParamDefaults());
        params.ByName(name)->SetAsString(value);
        params.SaveToSource(true);
        // Example: "DBConn\\Timeout" splits at 6, giving key BaseKey + "\\DBConn" and value
        // "Timeout"; "Cert_Hash" has no backslash, split is -1, so the key is BaseKey and mid(0)
        // is the whole path.
        const qsizetype split = path.lastIndexOf(QLatin1Char('\\'));
        const QString key = split < 0 ? BaseKey() : BaseKey() + QLatin1Char('\\') + path.left(split);
        const QString stored = RawRegValue(key, path.mid(split + 1));
        if (hidden) {
            // A hidden value is stored as "(" + ciphertext + ")", and the text between the
            // brackets must decrypt back to the value written.
            QVERIFY2(stored.startsWith(QLatin1Char('(')) && stored.endsWith(QLatin1Char(')')), qPrintable(stored));
            QCOMPARE(KalderCypher::AesCbcDecrypt(stored.mid(1, stored.size() - 2), QString(), QString()), value);
        } else {
            QCOMPARE(stored, value);
        }
        TAppParams reread(apstReg, QString());
        DeclareParams(reread, AppParamDefaults());
        reread.GetFromSource();
        QCOMPARE(reread.ByName(name)->AsString(), value);
        // Values loaded from the source are unchanged, unlike fresh defaults.
        QVERIFY(!reread.AnyChanged());
    }
    // The settings file: the same keys below its root element.
    {
        // A file apart from the program's own settings file, so nothing ParamsInit manages is
        // touched.
        const QString fileName = fFolder + QStringLiteral("/defaults.xml");
        TAppParams params(apstXML, QStringLiteral("application"));
        params.SetSourceName(fileName);
        DeclareParams(params, AppParamDefaults());
        params.ByName(name)->SetAsString(value);
        params.SaveToSource(true);
        // Only the last path segment is looked for as text, e.g. "Timeout"; the element layout
        // itself is proven by the reread below.
        QVERIFY(FileBytes(fileName).contains(path.split(QLatin1Char('\\')).last().toUtf8()));
        TAppParams reread(apstXML, QStringLiteral("application"));
        reread.SetSourceName(fileName);
        DeclareParams(reread, AppParamDefaults());
        reread.GetFromSource();
        QCOMPARE(reread.ByName(name)->AsString(), value);
        QVERIFY(!reread.AnyChanged());
    }
}

void TestParams::IniProfileSelectsTheRegistryBaseKey_data()
{
    QTest::addColumn<QByteArray>("ini");  // null: no ini file
    QTest::addColumn<QString>("profile");
    // With no ini file the default profile DEMO is used.
    QTest::newRow("no ini") << QByteArray() << "DEMO";
    QTest::newRow("profile") << QByteArray("[Program]\r\nProfil=BIURO\r\n") << "BIURO";
    // Lower-case section and key, spaces around '=' and angle brackets: the profile must still be
    // found, trimmed and unbracketed as "Kadry 2".
    QTest::newRow("hand-typed profile") << QByteArray("[program]\nprofil = <Kadry 2>\n") << "Kadry 2";
    // An empty profile falls back to DEMO rather than an empty key segment.
    QTest::newRow("empty profile") << QByteArray("[Program]\nProfil=\n") << "DEMO";
}

void TestParams::IniProfileSelectsTheRegistryBaseKey()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, profile);
    // A null array means no ini file at all; each row uses either null or real content.
    if (!ini.isNull())
        QVERIFY(WriteFile(fFolder + QStringLiteral("/Vantor.ini"), ini));
    const QString key = QStringLiteral("SOFTWARE\\Kalder\\Vantor104\\") + profile;
    // A caption stored only under the expected key proves the parameters were really read from
    // there, not merely named after it.
    TRegistryStore(rhCurrentUser).WriteValue(key, QStringLiteral("Program_Caption"), QStringLiteral("Biuro ") + profile);
    Start(fFolder);
    QCOMPARE(RegBaseKey(), key);
    QCOMPARE(AppParams->SourceName(), key);
    QCOMPARE(AppParams->ByName(QStringLiteral("ProgramCaption"))->AsString(), QStringLiteral("Biuro ") + profile);
    // The ini path is set even in the "no ini" row, where the file does not exist.
    QCOMPARE(ProductIniFile, fFolder + QStringLiteral("/Vantor.ini"));
}

void TestParams::InstalledHereComparesTheSetUpFolder_data()
{
    QTest::addColumn<QString>("programDir");  // "(folder)" is the program's folder; null: no registry key
    QTest::addColumn<bool>("installed");
    // Without Program_Dir under the base key the program isn't installed here.
    QTest::newRow("no registry key") << QString() << false;
    QTest::newRow("same folder") << "(folder)" << true;
    // Trailing separators of either kind, a change of case and a symbolic link all count as the
    // same folder.
    QTest::newRow("trailing separator") << "(folder)/" << true;
    QTest::newRow("trailing backslash") << "(folder)\\" << true;
    QTest::newRow("other case") << "(FOLDER)" << true;
    QTest::newRow("through a link") << "(link)" << true;
    // A sibling whose name merely starts with the folder's name is a different folder, and an
    // empty value counts as not recorded.
    QTest::newRow("other folder") << "(folder)2" << false;
    QTest::newRow("not recorded") << "" << false;
}

void TestParams::InstalledHereComparesTheSetUpFolder()
{
    QFETCH(QString, programDir);
    QFETCH(bool, installed);
    // Removed first because a link left by an earlier row would make QFile::link fail.
    const QString link = fEnvironment->Root() + QStringLiteral("/VantorLink");
    QFile::remove(link);
    QVERIFY(QFile::link(fFolder, link));
    if (!programDir.isNull()) {
        // QString::replace is case-sensitive here, so "(FOLDER)" survives the first replacement
        // and gets the upper-cased folder.
        programDir.replace(QStringLiteral("(folder)"), fFolder)
            .replace(QStringLiteral("(FOLDER)"), fFolder.toUpper())
            .replace(QStringLiteral("(link)"), link);
        TRegistryStore(rhCurrentUser).WriteValue(BaseKey(), QStringLiteral("Program_Dir"), programDir);
    }
    Start(fFolder);
    QCOMPARE(InstalledHere, installed);
}

void TestParams::ShutdownRewritesTheTreeAndKeepsThePrintEngineKeys()
{
    TRegistryStore store(rhCurrentUser);
    // Program_Dir equal to the folder makes InstalledHere true, so the shutdown writes the
    // registry.
    store.WriteValue(BaseKey(), QStringLiteral("Program_Dir"), fFolder);
    store.WriteValue(BaseKey(), QStringLiteral("Cert_Hash"), QStringLiteral("0A1B2C"));
    // A value no parameter declares; the shutdown must not keep it.
    store.WriteValue(BaseKey(), QStringLiteral("Forgotten"), QStringLiteral("1"));
    // Stored in plain text with angle brackets; it must read as "secret", and the shutdown must
    // write it back encrypted.
    store.WriteValue(BaseKey() + QStringLiteral("\\DBConn"), QStringLiteral("Password"), QStringLiteral("<secret>"));
    // A subkey the parameter tree does not declare; it must survive the rewrite.
    store.WriteValue(BaseKey() + QStringLiteral("\\klprintengine\\font"), QStringLiteral("name"), QStringLiteral("Arial"));

    Start(fFolder);
    QVERIFY(InstalledHere);
    QCOMPARE(AppParams->ByName(QStringLiteral("DBConn.Password"))->AsString(), QStringLiteral("secret"));
    // Deleted by hand while the program runs: the shutdown writes it again.
    QVERIFY(store.DeleteValue(BaseKey(), QStringLiteral("Cert_Hash")));
    ParamsDone();

    QCOMPARE(RawRegValue(BaseKey(), QStringLiteral("Cert_Hash")), QStringLiteral("0A1B2C"));
    QCOMPARE(RawRegValue(BaseKey(), QStringLiteral("Forgotten")), QStringLiteral("<missing>"));
    QCOMPARE(RawRegValue(BaseKey() + QStringLiteral("\\klprintengine\\font"), QStringLiteral("name")),
             QStringLiteral("Arial"));
    // A default that was never in the registry is written too.
    QCOMPARE(RawRegValue(BaseKey() + QStringLiteral("\\Windows\\Main"), QStringLiteral("Width")), QStringLiteral("1280"));
    const QString password = RawRegValue(BaseKey() + QStringLiteral("\\DBConn"), QStringLiteral("Password"));
    // The expected form: an opening bracket, base64 text with optional '=' padding, a closing
    // bracket.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\([A-Za-z0-9+/]+=*\\)$")).match(password).hasMatch(),
             qPrintable(password));

    Start(fFolder);
    QCOMPARE(AppParams->ByName(QStringLiteral("DBConn.Password"))->AsString(), QStringLiteral("secret"));
    // Reading the encrypted form back decrypts to the same text and marks nothing as changed.
    QVERIFY(!AppParams->ByName(QStringLiteral("DBConn.Password"))->Changed());
}

void TestParams::UnreadableSettingsFileIsKeptAndWrittenAnew()
{
    const QString settingsFile = fFolder + QStringLiteral("/Vantor.xml");
    // XML cut off mid-tag, so it cannot be parsed.
    const QByteArray broken("<application><Archive><AllowDocDelete>1</AllowDocDel");
    QVERIFY(WriteFile(settingsFile, broken));
    Start(fFolder);
    QCOMPARE(FileBytes(settingsFile), FirstSettingsFile);
    // Exactly one backup matching the pattern must exist, holding the broken bytes untouched.
    const QStringList backups = QDir(fFolder).entryList({QStringLiteral("Vantor_*.xml")}, QDir::Files);
    QCOMPARE(backups.size(), 1);
    QCOMPARE(FileBytes(fFolder + QLatin1Char('/') + backups.first()), broken);
}

void TestParams::ProgramWideVariablesStartClean()
{
    // Each variable gets a non-default value first, so the checks after Start prove ParamsInit
    // resets them; the file size is above the 32-bit signed range.
    UserLoggedIn = true;
    DocumentsWindowOpen = true;
    DBVersion = QStringLiteral("1.5");
    DBFileSize = 2147483648ULL;
    Start(fFolder);
    QVERIFY(!UserLoggedIn);
    QVERIFY(!DocumentsWindowOpen);
    QVERIFY(DBVersion.isEmpty());
    QCOMPARE(DBFileSize, quint64(0));
    QVERIFY(!AppSigner);
    QVERIFY(RegRootIsCurrentUser);
    QVERIFY(!PathDotSeparator);
    QCOMPARE(int(idTest), 7);
}

// QCoreApplication is enough here; nothing in this test draws.
QTEST_GUILESS_MAIN(TestParams)
#include "TestParams.moc"
