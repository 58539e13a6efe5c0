#include "app/Test.h"

#include "app/AppMessages.h"
#include "data/DataBase.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "jpk/KLJPK.h"
#include "jpk/KLJPKInitUpload.h"
#include "platform/TCertStore.h"
#include "tests/support/LoopbackGateway.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestToken.h"
#include "tests/support/TestUploadPackage.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// Records every request and answers with Answer, returning false when Answer is empty so a test
// can act out a cancelled dialog.
class TScriptedFileChooser : public TKLFileChooser
{
public:
    QString Answer;  // empty: the user cancels
    QList<TKLFileDialogRequest> Asked;
    bool ChooseFile(const TKLFileDialogRequest& request, QString& chosen) override
    {
        Asked.append(request);
        chosen = Answer;
        return !Answer.isEmpty();
    }
};

// Changes an existing setting in place, or declares it as a string setting stored under path with
// value as its default, so the call works whether or not the defaults already contain the name.
void SetSetting(const QString& name, const QString& path, const QString& value)
{
    if (TAppParam* param = AppParams->ByName(name)) {
        param->SetAsString(value);
        return;
    }
    DeclareParams(*AppParams, {{path, name, apntStr, value}});
}

} // namespace

class TestTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void SendsTheChosenFileAndLogsEveryStep();
    void RefusedSendingShowsTheUnexpectedResult();
    void CancelledChoiceSendsNothing();
    void SwitchesReachTheSender();
    void CollectionReportFollowsTheBoxes();
    void DatabaseButtonSwitchesTheConnection();
    void ClosingNeverAsks();

private:
    [[nodiscard]] TTestMDIModule* OpenWindow();

    std::unique_ptr<TTestEnvironment> fEnvironment;
    std::unique_ptr<TLoopbackGateway> fGateway;
    std::unique_ptr<TDM> fDM;
    std::unique_ptr<QMdiArea> fArea;
    TScriptedFileChooser fChooser;
    TScriptedSecretPrompt fPrompt;
    QString fJpkPath;
    QByteArray fJpk;
    QString fCertHash;
    QString fProgramDir;
};

void TestTest::initTestCase()
{
    fEnvironment = std::make_unique<TTestEnvironment>();
    KalderCypherInit();
    fProgramDir = fEnvironment->NewFolder(QStringLiteral("program"));
    const QString& programDir = fProgramDir;
    InitKalderFunParms(programDir + QStringLiteral("/Vantor"), ProgramVersionNumber());
    AppParams = std::make_unique<TAppParams>(apstReg, QString());
    // The defaults must be declared before SetSetting runs, otherwise every name below would be
    // declared anew instead of changed.
    DeclareParams(*AppParams, AppParamDefaults());

    fGateway = std::make_unique<TLoopbackGateway>();
    fGateway->Start();
    // The gateway's certificate, address and CA file go into the settings so that the sender
    // reaches the loopback server over its TLS connection.
    fGateway->InstallGatewayCert(programDir);
    SetSetting(GatewayServerTestAddrSetting, QStringLiteral("Gate\\ServerTestAddr"), fGateway->BaseUrl());
    SetSetting(GatewayCaFileSetting, QStringLiteral("Gate\\CAFile"), fGateway->CaFile());

    // The signing certificate in the store "MY", its chain trusted by the gateway.
    const TTestChain chain = TTestChain::Make();
    // Clearing the whole store root drops certificates left by earlier runs, so the store holds
    // only this leaf.
    QDir(TCertStore::StoresRoot()).removeRecursively();
    QVERIFY(QDir().mkpath(TCertStore::StoreFolder(QStringLiteral("MY"))));
    TTestCertificate::WriteFile(TCertStore::StoreFolder(QStringLiteral("MY")) + QStringLiteral("/podpis.p12"),
                                chain.Leaf.Pkcs12(QString()));
    // Any secret the certificate store asks for goes to the scripted prompt instead of a dialog.
    SetCertSecretPrompt(&fPrompt);
    fGateway->SetSignatureRequired(true);
    // With signatures required, the gateway accepts only documents signed by a chain ending in
    // this root and intermediate.
    fGateway->SetTrustedSignerCa(chain.Root.CertPem() + chain.Intermediate.CertPem());
    // OpenWindow types this SHA-1 into the certificate field, so each window signs with the leaf
    // written above.
    fCertHash = QString::fromLatin1(chain.Leaf.Sha1Hex());

    fJpkPath = fEnvironment->NewFolder(QStringLiteral("jpk")) + QStringLiteral("/JPK_VAT.xml");
    // The 20 KiB sample is kept so that the upload can be compared with it byte for byte.
    fJpk = SampleJpk(20 * 1024);
    QVERIFY(WriteFile(fJpkPath, fJpk));
    InstallFileChooser(&fChooser);
    // One data module serves every window the tests open, so connection state carries over between
    // tests.
    fDM = std::make_unique<TDM>();
}

