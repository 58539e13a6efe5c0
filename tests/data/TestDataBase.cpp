/*
 * Exercises the database module TDM through Qt Test: shared and exclusive connects, password
 * checks, the Info table check, version checks and stepwise upgrades, file-size levels, new files,
 * backups and restores. Before each case, init gives it a fresh folder and points the application
 * parameters at a database file there. Most cases then build that file with CreateTestDatabase
 * before a TDM connects to it. Dialogs are answered in order by a TScriptedPresenter, and the
 * messages it records are checked afterwards. A second workstation is this same executable started
 * with --hold-shared or --connect-shared, which main sends to RunAsOtherWorkstation instead of the
 * test runner, while connection and copy-progress callbacks let cases watch or stop work mid-way.
 */
#include "data/DataBase.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Shared by every file created here and passed on the helper process's command line, so both
// processes open the same encrypted file with the same key.
const QString Password = QStringLiteral("7096");

// Keeps only the content text of each shown message, in the order shown, so cases can index or
// compare them as plain strings.
QStringList Contents(const TScriptedPresenter& presenter)
{
    QStringList contents;
    for (const TKLMessage& message : presenter.Shown())
        contents << message.fContent;
    return contents;
}

// Lists plain files only, sorted, so the QStringList comparisons do not depend on directory order;
// lock files such as Vantor.ldb are listed too.
QStringList Files(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files);
    std::sort(names.begin(), names.end());
    return names;
}

// Decodes as UTF-8 because the messages carry non-ASCII letters that a Latin-1 conversion would
// mangle.
QString Text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// A second workstation, this test program run again, that keeps the file open shared until
// StopHolding.
bool StartHoldingShared(QProcess& holder, const QString& dbFile)
{
    // main recognises exactly these three arguments and runs the helper. The child prints "ready"
    // only after its shared connect succeeded, so waiting up to 30 s for that line guarantees the
    // file is held before the case goes on; a "failed" line or a timeout returns false.
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-shared"), dbFile, Password});
    return holder.waitForStarted() && holder.waitForReadyRead(30000) && holder.readLine().trimmed() == "ready";
}

bool StopHolding(QProcess& holder)
{
    // Closing the child's stdin ends its getline loop, so it returns 0; success needs a normal
    // exit within 30 s.
    holder.closeWriteChannel();
    return holder.waitForFinished(30000) && holder.exitStatus() == QProcess::NormalExit && holder.exitCode() == 0;
}

}  // namespace

// Qt Test runs each private slot as a case, calling init before every one; a slot ending in _data
// supplies the named rows its partner fetches with QFETCH.
class TestDataBase : public QObject
{
    Q_OBJECT

private slots:
    // Runs once: the cypher, the program folder and the Params store must exist before any TDM
    // reads parameters.
    void initTestCase();
    // Shuts down in the reverse order of initTestCase, Params before the cypher.
    void cleanupTestCase();
    // Gives each case a new folder and resets the globals, so no state from an earlier case leaks
    // in.
    void init();
    void ConnectsWithTheRightPasswordOnly_data();
    void ConnectsWithTheRightPasswordOnly();
    void MissingFileIsAConfigurationError();
    void ExclusiveConnectRefusedWhileAnotherProcessHoldsTheFile();
    void SharedConnectRefusedDuringExclusiveWork();
    void FileSizeIsMeasuredAgainstTheLimits_data();
    void FileSizeIsMeasuredAgainstTheLimits();
    void InfoCheckFindsEveryFault_data();
    void InfoCheckFindsEveryFault();
    void FutureCreationTimeIsRefused();
    void CreationTimeTextIgnoresTheLocale();
    void VersionCheckRefusesWhatItCannotUse_data();
    void VersionCheckRefusesWhatItCannotUse();
    void OldFileIsUpgradedToTheCurrentVersion_data();
    void OldFileIsUpgradedToTheCurrentVersion();
    void DeclinedUpgradeLeavesTheFileAlone();
    void FailedUpgradeStepCanRunAgainToTheEnd_data();
    void FailedUpgradeStepCanRunAgainToTheEnd();
    void UpgradeRefusedLeavesTheVersion_data();
    void UpgradeRefusedLeavesTheVersion();
    void UpgradeNeedsTheVersionOfTheFile_data();
    void UpgradeNeedsTheVersionOfTheFile();
    void UpgradeWithBackupKeepsACopyOfTheOldFile();
    void NewDatabaseFileHasTheCurrentSchema();
    void TimeStampedBackupCopiesAndReconnects();
    void NamedBackupCancelledLeavesNoCopy();
    void RestoreBringsBackTheCopy();
    void FailedRestoreLeavesTheOldDatabaseWhole_data();
    void FailedRestoreLeavesTheOldDatabaseWhole();

private:
    // A current database file with a few rows, connected shared.
    [[nodiscard]] bool CreateAndConnect(TDM& dm, QString& details) const;
    // Folder of the running case, such as .../case3; Archiwum below it is the configured backup
    // folder.
    QString fFolder;
    // Always fFolder + "/Vantor.mdb"; the DBConn.DBFile parameter points here, so the
    // parameter-reading DBConnect overload opens this file.
    QString fDBFile;
    // Owns the temporary folders handed out by NewFolder; created once in initTestCase.
    std::unique_ptr<TTestEnvironment> fEnv;
    // Incremented before use, so the first case gets case1 and no two cases share a folder.
    int fCase = 0;
};

void TestDataBase::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    KalderCypherInit();
    InitKalderFunParms(fEnv->NewFolder(QStringLiteral("program")) + QStringLiteral("/Vantor"), 104);
    ParamsInit();
}

void TestDataBase::cleanupTestCase()
{
    ParamsDone();
    KalderCypherDone();
}

void TestDataBase::init()
{
    // The pre-increment names each folder after the running case, so one case's files never
    // collide with another's.
    fFolder = fEnv->NewFolder(QStringLiteral("case%1").arg(++fCase));
    fDBFile = fFolder + QStringLiteral("/Vantor.mdb");
    // DBConnect(bool, QString&) and a second TDM read these three parameters, which is why they
    // must be reset for every case.
    AppParams->ByName(QStringLiteral("DBConn.DBFile"))->SetAsString(fDBFile);
    AppParams->ByName(QStringLiteral("DBConn.Password"))->SetAsString(Password);
    AppParams->ByName(QStringLiteral("DBConn.DBBackupDir"))->SetAsString(fFolder + QStringLiteral("/Archiwum"));
    // UserLoggedIn decides whether a restore reconnects afterwards (see RestoreBringsBackTheCopy),
    // so it starts false.
    UserLoggedIn = false;
    DBFileSize = 0;
    DBVersion.clear();
}

