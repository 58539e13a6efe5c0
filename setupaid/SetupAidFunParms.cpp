/*
 * Implements the installer helpers declared in SetupAidFunParms.h. An ini integer is read through
 * the ini reader, and a sentinel default turns into -1. A folder's emptiness is found with
 * opendir/readdir. The firewall hooks do nothing. The Windows-style program folders come from
 * environment variables, and paths are split at their last slash. Event pumping only happens where
 * an event loop can run.
 */
#include "setupaid/SetupAidFunParms.h"

#include "foundation/KalderFunParms.h"
#include "platform/CHandle.h"
#include "platform/TIniReader.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <dirent.h>

#include <cstring>

namespace {

using TDirHandle = TCHandle<DIR, closedir>;

constexpr int IniIntegerMinusOneDefault = -111000;

} // namespace

int ReadIniInteger(const QString& section, const QString& key, int defaultValue, const QString& fileName)
{
    const QString file = fileName.isEmpty() ? AppIniFile() : fileName;
    bool ok = false;
    // A missing key reads as an empty text, and toInt fails on it, so a missing key and a
    // non-numeric text both fall back to the default.
    const int value = ReadIniString(file, section, key).toInt(&ok);
    if (ok)
        return value;
    return defaultValue == IniIntegerMinusOneDefault ? -1 : defaultValue;
}

int DirectoryEmptyState(const QString& folder)
{
    // This test comes before opendir, so a path that is not a folder gives 0, while a folder that
    // exists but cannot be opened gives 2 below.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return 0;
    const QByteArray name = QFile::encodeName(folder);
    TDirHandle dir(opendir(name.constData()));
    if (!dir)
        return 2;
    // The scan stops at the first entry other than "." and "..". TDirHandle closes the stream with
    // closedir on every return.
    while (const dirent* entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return 2;
    }
    return 1;
}

bool IsAppInFirewall(const QString& programFile)
{
    Q_UNUSED(programFile)
    return false;
}

void AddAppToFirewall(const QString& programFile, const QString& name, bool enabled)
{
    // Deliberately no rule of our own making (iptables, nftables, firewalld): a program that only
    // connects out needs none, and setup must not open ports behind the administrator's back.
    Q_UNUSED(programFile)
    Q_UNUSED(name)
    Q_UNUSED(enabled)
}

QString ProgramFilesFolder(bool for32Bit)
{
    return qEnvironmentVariable(for32Bit ? "ProgramFiles(x86)" : "ProgramW6432");
}

QString FolderOfFile(const QString& path)
{
    // For example, "/opt/x/EXCEL.EXE" has its last slash at index 6 and gives "/opt/x", and
    // "/opt/x/" gives "/opt/x" too.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString WithTrailingSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

void ProcessPendingEvents()
{
    QCoreApplication* application = QCoreApplication::instance();
    // Events are pumped only by the thread owning the application object, and only when it has an
    // event dispatcher. A library loaded without a QCoreApplication, or called from another
    // thread, does nothing here.
    if (application && application->thread() == QThread::currentThread()
        && QAbstractEventDispatcher::instance())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
