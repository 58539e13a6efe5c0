/*
 * Checks the Qt side of the file and link helpers. QtFileFilter turns pipe-separated description
 * and pattern pairs into Qt filter strings. TKLQtFileChooser runs a real QFileDialog and returns
 * the chosen path. TKLQtUrlOpener refuses anything that is not a web address with a host.
 * AnswerFileDialog schedules itself on the event loop, so it acts only once the modal dialog the
 * chooser opens is up.
 */
#include "app/AppDialogs.h"

#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <memory>

class TestAppDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void FiltersBecomeQtFilters_data();
    void FiltersBecomeQtFilters();
    void ChosenFileComesBackWithItsExtension();
    void CancelledChoiceGivesNothing();
    void OnlyWebAddressesAreOpened_data();
    void OnlyWebAddressesAreOpened();

private:
    // A temporary environment kept for the whole run. NewFolder and Root give the folders the
    // dialogs point at.
    std::unique_ptr<TTestEnvironment> fEnv;
};

namespace {

// Answers the file dialog once it is up: types the name and accepts, or cancels when name is empty.
void AnswerFileDialog(const QString& name)
{
    // A zero-delay timer fires only when an event loop turns, such as the one the modal dialog
    // runs. That is why the dialog can be found from inside it.
    QTimer::singleShot(0, [name] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // If the dialog is not up yet, the function reschedules itself for the next turn. There is
        // no limit on the number of tries.
        if (!dialog) {
            AnswerFileDialog(name);
            return;
        }
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(name);
        // Accepting goes through the dialog's own accept slot, invoked by name through the
        // meta-object, just as pressing the button would.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

} // namespace

void TestAppDialogs::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
}

void TestAppDialogs::FiltersBecomeQtFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("expected");
    // Each description|pattern pair becomes "description (patterns)", with the semicolons between
    // patterns turned into spaces and pairs joined by ;;. A space before the bar does not double
    // up.
    QTest::newRow("one pair") << "Pliki XML |*.xml" << "Pliki XML (*.xml)";
    QTest::newRow("two pairs, several patterns") << "JPK|*.xml;*.XML|Wszystkie pliki|*.*"
                                                 << "JPK (*.xml *.XML);;Wszystkie pliki (*.*)";
    QTest::newRow("no filter") << "" << "";
}

void TestAppDialogs::FiltersBecomeQtFilters()
{
    QFETCH(QString, filter);
    QFETCH(QString, expected);
    QCOMPARE(QtFileFilter(filter), expected);
}

void TestAppDialogs::ChosenFileComesBackWithItsExtension()
{
    const QString folder = fEnv->NewFolder(QStringLiteral("metadane"));
    TKLFileDialogRequest request;
    request.fSave = true;
    request.fFileName = QStringLiteral("InitUpload.xml");
    request.fFilter = QStringLiteral("Pliki XML |*.xml");
    request.fDefaultExt = QStringLiteral("xml");
    request.fTitle = QStringLiteral("Zapisz Metadane");
    request.fInitialDir = folder;
    TKLQtFileChooser chooser;
    // The typed name has no extension. The chooser must return it with the request's default
    // extension xml appended.
    AnswerFileDialog(folder + QStringLiteral("/podpis"));
    QString chosen;
    QVERIFY(chooser.ChooseFile(request, chosen));
    QCOMPARE(chosen, folder + QStringLiteral("/podpis.xml"));
}

void TestAppDialogs::CancelledChoiceGivesNothing()
{
    TKLFileDialogRequest request;
    request.fTitle = QStringLiteral("Wczytaj");
    request.fInitialDir = fEnv->Root();
    TKLQtFileChooser chooser;
    AnswerFileDialog(QString());
    // The output starts non-empty, so the test shows that a cancel clears it rather than leaving
    // it as it was.
    QString chosen = QStringLiteral("stale");
    QVERIFY(!chooser.ChooseFile(request, chosen));
    QVERIFY(chosen.isEmpty());
}

void TestAppDialogs::OnlyWebAddressesAreOpened_data()
{
    QTest::addColumn<QString>("url");
    // Each row must be refused: a file URL, another scheme, https with no host, and text that does
    // not parse as an address.
    QTest::newRow("local file") << "file:///etc/passwd";
    QTest::newRow("another program's scheme") << "mailto:biuro@example.com";
    QTest::newRow("no host") << "https://";
    QTest::newRow("not an address") << "https://exa mple.com/a b";
}

void TestAppDialogs::OnlyWebAddressesAreOpened()
{
    QFETCH(QString, url);
    TKLQtUrlOpener opener;
    QVERIFY(!opener.OpenUrl(url));
}

QTEST_MAIN(TestAppDialogs)
#include "TestAppDialogs.moc"
