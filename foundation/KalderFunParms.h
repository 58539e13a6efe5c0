#pragma once
#include "platform/Exception.h"
#include "platform/TRegistryStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;

// The program-wide exception classes; none adds anything to the base, callers tell them apart
// only by the text.
class EKLDBError : public Exception
{
public:
    using Exception::Exception;
};

class EKLAPPError : public Exception
{
public:
    using Exception::Exception;
};

class EKLXmlError : public Exception
{
public:
    using Exception::Exception;
};

class EKLFunError : public Exception
{
public:
    using Exception::Exception;
};

// ---- Program folder, file names and registry base key ----------------------------------------

// The registry root of the parameter helpers below: CurrentUser when on, LocalMachine when off.
extern bool RegRootIsCurrentUser;
// While on, the dot separates setting paths as well as the backslash (see the path routines).
extern bool PathDotSeparator;

// major * 100 + minor of the version this program was built as.
[[nodiscard]] int ProgramVersionNumber();

// Fixes the program's folder, its file names and its registry keys from the program file's full
// name (the program passes QCoreApplication::applicationFilePath()), reading the profile from the
// ini file; sets RegRootIsCurrentUser off and PathDotSeparator on. Tests pass a program file of
// their own and the version number its key should carry.
void InitKalderFunParms(const QString& programFile, int versionNumber = ProgramVersionNumber());

// The program file's folder with a trailing "/".
[[nodiscard]] QString AppDir();
[[nodiscard]] QString AppExeName();
// Beside the program file, named after it without its extension: Vantor gives Vantor.ini.
[[nodiscard]] QString AppIniFile();
[[nodiscard]] QString AppLogFile();
[[nodiscard]] QString AppXmlFile();
// "SOFTWARE\Kalder\" + program name without extension + version number + "\".
[[nodiscard]] QString RegProductKey();
// RegProductKey() + the ini's profile, "DEMO" without one; no trailing backslash.
[[nodiscard]] QString RegBaseKey();

// ---- Ini and registry values -----------------------------------------------------------------

// "(...)" marks a stored enciphered value, "<...>" a value typed in clear by hand that is to be
// enciphered at the next save.
[[nodiscard]] bool IsEncipheredValue(const QString& text);
[[nodiscard]] bool IsHandTypedValue(const QString& text);

// A value of fileName (AppIniFile() when empty), at most 254 characters; "(...)" is deciphered
// with RC4 under the default key, "<...>" loses its brackets. Never fails: a missing file,
// section or key gives defaultValue.
[[nodiscard]] QString ReadIniValue(const QString& section, const QString& key,
                                   const QString& defaultValue = QString(),
                                   const QString& fileName = QString());

// The value LastPathSegment(path) of the key keyPrefix + ParentPath(path) under rootKey: "Err"
// when that key is missing, defaultValue when the value is missing or empty; "(...)" is
// deciphered with AES under the default key and vector, "<...>" loses its brackets.
[[nodiscard]] QString ReadRegValue(TRegHive rootKey, const QString& keyPrefix, const QString& path,
                                   const QString& defaultValue = QString());
// The raw text of that value when its key and the value exist.
[[nodiscard]] bool ReadRegValueIfExists(TRegHive rootKey, const QString& keyPrefix, const QString& path,
                                        QString& value);

// The sub-keys of keyPrefix + ParentPath(path) + "\" + LastPathSegment(path) under rootKey, sorted
// without regard to case; empty when the key is missing.
[[nodiscard]] QStringList GetRegSubKeys(TRegHive rootKey, const QString& keyPrefix, const QString& path);

// ---- Registry values under RegBaseKey() (the parameter store's) ------------------------------
// A path names the key RegBaseKey() + ParentPath(path) and in it the value, or for the sub-key
// routines the key, LastPathSegment(path). The root follows RegRootIsCurrentUser. Failures of the
// store itself throw EKLRegistryError.

[[nodiscard]] TRegHive ParamRegHive();
// With an empty path: RegBaseKey() itself.
[[nodiscard]] bool ParamRegKeyExists(const QString& path = QString());
// The raw text, no deciphering; false when the key or the value is missing.
[[nodiscard]] bool ReadParamRegValue(const QString& path, QString& value);
// Creates missing keys; false when the path names no valid key.
bool WriteParamRegValue(const QString& path, const QString& text);
// Sorted without regard to case; empty when the key is missing.
[[nodiscard]] QStringList GetParamRegSubKeys(const QString& path);
// Deletes the key with everything below it; an empty path deletes RegBaseKey() itself. True when
// the key's parent exists.
bool DeleteParamRegKeyTree(const QString& path);

