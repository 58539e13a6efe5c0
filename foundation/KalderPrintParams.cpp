/*
 * Builds the print engine's parameter tree. It supplies the registry key name, the start-up
 * switches, the keys with their defaults, and helpers that declare those keys in a TAppParams and
 * load the stored values over them. InitKalderPrint comes first, then DefineParams, then
 * GetParams. PrintEngineFileName reads the file settings from the global PrintEngineParams and
 * throws while that pointer is empty.
 */
#include "foundation/KalderPrintParams.h"

#include "foundation/KalderFunParms.h"

#include <QDir>

// Stays empty until the engine creates it, and PrintEngineFileName throws while it is.
std::unique_ptr<TAppParams> PrintEngineParams;

QString PrintEngineKeyName()
{
    return QStringLiteral("klprintengine");
}

void InitKalderPrint()
{
    // These are globals rather than members, so the change outlasts this call and applies to every
    // later registry read.
    RegRootIsCurrentUser = true;
    PathDotSeparator = false;
}

QString JoinPrintPath(const QString& folder, const QString& name)
{
    // Every trailing separator is stripped before exactly one slash is added. For example, folder
    // "print\\" and name "a.xml" give "print/a.xml". An empty folder gives "/a.xml".
    QString joined = folder;
    while (joined.endsWith(QLatin1Char('/')) || joined.endsWith(QLatin1Char('\\')))
        joined.chop(1);
    return joined + QLatin1Char('/') + name;
}

QList<TParamDefault> PrintEngineParamDefaults()
{
    // Each registry path is this key, a backslash and a subpath, for example "klprintengine\save".
    // The backslash is the only separator InitKalderPrint leaves on.
    const QString key = PrintEngineKeyName() + QLatin1Char('\\');
    // No separator is inserted, so the folder is AppDir()'s text followed directly by "print". The
    // two file defaults below are built from it.
    const QString filesFolder = AppDir() + QStringLiteral("print");
    // Each entry holds the registry path, the lookup name that ByName takes, the value type and
    // the default as text.
    return {
        {key + QStringLiteral("save"), QStringLiteral("Save"), apntBool, QStringLiteral("1")},
        {key + QStringLiteral("images\\directory"), QStringLiteral("Images.Directory"), apntStr,
         AppDir() + QStringLiteral("Images")},
        {key + QStringLiteral("print\\refnumber"), QStringLiteral("Print.RefNumber"), apntInt, QStringLiteral("1")},
        {key + QStringLiteral("files\\directory"), QStringLiteral("Files.Directory"), apntStr, filesFolder},
        {key + QStringLiteral("files\\defs_file"), QStringLiteral("Files.DefsFile"), apntStr,
         JoinPrintPath(filesFolder, QStringLiteral("printdefs.xml"))},
        {key + QStringLiteral("files\\data_file"), QStringLiteral("Files.DataFile"), apntStr,
         JoinPrintPath(filesFolder, QStringLiteral("printdata.xml"))},
        {key + QStringLiteral("font\\name"), QStringLiteral("Font.Name"), apntStr, QStringLiteral("Arial")},
        {key + QStringLiteral("font\\size"), QStringLiteral("Font.Size"), apntInt, QStringLiteral("10")},
        {key + QStringLiteral("font\\bold"), QStringLiteral("Font.Bold"), apntBool, QStringLiteral("0")},
        {key + QStringLiteral("page\\yfactor"), QStringLiteral("Page.YFactor"), apntDouble, QStringLiteral("1.005338078")},
        {key + QStringLiteral("page\\default_elemwidth"), QStringLiteral("Page.DefElemWidth"), apntDouble,
         QStringLiteral("25")},
        {key + QStringLiteral("page\\printframes"), QStringLiteral("Page.PrintFrames"), apntBool, QStringLiteral("0")},
        // The lookup name is spelled so on purpose: callers know it by this spelling.
        {key + QStringLiteral("print\\usecachefile"), QStringLiteral("Print.UseChacheFile"), apntBool,
         QStringLiteral("0")},
        {key + QStringLiteral("print\\maxmemsize"), QStringLiteral("Print.MaxMemSize"), apntInt, QStringLiteral("2048")},
        {key + QStringLiteral("preview\\usecachefile"), QStringLiteral("Preview.UseCacheFile"), apntBool,
         QStringLiteral("0")},
        {key + QStringLiteral("preview\\pagesincache"), QStringLiteral("Preview.PagesInCache"), apntInt,
         QStringLiteral("50")},
        {key + QStringLiteral("preview\\thumbnailvisible"), QStringLiteral("Preview.ThumbnailVisible"), apntBool,
         QStringLiteral("0")},
        {key + QStringLiteral("preview\\maxmemsize"), QStringLiteral("Preview.MaxMemSize"), apntInt,
         QStringLiteral("2048")},
    };
}

void DefineParams(TAppParams& params)
{
    DeclareParams(params, PrintEngineParamDefaults());
}

void GetParams(TAppParams& params)
{
    if (params.SourceExist())
        params.GetFromSource();
}

QString PrintEngineFileName(const QString& fileName, TKLPrnFileKind kind)
{
    if (!PrintEngineParams)
        throw EKLXmlError(QStringLiteral("Brak parametrów silnika wydruków."));
    // An empty name is resolved by kind: pfkDefs selects Files.DefsFile, and any other kind
    // selects Files.DataFile.
    if (fileName.isEmpty())
        return PrintEngineParams->ByName(kind == pfkDefs ? QStringLiteral("Files.DefsFile")
                                                         : QStringLiteral("Files.DataFile"))
            ->AsString();
    // Stored names may come from a Windows installation, so both separators mark a folder.
    if (fileName.contains(QLatin1Char('\\')) || fileName.contains(QLatin1Char('/')))
        return fileName;
    // A bare name is placed in the configured folder. For example, "report.xml" with a folder
    // ending in a backslash gives that folder, one slash, then "report.xml".
    return JoinPrintPath(PrintEngineParams->ByName(QStringLiteral("Files.Directory"))->AsString(), fileName);
}
