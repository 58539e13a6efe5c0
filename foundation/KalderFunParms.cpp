/*
 * Derives the program's companion names and registry keys once in InitKalderFunParms and keeps
 * them in one shared record; the path, ini and registry helpers build on that record. Registry
 * paths are split at '.' or '\' as PathDotSeparator says, and the parameter routines prefix
 * RegBaseKey, so InitKalderFunParms must run before any of them. Ini values in parentheses are
 * deciphered with RC4 and registry values with AES, and angle brackets strip a hand-typed value.
 * Copies go through a temporary file beside the target that is renamed over it. Version data comes
 * from scanning a binary for a marker-prefixed text block that this unit links into every build.
 */
#include "foundation/KalderFunParms.h"

#include "foundation/KalderCypher.h"
#include "platform/TIniReader.h"
#include "platform/TInstanceActivation.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMap>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

// Picks the hive of every parameter routine: true the current user's, false the local machine's;
// InitKalderFunParms resets it to false.
bool RegRootIsCurrentUser = false;
// True splits paths at '.', false at '\'; InitKalderFunParms resets it to true.
bool PathDotSeparator = true;

namespace {

// All fields stay empty until InitKalderFunParms fills them; AppDir always ends with '/'.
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

// A function-local static, built on first call, so every routine here shares one record whatever
// order the program's statics are initialised in.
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
    // Example: for a program file app.ini the base plus ".ini" gives app.ini again, so the
    // companion becomes app.ini.ini.
    QString name = ProgramBaseName(program) + extension;
    if (name == program.fileName())
        name = program.fileName() + extension;
    return name;
}

// Empty unless the text has at least two characters and starts with open and ends with close, so
// "()" gives an empty inner text.
QString Bracketed(const QString& text, QChar open, QChar close)
{
    if (text.size() >= 2 && text.front() == open && text.back() == close)
        return text.mid(1, text.size() - 2);
    return QString();
}

enum TValueCipher { vcRc4, vcAes };

// The enciphered test comes first, so "(<x>)" is deciphered, not unwrapped. With an empty key
// Rc4DecryptText takes the default key and throws before KalderCypherInit has run; unmarked text
// comes back unchanged.
QString ApplyValueConventions(const QString& text, TValueCipher cipher)
{
    if (IsEncipheredValue(text)) {
        const QString inner = Bracketed(text, QLatin1Char('('), QLatin1Char(')'));
        return cipher == vcRc4 ? KalderCypher::Rc4DecryptText(inner, QString()) : AesDecryptText(inner);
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
    // A backslash wins whenever one is present, even in dot mode: "A.B\C" gives 3, so
    // FirstPathSegment yields "A.B". Only in dot mode without a backslash is the first dot taken.
    const qsizetype backslash = path.indexOf(QLatin1Char('\\'));
    if (backslash >= 0 || !PathDotSeparator)
        return backslash;
    return path.indexOf(QLatin1Char('.'));
}

// Both parameter key builders call this, so each parameter read, write, listing and delete throws
// until InitKalderFunParms has set RegBaseKey.
void RequireBaseKey()
{
    // Without the start-up the paths would land at the top of the hive.
    if (ProgramNames().RegBaseKey.isEmpty())
        throw EKLAPPError(QStringLiteral("Registry base key not set"));
}

// The key that holds the value named by the last segment. In backslash mode "A\B\C" gives
// RegBaseKey + "\A\B", and the value read or written there is "C".
QString ParamValueKey(const QString& path)
{
    RequireBaseKey();
    return ProgramNames().RegBaseKey + ParentPath(path);
}

// An empty path is the base key itself. A path without a separator has no parent, so "A" gives
// RegBaseKey + "\A", and "A\B" gives RegBaseKey + "\A\B".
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

// Returns false and writes nothing when TRegistryTree::IsValidKeyPath rejects the key. The value
// lands only in the given tree; it is stored only by the caller's commit of that tree.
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

// Only the parent of the key is checked: a missing parent gives false. Once the parent exists,
// DeleteKey is called and true is returned whether or not the key itself existed.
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

// Example: major 3 and minor 7 give 307.
int ProgramVersionNumber()
{
    return VANTOR_VERSION_MAJOR * 100 + VANTOR_VERSION_MINOR;
}

// The order matters: AppIniFile must be set before the profile is read below, and RegBaseKey is
// set last, so the parameter routines stay unusable until the call has finished.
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
    // Base name plus version number, e.g. a program app with version 307 gives the fixed prefix +
    // "app307\", which always ends with a backslash.
    names.RegProductKey = QStringLiteral("SOFTWARE\\Kalder\\") + ProgramBaseName(program)
        + QString::number(versionNumber) + QLatin1Char('\\');
    // ReadIniValue falls back to AppIniFile(), set just above. An enciphered profile is deciphered
    // with RC4 and so needs KalderCypherInit first, and an empty profile selects DEMO.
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
    // "()" counts as enciphered; a lone "(" does not, since it must also end with ')'.
    return text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')'));
}

