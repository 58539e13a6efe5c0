/*
 * Drives TMainForm, the main frame, against scripted helpers. TScriptedPresenter answers its
 * messages, TScriptedPasswordInput answers password questions, and TTestPrinterDriver supplies the
 * printer list. RegisterModules gives every module id a factory that builds a TTestModule and
 * counts the builds. init wipes the stored settings, runs the first-run setup and makes a fresh
 * database pair. cleanup destroys the frame before those and delivers whatever is still posted.
 * The tests cover start-up checks, taking over older settings, opening and closing module windows,
 * forwarding of frame messages, toolbar state, database size limits, the update installer, login
 * and logout, status bar text, printer choice and certificate expiry warnings.
 */
#include "app/Main.h"

#include "app/AppMessages.h"
#include "app/AppSetup.h"
#include "app/PasswordInput.h"
#include "data/DataBase.h"
#include "data/PlatnicyDBHelper.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "foundation/ui/KalderPrinter.h"
#include "platform/TCertStore.h"
#include "platform/TRegistryStore.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// A module window that records the frame's messages and may ask a closing question.
class TTestModule : public TMDIWinChild
{
public:
    // A non-empty question turns on the closing question from settings. With no question,
    // FormCloseQuery always allows the close.
    explicit TTestModule(TidOkna id, const QString& question = QString())
        : fQuestion(question)
    {
        idOkna = id;
        setWindowTitle(QStringLiteral("Moduł %1").arg(int(id)));
        if (!fQuestion.isEmpty())
            InitCloseQuerryFromSettings();
    }
    bool FormCloseQuery() override
    {
        return fQuestion.isEmpty() || AskClosingQuestion(QStringLiteral("Uwaga"), fQuestion, QStringLiteral("Vantor"));
    }
    // Type and WParam of each frame message that reached this window, in arrival order.
    QList<QPair<int, qintptr>> Received;

protected:
    void WindowMessage(const TKLWindowMessage& message) override { Received.append({int(message.type()), message.WParam()}); }

private:
    QString fQuestion;
};

// The printers the frame finds, without asking the system.
class TTestPrinterDriver : public TKLPrinterDriver
{
public:
    // Names and Default make up the whole printer list. Every printer reports no papers, no bins
    // and no duplex.
    QStringList Names;
    QString Default;
    QStringList PrinterNames() override { return Names; }
    QString DefaultPrinterName() override { return Default; }
    QList<TKLPrinterChoice> Papers(const QString& /*printer*/) override { return {}; }
    QList<TKLPrinterChoice> Bins(const QString& /*printer*/) override { return {}; }
    QPageSize PaperPageSize(const QString& /*printer*/, int /*paperNumber*/) override { return QPageSize(); }
    int DefaultPaper(const QString& /*printer*/) override { return 0; }
    bool DuplexSupported(const QString& /*printer*/) override { return false; }
    int LandscapeRotation(const QString& /*printer*/) override { return 90; }
    void ShowProperties(QPrinter& /*printer*/, QWidget* /*parent*/) override {}
};

// Answers the password questions in order; an empty answer cancels.
class TScriptedPasswordInput : public TKLPasswordInput
{
public:
    // Installs itself as the password input on construction and puts the previous one back on
    // destruction. Copying and moving are disabled, so only one object does the restoring.
    TScriptedPasswordInput() : fPrevious(InstallPasswordInput(this)) {}
    ~TScriptedPasswordInput() override { InstallPasswordInput(fPrevious); }
    Q_DISABLE_COPY_MOVE(TScriptedPasswordInput)
    void Answer(const std::optional<QString>& password) { fAnswers.append(password); }
    bool AskPassword(const TKLPasswordRequest& request, QString& password) override
    {
        Asked.append(request);
        // Answers are used in order. Once they run out, or for a nullopt entry, the question
        // counts as cancelled and password is left untouched.
        const std::optional<QString> answer = fAnswers.isEmpty() ? std::nullopt : fAnswers.takeFirst();
        if (!answer)
            return false;
        password = *answer;
        return true;
    }
    // Every request asked, cancelled ones included, so tests can check the count and the texts.
    QList<TKLPasswordRequest> Asked;

private:
    QList<std::optional<QString>> fAnswers;
    TKLPasswordInput* fPrevious;
};

// An undeclared setting name ends the run through qFatal instead of handing the test a null
// pointer.
TAppParam& Param(const QString& name)
{
    TAppParam* param = AppParams->ByName(name);
    if (!param)
        qFatal("setting %s is not declared", qPrintable(name));
    return *param;
}

// Posted messages travel twice: to the frame, then from the frame to the module windows.
void DeliverPosted()
{
    // A fixed three rounds, one more than the two hops named above. Nothing checks that the queue
    // is empty afterwards.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents();
}

// Found by object name. A missing action ends the run through qFatal instead of returning null.
QAction* Action(const TMainForm& frame, const QString& name)
{
    auto* action = frame.findChild<QAction*>(name);
    if (!action)
        qFatal("no action %s", qPrintable(name));
    return action;
}

// Found by object name. A missing button ends the run through qFatal instead of returning null.
QToolButton* Button(const TMainForm& frame, const QString& name)
{
    auto* button = frame.findChild<QToolButton*>(name);
    if (!button)
        qFatal("no button %s", qPrintable(name));
    return button;
}

} // namespace

class TestMain : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void NotInstalledWorkstationIsToldAndTheFrameCloses();
    void OlderSettingsAreTakenOverOnYes();
    void OlderSettingsQuestionRecordedOnNoAndSkippedForAnotherFolder();
    void ModuleWindowsOpenOncePerIdentifier();
    void ModuleWindowOpeningRules();
    void MessagesAreForwardedToEveryModuleWindow_data();
    void MessagesAreForwardedToEveryModuleWindow();
    void DatabaseConnectIsHandedOnBeforeTheSenderGoesOn();
    void ActivationOfDiagnosticsReleasesEveryButton();
    void ToolbarLocksFollowTheirMessages();
    void ActionFailureShowsTheExceptionText();
    void DatabaseSizeGates_data();
    void DatabaseSizeGates();
    void ClosingAsksEachModuleOnceAndNoKeepsTheProgram();
    void ClosingStoresThePlacementAndClearsTheFilter();
    void MissingUpdateInstallerKeepsTheProgramOpen();
    void UpdateInstallerStartsWithItsArguments();
    void InstallerRequestWithoutItsRecordIsRefused();
    void HelpWithoutItsFileSaysSo();
    void StatusBarShowsGatewayAndCertificateState();
    void LoginWithTheRightPasswordConnectsAndLogoutCloses();
    void WrongPasswordIsAskedAgainUntilCancelled();
    void FailedConnectOffersTheDatabasePage();
    void NarrowToolbarShowsIconsOnly();
    void StartupSelectsTheStoredCertificate_data();
    void StartupSelectsTheStoredCertificate();
    void ExpiryWarningComesOncePerRun();
    void CertificateExpiryWarning_data();
    void CertificateExpiryWarning();
    void PrinterButtonShowsThePrinterUsed_data();
    void PrinterButtonShowsThePrinterUsed();

private:
    std::unique_ptr<TTestEnvironment> fEnv;
    TTestPrinterDriver fPrinters;
    QString fProgramDir;
    std::unique_ptr<TDM> fDM;
    std::unique_ptr<TPlatnicyDBHelperDM> fPlatnicy;
    std::unique_ptr<TMainForm> fFrame;
    // Counts how many module windows the registered factories have built, so tests can tell a
    // reused window from a new one.
    int fCreated = 0;

    // Valid only for windows built by RegisterModules, which are all TTestModule, since the cast
    // is static.
    TTestModule* Module(TidOkna id) const { return static_cast<TTestModule*>(fFrame->ModuleWindow(id)); }
    void RegisterModules(const QString& question = QString());
    // A database file of the current version that the settings point to.
    QString UseTestDatabase();
};