void TestTest::init()
{
    fGateway->ClearFaults();
    fGateway->ClearLog();
    // CancelledChoiceSendsNothing clears the answer, so every test starts again from the sample
    // file.
    fChooser.Answer = fJpkPath;
    fChooser.Asked.clear();
    fArea = std::make_unique<QMdiArea>();
    fArea->resize(900, 700);
    fArea->show();
    // Clicks need a window that is exposed; before that QTest events may miss the widgets.
    QVERIFY(QTest::qWaitForWindowExposed(fArea.get()));
}

void TestTest::cleanup()
{
    // Closed as the frame closes them, each freeing itself, before the area goes.
    fArea->closeAllSubWindows();
    // Windows that free themselves do so through deleteLater, and flushing now destroys them while
    // the area and data module still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fArea.reset();
}

void TestTest::cleanupTestCase()
{
    // The chooser and prompt are members of this object, so the global hooks are removed before
    // anything can reach them.
    InstallFileChooser(nullptr);
    SetCertSecretPrompt(nullptr);
    // The data module goes before the gateway and parameters, and the cipher is shut down last.
    fDM.reset();
    fGateway.reset();
    AppParams.reset();
    KalderCypherDone();
}

TTestMDIModule* TestTest::OpenWindow()
{
    auto* window = new TTestMDIModule(*fDM);
    fArea->addSubWindow(window);  // the area owns it
    window->showMaximized();
    // Without this hash the window would not pick the test certificate.
    window->findChild<QLineEdit*>(QStringLiteral("Edt_CertSelectByHash1"))->setText(fCertHash);
    return window;
}

void TestTest::SendsTheChosenFileAndLogsEveryStep()
{
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    TTestMDIModule* window = OpenWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("Testy"));
    QCOMPARE(window->idOkna, idTest);
    auto* send = window->findChild<QPushButton*>(QStringLiteral("AdvGlassButton7"));
    QCOMPARE(send->text(), QStringLiteral("Send JPK"));
    QTest::mouseClick(send, Qt::LeftButton);
    // QTRY_COMPARE keeps the event loop running until the message appears, because sending
    // finishes only through events.
    QTRY_COMPARE(presenter.Shown().size(), 1);

    const TKLMessage& shown = presenter.Shown().constFirst();
    // On failure the message carries the step log, which shows which step went wrong.
    QVERIFY2(shown.fInstruction == QStringLiteral("jpksrOK"),
             qPrintable(shown.fInstruction + u' ' + shown.fContent + u'\n'
                        + window->findChild<QPlainTextEdit*>(QStringLiteral("Mm_SendJPKSteps"))->toPlainText()));
    QCOMPARE(shown.fContent, QStringLiteral("Wysyłka JPK zakończona sukcesem."));
    QCOMPARE(shown.fTitle, QStringLiteral("Testy"));
    QCOMPARE(shown.fIcon, kmiInformation);
    QVERIFY(presenter.Unexpected().isEmpty());

    // The gateway got the very file, on the test address with signature validation asked.
    const auto log = fGateway->Log();
    QVERIFY(!log.isEmpty());
    // The first request already asks for signature validation, since the signature box starts
    // checked.
    QVERIFY(log.constFirst().Query.contains(QStringLiteral("enableValidateQualifiedSignature=true")));
    const TLoopbackGateway::TUpload upload = fGateway->LastUpload();
    QVERIFY(upload.Finished);
    QCOMPARE(upload.FileName, QStringLiteral("JPK_VAT.xml"));
    QCOMPARE(FileBytes(upload.JpkPath), fJpk);
    // Exactly one dialog was shown, so the file went out without a second prompt.
    QCOMPARE(fChooser.Asked.size(), 1);

    // One block per step, each closed by its line of asterisks and two empty lines.
    const QString steps = window->findChild<QPlainTextEdit*>(QStringLiteral("Mm_SendJPKSteps"))->toPlainText();
    const int blocks = int(steps.count(QStringLiteral("***[POCZĄTEK ETAPU WYSYŁKI]***")));
    // Eight steps are logged for this successful send, and each block has one opening marker, one
    // "---[" line and one closing line of asterisks followed by an empty line.
    QCOMPARE(blocks, 8);
    QCOMPARE(int(steps.count(QStringLiteral("\n******************************\n\n"))), blocks);
    QVERIFY(steps.endsWith(QStringLiteral("\n******************************\n\n")));
    QCOMPARE(int(steps.count(QStringLiteral("\n---["))), blocks);
    QVERIFY(steps.contains(TSendJPKDetails::SendStep2Str(sjpksntFinishUploadFinished)));

    auto* clear = window->findChild<QPushButton*>(QStringLiteral("AdvGlassButton8"));
    // The second button clears the step log.
    QTest::mouseClick(clear, Qt::LeftButton);
    QVERIFY(window->findChild<QPlainTextEdit*>(QStringLiteral("Mm_SendJPKSteps"))->toPlainText().isEmpty());
}

