#include "foundation/KalderFunParms.h"

#include "platform/TIniReader.h"

#include <QFileInfo>

bool RegRootIsCurrentUser = false;
bool PathDotSeparator = true;

namespace {

struct TProgramNames
{
    QString AppDir;
    QString AppExeName;
    QString AppIniFile;
    QString AppLogFile;
    QString AppXmlFile;
    QString RegProductKey;
    QString RegBaseKey;
};

TProgramNames& ProgramNames()
{
    static TProgramNames names;
    return names;
}

// Only the last extension goes: Vantor.exe and Vantor both give Vantor. A name that is nothing
// but an extension (.vantor) is kept whole.
QString ProgramBaseName(const QFileInfo& program)
{
    const QString base = program.completeBaseName();
    return base.isEmpty() ? program.fileName() : base;
}

// A companion must never be the program file itself, even for a program file that happens to
// carry the companion's extension.
QString CompanionFileName(const QFileInfo& program, const QString& extension)
{
    QString name = ProgramBaseName(program) + extension;
    if (name == program.fileName())
        name = program.fileName() + extension;
    return name;
}

QString Bracketed(const QString& text, QChar open, QChar close)
{
    if (text.size() >= 2 && text.front() == open && text.back() == close)
        return text.mid(1, text.size() - 2);
    return QString();
}

enum TValueCipher { vcRc4, vcAes };

QString ApplyValueConventions(const QString& text, TValueCipher cipher)
{
    if (IsEncipheredValue(text)) {
        const QString inner = Bracketed(text, QLatin1Char('('), QLatin1Char(')'));
        return cipher == vcRc4 ? inner : inner;
    }
    if (IsHandTypedValue(text))
        return Bracketed(text, QLatin1Char('<'), QLatin1Char('>'));
    return text;
}

QChar SplitSeparator()
{
    return PathDotSeparator ? QLatin1Char('.') : QLatin1Char('\\');
}

// The first separator of a path for the routines that always split at the backslash.
qsizetype FirstSeparatorIndex(const QString& path)
{
    const qsizetype backslash = path.indexOf(QLatin1Char('\\'));
    if (backslash >= 0 || !PathDotSeparator)
        return backslash;
    return path.indexOf(QLatin1Char('.'));
}

void RequireBaseKey()
{
    // Without the start-up the paths would land at the top of the hive.
    if (ProgramNames().RegBaseKey.isEmpty())
        throw EKLAPPError(QStringLiteral("Registry base key not set"));
}

QString ParamValueKey(const QString& path)
{
    RequireBaseKey();
    return ProgramNames().RegBaseKey + ParentPath(path);
}

QString ParamKey(const QString& path)
{
    RequireBaseKey();
    if (path.isEmpty())
        return ProgramNames().RegBaseKey;
    return ProgramNames().RegBaseKey + ParentPath(path) + QLatin1Char('\\') + LastPathSegment(path);
}

bool ParamRegKeyExistsIn(const TRegistryTree& tree, const QString& path)
{
    return tree.KeyExists(ParamKey(path));
}

bool ReadParamRegValueIn(const TRegistryTree& tree, const QString& path, QString& value)
{
    return tree.ReadValue(ParamValueKey(path), LastPathSegment(path), value);
}

bool WriteParamRegValueIn(TRegistryTree& tree, const QString& path, const QString& text)
{
    const QString key = ParamValueKey(path);
    if (!TRegistryTree::IsValidKeyPath(key))
        return false;
    tree.WriteValue(key, LastPathSegment(path), text);
    return true;
}

QStringList GetParamRegSubKeysIn(const TRegistryTree& tree, const QString& path)
{
    return tree.SubKeys(ParamKey(path));
}

bool DeleteParamRegKeyTreeIn(TRegistryTree& tree, const QString& path)
{
    const QString key = ParamKey(path);
    const qsizetype lastSeparator = key.lastIndexOf(QLatin1Char('\\'));
    const QString parent = lastSeparator < 0 ? QString() : key.left(lastSeparator);
    if (!tree.KeyExists(parent))
        return false;
    tree.DeleteKey(key);
    return true;
}

} // namespace

int ProgramVersionNumber()
{
    return VANTOR_VERSION_MAJOR * 100 + VANTOR_VERSION_MINOR;
}

void InitKalderFunParms(const QString& programFile, int versionNumber)
{
    RegRootIsCurrentUser = false;
    PathDotSeparator = true;

    const QFileInfo program(programFile);
    TProgramNames& names = ProgramNames();
    names.AppDir = program.absolutePath() + QLatin1Char('/');
    names.AppExeName = program.fileName();
    names.AppIniFile = names.AppDir + CompanionFileName(program, QStringLiteral(".ini"));
    names.AppLogFile = names.AppDir + CompanionFileName(program, QStringLiteral(".log"));
    names.AppXmlFile = names.AppDir + CompanionFileName(program, QStringLiteral(".xml"));
    names.RegProductKey = QStringLiteral("SOFTWARE\\Kalder\\") + ProgramBaseName(program)
        + QString::number(versionNumber) + QLatin1Char('\\');
    const QString profile = ReadIniValue(QStringLiteral("Program"), QStringLiteral("Profil"));
    names.RegBaseKey = names.RegProductKey + (profile.isEmpty() ? QStringLiteral("DEMO") : profile);
}

