/*
 * Loads the setupaid shared library at run time through QLibrary and calls its C exports the way a
 * setup program would, against a faked registry, faked installer data and product folders built on
 * disk. initTestCase loads the library and resolves every export into a typed function pointer,
 * init wipes the registry folder and ProgramFiles(x86) before each test, and cleanupTestCase
 * unloads the library. Tests write registry values through TRegistryStore, marker, version and ini
 * files, and InstallerData.json, then compare the returned text. XML results are checked by
 * running xmllint as a separate process. Text results point into one buffer held by the library,
 * so each is copied into a QString at once.
 */
#include "platform/TRegistryStore.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

using TTextFn = const char* (*)(const char*);
using TNoArgTextFn = const char* (*)();
using TNumberFn = int32_t (*)(const char*);
using TAddToFirewallFn = int32_t (*)(const char*, const char*, unsigned char);
using TSelDirectoryFn = const char* (*)(const char*, const char*);
using TQueryNumFn = int32_t (*)(const char*, unsigned char);
using TXmlGetNodeFn = const char* (*)(const char*, const char*);
using TXmlAddNodeFn = int32_t (*)(const char*, const char*, const char*);

// The exact set the library must export, compared as a set so order does not matter; a new export
// needs an entry here and a Resolve call in initTestCase.
const QStringList ExportNames{
    QStringLiteral("MyDllFunc"),      QStringLiteral("IsDirectoryEmpty"),  QStringLiteral("AddToFirewall"),
    QStringLiteral("SelDirectory"),   QStringLiteral("QueryNumFromInfo"),  QStringLiteral("QueryVersionInfo"),
    QStringLiteral("GetLastPlatnik"), QStringLiteral("GetPrevZD"),         QStringLiteral("GetCurrentZD"),
    QStringLiteral("GetLastZD"),      QStringLiteral("GetPrevZS"),         QStringLiteral("GetCurrentZS"),
    QStringLiteral("GetLastZS"),      QStringLiteral("GetLastZV"),         QStringLiteral("GetLastZT"),
    QStringLiteral("GetLastExcel"),   QStringLiteral("XMLSaveInstalledApps"), QStringLiteral("XMLGetNode"),
    QStringLiteral("XMLAddNode")};

// The uninstall key whose InstallLocation value names the Płatnik folder, written under
// rhLocalMachine.
const QString PlatnikKey =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{05381030-963D-4779-BECA-0D7D49268EDB}");

// A product file carrying the version block our binaries carry (see GetFileVersionText).
void WriteVersioned(const QString& fileName, const QByteArray& version, const QByteArray& fields = QByteArray())
{
    QVERIFY(QDir().mkpath(QFileInfo(fileName).absolutePath()));
    QByteArray content = QByteArray(64, '\x7f') + "VANTOR_FILE_VERSION=" + version + '\n' + fields;
    content += '\0';
    content += QByteArray(32, '\x01');
    QVERIFY(WriteFile(fileName, content));
}

void WritePlain(const QString& fileName, const QByteArray& content = QByteArray())
{
    QVERIFY(QDir().mkpath(QFileInfo(fileName).absolutePath()));
    QVERIFY(WriteFile(fileName, content));
}

void RegWrite(TRegHive hive, const QString& key, const QString& name, const QString& value)
{
    // A temporary TRegistryStore per write, so each value is written through its own store object.
    TRegistryStore(hive).WriteValue(key, name, value);
}

// Runs xmllint's XPath over a file, as an outside check of what the library wrote.
QString XPath(const QString& fileName, const QString& expression)
{
    // xmllint runs as a separate program, so the check does not share the library's XML reading
    // code.
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, fileName});
    // On a timeout or a non-zero exit the result is a failure text carrying xmllint's stderr,
    // which matches no expected value and shows the reason in the failed comparison.
    if (!xmllint.waitForFinished(30000) || xmllint.exitCode() != 0)
        return QStringLiteral("<xmllint failed: %1>").arg(QString::fromUtf8(xmllint.readAllStandardError()));
    // Trimmed because xmllint ends its answer with a newline; count() expressions come back as
    // digits such as "6".
    return QString::fromUtf8(xmllint.readAllStandardOutput()).trimmed();
}

} // namespace

class TestSetupAid : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void OnlyTheSetupFunctionsAreExported();
    void TextResultsShareOneBuffer();
    void MyDllFuncAppendsTheFixedText_data();
    void MyDllFuncAppendsTheFixedText();
    void IsDirectoryEmptyTellsFolderStates();
    void QueryNumFromInfoCountsPartsFollowedByADot_data();
    void QueryNumFromInfoCountsPartsFollowedByADot();
    void QueryVersionInfoReadsTheVersionBlock();
    void FirewallAndFolderChooserAnswerWithoutEffect();

    void NewestSelvorOfAVersionWins();
    void RegisteredFolderWithoutMarkersIsIgnored();
    void PrevCurrentAndLastDornel();
    void OldLayoutUsesTheIniNumber();
    void TarvelStopsAtTheNewestVersionKey();
    void VantorAndPlatnikGiveTheExecutablesFolder();
    void RelativeOrUnreadableFoldersAreNoInstallation();

    void NoInstallerDataMeansNoExcel();
    void ExcelOfTheNewestRegisteredGeneration();
    void OnlyTheFirstMatchingProductIsAsked();

    void SaveInstalledAppsWritesEveryFamily();
    void SaveInstalledAppsRewritesInPlaceAndRemovesEmptyFamilies();
    void SaveInstalledAppsLeavesMissingOrDamagedFilesAlone();
    void XmlGetNodeAnswers_data();
    void XmlGetNodeAnswers();
    void XmlAddNodeFindsOrCreates();
    void XmlAddNodeReportsAFailedSave();