bool IsHandTypedValue(const QString& text)
{
    return text.startsWith(QLatin1Char('<')) && text.endsWith(QLatin1Char('>'));
}

QString ReadIniValue(const QString& section, const QString& key, const QString& defaultValue,
                     const QString& fileName)
{
    // An empty file name means the program's own ini file; the value read, default or not, then
    // goes through the parenthesis and angle-bracket conventions.
    const QString file = fileName.isEmpty() ? AppIniFile() : fileName;
    return ApplyValueConventions(ReadIniString(file, section, key, defaultValue), vcRc4);
}

// Loads the whole hive and returns the literal "Err" when the key is missing, which a caller can
// tell from the default. A missing or empty value takes the default, and the AES convention is
// applied to either, so a default in parentheses is deciphered too. Example: prefix P and path
// "A\B" read value B under P + "\A".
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
    // Raw access: no default and no deciphering or unwrapping of the value.
    return TRegistryStore(rootKey).ReadValue(keyPrefix + ParentPath(path), LastPathSegment(path), value);
}

QStringList GetRegSubKeys(TRegHive rootKey, const QString& keyPrefix, const QString& path)
{
    // The full key is prefix, parent path, '\' and last segment, so a path without a separator
    // gives prefix + "\" + path.
    return TRegistryStore(rootKey).SubKeys(keyPrefix + ParentPath(path) + QLatin1Char('\\') + LastPathSegment(path));
}

TRegHive ParamRegHive()
{
    return RegRootIsCurrentUser ? rhCurrentUser : rhLocalMachine;
}

bool ParamRegKeyExists(const QString& path)
{
    // Each call loads the hive afresh, so it sees what other callers have committed.
    return ParamRegKeyExistsIn(TRegistryStore(ParamRegHive()).Load(), path);
}

bool ReadParamRegValue(const QString& path, QString& value)
{
    return ReadParamRegValueIn(TRegistryStore(ParamRegHive()).Load(), path, value);
}

bool WriteParamRegValue(const QString& path, const QString& text)
{
    // A single write goes through a batch and is committed only when the write was accepted, so a
    // rejected key leaves the store untouched.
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

// The hive is chosen here, once, so a later change of RegRootIsCurrentUser does not move an
// existing batch.
TParamRegBatch::TParamRegBatch()
    : fBatch(std::make_unique<TRegistryBatch>(TRegistryStore(ParamRegHive())))
{
}

TParamRegBatch::~TParamRegBatch() = default;

bool TParamRegBatch::ParamRegKeyExists(const QString& path) const
{
    // Reads through the batch use the same tree its writes and deletes change, so they see
    // uncommitted changes.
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
    // Without a separator lastIndexOf gives -1 and the whole path is the last segment; "A.B.C" in
    // dot mode gives "C", and a trailing separator gives an empty segment.
    return path.mid(path.lastIndexOf(SplitSeparator()) + 1);
}

// The result always starts with the separator. Examples in dot mode: "A.B.C" gives ".A.B", ".A.B"
// gives ".A", and "A" or ".A" give an empty parent.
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
    // Empty when there is no separator, while PathWithoutFirstSegment then returns the whole path.
    return first < 0 ? QString() : path.left(first);
}

