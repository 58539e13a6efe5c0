/*
 * Checks a lock file kept beside a database: any number of shared holders may share it, but no one
 * can hold it alongside an exclusive holder. It also checks that a holder can switch modes while
 * keeping its hold, and that releasing or destroying a holder lets others in. Every test uses the
 * one database path set up in initTestCase, so each test must leave no holder alive when it ends.
 */
#include "platform/DBPresenceLock.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QTest>

class TestDBPresenceLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void LockFileSitsBesideTheDatabase();
    void SecondHolderMeetsTheFirst_data();
    void SecondHolderMeetsTheFirst();
    void ModeChangesWithoutLettingGo();
    void ReleaseLetsOthersIn();

private:
    // The environment is made once for the whole test case, so every test works in the same folder
    // on the same database path.
    std::unique_ptr<TTestEnvironment> fEnv;
    QString fDBFile;
};

void TestDBPresenceLock::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    // No database file is written by these tests; only this path is handed to TryAcquire.
    fDBFile = fEnv->NewFolder(QStringLiteral("db")) + QStringLiteral("/Vantor.mdb");
}

void TestDBPresenceLock::LockFileSitsBesideTheDatabase()
{
    // The lock name swaps the extension and keeps the folder, so "/srv/dane/Vantor.mdb" gives
    // "/srv/dane/Vantor.ldb"; no file is needed for this part.
    QCOMPARE(TDBPresenceLock::LockFileName(QStringLiteral("/srv/dane/Vantor.mdb")),
             QStringLiteral("/srv/dane/Vantor.ldb"));
    TDBPresenceLock lock;
    QString err;
    QVERIFY(lock.TryAcquire(fDBFile, dblmShared, err));
    // Acquiring creates the .ldb file on disk, next to the database in the same absolute folder.
    QVERIFY(QFileInfo::exists(QFileInfo(fDBFile).absolutePath() + QStringLiteral("/Vantor.ldb")));
}

void TestDBPresenceLock::SecondHolderMeetsTheFirst_data()
{
    // Modes travel as int because the columns are int, and the test casts them back to
    // TDBLockMode; of the four pairs of modes, only shared beside shared is granted.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("granted");
    QTest::newRow("shared beside shared") << int(dblmShared) << int(dblmShared) << true;
    QTest::newRow("exclusive beside shared") << int(dblmShared) << int(dblmExclusive) << false;
    QTest::newRow("shared beside exclusive") << int(dblmExclusive) << int(dblmShared) << false;
    QTest::newRow("exclusive beside exclusive") << int(dblmExclusive) << int(dblmExclusive) << false;
}

void TestDBPresenceLock::SecondHolderMeetsTheFirst()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, granted);
    TDBPresenceLock one;
    TDBPresenceLock two;
    QString err;
    QVERIFY(one.TryAcquire(fDBFile, TDBLockMode(first), err));
    // The first holder's success must leave err empty, or the granted row would fail at the next
    // check, since err is shared by both calls.
    QCOMPARE(two.TryAcquire(fDBFile, TDBLockMode(second), err), granted);
    // A refusal both returns false and fills err with text, and it leaves the second object not
    // holding anything.
    QCOMPARE(err.isEmpty(), granted);
    QCOMPARE(two.IsHeld(), granted);
}

void TestDBPresenceLock::ModeChangesWithoutLettingGo()
{
    TDBPresenceLock mine;
    TDBPresenceLock other;
    QString err;
    QVERIFY(mine.TryAcquire(fDBFile, dblmShared, err));
    QVERIFY(other.TryAcquire(fDBFile, dblmShared, err));
    // With another shared holder present, raising to exclusive fails, yet the shared hold and its
    // mode stay as they were.
    QVERIFY(!mine.TryChangeMode(dblmExclusive, err));
    QVERIFY(mine.IsHeld());
    QCOMPARE(mine.Mode(), dblmShared);
    other.Release();
    // Once the other holder is gone the upgrade succeeds, and the other is shut out until this
    // holder lowers itself back to shared.
    QVERIFY(mine.TryChangeMode(dblmExclusive, err));
    QVERIFY(!other.TryAcquire(fDBFile, dblmShared, err));
    QVERIFY(mine.TryChangeMode(dblmShared, err));
    QVERIFY(other.TryAcquire(fDBFile, dblmShared, err));
}

void TestDBPresenceLock::ReleaseLetsOthersIn()
{
    QString err;
    TDBPresenceLock other;
    {
        // The destructor at the end of this block gives the lock up without any call to Release.
        TDBPresenceLock mine;
        QVERIFY(mine.TryAcquire(fDBFile, dblmExclusive, err));
        QVERIFY(!other.TryAcquire(fDBFile, dblmExclusive, err));
    }
    QVERIFY(other.TryAcquire(fDBFile, dblmExclusive, err));
}

QTEST_GUILESS_MAIN(TestDBPresenceLock)
#include "TestDBPresenceLock.moc"
