/*
 * Tests the print engine's parameter tree: its defaults under the program folder, values read from
 * and written back to the current-user registry, and the rules PrintEngineFileName uses to build
 * file names. Each test starts from a new program folder and a deleted SOFTWARE\Kalder key. init
 * calls InitKalderFunParms before InitKalderPrint, so the engine's registry root and path
 * separator settings are the ones left in force. MakeTree builds the global PrintEngineParams, and
 * cleanup drops it, so each test works on its own tree.
 */
#include "foundation/KalderPrintParams.h"

#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "platform/TRegistryStore.h"
#include "tests/support/TestSupport.h"

#include <QTest>

#include <optional>

class TestKalderPrintParams : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void StartUpTurnsRegistryRootAndSeparator();
    void DefaultsLieInTheProgramFolder_data();
    void DefaultsLieInTheProgramFolder();
    void StoredValuesOverrideDefaults();
    void WithoutBaseKeyDefaultsStay();
    void FileNamesFollowTheFolderRules_data();
    void FileNamesFollowTheFolderRules();
    void DefaultFileNamesComeFromTheDefaultFolder();

private:
    [[nodiscard]] QString EngineKey() const;
    void MakeTree();

    // Held in an optional so the environment is built in initTestCase, not when the test object is
    // constructed.
    std::optional<TTestEnvironment> fEnvironment;
    // New program folder for each test; it replaces "(folder)" in the expected values.
    QString fFolder;
};

void TestKalderPrintParams::initTestCase()
{
    // The cypher is set up once for the whole run and released in cleanupTestCase.
    fEnvironment.emplace();
    KalderCypherInit();
}

void TestKalderPrintParams::init()
{
    fFolder = fEnvironment->NewFolder(QStringLiteral("Vantor"));
    // With the whole Kalder key gone, no test sees values stored by an earlier one;
    // WithoutBaseKeyDefaultsStay depends on this.
    TRegistryStore(rhCurrentUser).DeleteKey(QStringLiteral("SOFTWARE\\Kalder"));
    // EngineKey hard-codes "Vantor104", so it has to be kept in step with the program name and
    // number given here.
    InitKalderFunParms(fFolder + QStringLiteral("/Vantor"), 104);
    InitKalderPrint();
}

void TestKalderPrintParams::cleanup()
{
    // Resetting the global tree means the next test's MakeTree starts from nothing.
    PrintEngineParams.reset();
}

void TestKalderPrintParams::cleanupTestCase()
{
    KalderCypherDone();
}

// Fixed registry path of the engine's parameters; the groups sit below it as the subkeys font,
// page, print and files.
QString TestKalderPrintParams::EngineKey() const
{
    return QStringLiteral("SOFTWARE\\Kalder\\Vantor104\\DEMO\\klprintengine");
}

void TestKalderPrintParams::MakeTree()
{
    // DefineParams runs before GetParams, so stored values land on parameters that already have
    // their defaults.
    PrintEngineParams = std::make_unique<TAppParams>(apstReg, QStringLiteral("application"));
    DefineParams(*PrintEngineParams);
    GetParams(*PrintEngineParams);
}

void TestKalderPrintParams::StartUpTurnsRegistryRootAndSeparator()
{
    // InitKalderFunParms turns both the other way; the engine's start-up must win.
    InitKalderFunParms(fFolder + QStringLiteral("/Vantor"), 104);
    // Straight after InitKalderFunParms the root is not the current user and the dot separator is
    // on.
    QVERIFY(!RegRootIsCurrentUser);
    QVERIFY(PathDotSeparator);
    InitKalderPrint();
    QVERIFY(RegRootIsCurrentUser);
    QVERIFY(!PathDotSeparator);
}

