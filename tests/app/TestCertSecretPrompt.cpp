/*
 * Checks TKLCertSecretDialogPrompt, which asks for a certificate PIN or password through the
 * masked password dialog and returns the answer as UTF-8 bytes. It also checks the prompt's use by
 * TCertStore::LoadKey once it is installed with SetCertSecretPrompt. AnswerNextDialog queues a
 * zero-delay timer that finds the modal TKLPasswordDialog, records what it shows, types the answer
 * key by key and presses OK or cancel. The key file test writes a PKCS#12 file from a test chain.
 * It shows that a wrong password makes LoadKey throw and that the right one yields the leaf's
 * private key.
 */
#include "app/CertSecretPrompt.h"
#include "app/PasswordInput.h"
#include "platform/TCertStore.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <openssl/evp.h>

#include <memory>
#include <utility>

namespace {

// Answers the next password dialog: types answer and presses "OK", or presses "Anuluj" when
// cancel is set. What the dialog showed is kept for the test to check.
struct TDialogAnswer
{
    // Typed and Cancel are the script. Title, Instruction, Masked and Answered are filled in only
    // by the timer that answers the dialog.
    explicit TDialogAnswer(const QString& typed, bool cancel = false) : Typed(typed), Cancel(cancel) {}
    QString Typed;
    bool Cancel;
    QString Title;
    QString Instruction;
    bool Masked = false;
    bool Answered = false;
};

void AnswerNextDialog(TDialogAnswer& answer)
{
    // The lambda holds answer by reference, so the TDialogAnswer must outlive the call that opens
    // the dialog. Each test keeps it on its own stack for that long.
    QTimer::singleShot(0, [&answer] {
        auto* dialog = qobject_cast<TKLPasswordDialog*>(QApplication::activeModalWidget());
        // If no password dialog is up when the timer fires, nothing happens and Answered stays
        // false, which each test checks.
        if (dialog == nullptr)
            return;
        answer.Title = dialog->windowTitle();
        answer.Instruction = dialog->findChild<QLabel*>(QStringLiteral("instructionLabel"))->text();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
        answer.Masked = edit->echoMode() == QLineEdit::Password;
        // Typed key by key with its text, as a keyboard layout with Polish letters delivers them.
        for (const QChar ch : std::as_const(answer.Typed)) {
            // The edit takes the character from the event's text, so Key_unknown works for letters
            // that have no Qt key code of their own.
            QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
        const QString button = answer.Cancel ? QStringLiteral("cancelButton") : QStringLiteral("okButton");
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
        answer.Answered = true;
    });
}

} // namespace

class TestCertSecretPrompt : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void DialogAnswerComesBackAsUtf8_data();
    void DialogAnswerComesBackAsUtf8();
    void KeyFileOpensWithThePasswordTypedInTheDialog();

private:
    std::unique_ptr<TTestEnvironment> fEnv;
    TKLPasswordDialogInput fInput;
};

void TestCertSecretPrompt::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
}

void TestCertSecretPrompt::cleanupTestCase()
{
    // Clears the globally installed prompt, so nothing after the run holds a pointer to the test's
    // fInput-based prompt.
    SetCertSecretPrompt(nullptr);
}

void TestCertSecretPrompt::DialogAnswerComesBackAsUtf8_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QByteArray>("secret");
    QTest::newRow("PIN") << QStringLiteral("1234") << false << true << QByteArray("1234");
    // Polish letters are two bytes each in UTF-8, as OpenSSL reads a PKCS#12 password.
    QTest::newRow("Polish password") << QStringLiteral("zażółć gęślą") << false << true
                                     << QByteArray("za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85");
    // An empty answer still counts as given: the result is true with an empty array, unlike a
    // cancel.
    QTest::newRow("empty password") << QString() << false << true << QByteArray();
    // Cancelling after typing returns false, and the array comes back empty rather than holding
    // what was typed.
    QTest::newRow("cancelled after typing") << QStringLiteral("tajne") << true << false << QByteArray();
}

void TestCertSecretPrompt::DialogAnswerComesBackAsUtf8()
{
    QFETCH(QString, typed);
    QFETCH(bool, cancel);
    QFETCH(bool, given);
    QFETCH(QByteArray, secret);
    TKLCertSecretDialogPrompt prompt(fInput);
    TDialogAnswer answer{typed, cancel};
    AnswerNextDialog(answer);
    // A leftover answer in the caller's array must not pass for this one's.
    QByteArray asked("poprzednie");
    QCOMPARE(prompt.AskSecret(QStringLiteral("Karta kryptograficzna"), QStringLiteral("Podaj PIN karty vantor-karta"),
                              asked),
             given);
    QVERIFY(answer.Answered);
    QCOMPARE(asked, secret);
    QCOMPARE(answer.Title, QStringLiteral("Karta kryptograficzna"));
    QCOMPARE(answer.Instruction, QStringLiteral("Podaj PIN karty vantor-karta"));
    QVERIFY(answer.Masked);
}

void TestCertSecretPrompt::KeyFileOpensWithThePasswordTypedInTheDialog()
{
    const TTestChain chain = TTestChain::Make();
    TCertEntry entry;
    entry.Der = chain.Leaf.CertDer();
    entry.KeyKind = ckkPkcs12File;
    entry.FilePath = fEnv->NewFolder(QStringLiteral("p12")) + QStringLiteral("/podpis.p12");
    TTestCertificate::WriteFile(entry.FilePath, chain.Leaf.Pkcs12(QStringLiteral("hasło źdźbła")));
    TKLCertSecretDialogPrompt prompt(fInput);
    SetCertSecretPrompt(&prompt);

    // A password without the Polish letters must not open the file. The failure is an
    // ECertKeyError thrown from LoadKey, not a null key.
    TDialogAnswer wrong{QStringLiteral("haslo zdzbla")};
    AnswerNextDialog(wrong);
    QVERIFY_THROWS_EXCEPTION(ECertKeyError, (void)TCertStore::LoadKey(entry));
    QVERIFY(wrong.Answered);
    // LoadKey's own dialog uses the store title and names the key file in its instruction.
    QCOMPARE(wrong.Title, QStringLiteral("Magazyn certyfikatów"));
    QVERIFY(wrong.Instruction.contains(QStringLiteral("podpis.p12")));

    TDialogAnswer right{QStringLiteral("hasło źdźbła")};
    AnswerNextDialog(right);
    const std::shared_ptr<TCertKey> key = TCertStore::LoadKey(entry);
    QVERIFY(right.Answered);
    // EVP_PKEY_eq returns 1 only when both keys hold the same key material.
    QCOMPARE(EVP_PKEY_eq(key->Key(), chain.Leaf.Key.get()), 1);
    SetCertSecretPrompt(nullptr);
}

QTEST_MAIN(TestCertSecretPrompt)
#include "TestCertSecretPrompt.moc"
