#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Moves everything a test could touch away from the real user: the registry stand-in's folder,
// QStandardPaths (test mode) and HOME-based locations all point into one temporary folder.
class TTestEnvironment
{
public:
    TTestEnvironment();
    Q_DISABLE_COPY_MOVE(TTestEnvironment)
    [[nodiscard]] QString Root() const;
    [[nodiscard]] QString RegistryDir() const;
    // A fresh empty folder below the root, for one test's program folder or data.
    [[nodiscard]] QString NewFolder(const QString& name) const;

private:
    QTemporaryDir fRoot;
};

// The folder holding the official schemas and gateway certificates (outside the project).
[[nodiscard]] QString SharedDir();

// A file's whole content, empty when it cannot be read.
[[nodiscard]] QByteArray FileBytes(const QString& fileName);
// Replaces a file's content; false when it cannot be written whole.
[[nodiscard]] bool WriteFile(const QString& fileName, const QByteArray& content);
