/*
 * Checks RunGuarded, which runs an action and returns whether it finished. Each of three kinds of
 * throw (the program's own exception, a standard exception and a bare int) is caught and shown as
 * exactly one error message with the exception's text, a fixed instruction and title. An action
 * that returns normally shows nothing. TScriptedPresenter records the messages instead of showing
 * them.
 */
#include "app/ActionGuard.h"

#include "foundation/KalderFunParms.h"
#include "tests/support/ScriptedPresenter.h"

#include <QTest>

#include <stdexcept>

class TestActionGuard : public QObject
{
    Q_OBJECT
private slots:
    void FailureTextIsShown_data();
    void FailureTextIsShown();
    void ActionThatRunsThroughShowsNothing();
};

void TestActionGuard::FailureTextIsShown_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("program exception") << 0 << QStringLiteral("Nie można odczytać pliku ąęł.xml");
    QTest::newRow("standard exception") << 1 << QStringLiteral("vector::at");
    QTest::newRow("anything else") << 2 << QStringLiteral("Nieznany wyjątek.");
}

void TestActionGuard::FailureTextIsShown()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    TScriptedPresenter presenter;
    // One scripted answer is given for the single error dialog that should appear.
    presenter.AnswerButton(QStringLiteral("OK"));
    // kind picks what is thrown: 0 the program's own class, 1 a standard exception whose what()
    // carries the text, and anything else an int. For the int, only the fixed unknown-exception
    // text can be shown.
    const bool ran = RunGuarded([kind, &text] {
        if (kind == 0)
            throw EKLFunError(text);
        if (kind == 1)
            throw std::out_of_range(text.toStdString());
        throw 42;
    });
    QVERIFY(!ran);
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fContent, text);
    QCOMPARE(presenter.Shown().first().fInstruction, QStringLiteral("Błąd"));
    QCOMPARE(presenter.Shown().first().fTitle, QStringLiteral("Vantor"));
    QCOMPARE(presenter.Shown().first().fIcon, kmiError);
}

void TestActionGuard::ActionThatRunsThroughShowsNothing()
{
    TScriptedPresenter presenter;
    int calls = 0;
    QVERIFY(RunGuarded([&calls] { ++calls; }));
    QCOMPARE(calls, 1);
    QVERIFY(presenter.Shown().isEmpty());
}

QTEST_GUILESS_MAIN(TestActionGuard)
#include "TestActionGuard.moc"
