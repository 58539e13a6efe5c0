/*
 * Holds an advisory record lock on the database's sidecar file to show that a program is present.
 * TryAcquire opens or creates the sidecar and locks the whole file without waiting. TryChangeMode
 * converts a held lock in place, and Release closes the descriptor, which drops the lock. The
 * fields describe a held lock only while fFd is not negative.
 */
#include "platform/DBPresenceLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool SetLock(int fd, TDBLockMode mode, int& error)
{
    // Zeroing sets l_pid to 0, which open-file-description locks require.
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = mode == dblmExclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // A length of 0 covers the whole file however long it becomes, so the sidecar's content never
    // matters.
    lock.l_len = 0;
    // F_OFD_SETLK never waits; it fails on a conflict, and on a held lock it replaces the lock's
    // type in one step.
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return true;
    error = errno;
    return false;
}

QString LockFailText(TDBLockMode mode, int error)
{
    // EAGAIN and EACCES mean a conflicting holder. An exclusive request fails while anyone has the
    // file open; a shared request fails only against an exclusive holder.
    if (error == EAGAIN || error == EACCES) {
        if (mode == dblmExclusive)
            return QStringLiteral("Plik bazy danych jest otwarty na innym stanowisku lub przez inny program.");
        return QStringLiteral(
            "Plik bazy danych jest używany w trybie wyłączności na innym stanowisku lub przez inny program.");
    }
    return QStringLiteral("Nie można założyć blokady pliku bazy danych: %1")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace

TDBPresenceLock::TDBPresenceLock() = default;

TDBPresenceLock::~TDBPresenceLock()
{
    Release();
}

QString TDBPresenceLock::LockFileName(const QString& dbFile)
{
    const QFileInfo info(dbFile);
    // For example, /data/firma.db gives /data/firma.ldb, and a.b.db gives a.b.ldb, because inner
    // dots are kept.
    return info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".ldb"));
}

bool TDBPresenceLock::TryAcquire(const QString& dbFile, TDBLockMode mode, QString& sErr)
{
    sErr.clear();
    // Any lock held before is let go first, so a failed attempt leaves this object holding none.
    Release();
    const QByteArray name = QFile::encodeName(LockFileName(dbFile));
    // Other users of a shared folder must be able to lock the same sidecar; it is never deleted,
    // as removing it would let two holders lock two different files.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        sErr = QStringLiteral("Nie można otworzyć pliku blokady %1: %2")
                   .arg(LockFileName(dbFile), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    int error = 0;
    if (!SetLock(fd, mode, error)) {
        ::close(fd);
        sErr = LockFailText(mode, error);
        return false;
    }
    fFd = fd;
    fMode = mode;
    fDBFile = dbFile;
    return true;
}

bool TDBPresenceLock::TryChangeMode(TDBLockMode mode, QString& sErr)
{
    sErr.clear();
    if (fFd < 0) {
        sErr = QStringLiteral("Blokada pliku bazy danych nie jest założona.");
        return false;
    }
    // Asking for the current mode succeeds without calling the system.
    if (mode == fMode)
        return true;
    int error = 0;
    if (!SetLock(fFd, mode, error)) {
        sErr = LockFailText(mode, error);
        return false;
    }
    fMode = mode;
    return true;
}

void TDBPresenceLock::Release()
{
    if (fFd >= 0)
        ::close(fFd);  // closing the file description drops its lock
    fFd = -1;
    fMode = dblmShared;
    fDBFile.clear();
}

bool TDBPresenceLock::IsHeld() const
{
    return fFd >= 0;
}

TDBLockMode TDBPresenceLock::Mode() const
{
    return fMode;
}

QString TDBPresenceLock::DBFile() const
{
    return fDBFile;
}