private:
    template <class T>
    T Resolve(const char* name)
    {
        // Only the caller's type argument gives the pointer its signature; a wrong typedef here
        // would call the export with the wrong arguments.
        auto function = reinterpret_cast<T>(fLibrary.resolve(name));
        if (!function)
            qFatal("libsetupaid.so lacks %s", name);
        return function;
    }
    // Converted at once because every text export returns the same buffer, which the next call
    // overwrites.
    QString Text(const char* result) const { return QString::fromUtf8(result); }
    QString Folder(const QString& name) const { return fEnv.NewFolder(name); }
    void WriteInstallerData(const QByteArray& json) const
    {
        QVERIFY(WriteFile(fEnv.RegistryDir() + QStringLiteral("/InstallerData.json"), json));
    }
    // A Selvor or Dornel installation in the new layout with its version file.
    QString NewLayout(const QString& key, const QString& subKey, const QString& product, const QByteArray& version)
    {
        // For key "ZS1060", sub-key "A" and product "Slv" this makes folder SlvA holding
        // Slv_prog.xlam and Slv.ver, registered under SOFTWARE\OSKELT\ZS1060\A\Program as value
        // "Program" in the current user's hive.
        const QString folder = Folder(product + subKey);
        WritePlain(folder + QLatin1Char('/') + product + QStringLiteral("_prog.xlam"));
        WriteVersioned(folder + QLatin1Char('/') + product + QStringLiteral(".ver"), version);
        RegWrite(rhCurrentUser, QStringLiteral("SOFTWARE\\OSKELT\\%1\\%2\\Program").arg(key, subKey),
                 QStringLiteral("Program"), folder);
        return folder;
    }

    // A versioned product file in a new folder, the folder registered under the key's value.
    QString InstallVersionedFile(const QString& folderName, const QString& exeName, const QByteArray& version,
                                 const QByteArray& fields, TRegHive hive, const QString& key, const QString& valueName)
    {
        const QString folder = Folder(folderName);
        WriteVersioned(folder + QLatin1Char('/') + exeName, version, fields);
        RegWrite(hive, key, valueName, folder);
        return folder;
    }

    TTestEnvironment fEnv;
    QLibrary fLibrary;
    // All pointers stay null until initTestCase resolves them.
    TTextFn fMyDllFunc = nullptr;
    TNumberFn fIsDirectoryEmpty = nullptr;
    TAddToFirewallFn fAddToFirewall = nullptr;
    TSelDirectoryFn fSelDirectory = nullptr;
    TQueryNumFn fQueryNumFromInfo = nullptr;
    TTextFn fQueryVersionInfo = nullptr;
    TNoArgTextFn fGetLastPlatnik = nullptr;
    TNoArgTextFn fGetPrevZD = nullptr;
    TNoArgTextFn fGetCurrentZD = nullptr;
    TNoArgTextFn fGetLastZD = nullptr;
    TNoArgTextFn fGetPrevZS = nullptr;
    TNoArgTextFn fGetCurrentZS = nullptr;
    TNoArgTextFn fGetLastZS = nullptr;
    TNoArgTextFn fGetLastZV = nullptr;
    TNoArgTextFn fGetLastZT = nullptr;
    TNoArgTextFn fGetLastExcel = nullptr;
    TNumberFn fXMLSaveInstalledApps = nullptr;
    TXmlGetNodeFn fXMLGetNode = nullptr;
    TXmlAddNodeFn fXMLAddNode = nullptr;
};

void TestSetupAid::initTestCase()
{
    // VANTOR_SETUPAID_LIBRARY gives the library's path; its version block is checked in
    // QueryVersionInfoReadsTheVersionBlock.
    fLibrary.setFileName(QStringLiteral(VANTOR_SETUPAID_LIBRARY));
    QVERIFY2(fLibrary.load(), qPrintable(fLibrary.errorString()));
    fMyDllFunc = Resolve<TTextFn>("MyDllFunc");
    fIsDirectoryEmpty = Resolve<TNumberFn>("IsDirectoryEmpty");
    fAddToFirewall = Resolve<TAddToFirewallFn>("AddToFirewall");
    fSelDirectory = Resolve<TSelDirectoryFn>("SelDirectory");
    fQueryNumFromInfo = Resolve<TQueryNumFn>("QueryNumFromInfo");
    fQueryVersionInfo = Resolve<TTextFn>("QueryVersionInfo");
    fGetLastPlatnik = Resolve<TNoArgTextFn>("GetLastPlatnik");
    fGetPrevZD = Resolve<TNoArgTextFn>("GetPrevZD");
    fGetCurrentZD = Resolve<TNoArgTextFn>("GetCurrentZD");
    fGetLastZD = Resolve<TNoArgTextFn>("GetLastZD");
    fGetPrevZS = Resolve<TNoArgTextFn>("GetPrevZS");
    fGetCurrentZS = Resolve<TNoArgTextFn>("GetCurrentZS");
    fGetLastZS = Resolve<TNoArgTextFn>("GetLastZS");
    fGetLastZV = Resolve<TNoArgTextFn>("GetLastZV");
    fGetLastZT = Resolve<TNoArgTextFn>("GetLastZT");
    fGetLastExcel = Resolve<TNoArgTextFn>("GetLastExcel");
    fXMLSaveInstalledApps = Resolve<TNumberFn>("XMLSaveInstalledApps");
    fXMLGetNode = Resolve<TXmlGetNodeFn>("XMLGetNode");
    fXMLAddNode = Resolve<TXmlAddNodeFn>("XMLAddNode");
}

// Every test starts on a machine with nothing installed.
void TestSetupAid::init()
{
    QDir registry(fEnv.RegistryDir());
    QVERIFY(registry.removeRecursively());
    QVERIFY(QDir().mkpath(fEnv.RegistryDir()));
    // Some tests set this variable; clearing it keeps any default Office folder out of later
    // tests.
    qunsetenv("ProgramFiles(x86)");
}

void TestSetupAid::cleanupTestCase()
{
    // The unload must succeed, so a library that cannot be released fails the run.
    QVERIFY(fLibrary.unload());
}

