/*
 * Manages the program's single database connection in TDM: opening it under a file lock in shared
 * or exclusive mode, checking the Info table's version and integrity value, upgrading old files in
 * committed steps, creating new files, and copying the file out for backup or back in for restore.
 * DBConnect is the entry point: it opens the file through OpenConnection and runs DBCheck, and a
 * lower version leads into UpgradeDialogue, which may back up, then upgrade, then call DBConnect
 * again. Backup, restore and upgrade first take an exclusive hold, then close the connection while
 * keeping the lock, so the copy or alteration runs with no other holder; DBReconnectDefault
 * afterwards returns to a shared connection. The last opened file and password are remembered for
 * later reopening, and the version and file size live in the globals ::DBVersion and ::DBFileSize.
 */
#include "data/DataBase.h"
#include "foundation/KalderAlerts.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Line break used between the parts of every message built in this file.
const QString CrLf = QStringLiteral("\r\n");

// The structure of the first file version. Column sizes are checked so that a text never grows
// beyond what the file format promises its readers.
const char* const BaseSchema[] = {
    "CREATE TABLE Info ("
    " idInfo INTEGER,"
    " Version TEXT COLLATE NOCASE,"
    " Created TEXT,"
    " Check1 TEXT)",

    "CREATE TABLE Symbol ("
    " SymbolNazwa TEXT NOT NULL COLLATE NOCASE PRIMARY KEY,"
    " SymbolOpis TEXT COLLATE NOCASE)",

    "CREATE TABLE Osoba ("
    " idOsoba INTEGER PRIMARY KEY AUTOINCREMENT,"
    " OsobaidPlat INTEGER,"
    " OsobaSymbolNazwa TEXT COLLATE NOCASE,"
    " OsobaNIP TEXT COLLATE NOCASE CHECK (length(OsobaNIP) <= 255),"
    " OsobaNIPTrim TEXT COLLATE NOCASE CHECK (length(OsobaNIPTrim) <= 255),"
    " OsobaImiePierwsze TEXT COLLATE NOCASE CHECK (length(OsobaImiePierwsze) <= 255),"
    " OsobaNazwisko TEXT COLLATE NOCASE CHECK (length(OsobaNazwisko) <= 255),"
    " OsobaPelnaNazwa TEXT COLLATE NOCASE CHECK (length(OsobaPelnaNazwa) <= 255),"
    " OsobaDataUrodzenia TEXT,"
    " OsobaPesel TEXT COLLATE NOCASE,"
    " OsobaRegon TEXT COLLATE NOCASE,"
    " OsobaMiejsceUrodzenia TEXT COLLATE NOCASE,"
    " OsobaImieOjca TEXT COLLATE NOCASE,"
    " OsobaImieMatki TEXT COLLATE NOCASE)",

    "CREATE TABLE PlatnikNew ("
    " idPlat INTEGER PRIMARY KEY AUTOINCREMENT,"
    " PlatWybrany INTEGER NOT NULL DEFAULT 0 CHECK (PlatWybrany IN (0, 1)),"
    " PlatNazwImieNazwa TEXT COLLATE NOCASE CHECK (length(PlatNazwImieNazwa) <= 50),"
    " PlatUlica TEXT COLLATE NOCASE CHECK (length(PlatUlica) <= 50),"
    " PlatKod TEXT COLLATE NOCASE CHECK (length(PlatKod) <= 50),"
    " PlatMiejsce TEXT COLLATE NOCASE CHECK (length(PlatMiejsce) <= 50),"
    " PlatInfo TEXT COLLATE NOCASE CHECK (length(PlatInfo) <= 50),"
    " PlatidOsoba INTEGER)",

    "CREATE TABLE DokumentNew ("
    " idDok INTEGER PRIMARY KEY AUTOINCREMENT,"
    " DokIdPlat INTEGER,"
    " DokIdOsoba1 INTEGER,"
    " DokIdOsoba2 INTEGER,"
    " DokKodFormularza TEXT COLLATE NOCASE CHECK (length(DokKodFormularza) <= 255),"
    " DokOkres TEXT COLLATE NOCASE CHECK (length(DokOkres) <= 255),"
    " DokCelZlozenia TEXT COLLATE NOCASE CHECK (length(DokCelZlozenia) <= 255),"
    " DokKolejnaWersja INTEGER,"
    " DokPodpisany INTEGER NOT NULL DEFAULT 0 CHECK (DokPodpisany IN (0, 1)),"
    " DokBramkaTest INTEGER NOT NULL DEFAULT 0 CHECK (DokBramkaTest IN (0, 1)),"
    " DokWyslany INTEGER NOT NULL DEFAULT 0 CHECK (DokWyslany IN (0, 1)),"
    " DokWyslanyId TEXT COLLATE NOCASE CHECK (length(DokWyslanyId) <= 255),"
    " DokWyslanyData TEXT,"
    " DokWyslanyStatusHttp INTEGER,"
    " DokWyslanyStatusHttpOpis TEXT COLLATE NOCASE,"
    " DokWyslanyStatus TEXT COLLATE NOCASE CHECK (length(DokWyslanyStatus) <= 50),"
    " DokWyslanyStatusOpis TEXT COLLATE NOCASE,"
    " DokPotwierdzony INTEGER NOT NULL DEFAULT 0 CHECK (DokPotwierdzony IN (0, 1)),"
    " DokPotwierdzonyData TEXT,"
    " DokPotwierdzonyStatusHttp INTEGER,"
    " DokPotwierdzonyStatusHttpOpis TEXT COLLATE NOCASE,"
    " DokPotwierdzonyStatus TEXT COLLATE NOCASE CHECK (length(DokPotwierdzonyStatus) <= 50),"
    " DokPotwierdzonyStatusOpis TEXT COLLATE NOCASE,"
    " DokPotwierdzonyKod INTEGER,"
    " DokIdZestaw INTEGER)",

    "CREATE TABLE DokumentZalacznik ("
    " idZal INTEGER PRIMARY KEY AUTOINCREMENT,"
    " ZalIdDok INTEGER,"
    " ZalSymbolNazwa TEXT COLLATE NOCASE,"
    " ZalPlikRozszerzenie TEXT COLLATE NOCASE,"
    " ZalPlik BLOB)",

    "CREATE INDEX DokumentNewDokIdPlat ON DokumentNew (DokIdPlat)",
    "CREATE INDEX DokumentZalacznikZalIdDok ON DokumentZalacznik (ZalIdDok)",
    "CREATE INDEX OsobaNIPTrim ON Osoba (OsobaNIPTrim)",
    "CREATE INDEX PlatnikNewPlatidOsoba ON PlatnikNew (PlatidOsoba)",
};

