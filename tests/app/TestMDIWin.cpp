/*
 * Checks TMDIWinChild, the base of the module windows inside the MDI area. It covers the window's
 * defaults, the activation and close messages it posts to the main form object, the closing
 * question governed by Windows.AskBeforeClose, and which events reach its WindowMessage hook.
 * TFrameRecorder is set as the main form object and records UM_WNDACTIVATE and UM_WNDCLOSE.
 * TAskingModule sets its id, reads the closing setting and asks through AskClosingQuestion, which
 * TScriptedPresenter answers. init builds a fresh area and recorder and turns the question on
 * before each test.
 */
#include "app/MDIWin.h"

#include "app/AppMessages.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TestSupport.h"

#include <QMdiArea>
#include <QTest>

#include <memory>

namespace {

// Stands in for the frame: records every message the module windows address to it.
class TFrameRecorder : public QObject
{
public:
    // Each activation as its WParam, read as the window id, and its LParam. The switching test
    // expects 0 for the window losing activation and 1 for the one gaining it.
    QList<QPair<int, qintptr>> Activations;
    QList<qintptr> Closes;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == UM_WNDACTIVATE) {
            const auto& message = static_cast<const TKLWindowMessage&>(*event);
            Activations.append({int(message.WParam()), message.LParam()});
            // Returning true marks the message as handled, so QObject::event never sees it.
            return true;
        }
        if (event->type() == UM_WNDCLOSE) {
            Closes.append(static_cast<const TKLWindowMessage&>(*event).WParam());
            return true;
        }
        return QObject::event(event);
    }
};

class TAskingModule : public TMDIWinChild
{
public:
    explicit TAskingModule(TidOkna id)
    {
        idOkna = id;
        // Called after idOkna is set. The no-question test changes the setting before constructing
        // the window.
        InitCloseQuerryFromSettings();
    }
    bool FormCloseQuery() override
    {
        return AskClosingQuestion(QStringLiteral("Uwaga"), QStringLiteral("Zamknąć moduł?"), QStringLiteral("Dokumenty"));
    }
    int Messages = 0;

protected:
    // Counts every message that reaches the hook. Events that are not window messages must not
    // reach it.
    void WindowMessage(const TKLWindowMessage& /*message*/) override { ++Messages; }
};

} // namespace

class TestMDIWin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void BaseStartsWithoutIdentifier();
    void SwitchingReportsDeactivationBeforeActivation();
    void ClosingQuestionIsAskedOnce();
    void NoQuestionWhenTheSettingIsOff();
    void OnlyFrameMessagesReachTheWindow();

private:
    std::unique_ptr<TTestEnvironment> fEnv;
    std::unique_ptr<TFrameRecorder> fFrame;
    std::unique_ptr<QMdiArea> fArea;
};

void TestMDIWin::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    KalderCypherInit();
    InitKalderFunParms(fEnv->NewFolder(QStringLiteral("program")) + QStringLiteral("/Vantor"));
    ParamsInit();
}

void TestMDIWin::init()
{
    fArea = std::make_unique<QMdiArea>();
    fFrame = std::make_unique<TFrameRecorder>();
    // Module windows address their messages to whatever object is set here, so each test's
    // messages land in that test's own recorder.
    SetMainFormObject(fFrame.get());
    AppParams->ByName(QStringLiteral("Windows.AskBeforeClose"))->SetAsInteger(1);
    fArea->show();
}

void TestMDIWin::cleanupTestCase()
{
    fArea.reset();
    ParamsDone();
    KalderCypherDone();
}

void TestMDIWin::BaseStartsWithoutIdentifier()
{
    TMDIWinChild child;
    QCOMPARE(child.idOkna, idNone);
    QCOMPARE(child.windowTitle(), QStringLiteral("xxx"));
    QVERIFY(!child.CloseQuerryDone());
    QVERIFY(child.testAttribute(Qt::WA_DeleteOnClose));
}

