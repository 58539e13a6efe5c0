#pragma once
#include <QString>

enum TDBLockMode { dblmShared = 0, dblmExclusive };

// Presence of a program on a database file, shown by a lock on the sidecar "<base>.ldb": every
// open connection holds it shared, exclusive work holds it alone. Record locks on the sidecar
// belong to the open file, so they hold between processes and also between two holders inside
// one process, and the system drops them when the holder dies.
class TDBPresenceLock
{
public:
    TDBPresenceLock();
    ~TDBPresenceLock();
    Q_DISABLE_COPY_MOVE(TDBPresenceLock)

    [[nodiscard]] static QString LockFileName(const QString& dbFile);
    // Fails at once (never waits) while someone else holds the file in a conflicting mode;
    // sErr then says why.
    [[nodiscard]] bool TryAcquire(const QString& dbFile, TDBLockMode mode, QString& sErr);
    // Changes the mode of a held lock without letting go of it in between.
    [[nodiscard]] bool TryChangeMode(TDBLockMode mode, QString& sErr);
    void Release();
    [[nodiscard]] bool IsHeld() const;
    [[nodiscard]] TDBLockMode Mode() const;
    [[nodiscard]] QString DBFile() const;

private:
    int fFd = -1;
    TDBLockMode fMode = dblmShared;
    QString fDBFile;
};