void TestSetupAid::OnlyTheSetupFunctionsAreExported()
{
    QProcess nm;
    // nm -D --defined-only lists the dynamic symbols the library defines itself, leaving out those
    // it imports.
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), fLibrary.fileName()});
    QVERIFY(nm.waitForFinished(60000));
    QCOMPARE(nm.exitCode(), 0);
    QSet<QString> exported;
    QStringList cxxSymbols;
    const QStringList lines = QString::fromUtf8(nm.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // The symbol name is the last space-separated column of each nm line.
        const QString name = line.section(QLatin1Char(' '), -1);
        // Names starting with _Z are mangled C++ names, so any exported C++ symbol fails the check
        // below.
        if (name.startsWith(QLatin1String("_Z")))
            cxxSymbols.append(name);
        // Names with a leading underscore belong to the toolchain (_init, _fini, sanitizer hooks).
        else if (!name.startsWith(QLatin1Char('_')))
            exported.insert(name);
    }
    QVERIFY2(cxxSymbols.isEmpty(), qPrintable(cxxSymbols.join(QLatin1Char(' '))));
    QCOMPARE(exported, QSet<QString>(ExportNames.cbegin(), ExportNames.cend()));
}

void TestSetupAid::TextResultsShareOneBuffer()
{
    // Two different exports are called; the second result overwrites the first through the shared
    // buffer.
    const char* first = fMyDllFunc("first");
    const char* second = fQueryVersionInfo(nullptr);
    QCOMPARE(static_cast<const void*>(first), static_cast<const void*>(second));
    // The first pointer now shows QueryVersionInfo's error for a null file name, proving the
    // buffer is one and the same.
    QVERIFY(Text(first).startsWith(QLatin1String("GetFileVersionInfo Error: (")));
    // An empty result is an empty text, never a null pointer.
    const char* empty = fGetLastZS();
    QVERIFY(empty != nullptr);
    QCOMPARE(*empty, '\0');
}

void TestSetupAid::MyDllFuncAppendsTheFixedText_data()
{
    QTest::addColumn<QByteArray>("argument");
    // The flag is needed because a default QByteArray still gives a non-null constData pointer, so
    // a real null has to be passed explicitly.
    QTest::addColumn<bool>("isNull");
    // The suffix every result must end with, appended after the argument's bytes.
    const QByteArray fixed = QByteArray("c:\\Program Files\\") + "\xc4\x85\xc4\x87\xc4\x99\xc5\x82\xc5\x84\xc3\xb3\xc5\x9b\xc5\xbc\xc5\xba";
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray("x") << false << QByteArray("x") + fixed;
    QTest::newRow("empty") << QByteArray("") << false << fixed;
    // A null argument gives the same result as an empty one: the suffix alone.
    QTest::newRow("null") << QByteArray() << true << fixed;
    // The bytes are passed on as they came, even when they are not UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe") << false << QByteArray("\xff\xfe") + fixed;
}

void TestSetupAid::MyDllFuncAppendsTheFixedText()
{
    QFETCH(QByteArray, argument);
    QFETCH(bool, isNull);
    QFETCH(QByteArray, expected);
    // Compared as raw bytes, so a non-UTF-8 argument is checked byte for byte.
    QCOMPARE(QByteArray(fMyDllFunc(isNull ? nullptr : argument.constData())), expected);
}

// Results: 1 for an empty folder, 2 for a folder with any entry or one that cannot be listed, 0
// for a file, a missing path, an empty path or null.
void TestSetupAid::IsDirectoryEmptyTellsFolderStates()
{
    const QString empty = Folder(QStringLiteral("empty"));
    QCOMPARE(fIsDirectoryEmpty(QFile::encodeName(empty).constData()), 1);
    const QString withFile = Folder(QStringLiteral("with file"));
    WritePlain(withFile + QStringLiteral("/a.txt"));
    QCOMPARE(fIsDirectoryEmpty(QFile::encodeName(withFile).constData()), 2);
    const QString withHidden = Folder(QStringLiteral("hidden"));
    WritePlain(withHidden + QStringLiteral("/.hidden"));
    // A file whose name starts with a dot still counts as content.
    QCOMPARE(fIsDirectoryEmpty(QFile::encodeName(withHidden).constData()), 2);
    const QString withFolder = Folder(QStringLiteral("sub"));
    QVERIFY(QDir().mkpath(withFolder + QStringLiteral("/inner")));
    QCOMPARE(fIsDirectoryEmpty(QFile::encodeName(withFolder).constData()), 2);

    const QString link = fEnv.Root() + QStringLiteral("/link to empty");
    // The link is followed, so a link to an empty folder reports 1 like the folder itself.
    QVERIFY(QFile::link(empty, link));
    QCOMPARE(fIsDirectoryEmpty(QFile::encodeName(link).constData()), 1);

    QCOMPARE(fIsDirectoryEmpty(QFile::encodeName(withFile + QStringLiteral("/a.txt")).constData()), 0);
    QCOMPARE(fIsDirectoryEmpty(QFile::encodeName(fEnv.Root() + QStringLiteral("/missing")).constData()), 0);
    QCOMPARE(fIsDirectoryEmpty(""), 0);
    QCOMPARE(fIsDirectoryEmpty(nullptr), 0);

    // A folder that cannot be listed is not reported empty: setup must not install over it.
    if (geteuid() != 0) {
        const QString locked = Folder(QStringLiteral("locked"));
        QCOMPARE(chmod(QFile::encodeName(locked).constData(), 0), 0);
        QCOMPARE(fIsDirectoryEmpty(QFile::encodeName(locked).constData()), 2);
        // Rights are given back so the folder can be listed and removed again afterwards.
        QCOMPARE(chmod(QFile::encodeName(locked).constData(), 0700), 0);
    }
}