void TestMDIWin::SwitchingReportsDeactivationBeforeActivation()
{
    auto first = std::make_unique<TMDIWinChild>();
    first->idOkna = idPlatnicy;
    auto second = std::make_unique<TMDIWinChild>();
    second->idOkna = idWysylki;
    TMDIWinChild* a = first.get();
    TMDIWinChild* b = second.get();
    fArea->addSubWindow(first.release());
    fArea->addSubWindow(second.release());
    a->show();
    b->show();
    fArea->setActiveSubWindow(a);
    // Activation messages are posted. They are delivered here and the list is cleared, so only the
    // switch itself is checked.
    QCoreApplication::sendPostedEvents();
    fFrame->Activations.clear();

    fArea->setActiveSubWindow(b);
    QCoreApplication::sendPostedEvents();
    // Switching posts the losing window's id with 0 before the gaining one's id with 1. The newly
    // active window is also maximized.
    QCOMPARE(fFrame->Activations,
             (QList<QPair<int, qintptr>>{{int(idPlatnicy), 0}, {int(idWysylki), 1}}));
    QVERIFY(b->isMaximized());
    fArea->closeAllSubWindows();
    QCoreApplication::sendPostedEvents();
}

void TestMDIWin::ClosingQuestionIsAskedOnce()
{
    TScriptedPresenter presenter;
    auto window = std::make_unique<TAskingModule>(idDokumenty);
    TAskingModule* module = window.get();
    fArea->addSubWindow(window.release());
    module->show();

    presenter.AnswerButton(QStringLiteral("Nie"));
    // Answering Nie keeps the window: close returns false and no close message reaches the frame.
    QVERIFY(!module->close());
    QCoreApplication::sendPostedEvents();
    QVERIFY(fFrame->Closes.isEmpty());
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fIcon, kmiQuestion);
    QCOMPARE(presenter.Shown().first().ButtonCaptions(), (QStringList{QStringLiteral("Tak"), QStringLiteral("Nie")}));

    presenter.AnswerButton(QStringLiteral("Tak"));
    // Answering Tak to the direct FormCloseQuery call means the close that follows finds the
    // question already done, so two questions are shown in all.
    QVERIFY(module->FormCloseQuery());
    // Asked by the frame first, then closed: no second question.
    QVERIFY(module->close());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(presenter.Shown().size(), 2);
    QCOMPARE(fFrame->Closes, (QList<qintptr>{idDokumenty}));
    QVERIFY(presenter.Unexpected().isEmpty());
}

void TestMDIWin::NoQuestionWhenTheSettingIsOff()
{
    AppParams->ByName(QStringLiteral("Windows.AskBeforeClose"))->SetAsInteger(0);
    TScriptedPresenter presenter;
    auto window = std::make_unique<TAskingModule>(idImport);
    TAskingModule* module = window.get();
    fArea->addSubWindow(window.release());
    module->show();
    QVERIFY(module->close());
    QCoreApplication::sendPostedEvents();
    QVERIFY(presenter.Shown().isEmpty());
    // With the setting off, the close still posts UM_WNDCLOSE with the window's id.
    QCOMPARE(fFrame->Closes, (QList<qintptr>{idImport}));
}

void TestMDIWin::OnlyFrameMessagesReachTheWindow()
{
    TAskingModule module(idWysylki);
    // Of three events only the two window messages count. The sent one counts at once, the posted
    // one once events are delivered, and the plain user event never does.
    PostWindowMessage(&module, UM_DOCSREFRESH);
    QCoreApplication::postEvent(&module, std::make_unique<QEvent>(QEvent::Type(QEvent::User + 1)).release());
    SendWindowMessage(&module, UM_SELECTPLATNIK);
    QCOMPARE(module.Messages, 1);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(module.Messages, 2);
}

QTEST_MAIN(TestMDIWin)
#include "TestMDIWin.moc"
