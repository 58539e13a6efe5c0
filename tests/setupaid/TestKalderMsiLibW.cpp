/*
 * Exercises TMSI against a faked registry folder and a faked installer-data JSON file, both under
 * the test environment, with product folders built on disk by each test. A test writes marker
 * files, version files and ini or xml files, calls one TMSI method for a version text, a product
 * list or an Excel folder, and compares the result. initTestCase turns PathDotSeparator off once
 * for the whole run. init empties the registry folder and unsets ProgramFiles(x86) before every
 * test, so no test sees another's registry values, installer data or default Office folder. One
 * TMSI instance serves every test function.
 */
#include "setupaid/KalderMsiLibW.h"
#include "foundation/KalderFunParms.h"
#include "platform/TRegistryStore.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

namespace {

// A product file carrying the version block our binaries carry (see GetFileVersionText).
void WriteVersioned(const QString& fileName, const QByteArray& version, const QByteArray& fields = QByteArray())
{
    // The parent folder is made first so nested paths such as program files/microsoft
    // office/office14/Excel.exe can be written in one call.
    QVERIFY(QDir().mkpath(QFileInfo(fileName).absolutePath()));
    QVERIFY(WriteFile(fileName, "VANTOR_FILE_VERSION=" + version + '\n' + fields + '\0'));
}

void WritePlain(const QString& fileName, const QByteArray& content = QByteArray())
{
    QVERIFY(QDir().mkpath(QFileInfo(fileName).absolutePath()));
    QVERIFY(WriteFile(fileName, content));
}

// One registered product carrying both display properties and two components, one of them an
// EXCEL.EXE path; it feeds both the Excel list tests and the component lookup test.
const QByteArray Office2010 = R"({"Products": [{"ProductCode": "{90140000-0011-0000-0000-0000000FF1CE}",
    "Properties": {"InstalledProductName": "Microsoft Office Professional Plus 2010", "VersionString": "14.0.4763.1000"},
    "Components": [
        {"ComponentCode": "{11111111-0000-0000-0000-000000000000}", "Path": "/opt/Office14/WINWORD.EXE"},
        {"ComponentCode": "{538F6C89-2AD5-4006-8154-C6670774E980}", "Path": "/opt/Office14/EXCEL.EXE"}]}]})";

} // namespace

class TestKalderMsiLibW : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void NewLayoutFolderVersion_data();
    void NewLayoutFolderVersion();
    void OldLayoutFolderVersion_data();
    void OldLayoutFolderVersion();
    void ListModeNamesEachFolderOnce();

    void ExcelEntryFromTheRegisteredProduct();
    void ExcelEntryFallsBackToOfficesDefaultFolder();
    void ComponentFoundByExecutableName();

private:
    // Replaces InstallerData.json in the registry folder; init wipes that folder, so a test
    // without this call has no installer data at all.
    void WriteInstallerData(const QByteArray& json) const
    {
        QVERIFY(WriteFile(fEnv.RegistryDir() + QStringLiteral("/InstallerData.json"), json));
    }

    TTestEnvironment fEnv;
    TMSI fMSI;
};

// The library runs with only the backslash separating registry and node paths.
void TestKalderMsiLibW::initTestCase()
{
    PathDotSeparator = false;
}

void TestKalderMsiLibW::init()
{
    // The folder is removed and made again rather than left alone, so values written by one test
    // never leak into the next.
    QVERIFY(QDir(fEnv.RegistryDir()).removeRecursively());
    QVERIFY(QDir().mkpath(fEnv.RegistryDir()));
    // Unset so GetExcel32DefDir has no base folder unless a test sets the variable itself, as
    // ExcelEntryFallsBackToOfficesDefaultFolder does.
    qunsetenv("ProgramFiles(x86)");
}

void TestKalderMsiLibW::NewLayoutFolderVersion_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QByteArray>("xmlIni");
    QTest::addColumn<QByteArray>("versionFile");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("expected");
    const QByteArray xml = "<?xml version=\"1.0\"?><XINI><PROGRAM><WERSJA>10.60</WERSJA><WYDANIE>c</WYDANIE></PROGRAM></XINI>";
    const QByteArray ini = "[Program]\nWersja=10.40\nWydanie=a\n";
    // All three sources present: the xml's WERSJA and WYDANIE win over both the version file and
    // the ini.
    QTest::newRow("xml ini first") << "Slv_prog.xlam" << xml << QByteArray("10.61.2.0") << ini << "10.60c";
    QTest::newRow("vba marker") << "Slv_prog.vba" << xml << QByteArray() << QByteArray() << "10.60c";
    QTest::newRow("xml without release, version file")
        << "Slv_prog.xlam" << QByteArray("<XINI><PROGRAM><WERSJA>10.60</WERSJA></PROGRAM></XINI>")
        << QByteArray("10.61.2.0") << ini << "10.61b";
    QTest::newRow("xml not well-formed") << "Slv_prog.xlam" << QByteArray("<XINI><PROGRAM>") << QByteArray("10.61.0.0")
                                         << ini << "10.61";
    // A non-numeric WERSJA rejects the xml; with no version file the ini gives 10.40a.
    QTest::newRow("xml version not a number") << "Slv_prog.xlam"
                                              << QByteArray("<XINI><PROGRAM><WERSJA>x</WERSJA><WYDANIE>a</WYDANIE></PROGRAM></XINI>")
                                              << QByteArray() << ini << "10.40a";
    QTest::newRow("ini only") << "Slv_prog.xlam" << QByteArray() << QByteArray() << ini << "10.40a";
    // An ini without Wydanie gives an empty text rather than a bare 10.40.
    QTest::newRow("ini without release") << "Slv_prog.xlam" << QByteArray() << QByteArray()
                                         << QByteArray("[Program]\nWersja=10.40\n") << "";
    // Without either marker file the folder is not a Selvor folder, whatever version sources it
    // holds.
    QTest::newRow("no marker") << "" << xml << QByteArray("10.61.2.0") << ini << "";
}