void TestSetupAid::QueryNumFromInfoCountsPartsFollowedByADot_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("withRelease");
    QTest::addColumn<int>("expected");
    // Each part that has a dot after it counts; without the release flag only major and minor are
    // used: 10*100+70 = 1070.
    QTest::newRow("four parts") << QByteArray("10.70.1.89") << false << 1070;
    // With the release flag the third part is added: (10*100+70)*100+1 = 107001.
    QTest::newRow("four parts, release") << QByteArray("10.70.1.89") << true << (10 * 100 + 70) * 100 + 1;
    // "70" has no dot after it, so only the major counts: 10*100 = 1000, and the flag changes
    // nothing.
    QTest::newRow("minor not followed by a dot") << QByteArray("10.70") << false << 1000;
    QTest::newRow("minor not followed by a dot, release") << QByteArray("10.70") << true << 1000;
    // "2" has a trailing dot, so three parts count: (1*100+4)*100+2 = 10402.
    QTest::newRow("three parts, release") << QByteArray("1.4.2.") << true << 10402;
    QTest::newRow("no dot") << QByteArray("10") << false << 0;
    QTest::newRow("no dot, release") << QByteArray("10") << true << 0;
    QTest::newRow("empty") << QByteArray("") << true << 0;
    // A part that is not a number gives 0 rather than an exception in the setup program.
    QTest::newRow("not a number") << QByteArray("10.x.1.") << false << 0;
    QTest::newRow("not a number, release") << QByteArray("10.70.y.") << true << 0;
}

void TestSetupAid::QueryNumFromInfoCountsPartsFollowedByADot()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, withRelease);
    QFETCH(int, expected);
    // Any non-zero byte turns the release part on; the test passes 7 for true and 0 for false.
    QCOMPARE(fQueryNumFromInfo(text.constData(), withRelease ? 7 : 0), expected);
}

void TestSetupAid::QueryVersionInfoReadsTheVersionBlock()
{
    // The library itself is one of our binaries and carries the project's version.
    QCOMPARE(Text(fQueryVersionInfo(QFile::encodeName(fLibrary.fileName()).constData())),
             QStringLiteral(VANTOR_VERSION_TEXT) + QStringLiteral(".0"));

    const QString versioned = Folder(QStringLiteral("ver")) + QStringLiteral("/Slv.ver");
    WriteVersioned(versioned, "10.61.3.7");
    QCOMPARE(Text(fQueryVersionInfo(QFile::encodeName(versioned).constData())), QStringLiteral("10.61.3.7"));

    const QString plain = Folder(QStringLiteral("plain")) + QStringLiteral("/readme.txt");
    WritePlain(plain, "no version here");
    // A readable file without the block reports ENODATA with its strerror text, in the
    // "GetFileVersionInfo Error: (code) text" form.
    QCOMPARE(Text(fQueryVersionInfo(QFile::encodeName(plain).constData())),
             QStringLiteral("GetFileVersionInfo Error: (%1) %2").arg(ENODATA).arg(QString::fromLocal8Bit(std::strerror(ENODATA))));
    const QString missing = fEnv.Root() + QStringLiteral("/missing.exe");
    // A missing file reports ENOENT in the same form.
    QCOMPARE(Text(fQueryVersionInfo(QFile::encodeName(missing).constData())),
             QStringLiteral("GetFileVersionInfo Error: (%1) %2").arg(ENOENT).arg(QString::fromLocal8Bit(std::strerror(ENOENT))));
}

