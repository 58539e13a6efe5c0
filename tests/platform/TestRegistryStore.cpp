/*
 * Tests a store of registry-style keys and values kept in files, one file per hive in a folder. It
 * checks that names match without regard to case and that values survive any text, and that
 * deleting a key removes exactly its subtree. Batches change the tree in memory and write it only
 * on Commit, and a malformed file is reported but left untouched. It also checks that the file and
 * folder are private to their owner and that batches exclude each other across threads and
 * processes, so no increment is lost. main doubles as the second process: environment variables
 * make it race or die mid-batch, and otherwise it runs the tests.
 */
#include "platform/TRegistryStore.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

#include <cstdlib>

#include <memory>

namespace {

// Backslash-separated key path under which most tests keep their values.
const QString BaseKey = QStringLiteral("SOFTWARE\\Kalder\\Vantor100\\DEMO");

// A distinct exit code lets the parent tell the deliberate exit inside a batch from a crash or an
// earlier failure.
constexpr int DyingExitCode = 3;

// One step of the lock race: read a counter, write it back increased, in one batch.
void IncrementCounter(const QString& folder)
{
    // A fresh store and batch on every call, so each increment reads the file anew under the
    // batch's hold instead of trusting a copy in memory.
    TRegistryStore store(rhCurrentUser, folder);
    TRegistryBatch batch(store);
    // Starts at "0" because ReadValue leaves the text as it was when the value is missing, so the
    // first increment writes 1.
    QString text = QStringLiteral("0");
    (void)batch.Tree().ReadValue(BaseKey, QStringLiteral("Counter"), text);
    batch.Tree().WriteValue(BaseKey, QStringLiteral("Counter"), QString::number(text.toInt() + 1));
    // Read and write sit in one batch; if another writer could slip in between, both would write
    // the same number and one increment would be lost.
    batch.Commit();
}

// Returns the permission bits of a path, e.g. 0600, or -1 when stat fails; the mask 07777 keeps
// the special bits as well as read, write and execute.
int UnixMode(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

class TestRegistryStore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void NamesMatchWithoutCaseAndKeepTheirCase();
    void MissingAndEmptyValuesAreToldApart();
    void SubKeysComeSortedWithoutRegardToCase();
    void DeleteKeyRemovesTheWholeSubtreeOnly();
    void TextsSurviveTheFile_data();
    void TextsSurviveTheFile();
    void HandWrittenFileIsRead();
    void MalformedFileIsReportedAndKeptAsItIs();
    void FailedBatchLeavesTheFileAsBefore();
    void FileIsPrivateToItsOwner();
    void FolderComesFromTheEnvironment();
    void HivesAreSeparateFiles();
    void TwoStoreObjectsRacingLoseNoUpdate();
    void TwoProcessesRacingLoseNoUpdate();
    void ProcessDyingInABatchLeavesTheFileAsBefore();

private:
    std::unique_ptr<TTestEnvironment> fEnv;
    QString fFolder;
};

// init runs before every test, so each one gets a new environment and folder and starts with no
// registry file.
void TestRegistryStore::init()
{
    fEnv = std::make_unique<TTestEnvironment>();
    fFolder = fEnv->RegistryDir();
}

void TestRegistryStore::NamesMatchWithoutCaseAndKeepTheirCase()
{
    TRegistryStore store(rhCurrentUser, fFolder);
    // The second write differs only in case, so it lands on the same key and value: the value
    // becomes 3051 while the stored names keep their first spelling, "DBConn" and "Port".
    store.WriteValue(BaseKey + QStringLiteral("\\DBConn"), QStringLiteral("Port"), QStringLiteral("3050"));
    store.WriteValue(QStringLiteral("software\\KALDER\\vantor100\\demo\\dbconn"), QStringLiteral("PORT"),
                     QStringLiteral("3051"));

    QString value;
    QVERIFY(store.ReadValue(QStringLiteral("SOFTWARE\\kalder\\VANTOR100\\Demo\\dBcOnN"), QStringLiteral("port"), value));
    QCOMPARE(value, QStringLiteral("3051"));
    QCOMPARE(store.SubKeys(BaseKey), QStringList{QStringLiteral("DBConn")});
    QCOMPARE(store.Load().ValueNames(BaseKey + QStringLiteral("\\DBConn")), QStringList{QStringLiteral("Port")});
    // The file holds the value name and the value in quotes, as "Port"="3051".
    QVERIFY(FileBytes(store.FileName()).contains("\"Port\"=\"3051\""));
}

void TestRegistryStore::MissingAndEmptyValuesAreToldApart()
{
    TRegistryStore store(rhCurrentUser, fFolder);
    QVERIFY(!store.KeyExists(BaseKey));
    // Writing an empty value still creates the key and every parent above it.
    store.WriteValue(BaseKey, QStringLiteral("Empty"), QString());

    QString value = QStringLiteral("untouched");
    QVERIFY(store.KeyExists(BaseKey));
    QVERIFY(store.KeyExists(QStringLiteral("SOFTWARE\\Kalder")));
    QVERIFY(store.ReadValue(BaseKey, QStringLiteral("Empty"), value));
    QCOMPARE(value, QString());
    value = QStringLiteral("untouched");
    // A failed read leaves the output argument as it was, both for a missing value and for a
    // missing key.
    QVERIFY(!store.ReadValue(BaseKey, QStringLiteral("Missing"), value));
    QVERIFY(!store.ReadValue(BaseKey + QStringLiteral("\\NoKey"), QStringLiteral("Empty"), value));
    QCOMPARE(value, QStringLiteral("untouched"));

    // DeleteValue matches the name without regard to case and tells whether it removed anything,
    // so the second delete gives false.
    QVERIFY(store.DeleteValue(BaseKey, QStringLiteral("EMPTY")));
    QVERIFY(!store.ReadValue(BaseKey, QStringLiteral("Empty"), value));
    QVERIFY(!store.DeleteValue(BaseKey, QStringLiteral("Empty")));
    QVERIFY(store.KeyExists(BaseKey));  // an empty key stays a key
}

void TestRegistryStore::SubKeysComeSortedWithoutRegardToCase()
{
    TRegistryStore store(rhCurrentUser, fFolder);
    TRegistryBatch batch(store);
    // Keys are created in mixed order; they come back in plain text order without regard to case,
    // so "A" before "a2" and "id10" before "id2".
    for (const char* name : {"id10", "b", "A", "id2", "a2", "C"})
        batch.Tree().CreateKey(BaseKey + QLatin1Char('\\') + QLatin1String(name));
    batch.Commit();
    const QStringList expected{QStringLiteral("A"), QStringLiteral("a2"), QStringLiteral("b"),
                               QStringLiteral("C"), QStringLiteral("id10"), QStringLiteral("id2")};
    QCOMPARE(store.SubKeys(BaseKey), expected);
    QCOMPARE(store.SubKeys(BaseKey + QStringLiteral("\\A")), QStringList());
    QCOMPARE(store.SubKeys(BaseKey + QStringLiteral("\\Missing")), QStringList());
}

void TestRegistryStore::DeleteKeyRemovesTheWholeSubtreeOnly()
{
    TRegistryStore store(rhCurrentUser, fFolder);
    {
        TRegistryBatch batch(store);
        batch.Tree().WriteValue(BaseKey + QStringLiteral("\\List\\id1"), QStringLiteral("Name"), QStringLiteral("a"));
        batch.Tree().WriteValue(BaseKey + QStringLiteral("\\List\\id1\\Deep"), QStringLiteral("X"), QStringLiteral("b"));
        batch.Tree().WriteValue(BaseKey + QStringLiteral("\\List"), QStringLiteral("Count"), QStringLiteral("1"));
        batch.Tree().WriteValue(BaseKey + QStringLiteral("\\Listy"), QStringLiteral("Keep"), QStringLiteral("c"));
        batch.Tree().WriteValue(BaseKey, QStringLiteral("Cert_Hash"), QStringLiteral("d"));
        batch.Commit();
    }
    // Deleting "\\list" removes List and everything below it, but not Listy, whose name only
    // begins the same, nor values on the parent key.
    QVERIFY(store.DeleteKey(BaseKey + QStringLiteral("\\list")));
    QVERIFY(!store.KeyExists(BaseKey + QStringLiteral("\\List")));
    QVERIFY(!store.KeyExists(BaseKey + QStringLiteral("\\List\\id1\\Deep")));
    QString value;
    QVERIFY(store.ReadValue(BaseKey + QStringLiteral("\\Listy"), QStringLiteral("Keep"), value));
    QVERIFY(store.ReadValue(BaseKey, QStringLiteral("Cert_Hash"), value));
    QVERIFY(!store.DeleteKey(BaseKey + QStringLiteral("\\List")));
    // An empty path would be the hive itself, which DeleteKey refuses.
    QVERIFY(!store.DeleteKey(QString()));  // the hive itself stays

    QVERIFY(store.DeleteKey(BaseKey));
    // Deleting DEMO leaves its parents in place, now with no subkeys.
    QVERIFY(store.KeyExists(QStringLiteral("SOFTWARE\\Kalder\\Vantor100")));
    QCOMPARE(store.SubKeys(QStringLiteral("SOFTWARE\\Kalder\\Vantor100")), QStringList());
}

void TestRegistryStore::TextsSurviveTheFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("Polish letters") << QStringLiteral("Ścieżka") << QStringLiteral("Zażółć gęślą jaźń");
    // Quotes and backslashes are the file's own delimiter and escape characters, so they must be
    // escaped on writing and restored on reading.
    QTest::newRow("quotes and backslashes") << QStringLiteral("a\"b\\c") << QStringLiteral("C:\\x\\\"y\"\\");
    QTest::newRow("line breaks and tabs") << QStringLiteral("n") << QStringLiteral("one\ntwo\r\n\tthree");
    // Control characters, DEL and an appended NUL character must all come back unchanged.
    QTest::newRow("control characters") << QStringLiteral("c") << QStringLiteral("a\x01z\x7f") + QChar(0);
    QTest::newRow("brackets and equals") << QStringLiteral("[x]=y") << QStringLiteral("[SOFTWARE]=\"\"");
    QTest::newRow("enciphered form") << QStringLiteral("Pass") << QStringLiteral("(q83v7l+c3A==)");
    QTest::newRow("blanks kept") << QStringLiteral(" lead ") << QStringLiteral("  both  ");
    // An empty name is a value name of its own, listed by ValueNames as one empty string.
    QTest::newRow("empty name") << QString() << QStringLiteral("default");
}

