/*
 * Finds installed copies of several products by walking registry sub-keys and reading the ini, XML
 * and version-resource data in the folders they name, and answers Windows Installer queries
 * through TInstallerData. SymbolInfo maps a product symbol to a registry key and one of six reader
 * kinds. The TMSI dispatch methods switch on that kind and hand Walk a finder built for that
 * layout and hive. Walk calls the finder once per sub-key and either keeps the highest version
 * number (best-installation mode) or appends distinct "folder=display" entries (list mode). The
 * ByDir methods read a version text straight from a folder the caller already knows.
 */
#include "setupaid/KalderMsiLibW.h"

#include "foundation/KalderBaseXml.h"
#include "foundation/KalderFunParms.h"
#include "platform/TRegistryStore.h"
#include "setupaid/SetupAidFunParms.h"
#include "setupaid/TInstallerData.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>
#include <iterator>

namespace {

// ---- Registry layout of the products ---------------------------------------------------------

enum TReaderKind { rkOldSelvorDornel, rkNewSelvorDornel, rkOldTarvel, rkNewTarvel, rkVantor, rkPomix };

// Result of SymbolInfo: the key whose sub-keys Walk lists, the reader kind that picks the finder
// and hive, and which half of the shared number list the symbol came from.
struct TSymbolInfo
{
    QString Key;
    TReaderKind Reader;
    // Set only for symbols in the second copy of SelvorDornelNumbers; it picks the ZD key prefix
    // and the Drl file set.
    bool Dornel;
};

// Both families index into this one table, and the number is appended to the key: index 5 yields
// ...\ZS921 or ...\ZD921.
constexpr int SelvorDornelNumbers[] = {900,  901,  910,  911,  920,  921,  930,  940,  950,  960, 970,
                                       980,  990,  1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070};
constexpr int TarvelNumbers[] = {101, 110, 201, 210, 301, 401, 410, 420, 430, 500, 510, 520, 530, 540, 550, 560, 570};
constexpr int VantorNumbers[] = {110, 120, 130, 140, 150, 160, 170, 180, 190};
// The counts follow the arrays, so adding a number shifts every later range; the static_assert
// below keeps the symbol enum in step with them.
constexpr int SelvorDornelCount = int(std::size(SelvorDornelNumbers));
constexpr int TarvelCount = int(std::size(TarvelNumbers));
constexpr int VantorCount = int(std::size(VantorNumbers));
// The last versions written in the old layout: Selvor and Dornel 9.21, Tarvel 1.10.
constexpr int LastOldSelvorDornel = 5;
// Indices 0 and 1 of TarvelNumbers (101 and 110) use the old reader.
constexpr int LastOldTarvel = 1;

// The symbol enum must lay out the ranges in this order: both copies of the shared list, then
// TarvelNumbers, then VantorNumbers, then the symbols that map to the last key. A mismatch stops
// compilation instead of sending a symbol to the wrong key.
static_assert(pzd900 == SelvorDornelCount && pzt101 == 2 * SelvorDornelCount
              && pzv110 == pzt101 + TarvelCount && pzp100 == pzv110 + VantorCount);

// Subtracts each range's size in turn to find the range. With 21 shared numbers, symbol 22 is in
// the second copy (22 >= 21), so its index becomes 1 and it yields SOFTWARE\OSKELT\ZD901 with the
// old reader. Anything past the third list falls through to the last key.
TSymbolInfo SymbolInfo(TOskeltProductSymbol pid)
{
    int index = int(pid);
    if (index < 2 * SelvorDornelCount) {
        const bool dornel = index >= SelvorDornelCount;
        index %= SelvorDornelCount;
        return {QStringLiteral("SOFTWARE\\OSKELT\\%1%2").arg(dornel ? "ZD" : "ZS").arg(SelvorDornelNumbers[index]),
                index <= LastOldSelvorDornel ? rkOldSelvorDornel : rkNewSelvorDornel, dornel};
    }
    index -= 2 * SelvorDornelCount;
    if (index < TarvelCount)
        return {QStringLiteral("SOFTWARE\\Kalder\\Tarvel%1").arg(TarvelNumbers[index]),
                index <= LastOldTarvel ? rkOldTarvel : rkNewTarvel, false};
    index -= TarvelCount;
    if (index < VantorCount)
        return {QStringLiteral("SOFTWARE\\Kalder\\Vantor%1").arg(VantorNumbers[index]), rkVantor, false};
    return {QStringLiteral("SOFTWARE\\Kalder\\Pomix100"), rkPomix, false};
}

// File names that differ between the two families sharing one registry layout. The two markers
// show that an installation exists. The version file carries the version resource, and XmlIni is
// read only by NewLayoutVersionText. DisplayName prefixes list entries.
struct TProductFiles
{
    QString VbaMarker;
    QString AddInMarker;
    QString Ini;
    QString VersionFile;
    QString XmlIni;
    QString DisplayName;
};

// Returns a reference to one of two function-local statics, built on first use. The trailing space
// in each display name separates it from the version text appended later.
const TProductFiles& SelvorDornelFiles(bool dornel)
{
    static const TProductFiles selvor{QStringLiteral("Slv_prog.vba"), QStringLiteral("Slv_prog.xlam"),
                                      QStringLiteral("Slv.ini"), QStringLiteral("Slv.ver"), QStringLiteral("Slv_xini.xml"),
                                      QStringLiteral("Selvor ")};
    static const TProductFiles dornelFiles{QStringLiteral("Drl_prog.vba"), QStringLiteral("Drl_prog.xlam"),
                                           QStringLiteral("Drl.ini"), QStringLiteral("Drl.ver"), QStringLiteral("Drl_xini.xml"),
                                           QStringLiteral("Dornel ")};
    return dornel ? dornelFiles : selvor;
}

// Read only from the machine hive by GetPlatnikInfo; its InstallLocation value names the folder of
// p2.exe.
const QString PlatnikKey =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{05381030-963D-4779-BECA-0D7D49268EDB}");

// Field indices passed to GetFileVersionInfoField; only these three are used here.
enum TVersionField { vfFileVersion = 2, vfProductName = 7, vfProductVersion = 8 };

// ---- One walk over the installations of a version --------------------------------------------

// What one registry sub-key names: the candidate chosen in best-installation mode (a folder or
// an executable), the folder a list entry names, the version number (0: no installation) and,
// in list mode only, the display text.
struct TFound
{
    // Same as Folder for the folder-based readers; the full executable path for the
    // executable-based ones.
    QString Candidate;
    QString Folder;
    // Walk replaces its best only with a strictly greater number, so on a tie the earlier sub-key
    // wins.
    int Number = 0;
    QString Display;
};

using TFinder = std::function<TFound(TRegHive hive, const QString& key, const QString& subKey, bool forList)>;

QString InFolder(const QString& folder, const QString& name)
{
    return WithTrailingSlash(folder) + name;
}

bool IsFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

// Passes subKey and valuePath joined by a backslash as the value path under key, so finders can
// name nested values such as Program\Program.
QString RegText(TRegHive hive, const QString& key, const QString& subKey, const QString& valuePath)
{
    return ReadRegValue(hive, key, subKey + QLatin1Char('\\') + valuePath);
}

// Folder names here are case-sensitive: two names differing in case are two installations.
bool ListHasFolder(const QStringList& list, const QString& folder)
{
    // Compares only the text before the first '=', which is the folder part of a "folder=display"
    // entry.
    for (const QString& entry : list) {
        if (entry.section(QLatin1Char('='), 0, 0) == folder)
            return true;
    }
    return false;
}

// Fills whichever outputs are non-null. sFileName and iVerInfo receive the highest-numbered
// candidate, and sProdList receives one entry per distinct folder. iVerInfo must be non-null
// whenever sFileName is. Its starting value is the bar to beat, so a caller's earlier best
// survives unless a higher number is found.
void Walk(TRegHive hive, const QString& key, const TFinder& finder, QString* sFileName, int* iVerInfo,
          QStringList* sProdList)
{
    // With no backslash, lastIndexOf gives -1, so both left(-1) and mid(0) return the whole key.
    const qsizetype lastSeparator = key.lastIndexOf(QLatin1Char('\\'));
    const QStringList subKeys = GetRegSubKeys(hive, key.left(lastSeparator), key.mid(lastSeparator + 1));
    for (const QString& subKey : subKeys) {
        // Only list mode yields to pending events, once per sub-key; list mode also reads version
        // resources for display text.
        if (sProdList)
            ProcessPendingEvents();
        TFound found;
        try {
            found = finder(hive, key, subKey, sProdList != nullptr);
        } catch (const std::exception&) {
            continue;  // a damaged installation, or a value that is not ours to decipher
        }
        // Number 0 (no installation) never beats a non-negative starting value.
        if (sFileName && found.Number > *iVerInfo) {
            *sFileName = found.Candidate;
            *iVerInfo = found.Number;
        }
        // Entries with Number 0 are dropped. A folder already listed keeps its first display text,
        // even when a later sub-key or an earlier call named it.
        if (sProdList && found.Number != 0 && !ListHasFolder(*sProdList, found.Folder))
            sProdList->append(found.Folder + QLatin1Char('=') + found.Display);
    }
}

// True when folder holds the old layout's VBA marker; a folder without it may name the real one
// in its ini ("Program"), and folder then becomes that one.
bool FindOldLayoutFolder(const TProductFiles& files, QString& folder)
{
    if (IsFile(InFolder(folder, files.VbaMarker)))
        return true;
    // The redirect replaces folder even when the check below then fails, so on false the caller's
    // folder may hold the ini value or an empty string.
    folder = ReadIniValue(QStringLiteral("Program"), QStringLiteral("Program"), QString(), InFolder(folder, files.Ini));
    return QDir::isAbsolutePath(folder) && IsFile(InFolder(folder, files.VbaMarker));
}

// The ini's Program/Numer integer, 0 when absent; in the old layout this is the number Walk
// compares.
int OldLayoutNumber(const TProductFiles& files, const QString& folder)
{
    return ReadIniInteger(QStringLiteral("Program"), QStringLiteral("Numer"), 0, InFolder(folder, files.Ini));
}

// "Wersja" followed by "Wydanie" of the product ini.
QString IniVersionText(const TProductFiles& files, const QString& folder)
{
    const QString ini = InFolder(folder, files.Ini);
    return ReadIniValue(QStringLiteral("Program"), QStringLiteral("Wersja"), QString(), ini)
        + ReadIniValue(QStringLiteral("Program"), QStringLiteral("Wydanie"), QString(), ini);
}

// A relative or empty Sciezka means no installation. Number comes from the ini only when the
// marker check succeeds, possibly in the redirected folder. In list mode the display text uses the
// version resource first and falls back to the ini's Wersja plus Wydanie.
TFound FindOldSelvorDornel(const TProductFiles& files, TRegHive hive, const QString& key, const QString& subKey,
                           bool forList)
{
    TFound found;
    QString folder = RegText(hive, key, subKey, QStringLiteral("Sciezka"));
    if (!QDir::isAbsolutePath(folder))
        return found;
    // folder may be replaced by the ini redirect here, so Candidate and Folder name the folder
    // that actually holds the marker.
    if (FindOldLayoutFolder(files, folder))
        found.Number = OldLayoutNumber(files, folder);
    found.Candidate = folder;
    found.Folder = folder;
    if (forList && found.Number != 0) {
        ProcessPendingEvents();
        QString version = FormatVersionText(GetFileVersionText(InFolder(folder, files.VersionFile)), true);
        if (version.isEmpty())
            version = IniVersionText(files, folder);
        found.Display = files.DisplayName + version;
    }
    return found;
}

// The folder comes from Program\Program, and either marker file marks an installation. Candidate
// and Folder are set even without a marker, with Number left at 0. If VersionTextToNumber throws
// on the version text, Walk's catch skips this sub-key.
TFound FindNewSelvorDornel(const TProductFiles& files, TRegHive hive, const QString& key, const QString& subKey,
                           bool forList)
{
    TFound found;
    const QString folder = RegText(hive, key, subKey, QStringLiteral("Program\\Program"));
    if (!QDir::isAbsolutePath(folder))
        return found;
    found.Candidate = folder;
    found.Folder = folder;
    if (IsFile(InFolder(folder, files.VbaMarker)) || IsFile(InFolder(folder, files.AddInMarker))) {
        if (forList)
            ProcessPendingEvents();
        const QString version = GetFileVersionText(InFolder(folder, files.VersionFile));
        found.Number = VersionTextToNumber(version, false);
        found.Display = files.DisplayName + FormatVersionText(version, true);
    }
    return found;
}

// The shared tail of the executable-based readers. Candidate is the file itself and Folder its
// containing folder, so best mode returns the executable while list entries name folders. The
// display callback runs only in list mode, after the number is read.
TFound FindExecutable(const QString& file, bool forList, const std::function<QString()>& display)
{
    TFound found;
    if (!QDir::isAbsolutePath(file) || !IsFile(file))
        return found;
    found.Candidate = file;
    found.Folder = FolderOfFile(file);
    if (forList)
        ProcessPendingEvents();
    found.Number = GetFileVersionNumber(file, true);
    if (forList)
        found.Display = display();
    return found;
}

// The szablony value names a templates folder, and the case-sensitive replace turns its
// "/Szablony" part into the executable path. A value with backslashes or other casing keeps its
// text, and FindExecutable accepts it only if that text is itself a file.
TFound FindOldTarvel(TRegHive hive, const QString& key, const QString& subKey, bool forList)
{
    QString file = RegText(hive, key, subKey, QStringLiteral("szablony"));
    file.replace(QStringLiteral("/Szablony"), QStringLiteral("/tarvel.exe"), Qt::CaseSensitive);
    // Capturing file by reference is valid because FindExecutable calls the callback before it
    // returns.
    return FindExecutable(file, forList, [&file] {
        return QStringLiteral("Tarvel ") + FormatVersionText(GetFileVersionText(file), true);
    });
}

// Tries the executable under sciezka first. If that file is missing, it uses program_dir without
// checking it and leaves the check to FindExecutable. The source also decides the display: the
// FileVersion field for program_dir, the version resource text otherwise.
TFound FindNewTarvel(TRegHive hive, const QString& key, const QString& subKey, bool forList)
{
    const QString exeName = QStringLiteral("tarvel.exe");
    QString file = InFolder(RegText(hive, key, subKey, QStringLiteral("sciezka")), exeName);
    bool viaProgramDir = false;
    if (!IsFile(file)) {
        file = InFolder(RegText(hive, key, subKey, QStringLiteral("program_dir")), exeName);
        viaProgramDir = true;
    }
    return FindExecutable(file, forList, [&file, viaProgramDir] {
        const QString version = viaProgramDir ? GetFileVersionInfoField(file, vfFileVersion) : GetFileVersionText(file);
        return GetFileVersionInfoField(file, vfProductName) + QLatin1Char(' ') + FormatVersionText(version, true);
    });
}

// Serves two readers that differ only in the executable name. The display joins the executable's
// ProductName and FileVersion fields.
TFound FindByProgramDir(const QString& exeName, TRegHive hive, const QString& key, const QString& subKey, bool forList)
{
    const QString file = InFolder(RegText(hive, key, subKey, QStringLiteral("Program_Dir")), exeName);
    return FindExecutable(file, forList, [&file] {
        return GetFileVersionInfoField(file, vfProductName) + QLatin1Char(' ')
            + FormatVersionText(GetFileVersionInfoField(file, vfFileVersion), true);
    });
}

TFinder OldSelvorDornel(bool dornel)
{
    return [dornel](TRegHive hive, const QString& key, const QString& subKey, bool forList) {
        return FindOldSelvorDornel(SelvorDornelFiles(dornel), hive, key, subKey, forList);
    };
}

TFinder NewSelvorDornel(bool dornel)
{
    return [dornel](TRegHive hive, const QString& key, const QString& subKey, bool forList) {
        return FindNewSelvorDornel(SelvorDornelFiles(dornel), hive, key, subKey, forList);
    };
}

// exeName is captured by value because the returned finder is used after this call's parameter is
// gone.
TFinder ByProgramDir(const QString& exeName)
{
    return [exeName](TRegHive hive, const QString& key, const QString& subKey, bool forList) {
        return FindByProgramDir(exeName, hive, key, subKey, forList);
    };
}

// Only the old ZD and ZT readers take this flag, and the symbol dispatch always passes false,
// which selects the machine hive.
TRegHive HiveFor(bool UACSafe)
{
    return UACSafe ? rhCurrentUser : rhLocalMachine;
}

// ---- Version text of a known folder ---------------------------------------------------------

QString OldLayoutVersionText(const TProductFiles& files, const QString& sDir)
{
    // Works on a copy because FindOldLayoutFolder may swap in the redirect folder; the version
    // file and ini are then read from that folder.
    QString folder = sDir;
    if (!FindOldLayoutFolder(files, folder))
        return QString();
    const QString version = FormatVersionText(GetFileVersionText(InFolder(folder, files.VersionFile)), true);
    // The ini fallback is used only when the ini also has a nonzero Numer, so a folder whose ini
    // has no Numer gives an empty result here.
    if (version.isEmpty() && OldLayoutNumber(files, folder) != 0)
        return IniVersionText(files, folder);
    return version;
}

// A version text counts when its major and minor parts are numbers and not both 0.
bool IsVersionText(const QString& text)
{
    try {
        return VersionTextToNumber(text, false) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

QString NewLayoutVersionText(const TProductFiles& files, const QString& sDir)
{
    if (!IsFile(InFolder(sDir, files.VbaMarker)) && !IsFile(InFolder(sDir, files.AddInMarker)))
        return QString();
    QString version;
    const QString xmlIni = InFolder(sDir, files.XmlIni);
    if (IsFile(xmlIni)) {
        try {
            TKLBaseXml document;
            document.LoadFromFile(xmlIni);
            const xmlNode* wersja = FindNodeByPath(document.Root(), QStringLiteral("PROGRAM\\WERSJA"));
            const QString text = wersja ? NodeText(wersja) : QString();
            // WERSJA is checked with ".0.0" appended, so a text holding only the major and minor
            // parts can pass.
            if (!text.isEmpty() && IsVersionText(text + QStringLiteral(".0.0"))) {
                const xmlNode* wydanie = FindNodeByPath(document.Root(), QStringLiteral("PROGRAM\\WYDANIE"));
                const QString release = wydanie ? NodeText(wydanie) : QString();
                // A version without its release letter is not trusted.
                if (!release.isEmpty())
                    version = text + release;
            }
        } catch (const std::exception&) {
            // A load or parse failure discards any partial result, so the later sources are still
            // tried.
            version.clear();
        }
    }
    const QString versionFile = InFolder(sDir, files.VersionFile);
    if (version.isEmpty() && IsFile(versionFile)) {
        const QString text = GetFileVersionText(versionFile);
        if (IsVersionText(text))
            version = FormatVersionText(text, true);
    }
    const QString ini = InFolder(sDir, files.Ini);
    if (version.isEmpty() && IsFile(ini)) {
        const QString wersja = ReadIniValue(QStringLiteral("Program"), QStringLiteral("Wersja"), QString(), ini);
        const QString wydanie = ReadIniValue(QStringLiteral("Program"), QStringLiteral("Wydanie"), QString(), ini);
        // As with the XML source, a valid version without a non-empty release part is not taken.
        if (IsVersionText(wersja + QStringLiteral(".0.0")) && !wydanie.isEmpty())
            version = wersja + wydanie;
    }
    return version;
}

// ---- Office ----------------------------------------------------------------------------------

const char* const ClickToRunPattern = "\\{..C0....-230B-....-....-........124EA\\}";

// An empty pattern never matches, so a generation without a pattern finds no product. Otherwise
// the match may start anywhere in text.
bool PatternFound(const QString& pattern, const QString& text)
{
    return !pattern.isEmpty() && QRegularExpression(pattern).match(text).hasMatch();
}

} // namespace

// Each row holds a product-code regex, the Excel component GUID, and the symbol that GetExcelList
// matches on. GetLastExcelPath scans the rows in the listed order, oid2016 down to oid2000, and
// the first row with a path wins.
const QList<TOfficeGeneration>& OfficeGenerations()
{
    static const QList<TOfficeGeneration> generations{
        {"\\{..16....-00(11|12|13|14)-....-....-.000000FF1CE\\}", "{C845E028-E091-442E-8202-21F596C559A0}", oid2016},
        {"\\{..15....-00(11|12|13|14)-....-....-.000000FF1CE\\}", "{107E1A9A-03AE-4F2B-ACF7-0CC519E60E7B}", oid2013},
        {"\\{..14....-00(11|12|13|14|2E|2F|3D)-....-....-.000000FF1CE\\}", "{538F6C89-2AD5-4006-8154-C6670774E980}",
         oid2010},
        {"\\{..12....-00(11|12|13|14|2E|2F|30|31|32|33|35)-....-....-.000000FF1CE\\}",
         "{0638C49D-BB8B-4CD1-B191-052E8F325736}", oid2007},
        {"\\{..(11|12|13|CA|E3)....-6000-11D3-8CFE-0150048383C9\\}", "{A2B280D4-20FB-4720-99F7-40C09FBCE10A}", oid2003},
        {"\\{..(11|12|13|14|28|29|2A)....-6000-11D3-8CFE-0050048383C9\\}", "{5572D282-F5E5-11D3-A8E8-0060083FD8D3}",
         oidXP},
        {"\\{..(00|01|02|03|04|05)....-78E1-11D2-B60F-006097C998E7\\}", "{CC29E96F-7BC2-11D1-A921-00A0C91E2AA2}",
         oid2000},
    };
    return generations;
}

// ---- Installed products ----------------------------------------------------------------------

void TMSI::GetOskeltLastProductInfo(TOskeltProductSymbol pid, QString& sFileName, int& iVerInfo) const
{
    // sFileName and iVerInfo change only when an installation beats the incoming iVerInfo. Callers
    // therefore start iVerInfo at 0 or at an earlier best, and may chain calls across symbols.
    const TSymbolInfo info = SymbolInfo(pid);
    switch (info.Reader) {
    case rkOldSelvorDornel:
        if (info.Dornel)
            GetOskeltOldZDInfoByReg(info.Key, sFileName, iVerInfo, false);
        else
            GetOskeltOldZSInfoByReg(info.Key, sFileName, iVerInfo);
        break;
    case rkNewSelvorDornel:
        if (info.Dornel)
            GetOskeltNewZDInfoByReg(info.Key, sFileName, iVerInfo);
        else
            GetOskeltNewZSInfoByReg(info.Key, sFileName, iVerInfo);
        break;
    case rkOldTarvel:
        GetOskeltOldZTInfoByReg(info.Key, sFileName, iVerInfo, false);
        break;
    case rkNewTarvel:
        GetOskeltNewZTInfoByReg(info.Key, sFileName, iVerInfo);
        break;
    case rkVantor:
        GetOskeltNewZVInfoByReg(info.Key, sFileName, iVerInfo);
        break;
    case rkPomix:
        GetOskeltNewZPInfoByReg(info.Key, sFileName, iVerInfo);
        break;
    }
}

void TMSI::GetOskeltProductList(TOskeltProductSymbol pid, QStringList& sProdList) const
{
    // sProdList is appended to and never cleared, so a folder already present from an earlier call
    // is skipped.
    const TSymbolInfo info = SymbolInfo(pid);
    switch (info.Reader) {
    case rkOldSelvorDornel:
        if (info.Dornel)
            GetOskeltOldZDListByReg(info.Key, sProdList, false);
        else
            GetOskeltOldZSListByReg(info.Key, sProdList);
        break;
    case rkNewSelvorDornel:
        if (info.Dornel)
            GetOskeltNewZDListByReg(info.Key, sProdList);
        else
            GetOskeltNewZSListByReg(info.Key, sProdList);
        break;
    case rkOldTarvel:
        GetOskeltOldZTListByReg(info.Key, sProdList, false);
        break;
    case rkNewTarvel:
        GetOskeltNewZTListByReg(info.Key, sProdList);
        break;
    case rkVantor:
        GetOskeltNewZVListByReg(info.Key, sProdList);
        break;
    case rkPomix:
        GetOskeltNewZPListByReg(info.Key, sProdList);
        break;
    }
}

void TMSI::GetPlatnikInfo(QString& sFileName, int& iVerInfo) const
{
    try {
        const QString folder = ReadRegValue(rhLocalMachine, PlatnikKey, QStringLiteral("InstallLocation"));
        // An empty or relative InstallLocation counts as not installed.
        if (!QDir::isAbsolutePath(folder))
            return;
        const QString file = InFolder(folder, QStringLiteral("p2.exe"));
        // A missing p2.exe gives 0, which never replaces a non-negative iVerInfo.
        const int number = IsFile(file) ? GetFileVersionNumber(file, true) : 0;
        if (number > iVerInfo) {
            sFileName = file;
            iVerInfo = number;
        }
    } catch (const std::exception&) {
        // A damaged or unreadable registry is the same as no Płatnik for the setup program.
    }
}

// The old ZS reader always uses the machine hive and has no UACSafe flag, unlike its ZD
// counterpart.
void TMSI::GetOskeltOldZSInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo) const
{
    Walk(rhLocalMachine, sRegPath, OldSelvorDornel(false), &sFileName, &iVerInfo, nullptr);
}

void TMSI::GetOskeltOldZDInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo, bool UACSafe) const
{
    Walk(HiveFor(UACSafe), sRegPath, OldSelvorDornel(true), &sFileName, &iVerInfo, nullptr);
}

