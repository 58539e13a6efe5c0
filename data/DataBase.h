#pragma once
#include "foundation/KalderFunParms.h"
#include "platform/DBPresenceLock.h"
#include "platform/Exception.h"
#include "platform/SQLCipherDB.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

enum TDBProvider { dbpUnknown = 0, dbpAccess, dbpMySQL, dbpPostgreQSL };

enum TDBConnectResult {
    dbcrOk = 0,
    dbcrConfigErr,
    dbcrExc,
    dbcrDBVerErr,
    dbcrDBVerInv,
    dbcrDBUpgrCanceled,
    dbcrDBBkUpErr,
    dbcrDBUpgrErr,
    dbcrFailed
};

enum TTableInfoCheckResult { tcr_OK = 0, tcr_EmptyCheck, tcr_InvalidCreated, tcr_ErrorInfo };

enum TDBBackupResult { dbbr_OK = 0, dbbr_ExclConnErr, dbbr_CopyErr, dbbr_ReconnErr, dbbr_Exc };

// Where the database file's size stands against its limits.
enum TDBSizeLevel { dbslNormal = 0, dbslWarning, dbslStop, dbslOverLimit };

class EKLDBNoConnError : public Exception
{
public:
    using Exception::Exception;
};

class EKLDBInfoError : public Exception
{
public:
    using Exception::Exception;
};

class EKLDBVersError : public Exception
{
public:
    using Exception::Exception;
};

class EKLDBUpgrError : public Exception
{
public:
    using Exception::Exception;
};

class EDBBackupErr : public Exception
{
public:
    using Exception::Exception;
};

class EDBRestoreErr : public Exception
{
public:
    using Exception::Exception;
};

// The database settings as the settings tree holds them at the moment of reading.
struct TDBSettings
{
    QString DBFile;
    QString Password;
    QString BackupDir;
};

// One structural change of an upgrade step: a column added to a table.
struct TDBAddColumn
{
    QString Table;
    QString Column;
    QString Definition;
};

// One upgrade step: the columns it adds and the version it records, all in one transaction.
struct TDBUpgradeStep
{
    QString FromVersion;
    QString ToVersion;
    QList<TDBAddColumn> Columns;
};

// The program's one connection to its database file, with the checks, the upgrade and the
// backup copies around it.
class TDM
{
public:
    static inline const QString DBCurrentVersion = QStringLiteral("1.40.1");
    static inline const QString DBFirstVersion = QStringLiteral("1.0.1");
    static constexpr quint64 DBSizeWarning = 1825361101ULL;
    static constexpr quint64 DBSizeStop = 2040109466ULL;
    static constexpr quint64 DBSizeLimit = 2147483648ULL;

    TDM();
    ~TDM();
    Q_DISABLE_COPY_MOVE(TDM)

    // "DBConn.DBFile", "DBConn.Password" and "DBConn.DBBackupDir" of the main settings tree;
    // EKLDBError while the tree or a key is missing.
    [[nodiscard]] static TDBSettings Settings();
    // Told after every opening (true) and closing (false) of the connection.
    void SetConnectionObserver(std::function<void(bool connected)> observer);
    void SetCopyProgress(TCopyProgress progress);

    [[nodiscard]] TDBProvider DBProvider() const;
    void SetDBProvider(TDBProvider provider);
    [[nodiscard]] static TDBProvider DBProviderFromName(const QString& name);
    [[nodiscard]] static QString DBProviderName(TDBProvider provider);

    [[nodiscard]] TDBConnectResult DBConnect(const QString& sProvider, const QString& sDBFile, const QString& sDBPass,
                                             bool bShared, QString& sDetails);
    [[nodiscard]] TDBConnectResult DBConnect(bool bShared, QString& sDetails);
    void DBDisconnect();
    void DBConnectExclusive(const QString& sProvider, const QString& sDBFile, const QString& sDBPass);
    void DBReconnectExclusive(const QString& sProvider, const QString& sDBFile, const QString& sDBPass);
    void DBReconnectExclusive();
    void DBReconnectDefault();
    [[nodiscard]] bool DBIsConnExclusive() const;
    [[nodiscard]] bool IsConnected() const;
    // The connection every data module queries through.
    [[nodiscard]] TSqlConnection& UConn();
    // Refuses with EKLDBNoConnError on a closed connection unless asked to open it.
    void EnsureConnected(bool ForceConnection);
    // Runs one statement with bound values and returns the rows it changed.
    int UniExecuteSQL(const QString& SqlCommand, const QVariantList& Params, bool ForceConnection);

    [[nodiscard]] TTableInfoCheckResult DBTableInfoCheckData(QString& sVer, QDateTime& dCreated, QString& sResDetails);
    void DBCheck();
    void DBUpgrade();
    void DBAlter1_0_1_to_1_30_1();
    void DBAlter1_30_1_to_1_40_1();

    [[nodiscard]] TDBBackupResult DBBackup(const QString& sArchFolder, QString& sArchDBFileName, QString& sErrDetails);
    void DBBackup(const QString& sDBBackupFileNameTo);
    void DBRestore(const QString& sDBBackupFileNameFrom);

    // The program-wide DBVersion and DBFileSize this module writes.
    [[nodiscard]] QString DBVersion() const;
    [[nodiscard]] quint64 DBFileSize() const;
    [[nodiscard]] static TDBSizeLevel DBSizeLevel(quint64 size);

    // The text of a creation time that the Info row's integrity value enciphers.
    [[nodiscard]] static QString DBCreatedCheckText(const QDateTime& created);
    [[nodiscard]] static const QList<TDBUpgradeStep>& DBUpgradeSteps();
    // The tables of the first file version with their fixed rows and the Info row.
    static void DBCreateBaseSchema(TSqlConnection& connection, const QDateTime& created);
    // Runs one step in its own transaction; columns already there are left as they are, so a
    // step interrupted before its commit can simply run again.
    static void DBApplyUpgradeStep(TSqlConnection& connection, const TDBUpgradeStep& step);
    // A new empty database file of the current version; refuses to overwrite an existing file.
    static void DBCreateDatabaseFile(const QString& sDBFile, const QString& sDBPass);

private:
    void OpenConnection(const QString& sDBFile, const QString& sDBPass, bool bShared);
    void CloseConnection(bool keepLock);
    void RunUpgradeStep(const QString& fromVersion);
    static QString ReadInfoVersion(TSqlConnection& connection);
    TDBConnectResult UpgradeDialogue(const QString& sProvider, const QString& sDBFile, const QString& sDBPass,
                                     bool bShared, QString& sDetails);
    TDBConnectResult ConnectedCheck(QString& sDetails) const;
    // Closes the connection and reports why.
    TDBConnectResult Refused(TDBConnectResult result, const QString& details, QString& sDetails);
    // Takes the file exclusively (the current file when sDBFile is empty); false leaves it closed.
    bool TryReconnectExclusive(const QString& sDBFile, const QString& sDBPass);
    void CopyFileOver(const QString& from, const QString& dbFile, const QString& password) const;

    TSqlConnection fConn;
    TDBPresenceLock fLock;
    TDBProvider fDBProvider = dbpAccess;
    std::function<void(bool)> fObserver;
    TCopyProgress fCopyProgress;
    QString fConnFile;
    QString fConnPassword;
};