void TestRegistryStore::TextsSurviveTheFile()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    TRegistryStore(rhCurrentUser, fFolder).WriteValue(BaseKey, name, value);
    // A second object reads the file afresh.
    QString read;
    QVERIFY(TRegistryStore(rhCurrentUser, fFolder).ReadValue(BaseKey, name, read));
    QCOMPARE(read, value);
    // Exactly one name in the list shows that the odd characters did not split into extra values
    // or keys.
    QCOMPARE(TRegistryStore(rhCurrentUser, fFolder).Load().ValueNames(BaseKey), QStringList{name});
}

void TestRegistryStore::HandWrittenFileIsRead()
{
    TRegistryStore store(rhCurrentUser, fFolder);
    QFile file(store.FileName());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A hand-edited file: byte order mark, ';' and '#' comments, a blank line, a padded section
    // header, blanks around '=', mixed line ends, and a section with no values that still counts
    // as a key.
    file.write("\xEF\xBB\xBF; edited by hand\r\n"
               "\r\n"
               "  [SOFTWARE\\Kalder\\Vantor100\\DEMO]  \r\n"
               "# another comment\n"
               "\"Cert_Hash\" = \"abc\"\n"
               "\"Program_Dir\"=\"/opt/Vantor/\"\n"
               "[SOFTWARE\\Kalder\\Vantor100\\DEMO\\Empty]\n");
    file.close();

    QString value;
    // The lookup by "cert_hash" finds the value written as "Cert_Hash".
    QVERIFY(store.ReadValue(BaseKey, QStringLiteral("cert_hash"), value));
    QCOMPARE(value, QStringLiteral("abc"));
    QVERIFY(store.ReadValue(BaseKey, QStringLiteral("Program_Dir"), value));
    QCOMPARE(value, QStringLiteral("/opt/Vantor/"));
    QCOMPARE(store.SubKeys(BaseKey), QStringList{QStringLiteral("Empty")});
}