QString TestMain::UseTestDatabase()
{
    const QString file = fProgramDir + QStringLiteral("/Vantor.mdb");
    // The same password goes into the file and into DBConn.Password, so connecting from the
    // settings can succeed.
    CreateTestDatabase(file, QStringLiteral("hasło bazy"), TDM::DBCurrentVersion);
    Param(QStringLiteral("DBConn.DBFile")).SetAsString(file);
    Param(QStringLiteral("DBConn.Password")).SetAsString(QStringLiteral("hasło bazy"));
    return file;
}

void TestMain::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    KalderCypherInit();
    InstallPrinterDriver(&fPrinters);
    InitKalderPrinter();
}

void TestMain::init()
{
    // The stored settings are wiped and remade before each test, so nothing stored by the previous
    // test carries over.
    QDir(fEnv->RegistryDir()).removeRecursively();
    QDir().mkpath(fEnv->RegistryDir());
    fProgramDir = fEnv->NewFolder(QStringLiteral("program"));
    InitKalderFunParms(fProgramDir + QStringLiteral("/Vantor"));
    ParamsInit();
    // Setup runs in a fresh folder, so it must report that it did its work.
    QVERIFY(RunProgramSetup());
    fDM = std::make_unique<TDM>();
    fPlatnicy = std::make_unique<TPlatnicyDBHelperDM>(*fDM);
    fCreated = 0;
    // Reset each time, because the no-printers row clears both.
    fPrinters.Names = {QStringLiteral("HP LaserJet"), QStringLiteral("Canon")};
    fPrinters.Default = QStringLiteral("Canon");
}

void TestMain::cleanup()
{
    // The frame goes first, as it was built from references to both database objects, and
    // fPlatnicy goes before the fDM it was built from.
    fFrame.reset();
    fPlatnicy.reset();
    fDM.reset();
    DeliverPosted();
    // UserLoggedIn is a global that the login tests leave set.
    UserLoggedIn = false;
    ParamsDone();
}

void TestMain::cleanupTestCase()
{
    DoneKalderPrinter();
    InstallPrinterDriver(nullptr);
    KalderCypherDone();
}

void TestMain::RegisterModules(const QString& question)
{
    // Each module id gets a factory, and every factory captures the same question for the closing
    // tests.
    for (TidOkna id : {idImport, idPlatnicy, idDokumenty, idWysylki, idArchiwum, idAdmin, idTest}) {
        fFrame->RegisterModuleWindow(id, [this, id, question] {
            ++fCreated;
            return std::make_unique<TTestModule>(id, question);
        });
    }
}

void TestMain::NotInstalledWorkstationIsToldAndTheFrameCloses()
{
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    InstalledHere = false;
    // InstalledHere is cleared after setup made it true, so the frame sees a workstation where the
    // program was never installed.
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    fFrame->show();
    // The message does not come from show itself but from the event loop afterwards, and
    // QTRY_COMPARE waits for it.
    QVERIFY(presenter.Shown().isEmpty());
    QTRY_COMPARE(presenter.Shown().size(), 1);
    const TKLMessage& shown = presenter.Shown().first();
    QCOMPARE(shown.fInstruction, QStringLiteral("Niezainstalowany program"));
    QVERIFY(shown.fContent.startsWith(QStringLiteral("Uruchomiłeś program. na komputerze, na którym nie był on jeszcze instalowany.")));
    QCOMPARE(shown.fTitle, QStringLiteral("Vantor"));
    QCOMPARE(shown.fIcon, kmiError);
    // After the message the frame closes itself.
    QTRY_VERIFY(!fFrame->isVisible());
    QVERIFY(presenter.Unexpected().isEmpty());
}

void TestMain::OlderSettingsAreTakenOverOnYes()
{
    QFile ini(fProgramDir + QStringLiteral("/Vantor.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // This test writes the ini with CRLF line ends and the next one with plain LF, so both forms
    // are read.
    ini.write("[Upgrade]\r\nProfil=BIURO\r\nWersja=1.8\r\n");
    ini.close();
    ProductIniFile = ini.fileName();
    TRegistryStore store(rhCurrentUser);
    const QString oldKey = QStringLiteral("SOFTWARE\\Kalder\\Vantor18\\BIURO");
    // Stored with native separators and a trailing backslash, this folder still has to match the
    // program folder.
    store.WriteValue(oldKey, QStringLiteral("Program_Dir"), QDir::toNativeSeparators(fProgramDir) + QLatin1Char('\\'));
    store.WriteValue(oldKey + QStringLiteral("\\DBConn"), QStringLiteral("Password"),
                     QLatin1Char('(') + AesEncryptText(QStringLiteral("tajne hasło")) + QLatin1Char(')'));
    store.WriteValue(oldKey + QStringLiteral("\\User"), QStringLiteral("AdminPassword"), QStringLiteral("jawne"));
    // The unreadable value x1 falls back to 40, as the check below shows.
    store.WriteValue(oldKey + QStringLiteral("\\Certificate"), QStringLiteral("ExpireDateWarnBefore"), QStringLiteral("x1"));
    store.WriteValue(oldKey + QStringLiteral("\\Certificate"), QStringLiteral("ExpireDateCheckOnStartUp"), QStringLiteral("0"));
    store.WriteValue(oldKey + QStringLiteral("\\Import"), QStringLiteral("ImportDir"), QStringLiteral("/srv/jpk"));
    store.WriteValue(oldKey + QStringLiteral("\\Windows\\Main"), QStringLiteral("Width"), QStringLiteral("1500"));
    // The ini's directory must match the stored program folder exactly as the set-up wrote it.
    Param(QStringLiteral("ProgramDir")).SetAsString(fProgramDir);

    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("Tak"));
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    int answer = 0;
    // answer receives the button chosen, and TaskMessageFirstButton is the first button, Tak.
    fFrame->OfferLocalParamsRewrite(answer);
    QCOMPARE(answer, TaskMessageFirstButton);
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fInstruction, QStringLiteral("Aktualizacja - parametry programu"));
    QVERIFY(presenter.Shown().first().fContent.contains(QStringLiteral("Z poprzednio używanego programu (wer. 1.8)")));
    QCOMPARE(Param(QStringLiteral("DBConn.Password")).AsString(), QStringLiteral("tajne hasło"));
    QCOMPARE(Param(QStringLiteral("User.AdminPassword")).AsString(), QStringLiteral("jawne"));
    // The setting name is used exactly as it is declared.
    QCOMPARE(Param(QStringLiteral("Cartificate.ExpireDateWarnBefore")).AsInteger(), 40);
    QCOMPARE(Param(QStringLiteral("Certificate.ExpireDateCheckOnStartUp")).AsInteger(), 0);
    QCOMPARE(Param(QStringLiteral("Import.Dir")).AsString(), QStringLiteral("/srv/jpk"));
    // The older main window width is applied to the frame itself.
    QCOMPARE(fFrame->width(), 1500);
    QCOMPARE(Param(QStringLiteral("Upgrade.FromProfil")).AsString(), QStringLiteral("BIURO"));
    QCOMPARE(Param(QStringLiteral("Upgrade.ParamsRewriteDone")).AsInteger(), 1);
    QString stored;
    // The done flag is written to the store as well as to the in-memory setting.
    QVERIFY(ReadParamRegValue(QStringLiteral("Upgrade\\ParamsRewriteDone"), stored));
    QCOMPARE(stored, QStringLiteral("1"));
}

