#include "app/SingleInstance.h"

#include "foundation/KalderAlerts.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

TSingleInstance::TSingleInstance(const QString& programFile)
    : fName(MutexName(programFile))
{
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::MutexName(const QString& programFile)
{
    QString path = QDir::toNativeSeparators(programFile);
    path.replace(QStringLiteral(":\\"), QStringLiteral("_"));
    path.replace(QLatin1Char('\\'), QLatin1Char('_'));
    path.replace(QLatin1Char('/'), QLatin1Char('_'));
    path.replace(QLatin1Char(' '), QLatin1Char('_'));
    path.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("Vantor") + path;
}

QString TSingleInstance::LockFileName() const
{
    // The user's runtime folder is private to them; the temporary folder serves where there is none.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(fName + QStringLiteral(".lock"));
}

bool TSingleInstance::TryAcquire()
{
    fLock = std::make_unique<QLockFile>(LockFileName());
    // Only a lock whose process has ended is stale, however long the program has been running.
    fLock->setStaleLockTime(0);
    if (fLock->tryLock(0))
        return true;
    fLock.reset();
    return false;
}

void RefuseSecondInstance()
{
    const TAppParam* captionParam = AppParams ? AppParams->ByName(QStringLiteral("ProgramCaption")) : nullptr;
    const QString caption = captionParam ? captionParam->AsString() : QStringLiteral("Vantor");
    ShowTaskMessage(QStringLiteral("Uwaga"), QStringLiteral("Program  jest już uruchomiony."), QString(), caption, 0,
                    kmiInformation);
    // The first instance may have ended in the meantime; then there is nothing to bring forward.
    (void)ActivateOtherInstance(caption);
}
