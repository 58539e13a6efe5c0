/*
 * Tests ShowTaskMessage through a TScriptedPresenter, which records every message shown and
 * replies from a queue of answers given either as a result code or as a button caption. Each test
 * builds a presenter on the stack, queues answers, calls ShowTaskMessage, then checks Shown(),
 * Unexpected() or PendingAnswers(). The data-driven pairs fix how the button-set number picks the
 * captions and default icon, how an in-range icon argument overrides that icon, and that the
 * result is 100 plus the pressed button's index. The remaining tests cover the default title, the
 * texts and timeout that reach the presenter, answer order, and the fallbacks when no answer or no
 * presenter exists.
 */
#include "foundation/KalderAlerts.h"
#include "tests/support/ScriptedPresenter.h"

#include <QtTest>

class TestKalderAlerts : public QObject
{
    Q_OBJECT

private slots:
    void ButtonSetAndIconShapeTheMessage_data();
    void ButtonSetAndIconShapeTheMessage();
    void ResultIsTheIndexOfThePressedButton_data();
    void ResultIsTheIndexOfThePressedButton();
    void TitleDefaultsToKalder();
    void TextsAndAutoCloseReachThePresenter();
    void MessagesAreAnsweredInOrder();
    void ScriptedPresenterReportsUnexpectedMessages();
    void WithoutPresenterTheMessageIsLoggedAndCancelled();
};

// Sets 0 to 3 give the caption lists and default icons shown; icon -1 keeps the set's icon, while
// 0, 1, 2 and 3 force information, error, question and warning. Icon 4 is ignored, so set 1 keeps
// its warning. Sets 4 and -1 fall back to a single OK, yet an in-range icon still applies: set -1
// with icon 2 shows a question.
void TestKalderAlerts::ButtonSetAndIconShapeTheMessage_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<int>("shownIcon");
    QTest::newRow("0 OK information") << 0 << -1 << QStringList{"OK"} << int(kmiInformation);
    QTest::newRow("1 OK Anuluj warning") << 1 << -1 << QStringList{"OK", "Anuluj"} << int(kmiWarning);
    QTest::newRow("2 Tak Nie question") << 2 << -1 << QStringList{"Tak", "Nie"} << int(kmiQuestion);
    QTest::newRow("3 Tak Nie Anuluj question") << 3 << -1 << QStringList{"Tak", "Nie", "Anuluj"} << int(kmiQuestion);
    QTest::newRow("2 with the error icon") << 2 << 1 << QStringList{"Tak", "Nie"} << int(kmiError);
    QTest::newRow("0 with the warning icon") << 0 << 3 << QStringList{"OK"} << int(kmiWarning);
    QTest::newRow("3 with the information icon") << 3 << 0 << QStringList{"Tak", "Nie", "Anuluj"}
                                                 << int(kmiInformation);
    QTest::newRow("icon out of range keeps the set's") << 1 << 4 << QStringList{"OK", "Anuluj"} << int(kmiWarning);
    QTest::newRow("set 4 still shows OK") << 4 << -1 << QStringList{"OK"} << int(kmiInformation);
    QTest::newRow("negative set still shows OK") << -1 << 2 << QStringList{"OK"} << int(kmiQuestion);
}

void TestKalderAlerts::ButtonSetAndIconShapeTheMessage()
{
    QFETCH(int, buttons);
    QFETCH(int, icon);
    QFETCH(QStringList, captions);
    QFETCH(int, shownIcon);
    TScriptedPresenter presenter;
    // A result answer needs no caption match, so every row gets a reply whatever buttons its set
    // offers.
    presenter.AnswerResult(TaskMessageFirstButton);
    ShowTaskMessage("Uwaga", "Treść", QString(), "Vantor", buttons, icon, 0);
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown()[0].ButtonCaptions(), captions);
    QCOMPARE(int(presenter.Shown()[0].fIcon), shownIcon);
}

// The result is 100 plus the zero-based caption index: Anuluj is third in set 3, giving 102. Set 9
// falls back to OK alone, so OK gives 100.
void TestKalderAlerts::ResultIsTheIndexOfThePressedButton_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << 0 << "OK" << 100;
    QTest::newRow("Anuluj of OK Anuluj") << 1 << "Anuluj" << 101;
    QTest::newRow("Nie") << 2 << "Nie" << 101;
    QTest::newRow("Anuluj of Tak Nie Anuluj") << 3 << "Anuluj" << 102;
    QTest::newRow("OK of an out-of-range set") << 9 << "OK" << 100;
}