// The same routines over one locked copy of the hive, for a save that must land whole or not at
// all (a whole-tree save deletes the base key and writes every value again). Nothing reaches the
// file before Commit(); a batch destroyed without it leaves the file as it was. Other batches, in
// this and other processes, wait while it exists, so keep it short-lived.
class TParamRegBatch
{
public:
    TParamRegBatch();
    ~TParamRegBatch();
    Q_DISABLE_COPY_MOVE(TParamRegBatch)

    [[nodiscard]] bool ParamRegKeyExists(const QString& path = QString()) const;
    [[nodiscard]] bool ReadParamRegValue(const QString& path, QString& value) const;
    bool WriteParamRegValue(const QString& path, const QString& text);
    [[nodiscard]] QStringList GetParamRegSubKeys(const QString& path) const;
    bool DeleteParamRegKeyTree(const QString& path);
    void Commit();

private:
    std::unique_ptr<TRegistryBatch> fBatch;
};

// ---- Setting paths ---------------------------------------------------------------------------
// LastPathSegment and ParentPath split at the dot while PathDotSeparator is on, at the backslash
// while it is off. FirstPathSegment, PathWithoutFirstSegment and HasPathSeparator always split at
// the backslash and, while the switch is on, at the dot when the path has no backslash.

[[nodiscard]] QString LastPathSegment(const QString& path);
// Every segment but the last with a leading separator: a\b\c gives \a\b; one segment gives "".
[[nodiscard]] QString ParentPath(const QString& path);
[[nodiscard]] QString FirstPathSegment(const QString& path);
[[nodiscard]] QString PathWithoutFirstSegment(const QString& path);
// a, the separator (the dot while PathDotSeparator is on) and b.
[[nodiscard]] QString JoinPathSegments(const QString& a, const QString& b);
[[nodiscard]] bool HasPathSeparator(const QString& path);

// ---- Cipher entry points (over KalderCypher) -------------------------------------------------

// Enciphered ini values are read with KalderCypher::Rc4DecryptText under the default key.
// AES-CBC with base64 outside; an empty key or vector means the default one.
[[nodiscard]] QString AesEncryptText(const QString& plainText, const QString& key = QString(),
                                     const QString& iv = QString());
[[nodiscard]] QString AesDecryptText(const QString& cipherText, const QString& key = QString(),
                                     const QString& iv = QString());
// The standard "=" padded base64 text of the bytes.
[[nodiscard]] QString Base64EncodeAnsi(const QByteArray& data);
// The bytes of a hexadecimal text (either case, two digits a byte, read up to the first pair that
// is not hexadecimal); with asBase64 their base64 text, otherwise the bytes themselves.
[[nodiscard]] QByteArray HexToText(const QString& hexText, bool asBase64);

// ---- Another running instance ----------------------------------------------------------------

// Asks the instance that listens under this caption (TInstanceListener) to come to the front;
// true when it answered.
[[nodiscard]] bool ActivateOtherInstance(const QString& caption);

// ---- Files -----------------------------------------------------------------------------------

// targetFolder/name_<yyyy-MM-dd_hh.mm.ss>.ext: every occurrence of the extension in the file's
// name becomes "_", the folder part is left alone. Vantor.mdb backed up on 28 April 2025 at
// 13:05:09 becomes Vantor_2025-04-28_13.05.09.mdb.
[[nodiscard]] QString BackupFileName(const QString& fileName, const QString& targetFolder,
                                     const QDateTime& when = QDateTime::currentDateTime());

// Told the operation's title, the bytes copied so far and the file's size; returns false to
// cancel the copy.
using TCopyProgress = std::function<bool(const QString& title, qint64 done, qint64 total)>;