void TestKalderPrintParams::DefaultsLieInTheProgramFolder_data()
{
    // Each name is a dotted path into the tree, and each expected value is text that the test
    // converts by the node's type.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // "(folder)" stands for the program folder.
    QTest::newRow("Save") << "Save" << "True";
    QTest::newRow("Images.Directory") << "Images.Directory" << "(folder)/Images";
    QTest::newRow("Print.RefNumber") << "Print.RefNumber" << "1";
    QTest::newRow("Files.Directory") << "Files.Directory" << "(folder)/print";
    QTest::newRow("Files.DefsFile") << "Files.DefsFile" << "(folder)/print/printdefs.xml";
    QTest::newRow("Files.DataFile") << "Files.DataFile" << "(folder)/print/printdata.xml";
    QTest::newRow("Font.Name") << "Font.Name" << "Arial";
    QTest::newRow("Font.Size") << "Font.Size" << "10";
    QTest::newRow("Font.Bold") << "Font.Bold" << "False";
    // Compared as a double, so this text only has to parse to the same number.
    QTest::newRow("Page.YFactor") << "Page.YFactor" << "1.005338078";
    QTest::newRow("Page.DefElemWidth") << "Page.DefElemWidth" << "25";
    QTest::newRow("Page.PrintFrames") << "Page.PrintFrames" << "False";
    // The name is spelled "UseChacheFile" in the tree, while the Preview group uses
    // "UseCacheFile".
    QTest::newRow("Print.UseChacheFile") << "Print.UseChacheFile" << "False";
    QTest::newRow("Print.MaxMemSize") << "Print.MaxMemSize" << "2048";
    QTest::newRow("Preview.UseCacheFile") << "Preview.UseCacheFile" << "False";
    QTest::newRow("Preview.PagesInCache") << "Preview.PagesInCache" << "50";
    QTest::newRow("Preview.ThumbnailVisible") << "Preview.ThumbnailVisible" << "False";
    QTest::newRow("Preview.MaxMemSize") << "Preview.MaxMemSize" << "2048";
}

void TestKalderPrintParams::DefaultsLieInTheProgramFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    MakeTree();
    const TAppParam* param = PrintEngineParams->ByName(name);
    QVERIFY(param != nullptr);
    // The placeholder is replaced at run time because the folder changes from test to test.
    expected.replace(QStringLiteral("(folder)"), fFolder);
    // Doubles are compared as numbers and booleans against "True". Everything else, integers
    // included, is compared as text, so Font.Size must read back as "10".
    if (param->NodeType() == apntDouble)
        QCOMPARE(param->AsDouble(), expected.toDouble());
    else if (param->NodeType() == apntBool)
        QCOMPARE(param->AsBoolean(), expected == QLatin1String("True"));
    else
        QCOMPARE(param->AsString(), expected);
}

void TestKalderPrintParams::StoredValuesOverrideDefaults()
{
    TRegistryStore store(rhCurrentUser);
    // Values are written as text, with lower-case group subkeys and value names.
    store.WriteValue(EngineKey() + QStringLiteral("\\font"), QStringLiteral("name"), QStringLiteral("Verdana"));
    store.WriteValue(EngineKey() + QStringLiteral("\\font"), QStringLiteral("size"), QStringLiteral("12"));
    // A comma decimal, "1,25", must read back as 1.25.
    store.WriteValue(EngineKey() + QStringLiteral("\\page"), QStringLiteral("yfactor"), QStringLiteral("1,25"));
    // "1" must read back as true.
    store.WriteValue(EngineKey() + QStringLiteral("\\print"), QStringLiteral("usecachefile"), QStringLiteral("1"));
    store.WriteValue(EngineKey() + QStringLiteral("\\files"), QStringLiteral("directory"), QStringLiteral("/srv/wzory"));
    MakeTree();
    QCOMPARE(PrintEngineParams->ByName(QStringLiteral("Font.Name"))->AsString(), QStringLiteral("Verdana"));
    QCOMPARE(PrintEngineParams->ByName(QStringLiteral("Font.Size"))->AsInteger(), 12);
    QCOMPARE(PrintEngineParams->ByName(QStringLiteral("Page.YFactor"))->AsDouble(), 1.25);
    QVERIFY(PrintEngineParams->ByName(QStringLiteral("Print.UseChacheFile"))->AsBoolean());
    // The default file names do not follow a stored folder.
    QCOMPARE(PrintEngineParams->ByName(QStringLiteral("Files.DefsFile"))->AsString(),
             fFolder + QStringLiteral("/print/printdefs.xml"));
    // PrintEngineFileName joins the name to the stored Files.Directory "/srv/wzory", even though
    // Files.DefsFile kept its program-folder default.
    QCOMPARE(PrintEngineFileName(QStringLiteral("kody.xml"), pfkDefs), QStringLiteral("/srv/wzory/kody.xml"));

    // Changed values are written back under the engine's own key.
    PrintEngineParams->ByName(QStringLiteral("Font.Bold"))->SetAsBoolean(true);
    PrintEngineParams->SaveToSource(false);
    QString stored;
    // The bold value is read back as text and parsed with TryStrToBool, so the test does not
    // depend on how a boolean is spelled when it is written.
    QVERIFY(store.ReadValue(EngineKey() + QStringLiteral("\\font"), QStringLiteral("bold"), stored));
    bool bold = false;
    QVERIFY(TryStrToBool(stored, bold));
    QVERIFY(bold);
}