void TestMain::OlderSettingsQuestionRecordedOnNoAndSkippedForAnotherFolder()
{
    QFile ini(fProgramDir + QStringLiteral("/Vantor.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Upgrade]\nProfil=BIURO\nWersja=1.8\n");
    ini.close();
    ProductIniFile = ini.fileName();
    TRegistryStore store(rhCurrentUser);
    const QString oldKey = QStringLiteral("SOFTWARE\\Kalder\\Vantor18\\BIURO");
    // A stored folder other than this one means nothing is offered: there is no question, answer
    // stays 0 and nothing is marked done.
    store.WriteValue(oldKey, QStringLiteral("Program_Dir"), QStringLiteral("/somewhere/else"));
    store.WriteValue(oldKey + QStringLiteral("\\User"), QStringLiteral("AdminPassword"), QStringLiteral("jawne"));

    TScriptedPresenter presenter;
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    int answer = 0;
    fFrame->OfferLocalParamsRewrite(answer);
    QCOMPARE(answer, 0);
    QVERIFY(presenter.Shown().isEmpty());
    QCOMPARE(Param(QStringLiteral("Upgrade.ParamsRewriteDone")).AsInteger(), 0);

    store.WriteValue(oldKey, QStringLiteral("Program_Dir"), fProgramDir);
    presenter.AnswerButton(QStringLiteral("Nie"));
    fFrame->OfferLocalParamsRewrite(answer);
    QCOMPARE(answer, TaskMessageFirstButton + 1);
    // Answering Nie keeps the admin password as the setup left it instead of the older clear one,
    // yet still marks the rewrite done.
    QCOMPARE(Param(QStringLiteral("User.AdminPassword")).AsString(), QStringLiteral("7096"));
    QCOMPARE(Param(QStringLiteral("Upgrade.ParamsRewriteDone")).AsInteger(), 1);

    // Asked once per profile.
    fFrame->OfferLocalParamsRewrite(answer);
    QCOMPARE(presenter.Shown().size(), 1);
}

void TestMain::ModuleWindowsOpenOncePerIdentifier()
{
    TScriptedPresenter presenter;
    Param(QStringLiteral("Other.Service.ShowMemoryLeaks")).SetAsInteger(1);
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    QAction* test = Action(*fFrame, QStringLiteral("ActMainTest"));
    QVERIFY(!test->isEnabled());  // no diagnostics window is registered yet
    RegisterModules();
    QVERIFY(test->isEnabled());
    fFrame->show();

    // Triggered twice before any delivery, yet only one window is built.
    test->trigger();
    test->trigger();
    DeliverPosted();
    QCOMPARE(fCreated, 1);
    QCOMPARE(fFrame->MdiArea()->subWindowList().size(), 1);
    QVERIFY(fFrame->JestOkno(idTest));
    QVERIFY(Action(*fFrame, QStringLiteral("ActMainClose"))->isEnabled());

    // The settings window beside it only when the request allows it.
    fFrame->OtworzOkno(idAdmin, false);
    // Opening the settings window a second time finds the one already built.
    fFrame->OtworzOkno(idAdmin, false);
    DeliverPosted();
    QCOMPARE(fCreated, 2);
    QCOMPARE(fFrame->MdiArea()->subWindowList().size(), 2);

    // Closed windows leave the collection; opening again builds a new window.
    Module(idTest)->close();
    DeliverPosted();
    QVERIFY(!fFrame->JestOkno(idTest));
    QVERIFY(fFrame->JestOkno(idAdmin));
    test->trigger();
    DeliverPosted();
    QCOMPARE(fCreated, 3);
    QVERIFY(fFrame->JestOkno(idTest));
    QVERIFY(presenter.Shown().isEmpty());
}

void TestMain::ModuleWindowOpeningRules()
{
    TScriptedPresenter presenter;
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    RegisterModules();
    fFrame->show();

    // The database window alone and open refuses itself.
    fFrame->OtworzOkno(idArchiwum, true);
    DeliverPosted();
    presenter.AnswerButton(QStringLiteral("OK"));
    // The second request meets a refusal message rather than a second window.
    fFrame->OtworzOkno(idArchiwum, true);
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().last().fContent, QStringLiteral("Aby móc otworzyć moduł Baza danych zamknij wszystkie otwarte moduły."));
    QCOMPARE(presenter.Shown().last().fInstruction, QStringLiteral("Uwaga"));
    presenter.AnswerButton(QStringLiteral("OK"));
    // While the database window is open, other modules are refused with a message that names both
    // the settings and the database modules.
    fFrame->OtworzOkno(idPlatnicy, true);
    QCOMPARE(presenter.Shown().last().fContent,
             QStringLiteral("Aby móc otworzyć moduł Płatnicy zamknij otwarte moduły: Ustawienia lub Baza danych"));
    // Only the archive window was built, since refusals build nothing. The toolbar that the
    // opening disabled is enabled again.
    QCOMPARE(fCreated, 1);
    QVERIFY(fFrame->findChild<QToolBar*>(QStringLiteral("TlbMain"))->isEnabled());

    Module(idArchiwum)->close();
    DeliverPosted();
    fFrame->OtworzOkno(idDokumenty, true);
    DeliverPosted();
    QCOMPARE(fCreated, 2);

    // Ustawienia beside the documents window: refused from the button, opened by a message
    // that allows it, which then selects the page.
    presenter.AnswerButton(QStringLiteral("OK"));
    Button(*fFrame, QStringLiteral("TlbBtAdmin"))->click();
    QCOMPARE(presenter.Shown().last().fContent, QStringLiteral("Aby móc otworzyć moduł Ustawienia zamknij wszystkie otwarte moduły."));
    QVERIFY(!fFrame->JestOkno(idAdmin));
    presenter.AnswerButton(QStringLiteral("OK"));
    // WParam 2 names the page. LParam 0 is refused just like the button, which makes this the
    // fourth message. The LParam 1 below opens the window.
    PostWindowMessage(fFrame.get(), UM_SHOWSETTINGS, 2, 0);
    DeliverPosted();
    QVERIFY(!fFrame->JestOkno(idAdmin));
    QCOMPARE(presenter.Shown().size(), 4);
    PostWindowMessage(fFrame.get(), UM_SHOWSETTINGS, 2, 1);
    DeliverPosted();
    QVERIFY(fFrame->JestOkno(idAdmin));
    // The page number reaches the new window as the message's WParam.
    QVERIFY(Module(idAdmin)->Received.contains(QPair<int, qintptr>(int(UM_SHOWSETTINGS), 2)));
    QVERIFY(presenter.Unexpected().isEmpty());
}

void TestMain::MessagesAreForwardedToEveryModuleWindow_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("wParam");
    QTest::addColumn<bool>("forwarded");
    // In these rows the documents, payer, database-file, import and archive messages are
    // forwarded. The gateway, certificate, print and payer-edit messages stay with the frame.
    QTest::newRow("documents changed") << int(UM_DOCSREFRESH) << 0 << true;
    QTest::newRow("taxpayer selected") << int(UM_SELECTPLATNIK) << 0 << true;
    QTest::newRow("database file changed") << int(UM_DBFILECHANGE) << 0 << true;
    QTest::newRow("documents imported") << int(UM_DOCSIMPORTED) << 5 << true;
    QTest::newRow("archive query") << int(UM_ARCHQUERY) << 1 << true;
    QTest::newRow("gateway changed") << int(UM_GATECHANGE) << 0 << false;
    QTest::newRow("certificate state") << int(UM_CERTVALID) << 1 << false;
    QTest::newRow("print settings") << int(UM_PRINTPARAMS) << 0 << false;
    QTest::newRow("taxpayer edit") << int(UM_PLATNIKEDIT) << 1 << false;
}