QString PathWithoutFirstSegment(const QString& path)
{
    const qsizetype first = FirstSeparatorIndex(path);
    return first < 0 ? path : path.mid(first + 1);
}

QString JoinPathSegments(const QString& a, const QString& b)
{
    // The separator is put in even when a or b is empty or already ends or starts with one.
    return a + SplitSeparator() + b;
}

bool HasPathSeparator(const QString& path)
{
    return FirstSeparatorIndex(path) >= 0;
}

// ---- Cipher entry points ---------------------------------------------------------------------

QString AesEncryptText(const QString& plainText, const QString& key, const QString& iv)
{
    return KalderCypher::AesCbcEncrypt(plainText, key, iv);
}

QString AesDecryptText(const QString& cipherText, const QString& key, const QString& iv)
{
    return KalderCypher::AesCbcDecrypt(cipherText, key, iv);
}

QString Base64EncodeAnsi(const QByteArray& data)
{
    return QString::fromLatin1(data.toBase64());
}

QByteArray HexToText(const QString& hexText, bool asBase64)
{
    // Only the leading run of hex digits is used, and an odd last digit is dropped. Example:
    // "4a4Bz1" keeps "4a4b", giving the bytes "JK", or "Sks=" as base64. The cast to unsigned char
    // keeps std::isxdigit defined for non-ASCII bytes.
    const QByteArray digits = hexText.toLatin1().toLower();
    qsizetype valid = 0;
    while (valid < digits.size() && std::isxdigit(static_cast<unsigned char>(digits.at(valid))))
        ++valid;
    const QByteArray bytes = QByteArray::fromHex(digits.left(valid - valid % 2));
    return asBase64 ? bytes.toBase64() : bytes;
}

// ---- Another running instance ----------------------------------------------------------------

bool ActivateOtherInstance(const QString& caption)
{
    return RequestInstanceActivation(caption);
}

// ---- Files -----------------------------------------------------------------------------------