void TMSI::GetOskeltOldZTInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo, bool UACSafe) const
{
    Walk(HiveFor(UACSafe), sRegPath, FindOldTarvel, &sFileName, &iVerInfo, nullptr);
}

void TMSI::GetOskeltNewZSInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo) const
{
    // The new-layout and executable-based readers always read the per-user hive.
    Walk(rhCurrentUser, sRegPath, NewSelvorDornel(false), &sFileName, &iVerInfo, nullptr);
}

void TMSI::GetOskeltNewZDInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo) const
{
    Walk(rhCurrentUser, sRegPath, NewSelvorDornel(true), &sFileName, &iVerInfo, nullptr);
}

void TMSI::GetOskeltNewZTInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo) const
{
    Walk(rhCurrentUser, sRegPath, FindNewTarvel, &sFileName, &iVerInfo, nullptr);
}

void TMSI::GetOskeltNewZVInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo) const
{
    Walk(rhCurrentUser, sRegPath, ByProgramDir(QStringLiteral("vantor.exe")), &sFileName, &iVerInfo, nullptr);
}

void TMSI::GetOskeltNewZPInfoByReg(const QString& sRegPath, QString& sFileName, int& iVerInfo) const
{
    Walk(rhCurrentUser, sRegPath, ByProgramDir(QStringLiteral("pomix.exe")), &sFileName, &iVerInfo, nullptr);
}