QString AppDir()
{
    return ProgramNames().AppDir;
}

QString AppExeName()
{
    return ProgramNames().AppExeName;
}

QString AppIniFile()
{
    return ProgramNames().AppIniFile;
}

QString AppLogFile()
{
    return ProgramNames().AppLogFile;
}

QString AppXmlFile()
{
    return ProgramNames().AppXmlFile;
}

QString RegProductKey()
{
    return ProgramNames().RegProductKey;
}

QString RegBaseKey()
{
    return ProgramNames().RegBaseKey;
}

bool IsEncipheredValue(const QString& text)
{
    return text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')'));
}

bool IsHandTypedValue(const QString& text)
{
    return text.startsWith(QLatin1Char('<')) && text.endsWith(QLatin1Char('>'));
}

QString ReadIniValue(const QString& section, const QString& key, const QString& defaultValue,
                     const QString& fileName)
{
    const QString file = fileName.isEmpty() ? AppIniFile() : fileName;
    return ApplyValueConventions(ReadIniString(file, section, key, defaultValue), vcRc4);
}

QString ReadRegValue(TRegHive rootKey, const QString& keyPrefix, const QString& path,
                     const QString& defaultValue)
{
    const TRegistryTree tree = TRegistryStore(rootKey).Load();
    const QString key = keyPrefix + ParentPath(path);
    if (!tree.KeyExists(key))
        return QStringLiteral("Err");
    QString value;
    if (!tree.ReadValue(key, LastPathSegment(path), value) || value.isEmpty())
        value = defaultValue;
    return ApplyValueConventions(value, vcAes);
}

bool ReadRegValueIfExists(TRegHive rootKey, const QString& keyPrefix, const QString& path, QString& value)
{
    return TRegistryStore(rootKey).ReadValue(keyPrefix + ParentPath(path), LastPathSegment(path), value);
}

TRegHive ParamRegHive()
{
    return RegRootIsCurrentUser ? rhCurrentUser : rhLocalMachine;
}

bool ParamRegKeyExists(const QString& path)
{
    return ParamRegKeyExistsIn(TRegistryStore(ParamRegHive()).Load(), path);
}

bool ReadParamRegValue(const QString& path, QString& value)
{
    return ReadParamRegValueIn(TRegistryStore(ParamRegHive()).Load(), path, value);
}

bool WriteParamRegValue(const QString& path, const QString& text)
{
    TParamRegBatch batch;
    if (!batch.WriteParamRegValue(path, text))
        return false;
    batch.Commit();
    return true;
}

QStringList GetParamRegSubKeys(const QString& path)
{
    return GetParamRegSubKeysIn(TRegistryStore(ParamRegHive()).Load(), path);
}

bool DeleteParamRegKeyTree(const QString& path)
{
    TParamRegBatch batch;
    if (!batch.DeleteParamRegKeyTree(path))
        return false;
    batch.Commit();
    return true;
}

TParamRegBatch::TParamRegBatch()
    : fBatch(std::make_unique<TRegistryBatch>(TRegistryStore(ParamRegHive())))
{
}

TParamRegBatch::~TParamRegBatch() = default;

bool TParamRegBatch::ParamRegKeyExists(const QString& path) const
{
    return ParamRegKeyExistsIn(fBatch->Tree(), path);
}

bool TParamRegBatch::ReadParamRegValue(const QString& path, QString& value) const
{
    return ReadParamRegValueIn(fBatch->Tree(), path, value);
}

bool TParamRegBatch::WriteParamRegValue(const QString& path, const QString& text)
{
    return WriteParamRegValueIn(fBatch->Tree(), path, text);
}

QStringList TParamRegBatch::GetParamRegSubKeys(const QString& path) const
{
    return GetParamRegSubKeysIn(fBatch->Tree(), path);
}

bool TParamRegBatch::DeleteParamRegKeyTree(const QString& path)
{
    return DeleteParamRegKeyTreeIn(fBatch->Tree(), path);
}

void TParamRegBatch::Commit()
{
    fBatch->Commit();
}

QString LastPathSegment(const QString& path)
{
    return path.mid(path.lastIndexOf(SplitSeparator()) + 1);
}

QString ParentPath(const QString& path)
{
    const QChar separator = SplitSeparator();
    const qsizetype last = path.lastIndexOf(separator);
    if (last <= 0)
        return QString();
    const QString parent = path.left(last);
    return parent.startsWith(separator) ? parent : separator + parent;
}

QString FirstPathSegment(const QString& path)
{
    const qsizetype first = FirstSeparatorIndex(path);
    return first < 0 ? QString() : path.left(first);
}

QString PathWithoutFirstSegment(const QString& path)
{
    const qsizetype first = FirstSeparatorIndex(path);
    return first < 0 ? path : path.mid(first + 1);
}

QString JoinPathSegments(const QString& a, const QString& b)
{
    return a + SplitSeparator() + b;
}

bool HasPathSeparator(const QString& path)
{
    return FirstSeparatorIndex(path) >= 0;
}
