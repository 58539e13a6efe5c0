/*
 * Checks RunProgramSetup, the first-run step that marks a folder as installed. After it runs,
 * InstalledHere is true and the store under the user's base key holds the program folder and a
 * default database path in that folder. A second run in the same folder returns false and keeps
 * the stored folder. A different folder is not seen as installed. Each test brackets its work with
 * InitKalderFunParms, ParamsInit and ParamsDone.
 */
#include "app/AppSetup.h"

#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "platform/TRegistryStore.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTest>

#include <memory>

class TestAppSetup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void SetupMakesTheFolderInstalled();
    void AnotherFolderStaysNotInstalled();

private:
    std::unique_ptr<TTestEnvironment> fEnv;
};

void TestAppSetup::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    KalderCypherInit();
}

void TestAppSetup::cleanupTestCase()
{
    KalderCypherDone();
}

void TestAppSetup::SetupMakesTheFolderInstalled()
{
    const QString folder = fEnv->NewFolder(QStringLiteral("installed"));
    InitKalderFunParms(folder + QStringLiteral("/Vantor"));
    ParamsInit();
    QVERIFY(!InstalledHere);
    QVERIFY(RunProgramSetup());
    QVERIFY(InstalledHere);
    ParamsDone();

    // Read back as the installer left it: the folder under the base key, the defaults beside it.
    TRegistryStore store(rhCurrentUser);
    QString stored;
    QVERIFY(store.ReadValue(RegBaseKey(), QStringLiteral("Program_Dir"), stored));
    QCOMPARE(stored, folder);
    QVERIFY(store.ReadValue(RegBaseKey() + QStringLiteral("\\DBConn"), QStringLiteral("DBFile"), stored));
    // The default database file sits directly in the program folder.
    QCOMPARE(stored, folder + QStringLiteral("/Vantor.mdb"));

    // A second run leaves the settings alone.
    InitKalderFunParms(folder + QStringLiteral("/Vantor"));
    ParamsInit();
    QVERIFY(InstalledHere);
    // The in-memory folder setting is changed, so a setup that rewrote settings would store
    // /elsewhere. The store still holds the first folder.
    AppParams->ByName(QStringLiteral("ProgramDir"))->SetAsString(QStringLiteral("/elsewhere"));
    QVERIFY(!RunProgramSetup());
    QVERIFY(store.ReadValue(RegBaseKey(), QStringLiteral("Program_Dir"), stored));
    QCOMPARE(stored, folder);
    // InstalledHere is a global, so it is reset by hand to keep it from being left set for the
    // next test.
    InstalledHere = false;
    ParamsDone();
}

void TestAppSetup::AnotherFolderStaysNotInstalled()
{
    const QString other = fEnv->NewFolder(QStringLiteral("copy"));
    InitKalderFunParms(other + QStringLiteral("/Vantor"));
    ParamsInit();
    QVERIFY(!InstalledHere);
    ParamsDone();
}

QTEST_GUILESS_MAIN(TestAppSetup)
#include "TestAppSetup.moc"