namespace {

// Owner of one POSIX file descriptor.
class TFileDescriptor
{
public:
    explicit TFileDescriptor(int fd)
        : fFd(fd)
    {
    }
    ~TFileDescriptor()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    Q_DISABLE_COPY_MOVE(TFileDescriptor)
    [[nodiscard]] int Get() const { return fFd; }
    // Closing can report a failed write-back, so it is checked where it matters.
    [[nodiscard]] int Close()
    {
        // Clearing the field first means the destructor never closes the same descriptor a second
        // time.
        const int fd = std::exchange(fFd, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fFd;
};

// Writes may be partial, so the loop advances through the data and retries a write interrupted by
// a signal. It returns 0 or the errno of the first failure.
int WriteAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= written;
    }
    return 0;
}

// Copies source to target through a temporary file beside the target that is renamed over it
// only once complete, keeping the source's permission bits. 0 or the error number.
int CopyFileData(const QString& source, const QString& target, const QString& title, const TCopyProgress& progress)
{
    // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
    TFileDescriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        return errno;
    struct stat info {};
    // fstat on the open descriptor, so the mode and size belong to the file actually being read.
    if (::fstat(in.Get(), &info) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;

    // mkstemp fills in the XXXXXX in place, creating a new file beside the target. The final
    // rename is therefore within one file system, and the target is never seen half written.
    QByteArray temporary = QFile::encodeName(target) + QByteArrayLiteral(".XXXXXX");
    TFileDescriptor out(::mkstemp(temporary.data()));
    if (out.Get() < 0)
        return errno;
    // Every failure after the temporary exists removes it, so a failed or cancelled copy leaves
    // the target as it was.
    const auto fail = [&temporary](int error) {
        ::unlink(temporary.constData());
        return error;
    };

    constexpr qint64 BufferSize = 1 << 20;
    QByteArray buffer(BufferSize, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const ssize_t got = ::read(in.Get(), buffer.data(), size_t(BufferSize));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (got == 0)
            break;
        if (const int error = WriteAll(out.Get(), buffer.constData(), got))
            return fail(error);
        done += got;
        // Progress gets the title, the bytes copied so far and the size from fstat; returning
        // false cancels with ECANCELED.
        if (progress && !progress(title, done, qint64(info.st_size)))
            return fail(ECANCELED);
    }
    // Masking with 07777 keeps the permission bits together with setuid, setgid and sticky. fsync
    // before the rename puts the data on disk before it can replace the target.
    if (::fchmod(out.Get(), info.st_mode & 07777) != 0 || ::fsync(out.Get()) != 0)
        return fail(errno);
    if (const int error = out.Close())
        return fail(error);
    // rename replaces an existing target in one step.
    if (::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0)
        return fail(errno);
    return 0;
}

int ShellCopyFileCode(const QString& title, const QString& source, bool move, const QString& target,
                      const TCopyProgress& progress)
{
    const QString folder = QFileInfo(target).absolutePath();
    // errno is cleared first, because mkpath can fail without setting it; that case is then
    // reported as EACCES.
    errno = 0;
    if (!QDir().mkpath(folder))
        return errno ? errno : EACCES;
    if (move) {
        struct stat info {};
        // A missing source reports its own error before any rename is tried.
        if (::stat(QFile::encodeName(source).constData(), &info) != 0)
            return errno;
        if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
            return 0;
        if (errno != EXDEV)
            return errno;
        // Another file system: copy, then remove the original.
        if (const int error = CopyFileData(source, target, title, progress))
            return error;
        // The original goes only after the copy has fully succeeded; if unlink fails, both files
        // remain and its errno is returned.
        return ::unlink(QFile::encodeName(source).constData()) == 0 ? 0 : errno;
    }
    return CopyFileData(source, target, title, progress);
}

} // namespace

// The extension is replaced by '_' and the time stamp appended in the form YYYY-MM-DD_hh.mm.ss,
// with the extension at the end, e.g. base.fdb becomes base_YYYY-MM-DD_hh.mm.ss.fdb. The folder
// gets a trailing '/' when it lacks one.
QString BackupFileName(const QString& fileName, const QString& targetFolder, const QDateTime& when)
{
    const QFileInfo file(fileName);
    const QString suffix = file.suffix();
    const QString extension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    QString name = file.fileName();
    if (!extension.isEmpty())
        name.replace(extension, QStringLiteral("_"));
    const QDate date = when.date();
    const QTime time = when.time();
    name += QStringLiteral("%1-%2-%3_%4.%5.%6")
                .arg(date.year(), 4, 10, QLatin1Char('0'))
                .arg(date.month(), 2, 10, QLatin1Char('0'))
                .arg(date.day(), 2, 10, QLatin1Char('0'))
                .arg(time.hour(), 2, 10, QLatin1Char('0'))
                .arg(time.minute(), 2, 10, QLatin1Char('0'))
                .arg(time.second(), 2, 10, QLatin1Char('0'))
        + extension;
    const QString folder = targetFolder.endsWith(QLatin1Char('/')) ? targetFolder : targetFolder + QLatin1Char('/');
    return folder + name;
}

void WinCopyFile(const QString& source, const QString& target)
{
    // The error number appears in decimal; StreamCopyFile below reports its text instead.
    if (const int error = CopyFileData(source, target, QString(), TCopyProgress()))
        throw EKLFunError(QStringLiteral("Error WinCopyFile:") + QString::number(error));
}

void ShellCopyFile(const QString& progressTitle, const QString& source, bool move, const QString& target,
                   const TCopyProgress& progress)
{
    if (const int error = ShellCopyFileCode(progressTitle, source, move, target, progress))
        throw EKLFunError(QStringLiteral("Error ShellCopyFile:") + QString::number(error));
}

void StreamCopyFile(const QString& source, const QString& target)
{
    if (const int error = CopyFileData(source, target, QString(), TCopyProgress()))
        throw EKLFunError(QStringLiteral("Error StreamCopyFile:") + qt_error_string(error));
}

// The win and stream methods take the same copy path without progress, and the shell method
// reports progress under a fixed title. Any other method copies nothing, so the existence check
// below throws unless a file of that name was already there; copyName is set only on success.
void BackUpFile(const QString& fileName, const QString& targetFolder, QString& copyName, int method,
                const TCopyProgress& progress)
{
    const QString copy = BackupFileName(fileName, targetFolder);
    int error = 0;
    switch (method) {
    case bumWinCopy:
    case bumStreamCopy:
        error = CopyFileData(fileName, copy, QString(), TCopyProgress());
        break;
    case bumShellCopy:
        error = ShellCopyFileCode(QStringLiteral("Kopiuję plik"), fileName, false, copy, progress);
        break;
    default:
        break;
    }
    if (error)
        throw EKLFunError(QStringLiteral("Error BackUpFile: %1: %2").arg(error).arg(qt_error_string(error)));
    if (!QFileInfo::exists(copy))
        throw EKLFunError(QStringLiteral("Error BackUpFile: wskazany plik z nieznanych przyczyn nie został skopiowany."));
    copyName = copy;
}

quint64 GetFileSize64(const QString& fileName)
{
    struct stat info {};
    // stat follows symbolic links, so the size is that of the file a link points to.
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0)
        throw Exception(QStringLiteral("Nieudana próba odczytu atrybutów wskazanego pliku za pomocą funkcji "
                                       "GetFileAttributesEx: %1.")
                            .arg(qt_error_string(errno)));
    if (S_ISDIR(info.st_mode))
        throw Exception(QStringLiteral("Nieudana próba odczytu atrybutów wskazanego pliku za pomocą funkcji "
                                       "GetFileAttributesEx - wskazano katalog zamiast pliku."));
    return quint64(info.st_size);
}