bool TestDataBase::CreateAndConnect(TDM& dm, QString& details) const
{
    // Built at the current version, so the connect runs no upgrade dialogs; the true argument asks
    // for a shared connection.
    CreateTestDatabase(fDBFile, Password, TDM::DBCurrentVersion);
    return dm.DBConnect(true, details) == dbcrOk && dm.IsConnected();
}

// Rows give the password the file is created with, the password offered on connect, and the
// expected TDBConnectResult; an unencrypted file opens with an empty password.
void TestDataBase::ConnectsWithTheRightPasswordOnly_data()
{
    QTest::addColumn<QString>("filePassword");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("expected");
    QTest::newRow("right") << Password << Password << int(dbcrOk);
    QTest::newRow("wrong") << Password << "7069" << int(dbcrExc);
    QTest::newRow("none given") << Password << "" << int(dbcrExc);
    QTest::newRow("unencrypted file") << ""
                                      << "" << int(dbcrOk);
}

void TestDataBase::ConnectsWithTheRightPasswordOnly()
{
    QFETCH(QString, filePassword);
    QFETCH(QString, password);
    QFETCH(int, expected);
    CreateTestDatabase(fDBFile, filePassword, TDM::DBCurrentVersion);
    TDM dm;
    QList<bool> events;
    // Records true for each connect and false for each disconnect the module reports.
    dm.SetConnectionObserver([&](bool connected) { events << connected; });
    QString details;
    // This overload takes the provider name, file and password directly instead of reading the
    // DBConn parameters.
    QCOMPARE(int(dm.DBConnect(QStringLiteral("Access"), fDBFile, password, true, details)), expected);
    if (expected == dbcrOk) {
        QVERIFY2(details.isEmpty(), qPrintable(details));
        QVERIFY(dm.IsConnected());
        QVERIFY(!dm.DBIsConnExclusive());
        // The version is read from the Info table during the connect.
        QCOMPARE(dm.DBVersion(), QStringLiteral("1.40.1"));
        QCOMPARE(events, QList<bool>{true});
        // Connecting again closes first, and the frame hears both.
        QCOMPARE(int(dm.DBConnect(QStringLiteral("Access"), fDBFile, password, true, details)), int(dbcrOk));
        QCOMPARE(events, (QList<bool>{true, false, true}));
    } else {
        // A refused password leaves the connection closed, the observer silent and the measured
        // file size at zero.
        QVERIFY2(details.contains(QStringLiteral("Niepoprawne hasło bazy danych")), qPrintable(details));
        QVERIFY(!dm.IsConnected());
        QCOMPARE(dm.DBFileSize(), quint64(0));
        QVERIFY(events.isEmpty());
    }
}

void TestDataBase::MissingFileIsAConfigurationError()
{
    TDM dm;
    QString details;
    // A successful connect first, so there is a measured size to compare after the failures.
    QVERIFY(CreateAndConnect(dm, details));
    const quint64 size = dm.DBFileSize();
    QCOMPARE(size, quint64(QFileInfo(fDBFile).size()));
    // A missing file is reported as a configuration error rather than an exception, and the size
    // measured for the earlier file stays.
    QCOMPARE(dm.DBConnect(QStringLiteral("Access"), fFolder + QStringLiteral("/Brak.mdb"), Password, true, details),
             dbcrConfigErr);
    QCOMPARE(details, QStringLiteral("Brak wskazanego pliku bazy danych - połączenie nie jest możliwe."));
    QCOMPARE(dm.DBFileSize(), size);
    // With no provider, the parameter-reading connect stops with a configuration error of its own.
    dm.SetDBProvider(dbpUnknown);
    QCOMPARE(dm.DBConnect(true, details), dbcrConfigErr);
    QCOMPARE(details, QStringLiteral("Nie wskazano dostawcy danych - połączenie nie jest możliwe."));
}

void TestDataBase::ExclusiveConnectRefusedWhileAnotherProcessHoldsTheFile()
{
    CreateTestDatabase(fDBFile, Password, TDM::DBCurrentVersion);
    QProcess holder;
    // The helper now holds a shared connection, as another workstation would.
    QVERIFY(StartHoldingShared(holder, fDBFile));

    TDM dm;
    QString details;
    // false asks for exclusive access, which the held file refuses with a message naming another
    // workstation.
    QCOMPARE(dm.DBConnect(QStringLiteral("Access"), fDBFile, Password, false, details), dbcrExc);
    QVERIFY2(details.contains(QStringLiteral("otwarty na innym stanowisku")), qPrintable(details));
    QVERIFY(!dm.IsConnected());

    // Shared use beside the other process is what several workstations do every day.
    QCOMPARE(dm.DBConnect(true, details), dbcrOk);
    QString archName;
    // A backup must reopen the file exclusively; failing that, it writes nothing into Archiwum and
    // leaves this connection closed.
    QCOMPARE(dm.DBBackup(fFolder + QStringLiteral("/Archiwum"), archName, details), dbbr_ExclConnErr);
    QVERIFY(details.startsWith(QStringLiteral("Próba połączenia z bazą danych w trybie wyłączności nie powiodła się")));
    QVERIFY(details.endsWith(QStringLiteral("nie jest uruchomiony na żadnych z pozostałych stanowisk.")));
    QVERIFY(QDir(fFolder + QStringLiteral("/Archiwum")).entryList(QDir::Files).isEmpty());
    QVERIFY(!dm.IsConnected());
    try {
        // A restore is refused the same way while the file is held, and says the restore was
        // cancelled.
        dm.DBRestore(fDBFile);
        QFAIL("restore ran while the file was in use");
    } catch (const EDBRestoreErr& e) {
        QVERIFY(Text(e).contains(QStringLiteral("odtworzenie kopii pliku bazy zostało anulowane")));
    }

    // Once the helper has disconnected and exited, an exclusive connect succeeds.
    QVERIFY(StopHolding(holder));
    QCOMPARE(dm.DBConnect(QStringLiteral("Access"), fDBFile, Password, false, details), dbcrOk);
    QVERIFY(dm.DBIsConnExclusive());
}