void TestMain::MessagesAreForwardedToEveryModuleWindow()
{
    QFETCH(int, type);
    QFETCH(int, wParam);
    QFETCH(bool, forwarded);
    TScriptedPresenter presenter;
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    RegisterModules();
    fFrame->show();
    fFrame->OtworzOkno(idAdmin, false);
    fFrame->OtworzOkno(idTest, false);
    DeliverPosted();
    Module(idAdmin)->Received.clear();
    Module(idTest)->Received.clear();

    const QPair<int, qintptr> expected(type, wParam);
    PostWindowMessage(fFrame.get(), QEvent::Type(type), wParam, 0);
    DeliverPosted();
    QCOMPARE(Module(idAdmin)->Received.contains(expected), forwarded);
    QCOMPARE(Module(idTest)->Received.contains(expected), forwarded);

    // Before the gate opens nothing is handed on.
    fFrame->MessagesEnabled = false;
    Module(idAdmin)->Received.clear();
    PostWindowMessage(fFrame.get(), QEvent::Type(type), wParam, 0);
    DeliverPosted();
    QVERIFY(Module(idAdmin)->Received.isEmpty());
    QVERIFY(presenter.Shown().isEmpty());
}

void TestMain::DatabaseConnectIsHandedOnBeforeTheSenderGoesOn()
{
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    RegisterModules();
    fFrame->show();
    fFrame->OtworzOkno(idTest, false);
    DeliverPosted();
    Module(idTest)->Received.clear();

    // Sent, not posted: the module must have heard of the connection by the time SendWindowMessage
    // returns. The frame's state, its button and its action text follow WParam.
    SendWindowMessage(fFrame.get(), UM_DBCONNECT, 1, 0);
    QCOMPARE(Module(idTest)->Received, (QList<QPair<int, qintptr>>{{int(UM_DBCONNECT), 1}}));
    QCOMPARE(fFrame->DBState(), dbsConn);
    QVERIFY(Button(*fFrame, QStringLiteral("TlbBtDBState"))->isChecked());
    QCOMPARE(Action(*fFrame, QStringLiteral("ActDBConectDisconnect"))->text(), QStringLiteral("Podłączona"));

    SendWindowMessage(fFrame.get(), UM_DBCONNECT, 0, 0);
    QCOMPARE(fFrame->DBState(), dbsDisconn);
    QVERIFY(!Button(*fFrame, QStringLiteral("TlbBtDBState"))->isChecked());
    QCOMPARE(Action(*fFrame, QStringLiteral("ActDBConectDisconnect"))->text(), QStringLiteral("Niepodłączona"));
    // Both connect messages reached the module, the one with 0 as well.
    QCOMPARE(Module(idTest)->Received.size(), 2);
}

void TestMain::ActivationOfDiagnosticsReleasesEveryButton()
{
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    RegisterModules();
    fFrame->show();
    // WParam names the window and LParam 1 marks activation. The matching toolbar button becomes
    // checked.
    PostWindowMessage(fFrame.get(), UM_WNDACTIVATE, idAdmin, 1);
    DeliverPosted();
    QCOMPARE(fFrame->ActiveChild(), idAdmin);
    QVERIFY(Button(*fFrame, QStringLiteral("TlbBtAdmin"))->isChecked());

    // Activating idTest leaves ActiveChild at idNone and every listed button unchecked, TlbBtTests
    // included.
    PostWindowMessage(fFrame.get(), UM_WNDACTIVATE, idTest, 1);
    DeliverPosted();
    QCOMPARE(fFrame->ActiveChild(), idNone);
    for (const char* name : {"TlbBtImport", "TlbBtPlatnicy", "TlbBtDokumenty", "TlbBtWysylki", "TlbBtArchiwum",
                             "TlbBtAdmin", "TlbBtTests"})
        QVERIFY2(!Button(*fFrame, QString::fromLatin1(name))->isChecked(), name);
    QCOMPARE(Param(QStringLiteral("ProgramCaption")).AsString(), QStringLiteral("Vantor"));
}

void TestMain::ToolbarLocksFollowTheirMessages()
{
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    RegisterModules();
    fFrame->show();
    QToolButton* exit = Button(*fFrame, QStringLiteral("TlbBtExit"));
    QToolButton* login = Button(*fFrame, QStringLiteral("TlbBtLoginOut"));
    QVERIFY(exit->isEnabled());

    // Of the values tried, WParam 0 and 7 disable Exit, and only 1 enables it again.
    PostWindowMessage(fFrame.get(), UM_PLATNIKEDIT, 0, 0);
    DeliverPosted();
    QVERIFY(!exit->isEnabled());
    PostWindowMessage(fFrame.get(), UM_PLATNIKEDIT, 7, 0);
    DeliverPosted();
    QVERIFY(!exit->isEnabled());
    PostWindowMessage(fFrame.get(), UM_PLATNIKEDIT, 1, 0);
    DeliverPosted();
    QVERIFY(exit->isEnabled());

    // Locked for an operation: no button works and the program does not close under it.
    PostWindowMessage(fFrame.get(), UM_TOOLBARLOCK, 1, 0);
    DeliverPosted();
    QVERIFY(!exit->isEnabled());
    // A locked toolbar also makes close refuse.
    QVERIFY(!fFrame->close());
    PostWindowMessage(fFrame.get(), UM_TOOLBARLOCK, 0, 0);
    DeliverPosted();
    QVERIFY(exit->isEnabled());
    // Unlocking gives each button back exactly its action's state.
    QCOMPARE(login->isEnabled(), login->defaultAction()->isEnabled());
}

void TestMain::ActionFailureShowsTheExceptionText()
{
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    // The settings factory throws, so the click's guard must show the exception text and leave no
    // window behind.
    fFrame->RegisterModuleWindow(idAdmin, []() -> std::unique_ptr<TMDIWinChild> {
        throw std::runtime_error("Nie można utworzyć okna ustawień.");
    });
    fFrame->show();
    Button(*fFrame, QStringLiteral("TlbBtAdmin"))->click();
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fContent, QStringLiteral("Nie można utworzyć okna ustawień."));
    QCOMPARE(presenter.Shown().first().fIcon, kmiError);
    QCOMPARE(presenter.Shown().first().fTitle, QStringLiteral("Vantor"));
    QVERIFY(!fFrame->JestOkno(idAdmin));
    // The toolbar the opening disabled is usable again.
    QVERIFY(fFrame->findChild<QToolBar*>(QStringLiteral("TlbMain"))->isEnabled());
}