void TestSetupAid::FirewallAndFolderChooserAnswerWithoutEffect()
{
    const QByteArray program = QFile::encodeName(fEnv.Root() + QStringLiteral("/Vantor"));
    // AddToFirewall answers 1 for every call here, including a repeat and null arguments.
    QCOMPARE(fAddToFirewall(program.constData(), "Vantor", 1), 1);
    QCOMPARE(fAddToFirewall(program.constData(), "Vantor", 1), 1);
    QCOMPARE(fAddToFirewall(nullptr, nullptr, 0), 1);
    // Nothing was recorded anywhere on the machine's behalf.
    QCOMPARE(QDir(fEnv.RegistryDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    const char* chosen = fSelDirectory("Wybierz folder", "/");
    // SelDirectory answers with an empty text, never a null pointer.
    QVERIFY(chosen != nullptr);
    QCOMPARE(Text(chosen), QString());
}

void TestSetupAid::NewestSelvorOfAVersionWins()
{
    NewLayout(QStringLiteral("ZS1060"), QStringLiteral("A"), QStringLiteral("Slv"), "10.60.0.0");
    const QString newer = NewLayout(QStringLiteral("ZS1060"), QStringLiteral("B"), QStringLiteral("Slv"), "10.61.0.0");
    QCOMPARE(Text(fGetLastZS()), newer);
    // The ZS1060 installation is reported by GetPrevZS and GetLastZS; GetCurrentZS stays empty
    // because no ZS1070 key exists.
    QCOMPARE(Text(fGetPrevZS()), newer);
    QCOMPARE(Text(fGetCurrentZS()), QString());

    // With equal numbers the sub-key listed first stays.
    init();
    const QString first = NewLayout(QStringLiteral("ZS1060"), QStringLiteral("A"), QStringLiteral("Slv"), "10.60.0.0");
    NewLayout(QStringLiteral("ZS1060"), QStringLiteral("B"), QStringLiteral("Slv"), "10.60.2.0");
    QCOMPARE(Text(fGetLastZS()), first);
    // Dornel's keys and files are its own.
    QCOMPARE(Text(fGetLastZD()), QString());
}

void TestSetupAid::RegisteredFolderWithoutMarkersIsIgnored()
{
    const QString older = NewLayout(QStringLiteral("ZS1060"), QStringLiteral("A"), QStringLiteral("Slv"), "10.60.0.0");
    // The Slv.ver file is there, but neither Slv_prog.xlam nor Slv_prog.vba is.
    const QString bare = InstallVersionedFile(QStringLiteral("bare1070"), QStringLiteral("Slv.ver"), "10.70.0.0",
        QByteArray(), rhCurrentUser, QStringLiteral("SOFTWARE\\OSKELT\\ZS1070\\X\\Program"), QStringLiteral("Program"));
    QCOMPARE(Text(fGetLastZS()), older);
    QCOMPARE(Text(fGetCurrentZS()), QString());

    // The old VBA marker counts as well as the add-in.
    WritePlain(bare + QStringLiteral("/Slv_prog.vba"));
    // With its marker, the ZS1070 folder becomes both the current and the last installation, and
    // the ZS1060 one moves to previous.
    QCOMPARE(Text(fGetCurrentZS()), bare);
    QCOMPARE(Text(fGetLastZS()), bare);
    QCOMPARE(Text(fGetPrevZS()), older);
}

void TestSetupAid::PrevCurrentAndLastDornel()
{
    // A Dornel installation under ZD1060 is reported as previous and last, never as current.
    const QString dornel = NewLayout(QStringLiteral("ZD1060"), QStringLiteral("Biuro"), QStringLiteral("Drl"), "10.60.1.0");
    QCOMPARE(Text(fGetCurrentZD()), QString());
    QCOMPARE(Text(fGetPrevZD()), dornel);
    QCOMPARE(Text(fGetLastZD()), dornel);
    QCOMPARE(Text(fGetLastZS()), QString());
}

void TestSetupAid::OldLayoutUsesTheIniNumber()
{
    // Old layout: HKEY_LOCAL_MACHINE, the folder in "Sciezka", the number in the ini.
    const QString folder = Folder(QStringLiteral("old921"));
    WritePlain(folder + QStringLiteral("/Slv_prog.vba"));
    // Numer=0 makes the folder no installation, as the empty result next shows.
    WritePlain(folder + QStringLiteral("/Slv.ini"), "[Program]\nNumer=0\nWersja=9.21\nWydanie=a\n");
    RegWrite(rhLocalMachine, QStringLiteral("SOFTWARE\\OSKELT\\ZS921\\Stary"), QStringLiteral("Sciezka"), folder);
    QCOMPARE(Text(fGetLastZS()), QString());
    WritePlain(folder + QStringLiteral("/Slv.ini"), "[Program]\nNumer=921\nWersja=9.21\nWydanie=a\n");
    QCOMPARE(Text(fGetLastZS()), folder);

    // A registered folder without the marker points through its ini to the real one.
    init();
    const QString stub = Folder(QStringLiteral("stub"));
    const QString real = Folder(QStringLiteral("real"));
    // The stub holds only an ini whose Program entry names the real folder, which carries the
    // marker and Numer=920.
    WritePlain(stub + QStringLiteral("/Drl.ini"), "[Program]\nProgram=" + QFile::encodeName(real) + "\n");
    WritePlain(real + QStringLiteral("/Drl_prog.vba"));
    WritePlain(real + QStringLiteral("/Drl.ini"), "[Program]\nNumer=920\n");
    RegWrite(rhLocalMachine, QStringLiteral("SOFTWARE\\OSKELT\\ZD920\\S"), QStringLiteral("Sciezka"), stub);
    QCOMPARE(Text(fGetLastZD()), real);
    // The same key in the current user's hive is not the old layout's.
    init();
    // Written under rhCurrentUser instead of rhLocalMachine, so the old layout's search does not
    // see it.
    RegWrite(rhCurrentUser, QStringLiteral("SOFTWARE\\OSKELT\\ZD920\\S"), QStringLiteral("Sciezka"), real);
    QCOMPARE(Text(fGetLastZD()), QString());
}

void TestSetupAid::TarvelStopsAtTheNewestVersionKey()
{
    // The 4.30 key names its folder through the value "sciezka", the 4.20 key through
    // "program_dir".
    const QString t430 = InstallVersionedFile(QStringLiteral("tarvel430"), QStringLiteral("tarvel.exe"), "4.30.0.0",
        "ProductName=Tarvel\n", rhCurrentUser,
        QStringLiteral("SOFTWARE\\Kalder\\Tarvel430\\Biuro"), QStringLiteral("sciezka"));
    // A 4.20 installation whose file claims a higher version still comes after the 4.30 key.
    const QString t420 = InstallVersionedFile(QStringLiteral("tarvel420"), QStringLiteral("tarvel.exe"), "4.99.0.0",
        "ProductName=Tarvel\n", rhCurrentUser,
        QStringLiteral("SOFTWARE\\Kalder\\Tarvel420\\Biuro"), QStringLiteral("program_dir"));
    QCOMPARE(Text(fGetLastZT()), t430);

    // The old layout names the templates folder; the executable lies beside it.
    init();
    const QString old = Folder(QStringLiteral("tarvel110"));
    WriteVersioned(old + QStringLiteral("/tarvel.exe"), "1.10.2.0");
    // The value names a Szablony folder that is never created; the answer is its parent, where
    // tarvel.exe lies.
    RegWrite(rhLocalMachine, QStringLiteral("SOFTWARE\\Kalder\\Tarvel110\\A"), QStringLiteral("szablony"),
             old + QStringLiteral("/Szablony"));
    QCOMPARE(Text(fGetLastZT()), old);
}

void TestSetupAid::VantorAndPlatnikGiveTheExecutablesFolder()
{
    QCOMPARE(Text(fGetLastZV()), QString());
    QCOMPARE(Text(fGetLastPlatnik()), QString());

    const QString vantor = Folder(QStringLiteral("vantor"));
    WriteVersioned(vantor + QStringLiteral("/vantor.exe"), "1.80.0.0", "ProductName=Vantor\nFileVersion=1.80.0.0\n");
    RegWrite(rhCurrentUser, QStringLiteral("SOFTWARE\\Kalder\\Vantor180\\DEMO"), QStringLiteral("Program_Dir"),
             vantor + QLatin1Char('/'));
    QCOMPARE(Text(fGetLastZV()), vantor);

    const QString platnik = Folder(QStringLiteral("Płatnik"));
    RegWrite(rhLocalMachine, PlatnikKey, QStringLiteral("InstallLocation"), platnik);
    // The file without a version is no installation.
    WritePlain(platnik + QStringLiteral("/p2.exe"), "MZ");
    QCOMPARE(Text(fGetLastPlatnik()), QString());
    WriteVersioned(platnik + QStringLiteral("/p2.exe"), "10.1.0.3");
    // Non-ASCII folder names come back whole in UTF-8.
    QCOMPARE(Text(fGetLastPlatnik()), platnik);
}

void TestSetupAid::RelativeOrUnreadableFoldersAreNoInstallation()
{
    // A relative folder would be looked for wherever setup happens to run.
    const QString cwd = Folder(QStringLiteral("cwd"));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd));
    WritePlain(cwd + QStringLiteral("/rel/Slv_prog.xlam"));
    // The folder under the working directory holds a valid marker and version file, so only the
    // relative path stops it being found.
    WriteVersioned(cwd + QStringLiteral("/rel/Slv.ver"), "10.50.0.0");
    RegWrite(rhCurrentUser, QStringLiteral("SOFTWARE\\OSKELT\\ZS1050\\R\\Program"), QStringLiteral("Program"),
             QStringLiteral("rel"));
    // A sub-key without its folder value.
    TRegistryStore(rhCurrentUser).WriteValue(QStringLiteral("SOFTWARE\\OSKELT\\ZS1050\\Empty\\Program"),
                                             QStringLiteral("Other"), QStringLiteral("x"));
    QCOMPARE(Text(fGetLastZS()), QString());
    // The working directory is restored so later tests do not depend on it.
    QVERIFY(QDir::setCurrent(previous));

    // A hive that is not readable answers as an empty machine.
    QVERIFY(WriteFile(TRegistryStore(rhCurrentUser).FileName(), "this is [not a hive\n\x01"));
    QCOMPARE(Text(fGetLastZS()), QString());
    // The save still reports 1 with a null file name and an unreadable hive.
    QCOMPARE(fXMLSaveInstalledApps(nullptr), 1);
}