namespace {

// The search and the copy keep the window painting and let a Stop button through, which is how
// a search gets cancelled.
void PumpMessages()
{
    // Without an application object there is no event loop to run, so nothing happens.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void CheckCancel(const TFindFilesList& list)
{
    // bCancel is set by a handler that runs during PumpMessages; the throw unwinds the whole
    // recursive search.
    if (list.bCancel)
        throw EKLFunError(QStringLiteral("Cancel"));
}

} // namespace

// Appends full paths to list.List without clearing it. Each folder contributes its own matching
// files first, in case-insensitive name order, and then the files of its subfolders in the same
// order.
void FindFiles(TFindFilesList& list, const QString& folder, const QString& mask, bool recurse)
{
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QDir dir(prefix);
    // Like the Windows search, "*.*" also matches names without a dot.
    const QString pattern = mask == QLatin1String("*.*") ? QStringLiteral("*") : mask;
    // Files only, hidden ones included; the mask is a wildcard name filter applied by QDir.
    const QStringList files = dir.entryList(QStringList{pattern}, QDir::Files | QDir::Hidden,
                                            QDir::Name | QDir::IgnoreCase);
    for (const QString& name : files) {
        PumpMessages();
        CheckCancel(list);
        list.List.append(prefix + name);
    }
    if (!recurse)
        return;

    QStringList subFolders;
    // A second listing without the name filter, so subfolders are found whatever the mask; names
    // starting with '.' are skipped below, so dot folders are not searched.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                    QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        PumpMessages();
        CheckCancel(list);
        // A link to a folder is not followed: a link to an enclosing folder would never end.
        if (entry.isDir() && !entry.isSymLink() && !entry.fileName().startsWith(QLatin1Char('.')))
            subFolders.append(entry.fileName());
    }
    for (const QString& name : std::as_const(subFolders)) {
        PumpMessages();
        // Any std::exception raised in a deeper folder, the cancel included, reaches the caller as
        // an EKLFunError with the text Cancel.
        try {
            FindFiles(list, prefix + name, mask, recurse);
        } catch (const std::exception&) {
            throw EKLFunError(QStringLiteral("Cancel"));
        }
    }
}

