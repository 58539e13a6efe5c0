/*
 * Declares the program's settings as tables of storage paths, lookup names, types, defaults and
 * flags, and turns them into TAppParams trees. It also owns the global state those trees and the
 * rest of the program share. ParamsInit resets the globals, builds the registry tree and the
 * settings-file tree through DeclareParams, loads what each source holds, and then works out
 * InstalledHere from the stored program folder. ParamsDone saves and frees both trees. ToDefaults
 * expands each row's flags, and GroupNode reuses or creates the group nodes that a backslash path
 * passes through.
 */
#include "foundation/Params.h"

#include "foundation/KalderFunParms.h"

#include <QDir>
#include <QFileInfo>

#include <exception>
#include <iterator>

// Owned here and null outside the span from ParamsInit to ParamsDone; ParamsDone checks it for
// null so that it can skip a tree that was never built.
std::unique_ptr<TAppParams> AppParams;
std::unique_ptr<TAppParams> AppXmlParams;
// ParamsInit sets this back to true before the trees exist; it gets its computed value only as the
// last step of ParamsInit.
bool InstalledHere = true;
QString ProductIniFile;
bool UserLoggedIn = false;
TKLSigner* AppSigner = nullptr;
bool DocumentsWindowOpen = false;
QString DBVersion;
quint64 DBFileSize = 0;