void TMSI::GetOskeltOldZSListByReg(const QString& sRegPath, QStringList& sProdList) const
{
    Walk(rhLocalMachine, sRegPath, OldSelvorDornel(false), nullptr, nullptr, &sProdList);
}

void TMSI::GetOskeltOldZDListByReg(const QString& sRegPath, QStringList& sProdList, bool UACSafe) const
{
    Walk(HiveFor(UACSafe), sRegPath, OldSelvorDornel(true), nullptr, nullptr, &sProdList);
}

void TMSI::GetOskeltOldZTListByReg(const QString& sRegPath, QStringList& sProdList, bool UACSafe) const
{
    Walk(HiveFor(UACSafe), sRegPath, FindOldTarvel, nullptr, nullptr, &sProdList);
}

void TMSI::GetOskeltNewZSListByReg(const QString& sRegPath, QStringList& sProdList) const
{
    Walk(rhCurrentUser, sRegPath, NewSelvorDornel(false), nullptr, nullptr, &sProdList);
}

void TMSI::GetOskeltNewZDListByReg(const QString& sRegPath, QStringList& sProdList) const
{
    Walk(rhCurrentUser, sRegPath, NewSelvorDornel(true), nullptr, nullptr, &sProdList);
}

void TMSI::GetOskeltNewZTListByReg(const QString& sRegPath, QStringList& sProdList) const
{
    Walk(rhCurrentUser, sRegPath, FindNewTarvel, nullptr, nullptr, &sProdList);
}