// ---- Versions --------------------------------------------------------------------------------

#define VANTOR_TEXT_OF(x) #x
#define VANTOR_TEXT(x) VANTOR_TEXT_OF(x)
#define VANTOR_FILE_VERSION_TEXT \
    VANTOR_TEXT(VANTOR_VERSION_MAJOR) "." VANTOR_TEXT(VANTOR_VERSION_MINOR) "." VANTOR_TEXT(VANTOR_VERSION_PATCH) ".0"

namespace {

// Our stand-in for a version resource, linked into every binary that uses this unit: the marker,
// the fixed version, then "name=value" lines up to the terminating zero.
[[gnu::used]] constexpr char FileVersionBlock[] =
    "VANTOR_FILE_VERSION=" VANTOR_FILE_VERSION_TEXT "\n"
    "CompanyName=Kalder\n"
    "FileDescription=Vantor\n"
    "FileVersion=" VANTOR_FILE_VERSION_TEXT "\n"
    "LegalCopyright=Copyright (c) Kalder\n"
    "ProductName=Vantor\n"
    "ProductVersion=" VANTOR_FILE_VERSION_TEXT "\n";

// The search text itself also sits in our binaries, followed at once by its zero: the version
// check of the block skips it.
constexpr char FileVersionMarker[] = "VANTOR_FILE_VERSION=";
// The size without the terminating zero: the 20 characters the search must match.
constexpr qsizetype FileVersionMarkerSize = sizeof(FileVersionMarker) - 1;
// A block longer than this between the marker and its zero is skipped, so a stray marker in other
// data cannot make the scan hold ever more of the file.
constexpr qsizetype VersionBlockMaxSize = 4096;

// Error holds an errno-style code when nothing was found; Parts stay zero unless a block parsed.
struct TFileVersionInfo
{
    bool Found = false;
    int Error = 0;
    int Parts[4] = {0, 0, 0, 0};
    QMap<QString, QString> Fields;
};

bool ParseVersionBlock(const QByteArray& block, TFileVersionInfo& info)
{
    const QList<QByteArray> lines = block.split('\n');
    const QList<QByteArray> parts = lines.value(0).split('.');
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        info.Parts[i] = parts.at(i).toInt(&ok);
        if (!ok || info.Parts[i] < 0 || info.Parts[i] > 65535)
            return false;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype equals = lines.at(i).indexOf('=');
        if (equals > 0)
            info.Fields.insert(QString::fromUtf8(lines.at(i).left(equals)), QString::fromUtf8(lines.at(i).mid(equals + 1)));
    }
    info.Found = true;
    return true;
}

// The whole file is scanned in chunks, so the block is found wherever the linker put it.
TFileVersionInfo ReadVersionBlock(const QString& fileName)
{
    TFileVersionInfo info;
    QFile file(fileName);
    const QFileInfo fileInfo(fileName);
    // Failures map to errno codes: ENOENT, EISDIR, EACCES for any failed open, EIO for a read
    // error, ENODATA when no valid block is found.
    if (!fileInfo.exists()) {
        info.Error = ENOENT;
        return info;
    }
    if (fileInfo.isDir()) {
        info.Error = EISDIR;
        return info;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        info.Error = EACCES;
        return info;
    }
    constexpr qint64 ChunkSize = 1 << 20;
    QByteArray buffer;
    for (;;) {
        const QByteArray chunk = file.read(ChunkSize);
        if (file.error() != QFileDevice::NoError) {
            info.Error = EIO;
            return info;
        }
        // An empty read marks the end, but the buffer is still scanned once more before ENODATA is
        // given.
        const bool atEnd = chunk.isEmpty();
        buffer += chunk;
        qsizetype from = 0;
        // By default the last 19 bytes are kept, one fewer than the marker, so a marker cut across
        // two chunks is found whole in the next round.
        qsizetype keepFrom = std::max<qsizetype>(0, buffer.size() - (FileVersionMarkerSize - 1));
        for (;;) {
            const qsizetype hit = buffer.indexOf(FileVersionMarker, from);
            if (hit < 0)
                break;
            const qsizetype valueStart = hit + FileVersionMarkerSize;
            const qsizetype end = buffer.indexOf('\0', valueStart);
            // No zero yet, more file to read and still room for a block: the buffer is kept from
            // the marker on and the next chunk is appended. The marker text followed at once by
            // its zero gives an empty block with a one-part first line, which is rejected.
            if (end < 0 && !atEnd && buffer.size() - valueStart < VersionBlockMaxSize) {
                keepFrom = hit;  // the block goes on in the next chunk
                break;
            }
            if (end >= 0 && end - valueStart <= VersionBlockMaxSize
                && ParseVersionBlock(buffer.mid(valueStart, end - valueStart), info))
                return info;
            // Moving one past the hit lets a rejected hit be followed by later ones in the same
            // buffer.
            from = hit + 1;
        }
        if (atEnd) {
            info.Error = ENODATA;
            return info;
        }
        // Trimming keeps the buffer near one chunk plus any block still being completed.
        buffer = buffer.mid(keepFrom);
    }
}

