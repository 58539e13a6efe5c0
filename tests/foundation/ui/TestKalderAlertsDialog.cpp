/*
 * Tests TKLAlertsDialog, which is built from a message made by MakeTaskMessage, checking that it
 * shows the requested button set, icon, texts and optional details. It also checks that the dialog
 * closes with the expected result on a click, on Escape or when its auto-close timer fires.
 * Widgets are found by object name (button0 to button3, iconLabel, detailsToggle, detailsText,
 * autoCloseTimer), so those names are part of what the tests depend on. Most cases open the dialog
 * with open() and wait until it is exposed before sending input. The last case installs
 * TKLDialogPresenter so that ShowTaskMessage runs the dialog modally, drives it from a timer
 * inside the modal loop, and then restores the previous presenter.
 */
#include "foundation/ui/KalderAlertsDialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Only the button set, icon, details text, auto-close time and title vary; the instruction and
// content texts are fixed. With the default empty title the dialog is expected to show the title
// "Kalder" (see IconAndTextsAreShown).
TKLMessage Message(int buttons, int icon, const QString& expanded = QString(), int autoClose = 0,
                   const QString& title = QString())
{
    return MakeTaskMessage("Uwaga", "Treść komunikatu", expanded, title, buttons, icon, autoClose);
}

// Turning the pixmap into an image lets QCOMPARE check the shown icon pixel by pixel against a
// standard icon.
QImage Shown(const QLabel* label)
{
    return label->pixmap().toImage();
}

} // namespace

class TestKalderAlertsDialog : public QObject
{
    Q_OBJECT

private slots:
    void ButtonsShowTheSetAndReturnTheirIndex_data();
    void ButtonsShowTheSetAndReturnTheirIndex();
    void IconAndTextsAreShown();
    void DetailsExpandAndCollapse();
    void NoDetailsControlWithoutDetails();
    void EscapeCancels();
    void AutoCloseCancelsByItself();
    void PresenterRunsTheDialogModally();
};

// Each row gives a button set number, the captions expected from left to right, and the index of
// the button to click. Set 5 lies outside the sets 0 to 3 and is expected to fall back to a single
// OK.
void TestKalderAlertsDialog::ButtonsShowTheSetAndReturnTheirIndex_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<int>("pressed");
    QTest::newRow("OK") << 0 << QStringList{"OK"} << 0;
    QTest::newRow("OK Anuluj, Anuluj") << 1 << QStringList{"OK", "Anuluj"} << 1;
    QTest::newRow("Tak Nie, Nie") << 2 << QStringList{"Tak", "Nie"} << 1;
    QTest::newRow("Tak Nie Anuluj, Anuluj") << 3 << QStringList{"Tak", "Nie", "Anuluj"} << 2;
    QTest::newRow("out-of-range set shows OK") << 5 << QStringList{"OK"} << 0;
}

void TestKalderAlertsDialog::ButtonsShowTheSetAndReturnTheirIndex()
{
    QFETCH(int, buttons);
    QFETCH(QStringList, captions);
    QFETCH(int, pressed);
    TKLAlertsDialog dialog(Message(buttons, -1));
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QStringList shown;
    // Names button0 to button3 are tried in turn, and names that were not created are skipped, so
    // the list holds only the buttons the set made.
    for (int index = 0; index < 4; ++index) {
        if (auto* button = dialog.findChild<QPushButton*>(QStringLiteral("button%1").arg(index)))
            shown << button->text();
    }
    QCOMPARE(shown, captions);
    // Whatever the set, the first button is expected to be the default.
    QVERIFY(dialog.findChild<QPushButton*>("button0")->isDefault());
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("button%1").arg(pressed)), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    // The result is 100 plus the clicked index; for example, clicking "Anuluj" in set 1 (index 1)
    // gives 101.
    QCOMPARE(dialog.result(), 100 + pressed);
}

void TestKalderAlertsDialog::IconAndTextsAreShown()
{
    TKLAlertsDialog dialog(Message(2, 1));
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Kalder"));
    QCOMPARE(dialog.findChild<QLabel*>("instructionLabel")->text(), QStringLiteral("Uwaga"));
    QCOMPARE(dialog.findChild<QLabel*>("contentLabel")->text(), QStringLiteral("Treść komunikatu"));
    const auto* icon = dialog.findChild<QLabel*>("iconLabel");
    // Icon 1 is expected to show the kmiError icon at 32x32; the check against kmiQuestion makes
    // sure the comparison can fail at all.
    QCOMPARE(Shown(icon), TKLAlertsDialog::StandardIcon(kmiError).pixmap(32, 32).toImage());
    QVERIFY(Shown(icon) != TKLAlertsDialog::StandardIcon(kmiQuestion).pixmap(32, 32).toImage());
    // Outside text must not become markup.
    TKLAlertsDialog markup(MakeTaskMessage("Błąd", "<b>plik</b>.xml", QString(), "Vantor", 0, 1, 0));
    // This dialog is never opened: the label's text format is read directly, and the non-empty
    // title "Vantor" replaces the default title.
    QCOMPARE(markup.findChild<QLabel*>("contentLabel")->textFormat(), Qt::PlainText);
    QCOMPARE(markup.windowTitle(), QStringLiteral("Vantor"));
}