void TestKalderMsiLibW::NewLayoutFolderVersion()
{
    QFETCH(QString, marker);
    QFETCH(QByteArray, xmlIni);
    QFETCH(QByteArray, versionFile);
    QFETCH(QByteArray, ini);
    QFETCH(QString, expected);
    const QString folder = fEnv.NewFolder(QStringLiteral("selvor"));
    if (!marker.isEmpty())
        WritePlain(folder + QLatin1Char('/') + marker);
    if (!xmlIni.isEmpty())
        WritePlain(folder + QStringLiteral("/Slv_xini.xml"), xmlIni);
    if (!versionFile.isEmpty())
        WriteVersioned(folder + QStringLiteral("/Slv.ver"), versionFile);
    if (!ini.isEmpty())
        WritePlain(folder + QStringLiteral("/Slv.ini"), ini);
    // The non-empty start value shows the call overwrites the output even when it finds nothing.
    QString version = QStringLiteral("stale");
    fMSI.GetOskeltNewZSInfoByDir(folder, version);
    QCOMPARE(version, expected);
    // Dornel looks for its own files only.
    fMSI.GetOskeltNewZDInfoByDir(folder, version);
    // The folder holds only Slv files, so the Dornel call also resets the text to empty.
    QCOMPARE(version, QString());
}

void TestKalderMsiLibW::OldLayoutFolderVersion_data()
{
    QTest::addColumn<QByteArray>("versionFile");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("expected");
    QTest::newRow("version file") << QByteArray("9.21.1.0") << QByteArray("[Program]\nNumer=921\n") << "9.21a";
    QTest::newRow("ini when no version file") << QByteArray() << QByteArray("[Program]\nNumer=921\nWersja=9.21\nWydanie=b\n")
                                              << "9.21b";
    // Numer=0 disqualifies the folder even though Wersja and Wydanie are present.
    QTest::newRow("number 0") << QByteArray() << QByteArray("[Program]\nNumer=0\nWersja=9.21\nWydanie=b\n") << "";
}

void TestKalderMsiLibW::OldLayoutFolderVersion()
{
    QFETCH(QByteArray, versionFile);
    QFETCH(QByteArray, ini);
    QFETCH(QString, expected);
    const QString folder = fEnv.NewFolder(QStringLiteral("dornel"));
    WritePlain(folder + QStringLiteral("/Drl_prog.vba"));
    WritePlain(folder + QStringLiteral("/Drl.ini"), ini);
    if (!versionFile.isEmpty())
        WriteVersioned(folder + QStringLiteral("/Drl.ver"), versionFile);
    QString version;
    fMSI.GetOskeltOldZDInfoByDir(folder, version);
    QCOMPARE(version, expected);
    fMSI.GetOskeltOldZSInfoByDir(folder, version);
    // The Selvor call on a Dornel folder clears the text the previous call set.
    QCOMPARE(version, QString());
}

void TestKalderMsiLibW::ListModeNamesEachFolderOnce()
{
    // The two folder names differ only in case, so on a case-sensitive file system they are two
    // separate folders.
    const QString folder = fEnv.NewFolder(QStringLiteral("Selvor"));
    WritePlain(folder + QStringLiteral("/Slv_prog.xlam"));
    WriteVersioned(folder + QStringLiteral("/Slv.ver"), "10.60.1.0");
    const QString other = fEnv.NewFolder(QStringLiteral("selvor"));
    WritePlain(other + QStringLiteral("/Slv_prog.vba"));
    WriteVersioned(other + QStringLiteral("/Slv.ver"), "10.60.0.0");
    TRegistryStore hive(rhCurrentUser);
    // Sub-keys A and B point to the same folder; the list must hold it once.
    hive.WriteValue(QStringLiteral("SOFTWARE\\OSKELT\\ZS1060\\A\\Program"), QStringLiteral("Program"), folder);
    hive.WriteValue(QStringLiteral("SOFTWARE\\OSKELT\\ZS1060\\B\\Program"), QStringLiteral("Program"), folder);
    // Differing only in case is another folder here.
    hive.WriteValue(QStringLiteral("SOFTWARE\\OSKELT\\ZS1060\\C\\Program"), QStringLiteral("Program"), other);
    QStringList list{QStringLiteral("/kept=Earlier entry")};
    fMSI.GetOskeltProductList(pzs1060, list);
    QCOMPARE(list, QStringList({QStringLiteral("/kept=Earlier entry"), folder + QStringLiteral("=Selvor 10.60a"),
                                other + QStringLiteral("=Selvor 10.60")}));
    // A second scan adds nothing already listed.
    fMSI.GetOskeltProductList(pzs1060, list);
    QCOMPARE(list.size(), 3);
}

