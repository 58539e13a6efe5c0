#pragma once
#include "platform/Exception.h"

#include <QString>
#include <QStringList>
#include <memory>

class QLockFile;
struct TRegKeyNode;

// The two hives the program uses; each is one text file of its own.
enum TRegHive { rhCurrentUser = 0, rhLocalMachine };

// Failures of the store itself (unreadable or malformed file, lock not obtained, write failed);
// a missing key or value is never one of them.
class EKLRegistryError : public Exception
{
public:
    using Exception::Exception;
};

// The keys and values of one hive held in memory. Key paths are backslash separated and relative
// to the hive; key and value names compare without regard to case but keep the case they were
// created with. A value that is missing is told apart from one that is empty.
class TRegistryTree
{
public:
    TRegistryTree();
    ~TRegistryTree();
    TRegistryTree(TRegistryTree&& other) noexcept;
    TRegistryTree& operator=(TRegistryTree&& other) noexcept;
    Q_DISABLE_COPY(TRegistryTree)

    [[nodiscard]] bool KeyExists(const QString& keyPath) const;
    // False when the key or the value is missing; Value is left alone then.
    [[nodiscard]] bool ReadValue(const QString& keyPath, const QString& name, QString& value) const;
    // Key names may hold anything but the backslash and control characters.
    [[nodiscard]] static bool IsValidKeyPath(const QString& keyPath);
    // Creates the key and every missing parent; throws EKLRegistryError for an invalid path.
    void CreateKey(const QString& keyPath);
    void WriteValue(const QString& keyPath, const QString& name, const QString& value);
    // False when the key or the value was not there.
    bool DeleteValue(const QString& keyPath, const QString& name);
    // Deletes the key with everything below it; false when it was not there. The hive itself
    // cannot be deleted.
    bool DeleteKey(const QString& keyPath);
    // Sorted without regard to case; empty when the key is missing.
    [[nodiscard]] QStringList SubKeys(const QString& keyPath) const;
    // In the order the values were created; empty when the key is missing.
    [[nodiscard]] QStringList ValueNames(const QString& keyPath) const;

    [[nodiscard]] QByteArray ToText(const QString& title) const;
    // Throws EKLRegistryError naming the line of the first fault.
    [[nodiscard]] static TRegistryTree FromText(const QByteArray& text, const QString& sourceName);

private:
    TRegKeyNode* FindKey(const QString& keyPath) const;
    std::unique_ptr<TRegKeyNode> fRoot;
};

// One hive on disk: a UTF-8 text file (mode 0600) under $XDG_CONFIG_HOME/Kalder/, or under the
// folder VANTOR_REGISTRY_DIR names. Every call reads the file afresh, so changes made by another
// process or by hand are seen at once; every change is written whole through a temporary file
// and a rename, under a lock file shared by all processes.
class TRegistryStore
{
public:
    explicit TRegistryStore(TRegHive hive);
    TRegistryStore(TRegHive hive, const QString& folder);

    [[nodiscard]] static QString DefaultFolder();
    [[nodiscard]] TRegHive Hive() const;
    [[nodiscard]] QString FileName() const;

    // A snapshot of the hive as it is on disk now (empty when the file does not exist yet).
    [[nodiscard]] TRegistryTree Load() const;

    [[nodiscard]] bool KeyExists(const QString& keyPath) const;
    [[nodiscard]] bool ReadValue(const QString& keyPath, const QString& name, QString& value) const;
    [[nodiscard]] QStringList SubKeys(const QString& keyPath) const;
    // Each change below is a batch of its own.
    void WriteValue(const QString& keyPath, const QString& name, const QString& value);
    bool DeleteValue(const QString& keyPath, const QString& name);
    bool DeleteKey(const QString& keyPath);

private:
    TRegHive fHive;
    QString fFolder;
};

// Changes to one hive that land together or not at all. The hive stays locked against other
// batches, in this and other processes, from construction to destruction; Commit() writes the
// changed tree atomically. A batch destroyed without Commit() (for instance by an exception
// thrown while it was filled) leaves the file exactly as it was.
class TRegistryBatch
{
public:
    explicit TRegistryBatch(const TRegistryStore& store);
    ~TRegistryBatch();
    Q_DISABLE_COPY_MOVE(TRegistryBatch)

    [[nodiscard]] TRegistryTree& Tree();
    // Writes the whole tree; throws EKLRegistryError when it cannot, leaving the file as it was.
    void Commit();

private:
    TRegistryStore fStore;
    std::unique_ptr<QLockFile> fLock;
    TRegistryTree fTree;
};