void TestMain::DatabaseSizeGates_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("instruction");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("content");
    // must closes the block and over-limit texts, and soon closes the warnings that come as the
    // limit nears.
    const QString must = QStringLiteral(
        "\n\nW zaistniałej sytuacji należy aktualnie używaną bazę danych odłączyć i traktować jako bazę archiwalną, a "
        "następnie poprzez moduł Ustawienia podłączyć się do nowej, najlepiej, pustej bazy danych.");
    const QString soon = QStringLiteral(
        "\n\nW zaistniałej sytuacji można już teraz aktualnie używaną bazę danych odłączyć i traktować jako bazę "
        "archiwalną, a następnie poprzez moduł Ustawienia podłączyć się do nowej, najlepiej, pustej bazy danych.");
    // Sizes are shown in units of 1073741824 bytes with a decimal comma. 1825361101 is the first
    // whole byte count at 1,70GB and brings the import warning, while one byte less stays silent.
    // 2147483648 is exactly 2,00GB and blocks import.
    QTest::newRow("import, size unknown") << int(idImport) << quint64(0) << true << QString() << 0 << QString();
    QTest::newRow("import below the warning") << int(idImport) << quint64(1825361100) << true << QString() << 0 << QString();
    QTest::newRow("import at the warning")
        << int(idImport) << quint64(1825361101) << true << "Uwaga" << int(kmiWarning)
        << QStringLiteral("Rozmiar pliku bazy danych (1,70GB) zaczyna zbliżać się do wartości, powyżej której zablokowana "
                          "zostanie możliwość importowania kolejnych plików (1,90GB).")
            + soon;
    QTest::newRow("import at exactly 2 GB")
        << int(idImport) << quint64(2147483648ULL) << false << "Stop - blokada importu" << int(kmiError)
        << QStringLiteral("Rozmiar pliku bazy danych (2,00GB) niebezpiecznie zbliżył się do przewidzianego limitu dla "
                          "plików .mdb, który wynosi 2,00GB, dlatego też zablokowana została możliwość importowania "
                          "kolejnych plików.")
            + must;
    QTest::newRow("import one byte over")
        << int(idImport) << quint64(2147483649ULL) << false << "Stop" << int(kmiError)
        << QStringLiteral("Rozmiar pliku bazy danych (2,00GB) przekroczył limit dla plików .mdb, który wynosi 2,00GB, "
                          "dlatego też zablokowana została możliwość importowania kolejnych plików.")
            + must;
    // For Płatnicy a size of 0 is treated as unread and brings a warning, while for import it says
    // nothing.
    QTest::newRow("taxpayers, size unknown")
        << int(idPlatnicy) << quint64(0) << true << "Uwaga" << int(kmiWarning)
        << QStringLiteral("Z powodu problemów z poprawnym ustaleniem rozmiaru bazy danych (odczytano: 0B) zablokowane "
                          "zostaną niektóre polecenia w module Płatnicy.");
    QTest::newRow("taxpayers, small") << int(idPlatnicy) << quint64(4096) << true << QString() << 0 << QString();
    // 1900000000 divided by 1073741824 is about 1.7695, shown rounded as 1,77GB.
    QTest::newRow("documents near the warning")
        << int(idDokumenty) << quint64(1900000000) << true << "Uwaga" << int(kmiWarning)
        << QStringLiteral("Rozmiar pliku bazy danych (1,77GB) zaczyna zbliżać się do wartości, powyżej której zablokowane "
                          "zostaną niektóre polecenia w module Dokumenty (1,90GB).")
            + soon;
    // Over the limit, Wysyłki still opens with a warning. In these rows only import is refused.
    QTest::newRow("sendings over the limit")
        << int(idWysylki) << quint64(2147483649ULL) << true << "Uwaga" << int(kmiWarning)
        << QStringLiteral("Rozmiar pliku bazy danych (2,00GB) przekroczył limit dla plików .mdb, który wynosi 2,00GB, "
                          "dlatego też zablokowane zostaną niektóre polecenia w module Wysyłki.")
            + must;
}

void TestMain::DatabaseSizeGates()
{
    QFETCH(int, id);
    QFETCH(quint64, size);
    QFETCH(bool, opens);
    QFETCH(QString, instruction);
    QFETCH(int, icon);
    QFETCH(QString, content);
    TScriptedPresenter presenter;
    // An answer is scripted only for rows that expect a message.
    if (!content.isEmpty())
        presenter.AnswerButton(QStringLiteral("OK"));
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    // DBFileSize is a global the gate reads. It goes back to 0 right after the call, so later
    // tests do not see it.
    DBFileSize = size;
    QCOMPARE(fFrame->DBSizeGate(TidOkna(id)), opens);
    DBFileSize = 0;
    if (content.isEmpty()) {
        QVERIFY(presenter.Shown().isEmpty());
        return;
    }
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fInstruction, instruction);
    QCOMPARE(int(presenter.Shown().first().fIcon), icon);
    QCOMPARE(presenter.Shown().first().fContent, content);
    QCOMPARE(presenter.Shown().first().fTitle, QStringLiteral("Vantor"));
}

void TestMain::ClosingAsksEachModuleOnceAndNoKeepsTheProgram()
{
    Param(QStringLiteral("Windows.AskBeforeClose")).SetAsInteger(1);
    TScriptedPresenter presenter;
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    RegisterModules(QStringLiteral("Czy zamknąć moduł?"));
    fFrame->show();
    fFrame->OtworzOkno(idAdmin, false);
    fFrame->OtworzOkno(idTest, false);
    DeliverPosted();

    presenter.AnswerButton(QStringLiteral("Tak"));
    presenter.AnswerButton(QStringLiteral("Nie"));
    // Answers are used in order, so one module says Tak and the other Nie. The close fails and
    // both windows stay open.
    QVERIFY(!fFrame->close());
    QVERIFY(fFrame->isVisible());
    QCOMPARE(presenter.Shown().size(), 2);
    QVERIFY(fFrame->JestOkno(idAdmin) && fFrame->JestOkno(idTest));

    // The window that said Yes is not asked again.
    presenter.AnswerButton(QStringLiteral("Tak"));
    QVERIFY(fFrame->close());
    // Three questions in all: only the window that said Nie was asked again.
    QCOMPARE(presenter.Shown().size(), 3);
    QVERIFY(presenter.Unexpected().isEmpty());
}

void TestMain::ClosingStoresThePlacementAndClearsTheFilter()
{
    Param(QStringLiteral("Platnicy.Filter")).SetAsString(QStringLiteral("ABC"));
    Param(QStringLiteral("Windows.Main.Width")).SetAsInteger(1111);
    Param(QStringLiteral("Windows.Main.Height")).SetAsInteger(800);
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    QCOMPARE(fFrame->width(), 1111);
    fFrame->show();
    // After the resize, closing stores the new size and state 0 for this unmaximized window, and
    // clears the payer filter.
    fFrame->resize(1200, 820);
    QVERIFY(fFrame->close());
    QCOMPARE(Param(QStringLiteral("Windows.Main.Width")).AsInteger(), 1200);
    QCOMPARE(Param(QStringLiteral("Windows.Main.Height")).AsInteger(), 820);
    QCOMPARE(Param(QStringLiteral("Windows.Main.State")).AsInteger(), 0);
    QCOMPARE(Param(QStringLiteral("Platnicy.Filter")).AsString(), QString());
}

void TestMain::MissingUpdateInstallerKeepsTheProgramOpen()
{
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    RegisterModules();
    fFrame->show();
    fFrame->OtworzOkno(idAdmin, false);
    DeliverPosted();

    // The installer does not exist, so the request fails. The frame stays open, though the
    // settings window was already closed for the request, and a Stop message names the installer.
    const QString installer = fProgramDir + QStringLiteral("/Aktualizacje/brak.run");
    PostRunUpdInstaller(fFrame.get(), {installer, fProgramDir, fProgramDir + QStringLiteral("/Vantor.ldb")});
    DeliverPosted();
    QVERIFY(fFrame->isVisible());
    QVERIFY(!fFrame->JestOkno(idAdmin));
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fInstruction, QStringLiteral("Stop"));
    QCOMPARE(presenter.Shown().first().fExpandedText, QStringLiteral("Instalator: ") + installer + QLatin1Char('.'));

    // The refusal is forgotten: the next close is an ordinary one.
    QVERIFY(fFrame->close());
    QCOMPARE(presenter.Shown().size(), 1);
}