// Each copy is written under a temporary name and renamed at the end, so a failed copy never
// leaves a partial or damaged target behind (an existing target stays as it was).
// Overwrites the target; EKLFunError "Error WinCopyFile:<error number>" on failure.
void WinCopyFile(const QString& source, const QString& target);
// Copies, or moves when move, creating missing folders of the target without asking;
// progressTitle names the operation for the progress callback. EKLFunError
// "Error ShellCopyFile:<error number>" on failure or cancellation.
void ShellCopyFile(const QString& progressTitle, const QString& source, bool move, const QString& target,
                   const TCopyProgress& progress = TCopyProgress());
// EKLFunError "Error StreamCopyFile:<message>" on failure.
void StreamCopyFile(const QString& source, const QString& target);

enum TBackUpMethod { bumWinCopy = 0, bumShellCopy = 1, bumStreamCopy = 2 };
// Copies the file to BackupFileName(fileName, targetFolder) by the method (the shell copy reports
// its progress as "Kopiuję plik"); copyName receives the copy's full name. EKLFunError "Error BackUpFile: <error number>: <message>" on any failure.
void BackUpFile(const QString& fileName, const QString& targetFolder, QString& copyName, int method,
                const TCopyProgress& progress = TCopyProgress());

// The file's size; Exception when it cannot be read or names a folder.
[[nodiscard]] quint64 GetFileSize64(const QString& fileName);

// The result list and the stop switch of a running FindFiles. bCancel starts set, so a caller
// clears it before a search and sets it (for instance from a Stop button) to end one.
class TFindFilesList
{
public:
    QStringList List;
    bool bCancel = true;
};

// Appends to list.List the files of folder matching mask (wildcards, without regard to case;
// "*.*" matches every name), each folder's own files, sorted by name, before those of its
// sub-folders. With recurse it descends into sub-folders whose names do not begin with a dot; a
// link to a folder is never followed. Events are processed between entries so that a Stop button
// can set bCancel; once set, the search throws EKLFunError "Cancel".
void FindFiles(TFindFilesList& list, const QString& folder, const QString& mask, bool recurse);

// ---- Versions --------------------------------------------------------------------------------
// There are no version resources here: each of our binaries carries a version block built from
// the project's version (see ProgramVersionNumber()); a file without the block has no version.

// "major.minor.release.build", or "GetFileVersionInfo Error: (<error number>) <message>".
[[nodiscard]] QString GetFileVersionText(const QString& fileName);
// 0 CompanyName, 1 FileDescription, 2 FileVersion, 3 InternalName, 4 LegalCopyright,
// 5 LegalTrademarks, 6 OriginalFilename, 7 ProductName, 8 ProductVersion, 9 Comments; empty
// when unreadable.
[[nodiscard]] QString GetFileVersionInfoField(const QString& fileName, int field);
// 0 major, 1 minor, 2 release, 3 build; 0 for another part or without a version.
[[nodiscard]] int GetFileVersionPart(const QString& fileName, int part);
// major * 100 + minor, with withRelease major * 10000 + minor * 100 + release; 0 without a version.
[[nodiscard]] int GetFileVersionNumber(const QString& fileName, bool withRelease);
// A part counts only when a dot follows it: 1.4.2.7 gives 104, with threeParts 10402; 1.4 gives
// 100; no dot gives 0. A counted part that is not a number throws Exception.
[[nodiscard]] int VersionTextToNumber(const QString& text, bool threeParts);
// The first two (depth 0) or three (depth 1) parts as numbers: 1 when version1 is newer, 2 when
// version2 is, 0 when equal; -1 for too few parts or a part that is not a number.
[[nodiscard]] int CompareVersionTexts(const QString& version1, const QString& version2, int depth);
// 1.9.2.0 gives 1.09, with withLetter 1.09b; 2.3 gives 2; no dot gives "".
[[nodiscard]] QString FormatVersionText(const QString& text, bool withLetter);

// ---- Texts and streams -----------------------------------------------------------------------

// The digits of value laid into the mask's "-" and blank positions: 5270391846 with
// "###-###-##-##" gives 527-039-18-46.
[[nodiscard]] QString FormatByMask(const QString& value, const QString& mask);
// Waits while the program keeps painting and handling its timers; user input waits meanwhile.
void Delay(int milliseconds);
[[nodiscard]] QString IfThenStr(bool condition, const QString& a, const QString& b);
// The base64 text of the stream from its position to its end; EKLFunError when it cannot be read.
[[nodiscard]] QString StreamToBase64(QIODevice& stream);