void TestDataBase::SharedConnectRefusedDuringExclusiveWork()
{
    TDM dm;
    QString details;
    QVERIFY(CreateAndConnect(dm, details));

    // Another workstation tries to log in while the copy runs, after the connection was closed for it.
    int otherResult = -1;
    bool copyWasRunning = false;
    // The callback fires during the copy. On the first call with bytes copied it notes whether the
    // connection is closed, then runs the helper synchronously. The helper's exit code is its own
    // connect result, and otherResult < 0 makes that happen once. Returning true lets the copy go
    // on.
    dm.SetCopyProgress([&](const QString&, qint64 copied, qint64) {
        if (copied > 0 && otherResult < 0) {
            copyWasRunning = !dm.IsConnected();
            otherResult = QProcess::execute(QCoreApplication::applicationFilePath(),
                                            {QStringLiteral("--connect-shared"), fDBFile, Password});
        }
        return true;
    });
    QString archName;
    // dbcrExc from the helper shows the backup keeps the file exclusively locked for the whole
    // copy.
    QCOMPARE(dm.DBBackup(fFolder + QStringLiteral("/Archiwum"), archName, details), dbbr_OK);
    QVERIFY(copyWasRunning);
    QCOMPARE(otherResult, int(dbcrExc));

    // The callback is cleared so it does not fire again during the reconnects below.
    dm.SetCopyProgress({});
    // While dm holds the file exclusively, a second TDM reading the same parameters is refused;
    // after DBReconnectDefault returns dm to shared mode it connects.
    dm.DBReconnectExclusive();
    TDM other;
    QCOMPARE(other.DBConnect(true, details), dbcrExc);
    QVERIFY2(details.contains(QStringLiteral("trybie wyłączności")), qPrintable(details));
    dm.DBReconnectDefault();
    QCOMPARE(other.DBConnect(true, details), dbcrOk);
}

void TestDataBase::FileSizeIsMeasuredAgainstTheLimits_data()
{
    // Rows pair a file size in bytes with the TDBSizeLevel expected for it.
    QTest::addColumn<quint64>("size");
    QTest::addColumn<int>("level");
    // The first two rows differ by one byte, which is where Normal turns into Warning.
    QTest::newRow("one byte below the warning") << quint64(1825361100) << int(dbslNormal);
    QTest::newRow("warning") << quint64(1825361101) << int(dbslWarning);
    QTest::newRow("stop") << quint64(2040109466) << int(dbslStop);
    // 2^31 = 2147483648 itself is still Stop; one byte more is OverLimit.
    QTest::newRow("the file limit itself") << quint64(2147483648ULL) << int(dbslStop);
    QTest::newRow("beyond 2^31") << quint64(2147483649ULL) << int(dbslOverLimit);
    // 4294967397 is 2^32 + 101, so a size cut to 32 bits would read as 101 and land in Normal
    // instead of OverLimit.
    QTest::newRow("beyond 2^32") << quint64(4294967397ULL) << int(dbslOverLimit);
}

void TestDataBase::FileSizeIsMeasuredAgainstTheLimits()
{
    QFETCH(quint64, size);
    QFETCH(int, level);
    CreateTestDatabase(fDBFile, Password, TDM::DBCurrentVersion);
    {
        QFile file(fDBFile);
        QVERIFY(file.resize(qint64(size)));  // sparse: the filler takes no disk space
    }
    TDM dm;
    QString details;
    // The connect still succeeds on the enlarged file, and DBFileSize reports the full 64-bit
    // size.
    QCOMPARE(dm.DBConnect(true, details), dbcrOk);
    QCOMPARE(dm.DBFileSize(), size);
    // DBSizeLevel is static and needs only the byte count.
    QCOMPARE(int(TDM::DBSizeLevel(dm.DBFileSize())), level);
}

void TestDataBase::InfoCheckFindsEveryFault_data()
{
    // Rows give SQL run on a fresh current file (empty means none), the expected result, the exact
    // details text and the version expected back.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("version");
    QTest::newRow("sound") << "" << int(tcr_OK) << "Odczyt danych z tablicy Info został wykonany poprawnie." << "1.40.1";
    QTest::newRow("two rows") << "INSERT INTO Info SELECT * FROM Info" << int(tcr_ErrorInfo)
                              << "Tablica Info zawiera więcej niż jeden rekord." << "";
    QTest::newRow("no row") << "DELETE FROM Info" << int(tcr_ErrorInfo) << "Tablica Info nie zawiera żadnych danych."
                            << "";
    QTest::newRow("empty Check1") << "UPDATE Info SET Check1 = ''" << int(tcr_EmptyCheck)
                                  << "Puste pole Check1 w tablicy Info." << "1.40.1";
    // Created is changed without re-encrypting Check1, so the two no longer match; a Check1 that
    // cannot be decrypted reports the same variant 01.
    QTest::newRow("Created changed") << "UPDATE Info SET Created = '2020-01-01T00:00:00.000'" << int(tcr_InvalidCreated)
                                     << "Niepoprawna wartość w polu Created tablicy Info (wariant 01)." << "1.40.1";
    QTest::newRow("Check1 not a cipher text") << "UPDATE Info SET Check1 = 'abc'" << int(tcr_InvalidCreated)
                                              << "Niepoprawna wartość w polu Created tablicy Info (wariant 01)."
                                              << "1.40.1";
    // When the table is missing, the SQLite error text is appended to the details.
    QTest::newRow("no table") << "DROP TABLE Info" << int(tcr_ErrorInfo)
                              << "Próba odczytu danych z tablicy Info wywołała wyjątek: no such table: Info" << "";
}

void TestDataBase::InfoCheckFindsEveryFault()
{
    QFETCH(QString, sql);
    QFETCH(int, result);
    QFETCH(QString, details);
    QFETCH(QString, version);
    CreateTestDatabase(fDBFile, Password, TDM::DBCurrentVersion);
    if (!sql.isEmpty())
        ExecuteOn(fDBFile, Password, sql);
    TDM dm;
    // The outputs start with a non-empty version and a valid time, so the case sees that rows
    // other than exactly one clear both instead of leaving them.
    QString sVer = QStringLiteral("stale");
    QDateTime created = QDateTime::currentDateTime();
    QString resDetails;
    QCOMPARE(int(dm.DBTableInfoCheckData(sVer, created, resDetails)), result);
    QCOMPARE(resDetails, details);
    QVERIFY(!dm.IsConnected());  // opened for the check only
    // The version and creation time are read from a single row only.
    QCOMPARE(sVer, version);
    // A valid creation time comes back exactly when a version was read.
    QCOMPARE(created.isValid(), !version.isEmpty());
}