void TestSetupAid::NoInstallerDataMeansNoExcel()
{
    QCOMPARE(Text(fGetLastExcel()), QString());
    // Malformed JSON is treated the same as no installer data.
    WriteInstallerData("{ not json");
    QCOMPARE(Text(fGetLastExcel()), QString());
}

void TestSetupAid::ExcelOfTheNewestRegisteredGeneration()
{
    // Office 2010 alone: the 16 and 2013 searches find no product, the 2010 one does.
    WriteInstallerData(R"({"Products": [
        {"ProductCode": "{12345678-0000-0000-0000-000000000000}", "Components": [
            {"ComponentCode": "{C845E028-E091-442E-8202-21F596C559A0}", "Path": "/opt/other/EXCEL.EXE"}]},
        {"ProductCode": "{90140000-0011-0000-0000-0000000FF1CE}",
         "Properties": {"InstalledProductName": "Microsoft Office Professional Plus 2010", "VersionString": "14.0.4763.1000"},
         "Components": [{"ComponentCode": "{538f6c89-2ad5-4006-8154-c6670774e980}", "Path": "/opt/Office14/EXCEL.EXE"}]}
    ]})");
    // The answer is the folder of the EXCEL.EXE path, without the file name.
    QCOMPARE(Text(fGetLastExcel()), QStringLiteral("/opt/Office14"));

    // A component at the root keeps the root's slash.
    WriteInstallerData(R"({"Products": [{"ProductCode": "{90160000-0011-0000-0000-0000000FF1CE}", "Components": [
        {"ComponentCode": "{C845E028-E091-442E-8202-21F596C559A0}", "Path": "/EXCEL.EXE"}]}]})");
    QCOMPARE(Text(fGetLastExcel()), QStringLiteral("/"));

    // A component that is not installed (absent, state 2) gives no path.
    WriteInstallerData(R"({"Products": [{"ProductCode": "{90160000-0011-0000-0000-0000000FF1CE}", "Components": [
        {"ComponentCode": "{C845E028-E091-442E-8202-21F596C559A0}", "Path": "/opt/o16/EXCEL.EXE", "State": 2}]}]})");
    QCOMPARE(Text(fGetLastExcel()), QString());
}

void TestSetupAid::OnlyTheFirstMatchingProductIsAsked()
{
    // The first 16 product has no components, and the next 16 product is not consulted even though
    // it holds the Excel component; the search goes on to the 15 product, whose component has
    // State 4 and gives /opt/o15.
    WriteInstallerData(R"({"Products": [
        {"ProductCode": "{90160000-0012-0000-0000-0000000FF1CE}", "Components": []},
        {"ProductCode": "{90160000-0011-0000-0000-0000000FF1CE}", "Components": [
            {"ComponentCode": "{C845E028-E091-442E-8202-21F596C559A0}", "Path": "/opt/o16/EXCEL.EXE"}]},
        {"ProductCode": "{90150000-0011-0000-0000-0000000FF1CE}", "Components": [
            {"ComponentCode": "{107E1A9A-03AE-4F2B-ACF7-0CC519E60E7B}", "Path": "/opt/o15/EXCEL.EXE", "State": 4}]}
    ]})");
    QCOMPARE(Text(fGetLastExcel()), QStringLiteral("/opt/o15"));
}

