/*
 * Exports the C entry points of the setup-helper library. Each one wraps a C++ helper so that
 * arguments arrive as UTF-8 pointers and results leave as 32-bit numbers or as pointers into one
 * shared buffer. TextResult and NumberResult catch every exception and return the neutral result
 * instead. LastProductFolder probes product versions newest first through the shared TMSI
 * instance. The module object's constructor runs at load, before any export is called, and
 * prepares the cypher and the host parameters the helpers read.
 */
#include "setupaid/setupaid.h"

#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "setupaid/InstalledAppsXml.h"
#include "setupaid/KalderMsiLibW.h"
#include "setupaid/SetupAidFunParms.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <functional>

namespace {

// Runs when the library is loaded and unloaded. The host (the setup program) is the program file
// whose ini file and folder the utility routines use. Only the backslash separates registry and
// XML node paths here, so "STARTUP.INSTALLEDAPPS.EXCEL" is one element name.
struct TSetupAidModule
{
    // The symlink target of /proc/self/exe is the running executable, the setup program that
    // loaded the library, so its ini file and folder become the host's.
    TSetupAidModule()
    {
        // An exception here would end the setup program inside dlopen(); the functions then
        // work without the host's ini file.
        try {
            KalderCypherInit();
            InitKalderFunParms(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
        } catch (...) {
        }
        // This is set outside the try, so it holds even when initialization threw.
        PathDotSeparator = false;
    }
    // This pairs with KalderCypherInit and runs when the library is unloaded.
    ~TSetupAidModule() { KalderCypherDone(); }
    Q_DISABLE_COPY_MOVE(TSetupAidModule)
};

// Objects in one translation unit are constructed in declaration order, so the module is
// initialized before MSI and the result buffer, and destroyed after them.
const TSetupAidModule SetupAidModule;
const TMSI MSI;
// Results are copied into one allocation that only grows, so a pointer handed out earlier shows
// the latest result instead of freed memory, as long as no result outgrows the reserve.
constexpr qsizetype ResultBufferReserve = 64 * 1024;
QByteArray ResultBuffer;

QString Arg(const char* text)
{
    // A null pointer maps to a null QString, which reports isEmpty() like an empty text.
    return text ? QString::fromUtf8(text) : QString();
}

const char* TextResult(const QByteArray& text)
{
    // The reserve is made on first use only, and later results reuse that capacity. A result
    // larger than the reserve makes resize reallocate.
    if (ResultBuffer.capacity() < ResultBufferReserve)
        ResultBuffer.reserve(ResultBufferReserve);
    // An empty result resizes to 0 and still returns a pointer to a zero-terminated empty text,
    // never null, because QByteArray keeps a terminating zero past size().
    ResultBuffer.resize(text.size());
    std::copy(text.cbegin(), text.cend(), ResultBuffer.begin());
    return ResultBuffer.constData();
}

// No exception may cross into the setup program: a failure answers with the neutral text.
const char* TextResult(const std::function<QString()>& routine)
{
    try {
        // Both the routine and its UTF-8 conversion run inside the try, so an exception from
        // either yields the empty text.
        return TextResult(routine().toUtf8());
    } catch (...) {
        return TextResult(QByteArray());
    }
}

int32_t NumberResult(const std::function<int32_t()>& routine, int32_t neutral)
{
    try {
        return routine();
    } catch (...) {
        return neutral;
    }
}

QString LastProductFolder(std::initializer_list<TOskeltProductSymbol> symbols)
{
    QString fileName;
    int number = 0;
    // The loop stops at the first symbol that yields a folder, so an older version is asked only
    // when every newer one had none. For example, with {pzd1070, pzd1060}, when 10.70 is not
    // installed but 10.60 is, the 10.60 folder is returned.
    for (const TOskeltProductSymbol symbol : symbols) {
        MSI.GetOskeltLastProductInfo(symbol, fileName, number);
        if (!fileName.isEmpty())
            break;
    }
    return fileName;
}

QString LastZS(bool withCurrent)
{
    // Only the withCurrent list starts at 10.70, while the other list starts at 10.60. Both lists
    // end at 9.10, so 9.00 and 9.01 are never asked.
    if (withCurrent)
        return LastProductFolder({pzs1070, pzs1060, pzs1050, pzs1040, pzs1030, pzs1020, pzs1010, pzs1000, pzs990,
                                  pzs980, pzs970, pzs960, pzs950, pzs940, pzs930, pzs921, pzs920, pzs911, pzs910});
    return LastProductFolder({pzs1060, pzs1050, pzs1040, pzs1030, pzs1020, pzs1010, pzs1000, pzs990, pzs980, pzs970,
                              pzs960, pzs950, pzs940, pzs930, pzs921, pzs920, pzs911, pzs910});
}

QString LastZD(bool withCurrent)
{
    if (withCurrent)
        return LastProductFolder({pzd1070, pzd1060, pzd1050, pzd1040, pzd1030, pzd1020, pzd1010, pzd1000, pzd990,
                                  pzd980, pzd970, pzd960, pzd950, pzd940, pzd930, pzd921, pzd920, pzd911, pzd910});
    return LastProductFolder({pzd1060, pzd1050, pzd1040, pzd1030, pzd1020, pzd1010, pzd1000, pzd990, pzd980, pzd970,
                              pzd960, pzd950, pzd940, pzd930, pzd921, pzd920, pzd911, pzd910});
}

} // namespace

extern "C" {

const char* MyDllFunc(const char* text)
{
    // The argument's bytes are copied as they are. The prefix is a plain byte literal, and only
    // the accented letters are converted to UTF-8.
    return TextResult(QByteArray(text ? text : "") + QByteArrayLiteral("c:\\Program Files\\")
                      + QStringLiteral("ąćęłńóśżź").toUtf8());
}

int32_t IsDirectoryEmpty(const char* folder)
{
    // When an exception escapes, the result is 0, the same as for "not a folder".
    return NumberResult([folder] { return DirectoryEmptyState(Arg(folder)); }, 0);
}

int32_t AddToFirewall(const char* programFile, const char* nameOnExceptionList, unsigned char enabled)
{
    // Both the success value and the neutral value are 1, so the caller always sees 1.
    return NumberResult(
        [=] {
            AddAppToFirewall(Arg(programFile), Arg(nameOnExceptionList), enabled != 0);
            return 1;
        },
        1);
}

const char* SelDirectory(const char* caption, const char* rootFolder)
{
    Q_UNUSED(caption)
    Q_UNUSED(rootFolder)
    return TextResult(QByteArray());
}

int32_t QueryNumFromInfo(const char* versionText, unsigned char withRelease)
{
    return NumberResult([=] { return VersionTextToNumber(Arg(versionText), withRelease != 0); }, 0);
}

const char* QueryVersionInfo(const char* fileName)
{
    return TextResult([fileName] { return GetFileVersionText(Arg(fileName)); });
}

const char* GetLastPlatnik(void)
{
    return TextResult([] {
        QString fileName;
        int number = 0;
        MSI.GetPlatnikInfo(fileName, number);
        // When Płatnik is not found the file name stays empty, and FolderOfFile gives an empty
        // text because it contains no slash.
        return FolderOfFile(fileName);
    });
}

const char* GetPrevZD(void)
{
    return TextResult([] { return LastZD(false); });
}

const char* GetCurrentZD(void)
{
    // Only 10.70 is asked, so an older installation never counts as current.
    return TextResult([] { return LastProductFolder({pzd1070}); });
}

const char* GetLastZD(void)
{
    return TextResult([] { return LastZD(true); });
}

const char* GetPrevZS(void)
{
    return TextResult([] { return LastZS(false); });
}

const char* GetCurrentZS(void)
{
    return TextResult([] { return LastProductFolder({pzs1070}); });
}

const char* GetLastZS(void)
{
    return TextResult([] { return LastZS(true); });
}

const char* GetLastZV(void)
{
    return TextResult([] {
        // For ZV and ZT the stored name is the executable itself, so its folder is cut off here.
        // ZS and ZD return LastProductFolder's result directly.
        return FolderOfFile(
            LastProductFolder({pzv190, pzv180, pzv170, pzv160, pzv150, pzv140, pzv130, pzv120, pzv110}));
    });
}

const char* GetLastZT(void)
{
    return TextResult([] {
        return FolderOfFile(LastProductFolder({pzt570, pzt560, pzt550, pzt540, pzt530, pzt520, pzt510, pzt500,
                                               pzt430, pzt420, pzt410, pzt401, pzt301, pzt210, pzt201, pzt110,
                                               pzt101}));
    });
}

const char* GetLastExcel(void)
{
    // An empty path from GetLastExcelPath has no slash and gives an empty text.
    return TextResult([] { return FolderOfFile(MSI.GetLastExcelPath()); });
}

int32_t XMLSaveInstalledApps(const char* xmlFile)
{
    return NumberResult(
        [xmlFile] {
            // The shared MSI instance is passed in, so the XML entries come from the same searches
            // as the Get functions.
            XMLSaveInstalledAppsFile(MSI, Arg(xmlFile));
            return 1;
        },
        1);
}

const char* XMLGetNode(const char* xmlFile, const char* nodePath)
{
    return TextResult([=] { return XMLGetNodeText(Arg(xmlFile), Arg(nodePath)); });
}

int32_t XMLAddNode(const char* xmlFile, const char* nodePath, const char* value)
{
    // The bool result becomes 0 or 1, and an exception also gives 0.
    return NumberResult([=] { return int32_t(XMLAddNodeValue(Arg(xmlFile), Arg(nodePath), Arg(value))); }, 0);
}

} // extern "C"