void TestTest::RefusedSendingShowsTheUnexpectedResult()
{
    // The init-upload request answers HTTP 400 with a JSON error body, so the send stops at its
    // first request.
    fGateway->SetInitUploadFault(TLoopbackGateway::JsonError(
        400, {{"Message", "Błędny podpis dokumentu"}, {"Code", 120}, {"Errors", QJsonArray{"e1"}}, {"RequestId", "q1"}}));
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    TTestMDIModule* window = OpenWindow();
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("AdvGlassButton7")), Qt::LeftButton);
    QTRY_COMPARE(presenter.Shown().size(), 1);

    const TKLMessage& shown = presenter.Shown().constFirst();
    QCOMPARE(shown.fInstruction, QStringLiteral("???"));
    // The window reports the sender's result as unexpected, with an error icon and no title check.
    QCOMPARE(shown.fContent, QStringLiteral("Metoda wysyłająca .SendJPK() zwróciła niespodziewany wynik(16)."));
    QCOMPARE(shown.fIcon, kmiError);
    const QString steps = window->findChild<QPlainTextEdit*>(QStringLiteral("Mm_SendJPKSteps"))->toPlainText();
    // The gateway's message text reaches the step log unchanged.
    QVERIFY2(steps.contains(QStringLiteral("Błędny podpis dokumentu")), qPrintable(steps));
    // Nothing went beyond the refused document.
    QCOMPARE(fGateway->Log().size(), 1);
}

void TestTest::CancelledChoiceSendsNothing()
{
    // An empty answer makes ChooseFile return false, as if the user cancelled.
    fChooser.Answer.clear();
    // No button is scripted, so the presenter is only used to prove nothing was shown.
    TScriptedPresenter presenter;
    TTestMDIModule* window = OpenWindow();
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("AdvGlassButton7")), Qt::LeftButton);
    QCOMPARE(fChooser.Asked.size(), 1);
    QVERIFY(presenter.Shown().isEmpty());
    QVERIFY(fGateway->Log().isEmpty());
    QVERIFY(window->findChild<QPlainTextEdit*>(QStringLiteral("Mm_SendJPKSteps"))->toPlainText().isEmpty());
}

void TestTest::SwitchesReachTheSender()
{
    TTestMDIModule* window = OpenWindow();
    auto* testMode = window->findChild<QCheckBox*>(QStringLiteral("ChkBx_TestMode"));
    auto* signature = window->findChild<QCheckBox*>(QStringLiteral("ChkBx_CheckSignature"));
    QCOMPARE(testMode->text(), QStringLiteral("Wysyłka na serwer testowy"));
    QCOMPARE(signature->text(), QStringLiteral("Sprawdź poprawność podpisu"));
    QVERIFY(testMode->isChecked());
    QVERIFY(signature->isChecked());
    // On the box itself: the row is wider than the box and its caption.
    const auto box = [](QCheckBox* check) { return QPoint(6, check->height() / 2); };
    QTest::mouseClick(testMode, Qt::LeftButton, {}, box(testMode));
    QTest::mouseClick(signature, Qt::LeftButton, {}, box(signature));
    QVERIFY(!testMode->isChecked());
    // Unchecking both boxes turns off the test server and signature validation in the sender's
    // parameters straight away.
    QVERIFY(!window->SendJPKObj().Params().TestServerUsed());
    QVERIFY(!window->SendJPKObj().Params().ValidateSignature());
    QTest::mouseClick(signature, Qt::LeftButton, {}, box(signature));
    // Checking the signature box again brings validation back while the test server stays off, so
    // each box is read on its own change.
    QVERIFY(window->SendJPKObj().Params().ValidateSignature());
}