void TestSetupAid::SaveInstalledAppsWritesEveryFamily()
{
    const QString selvor = NewLayout(QStringLiteral("ZS1060"), QStringLiteral("A"), QStringLiteral("Slv"), "10.61.2.0");
    // The same folder registered under two versions is listed once.
    RegWrite(rhCurrentUser, QStringLiteral("SOFTWARE\\OSKELT\\ZS1050\\B\\Program"), QStringLiteral("Program"), selvor);
    // Only 10.60 and older are listed; 10.70 belongs to the version being installed.
    NewLayout(QStringLiteral("ZS1070"), QStringLiteral("C"), QStringLiteral("Slv"), "10.70.0.0");
    const QString tarvel = InstallVersionedFile(QStringLiteral("tarvel"), QStringLiteral("tarvel.exe"), "5.60.1.0",
        "ProductName=Tarvel Biuro\nFileVersion=5.60.3.0\n", rhCurrentUser,
        QStringLiteral("SOFTWARE\\Kalder\\Tarvel560\\A"), QStringLiteral("program_dir"));
    const QString vantor = InstallVersionedFile(QStringLiteral("vantor"), QStringLiteral("vantor.exe"), "1.80.0.0",
        "ProductName=Vantor\nFileVersion=1.80.2.0\n", rhCurrentUser,
        QStringLiteral("SOFTWARE\\Kalder\\Vantor180\\DEMO"), QStringLiteral("Program_Dir"));
    const QString platnik = InstallVersionedFile(QStringLiteral("Płatnik"), QStringLiteral("p2.exe"), "10.1.0.3",
        QByteArray(), rhLocalMachine, PlatnikKey, QStringLiteral("InstallLocation"));
    WriteInstallerData(R"({"Products": [{"ProductCode": "{90160000-0011-0000-0000-0000000FF1CE}",
        "Properties": {"InstalledProductName": "Microsoft Office Professional Plus 2016", "VersionString": "16.0.4266.1001"},
        "Components": [{"ComponentCode": "{C845E028-E091-442E-8202-21F596C559A0}", "Path": "/opt/o16/EXCEL.EXE"}]}]})");

    const QString xml = Folder(QStringLiteral("setup")) + QStringLiteral("/Setup.xml");
    // The OPTIONS element stands for content the save must keep.
    WritePlain(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SETUP><OPTIONS>keep</OPTIONS></SETUP>\n");
    QCOMPARE(fXMLSaveInstalledApps(QFile::encodeName(xml).constData()), 1);

    // Six children: OPTIONS plus one element each for EXCEL, ZS, ZT, ZV and PLATNIK; there is no
    // ZD element because no Dornel is installed.
    QCOMPARE(XPath(xml, QStringLiteral("count(/SETUP/*)")), QStringLiteral("6"));
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/OPTIONS)")), QStringLiteral("keep"));
    QCOMPARE(XPath(xml, QStringLiteral("count(/SETUP/STARTUP.INSTALLEDAPPS.EXCEL/*)")), QStringLiteral("1"));
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/STARTUP.INSTALLEDAPPS.EXCEL/APP1)")), QStringLiteral("/opt/o16"));
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/STARTUP.INSTALLEDAPPS.EXCEL/APP1/@NAME)")),
             QStringLiteral("Microsoft Office Professional Plus 2016 (16.0.4266.1001)"));
    QCOMPARE(XPath(xml, QStringLiteral("count(/SETUP/STARTUP.INSTALLEDAPPS.ZS/*)")), QStringLiteral("1"));
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/STARTUP.INSTALLEDAPPS.ZS/APP1)")), selvor);
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/STARTUP.INSTALLEDAPPS.ZS/APP1/@NAME)")), QStringLiteral("Selvor 10.61b"));
    QCOMPARE(XPath(xml, QStringLiteral("count(/SETUP/STARTUP.INSTALLEDAPPS.ZD)")), QStringLiteral("0"));
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/STARTUP.INSTALLEDAPPS.ZT/APP1)")), tarvel);
    // Found through "program_dir": the version shown is the file's FileVersion field.
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/STARTUP.INSTALLEDAPPS.ZT/APP1/@NAME)")), QStringLiteral("Tarvel Biuro 5.60c"));
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/STARTUP.INSTALLEDAPPS.ZV/APP1/@NAME)")), QStringLiteral("Vantor 1.80b"));
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/STARTUP.INSTALLEDAPPS.PLATNIK/APP1)")), platnik);
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/STARTUP.INSTALLEDAPPS.PLATNIK/APP1/@NAME)")),
             QStringLiteral("Płatnik 10.1.0.3"));

    // A second run on the same machine rebuilds the elements instead of adding to them.
    const QByteArray once = FileBytes(xml);
    QCOMPARE(fXMLSaveInstalledApps(QFile::encodeName(xml).constData()), 1);
    QCOMPARE(FileBytes(xml), once);
}

void TestSetupAid::SaveInstalledAppsRewritesInPlaceAndRemovesEmptyFamilies()
{
    const QString first = NewLayout(QStringLiteral("ZS1060"), QStringLiteral("A"), QStringLiteral("Slv"), "10.60.0.0");
    const QString second = NewLayout(QStringLiteral("ZS1040"), QStringLiteral("B"), QStringLiteral("Slv"), "10.40.0.0");
    const QString xml = Folder(QStringLiteral("setup")) + QStringLiteral("/Setup.xml");
    // The ZS element sits inside GROUP with stale content, and the ZT element lists a Tarvel that
    // is no longer installed.
    WritePlain(xml, "<SETUP><GROUP><STARTUP.INSTALLEDAPPS.ZS><OLD>x</OLD>text</STARTUP.INSTALLEDAPPS.ZS></GROUP>"
                    "<STARTUP.INSTALLEDAPPS.ZT><APP1 NAME=\"Tarvel 5.60\">/gone</APP1></STARTUP.INSTALLEDAPPS.ZT></SETUP>");
    QCOMPARE(fXMLSaveInstalledApps(QFile::encodeName(xml).constData()), 1);
    QCOMPARE(XPath(xml, QStringLiteral("count(//STARTUP.INSTALLEDAPPS.ZS)")), QStringLiteral("1"));
    // The existing ZS element is reused where it stands; its old child and text are gone, leaving
    // exactly the APP1 and APP2 nodes.
    QCOMPARE(XPath(xml, QStringLiteral("count(/SETUP/GROUP/STARTUP.INSTALLEDAPPS.ZS/node())")), QStringLiteral("2"));
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/GROUP/STARTUP.INSTALLEDAPPS.ZS/APP1)")), first);
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/GROUP/STARTUP.INSTALLEDAPPS.ZS/APP2)")), second);
    // No Tarvel is registered, so its whole element is removed rather than left empty.
    QCOMPARE(XPath(xml, QStringLiteral("count(//STARTUP.INSTALLEDAPPS.ZT)")), QStringLiteral("0"));
    // Only GROUP remains directly under SETUP.
    QCOMPARE(XPath(xml, QStringLiteral("count(/SETUP/*)")), QStringLiteral("1"));
}