void TestMain::UpdateInstallerStartsWithItsArguments()
{
    const QString installer = fProgramDir + QStringLiteral("/instalator.sh");
    const QString output = fProgramDir + QStringLiteral("/args.txt");
    QFile script(installer);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes its arguments one per line to a temporary file and then renames it, so the
    // test never reads a half-written file.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" '" + QFile::encodeName(output) + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    fFrame->show();
    const QString dest = fProgramDir + QStringLiteral("/folder z spacją");
    // The destination contains a space, and the installer must still get it as one argument after
    // /DestFolder=.
    PostRunUpdInstaller(fFrame.get(), {installer, dest, QStringLiteral("/tmp/Vantor.ldb")});
    DeliverPosted();
    // Starting the installer closes the frame after one OK message. QTRY_VERIFY waits for the
    // script, which runs on its own.
    QVERIFY(!fFrame->isVisible());
    QCOMPARE(presenter.Shown().size(), 1);
    QVERIFY(presenter.Shown().first().fContent.startsWith(
        QStringLiteral("Program zamknie się automatycznie po czym uruchomiony zostanie instalator aktualizacji.")));
    QTRY_VERIFY(QFile::exists(output));
    QFile result(output);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(result.readAll()),
             QStringLiteral("/DestFolder=") + dest + QStringLiteral("\n/DatabaseTmpFile=/tmp/Vantor.ldb\n"));
}

void TestMain::InstallerRequestWithoutItsRecordIsRefused()
{
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    fFrame->show();
    // Posted without its request record, the message leaves the installer path empty in the Stop
    // text.
    PostWindowMessage(fFrame.get(), UM_RUNUPDINSTALLER, 0, 0);
    DeliverPosted();
    QVERIFY(fFrame->isVisible());
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fExpandedText, QStringLiteral("Instalator: ."));
}

void TestMain::HelpWithoutItsFileSaysSo()
{
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    QAction* help = Action(*fFrame, QStringLiteral("ActHelp"));
    QVERIFY(help->isEnabled());
    QCOMPARE(help->shortcut(), QKeySequence(Qt::Key_F1));
    // A missing help file in the program folder gives an error message rather than doing nothing.
    help->trigger();
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fInstruction, QStringLiteral("Błąd"));
    QCOMPARE(presenter.Shown().first().fContent, QStringLiteral("Brak pliku pomocy w katalogu programu."));
}

void TestMain::StatusBarShowsGatewayAndCertificateState()
{
    Param(QStringLiteral("Gate.Selected")).SetAsInteger(2);
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    auto* gate = fFrame->findChild<QLabel*>(QStringLiteral("LblServerInfo"));
    auto* cert = fFrame->findChild<QLabel*>(QStringLiteral("LblCertInfo"));
    auto* platnik = fFrame->findChild<QLabel*>(QStringLiteral("LblWybranyPlatnik"));
    // Gate.Selected 2 gives the test server text and 1 the main server text, trailing spaces
    // included.
    QCOMPARE(gate->text(), QStringLiteral("Serwer testowy      "));
    QCOMPARE(cert->text(), QStringLiteral("Nie wybrano certyfikatu    "));
    QCOMPARE(platnik->text(), QStringLiteral("Nie wybrano płatnika    "));

    Param(QStringLiteral("Gate.Selected")).SetAsInteger(1);
    PostWindowMessage(fFrame.get(), UM_GATECHANGE);
    PostWindowMessage(fFrame.get(), UM_CERTVALID, 5);
    DeliverPosted();
    QCOMPARE(gate->text(), QStringLiteral("Serwer główny     "));
    QCOMPARE(gate->toolTip(), QStringLiteral("Serwer Ministerstwa Finansów"));
    QCOMPARE(fFrame->CertValid, 5);
    // UM_CERTVALID stores WParam in CertValid but leaves the certificate label as it was.
    QCOMPARE(cert->text(), QStringLiteral("Nie wybrano certyfikatu    "));

    fFrame->SetSelectedCertBar(QStringLiteral("Jan Kowalski"), 2);
    // State 2 adds [NIEPOPRAWNY] after the name. Once SignMethod is 1, the label shows the fixed
    // text instead of the name.
    QCOMPARE(cert->text(), QStringLiteral("Jan Kowalski [NIEPOPRAWNY]    "));
    Param(QStringLiteral("SignMethod")).SetAsInteger(1);
    fFrame->SetSelectedCertBar(QStringLiteral("Jan Kowalski"), 2);
    QCOMPARE(cert->text(), QStringLiteral("Profil zaufany    "));
}

void TestMain::LoginWithTheRightPasswordConnectsAndLogoutCloses()
{
    const QString file = UseTestDatabase();
    // Payer 2 is selected, so the label after login names that payer from the test database.
    Param(QStringLiteral("Platnicy.Selected")).SetAsInteger(2);
    TScriptedPresenter presenter;
    TScriptedPasswordInput passwords;
    passwords.Answer(QStringLiteral("7096"));
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    RegisterModules();
    fFrame->show();
    QAction* platnicy = Action(*fFrame, QStringLiteral("ActMainPlatnicy"));
    QAction* login = Action(*fFrame, QStringLiteral("ActLoginLogout"));
    QVERIFY(!platnicy->isEnabled());
    QVERIFY(login->isEnabled());
    // The settings window may be open before login; it hears of the login.
    fFrame->OtworzOkno(idAdmin, true);
    DeliverPosted();

    Button(*fFrame, QStringLiteral("TlbBtLoginOut"))->click();
    DeliverPosted();
    // Login asks exactly one password through the installed input, with a fixed instruction,
    // content and title.
    QCOMPARE(passwords.Asked.size(), 1);
    QCOMPARE(passwords.Asked.first().fInstruction, QStringLiteral("Logowanie"));
    QCOMPARE(passwords.Asked.first().fContent, QStringLiteral("Podaj hasło administratora:"));
    QCOMPARE(passwords.Asked.first().fTitle, QStringLiteral("Vantor"));
    QVERIFY(UserLoggedIn);
    QVERIFY(fDM->IsConnected());
    QCOMPARE(fFrame->DBState(), dbsConn);
    QVERIFY(Module(idAdmin)->Received.contains(QPair<int, qintptr>(int(UM_LOGINLOGOUT), 0)));
    QVERIFY(Module(idAdmin)->Received.contains(QPair<int, qintptr>(int(UM_DBCONNECT), 1)));
    // The action now carries the logout caption. The ampersand marks the mnemonic letter.
    QCOMPARE(login->text(), QStringLiteral("Wy&loguj"));
    QVERIFY(presenter.Shown().isEmpty());
    auto* platnik = fFrame->findChild<QLabel*>(QStringLiteral("LblWybranyPlatnik"));
    QCOMPARE(platnik->text(), QStringLiteral("Firma 2    "));
    QVERIFY(Action(*fFrame, QStringLiteral("ActMainDokumenty"))->isEnabled());

    // The database information names the file.
    presenter.AnswerButton(QStringLiteral("OK"));
    Button(*fFrame, QStringLiteral("TlbBtDBState"))->click();
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().last().fInstruction, QStringLiteral("Informacje"));
    QCOMPARE(presenter.Shown().last().fTitle, QStringLiteral("Baza danych"));
    QVERIFY(presenter.Shown().last().fContent.startsWith(QStringLiteral("Serwer: SQLite 3.")));
    // The text names the SQLite server, then the database file path, then the SQLCipher client.
    QVERIFY(presenter.Shown().last().fContent.contains(QStringLiteral(" (Access)\n\nBaza danych: ") + file
                                                       + QStringLiteral("\n\nKlient: SQLCipher ")));
    QCOMPARE(fFrame->DBState(), dbsConn);

    // Logout waits for every module window to close.
    presenter.AnswerButton(QStringLiteral("OK"));
    Button(*fFrame, QStringLiteral("TlbBtLoginOut"))->click();
    // Logout is refused while any module window is open, and the database stays connected.
    QCOMPARE(presenter.Shown().last().fContent, QStringLiteral("Aby się wylogować, musisz zamknąć wszystkie zakładki."));
    QVERIFY(fDM->IsConnected());
    Module(idAdmin)->close();
    DeliverPosted();
    QVERIFY(platnicy->isEnabled());
    Button(*fFrame, QStringLiteral("TlbBtLoginOut"))->click();
    DeliverPosted();
    QVERIFY(!UserLoggedIn);
    QVERIFY(!fDM->IsConnected());
    QCOMPARE(fFrame->DBState(), dbsDisconn);
    QVERIFY(!platnicy->isEnabled());
    QVERIFY(!Action(*fFrame, QStringLiteral("ActMainDokumenty"))->isEnabled());
    QCOMPARE(platnik->text(), QStringLiteral("Nie wybrano płatnika    "));
    QCOMPARE(login->text(), QStringLiteral("Za&loguj"));
    QVERIFY(presenter.Unexpected().isEmpty());
}