void TestDataBase::FutureCreationTimeIsRefused()
{
    CreateTestDatabase(fDBFile, Password, TDM::DBCurrentVersion);
    // Two days ahead at 08:00 lies in the future whatever the time of day the case runs.
    const QDateTime future(QDate::currentDate().addDays(2), QTime(8, 0));
    {
        TSqlConnection connection;
        connection.Open(fDBFile, Password);
        // Check1 is encrypted from the same text DBCreatedCheckText builds for the new time, so it
        // stays consistent and only the future-date rule can refuse the file.
        TSqlStatement update(connection, QStringLiteral("UPDATE Info SET Created = ?1, Check1 = ?2"));
        update.Bind(1, future);
        update.Bind(2, AesEncryptText(TDM::DBCreatedCheckText(future)));
        QCOMPARE(update.Execute(), 1);
    }
    TDM dm;
    QString version;
    QDateTime created;
    QString details;
    // Variant 02 is the future-date failure; the time read is still handed back.
    QCOMPARE(dm.DBTableInfoCheckData(version, created, details), tcr_InvalidCreated);
    QCOMPARE(details, QStringLiteral("Niepoprawna wartość w polu Created tablicy Info (wariant 02)."));
    QCOMPARE(created, future);
    // The connect runs the same Info check, so it stops with the version error.
    QCOMPARE(dm.DBConnect(true, details), dbcrDBVerErr);
}

void TestDataBase::CreationTimeTextIgnoresTheLocale()
{
    // Day 45123 after 30 December 1899 is 16 July 2023; noon is half a day.
    const QLocale saved;
    // Polish uses a comma as decimal separator; the text must still use a point.
    QLocale::setDefault(QLocale(QLocale::Polish));
    const QString text = TDM::DBCreatedCheckText(QDateTime(QDate(2023, 7, 16), QTime(12, 0)));
    // The default locale is restored before any comparison, because a failed QCOMPARE returns at
    // once and would leave other cases running under Polish.
    QLocale::setDefault(saved);
    QCOMPARE(text, QStringLiteral("45123.500000"));
    // Six hours is a quarter day, so day 0 at 06:00 gives 0.250000.
    QCOMPARE(TDM::DBCreatedCheckText(QDateTime(QDate(1899, 12, 30), QTime(6, 0))), QStringLiteral("0.250000"));
}

void TestDataBase::VersionCheckRefusesWhatItCannotUse_data()
{
    // Rows give SQL that spoils the version, the expected connect result and the exact details
    // text.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("details");
    QTest::newRow("newer") << "UPDATE Info SET Version = '2.0.0'" << int(dbcrDBVerInv)
                           << "Połączenie z bazą danych nie jest możliwe - wersja bazy danych (2.0.0) jest wyższa niż "
                              "dozwolona (1.40.1).";
    // A two-part version cannot be compared with the three-part current one, so it is an error
    // rather than an older version.
    QTest::newRow("two parts") << "UPDATE Info SET Version = '1.40'" << int(dbcrDBVerErr)
                               << "Połączenie z bazą danych nie jest możliwe - próba porównania wersji bazy danych, z "
                                  "którą próbuje połączyć się program z wersją przez ten program obsługiwaną nie "
                                  "powiodła się (Wersja bazy danych (1.40), z którą próbuje połączyć się program nie "
                                  "mogła zostać porównana z wersją przez niego obsługiwaną (1.40.1).).";
    QTest::newRow("two Info rows") << "INSERT INTO Info SELECT * FROM Info" << int(dbcrDBVerErr)
                                   << "Połączenie z bazą danych nie jest możliwe - próba ustalenia wersji bazy danych "
                                      "zakończyła się niepowodzeniem (Wystąpił problem podczas próby ustalenia wersji "
                                      "bazy danych (DBTableInfoCheckData <> tcr_OK).).";
    QTest::newRow("no Info table") << "DROP TABLE Info" << int(dbcrDBVerErr)
                                   << "Połączenie z bazą danych nie jest możliwe - próba ustalenia wersji bazy danych "
                                      "zakończyła się niepowodzeniem (Brak lub błąd odczytu tablicy Info.).";
}

void TestDataBase::VersionCheckRefusesWhatItCannotUse()
{
    QFETCH(QString, sql);
    QFETCH(int, result);
    QFETCH(QString, details);
    CreateTestDatabase(fDBFile, Password, TDM::DBCurrentVersion);
    ExecuteOn(fDBFile, Password, sql);
    TDM dm;
    QString sDetails;
    QCOMPARE(int(dm.DBConnect(true, sDetails)), result);
    QVERIFY2(sDetails == details, qPrintable(sDetails));
    // A refused version leaves the connection closed, yet the file size was already measured.
    QVERIFY(!dm.IsConnected());
    QVERIFY(dm.DBFileSize() > 0);
}

void TestDataBase::OldFileIsUpgradedToTheCurrentVersion_data()
{
    QTest::addColumn<QString>("version");
    // Both older versions must end at 1.40.1; 1.0.1 passes through 1.30.1 on the way, as
    // FailedUpgradeStepCanRunAgainToTheEnd shows.
    QTest::newRow("1.0.1") << "1.0.1";
    QTest::newRow("1.30.1") << "1.30.1";
}

