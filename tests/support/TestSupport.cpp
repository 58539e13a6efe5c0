/*
 * TTestEnvironment makes a temporary root, turns on Qt's test mode for standard paths and points
 * the registry, config and data variables at folders under that root. SharedDir, FileBytes and
 * WriteFile are plain helpers; reading or writing failures give an empty result or false rather
 * than stopping the program.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QStandardPaths>
#include <QtGlobal>

TTestEnvironment::TTestEnvironment()
{
    if (!fRoot.isValid())
        qFatal("cannot create the test's temporary folder");
    QStandardPaths::setTestModeEnabled(true);
    QDir(fRoot.path()).mkpath(QStringLiteral("registry"));
    // The variables point inside fRoot, so code that reads them writes into the temporary folder.
    qputenv("VANTOR_REGISTRY_DIR", QFile::encodeName(RegistryDir()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(NewFolder(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(NewFolder(QStringLiteral("data"))));
}

QString TTestEnvironment::Root() const
{
    return fRoot.path();
}

QString TTestEnvironment::RegistryDir() const
{
    return fRoot.filePath(QStringLiteral("registry"));
}

QString TTestEnvironment::NewFolder(const QString& name) const
{
    const QString path = fRoot.filePath(name);
    // Any folder of that name is emptied first, so each call gives an empty folder.
    QDir(path).removeRecursively();
    if (!QDir().mkpath(path))
        qFatal("cannot create a test folder");
    return path;
}

QString SharedDir()
{
#ifdef VANTOR_SHARED_DIR
    // Empty when built without VANTOR_SHARED_DIR.
    return QDir::cleanPath(QStringLiteral(VANTOR_SHARED_DIR));
#else
    return QString();
#endif
}

QByteArray FileBytes(const QString& fileName)
{
    QFile file(fileName);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool WriteFile(const QString& fileName, const QByteArray& content)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}