void TestRegistryStore::MalformedFileIsReportedAndKeptAsItIs()
{
    TRegistryStore store(rhCurrentUser, fFolder);
    // The third line has an unquoted value, which the reader rejects.
    const QByteArray broken = "[SOFTWARE\\Kalder]\n\"Good\"=\"1\"\n\"Bad\"=unquoted\n";
    QFile file(store.FileName());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(broken);
    file.close();

    QString value;
    try {
        (void)store.ReadValue(QStringLiteral("SOFTWARE\\Kalder"), QStringLiteral("Good"), value);
        QFAIL("a malformed file was read without complaint");
    } catch (const EKLRegistryError& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("line 3")), e.what());
    }
    // A change must not throw away what the user can still repair by hand.
    QVERIFY_THROWS_EXCEPTION(EKLRegistryError,
                             store.WriteValue(QStringLiteral("SOFTWARE"), QStringLiteral("x"), QStringLiteral("y")));
    // The file's bytes are unchanged after the failed write, so a file that cannot be parsed is
    // not replaced.
    QCOMPARE(FileBytes(store.FileName()), broken);
}

void TestRegistryStore::FailedBatchLeavesTheFileAsBefore()
{
    TRegistryStore store(rhCurrentUser, fFolder);
    store.WriteValue(BaseKey, QStringLiteral("Cert_Hash"), QStringLiteral("before"));
    const QByteArray before = FileBytes(store.FileName());
    try {
        TRegistryBatch batch(store);
        // The delete and writes change only the batch's tree; the key name holding a line break
        // makes the batch throw before anything reaches the file.
        QVERIFY(batch.Tree().DeleteKey(BaseKey));
        batch.Tree().WriteValue(QStringLiteral("SOFTWARE\\Other"), QStringLiteral("v"), QStringLiteral("1"));
        batch.Tree().WriteValue(QStringLiteral("SOFTWARE\\Bad\nName"), QStringLiteral("v"), QStringLiteral("1"));
        batch.Commit();
        QFAIL("a key name with a line break was accepted");
    } catch (const EKLRegistryError&) {
    }
    // Neither the deleted key nor SOFTWARE\Other reached the file.
    QCOMPARE(FileBytes(store.FileName()), before);
    // The lock went with the failed batch.
    store.WriteValue(BaseKey, QStringLiteral("Cert_Hash"), QStringLiteral("after"));
    QString value;
    QVERIFY(store.ReadValue(BaseKey, QStringLiteral("Cert_Hash"), value));
    QCOMPARE(value, QStringLiteral("after"));
}