void TestMain::WrongPasswordIsAskedAgainUntilCancelled()
{
    UseTestDatabase();
    // The check is case-sensitive: tajne fails against Tajne, and so does the setup's password.
    // Two wrong answers give two error messages, and the third ask, cancelled, ends the login.
    Param(QStringLiteral("User.AdminPassword")).SetAsString(QStringLiteral("Tajne"));
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    presenter.AnswerButton(QStringLiteral("OK"));
    TScriptedPasswordInput passwords;
    passwords.Answer(QStringLiteral("tajne"));
    passwords.Answer(QStringLiteral("7096"));
    passwords.Answer(std::nullopt);
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    fFrame->show();
    Action(*fFrame, QStringLiteral("ActLoginLogout"))->trigger();
    DeliverPosted();
    QCOMPARE(passwords.Asked.size(), 3);
    QCOMPARE(presenter.Shown().size(), 2);
    QCOMPARE(presenter.Shown().first().fInstruction, QStringLiteral("Błąd logowania"));
    QCOMPARE(presenter.Shown().first().fContent, QStringLiteral("Nieprawidłowe hasło administratora programu."));
    QCOMPARE(presenter.Shown().first().fIcon, kmiError);
    QVERIFY(!UserLoggedIn);
    QVERIFY(!fDM->IsConnected());
    QCOMPARE(fFrame->DBState(), dbsDisconn);

    // The right one after all.
    passwords.Answer(QStringLiteral("Tajne"));
    Action(*fFrame, QStringLiteral("ActLoginLogout"))->trigger();
    DeliverPosted();
    QVERIFY(UserLoggedIn);
    QVERIFY(fDM->IsConnected());
    // No new message appears: the right password on a later try logs in without a word.
    QCOMPARE(presenter.Shown().size(), 2);
}

void TestMain::FailedConnectOffersTheDatabasePage()
{
    // The file does not exist, so the password is right but connecting fails.
    Param(QStringLiteral("DBConn.DBFile")).SetAsString(fProgramDir + QStringLiteral("/brak.mdb"));
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("Tak"));
    TScriptedPasswordInput passwords;
    passwords.Answer(QStringLiteral("7096"));
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    RegisterModules();
    fFrame->show();
    Action(*fFrame, QStringLiteral("ActLoginLogout"))->trigger();
    DeliverPosted();
    QCOMPARE(presenter.Shown().size(), 1);
    const TKLMessage& shown = presenter.Shown().first();
    QCOMPARE(shown.fInstruction, QStringLiteral("Błąd połączenia z bazą danych"));
    QCOMPARE(shown.fContent, QStringLiteral("Błędne dane konfiguracyjne połączenia.\n\nCzy otworzyć okno, które pozwoli "
                                            "wskazać inny plik bazy danych?"));
    QCOMPARE(shown.fExpandedText, QStringLiteral("Brak wskazanego pliku bazy danych - połączenie nie jest możliwe."));
    QCOMPARE(shown.fIcon, kmiError);
    QCOMPARE(shown.fButtonSet, 2);
    QVERIFY(!UserLoggedIn);
    QCOMPARE(Action(*fFrame, QStringLiteral("ActDBConectDisconnect"))->text(), QStringLiteral("Niepodłączona"));
    // Yes opens the settings on the database page.
    QVERIFY(fFrame->JestOkno(idAdmin));
    QVERIFY(Module(idAdmin)->Received.contains(QPair<int, qintptr>(int(UM_SHOWSETTINGS), 2)));
}

void TestMain::PrinterButtonShowsThePrinterUsed_data()
{
    QTest::addColumn<int>("useDefault");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("printersInstalled");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::newRow("default printer chosen") << 1 << "HP LaserJet" << true << "Canon" << "Drukarka: Canon";
    // Stored names match installed ones regardless of case and are shown as stored. A stored
    // printer that is not installed falls back to the default, and with no printers at all the
    // caption is Brak.
    QTest::newRow("stored printer installed") << 0 << "hp laserjet" << true << "hp laserjet" << "Drukarka: hp laserjet";
    QTest::newRow("stored printer gone") << 0 << "Xerox" << true << "Canon" << "Drukarka: Canon";
    QTest::newRow("no printers") << 0 << "Xerox" << false << "Brak" << "Brak zainstalowanej drukarki";
}

void TestMain::PrinterButtonShowsThePrinterUsed()
{
    QFETCH(int, useDefault);
    QFETCH(QString, stored);
    QFETCH(bool, printersInstalled);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    if (!printersInstalled) {
        fPrinters.Names.clear();
        fPrinters.Default.clear();
    }
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    QAction* printer = Action(*fFrame, QStringLiteral("ActPrinterSetup"));
    // At construction the caption is the default printer, or Brak with none installed, before any
    // setting is changed.
    QCOMPARE(printer->text(), printersInstalled ? QStringLiteral("Canon") : QStringLiteral("Brak"));

    // The settings window tells the frame after it saved a printer choice.
    Param(QStringLiteral("Print.UseDefaultPrinter")).SetAsInteger(useDefault);
    Param(QStringLiteral("Print.Printer.Name")).SetAsString(stored);
    PostWindowMessage(fFrame.get(), UM_PRINTPARAMS);
    DeliverPosted();
    QCOMPARE(printer->text(), caption);
    QCOMPARE(printer->toolTip(), hint);
}

void TestMain::StartupSelectsTheStoredCertificate_data()
{
    QTest::addColumn<QString>("hash");
    QTest::addColumn<int>("certValid");
    QTest::addColumn<QString>("label");
    // (stored) is replaced by the test certificate's SHA-1 hex, giving state 2 for a self-signed
    // one. An empty hash, Err or an unknown hash selects nothing.
    QTest::newRow("stored certificate, self-signed") << "(stored)" << 2 << "Jan Testowy [NIEPOPRAWNY]    ";
    QTest::newRow("no certificate chosen") << "" << 0 << "Nie wybrano certyfikatu    ";
    QTest::newRow("marked as failed") << "Err" << 0 << "Nie wybrano certyfikatu    ";
    QTest::newRow("certificate gone from the store") << "00112233445566778899AABBCCDDEEFF00112233" << 0
                                                     << "Nie wybrano certyfikatu    ";
}