void TestKalderPrintParams::WithoutBaseKeyDefaultsStay()
{
    MakeTree();
    // init deleted the key, so the source is absent and every parameter keeps its default.
    QVERIFY(!PrintEngineParams->SourceExist());
    QCOMPARE(PrintEngineParams->ByName(QStringLiteral("Font.Name"))->AsString(), QStringLiteral("Arial"));
}

void TestKalderPrintParams::FileNamesFollowTheFolderRules_data()
{
    QTest::addColumn<QString>("given");
    // The kind is kept as an int in the column and cast back to TKLPrnFileKind in the test.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    // A bare name is joined to the default Files.Directory, which is (folder)/print.
    QTest::newRow("bare name from the files folder") << "wzory.xml" << int(pfkDefs) << "(folder)/print/wzory.xml";
    // A path with a drive letter and backslashes is returned unchanged on every platform.
    QTest::newRow("Windows path as it is") << "C:\\Wydruki\\wzory.xml" << int(pfkDefs) << "C:\\Wydruki\\wzory.xml";
    QTest::newRow("full path as it is") << "/srv/wzory.xml" << int(pfkData) << "/srv/wzory.xml";
    // An empty name stands for the default file of the given kind.
    QTest::newRow("empty means the definitions file") << "" << int(pfkDefs) << "(folder)/print/printdefs.xml";
    QTest::newRow("empty means the data file") << "" << int(pfkData) << "(folder)/print/printdata.xml";
}

void TestKalderPrintParams::FileNamesFollowTheFolderRules()
{
    QFETCH(QString, given);
    QFETCH(int, kind);
    QFETCH(QString, expected);
    MakeTree();
    expected.replace(QStringLiteral("(folder)"), fFolder);
    QCOMPARE(PrintEngineFileName(given, TKLPrnFileKind(kind)), expected);
}

void TestKalderPrintParams::DefaultFileNamesComeFromTheDefaultFolder()
{
    // A folder that ends with a separator still gives one separator before the name.
    MakeTree();
    // Changing Files.Directory after the tree is built takes effect at once. The trailing slash is
    // not doubled: "/inne/" plus "a.xml" gives "/inne/a.xml".
    PrintEngineParams->ByName(QStringLiteral("Files.Directory"))->SetAsString(fFolder + QStringLiteral("/inne/"));
    QCOMPARE(PrintEngineFileName(QStringLiteral("a.xml"), pfkData), fFolder + QStringLiteral("/inne/a.xml"));
    // An empty name with pfkDefs still gives the program-folder default, not the changed
    // directory.
    QCOMPARE(PrintEngineFileName(QString(), pfkDefs), fFolder + QStringLiteral("/print/printdefs.xml"));
}

QTEST_GUILESS_MAIN(TestKalderPrintParams)
#include "TestKalderPrintParams.moc"