void TestRegistryStore::FileIsPrivateToItsOwner()
{
    // This folder does not exist yet, so the store must create it, and with mode 0700.
    const QString folder = fEnv->Root() + QStringLiteral("/fresh/Kalder");
    TRegistryStore store(rhCurrentUser, folder);
    store.WriteValue(BaseKey, QStringLiteral("Password"), QStringLiteral("(secret)"));
    // 0600 means read and write for the owner only.
    QCOMPARE(UnixMode(store.FileName()), 0600);
    QCOMPARE(UnixMode(folder), 0700);

    // A file made readable by others is tightened again by the next write.
    QCOMPARE(::chmod(QFile::encodeName(store.FileName()).constData(), 0644), 0);
    store.WriteValue(BaseKey, QStringLiteral("Password"), QStringLiteral("(other)"));
    QCOMPARE(UnixMode(store.FileName()), 0600);
}

void TestRegistryStore::FolderComesFromTheEnvironment()
{
    // DefaultFolder follows VANTOR_REGISTRY_DIR, which points at the environment's registry
    // folder; the current-user hive uses CurrentUser.reg there.
    QCOMPARE(TRegistryStore::DefaultFolder(), fEnv->RegistryDir());
    QCOMPARE(TRegistryStore(rhCurrentUser).FileName(), fEnv->RegistryDir() + QStringLiteral("/CurrentUser.reg"));

    const QByteArray saved = qgetenv("VANTOR_REGISTRY_DIR");
    qunsetenv("VANTOR_REGISTRY_DIR");
    const QString config = fEnv->NewFolder(QStringLiteral("xdg"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    // Qt's test mode sends standard locations to test folders, so it is switched off just long
    // enough for XDG_CONFIG_HOME to decide the folder.
    QStandardPaths::setTestModeEnabled(false);
    const QString folder = TRegistryStore::DefaultFolder();
    QStandardPaths::setTestModeEnabled(true);
    // The variable is restored before the check, so a failure here cannot leave later tests
    // without it.
    qputenv("VANTOR_REGISTRY_DIR", saved);
    QCOMPARE(folder, config + QStringLiteral("/Kalder"));
}

void TestRegistryStore::HivesAreSeparateFiles()
{
    // A value written to the local-machine hive must not be visible through the current-user hive.
    TRegistryStore(rhLocalMachine, fFolder).WriteValue(BaseKey, QStringLiteral("Hive"), QStringLiteral("LM"));
    QString value;
    QVERIFY(!TRegistryStore(rhCurrentUser, fFolder).ReadValue(BaseKey, QStringLiteral("Hive"), value));
    QVERIFY(TRegistryStore(rhLocalMachine, fFolder).ReadValue(BaseKey, QStringLiteral("Hive"), value));
    QCOMPARE(value, QStringLiteral("LM"));
    QVERIFY(TRegistryStore(rhLocalMachine, fFolder).FileName() != TRegistryStore(rhCurrentUser, fFolder).FileName());
}

void TestRegistryStore::TwoStoreObjectsRacingLoseNoUpdate()
{
    // Two writers make 100 increments each, so any lost update leaves the counter below 200.
    constexpr int Rounds = 100;
    const QString folder = fFolder;
    // Only a copy of the folder goes into the thread, so it does not touch the test object.
    std::unique_ptr<QThread> other(QThread::create([folder] {
        for (int i = 0; i < Rounds; ++i)
            IncrementCounter(folder);
    }));
    other->start();
    for (int i = 0; i < Rounds; ++i)
        IncrementCounter(folder);
    // The thread must finish within 60 seconds before the counter is read.
    QVERIFY(other->wait(60000));
    QString value;
    QVERIFY(TRegistryStore(rhCurrentUser, folder).ReadValue(BaseKey, QStringLiteral("Counter"), value));
    QCOMPARE(value, QString::number(2 * Rounds));
}

void TestRegistryStore::TwoProcessesRacingLoseNoUpdate()
{
    constexpr int Rounds = 100;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These variables make the child, which is this same executable, run main's racing branch
    // instead of the tests.
    env.insert(QStringLiteral("VANTOR_REGISTRY_RACE_FOLDER"), fFolder);
    env.insert(QStringLiteral("VANTOR_REGISTRY_RACE_ROUNDS"), QString::number(Rounds));
    child.setProcessEnvironment(env);
    // The child's error output goes to ours, so its warning shows when it fails.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForStarted());
    for (int i = 0; i < Rounds; ++i)
        IncrementCounter(fFolder);
    QVERIFY(child.waitForFinished(60000));
    // A crash would give a crash status, and exit code 1 means the child caught an exception.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QString value;
    QVERIFY(TRegistryStore(rhCurrentUser, fFolder).ReadValue(BaseKey, QStringLiteral("Counter"), value));
    QCOMPARE(value, QString::number(2 * Rounds));
}

void TestRegistryStore::ProcessDyingInABatchLeavesTheFileAsBefore()
{
    TRegistryStore store(rhCurrentUser, fFolder);
    store.WriteValue(BaseKey, QStringLiteral("Cert_Hash"), QStringLiteral("before"));
    store.WriteValue(BaseKey + QStringLiteral("\\DBConn"), QStringLiteral("Port"), QStringLiteral("3050"));
    // A copy of the committed file's bytes, taken before the child runs.
    const QByteArray before = FileBytes(store.FileName());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTOR_REGISTRY_DIE_FOLDER"), fFolder);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    // Exit code 3 shows that the child reached the exit inside its batch rather than failing
    // earlier.
    QCOMPARE(child.exitCode(), DyingExitCode);

    // Nothing of the uncommitted batch reached the file.
    QCOMPARE(FileBytes(store.FileName()), before);
    // The dead holder's lock does not keep the settings locked for good.
    store.WriteValue(BaseKey, QStringLiteral("Cert_Hash"), QStringLiteral("after"));
    QString value;
    // The port under DBConn survives this later write, so the child's deletion of DEMO never took
    // effect.
    QVERIFY(store.ReadValue(BaseKey + QStringLiteral("\\DBConn"), QStringLiteral("Port"), value));
    QCOMPARE(value, QStringLiteral("3050"));
}

// The same program serves as the racing or dying second process when the environment asks for it.
int main(int argc, char** argv)
{
    // The lock file records the application's name, which its holder must have.
    QCoreApplication app(argc, argv);
    // An unset or empty variable means this role was not asked for; the dying role is checked
    // before the racing one.
    const QString dieFolder = qEnvironmentVariable("VANTOR_REGISTRY_DIE_FOLDER");
    if (!dieFolder.isEmpty()) {
        // A whole-tree rewrite half done: the old settings gone, some new ones written, no commit.
        TRegistryStore store(rhCurrentUser, dieFolder);
        TRegistryBatch batch(store);
        batch.Tree().DeleteKey(BaseKey);
        batch.Tree().WriteValue(BaseKey, QStringLiteral("Cert_Hash"), QStringLiteral("half"));
        // _Exit ends the process at once without running destructors, so the batch is never
        // committed and never closed normally.
        std::_Exit(DyingExitCode);
    }
    const QString raceFolder = qEnvironmentVariable("VANTOR_REGISTRY_RACE_FOLDER");
    if (!raceFolder.isEmpty()) {
        try {
            // An unset or non-numeric value gives 0, and the loop then does nothing.
            const int rounds = qEnvironmentVariableIntValue("VANTOR_REGISTRY_RACE_ROUNDS");
            for (int i = 0; i < rounds; ++i)
                IncrementCounter(raceFolder);
            return 0;
        } catch (const std::exception& e) {
            qWarning("racing process failed: %s", e.what());
            return 1;
        }
    }
    // Without either variable the program runs the tests, with this main in place of the usual
    // test macro so the branches above can run first.
    TestRegistryStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestRegistryStore.moc"