void TMSI::GetOskeltNewZVListByReg(const QString& sRegPath, QStringList& sProdList) const
{
    Walk(rhCurrentUser, sRegPath, ByProgramDir(QStringLiteral("vantor.exe")), nullptr, nullptr, &sProdList);
}

void TMSI::GetOskeltNewZPListByReg(const QString& sRegPath, QStringList& sProdList) const
{
    Walk(rhCurrentUser, sRegPath, ByProgramDir(QStringLiteral("pomix.exe")), nullptr, nullptr, &sProdList);
}

void TMSI::GetOskeltOldZSInfoByDir(const QString& sDir, QString& sVerInfo) const
{
    // sVerInfo is overwritten, and set to an empty string when the folder holds no recognised
    // installation.
    sVerInfo = OldLayoutVersionText(SelvorDornelFiles(false), sDir);
}

void TMSI::GetOskeltOldZDInfoByDir(const QString& sDir, QString& sVerInfo) const
{
    sVerInfo = OldLayoutVersionText(SelvorDornelFiles(true), sDir);
}

void TMSI::GetOskeltNewZSInfoByDir(const QString& sDir, QString& sVerInfo) const
{
    sVerInfo = NewLayoutVersionText(SelvorDornelFiles(false), sDir);
}

void TMSI::GetOskeltNewZDInfoByDir(const QString& sDir, QString& sVerInfo) const
{
    sVerInfo = NewLayoutVersionText(SelvorDornelFiles(true), sDir);
}

