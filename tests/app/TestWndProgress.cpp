/*
 * Checks TProgressWindow: Create makes a progress window owned by the given main form and makes it
 * the one held in ProgressWindow. The window starts at 308×94 with "..." in its label, shows text
 * set through SetText and is centred on the main form within one pixel. Closing only hides it, a
 * later Create takes over ProgressWindow, and the main form destroys every window it owns.
 */
#include "app/WndProgress.h"

#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include <memory>

class TestWndProgress : public QObject
{
    Q_OBJECT
private slots:
    void ShowsItsTextCentredOverTheMainForm();
    void ClosingHidesAndTheLaterWindowIsCurrent();
};

void TestWndProgress::ShowsItsTextCentredOverTheMainForm()
{
    QMainWindow mainForm;
    mainForm.setGeometry(100, 100, 1024, 768);
    mainForm.show();
    TProgressWindow* window = TProgressWindow::Create(&mainForm);
    QCOMPARE(ProgressWindow.data(), window);
    auto* label = window->findChild<QLabel*>(QStringLiteral("LblProgress"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("..."));
    QCOMPARE(window->size(), QSize(308, 94));

    window->SetText(QStringLiteral("Podpis i wysyłka dokumentów"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(label->text(), QStringLiteral("Podpis i wysyłka dokumentów"));
    // Centres may differ by one pixel, since halving odd widths rounds.
    QVERIFY(qAbs(window->frameGeometry().center().x() - mainForm.frameGeometry().center().x()) <= 1);
    QVERIFY(qAbs(window->frameGeometry().center().y() - mainForm.frameGeometry().center().y()) <= 1);
    window->SetText(QStringLiteral("Dokument nr 2 z 5"));
    QCOMPARE(window->Text(), QStringLiteral("Dokument nr 2 z 5"));
}

void TestWndProgress::ClosingHidesAndTheLaterWindowIsCurrent()
{
    auto mainForm = std::make_unique<QMainWindow>();
    TProgressWindow* first = TProgressWindow::Create(mainForm.get());
    first->show();
    QVERIFY(first->close());
    QVERIFY(!first->isVisible());
    QPointer<TProgressWindow> firstAlive(first);
    TProgressWindow* second = TProgressWindow::Create(mainForm.get());
    QCOMPARE(ProgressWindow.data(), second);
    // Flushing deferred deletes proves that closing and replacing the first window did not
    // schedule its deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(firstAlive);
    // Both go with the main form.
    mainForm.reset();
    QVERIFY(!firstAlive);
    // ProgressWindow clears itself once the window it holds is destroyed.
    QVERIFY(ProgressWindow.isNull());
}

QTEST_MAIN(TestWndProgress)
#include "TestWndProgress.moc"