void TestKalderMsiLibW::ExcelEntryFromTheRegisteredProduct()
{
    WriteInstallerData(Office2010);
    QStringList list;
    fMSI.GetExcelList(oid2010, QStringLiteral("/opt/Office14/EXCEL.EXE"), list);
    // The entry is the executable's folder, then the product's InstalledProductName with its
    // VersionString in brackets.
    QCOMPARE(list, QStringList(QStringLiteral("/opt/Office14=Microsoft Office Professional Plus 2010 (14.0.4763.1000)")));

    // A product without the two properties gives an empty display text.
    WriteInstallerData(R"({"Products": [{"ProductCode": "{90140000-0011-0000-0000-0000000FF1CE}"}]})");
    list.clear();
    fMSI.GetExcelList(oid2010, QStringLiteral("/opt/Office14/EXCEL.EXE"), list);
    QCOMPARE(list, QStringList(QStringLiteral("/opt/Office14=")));
}

void TestKalderMsiLibW::ExcelEntryFallsBackToOfficesDefaultFolder()
{
    const QString programFiles = fEnv.NewFolder(QStringLiteral("Program Files (x86)"));
    const QString office14 = programFiles + QStringLiteral("/microsoft office/office14");
    // The ProductName and ProductVersion fields of the file's version block make the display text
    // here, as no product is registered.
    WriteVersioned(office14 + QStringLiteral("/Excel.exe"), "14.0.7015.1000",
                   "ProductName=Microsoft Office 2010\nProductVersion=14.0.7015.1000\n");
    QStringList list;
    // Without the program-files folder there is no default folder to look in.
    fMSI.GetExcelList(oid2010, QStringLiteral("/elsewhere/EXCEL.EXE"), list);
    QCOMPARE(list, QStringList());
    QCOMPARE(fMSI.GetExcel32DefDir(oid2010), QString());

    qputenv("ProgramFiles(x86)", QFile::encodeName(programFiles));
    // Each generation maps to its own folder under ProgramFiles(x86): oid365 to root/office16,
    // eid2007 to office12; oidXP has none.
    QCOMPARE(fMSI.GetExcel32DefDir(oid365), programFiles + QStringLiteral("/microsoft office/root/office16"));
    QCOMPARE(fMSI.GetExcel32DefDir(eid2007), programFiles + QStringLiteral("/microsoft office/office12"));
    QCOMPARE(fMSI.GetExcel32DefDir(oidXP), QString());
    fMSI.GetExcelList(oid2010, QStringLiteral("/elsewhere/EXCEL.EXE"), list);
    // The given path does not exist, so the 2010 default folder is tried and its Excel.exe
    // supplies the entry.
    QCOMPARE(list, QStringList(office14 + QStringLiteral("=Microsoft Office 2010 (14.0.7015.1000)")));
    // No Excel.exe in the 2013 default folder: nothing is added.
    fMSI.GetExcelList(oid2013, QStringLiteral("/elsewhere/EXCEL.EXE"), list);
    QCOMPARE(list.size(), 1);
}

void TestKalderMsiLibW::ComponentFoundByExecutableName()
{
    WriteInstallerData(Office2010);
    // The third generation's ProductPattern matches the product in Office2010; the first
    // generation's does not, so that lookup comes back empty.
    const QString pattern = QLatin1String(OfficeGenerations().at(2).ProductPattern);
    // The executable name is matched without regard to case: "Excel.exe" finds the component
    // stored as EXCEL.EXE.
    QCOMPARE(fMSI.GetOfficeComponentPath(pattern, QString(), QStringLiteral("Excel.exe")),
             QStringLiteral("/opt/Office14/EXCEL.EXE"));
    QCOMPARE(fMSI.GetOfficeComponentPath(pattern, QString(), QStringLiteral("powerpnt.exe")), QString());
    QCOMPARE(fMSI.GetOfficeComponentPath(QLatin1String(OfficeGenerations().at(0).ProductPattern), QString(),
                                         QStringLiteral("excel.exe")),
             QString());
    // An empty executable name is rejected with EKLMSIError instead of matching any component.
    QVERIFY_THROWS_EXCEPTION(EKLMSIError, (void)fMSI.GetOfficeComponentPath(pattern, QString(), QString()));
    // The component code is matched without regard to case and yields the product that owns it.
    QCOMPARE(fMSI.GetProductCode(QStringLiteral("{538f6c89-2ad5-4006-8154-c6670774e980}")),
             QStringLiteral("{90140000-0011-0000-0000-0000000FF1CE}"));
}

QTEST_GUILESS_MAIN(TestKalderMsiLibW)
#include "TestKalderMsiLibW.moc"