void TestMain::StartupSelectsTheStoredCertificate()
{
    QFETCH(QString, hash);
    QFETCH(int, certValid);
    QFETCH(QString, label);
    TTestCertOptions options;
    options.CommonName = QStringLiteral("Jan Testowy");
    options.NotAfter = QDateTime::currentDateTimeUtc().addDays(400);
    const TTestCertificate certificate = TTestCertificate::Make(options);
    const QString store = TCertStore::StoreFolder(QStringLiteral("MY"));
    QDir(store).removeRecursively();
    QVERIFY(QDir().mkpath(store));
    // The store folder is wiped first, so this PEM file is the only certificate found.
    TTestCertificate::WriteFile(store + QStringLiteral("/podpis.pem"), certificate.CertPem());
    Param(QStringLiteral("CertHash")).SetAsString(hash == QLatin1String("(stored)") ? QString::fromLatin1(certificate.Sha1Hex()) : hash);
    UseTestDatabase();

    TScriptedPresenter presenter;
    TScriptedPasswordInput passwords;
    passwords.Answer(QStringLiteral("7096"));
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    fFrame->show();
    // The signer may come only after show returns, so QTRY_VERIFY waits for it.
    QTRY_VERIFY(AppSigner != nullptr);
    QCOMPARE(fFrame->CertValid, certValid);
    Action(*fFrame, QStringLiteral("ActLoginLogout"))->trigger();
    QVERIFY(UserLoggedIn);
    QCOMPARE(fFrame->findChild<QLabel*>(QStringLiteral("LblCertInfo"))->text(), label);
    QVERIFY(presenter.Shown().isEmpty());
    fFrame.reset();
    // Destroying the frame clears the global AppSigner.
    QVERIFY(AppSigner == nullptr);
}

void TestMain::ExpiryWarningComesOncePerRun()
{
    TTestCertOptions options;
    options.CommonName = QStringLiteral("Jan Testowy");
    // With 20 days left the certificate is close enough to expiry for the warning to appear.
    options.NotAfter = QDateTime::currentDateTimeUtc().addDays(20);
    const TTestCertificate certificate = TTestCertificate::Make(options);
    const QString store = TCertStore::StoreFolder(QStringLiteral("MY"));
    QDir(store).removeRecursively();
    QVERIFY(QDir().mkpath(store));
    TTestCertificate::WriteFile(store + QStringLiteral("/podpis.pem"), certificate.CertPem());
    Param(QStringLiteral("CertHash")).SetAsString(QString::fromLatin1(certificate.Sha1Hex()));
    UseTestDatabase();

    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    TScriptedPasswordInput passwords;
    passwords.Answer(QStringLiteral("7096"));
    passwords.Answer(QStringLiteral("7096"));
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    fFrame->show();
    QTRY_VERIFY(AppSigner != nullptr);
    QAction* login = Action(*fFrame, QStringLiteral("ActLoginLogout"));
    login->trigger();
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fInstruction, QStringLiteral("Uwaga"));
    QCOMPARE(presenter.Shown().first().fIcon, kmiWarning);
    QVERIFY(presenter.Shown().first().fContent.startsWith(
        QStringLiteral("Zbliża się koniec okresu ważności wybranego certyfikatu kwalifikowanego wystawionego dla Jan Testowy")));
    login->trigger();  // logout
    // The second login in the same run shows no second warning.
    login->trigger();
    QVERIFY(UserLoggedIn);
    QCOMPARE(presenter.Shown().size(), 1);
}

void TestMain::NarrowToolbarShowsIconsOnly()
{
    fFrame = std::make_unique<TMainForm>(*fDM, *fPlatnicy);
    fFrame->show();
    QVERIFY(QTest::qWaitForWindowExposed(fFrame.get()));
    QToolButton* exit = Button(*fFrame, QStringLiteral("TlbBtExit"));
    auto* toolbar = fFrame->findChild<QToolBar*>(QStringLiteral("TlbMain"));
    // The expected style depends on whether the toolbar's preferred width fits its actual width.
    const bool fitsWide = toolbar->sizeHint().width() <= toolbar->width();
    QCOMPARE(exit->toolButtonStyle(), fitsWide ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);

    // Larger captions than the frame can hold lose their text; back at the normal size they return.
    QFont big = fFrame->font();
    // Four times the point size makes the captions too wide. Each one-pixel resize makes the frame
    // lay the toolbar out again.
    big.setPointSize(big.pointSize() * 4);
    const QList<QToolButton*> buttons = toolbar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
    for (QToolButton* button : buttons)
        button->setFont(big);
    fFrame->resize(fFrame->width() + 1, fFrame->height());
    QTRY_COMPARE(exit->toolButtonStyle(), Qt::ToolButtonIconOnly);
    for (QToolButton* button : buttons)
        button->setFont(fFrame->font());
    fFrame->resize(fFrame->width() + 1, fFrame->height());
    QTRY_COMPARE(exit->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
}

void TestMain::CertificateExpiryWarning_data()
{
    QTest::addColumn<QString>("friendlyName");
    QTest::addColumn<QString>("commonName");
    QTest::addColumn<QDateTime>("notAfter");
    QTest::addColumn<int>("warnBefore");
    QTest::addColumn<QString>("text");
    // Every row is measured against one fixed now, so the day counts do not depend on when the
    // test runs.
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
    const QString soon = QStringLiteral("Zbliża się koniec okresu ważności wybranego certyfikatu kwalifikowanego");
    // Worked case: 41 days left with a 40-day window gives no text and false, while at 40 days the
    // text appears.
    QTest::newRow("41 days left, warned at 40") << "Podpis Jana" << "" << now.addDays(41) << 40 << QString();
    QTest::newRow("40 days left") << "Podpis Jana" << "Jan Kowalski" << now.addDays(40) << 40
                                  << soon + QStringLiteral(" Podpis Jana - certyfikat jest ważny do 19.04.2026 (pozostało 40 dni).");
    // With no friendly name, the common name follows "wystawionego dla". A single day takes the
    // singular forms.
    QTest::newRow("one day left, no friendly name") << "" << "Jan Kowalski" << now.addDays(1) << 40
                                                    << soon + QStringLiteral(" wystawionego dla Jan Kowalski - certyfikat jest ważny do 11.03.2026 (pozostał 1 dzień).");
    // Later on the same day, less than a day remains, which reads as the last day even with
    // warnBefore 0.
    QTest::newRow("last day, no names") << "" << "" << QDateTime(QDate(2026, 3, 10), QTime(23, 59)) << 0
                                        << soon + QStringLiteral(" - certyfikat jest ważny do 10.03.2026 (dzisiaj jest ostatni dzień jego ważności).");
    // Being past notAfter, even by an hour, gives the expired text whatever warnBefore is.
    QTest::newRow("expired an hour ago") << "Podpis Jana" << "" << now.addSecs(-3600) << 0
                                         << QStringLiteral("Upłynął termin ważności wybranego certyfikatu kwalifikowanego Podpis Jana - certyfikat był ważny do 10.03.2026.");
    // The day in the shown date has no leading zero, while the month keeps two digits.
    QTest::newRow("expired long ago") << "" << "Jan" << now.addDays(-400) << 40
                                      << QStringLiteral("Upłynął termin ważności wybranego certyfikatu kwalifikowanego wystawionego dla Jan - certyfikat był ważny do 3.02.2025.");
}

void TestMain::CertificateExpiryWarning()
{
    QFETCH(QString, friendlyName);
    QFETCH(QString, commonName);
    QFETCH(QDateTime, notAfter);
    QFETCH(int, warnBefore);
    QFETCH(QString, text);
    QString shown;
    // Returns whether a warning applies and fills shown. An empty expected text therefore means
    // false.
    QCOMPARE(CertExpiryWarningText(friendlyName, commonName, notAfter, QDateTime(QDate(2026, 3, 10), QTime(12, 0)),
                                   warnBefore, shown),
             !text.isEmpty());
    QCOMPARE(shown, text);
}

QTEST_MAIN(TestMain)
#include "TestMain.moc"