void TestKalderAlertsDialog::DetailsExpandAndCollapse()
{
    TKLAlertsDialog dialog(Message(0, -1, "Szczegóły błędu"));
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* toggle = dialog.findChild<QPushButton*>("detailsToggle");
    auto* details = dialog.findChild<QPlainTextEdit*>("detailsText");
    QVERIFY(toggle && details);
    QCOMPARE(toggle->text(), QStringLiteral("więcej..."));
    // The details start hidden. Each click on the toggle flips their visibility and the toggle's
    // caption, and neither click closes the dialog.
    QVERIFY(!details->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(details->isVisible());
    QCOMPARE(details->toPlainText(), QStringLiteral("Szczegóły błędu"));
    QCOMPARE(toggle->text(), QStringLiteral("mniej..."));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!details->isVisible());
    QCOMPARE(toggle->text(), QStringLiteral("więcej..."));
    QVERIFY(dialog.isVisible());
}

void TestKalderAlertsDialog::NoDetailsControlWithoutDetails()
{
    // Without a details text, neither control is created at all; they are not merely hidden.
    // findChild works without opening the dialog.
    TKLAlertsDialog dialog(Message(0, -1));
    QVERIFY(!dialog.findChild<QPushButton*>("detailsToggle"));
    QVERIFY(!dialog.findChild<QPlainTextEdit*>("detailsText"));
}

void TestKalderAlertsDialog::EscapeCancels()
{
    TKLAlertsDialog dialog(Message(2, -1));
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    // Escape gives TaskMessageCancelled instead of the index of any button, even though set 2 has
    // a "Nie" button.
    QCOMPARE(dialog.result(), TaskMessageCancelled);
}

void TestKalderAlertsDialog::AutoCloseCancelsByItself()
{
    TKLAlertsDialog withoutTimeout(Message(0, -1));
    // The timer exists only for a non-zero auto-close value. Its interval is that value in
    // milliseconds, and it already runs after construction, before open().
    QVERIFY(!withoutTimeout.findChild<QTimer*>("autoCloseTimer"));

    TKLAlertsDialog notice(Message(0, -1, QString(), 9000));
    const auto* timer = notice.findChild<QTimer*>("autoCloseTimer");
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 9000);
    QVERIFY(timer->isActive());

    TKLAlertsDialog dialog(Message(1, -1, QString(), 50));
    dialog.open();
    QVERIFY(dialog.isVisible());
    // QTRY_VERIFY keeps the event loop running until the 50 ms timer has closed the dialog; the
    // result is then the cancel value, not a button index.
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), TaskMessageCancelled);
}

void TestKalderAlertsDialog::PresenterRunsTheDialogModally()
{
    TKLDialogPresenter presenter;
    // The presenter hands back the previous one as a const pointer; it is cast back only to
    // reinstall it afterwards.
    const TKLMessagePresenter* previous = InstallMessagePresenter(&presenter);
    QString seenTitle;
    // The modal dialog runs its own loop; the click comes from a timer that fires inside it, and
    // keeps looking until the dialog is up.
    QTimer clicker;
    // A 10 ms tick polls for the modal dialog, because ShowTaskMessage does not return until the
    // dialog closes.
    clicker.setInterval(10);
    connect(&clicker, &QTimer::timeout, this, [&seenTitle, &clicker] {
        auto* dialog = qobject_cast<TKLAlertsDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopping before the click keeps a later tick from clicking again while the dialog is
        // closing.
        clicker.stop();
        seenTitle = dialog->windowTitle();
        // In set 2, button1 is the second button, so ShowTaskMessage is expected to return 100 + 1
        // = 101.
        QTest::mouseClick(dialog->findChild<QPushButton*>("button1"), Qt::LeftButton);
    });
    clicker.start();
    const int result = ShowTaskMessage("Pytanie", "Usunąć dokument?", QString(), "Dokumenty", 2, 1, 0);
    // The previous presenter is put back before any QCOMPARE, because a failing comparison returns
    // early.
    InstallMessagePresenter(const_cast<TKLMessagePresenter*>(previous));
    QCOMPARE(seenTitle, QStringLiteral("Dokumenty"));
    QCOMPARE(result, 101);
}

QTEST_MAIN(TestKalderAlertsDialog)
#include "TestKalderAlertsDialog.moc"