void TestKalderAlerts::ResultIsTheIndexOfThePressedButton()
{
    QFETCH(int, buttons);
    QFETCH(QString, pressed);
    QFETCH(int, result);
    TScriptedPresenter presenter;
    presenter.AnswerButton(pressed);
    QCOMPARE(ShowTaskMessage("Pytanie", "Czy na pewno?", QString(), QString(), buttons, -1, 0), result);
    // Asserts that the pressed caption was among the offered buttons.
    QVERIFY2(presenter.Unexpected().isEmpty(), qPrintable(presenter.Unexpected().join('\n')));
}

// One answer is queued per call, since each message takes one; an omitted title becomes Kalder.
void TestKalderAlerts::TitleDefaultsToKalder()
{
    TScriptedPresenter presenter;
    presenter.AnswerResult(TaskMessageFirstButton);
    presenter.AnswerResult(TaskMessageFirstButton);
    ShowTaskMessage("Uwaga", "Bez tytułu");
    ShowTaskMessage("Uwaga", "Z tytułem", QString(), "Dokumenty");
    QCOMPARE(presenter.Shown()[0].fTitle, QStringLiteral("Kalder"));
    QCOMPARE(presenter.Shown()[1].fTitle, QStringLiteral("Dokumenty"));
}

void TestKalderAlerts::TextsAndAutoCloseReachThePresenter()
{
    TScriptedPresenter presenter;
    // The queued cancel is returned unchanged even for a message with a 9000 ms auto-close, and
    // the second call shows that an empty expanded text means HasDetails() is false.
    presenter.AnswerResult(TaskMessageCancelled);
    presenter.AnswerResult(TaskMessageFirstButton);
    QCOMPARE(ShowTaskMessage("Informacje", "Dostępna jest nowa wersja", "Wersja 1.2.3", "Vantor", 0, 0, 9000),
             TaskMessageCancelled);
    QCOMPARE(ShowTaskMessage("Błąd", "Nie udało się", QString(), "Vantor", 0, 1, 0), TaskMessageFirstButton);

    const TKLMessage& notice = presenter.Shown()[0];
    QCOMPARE(notice.fInstruction, QStringLiteral("Informacje"));
    QCOMPARE(notice.fContent, QStringLiteral("Dostępna jest nowa wersja"));
    QCOMPARE(notice.fExpandedText, QStringLiteral("Wersja 1.2.3"));
    QVERIFY(notice.HasDetails());
    QCOMPARE(notice.fAutoCloseTimeout, 9000);
    const TKLMessage& error = presenter.Shown()[1];
    QVERIFY(!error.HasDetails());
    QCOMPARE(error.fAutoCloseTimeout, 0);
}

// Answers are taken in queue order, one per message; a pending count of zero proves no call
// skipped or reused one.
void TestKalderAlerts::MessagesAreAnsweredInOrder()
{
    TScriptedPresenter presenter;
    presenter.AnswerButton("Tak");
    presenter.AnswerButton("Nie");
    presenter.AnswerButton("Anuluj");
    QCOMPARE(ShowTaskMessage("Pytanie", "Pierwsze", QString(), QString(), 2), 100);
    QCOMPARE(ShowTaskMessage("Pytanie", "Drugie", QString(), QString(), 2), 101);
    QCOMPARE(ShowTaskMessage("Pytanie", "Trzecie", QString(), QString(), 3), 102);
    QCOMPARE(presenter.Shown().size(), 3);
    QCOMPARE(presenter.Shown()[1].fContent, QStringLiteral("Drugie"));
    QCOMPARE(presenter.PendingAnswers(), 0);
}

void TestKalderAlerts::ScriptedPresenterReportsUnexpectedMessages()
{
    TScriptedPresenter presenter;
    presenter.AnswerButton("Tak");
    // "Tak" is not offered by an OK message, and the second message has no answer at all.
    QCOMPARE(ShowTaskMessage("Uwaga", "Tylko OK"), TaskMessageCancelled);
    QCOMPARE(ShowTaskMessage("Uwaga", "Nikt nie odpowie"), TaskMessageCancelled);
    QCOMPARE(presenter.Unexpected().size(), 2);
    QVERIFY(presenter.Unexpected()[0].contains("Tylko OK"));
    QVERIFY(presenter.Unexpected()[1].contains("Nikt nie odpowie"));
}

void TestKalderAlerts::WithoutPresenterTheMessageIsLoggedAndCancelled()
{
    {
        // The inner scope destroys the presenter before the call, so the message meets no
        // presenter at all.
        TScriptedPresenter presenter;
    }
    // ignoreMessage requires this exact warning, instruction then content, and QtTest fails the
    // test if it is never emitted.
    QTest::ignoreMessage(QtWarningMsg, "Błąd: Brak okna");
    QCOMPARE(ShowTaskMessage("Błąd", "Brak okna", QString(), QString(), 0, 1, 0), TaskMessageCancelled);
}

// Runs under a core application with no GUI, and the moc include is needed because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestKalderAlerts)
#include "TestKalderAlerts.moc"