void TestDataBase::OldFileIsUpgradedToTheCurrentVersion()
{
    QFETCH(QString, version);
    CreateTestDatabase(fDBFile, Password, version);
    const qint64 documents = CountRows(fDBFile, Password, QStringLiteral("DokumentNew"));
    TDM dm;
    TScriptedPresenter presenter;
    // Answers in order: Tak agrees to the upgrade, Nie declines the backup, OK closes the final
    // message.
    presenter.AnswerButton(QStringLiteral("Tak"));
    presenter.AnswerButton(QStringLiteral("Nie"));
    presenter.AnswerButton(QStringLiteral("OK"));
    QString details;
    QCOMPARE(dm.DBConnect(true, details), dbcrOk);
    QVERIFY2(details.isEmpty(), qPrintable(details));
    // Unexpected stays empty only when no dialog appeared beyond the three scripted answers.
    QVERIFY(presenter.Unexpected().isEmpty());
    QCOMPARE(presenter.Shown().size(), 3);
    QCOMPARE(presenter.Shown().first().fInstruction, QStringLiteral("Aktualizacja bazy danych"));
    QCOMPARE(presenter.Shown().first().fIcon, kmiWarning);
    const QStringList shown = Contents(presenter);
    QVERIFY(dm.IsConnected());
    QVERIFY(!dm.DBIsConnExclusive());
    QCOMPARE(dm.DBVersion(), QStringLiteral("1.40.1"));
    // The first message names the file's version and the target, with Windows line endings.
    QVERIFY(shown.value(0).startsWith(QStringLiteral("Baza danych (") + version
                                      + QStringLiteral(") wymaga aktualizacji do wersji 1.40.1\r\n")));
    QVERIFY(shown.last().startsWith(
        QStringLiteral("Procedura aktualizacji bazy danych do wersji 1.40.1 została zakończona.")));

    // The upgrade keeps every document and sets DokArch to 0 on each: the sum is 0 and no row is
    // NULL.
    TSqlStatement rows(dm.UConn(),
                       QStringLiteral("SELECT count(*), sum(DokArch), sum(DokArch IS NULL) FROM DokumentNew"));
    QVERIFY(rows.Next());
    QCOMPARE(rows.Int(0), documents);
    QCOMPARE(rows.Int(1), 0);
    QCOMPARE(rows.Int(2), 0);
    TSqlStatement platnicy(dm.UConn(), QStringLiteral("SELECT count(*) FROM PlatnikNew WHERE PlatArch = 0"));
    QVERIFY(platnicy.Next());
    // Three payers are expected with PlatArch set to 0.
    QCOMPARE(platnicy.Int(0), 3);
}

void TestDataBase::DeclinedUpgradeLeavesTheFileAlone()
{
    CreateTestDatabase(fDBFile, Password, QStringLiteral("1.30.1"));
    TDM dm;
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("Nie"));
    QString details;
    // Declining the only question cancels the connect, and no further dialog is shown.
    QCOMPARE(dm.DBConnect(true, details), dbcrDBUpgrCanceled);
    QCOMPARE(details, QStringLiteral("Połączenie z bazą danych nie jest możliwe - wersja bazy danych (1.30.1) jest "
                                     "niższa niż dozwolona (1.40.1)."));
    QVERIFY(!dm.IsConnected());
    QCOMPARE(presenter.Shown().size(), 1);

    // 1.35.0 is older than current but matches no upgrade step, so after agreeing the upgrade
    // reports an unrecognised version.
    ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE Info SET Version = '1.35.0'"));
    presenter.AnswerButton(QStringLiteral("Tak"));
    presenter.AnswerButton(QStringLiteral("Nie"));
    QCOMPARE(dm.DBConnect(true, details), dbcrDBUpgrErr);
    QVERIFY2(details.contains(QStringLiteral("Nierozpoznana lub niepoprawna wersja bazy danych: 1.35.0 - aktualizacja "
                                             "nie jest możliwa.")),
             qPrintable(details));
}

void TestDataBase::FailedUpgradeStepCanRunAgainToTheEnd_data()
{
    // Rows name the version whose write into Info the trigger aborts, the version and DokArch
    // column state left after the failure, and how the details end.
    QTest::addColumn<QString>("failingVersion");
    QTest::addColumn<QString>("versionAfterFailure");
    QTest::addColumn<bool>("columnsAfterFailure");
    QTest::addColumn<QString>("detailsEnd");
    // When the first step fails, its structure changes are undone with it and the file stays at
    // 1.0.1 without DokArch. When the second fails, the finished first step remains at 1.30.1.
    QTest::newRow("first step fails") << "1.30.1"
                                      << "1.0.1" << false << "Baza danych została przywrócona do pierwotnej wersji.";
    QTest::newRow("second step fails") << "1.40.1"
                                       << "1.30.1" << true
                                       << "Baza danych została częściowo zaktualizowana do wersji 1.30.1; ponowne "
                                          "połączenie dokończy aktualizację.";
}

void TestDataBase::FailedUpgradeStepCanRunAgainToTheEnd()
{
    QFETCH(QString, failingVersion);
    QFETCH(QString, versionAfterFailure);
    QFETCH(bool, columnsAfterFailure);
    QFETCH(QString, detailsEnd);
    CreateTestDatabase(fDBFile, Password, QStringLiteral("1.0.1"));
    // The step's last statement fails, after its structure changes already ran.
    ExecuteOn(fDBFile, Password,
              QStringLiteral("CREATE TRIGGER FailUpgrade BEFORE UPDATE ON Info WHEN NEW.Version = '%1' "
                             "BEGIN SELECT RAISE(ABORT, 'dysk pełny'); END")
                  .arg(failingVersion));
    TDM dm;
    QList<bool> events;
    dm.SetConnectionObserver([&](bool connected) { events << connected; });
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("Tak"));
    presenter.AnswerButton(QStringLiteral("Nie"));
    QString details;
    QCOMPARE(dm.DBConnect(true, details), dbcrDBUpgrErr);
    QVERIFY2(details.startsWith(QStringLiteral("Połączenie z bazą danych nie jest możliwe - próba jej aktualizacji "
                                               "zakończyłą się błędem: dysk pełny")),
             qPrintable(details));
    QVERIFY2(details.endsWith(detailsEnd), qPrintable(details));
    QVERIFY(!dm.IsConnected());
    // Shared connect, exclusive reopening for the upgrade, closed for good: the windows never hear
    // of a connection after the failure.
    QCOMPARE(events, (QList<bool>{true, false, true, false}));
    // Detached so the retry below is not recorded into events.
    dm.SetConnectionObserver({});
    {
        TSqlConnection connection;
        // The file is opened directly to see what the failed upgrade left on disk.
        connection.Open(fDBFile, Password);
        TSqlStatement info(connection, QStringLiteral("SELECT Version FROM Info"));
        QVERIFY(info.Next());
        QCOMPARE(info.Text(0), versionAfterFailure);
        // LIMIT 0 returns the column names without any rows.
        TSqlStatement columns(connection, QStringLiteral("SELECT * FROM DokumentNew LIMIT 0"));
        bool hasArch = false;
        for (int i = 0; i < columns.ColumnCount(); ++i)
            hasArch = hasArch || columns.ColumnName(i) == QLatin1String("DokArch");
        QCOMPARE(hasArch, columnsAfterFailure);
    }

    // With the trigger gone and the three dialogs answered again, the same TDM finishes every
    // remaining step; the six documents survive.
    ExecuteOn(fDBFile, Password, QStringLiteral("DROP TRIGGER FailUpgrade"));
    presenter.AnswerButton(QStringLiteral("Tak"));
    presenter.AnswerButton(QStringLiteral("Nie"));
    presenter.AnswerButton(QStringLiteral("OK"));
    QCOMPARE(dm.DBConnect(true, details), dbcrOk);
    QCOMPARE(dm.DBVersion(), QStringLiteral("1.40.1"));
    QCOMPARE(CountRows(fDBFile, Password, QStringLiteral("DokumentNew")), 6);
}

