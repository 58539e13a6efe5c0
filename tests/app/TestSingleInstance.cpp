/*
 * Checks single-instance startup: TSingleInstance builds a lock name from the full program path
 * and lets only one holder per path acquire it. TInstanceListener and RefuseSecondInstance let a
 * refused start tell the user and signal the copy already running. initTestCase sets up the
 * runtime folder, cipher, program path and parameters once for every test, and cleanupTestCase
 * shuts the parameters and cipher down in reverse order.
 */
#include "app/SingleInstance.h"

#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "platform/TInstanceActivation.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <memory>

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void MutexNameFollowsTheProgramPath_data();
    void MutexNameFollowsTheProgramPath();
    void SecondStartOfOneProgramFileIsRefused();
    void SecondStartIsToldAndBringsTheFirstForward();

private:
    std::unique_ptr<TTestEnvironment> fEnv;
};

void TestSingleInstance::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    // Pointing the runtime directory at a fresh folder keeps anything the code under test places
    // there inside this test's own tree.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(fEnv->NewFolder(QStringLiteral("runtime"))));
    KalderCypherInit();
    InitKalderFunParms(fEnv->NewFolder(QStringLiteral("program")) + QStringLiteral("/Vantor"));
    // AppParams, which the activation test writes ProgramCaption into, is available only after
    // this call.
    ParamsInit();
}

void TestSingleInstance::cleanupTestCase()
{
    ParamsDone();
    KalderCypherDone();
}

void TestSingleInstance::MutexNameFollowsTheProgramPath_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    // In both rows the name is "Vantor" followed by the path, and a run of characters that are not
    // letters or digits, such as ":\\" here or the leading "/" below, becomes a single underscore.
    QTest::newRow("Windows path") << "D:\\Apps\\JPK\\Vantor.exe" << "VantorD_Apps_JPK_Vantor_exe";
    QTest::newRow("blanks and dots") << "/opt/Biuro Rachunkowe/v1.2/Vantor" << "Vantor_opt_Biuro_Rachunkowe_v1_2_Vantor";
}

void TestSingleInstance::MutexNameFollowsTheProgramPath()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    QCOMPARE(TSingleInstance::MutexName(program), name);
}

void TestSingleInstance::SecondStartOfOneProgramFileIsRefused()
{
    const QString program = fEnv->Root() + QStringLiteral("/a/Vantor");
    auto first = std::make_unique<TSingleInstance>(program);
    QVERIFY(first->TryAcquire());
    TSingleInstance second(program);
    QVERIFY(!second.TryAcquire());
    // A copy in another folder runs beside it.
    TSingleInstance other(fEnv->Root() + QStringLiteral("/b/Vantor"));
    QVERIFY(other.TryAcquire());
    // Once the first ends, the program starts again.
    first.reset();
    // A refused instance may try again, and it succeeds once the holder has been destroyed, so
    // destruction releases the lock.
    QVERIFY(second.TryAcquire());
}

void TestSingleInstance::SecondStartIsToldAndBringsTheFirstForward()
{
    // A random UUID in the caption keeps the listener's name from meeting one left by another run.
    const QString caption = QStringLiteral("Vantor ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    AppParams->ByName(QStringLiteral("ProgramCaption"))->SetAsString(caption);
    TInstanceListener first;
    QVERIFY(first.Listen(caption));
    QSignalSpy activations(&first, &TInstanceListener::ActivationRequested);

    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    // The second start waits for the first one's answer, which needs this thread's event loop.
    std::unique_ptr<QThread> second(QThread::create([] { RefuseSecondInstance(); }));
    second->start();
    // wait(10) returns false while the thread still runs, and each loop lets this thread's
    // listener handle the request and answer it.
    while (!second->wait(10))
        QCoreApplication::processEvents();

    QCOMPARE(presenter.Shown().size(), 1);
    const TKLMessage& shown = presenter.Shown().first();
    QCOMPARE(shown.fInstruction, QStringLiteral("Uwaga"));
    QCOMPARE(shown.fContent, QStringLiteral("Program  jest już uruchomiony."));
    // The refusal is titled with the ProgramCaption setting written above.
    QCOMPARE(shown.fTitle, caption);
    QCOMPARE(shown.fIcon, kmiInformation);
    QCOMPARE(activations.count(), 1);
}

QTEST_MAIN(TestSingleInstance)
#include "TestSingleInstance.moc"
