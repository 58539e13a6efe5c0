#pragma once
#include "platform/Exception.h"
#include "platform/TRegistryStore.h"

#include <QString>
#include <QStringList>

#include <memory>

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
