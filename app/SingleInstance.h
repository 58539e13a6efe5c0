#pragma once
#include <QString>

#include <memory>

class QLockFile;

// One running program per program file: the lock is named after the product and the program
// file's full path, so two copies of the program in different folders run side by side.
class TSingleInstance
{
public:
    explicit TSingleInstance(const QString& programFile);
    ~TSingleInstance();
    Q_DISABLE_COPY_MOVE(TSingleInstance)

    // "Vantor" and the path with ":\", "\", "/", blanks and dots each made "_".
    [[nodiscard]] static QString MutexName(const QString& programFile);
    // False when another instance of this program file holds the lock, or the lock cannot be
    // made at all (then this start counts as the second).
    [[nodiscard]] bool TryAcquire();
    [[nodiscard]] QString LockFileName() const;

private:
    QString fName;
    std::unique_ptr<QLockFile> fLock;
};

// What a second start does: says that the program is already running and asks the first one to
// come to the front.
void RefuseSecondInstance();