// ---- Office and Excel ------------------------------------------------------------------------

QString TMSI::GetComponentPath(const QString& sProduct, const QString& sComponent) const
{
    // These four queries call TInstallerData::Load() on every call; TMSI keeps none of their
    // results.
    return TInstallerData::Load().ComponentPath(sProduct, sComponent);
}

QString TMSI::LocateComponent(const QString& sComponent) const
{
    return TInstallerData::Load().LocateComponent(sComponent);
}

QString TMSI::GetProductCode(const QString& sComponent) const
{
    return TInstallerData::Load().ProductCodeOf(sComponent);
}

QString TMSI::GetProductInfo(const QString& sProduct, const QString& sProperty) const
{
    return TInstallerData::Load().ProductInfo(sProduct, sProperty);
}

// Returns the first product code, in ProductCodes order, that the sProductId regex matches; an
// empty sProductId gives an empty result.
QString TMSI::GetOfficeProductGUID(const QString& sProductId) const
{
    const QStringList products = TInstallerData::Load().ProductCodes();
    for (const QString& product : products) {
        if (PatternFound(sProductId, product))
            return product;
    }
    return QString();
}

// Has two modes. With a component GUID, it asks the first product matching sProductId for that
// component's path. With only an exe name, it scans each component whose product matches and
// returns the first located path that the exe name matches. With neither, it throws EKLMSIError.
QString TMSI::GetOfficeComponentPath(const QString& sProductId, const QString& sComponentGUID,
                                     const QString& sComponentExeName) const
{
    // One Load serves every lookup in this call.
    const TInstallerData data = TInstallerData::Load();
    if (!sComponentGUID.isEmpty()) {
        // Only the first matching product is asked, whether or not it has the component.
        const QStringList products = data.ProductCodes();
        for (const QString& product : products) {
            if (PatternFound(sProductId, product))
                return data.ComponentPath(product, sComponentGUID);
        }
        return QString();
    }
    if (sComponentExeName.isEmpty())
        throw EKLMSIError(QStringLiteral("MSI.GetOfficeComponentPath - no component GUID or ExeName"));
    // The exe name is used as a regex and lowercased like the paths it is matched against. A plain
    // name such as Excel.exe therefore also matches any character in place of its dot.
    const QRegularExpression exePattern(sComponentExeName.toLower());
    const QStringList components = data.ComponentCodes();
    for (const QString& component : components) {
        if (!PatternFound(sProductId, data.ProductCodeOf(component)))
            continue;
        const QString path = data.LocateComponent(component);
        if (exePattern.match(path.toLower()).hasMatch())
            return path;
    }
    return QString();
}