void TestDataBase::UpgradeRefusedLeavesTheVersion_data()
{
    QTest::addColumn<bool>("otherWorkstation");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("reason");
    // Moving the Info row off id 1 makes writing the new version fail; a held file makes the
    // exclusive reopen for the upgrade fail.
    QTest::newRow("Info row not number 1") << false << "UPDATE Info SET idInfo = 2"
                                           << "Nieudana próba zapisania nowej wersji pliku bazy danych w tablicy Info.";
    // The other workstation connected while the file was current; then it is found older.
    QTest::newRow("another workstation has the file") << true << "" << "otwarty na innym stanowisku";
}

void TestDataBase::UpgradeRefusedLeavesTheVersion()
{
    QFETCH(bool, otherWorkstation);
    QFETCH(QString, sql);
    QFETCH(QString, reason);
    // For the held case the file is created current, so the helper's connect needs no upgrade; the
    // version is lowered only after it holds the file.
    CreateTestDatabase(fDBFile, Password, otherWorkstation ? TDM::DBCurrentVersion : QStringLiteral("1.30.1"));
    QProcess holder;
    if (otherWorkstation) {
        QVERIFY(StartHoldingShared(holder, fDBFile));
        ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE Info SET Version = '1.30.1'"));
    } else {
        ExecuteOn(fDBFile, Password, sql);
    }
    TDM dm;
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("Tak"));
    presenter.AnswerButton(QStringLiteral("Nie"));
    QString details;
    QCOMPARE(dm.DBConnect(true, details), dbcrDBUpgrErr);
    QVERIFY2(details.contains(reason), qPrintable(details));
    // Both refusals end with the file returned to its starting version.
    QVERIFY(details.endsWith(QStringLiteral("Baza danych została przywrócona do pierwotnej wersji.")));
    QVERIFY(!dm.IsConnected());
    if (otherWorkstation)
        QVERIFY(StopHolding(holder));
}

void TestDataBase::UpgradeNeedsTheVersionOfTheFile_data()
{
    // Rows give SQL that removes or empties the version, whether an EKLDBUpgrError is expected,
    // and its text or a fragment of the other exception's text.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("upgradeError");
    QTest::addColumn<QString>("message");
    QTest::newRow("no row") << "DELETE FROM Info" << true
                            << "Błąd odczytu wersji bazy danych - aktualzacja nie jest możliwa.";
    QTest::newRow("NULL version") << "UPDATE Info SET Version = NULL" << true
                                  << "Błąd odczytu wersji bazy danych - aktualzacja nie jest możliwa.";
    QTest::newRow("empty version") << "UPDATE Info SET Version = ''" << true
                                   << "Błąd odczytu wersji bazy danych - aktualzacja nie jest możliwa.";
    // A table that cannot be read is not an upgrade failure: the connect reports it as unexpected.
    QTest::newRow("no table") << "DROP TABLE Info" << false << "no such table: Info";
}

void TestDataBase::UpgradeNeedsTheVersionOfTheFile()
{
    QFETCH(QString, sql);
    QFETCH(bool, upgradeError);
    QFETCH(QString, message);
    CreateTestDatabase(fDBFile, Password, QStringLiteral("1.30.1"));
    ExecuteOn(fDBFile, Password, sql);
    TDM dm;
    try {
        // DBUpgrade is called with no connect and no presenter answers; it must throw before
        // reaching any dialog.
        dm.DBUpgrade();
        QFAIL("the upgrade ran without a version");
    } catch (const EKLDBUpgrError& e) {
        QVERIFY2(upgradeError, e.what());
        QCOMPARE(Text(e), message);
    } catch (const std::exception& e) {
        QVERIFY2(!upgradeError, e.what());
        QVERIFY2(Text(e).contains(message), e.what());
    }
}

void TestDataBase::UpgradeWithBackupKeepsACopyOfTheOldFile()
{
    CreateTestDatabase(fDBFile, Password, QStringLiteral("1.0.1"));
    TDM dm;
    TScriptedPresenter presenter;
    // Answers in order: upgrade yes, backup yes, OK for the backup report, OK for the final
    // message.
    presenter.AnswerButton(QStringLiteral("Tak"));
    presenter.AnswerButton(QStringLiteral("Tak"));
    presenter.AnswerButton(QStringLiteral("OK"));
    presenter.AnswerButton(QStringLiteral("OK"));
    QString details;
    QCOMPARE(dm.DBConnect(true, details), dbcrOk);
    // The backup goes into the configured Archiwum folder.
    const QStringList copies = QDir(fFolder + QStringLiteral("/Archiwum")).entryList(QDir::Files);
    QCOMPARE(copies.size(), 1);
    const QString copy = fFolder + QStringLiteral("/Archiwum/") + copies.first();
    TSqlConnection connection;
    connection.Open(copy, Password);
    TSqlStatement info(connection, QStringLiteral("SELECT Version FROM Info"));
    QVERIFY(info.Next());
    // The copy still reads 1.0.1, so it was taken before any upgrade step ran.
    QCOMPARE(info.Text(0), QStringLiteral("1.0.1"));
    QCOMPARE(presenter.Shown().size(), 4);
    QVERIFY(presenter.Unexpected().isEmpty());
    // The third message is the backup report, naming the archive file and its folder.
    QCOMPARE(Contents(presenter).at(2),
             QStringLiteral("Kopia bazy danych została wykonana poprawnie.\r\n\r\nPlik archiwum: "
                            "\r\n")
                 + copies.first() + QStringLiteral("\r\n\r\nKatalog archiwum: \r\n") + fFolder
                 + QStringLiteral("/Archiwum"));
}