// The index of GetFileVersionInfoField, 0 CompanyName to 9 Comments. Names the embedded block
// lacks, such as InternalName or Comments, give an empty string.
const char* const VersionFieldNames[] = {"CompanyName", "FileDescription", "FileVersion", "InternalName",
                                         "LegalCopyright", "LegalTrademarks", "OriginalFilename",
                                         "ProductName", "ProductVersion", "Comments"};

} // namespace

QString GetFileVersionText(const QString& fileName)
{
    const TFileVersionInfo info = ReadVersionBlock(fileName);
    if (!info.Found)
        return QStringLiteral("GetFileVersionInfo Error: (%1) %2").arg(info.Error).arg(qt_error_string(info.Error));
    return QStringLiteral("%1.%2.%3.%4").arg(info.Parts[0]).arg(info.Parts[1]).arg(info.Parts[2]).arg(info.Parts[3]);
}

QString GetFileVersionInfoField(const QString& fileName, int field)
{
    if (field < 0 || field >= int(std::size(VersionFieldNames)))
        return QString();
    // Each call scans the file anew.
    return ReadVersionBlock(fileName).Fields.value(QLatin1String(VersionFieldNames[field]));
}

int GetFileVersionPart(const QString& fileName, int part)
{
    if (part < 0 || part > 3)
        return 0;
    // An index outside 0 to 3, or a file without a valid block, gives 0.
    return ReadVersionBlock(fileName).Parts[part];
}

int GetFileVersionNumber(const QString& fileName, bool withRelease)
{
    const TFileVersionInfo info = ReadVersionBlock(fileName);
    if (withRelease)
        return info.Parts[0] * 10000 + info.Parts[1] * 100 + info.Parts[2];
    return info.Parts[0] * 100 + info.Parts[1];
}

namespace {

int VersionPartToInt(const QString& part)
{
    bool ok = false;
    const int value = part.toInt(&ok);
    // Any part that is not an integer throws, so the whole conversion fails.
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(part));
    return value;
}

} // namespace

// Examples: "3" gives 0 and "3.7" gives 300, since the 7 has no dot after it. "3.7.2" gives 307,
// or 30700 with threeParts, and "3.7.2." with threeParts gives 30702.
int VersionTextToNumber(const QString& text, bool threeParts)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // A part counts only when a dot follows it, so n dots count n parts.
    const qsizetype counted = parts.size() - 1;
    if (counted < 1)
        return 0;
    int number = VersionPartToInt(parts.at(0)) * 100;
    if (counted >= 2)
        number += VersionPartToInt(parts.at(1));
    if (threeParts && counted >= 2) {
        number *= 100;
        if (counted >= 3)
            number += VersionPartToInt(parts.at(2));
    }
    return number;
}

