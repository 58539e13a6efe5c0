#include "app/AppSetup.h"

#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"

bool RunProgramSetup()
{
    if (InstalledHere)
        return false;
    TAppParam* programDir = AppParams ? AppParams->ByName(QStringLiteral("ProgramDir")) : nullptr;
    if (!programDir)
        throw EKLAPPError(QStringLiteral("The settings are not loaded."));
    QString folder = AppDir();
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    programDir->SetAsString(folder);
    // The whole tree, so every default lands beside the folder, as a fresh installation has it.
    AppParams->SaveToSource(true);
    InstalledHere = true;
    return true;
}