void TestTest::CollectionReportFollowsTheBoxes()
{
    TTestMDIModule* window = OpenWindow();
    auto* memo = window->findChild<QPlainTextEdit*>(QStringLiteral("CollectionTestMemo"));
    QVERIFY(memo->toPlainText().isEmpty());
    // The box with index 1 is the second of three, captioned "two".
    auto* second = window->findChild<QCheckBox*>(QStringLiteral("CollectionTestChckBox1"));
    QCOMPARE(second->text(), QStringLiteral("two"));
    const auto click = [](QCheckBox* check) { QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2)); };
    click(second);
    QVERIFY(second->isChecked());
    const QString crlf = QStringLiteral("\r\n");
    // The report counts the checked boxes, lists the indexed names, the captions and both
    // together, each with ON or OFF, and ends with the set; sections are separated by an empty
    // line.
    const QString expected = QStringLiteral("Właczonych: 1") + crlf + crlf + QStringLiteral("Par 0 - OFF") + crlf
        + QStringLiteral("Par 1 - ON") + crlf + QStringLiteral("Par 2 - OFF") + crlf + crlf + QStringLiteral("one - OFF")
        + crlf + QStringLiteral("two - ON") + crlf + QStringLiteral("three - OFF") + crlf + crlf
        + QStringLiteral("Par 0/one - OFF") + crlf + QStringLiteral("Par 1/two - ON") + crlf
        + QStringLiteral("Par 2/three - OFF") + crlf + crlf + QStringLiteral("Set=[ Par1 ]");
    // The memo holds the same report with line feeds, so the CRLF form is converted before
    // comparing.
    QCOMPARE(memo->toPlainText(), QString(expected).replace(crlf, QStringLiteral("\n")));
    TKLCollection<TTestParamsCollection> set(QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    set.Add(csxTwo);
    // A set built by hand with only csxTwo gives the same CRLF text, so the memo shows
    // CollectionReport of the boxes' set.
    QCOMPARE(CollectionReport(set), expected);

    click(window->findChild<QCheckBox*>(QStringLiteral("CollectionTestChckBox2")));
    click(second);
    // After checking the third box and unchecking the second, one box is still checked and the set
    // names Par2.
    QVERIFY(memo->toPlainText().startsWith(QStringLiteral("Właczonych: 1")));
    QVERIFY(memo->toPlainText().endsWith(QStringLiteral("Set=[ Par2 ]")));
}

void TestTest::DatabaseButtonSwitchesTheConnection()
{
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    TTestMDIModule* window = OpenWindow();
    auto* button = window->findChild<QPushButton*>(QStringLiteral("AdvGlowButton1"));
    QCOMPARE(button->text(), QStringLiteral("AdvGlowButton1"));

    // No database file yet: the failure is told, the connection stays closed.
    SetSetting(QStringLiteral("DBConn.DBFile"), QStringLiteral("DBConn\\DBFile"), fProgramDir + QStringLiteral("/brak.mdb"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().constFirst().fIcon, kmiError);
    QCOMPARE(presenter.Shown().constFirst().fTitle, QStringLiteral("Testy"));
    // Only the icon, title and non-empty text are checked, so the wording of the failure may
    // change freely.
    QVERIFY(!presenter.Shown().constFirst().fContent.isEmpty());
    QVERIFY(!fDM->IsConnected());

    const QString file = fProgramDir + QStringLiteral("/Vantor.mdb");
    CreateTestDatabase(file, QStringLiteral("hasło bazy"), TDM::DBCurrentVersion);
    SetSetting(QStringLiteral("DBConn.DBFile"), QStringLiteral("DBConn\\DBFile"), file);
    SetSetting(QStringLiteral("DBConn.Password"), QStringLiteral("DBConn\\Password"), QStringLiteral("hasło bazy"));
    // The same button connects when closed and disconnects when open.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(fDM->IsConnected());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!fDM->IsConnected());
    // The count is still one, so connecting and disconnecting show no message.
    QCOMPARE(presenter.Shown().size(), 1);
}

void TestTest::ClosingNeverAsks()
{
    TScriptedPresenter presenter;
    TTestMDIModule* window = OpenWindow();
    // close() returns true without asking, and with no scripted button any question would show up
    // in Shown().
    QVERIFY(window->close());
    QVERIFY(presenter.Shown().isEmpty());
}

QTEST_MAIN(TestTest)
#include "TestTest.moc"