QString ErrorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

const QString UpgradeInstruction = QStringLiteral("Aktualizacja bazy danych");

// Shows a two-button question under the upgrade heading; callers treat TaskMessageFirstButton as
// yes and any other answer as no.
int Ask(const QString& question, TKLMessageIcon icon)
{
    return ShowTaskMessage(UpgradeInstruction, question, QString(), QString(), 2, icon);
}

// A message with no choice to make.
void Inform(const QString& text)
{
    ShowTaskMessage(UpgradeInstruction, text, QString(), QString(), 0, kmiInformation);
}

// A query with LIMIT 0 returns no rows but still reports the column names, so the columns are
// listed without reading data; names match case-insensitively.
bool ColumnExists(TSqlConnection& connection, const QString& table, const QString& column)
{
    // The table name comes from the program's own step list, never from outside.
    TSqlStatement probe(connection, QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(table));
    for (int i = 0; i < probe.ColumnCount(); ++i)
        if (probe.ColumnName(i).compare(column, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

const QString CopyProgressTitle = QStringLiteral("Kopiuję plik");

// Shared by both DBBackup overloads as the text given when the exclusive hold cannot be taken.
const QString ExclusiveBackupRefused =
    QStringLiteral("Próba połączenia z bazą danych w trybie wyłączności nie powiodła się - wykonanie kopii pliku "
                   "bazy zostało anulowane.")
    + CrLf
    + QStringLiteral("Przed ponowną próbą archiwizacji upewnij się, że program nie jest uruchomiony na żadnych z "
                     "pozostałych stanowisk.");

}  // namespace

TDM::TDM() = default;

TDM::~TDM()
{
    // Whoever listened may be gone already; nobody is told about the last close.
    fObserver = nullptr;
    // Releases the lock as well, so nothing keeps the file held once the object is gone.
    CloseConnection(false);
}

// Reads the database file name, password and backup folder from the program settings; throws when
// the settings are not loaded or any of the three entries is missing, so a caller gets all three
// or an exception.
TDBSettings TDM::Settings()
{
    if (!AppParams)
        throw EKLDBError(QStringLiteral("Brak ustawień programu - nie można odczytać parametrów bazy danych."));
    const auto read = [](const QString& name) {
        const TAppParam* param = AppParams->ByName(name);
        if (!param)
            throw EKLDBError(QStringLiteral("Brak ustawienia %1.").arg(name));
        return param->AsString();
    };
    return {read(QStringLiteral("DBConn.DBFile")), read(QStringLiteral("DBConn.Password")),
            read(QStringLiteral("DBConn.DBBackupDir"))};
}

// The observer hears true after each successful open and false after each close of a connection
// that was open.
void TDM::SetConnectionObserver(std::function<void(bool)> observer)
{
    fObserver = std::move(observer);
}

// The progress callback is handed to every file copy this class makes.
void TDM::SetCopyProgress(TCopyProgress progress)
{
    fCopyProgress = std::move(progress);
}

TDBProvider TDM::DBProvider() const
{
    return fDBProvider;
}

void TDM::SetDBProvider(TDBProvider provider)
{
    fDBProvider = provider;
}

// Case-insensitive: "mysql" and "MySQL" both give dbpMySQL, and any name not listed gives
// dbpUnknown.
TDBProvider TDM::DBProviderFromName(const QString& name)
{
    const QString upper = name.toUpper();
    if (upper == QLatin1String("ACCESS"))
        return dbpAccess;
    if (upper == QLatin1String("MYSQL"))
        return dbpMySQL;
    if (upper == QLatin1String("POSTGRESQL"))
        return dbpPostgreQSL;
    return dbpUnknown;
}

// The name for dbpAccess is what DBConnect(bool, QString&) and DBReconnectExclusive() pass back to
// DBProviderFromName, which maps it to dbpAccess again.
QString TDM::DBProviderName(TDBProvider provider)
{
    switch (provider) {
    case dbpAccess:
        return QStringLiteral("Access");
    case dbpMySQL:
        return QStringLiteral("MySQL");
    case dbpPostgreQSL:
        return QStringLiteral("PostgrSQL");
    case dbpUnknown:
        break;
    }
    return QStringLiteral("nieznany");
}

// Takes the lock in the requested mode before the SQL open; when the open throws, the lock is
// released before the exception goes on.
void TDM::OpenConnection(const QString& sDBFile, const QString& sDBPass, bool bShared)
{
    const TDBLockMode mode = bShared ? dblmShared : dblmExclusive;
    // The lock is kept across this close, so a hold on the same file can change mode below instead
    // of being dropped.
    if (fConn.IsOpen())
        CloseConnection(true);
    QString lockErr;
    // An exclusive hold kept across a file copy changes mode in place, so nobody can slip in
    // between the copy and the reopening.
    const bool sameFile = fLock.IsHeld() && QFileInfo(fLock.DBFile()) == QFileInfo(sDBFile);
    const bool locked = sameFile ? fLock.TryChangeMode(mode, lockErr) : fLock.TryAcquire(sDBFile, mode, lockErr);
    // A failed mode change also releases the old hold, so the caller is left with no lock rather
    // than one in the old mode.
    if (!locked) {
        if (sameFile)
            fLock.Release();
        throw EKLDBError(lockErr);
    }
    try {
        fConn.Open(sDBFile, sDBPass);
    } catch (...) {
        fLock.Release();
        throw;
    }
    // Remembered so that EnsureConnected and DBReconnectExclusive() reopen this file, not the one
    // in the settings; they stay set after a close.
    fConnFile = sDBFile;
    fConnPassword = sDBPass;
    if (fObserver)
        fObserver(true);
}

// keepLock is true only between steps that must not let another holder in: a mode change or a file
// copy.
void TDM::CloseConnection(bool keepLock)
{
    const bool wasOpen = fConn.IsOpen();
    fConn.Close();
    if (!keepLock)
        fLock.Release();
    if (wasOpen && fObserver)
        fObserver(false);
}

// Missing provider or missing file gives dbcrConfigErr before any connection is touched; refusals
// after a successful open go through Refused, which disconnects first.
TDBConnectResult TDM::DBConnect(const QString& sProvider, const QString& sDBFile, const QString& sDBPass, bool bShared,
                                QString& sDetails)
{
    sDetails.clear();
    // This checks the provider set by SetDBProvider, while the check below checks the name passed
    // in; both must mean Access.
    if (fDBProvider == dbpUnknown) {
        sDetails = QStringLiteral("Nie wskazano dostawcy danych - połączenie nie jest możliwe.");
        return dbcrConfigErr;
    }
    if (!QFileInfo(sDBFile).isFile()) {
        sDetails = QStringLiteral("Brak wskazanego pliku bazy danych - połączenie nie jest możliwe.");
        return dbcrConfigErr;
    }

    try {
        // Drops any earlier connection together with its lock, so the new file is locked from
        // scratch and never changes mode in place.
        if (fConn.IsOpen() || fLock.IsHeld())
            CloseConnection(false);
        if (DBProviderFromName(sProvider) != dbpAccess)
            throw EKLDBError(QStringLiteral("Nieobsługiwany dostawca danych: %1").arg(sProvider));
        OpenConnection(sDBFile, sDBPass, bShared);
    } catch (const std::exception& e) {
        sDetails = ErrorText(e);
        return dbcrExc;
    }

    ::DBFileSize = 0;
    try {
        ::DBFileSize = GetFileSize64(sDBFile);
    } catch (const std::exception&) {
        ::DBFileSize = 0;  // an unreadable size does not stop the connect
    }

    try {
        ::DBVersion.clear();
        // DBCheck returns only when the file's version equals DBCurrentVersion; EKLDBInfoError
        // means Info could not be read or checked, while EKLDBVersError means it was read and
        // ::DBVersion holds the version found.
        DBCheck();
        return ConnectedCheck(sDetails);
    } catch (const EKLDBInfoError& e) {
        return Refused(dbcrDBVerErr,
                       QStringLiteral("Połączenie z bazą danych nie jest możliwe - próba ustalenia wersji bazy danych "
                                      "zakończyła się niepowodzeniem (")
                           + ErrorText(e) + QStringLiteral(")."),
                       sDetails);
    } catch (const EKLDBVersError& e) {
        // Results as DBCheck reads them: 0 equal, 1 file newer, 2 file older, anything else not
        // comparable; a file at 1.0.1 against a higher current version gives 2 and leads into the
        // upgrade dialogue.
        switch (CompareVersionTexts(::DBVersion, DBCurrentVersion, 1)) {
        case 1:
            return Refused(dbcrDBVerInv,
                           QStringLiteral("Połączenie z bazą danych nie jest możliwe - wersja bazy danych (")
                               + ::DBVersion + QStringLiteral(") jest wyższa niż dozwolona (") + DBCurrentVersion
                               + QStringLiteral(")."),
                           sDetails);
        case 0:
            return ConnectedCheck(sDetails);
        case 2:
            return UpgradeDialogue(sProvider, sDBFile, sDBPass, bShared, sDetails);
        default:
            return Refused(
                dbcrDBVerErr,
                QStringLiteral("Połączenie z bazą danych nie jest możliwe - próba porównania wersji bazy danych, "
                               "z którą próbuje połączyć się program z wersją przez ten program obsługiwaną "
                               "nie powiodła się (")
                    + ErrorText(e) + QStringLiteral(")."),
                sDetails);
        }
    } catch (const std::exception& e) {
        return Refused(dbcrDBVerErr,
                       QStringLiteral("Połączenie z bazą danych nie jest możliwe - próba ustalenia wersji bazy danych "
                                      "wywołała niespodziewany wyjątek:")
                           + CrLf + ErrorText(e),
                       sDetails);
    }
}

// Uses the settings' file and password with the provider set by SetDBProvider; unreadable settings
// give dbcrConfigErr, not an exception.
TDBConnectResult TDM::DBConnect(bool bShared, QString& sDetails)
{
    TDBSettings settings;
    try {
        settings = Settings();
    } catch (const std::exception& e) {
        sDetails = ErrorText(e);
        return dbcrConfigErr;
    }
    return DBConnect(DBProviderName(fDBProvider), settings.DBFile, settings.Password, bShared, sDetails);
}

// Disconnects first, so a refused connect leaves no connection and no lock behind.
TDBConnectResult TDM::Refused(TDBConnectResult result, const QString& details, QString& sDetails)
{
    DBDisconnect();
    sDetails = details;
    return result;
}

// Covers a check that ended without an exception but also without an open connection.
TDBConnectResult TDM::ConnectedCheck(QString& sDetails) const
{
    if (fConn.IsOpen())
        return dbcrOk;
    sDetails = QStringLiteral("Procedura połączenia z bazą danych została zakończona, jednak z nienanej przyczyny "
                              "połączenie nie doszło do skutku.");
    return dbcrFailed;
}

// Two questions: whether to upgrade at all, where no gives dbcrDBUpgrCanceled, and whether to back
// up first, where a failed backup stops everything before the file is changed. DBUpgrade leaves
// the database disconnected, so a full DBConnect follows.
TDBConnectResult TDM::UpgradeDialogue(const QString& sProvider, const QString& sDBFile, const QString& sDBPass,
                                      bool bShared, QString& sDetails)
{
    // A copy of the version from before the upgrade, needed to tell in the upgrade-error branch
    // whether any step committed.
    const QString version = ::DBVersion;
    const QString question =
        QStringLiteral("Baza danych (") + version + QStringLiteral(") wymaga aktualizacji do wersji ")
        + DBCurrentVersion + CrLf + QStringLiteral("Czy wykonać ją teraz?") + CrLf + CrLf
        + QStringLiteral("Przed aktualizacją program umożliwi wykonanie kopii bazy danych w katalogu archiwum, ")
        + QStringLiteral("dlatego upewnij się, że w przypadku instalacji wielostanowiskowej program nie jest "
                         "uruchomiony na żadnym z pozostałych stanowisk roboczych.");
    if (Ask(question, kmiWarning) != TaskMessageFirstButton) {
        return Refused(dbcrDBUpgrCanceled,
                       QStringLiteral("Połączenie z bazą danych nie jest możliwe - wersja bazy danych (") + version
                           + QStringLiteral(") jest niższa niż dozwolona (") + DBCurrentVersion + QStringLiteral(")."),
                       sDetails);
    }
    try {
        if (Ask(QStringLiteral("Czy wykonać kopię bazy danych przed próbą jej aktualizacji?"), kmiQuestion)
            == TaskMessageFirstButton) {
            QString archName;
            QString errDetails;
            // DBBackup fills archName with the archive it wrote and errDetails with the reason on
            // failure.
            if (DBBackup(Settings().BackupDir, archName, errDetails) != dbbr_OK)
                throw EDBBackupErr(errDetails);
            const QFileInfo arch(archName);
            Inform(QStringLiteral("Kopia bazy danych została wykonana poprawnie.") + CrLf + CrLf
                   + QStringLiteral("Plik archiwum: ") + CrLf + arch.fileName() + CrLf + CrLf
                   + QStringLiteral("Katalog archiwum: ") + CrLf + QDir::toNativeSeparators(arch.absolutePath()));
        }
        DBUpgrade();
        Inform(QStringLiteral("Procedura aktualizacji bazy danych do wersji 1.40.1 została zakończona.") + CrLf + CrLf
               + QStringLiteral("Program spróbuje teraz połączyć się ze zaktualizowaną bazą danych."));
        // Whatever the second connect found is what the caller hears, also a newer version.
        return DBConnect(sProvider, sDBFile, sDBPass, bShared, sDetails);
    } catch (const EDBBackupErr& e) {
        return Refused(dbcrDBBkUpErr,
                       QStringLiteral("Połączenie z bazą danych nie jest możliwe - próba jej archiwizacji przed "
                                      "aktualizacją zakończyłą się błędem: ")
                           + ErrorText(e),
                       sDetails);
    } catch (const EKLDBUpgrError& e) {
        DBDisconnect();
        // Each step commits on its own: say where the file really stands. The look goes through a
        // connection of its own, so the windows are not told of a connection that is refused.
        QString now;
        try {
            TSqlConnection probe;
            probe.Open(sDBFile, sDBPass);
            now = ReadInfoVersion(probe);
        } catch (const std::exception&) {
            now.clear();
        }
        // No readable version, or the old one, means no step committed; any other version means an
        // earlier step committed and a later one failed, for example a 1.0.1 file read back as
        // 1.30.1.
        const QString state = now.isEmpty() || now == version
                                  ? QStringLiteral("Baza danych została przywrócona do pierwotnej wersji.")
                                  : QStringLiteral("Baza danych została częściowo zaktualizowana do wersji ") + now
                                        + QStringLiteral("; ponowne połączenie dokończy aktualizację.");
        return Refused(dbcrDBUpgrErr,
                       QStringLiteral("Połączenie z bazą danych nie jest możliwe - próba jej aktualizacji zakończyłą "
                                      "się błędem: ")
                           + ErrorText(e) + CrLf + CrLf + state,
                       sDetails);
    } catch (const std::exception& e) {
        return Refused(
            dbcrExc,
            QStringLiteral("Połączenie z bazą danych nie jest możliwe - próba jej archiwizacji lub aktualizacji "
                           "wywołała niespodziewany wyjątek:")
                + CrLf + ErrorText(e),
            sDetails);
    }
}

// Any failure while closing comes out as EKLDBError.
void TDM::DBDisconnect()
{
    try {
        CloseConnection(false);
    } catch (const std::exception& e) {
        throw EKLDBError(ErrorText(e));
    }
}

// Keeps the lock while closing, so OpenConnection can turn a hold on the same file into an
// exclusive one in place instead of releasing it and acquiring it again.
void TDM::DBConnectExclusive(const QString& sProvider, const QString& sDBFile, const QString& sDBPass)
{
    if (fConn.IsOpen())
        CloseConnection(true);
    if (DBProviderFromName(sProvider) != dbpAccess)
        throw EKLDBError(QStringLiteral("Nieobsługiwany dostawca danych: %1").arg(sProvider));
    OpenConnection(sDBFile, sDBPass, false);
}

void TDM::DBReconnectExclusive(const QString& sProvider, const QString& sDBFile, const QString& sDBPass)
{
    DBConnectExclusive(sProvider, sDBFile, sDBPass);
}

// Reopens the last file this object opened, or the settings' file when none has been opened yet.
void TDM::DBReconnectExclusive()
{
    const QString file = fConnFile.isEmpty() ? Settings().DBFile : fConnFile;
    const QString password = fConnFile.isEmpty() ? Settings().Password : fConnPassword;
    DBReconnectExclusive(DBProviderName(fDBProvider), file, password);
}

// Always the settings' file in shared mode; the lock is kept across the close, so an exclusive
// hold on that file becomes shared with no gap between.
void TDM::DBReconnectDefault()
{
    if (fConn.IsOpen())
        CloseConnection(true);
    if (fDBProvider != dbpAccess)
        throw EKLDBError(QStringLiteral("Nieobsługiwany dostawca danych: %1").arg(DBProviderName(fDBProvider)));
    const TDBSettings settings = Settings();
    OpenConnection(settings.DBFile, settings.Password, true);
}

// True only when the connection is open and the lock is held in exclusive mode.
bool TDM::DBIsConnExclusive() const
{
    if (fDBProvider != dbpAccess)
        throw Exception(QStringLiteral("Funkcja DBIsConnExclusive nie obsługuje providera innego niż Access."));
    return fConn.IsOpen() && fLock.IsHeld() && fLock.Mode() == dblmExclusive;
}

bool TDM::IsConnected() const
{
    return fConn.IsOpen();
}

TSqlConnection& TDM::UConn()
{
    return fConn;
}

// Without ForceConnection a closed connection is an error; with it, the last file (or the
// settings' file) is reopened in shared mode.
void TDM::EnsureConnected(bool ForceConnection)
{
    if (fConn.IsOpen())
        return;
    if (!ForceConnection)
        throw EKLDBNoConnError(QStringLiteral("Brak połączenia z bazą danych, nie można wykonać polecenia SQL."));
    const QString file = fConnFile.isEmpty() ? Settings().DBFile : fConnFile;
    const QString password = fConnFile.isEmpty() ? Settings().Password : fConnPassword;
    OpenConnection(file, password, true);
}

// Params[0] binds to placeholder 1, Params[1] to 2, and so on; the result is what Execute returns.
int TDM::UniExecuteSQL(const QString& SqlCommand, const QVariantList& Params, bool ForceConnection)
{
    EnsureConnected(ForceConnection);
    TSqlStatement statement(fConn, SqlCommand);
    for (int i = 0; i < Params.size(); ++i)
        statement.Bind(i + 1, Params.at(i));
    return statement.Execute();
}

// Only the first row counts; a table with no rows gives an empty string, which callers treat as an
// unreadable version.
QString TDM::ReadInfoVersion(TSqlConnection& connection)
{
    TSqlStatement query(connection, QStringLiteral("SELECT Version FROM Info"));
    if (!query.Next())
        return QString();
    return query.Text(0);
}

// Reads every Info row and checks the first: Check1 must decrypt to the text DBCreatedCheckText
// makes from Created, and Created must not lie in the future. Only then is the result tcr_OK;
// every failure is returned as a result with details, never thrown. A connection opened here is
// closed again, while one already open stays open.
TTableInfoCheckResult TDM::DBTableInfoCheckData(QString& sVer, QDateTime& dCreated, QString& sResDetails)
{
    sVer.clear();
    sResDetails.clear();
    dCreated = QDateTime();
    const bool wasOpen = fConn.IsOpen();
    TTableInfoCheckResult result = tcr_ErrorInfo;
    try {
        if (fDBProvider != dbpAccess)
            throw EKLDBInfoError(QStringLiteral("Puste polecenie SQL."));
        EnsureConnected(true);
        TSqlStatement query(fConn, QStringLiteral("SELECT Version, Created, Check1 FROM Info"));
        int rows = 0;
        QString version;
        QDateTime created;
        QString check1;
        while (query.Next()) {
            if (++rows == 1) {
                version = query.Text(0);
                created = query.DateTime(1);
                check1 = query.Text(2);
            }
        }
        // Only a single row says which version the file is; of several none is believed.
        if (rows == 1) {
            sVer = version;
            dCreated = created;
        }
        if (rows > 1) {
            sResDetails = QStringLiteral("Tablica Info zawiera więcej niż jeden rekord.");
        } else if (rows == 0) {
            sResDetails = QStringLiteral("Tablica Info nie zawiera żadnych danych.");
        } else if (check1.isEmpty()) {
            result = tcr_EmptyCheck;
            sResDetails = QStringLiteral("Puste pole Check1 w tablicy Info.");
        } else {
            // Check1 was written by DBCreateBaseSchema from the stored Created value, so a Created
            // changed afterwards no longer matches.
            if (AesDecryptText(check1) != DBCreatedCheckText(dCreated)) {
                result = tcr_InvalidCreated;
                sResDetails = QStringLiteral("Niepoprawna wartość w polu Created tablicy Info (wariant 01).");
            } else if (dCreated > QDateTime::currentDateTime()) {
                result = tcr_InvalidCreated;
                sResDetails = QStringLiteral("Niepoprawna wartość w polu Created tablicy Info (wariant 02).");
            } else {
                result = tcr_OK;
                sResDetails = QStringLiteral("Odczyt danych z tablicy Info został wykonany poprawnie.");
            }
        }
    } catch (const std::exception& e) {
        result = tcr_ErrorInfo;
        sResDetails = QStringLiteral("Próba odczytu danych z tablicy Info wywołała wyjątek: ") + ErrorText(e);
    }
    if (!wasOpen && fConn.IsOpen())
        CloseConnection(false);
    return result;
}

// Two stages: the first only proves that Info can be queried, turning any failure into one
// EKLDBInfoError; the second checks the data and compares versions, setting ::DBVersion before the
// comparison so DBConnect can read it after a version error.
void TDM::DBCheck()
{
    ::DBVersion.clear();
    try {
        try {
            if (fDBProvider != dbpAccess)
                throw EKLDBInfoError(QStringLiteral("Puste polecenie SQL."));
            EnsureConnected(true);
            TSqlStatement probe(fConn, QStringLiteral("SELECT * FROM Info"));
            (void)probe.Next();
        } catch (const std::exception&) {
            throw EKLDBInfoError(QStringLiteral("Brak lub błąd odczytu tablicy Info."));
        }
        QString version;
        QDateTime created;
        QString details;
        if (DBTableInfoCheckData(version, created, details) != tcr_OK)
            throw EKLDBInfoError(QStringLiteral("Wystąpił problem podczas próby ustalenia wersji bazy danych "
                                                "(DBTableInfoCheckData <> tcr_OK)."));
        ::DBVersion = version;
        const QString prefix = QStringLiteral("Wersja bazy danych (") + version;
        switch (CompareVersionTexts(version, DBCurrentVersion, 1)) {
        case 0:
            return;
        case 1:
            throw EKLDBVersError(
                prefix
                + QStringLiteral("), z którą próbuje połączyć się program jest wyższa niż wersja przez "
                                 "niego obsługiwana (")
                + DBCurrentVersion + QStringLiteral(")."));
        case 2:
            throw EKLDBVersError(
                prefix
                + QStringLiteral("), z którą próbuje połączyć się program jest niższa niż wersja przez "
                                 "niego obsługiwana (")
                + DBCurrentVersion + QStringLiteral(")."));
        default:
            throw EKLDBVersError(
                prefix
                + QStringLiteral("), z którą próbuje połączyć się program nie mogła zostać porównana z "
                                 "wersją przez niego obsługiwaną (")
                + DBCurrentVersion + QStringLiteral(")."));
        }
    } catch (const EKLDBInfoError&) {
        // Info and version errors pass on unchanged; anything else is wrapped as an info error,
        // which DBConnect reports as a failure to read the version.
        throw;
    } catch (const EKLDBVersError&) {
        throw;
    } catch (const std::exception& e) {
        throw EKLDBInfoError(QStringLiteral("Metoda DBCheck wywołała niespodziewany wyjątek: ") + ErrorText(e));
    }
}

void TDM::DBUpgrade()
{
    // A table that cannot be read at all is not an upgrade failure: it passes on as it is.
    if (fDBProvider != dbpAccess)
        throw EKLSqlError(QStringLiteral("Puste polecenie SQL."));
    EnsureConnected(true);
    const QString version = ReadInfoVersion(fConn);
    if (version.isEmpty())
        throw EKLDBUpgrError(QStringLiteral("Błąd odczytu wersji bazy danych - aktualzacja nie jest możliwa."));
    // Only the two versions with a path to 1.40.1 are accepted: 1.0.1 runs both steps, 1.30.1 only
    // the second.
    if (version != QLatin1String("1.0.1") && version != QLatin1String("1.30.1"))
        throw EKLDBUpgrError(QStringLiteral("Nierozpoznana lub niepoprawna wersja bazy danych: ") + version
                             + QStringLiteral(" - aktualizacja nie jest możliwa."));
    try {
        // Processes pending events other than user input before the exclusive work; done only when
        // an application object exists.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // Adding columns runs with the file held exclusively.
        DBReconnectExclusive();
        if (version == QLatin1String("1.0.1"))
            DBAlter1_0_1_to_1_30_1();
        DBAlter1_30_1_to_1_40_1();
        // The database is left disconnected after success as well as failure; the caller
        // reconnects.
        DBDisconnect();
    } catch (const EKLDBUpgrError&) {
        DBDisconnect();
        throw;
    } catch (const std::exception& e) {
        // Any other failure is reported as an upgrade error, so UpgradeDialogue checks how far the
        // file got.
        DBDisconnect();
        throw EKLDBUpgrError(ErrorText(e));
    }
}

// Finds the step by its starting version; an unknown version throws before any connection is
// changed.
void TDM::RunUpgradeStep(const QString& fromVersion)
{
    const QList<TDBUpgradeStep>& steps = DBUpgradeSteps();
    const auto step = std::find_if(steps.cbegin(), steps.cend(),
                                   [&](const TDBUpgradeStep& s) { return s.FromVersion == fromVersion; });
    if (step == steps.cend())
        throw EKLDBUpgrError(QStringLiteral("Nierozpoznana lub niepoprawna wersja bazy danych: ") + fromVersion
                             + QStringLiteral(" - aktualizacja nie jest możliwa."));
    try {
        // Reconnects only when not already exclusive, so the second of two steps reuses the hold
        // of the first.
        if (!DBIsConnExclusive())
            DBReconnectExclusive();
        DBApplyUpgradeStep(fConn, *step);
    } catch (const EKLDBUpgrError&) {
        throw;
    } catch (const std::exception& e) {
        throw EKLDBUpgrError(ErrorText(e));
    }
}

void TDM::DBAlter1_0_1_to_1_30_1()
{
    RunUpgradeStep(QStringLiteral("1.0.1"));
}

void TDM::DBAlter1_30_1_to_1_40_1()
{
    RunUpgradeStep(QStringLiteral("1.30.1"));
}

const QList<TDBUpgradeStep>& TDM::DBUpgradeSteps()
{
    static const QList<TDBUpgradeStep> steps = {
        {QStringLiteral("1.0.1"),
         QStringLiteral("1.30.1"),
         {{QStringLiteral("DokumentNew"), QStringLiteral("DokArch"),
           QStringLiteral("INTEGER NOT NULL DEFAULT 0 CHECK (DokArch IN (0, 1))")},
          {QStringLiteral("PlatnikNew"), QStringLiteral("PlatArch"),
           QStringLiteral("INTEGER NOT NULL DEFAULT 0 CHECK (PlatArch IN (0, 1))")}}},
        {QStringLiteral("1.30.1"), QStringLiteral("1.40.1"), {}},
    };
    return steps;
}

// Column additions and the version change commit together. Columns that already exist are skipped,
// so a step can run again over a file that has them. An update touching no row, meaning no Info
// row with idInfo 1, throws before Commit.
void TDM::DBApplyUpgradeStep(TSqlConnection& connection, const TDBUpgradeStep& step)
{
    TSqlTransaction transaction(connection);
    for (const TDBAddColumn& column : step.Columns) {
        if (!ColumnExists(connection, column.Table, column.Column))
            connection.Execute(
                QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(column.Table, column.Column, column.Definition));
    }
    TSqlStatement update(connection, QStringLiteral("UPDATE Info SET Version = ?1 WHERE idInfo = ?2"));
    update.Bind(1, step.ToVersion);
    update.Bind(2, 1);
    if (update.Execute() == 0)
        throw EKLDBUpgrError(QStringLiteral("Nieudana próba zapisania nowej wersji pliku bazy danych w tablicy Info."));
    transaction.Commit();
}

// Creates every table and index, the two symbol rows and the single Info row in one transaction.
void TDM::DBCreateBaseSchema(TSqlConnection& connection, const QDateTime& created)
{
    TSqlTransaction transaction(connection);
    for (const char* sql : BaseSchema)
        connection.Execute(QString::fromLatin1(sql));
    TSqlStatement symbol(connection, QStringLiteral("INSERT INTO Symbol (SymbolNazwa, SymbolOpis) VALUES (?1, ?2)"));
    const QList<QPair<QString, QString>> symbols = {
        {QStringLiteral("OSFIZ"), QStringLiteral("Osoba fizyczna")},
        {QStringLiteral("OSNIEFIZ"), QStringLiteral("Osoba niefizyczna")},
    };
    for (const auto& row : symbols) {
        // Reset lets the same prepared insert run again with new values.
        symbol.Reset();
        symbol.Bind(1, row.first);
        symbol.Bind(2, row.second);
        symbol.Execute();
    }
    // The stored text is what a reader gets back, so the integrity value is made from it.
    const QDateTime stored = SqlDateTimeFromText(SqlDateTimeText(created));
    TSqlStatement info(connection,
                       QStringLiteral("INSERT INTO Info (idInfo, Version, Created, Check1) VALUES (?1, ?2, ?3, ?4)"));
    info.Bind(1, 1);
    // A new file starts at DBFirstVersion; the upgrade steps applied afterwards raise it.
    info.Bind(2, DBFirstVersion);
    info.Bind(3, stored);
    info.Bind(4, AesEncryptText(DBCreatedCheckText(stored)));
    info.Execute();
    transaction.Commit();
}

void TDM::DBCreateDatabaseFile(const QString& sDBFile, const QString& sDBPass)
{
    if (QFileInfo::exists(sDBFile))
        throw EKLDBError(QStringLiteral("Plik bazy danych już istnieje: %1").arg(sDBFile));
    const QFileInfo target(sDBFile);
    if (!QDir().mkpath(target.absolutePath()))
        throw EKLDBError(QStringLiteral("Nie można utworzyć katalogu %1").arg(target.absolutePath()));
    // Built under a temporary name, so a half-made file never carries the database's name.
    QTemporaryFile temp(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        throw EKLDBError(QStringLiteral("Nie można utworzyć pliku %1: %2").arg(sDBFile, temp.errorString()));
    // Closed so the SQL connection opens the file on its own; the name stays reserved until temp
    // is destroyed.
    temp.close();
    {
        TSqlConnection connection;
        connection.Open(temp.fileName(), sDBPass, somExisting);
        DBCreateBaseSchema(connection, QDateTime::currentDateTime());
        // Applies every step in list order, so a new file ends at the last step's version.
        for (const TDBUpgradeStep& step : DBUpgradeSteps())
            DBApplyUpgradeStep(connection, step);
    }
    if (!QFile::rename(temp.fileName(), sDBFile))
        throw EKLDBError(QStringLiteral("Nie można utworzyć pliku bazy danych %1").arg(sDBFile));
    // Auto-removal is switched off only after a successful rename; an exception at any earlier
    // point deletes the temporary file when temp goes out of scope.
    temp.setAutoRemove(false);
}

QString TDM::DBVersion() const
{
    return ::DBVersion;
}

quint64 TDM::DBFileSize() const
{
    return ::DBFileSize;
}

// Thresholds are checked from the top down: a size equal to DBSizeLimit is not over the limit,
// while a size equal to DBSizeStop or DBSizeWarning already reaches that level.
TDBSizeLevel TDM::DBSizeLevel(quint64 size)
{
    if (size > DBSizeLimit)
        return dbslOverLimit;
    if (size >= DBSizeStop)
        return dbslStop;
    if (size >= DBSizeWarning)
        return dbslWarning;
    return dbslNormal;
}

QString TDM::DBCreatedCheckText(const QDateTime& created)
{
    // The creation time as a day count from 30 December 1899 with the time as its fraction,
    // always with a dot, whatever the machine's locale.
    double days = 0.0;
    if (created.isValid()) {
        days = double(QDate(1899, 12, 30).daysTo(created.date()))
               + double(created.time().msecsSinceStartOfDay()) / 86400000.0;
    }
    // For example 31 December 1899 at 12:00 gives 1 + 43200000 / 86400000 = 1.5, written as
    // "1.500000"; an invalid time gives "0.000000".
    return QString::asprintf("%8.6f", days);
}

// Replaces the database file with another file in three steps: copy into a temporary file beside
// it, open that copy once to prove it can be used, then rename it over the target, so the old file
// stays whole until the rename.
void TDM::CopyFileOver(const QString& from, const QString& dbFile, const QString& password) const
{
    const QFileInfo target(dbFile);
    // Reserves a name beside the database, on the same file system, so the last step is a rename.
    QTemporaryFile temp(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        throw EKLFunError(QStringLiteral("Nie można utworzyć pliku tymczasowego: %1").arg(temp.errorString()));
    temp.close();
    try {
        ShellCopyFile(CopyProgressTitle, from, false, temp.fileName(), fCopyProgress);
    } catch (const EKLFunError&) {
        // Every copy failure is reported with the same fixed text.
        throw EKLFunError(QStringLiteral("FileOperationEng.Execute Error"));
    }
    {
        // A copy the program could not open later is refused now, while the old file is whole.
        TSqlConnection probe;
        probe.Open(temp.fileName(), password, somExisting);
    }
    // The new file keeps the permissions of the one it replaces.
    if (target.exists())
        QFile::setPermissions(temp.fileName(), QFile::permissions(dbFile));
    const QByteArray fromName = QFile::encodeName(temp.fileName());
    const QByteArray toName = QFile::encodeName(target.absoluteFilePath());
    // On POSIX, rename replaces an existing target in a single step.
    if (std::rename(fromName.constData(), toName.constData()) != 0)
        throw EKLFunError(QStringLiteral("Nie można zastąpić pliku %1: %2")
                              .arg(dbFile, QString::fromLocal8Bit(std::strerror(errno))));
    // From here on the file carries the database's name and must not be deleted with temp.
    temp.setAutoRemove(false);
    // The new name must survive a power cut as well as the content did.
    const int dir = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// An empty file name means the last opened or the settings' file. Any failure, and any result that
// is not exclusive, ends with connection and lock closed and false.
bool TDM::TryReconnectExclusive(const QString& sDBFile, const QString& sDBPass)
{
    try {
        if (sDBFile.isEmpty())
            DBReconnectExclusive();
        else
            DBReconnectExclusive(DBProviderName(fDBProvider), sDBFile, sDBPass);
    } catch (const std::exception&) {
        CloseConnection(false);
    }
    if (DBIsConnExclusive())
        return true;
    CloseConnection(false);
    return false;
}

// Takes an exclusive hold, then closes the connection but keeps the lock while BackUpFile copies,
// so no other holder can change the file during the copy; afterwards the connection returns to
// shared. Each failure leaves nothing open and gives its own result code.
TDBBackupResult TDM::DBBackup(const QString& sArchFolder, QString& sArchDBFileName, QString& sErrDetails)
{
    sErrDetails.clear();
    try {
        if (!TryReconnectExclusive(QString(), QString())) {
            sErrDetails = ExclusiveBackupRefused;
            return dbbr_ExclConnErr;
        }
        // The file name is taken from the open connection before it is closed for the copy.
        const QString dbFile = fConn.FileName();
        try {
            CloseConnection(true);
            QString archName;
            BackUpFile(dbFile, sArchFolder, archName, bumShellCopy, fCopyProgress);
            sArchDBFileName = QFileInfo(archName).absoluteFilePath();
        } catch (const std::exception& e) {
            CloseConnection(false);
            sErrDetails = QStringLiteral("Próba wykonania kopii pliku bazy danych wywołałą niespodziewany wyjątek: ")
                          + ErrorText(e);
            return dbbr_CopyErr;
        }
        try {
            DBReconnectDefault();
        } catch (const std::exception& e) {
            CloseConnection(false);
            sErrDetails = QStringLiteral("Próba ponownego połączenia się z bazą danych po udanym wykonaniu archiwum "
                                         "wywołała niespodziewany wyjątek: ")
                          + ErrorText(e);
            return dbbr_ReconnErr;
        }
        return dbbr_OK;
    } catch (const std::exception& e) {
        CloseConnection(false);
        sErrDetails = QStringLiteral("Próba wykonania kopii archiwalnej pliku bazy danych wywołała niespodziewany "
                                     "wyjątek: ")
                      + ErrorText(e);
        return dbbr_Exc;
    }
}

void TDM::DBBackup(const QString& sDBBackupFileNameTo)
{
    if (!TryReconnectExclusive(QString(), QString()))
        throw EDBBackupErr(ExclusiveBackupRefused);
    try {
        CloseConnection(true);
        const QString dbFile = Settings().DBFile;
        // Copying the database onto itself is refused, comparing absolute paths.
        if (QFileInfo(sDBBackupFileNameTo).absoluteFilePath() == QFileInfo(dbFile).absoluteFilePath())
            throw EKLFunError(QStringLiteral("Plik kopii nie może być plikiem bazy danych."));
        try {
            ShellCopyFile(CopyProgressTitle, dbFile, false, sDBBackupFileNameTo, fCopyProgress);
        } catch (const EKLFunError&) {
            // The copy failed or the user stopped it; the named backup has always said it this way.
            throw EKLFunError(QStringLiteral("FileOperationEng.Execute Erro"));
        }
    } catch (const std::exception& e) {
        CloseConnection(false);
        throw EDBBackupErr(QStringLiteral("Próba wykonania kopii pliku bazy danych wywołałą niespodziewany wyjątek: ")
                           + ErrorText(e));
    }
    try {
        DBReconnectDefault();
    } catch (const std::exception& e) {
        CloseConnection(false);
        throw EDBBackupErr(QStringLiteral("Próba ponownego połączenia się z bazą danych po udanym wykonaniu archiwum "
                                          "wywołała niespodziewany wyjątek: ")
                           + ErrorText(e));
    }
}

// The settings are read first, so the exclusive hold and the copy both use the settings' file.
void TDM::DBRestore(const QString& sDBBackupFileNameFrom)
{
    TDBSettings settings;
    try {
        settings = Settings();
    } catch (const std::exception& e) {
        throw EDBRestoreErr(ErrorText(e));
    }
    if (!TryReconnectExclusive(settings.DBFile, settings.Password)) {
        throw EDBRestoreErr(QStringLiteral("Próba połączenia z bazą danych w trybie wyłączności nie powiodła się "
                                           "(odtworzenie kopii pliku bazy zostało anulowane).")
                            + CrLf + CrLf
                            + QStringLiteral("Przed ponowną próbą upewnij się, że plik bazy danych nie jest otwarty "
                                             "(na innym stanowisku lub za pomocą programu innego niż Vantor)."));
    }
    try {
        CloseConnection(true);
        // A copy that is the database file itself is refused before anything is overwritten.
        if (QFileInfo(sDBBackupFileNameFrom).absoluteFilePath() == QFileInfo(settings.DBFile).absoluteFilePath())
            throw EKLFunError(QStringLiteral("Plik kopii jest plikiem bazy danych."));
        // Runs while the lock is still held from the exclusive connection.
        CopyFileOver(sDBBackupFileNameFrom, settings.DBFile, settings.Password);
    } catch (const std::exception& e) {
        CloseConnection(false);
        throw EDBRestoreErr(QStringLiteral("Próba odtworzenia kopii pliku bazy danych nie powiodła się (")
                            + ErrorText(e) + QStringLiteral(")."));
    }
    // With no user logged in, the restored file is left closed and unlocked; otherwise a shared
    // connection follows.
    if (!UserLoggedIn) {
        CloseConnection(false);
        return;
    }
    try {
        DBReconnectDefault();
    } catch (const std::exception& e) {
        CloseConnection(false);
        throw EDBRestoreErr(QStringLiteral("Próba ponownego połączenia się z bazą danych po udanym jej odtworzeniu z "
                                           "kopii nie powiodła się (")
                            + ErrorText(e) + QStringLiteral(")."));
    }
}