namespace {

// Bit flags, combined with | in a row's Flags; ToDefaults turns them into a folder prefix on
// Default, into Hidden and into NoDefault.
enum TDefaultFlag { dfHidden = 1, dfInFolder = 2, dfNoDefault = 4 };

// One row of a defaults table; ToDefaults converts its strings from UTF-8 literals.
struct TDefaultRow
{
    const char* Path;
    const char* Name;
    TAppParamsNodeType Type;
    const char* Default;
    int Flags;
};

// Storage names and lookup names are what stored settings and every reader use, spelling slips
// ("Cartificate", the storage name ImportDir read as "Import.Dir") included.
const TDefaultRow MainDefaults[] = {
    {"Cert_Hash", "CertHash", apntStr, "", 0},
    {"Sign_Method", "SignMethod", apntInt, "0", 0},
    {"Sign_Temp_Save_Location", "SignTempSaveLocation", apntStr, "", 0},
    {"Sign_Temp_Load_Location", "SignTempLoadLocation", apntStr, "", 0},
    {"Sign_Trusted_Profile_Host", "SignTrustedProfileHost", apntStr, "https://moj.gov.pl", 0},
    {"Program_FirstRun", "ProgramFirstRun", apntBool, "True", 0},
    {"Program_Caption", "ProgramCaption", apntStr, "Vantor", 0},
    {"Program_CheckUpdate", "ProgramCheckUpdate", apntInt, "1", 0},
    {"Program_DebugLevel", "ProgramDebugLevel", apntInt, "0", 0},
    {"Program_Dir", "ProgramDir", apntStr, "", 0},
    {"Certificate\\ExpireDateCheckOnStartUp", "Certificate.ExpireDateCheckOnStartUp", apntInt, "1", 0},
    {"Certificate\\ExpireDateWarnBefore", "Cartificate.ExpireDateWarnBefore", apntInt, "40", 0},
    {"DBConn\\DBBackupDir", "DBConn.DBBackupDir", apntStr, "Archiwum", dfInFolder},
    {"DBConn\\DBFile", "DBConn.DBFile", apntStr, "Vantor.mdb", dfInFolder},
    {"DBConn\\Password", "DBConn.Password", apntStr, "7096", dfHidden},
    {"DBConn\\Port", "DBConn.Port", apntInt, "0", 0},
    {"DBConn\\ProviderName", "DBConn.ProviderName", apntStr, "Access", 0},
    {"DBConn\\Server", "DBConn.Server", apntStr, "", 0},
    {"DBConn\\Timeout", "DBConn.Timeout", apntInt, "25", 0},
    {"DBConn\\User", "DBConn.User", apntStr, "", dfHidden},
    {"Gate\\Selected", "Gate.Selected", apntInt, "0", 0},
    {"Gate\\Namespace", "Gate.Namespace", apntStr, "http://e-dokumenty.mf.gov.pl", 0},
    {"Gate\\ServerAddr", "Gate.ServerAddr", apntStr, "https://e-dokumenty.mf.gov.pl", 0},
    {"Gate\\ServerTestAddr", "Gate.ServerTestAddr", apntStr, "https://test-e-dokumenty.mf.gov.pl", 0},
    {"Gate\\CAFile", "Gate.CAFile", apntStr, "", 0},
    {"Import\\ImportDir", "Import.Dir", apntStr, "Import", dfInFolder},
    {"Import\\Validate", "Import.Validate", apntInt, "1", 0},
    {"Import\\RenameIncorrect", "Import.RenameIncorrect", apntInt, "1", 0},
    {"Import\\RenameImported", "Import.RenameImported", apntInt, "1", 0},
    {"Import\\Hide_Incorrect", "Import.HideIncorrect", apntInt, "1", 0},
    {"Import\\Hide_Imported", "Import.HideImported", apntInt, "1", 0},
    {"Import\\Nested_Folders", "Import.NestedFolders", apntInt, "0", 0},
    {"Import\\Ignore_Imported", "Import.IgnoreImported", apntInt, "1", 0},
    {"Import\\Tax_Payer_Only", "Import.TaxPayerOnly", apntInt, "0", 0},
    {"Other\\Service\\ShowMemoryLeaks", "Other.Service.ShowMemoryLeaks", apntInt, "0", 0},
    {"Other\\Service\\UpdateTestMode", "Other.Service.UpdateTestMode", apntInt, "0", 0},
    {"Other\\Service\\ShowTestModule", "Other.Service.ShowTestModule", apntInt, "0", 0},
    {"Other\\Service\\ServiceMode", "Other.Service.ServiceMode", apntInt, "0", 0},
    {"Other\\Platnicy\\Selected", "Platnicy.Selected", apntInt, "0", 0},
    {"Other\\Platnicy\\Filter", "Platnicy.Filter", apntStr, "", 0},
    {"Other\\Format\\NIP", "Format.NIP", apntStr, "###-###-##-##", 0},
    {"Other\\Format\\NIPUnformatted", "Format.NIPUnformatted", apntBool, "True", 0},
    {"Print\\UseDefaultPrinter", "Print.UseDefaultPrinter", apntInt, "0", 0},
    {"Print\\View_dir", "Print.View.Dir", apntStr, "Widok", dfInFolder},
    {"Print\\Printer\\Name", "Print.Printer.Name", apntStr, "", 0},
    {"Print\\Printer\\PaperName", "Print.Printer.PaperName", apntStr, "", 0},
    {"Print\\Printer\\PaperBin", "Print.Printer.PaperBin", apntStr, "", 0},
    {"Print\\Printer\\Orientation", "Print.Printer.PaperOrientation", apntInt, "0", 0},
    {"Print\\Printer\\DuplexMode", "Print.Printer.DuplexMode", apntInt, "1", 0},
    {"Print\\Printer\\Copies", "Print.Printer.Copies", apntInt, "1", 0},
    {"User\\AdminPassword", "User.AdminPassword", apntStr, "7096", dfHidden},
    {"Upgrade\\FromVersion", "Upgrade.FromVersion", apntStr, "", dfNoDefault},
    {"Upgrade\\FromProfil", "Upgrade.FromProfil", apntStr, "", dfNoDefault},
    {"Upgrade\\ParamsRewriteDone", "Upgrade.ParamsRewriteDone", apntInt, "0", 0},
    {"Windows\\AskBeforeClose", "Windows.AskBeforeClose", apntInt, "0", 0},
    {"Windows\\ShowTests", "Windows.ShowTests", apntInt, "0", 0},
    {"Windows\\Main\\Height", "Windows.Main.Height", apntInt, "720", 0},
    {"Windows\\Main\\Width", "Windows.Main.Width", apntInt, "1280", 0},
    {"Windows\\Main\\Left", "Windows.Main.Left", apntInt, "0", 0},
    {"Windows\\Main\\Top", "Windows.Main.Top", apntInt, "0", 0},
    {"Windows\\Main\\Style", "Windows.Main.Style", apntStr, "TMS", 0},
    {"Windows\\Main\\State", "Windows.Main.State", apntInt, "0", 0},
};

// The settings-file tree's keys; DeclareParams builds the same kind of group structure from their
// backslash paths as it does for the main table.
const TDefaultRow XmlDefaults[] = {
    {"Archive\\AllowDocDelete", "Archive.AllowDocDelete", apntInt, "0", 0},
};

// The print engine keeps its own tree under this sub-key of the same base key.
const char* const PrintEngineKey = "klprintengine";

// Converts a table to TParamDefault entries in table order; N comes from the array itself, so a
// row added to a table needs no count kept anywhere else.
template <size_t N>
QList<TParamDefault> ToDefaults(const TDefaultRow (&rows)[N])
{
    // Read once per call, so every dfInFolder default gets the same prefix: the Default text
    // "Import" becomes AppDir() followed by "Import".
    const QString folder = AppDir();
    QList<TParamDefault> defaults;
    defaults.reserve(qsizetype(N));
    for (const TDefaultRow& row : rows) {
        TParamDefault item;
        item.Path = QString::fromUtf8(row.Path);
        item.Name = QString::fromUtf8(row.Name);
        item.Type = row.Type;
        item.Default = QString::fromUtf8(row.Default);
        if (row.Flags & dfInFolder)
            item.Default.prepend(folder);
        item.Hidden = (row.Flags & dfHidden) != 0;
        item.NoDefault = (row.Flags & dfNoDefault) != 0;
        defaults.append(item);
    }
    return defaults;
}

// Returns the group child of parent whose name matches, ignoring case, or adds a new one. This is
// how Print\Printer\Name and Print\Printer\Copies share one Printer group. A child with the same
// name but a node type other than apntNode is not reused.
TAppParam* GroupNode(TAppParams& params, TAppParam* parent, const QString& name)
{
    for (const auto& child : *parent->Childs()) {
        if (child->NodeType() == apntNode && child->NodeName().compare(name, Qt::CaseInsensitive) == 0)
            return child.get();
    }
    return params.Add(parent, name, apntNode);
}

// Strips every trailing slash or backslash but never the last remaining character: "C:\Prog\\"
// becomes "C:\Prog", while a lone "/" stays as it is.
QString WithoutTrailingSeparator(QString path)
{
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

// The set-up records the folder it installed into. The texts are compared without regard to case
// and to a trailing separator; failing that, two spellings of one existing folder (a link to it,
// a mount reached by another path) match by their canonical paths.
bool ProgramDirMatches(const QString& programFolder, const QString& storedDir)
{
    const QString here = WithoutTrailingSeparator(programFolder);
    const QString stored = WithoutTrailingSeparator(storedDir);
    if (here.toUpper() == stored.toUpper())
        return true;
    // An empty stored folder can match only through the text comparison above.
    if (stored.isEmpty())
        return false;
    const QString canonicalHere = QFileInfo(here).canonicalFilePath();
    // canonicalFilePath gives an empty text for a path that does not exist, so a missing program
    // folder never matches here.
    return !canonicalHere.isEmpty() && canonicalHere == QFileInfo(stored).canonicalFilePath();
}

// False when the registry holds nothing for the program, when it has no ProgramDir setting, or
// when that setting names another folder.
bool ComputeInstalledHere()
{
    if (!AppParams->SourceExist())
        return false;
    const TAppParam* programDir = AppParams->ByName(QStringLiteral("ProgramDir"));
    return programDir && ProgramDirMatches(AppDir(), programDir->AsString());
}

} // namespace

QList<TParamDefault> AppParamDefaults()
{
    return ToDefaults(MainDefaults);
}

QList<TParamDefault> AppXmlParamDefaults()
{
    return ToDefaults(XmlDefaults);
}

// For each entry, finds or creates a group for every path segment but the last, then adds the leaf
// with the last segment as its node name and the entry's Name as its lookup name. For example,
// "Other\Platnicy\Selected" gets the groups Other and Platnicy and a leaf Selected, which is
// looked up as Platnicy.Selected.
void DeclareParams(TAppParams& params, const QList<TParamDefault>& defaults)
{
    for (const TParamDefault& item : defaults) {
        QStringList segments = item.Path.split(QLatin1Char('\\'));
        const QString nodeName = segments.takeLast();
        TAppParam* parent = params.Root();
        for (const QString& segment : std::as_const(segments))
            parent = GroupNode(params, parent, segment);
        // The leaf is added without first looking for an existing node of that name, unlike the
        // groups above.
        TAppParam* node = params.Add(parent, nodeName, item.Type);
        node->SetName(item.Name);
        node->SetHidden(item.Hidden);
        // NoDefault entries are left without any value assigned.
        if (item.NoDefault)
            continue;
        switch (item.Type) {
        case apntInt:
            // toInt gives 0 for text that is not a number; every apntInt default in the tables is
            // a digit string.
            node->SetAsInteger(item.Default.toInt());
            break;
        case apntBool: {
            bool value = false;
            // The text comes from the tables rather than from stored data, so a value that is not
            // a boolean stops start-up instead of falling back to some other value.
            if (!TryStrToBool(item.Default, value))
                throw EKLAPPError(QStringLiteral("Bad boolean default of %1.").arg(item.Name));
            node->SetAsBoolean(value);
            break;
        }
        // apntStr, and any other type, takes the default text unchanged.
        default:
            node->SetAsString(item.Default);
            break;
        }
    }
}

void ParamsInit()
{
    // Every global is reset first, so a ParamsInit that follows a ParamsDone starts from the same
    // state as the first run.
    UserLoggedIn = false;
    InstalledHere = true;
    DBVersion.clear();
    DBFileSize = 0;
    DocumentsWindowOpen = false;
    AppSigner = nullptr;
    // From here on settings live under the current user and only the backslash splits their paths.
    RegRootIsCurrentUser = true;
    PathDotSeparator = false;
    ProductIniFile = AppDir() + QStringLiteral("Vantor.ini");

    AppParams = std::make_unique<TAppParams>(apstReg, QString());
    DeclareParams(*AppParams, AppParamDefaults());
    // Passes the print engine's sub-key, which the engine's own tree uses below this tree's base
    // key.
    AppParams->SetKeptSubKeys({QString::fromUtf8(PrintEngineKey)});
    // A workstation without the registry key keeps only the values DeclareParams assigned.
    if (AppParams->SourceExist())
        AppParams->GetFromSource();

    AppXmlParams = std::make_unique<TAppParams>(apstXML, QStringLiteral("application"));
    DeclareParams(*AppXmlParams, AppXmlParamDefaults());
    // A missing settings file is written whole right away, so the file exists after the first
    // start.
    bool writeWhole = !AppXmlParams->SourceExist();
    if (!writeWhole) {
        try {
            AppXmlParams->GetFromSource();
        } catch (const EKLXmlError&) {
            // The whole save keeps the unreadable file as a backup before it writes a new one.
            writeWhole = true;
        }
    }
    if (writeWhole)
        AppXmlParams->SaveToSource(true);

    // Computed last because it reads the ProgramDir value loaded from the registry above.
    InstalledHere = ComputeInstalledHere();
}

void ParamsDone()
{
    // Holds only the first failure; a later one is dropped so that the caller sees the first.
    std::exception_ptr failure;
    if (AppParams) {
        try {
            // Both conditions must hold, so a start on a workstation where the program was not set
            // up writes nothing to the registry.
            if (InstalledHere && AppParams->SourceExist())
                AppParams->SaveToSource(true);
        } catch (...) {
            failure = std::current_exception();
        }
        // Freed whether or not the save threw.
        AppParams.reset();
    }
    if (AppXmlParams) {
        try {
            AppXmlParams->SaveToSource(false);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        // Freed even when its own save threw.
        AppXmlParams.reset();
    }
    ProductIniFile.clear();
    DBVersion.clear();
    // Raised only after both trees are freed and the globals cleared, so a failed save still
    // leaves the module fully ended.
    if (failure)
        std::rethrow_exception(failure);
}