void TestSetupAid::SaveInstalledAppsLeavesMissingOrDamagedFilesAlone()
{
    NewLayout(QStringLiteral("ZS1060"), QStringLiteral("A"), QStringLiteral("Slv"), "10.60.0.0");
    const QString folder = Folder(QStringLiteral("setup"));
    const QString missing = folder + QStringLiteral("/Missing.xml");
    // A missing file is not created, yet the call still returns 1.
    QCOMPARE(fXMLSaveInstalledApps(QFile::encodeName(missing).constData()), 1);
    QVERIFY(!QFileInfo::exists(missing));
    const QString damaged = folder + QStringLiteral("/Damaged.xml");
    WritePlain(damaged, "<SETUP><unclosed>");
    QCOMPARE(fXMLSaveInstalledApps(QFile::encodeName(damaged).constData()), 1);
    // A file that cannot be parsed is left byte for byte as it was.
    QCOMPARE(FileBytes(damaged), QByteArray("<SETUP><unclosed>"));
    QCOMPARE(fXMLSaveInstalledApps(nullptr), 1);
}

void TestSetupAid::XmlGetNodeAnswers_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("expected");
    // Path parts are split only at backslashes.
    QTest::newRow("text") << QByteArray("PROGRAM\\WERSJA") << QStringLiteral("10.70");
    QTest::newRow("dot belongs to the name") << QByteArray("STARTUP.INSTALLEDAPPS.EXCEL") << QStringLiteral("/opt/o16");
    // A single name is found even though WYDANIE lies under PROGRAM, not directly under the root.
    QTest::newRow("found below the root") << QByteArray("WYDANIE") << QStringLiteral("ąę");
    // An element with no text gives an empty answer, unlike a missing one, which gives the text
    // "Empty".
    QTest::newRow("empty element") << QByteArray("PROGRAM\\PUSTY") << QString();
    QTest::newRow("missing") << QByteArray("PROGRAM\\BRAK") << QStringLiteral("Empty");
    QTest::newRow("dotted path is not split") << QByteArray("STARTUP.INSTALLEDAPPS") << QStringLiteral("Empty");
}

void TestSetupAid::XmlGetNodeAnswers()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, expected);
    const QString xml = Folder(QStringLiteral("setup")) + QStringLiteral("/Setup.xml");
    WritePlain(xml, "<SETUP><PROGRAM><WERSJA>10.70</WERSJA><WYDANIE>ąę</WYDANIE><PUSTY/></PROGRAM>"
                    "<STARTUP.INSTALLEDAPPS.EXCEL>/opt/o16</STARTUP.INSTALLEDAPPS.EXCEL></SETUP>");
    QCOMPARE(Text(fXMLGetNode(QFile::encodeName(xml).constData(), path.constData())), expected);
    // A missing file also answers "Empty".
    QCOMPARE(Text(fXMLGetNode(QFile::encodeName(xml + QStringLiteral(".missing")).constData(), path.constData())),
             QStringLiteral("Empty"));
}

void TestSetupAid::XmlAddNodeFindsOrCreates()
{
    const QString xml = Folder(QStringLiteral("setup")) + QStringLiteral("/Setup.xml");
    const QByteArray file = QFile::encodeName(xml);
    const QByteArray original = "<SETUP><PROGRAM><WERSJA>10.60</WERSJA></PROGRAM></SETUP>";
    WritePlain(xml, original);

    // An existing node with an empty value: found, saved, its text unchanged.
    QCOMPARE(fXMLAddNode(file.constData(), "PROGRAM\\WERSJA", ""), 1);
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/PROGRAM/WERSJA)")), QStringLiteral("10.60"));
    QCOMPARE(fXMLAddNode(file.constData(), "PROGRAM\\WERSJA", "10.70"), 1);
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/PROGRAM/WERSJA)")), QStringLiteral("10.70"));
    // Missing elements are made below the root; the value is escaped as text.
    QCOMPARE(fXMLAddNode(file.constData(), "STARTUP.OPTIONS\\FOLDER", "/opt/a&b <c>"), 1);
    QCOMPARE(XPath(xml, QStringLiteral("string(/SETUP/STARTUP.OPTIONS/FOLDER)")), QStringLiteral("/opt/a&b <c>"));

    // A missing file is not created and the call returns 0.
    QCOMPARE(fXMLAddNode(QFile::encodeName(xml + QStringLiteral(".missing")).constData(), "A", "1"), 0);
    QVERIFY(!QFileInfo::exists(xml + QStringLiteral(".missing")));
    // A name that is not a valid element name returns 0.
    QCOMPARE(fXMLAddNode(file.constData(), "1bad name", "1"), 0);
    QCOMPARE(fXMLAddNode(nullptr, "A", "1"), 0);
}

void TestSetupAid::XmlAddNodeReportsAFailedSave()
{
    if (geteuid() == 0)
        QSKIP("root writes into read-only folders");
    const QString folder = Folder(QStringLiteral("readonly"));
    const QString xml = folder + QStringLiteral("/Setup.xml");
    const QByteArray original = "<SETUP><A>1</A></SETUP>";
    WritePlain(xml, original);
    // The folder and the file are made read-only, so saving can fail whichever way the library
    // writes.
    QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0500), 0);
    QCOMPARE(chmod(QFile::encodeName(xml).constData(), 0400), 0);
    const int32_t result = fXMLAddNode(QFile::encodeName(xml).constData(), "A", "2");
    // Rights are restored before any comparison, because a failing QCOMPARE returns at once and
    // would leave the folder locked.
    QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0700), 0);
    // Found, but not saved: the setup program must not believe the value is in the file.
    QCOMPARE(result, 0);
    // The file still holds its original bytes.
    QCOMPARE(FileBytes(xml), original);
}

QTEST_GUILESS_MAIN(TestSetupAid)
#include "TestSetupAid.moc"