// Depth 0 compares two parts, depth 1 three. It returns 0 when equal, 1 when the first is greater
// and 2 when the second is, and -1 for a bad depth, too few parts or a non-numeric part. The
// comparison is numeric: "3.10" beats "3.9".
int CompareVersionTexts(const QString& version1, const QString& version2, int depth)
{
    if (depth != 0 && depth != 1)
        return -1;
    const qsizetype needed = depth + 2;
    const QStringList parts1 = version1.split(QLatin1Char('.'));
    const QStringList parts2 = version2.split(QLatin1Char('.'));
    if (parts1.size() < needed || parts2.size() < needed)
        return -1;
    for (qsizetype i = 0; i < needed; ++i) {
        bool ok1 = false;
        bool ok2 = false;
        const int a = parts1.at(i).toInt(&ok1);
        const int b = parts2.at(i).toInt(&ok2);
        if (!ok1 || !ok2)
            return -1;
        if (a != b)
            return a > b ? 1 : 2;
    }
    return 0;
}

QString FormatVersionText(const QString& text, bool withLetter)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // Fewer than two parts give an empty text, and exactly two give the major alone: "3.7" gives
    // "3".
    if (parts.size() < 2)
        return QString();
    if (parts.size() < 3)
        return parts.at(0);
    bool ok = false;
    const int minor = parts.at(1).toInt(&ok);
    QString result = parts.at(0) + QLatin1Char('.')
        + (ok ? QStringLiteral("%1").arg(minor, 2, 10, QLatin1Char('0')) : parts.at(1));
    if (withLetter && parts.size() >= 4) {
        // Releases 1 to 26 are a to z; release 0 (and anything else) has no letter.
        const int release = parts.at(2).toInt(&ok);
        if (ok && release >= 1 && release <= 26)
            result += QChar(char16_t(96 + release));
    }
    return result;
}

// ---- Texts and streams -----------------------------------------------------------------------

QString FormatByMask(const QString& value, const QString& mask)
{
    // Only ASCII digits of the value are kept. Each '-' or ' ' of the mask is then inserted at its
    // own position while the result reaches that far, and other mask characters only hold places.
    // Example: "1234" with mask "99 99" gives "12 34"; "12" with "12-34" stays "12".
    QString result;
    for (const QChar c : value)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            result += c;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar m = mask.at(i);
        if ((m == QLatin1Char('-') || m == QLatin1Char(' ')) && result.size() >= i + 1)
            result.insert(i, m);
    }
    return result;
}

void Delay(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    // Without an application or an event dispatcher there is no loop to keep running, so the
    // thread simply sleeps.
    if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance()) {
        QThread::msleep(ulong(milliseconds));
        return;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    // The timer only wakes the wait below when nothing else does.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    // The time left is recomputed from the elapsed clock after every wake, so events that return
    // early shorten the next wait instead of stretching the delay. User input is held back
    // meanwhile.
    for (qint64 left = milliseconds; left > 0; left = milliseconds - elapsed.elapsed()) {
        wake.start(int(left));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
}

QString IfThenStr(bool condition, const QString& a, const QString& b)
{
    return condition ? a : b;
}

// Reads until a chunk is full or a read returns 0; a short chunk ends the whole conversion and a
// read error throws. 52488 is 3 × 17496, so each full chunk encodes to 69984 characters with no
// '='.
QString StreamToBase64(QIODevice& stream)
{
    // A multiple of three, so the chunks' texts join without padding in between.
    constexpr qint64 ChunkSize = 52488;
    QString result;
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    for (;;) {
        qint64 filled = 0;
        while (filled < ChunkSize) {
            const qint64 got = stream.read(chunk.data() + filled, ChunkSize - filled);
            if (got < 0)
                throw EKLFunError(QStringLiteral("Błąd odczytu strumienia: ") + stream.errorString());
            if (got == 0)
                break;
            filled += got;
        }
        if (filled == 0)
            break;
        // fromRawData wraps only the filled bytes without copying them.
        result += QString::fromLatin1(QByteArray::fromRawData(chunk.constData(), filled).toBase64());
        if (filled < ChunkSize)
            break;
    }
    return result;
}