void TestDataBase::NewDatabaseFileHasTheCurrentSchema()
{
    TDM::DBCreateDatabaseFile(fDBFile, Password);
    // DBCreateDatabaseFile is static; on an existing file it throws EKLDBError and leaves no extra
    // file behind.
    QVERIFY_THROWS_EXCEPTION(EKLDBError, TDM::DBCreateDatabaseFile(fDBFile, Password));
    QCOMPARE(Files(fFolder), QStringList{QStringLiteral("Vantor.mdb")});
    TDM dm;
    QString details;
    QCOMPARE(dm.DBConnect(true, details), dbcrOk);
    TSqlStatement symbols(dm.UConn(), QStringLiteral("SELECT group_concat(SymbolNazwa) FROM Symbol"));
    QVERIFY(symbols.Next());
    // The new file carries two seeded Symbol rows, joined by group_concat.
    QCOMPARE(symbols.Text(0), QStringLiteral("OSFIZ,OSNIEFIZ"));

    // Ids are never handed out twice, and text keys match whatever their letter case.
    QCOMPARE(dm.UniExecuteSQL(QStringLiteral("INSERT INTO Osoba (OsobaNIPTrim) VALUES (?1)"), {QStringLiteral("abc1")},
                              false),
             1);
    const qint64 first = dm.UConn().LastInsertId();
    dm.UniExecuteSQL(QStringLiteral("DELETE FROM Osoba WHERE idOsoba = ?1"), {first}, false);
    dm.UniExecuteSQL(QStringLiteral("INSERT INTO Osoba (OsobaNIPTrim) VALUES (?1)"), {QStringLiteral("ABC1")}, false);
    QVERIFY(dm.UConn().LastInsertId() > first);
    TSqlStatement match(dm.UConn(), QStringLiteral("SELECT count(*) FROM Osoba WHERE OsobaNIPTrim = ?1"));
    // Only the "ABC1" row remains after the delete, so a lower-case key finding one row proves the
    // match ignores letter case.
    match.Bind(1, QStringLiteral("abc1"));
    QVERIFY(match.Next());
    QCOMPARE(match.Int(0), 1);

    // A new document reads as never signed, sent or confirmed.
    dm.UniExecuteSQL(QStringLiteral("INSERT INTO DokumentNew (DokIdPlat) VALUES (?1)"), {1}, false);
    TSqlStatement dok(dm.UConn(), QStringLiteral("SELECT DokPodpisany, DokWyslany, DokPotwierdzony, DokArch, "
                                                 "DokWyslanyData FROM DokumentNew"));
    QVERIFY(dok.Next());
    QCOMPARE(dok.Bool(0) || dok.Bool(1) || dok.Bool(2) || dok.Bool(3), false);
    QVERIFY(dok.IsNull(4));
    dm.DBDisconnect();
    // After DBDisconnect, SQL through the module throws EKLDBNoConnError.
    QVERIFY_THROWS_EXCEPTION(EKLDBNoConnError, dm.UniExecuteSQL(QStringLiteral("DELETE FROM Osoba"), {}, false));
}

void TestDataBase::TimeStampedBackupCopiesAndReconnects()
{
    TDM dm;
    QString details;
    QVERIFY(CreateAndConnect(dm, details));
    // The name carries whole seconds, so the lower bound is widened. For example 10:00:00.400
    // minus 999 ms is 09:59:59.401, truncated below to 09:59:59.000.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-999);
    QString archName;
    QCOMPARE(dm.DBBackup(fFolder + QStringLiteral("/Archiwum"), archName, details), dbbr_OK);
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(details.isEmpty());
    // The backup reconnects afterwards, back in shared mode.
    QVERIFY(dm.IsConnected());
    QVERIFY(!dm.DBIsConnExclusive());
    // archName is the full path; the file name is Vantor_ followed by date and time with dots
    // between hours, minutes and seconds.
    const QRegularExpression pattern(QStringLiteral("^Vantor_(\\d{4}-\\d{2}-\\d{2}_\\d{2}\\.\\d{2}\\.\\d{2})\\.mdb$"));
    const QRegularExpressionMatch match = pattern.match(QFileInfo(archName).fileName());
    QVERIFY2(match.hasMatch(), qPrintable(archName));
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd_HH.mm.ss"));
    QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);
    QCOMPARE(QFileInfo(archName).absolutePath(), fFolder + QStringLiteral("/Archiwum"));
    // The copy opens with the same password and holds all six attachment rows.
    QCOMPARE(CountRows(archName, Password, QStringLiteral("DokumentZalacznik")), 6);
}

void TestDataBase::NamedBackupCancelledLeavesNoCopy()
{
    TDM dm;
    QString details;
    QVERIFY(CreateAndConnect(dm, details));
    const QString target = fFolder + QStringLiteral("/kopie/moja.mdb");
    // The one-argument overload copies to the given path, here into a folder that did not exist
    // yet, and throws on failure instead of returning a code.
    dm.DBBackup(target);
    QVERIFY(dm.IsConnected());
    QCOMPARE(CountRows(target, Password, QStringLiteral("DokumentNew")), 6);

    // A second backup over the first one, stopped half-way, leaves the first one as it was.
    QFile first(target);
    QVERIFY(first.open(QIODevice::ReadOnly));
    const QByteArray firstBytes = first.readAll();
    first.close();
    // Emptying the documents means a finished second copy would differ from the first.
    dm.UniExecuteSQL(QStringLiteral("DELETE FROM DokumentNew"), {}, false);
    // Returning false once half the bytes are copied stops the copy.
    dm.SetCopyProgress([](const QString&, qint64 copied, qint64 total) { return copied < total / 2; });
    try {
        dm.DBBackup(target);
        QFAIL("a cancelled copy was reported as done");
    } catch (const EDBBackupErr& e) {
        QVERIFY2(Text(e).endsWith(QStringLiteral("FileOperationEng.Execute Erro")), e.what());
    }
    // The stopped backup leaves the connection closed, the earlier copy byte for byte as it was,
    // and no other file in kopie.
    QVERIFY(!dm.IsConnected());
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), firstBytes);
    QCOMPARE(Files(fFolder + QStringLiteral("/kopie")), QStringList{QStringLiteral("moja.mdb")});
}