// Builds the default folder under ProgramFilesFolder(true), with forward slashes. oidXP gets no
// suffix, so it returns an empty path, and so does an empty program files folder.
QString TMSI::GetExcel32DefDir(TOfficeProductSymbol sProductSymbol) const
{
    QString suffix;
    switch (sProductSymbol) {
    case oid2000:
        suffix = QStringLiteral("/microsoft office/office");
        break;
    case oidXP:
        break;
    case oid2003:
        suffix = QStringLiteral("/microsoft office/office11");
        break;
    case oid2007:
    case eid2007:
        suffix = QStringLiteral("/microsoft office/office12");
        break;
    case oid2010:
        suffix = QStringLiteral("/microsoft office/office14");
        break;
    case oid2013:
    case oid2013C2R:
        suffix = QStringLiteral("/microsoft office/office15");
        break;
    case oid2016:
    case oid2016C2R:
        suffix = QStringLiteral("/microsoft office/office16");
        break;
    case oid365:
        suffix = QStringLiteral("/microsoft office/root/office16");
        break;
    }
    const QString programFiles = ProgramFilesFolder(true);
    if (programFiles.isEmpty() || suffix.isEmpty())
        return QString();
    return programFiles + suffix;
}

// Appends at most one entry. It first tries the installer's product for the generation, whose two
// click-to-run symbols share one pattern, and names the folder of sPath. Failing that, it checks
// Excel.exe in the default folder and uses its version resource fields.
void TMSI::GetExcelList(TOfficeProductSymbol sProductSymbol, const QString& sPath, QStringList& sProdList) const
{
    QString pattern;
    if (sProductSymbol == oid2013C2R || sProductSymbol == oid2016C2R) {
        pattern = QLatin1String(ClickToRunPattern);
    } else {
        // A symbol with no row, such as oid365 or eid2007, leaves the pattern empty.
        // GetOfficeProductGUID then returns empty and the default folder is tried.
        for (const TOfficeGeneration& generation : OfficeGenerations()) {
            if (generation.Symbol == sProductSymbol)
                pattern = QLatin1String(generation.ProductPattern);
        }
    }
    const QString product = GetOfficeProductGUID(pattern);
    if (!product.isEmpty()) {
        QString display = GetProductInfo(product, QStringLiteral("InstalledProductName")) + QStringLiteral(" (")
            + GetProductInfo(product, QStringLiteral("VersionString")) + QLatin1Char(')');
        // When both properties come back empty the text is just " (" plus ")", which is replaced
        // by an empty display.
        if (display == QLatin1String(" ()"))
            display.clear();
        // Unlike the list readers above, this append does not check ListHasFolder, so calling it
        // twice can list one folder twice.
        sProdList.append(FolderOfFile(sPath) + QLatin1Char('=') + display);
        return;
    }
    const QString folder = GetExcel32DefDir(sProductSymbol);
    if (folder.isEmpty())
        return;
    const QString excel = InFolder(folder, QStringLiteral("Excel.exe"));
    if (!QFileInfo::exists(excel))
        return;
    sProdList.append(folder + QLatin1Char('=') + GetFileVersionInfoField(excel, vfProductName) + QStringLiteral(" (")
                     + GetFileVersionInfoField(excel, vfProductVersion) + QLatin1Char(')'));
}

// Returns the first non-empty component path in table order. Click-to-run installs match no row,
// so they are never returned here.
QString TMSI::GetLastExcelPath() const
{
    for (const TOfficeGeneration& generation : OfficeGenerations()) {
        const QString path = GetOfficeComponentPath(QLatin1String(generation.ProductPattern),
                                                    QLatin1String(generation.ExcelComponent), QString());
        if (!path.isEmpty())
            return path;
    }
    return QString();
}