void TestDataBase::RestoreBringsBackTheCopy()
{
    CreateTestDatabase(fDBFile, Password, TDM::DBCurrentVersion);
    TDM dm;
    // With a user logged in, a restore reconnects afterwards in shared mode.
    UserLoggedIn = true;
    QString details;
    QCOMPARE(dm.DBConnect(true, details), dbcrOk);
    const QString copy = fFolder + QStringLiteral("/kopia.mdb");
    dm.DBBackup(copy);
    dm.UniExecuteSQL(QStringLiteral("DELETE FROM DokumentNew"), {}, false);
    QList<bool> events;
    dm.SetConnectionObserver([&](bool connected) { events << connected; });
    dm.DBRestore(copy);
    QVERIFY(dm.IsConnected());
    QVERIFY(!dm.DBIsConnExclusive());
    // The restore first disconnects and reconnects last, whatever happens in between.
    QCOMPARE(events.first(), false);
    QCOMPARE(events.last(), true);
    TSqlStatement count(dm.UConn(), QStringLiteral("SELECT count(*) FROM DokumentNew"));
    QVERIFY(count.Next());
    // All six documents deleted after the backup are back.
    QCOMPARE(count.Int(0), 6);

    // Without a logged-in user the restore still replaces the file but leaves the connection
    // closed, and only the lock file joins the two database files.
    UserLoggedIn = false;
    dm.DBRestore(copy);
    QVERIFY(!dm.IsConnected());
    QCOMPARE(Files(fFolder),
             (QStringList{QStringLiteral("Vantor.ldb"), QStringLiteral("Vantor.mdb"), QStringLiteral("kopia.mdb")}));
}

void TestDataBase::FailedRestoreLeavesTheOldDatabaseWhole_data()
{
    // fault 0 stops the copy half-way, 1 uses a copy under another password, 2 uses 64 KiB of 'x',
    // and 3 has no copy at all; reason is the text the error must contain.
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("copy cancelled half-way") << 0 << "FileOperationEng.Execute Error";
    QTest::newRow("copy under another password") << 1 << "Niepoprawne hasło bazy danych";
    QTest::newRow("copy is not a database") << 2 << "Niepoprawne hasło bazy danych";
    QTest::newRow("copy is missing") << 3 << "FileOperationEng.Execute Error";
}

void TestDataBase::FailedRestoreLeavesTheOldDatabaseWhole()
{
    QFETCH(int, fault);
    QFETCH(QString, reason);
    CreateTestDatabase(fDBFile, Password, TDM::DBCurrentVersion);
    const QString copy = fFolder + QStringLiteral("/kopia.mdb");
    if (fault == 1) {
        CreateTestDatabase(copy, QStringLiteral("inne"), TDM::DBCurrentVersion);
    } else if (fault == 2) {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, 'x'));
    } else if (fault == 0) {
        CreateTestDatabase(copy, Password, QStringLiteral("1.30.1"));
    }
    // The original bytes are read before any connect, for comparison after the failed restore.
    QFile original(fDBFile);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();

    // Row counts per table are taken too, and checked again after reconnecting.
    const QList<const char*> tables{"DokumentNew", "DokumentZalacznik", "PlatnikNew", "Osoba", "Symbol", "Info"};
    QList<qint64> rowsBefore;
    for (const char* table : tables)
        rowsBefore << CountRows(fDBFile, Password, QLatin1String(table));

    TDM dm;
    UserLoggedIn = true;
    QString details;
    QCOMPARE(dm.DBConnect(true, details), dbcrOk);
    if (fault == 0)
        dm.SetCopyProgress([](const QString&, qint64 copied, qint64 total) { return copied < total / 2; });
    try {
        dm.DBRestore(copy);
        QFAIL("the restore was reported as done");
    } catch (const EDBRestoreErr& e) {
        // Every failure is wrapped in the same opening sentence, with the cause in brackets.
        QVERIFY2(Text(e).startsWith(QStringLiteral("Próba odtworzenia kopii pliku bazy danych nie powiodła się (")),
                 e.what());
        QVERIFY2(Text(e).contains(reason), e.what());
    }
    QVERIFY(!dm.IsConnected());
    QVERIFY(original.open(QIODevice::ReadOnly));
    // Every fault leaves the original file byte for byte as it was.
    QCOMPARE(original.readAll(), before);
    QStringList expected{QStringLiteral("Vantor.ldb"), QStringLiteral("Vantor.mdb")};
    // Only the missing-copy case lacks kopia.mdb; the lock file remains in all four.
    if (fault != 3)
        expected << QStringLiteral("kopia.mdb");
    QCOMPARE(Files(fFolder), expected);

    dm.SetCopyProgress({});
    // The old database connects again at the current version with every table's row count
    // unchanged.
    QCOMPARE(dm.DBConnect(true, details), dbcrOk);
    QCOMPARE(dm.DBVersion(), QStringLiteral("1.40.1"));
    for (int i = 0; i < tables.size(); ++i) {
        TSqlStatement count(dm.UConn(), QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(tables.at(i))));
        QVERIFY(count.Next());
        QCOMPARE(count.Int(0), rowsBefore.at(i));
    }
    // Six documents before shows the comparison was made on a non-empty table.
    QCOMPARE(rowsBefore.first(), 6);
}

// Run as a second workstation: "--hold-shared <file> <password>" keeps a shared connection until
// its input closes; "--connect-shared <file> <password>" exits with the result of a shared connect.
static int RunAsOtherWorkstation(int argc, char** argv)
{
    // main only sends exactly four arguments here, so at(1) is the mode, at(2) the file and at(3)
    // the password.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Only the cypher is set up, not Params, so the overload taking provider, file and password is
    // used.
    KalderCypherInit();
    TDM dm;
    QString details;
    const TDBConnectResult result = dm.DBConnect(QStringLiteral("Access"), args.at(2), args.at(3), true, details);
    if (args.at(1) == QLatin1String("--connect-shared"))
        return int(result);
    if (result != dbcrOk) {
        // A failure line instead of "ready" makes StartHoldingShared return false at once instead
        // of waiting out its timeout.
        std::fprintf(stdout, "failed %d\n", int(result));
        return 1;
    }
    std::fprintf(stdout, "ready\n");
    // stdout to a pipe is block-buffered, so without the flush the parent would never see "ready"
    // in time.
    std::fflush(stdout);
    std::string line;
    // Reads until the parent closes the write channel, keeping dm and its shared connection alive
    // meanwhile.
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int main(int argc, char** argv)
{
    // Helper runs are picked out before any test setup, so they never run the test cases.
    if (argc == 4 && (qstrcmp(argv[1], "--hold-shared") == 0 || qstrcmp(argv[1], "--connect-shared") == 0))
        return RunAsOtherWorkstation(argc, argv);
    // argc and argv go on to qExec so the usual Qt Test options, such as picking one case, still
    // work.
    QCoreApplication app(argc, argv);
    TestDataBase test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestDataBase.moc"
