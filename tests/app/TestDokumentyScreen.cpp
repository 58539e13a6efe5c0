/*
 * Checks two helpers of the documents screen. TDokProgressWindow shows, updates, pauses and closes
 * the shared ProgressWindow, which is parented to the main form. TDokJPKPrintManager hands its
 * calls to the global JPKPrintManager to collect submission receipts and preview them.
 * initTestCase builds the print engine in a fresh program folder holding the program's templates,
 * and installs a PDF report presenter, so each preview becomes a PDF file whose pages the tests
 * read back. cleanupTestCase tears these pieces down in the reverse order.
 */
#include "app/DokumentyScreen.h"
#include "app/WndProgress.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "foundation/ui/KalderPrint.h"
#include "foundation/ui/KalderPrinter.h"
#include "foundation/ui/KalderReport.h"
#include "foundation/ui/KalderReportPreview.h"
#include "jpk/ui/JPKPrintClasses.h"
#include "platform/TRegistryStore.h"
#include "tests/support/TestPdfPresenter.h"
#include "tests/support/TestPdf.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPrinter>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Counts the paints of the widget it watches.
class TPaintCounter : public QObject
{
public:
    // Paint events seen so far. The filter passes every event on, so counting does not change what
    // is drawn.
    int Paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestDokumentyScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void ProgressShowsSetsAndClosesTheProgramWindow();
    void PauseLetsTheWindowPaint();
    void PrinterHandsEachCallToThePrintManager();
    void UnreadableReceiptIsRefusedByTheManager();

private:
    std::unique_ptr<TTestEnvironment> fEnv;
    // Built by an immediately called lambda, so PrintOnPreview can be set within the member's own
    // initializer.
    TPdfReportPresenter fReports = [] {
        TPdfReportPresenter presenter;
        presenter.PrintOnPreview = true;
        return presenter;
    }();
    QString fProgramDir;
};

void TestDokumentyScreen::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    KalderCypherInit();
    fProgramDir = fEnv->NewFolder(QStringLiteral("program"));
    // The stored settings under the base key are deleted first, so the run starts from defaults
    // and not from an earlier run's values.
    TRegistryStore(rhCurrentUser).DeleteKey(QStringLiteral("SOFTWARE\\Kalder"));
    InitKalderFunParms(fProgramDir + QStringLiteral("/Vantor"), 104);
    ParamsInit();
    InitKalderPrint();
    // The print engine with the program's own templates beside the program.
    QVERIFY(QDir(fProgramDir).mkpath(QStringLiteral("print")));
    // Both template files are copied before InitKalderPrinter and InitJPKPrintClasses run. A
    // failed copy stops the test case here.
    for (const char* name : {"printdefs.xml", "printdata.xml"})
        QVERIFY(QFile::copy(QStringLiteral(VANTOR_TEMPLATES_DIR "/print/") + QLatin1String(name),
                            fProgramDir + QStringLiteral("/print/") + QLatin1String(name)));
    InitKalderPrinter();
    GlobalPrinter->SetSelectedPrinterIdx(-1);
    InstalledHere = false;
    InitJPKPrintClasses();
    InstallReportPresenter(&fReports);
}

void TestDokumentyScreen::cleanupTestCase()
{
    InstallReportPresenter(nullptr);
    DoneJPKPrintClasses();
    DoneKalderPrinter();
    ParamsDone();
    KalderCypherDone();
}

void TestDokumentyScreen::ProgressShowsSetsAndClosesTheProgramWindow()
{
    auto mainForm = std::make_unique<QMainWindow>();
    mainForm->setGeometry(100, 100, 800, 600);
    mainForm->show();
    TDokProgressWindow progress(mainForm.get());

    // Without a shown window there is nothing to set or close, and nothing is created for it.
    progress.SetText(QStringLiteral("Dokument nr 1 z 2"));
    progress.Close();
    // ProgressWindow is a guarded pointer that stays null until Show creates the window.
    QVERIFY(ProgressWindow.isNull());

    progress.Show(QStringLiteral("Pobranie UPO"));
    QVERIFY(!ProgressWindow.isNull());
    TProgressWindow* window = ProgressWindow.data();
    QCOMPARE(window->parentWidget(), mainForm.get());
    QVERIFY(window->isVisible());
    auto* label = window->findChild<QLabel*>(QStringLiteral("LblProgress"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Pobranie UPO"));
    progress.SetText(QStringLiteral("Dokument nr 1 z 2"));
    QCOMPARE(label->text(), QStringLiteral("Dokument nr 1 z 2"));

    progress.Close();
    QVERIFY(!window->isVisible());
    // Close only hides the window. The pointer still refers to the same object, which the next
    // Show reuses.
    QCOMPARE(ProgressWindow.data(), window);

    // The next operation shows the same window again.
    progress.Show(QStringLiteral("Usuwanie dokumentów"));
    QCOMPARE(ProgressWindow.data(), window);
    QVERIFY(window->isVisible());
    QCOMPARE(label->text(), QStringLiteral("Usuwanie dokumentów"));
    progress.Close();

    // The window goes with the main form; a later operation gets a new one.
    mainForm.reset();
    // Deleting the main form deletes its child window, and the guarded pointer becomes null on its
    // own.
    QVERIFY(ProgressWindow.isNull());
    QMainWindow secondForm;
    TDokProgressWindow later(&secondForm);
    later.Show(QStringLiteral("Przenoszenie dokumentów do archiwum"));
    QVERIFY(!ProgressWindow.isNull());
    QCOMPARE(ProgressWindow->parentWidget(), &secondForm);
    QCOMPARE(ProgressWindow->Text(), QStringLiteral("Przenoszenie dokumentów do archiwum"));
    later.Close();
}

void TestDokumentyScreen::PauseLetsTheWindowPaint()
{
    QMainWindow mainForm;
    mainForm.show();
    TDokProgressWindow progress(&mainForm);
    progress.Show(QStringLiteral("Pobranie UPO"));
    // The window must be on screen before paints can be counted.
    QVERIFY(QTest::qWaitForWindowExposed(ProgressWindow.data()));
    auto* label = ProgressWindow->findChild<QLabel*>(QStringLiteral("LblProgress"));
    TPaintCounter counter;
    label->installEventFilter(&counter);
    bool timerRan = false;
    // A zero-delay timer and a repaint are queued before Pause. Finding both done afterwards shows
    // that Pause turns the event loop rather than only waiting.
    QTimer::singleShot(0, [&timerRan] { timerRan = true; });
    label->update();

    progress.Pause(TDokumenty::PotwierdzPauseMs);
    QVERIFY(timerRan);
    QVERIFY(counter.Paints > 0);
    progress.Close();
}

void TestDokumentyScreen::PrinterHandsEachCallToThePrintManager()
{
    // The same receipt XML is added under two payer names. The pages are told apart in the PDF by
    // the name each one carries.
    const QByteArray receipt = FileBytes(QStringLiteral(VANTOR_TEST_DATA "/UpoJpkVat.xml"));
    TDokJPKPrintManager printer;
    fReports.PdfFile = fProgramDir + QStringLiteral("/upo.pdf");
    fReports.Previews = 0;

    printer.Clear();
    printer.ClearReport();
    // Clear and ClearReport leave no prepared pages, as checked on the global manager itself.
    QCOMPARE(JPKPrintManager->KLPrnEngine().FrReport().PreparedPages().size(), 0);
    for (const QString& name : {QStringLiteral("Biuro „Żółta Gęś”"), QStringLiteral("Firma Druga")}) {
        printer.AddToDataListUPO(receipt, name, QStringLiteral("1234563218"), QStringLiteral("JPK_VAT"),
                                 QStringLiteral("2025-02"));
        // Each add holds exactly one record, on the wrapper and on the global manager alike.
        // ClearPrintDataList empties it before the next payer.
        QCOMPARE(printer.PrintDataCount(), 1);
        QCOMPARE(JPKPrintManager->ToPrintDataList().Count(), 1);
        printer.PreparedAdd();
        // With both flags false, pages are added without being shown, as the zero preview count
        // after the loop proves.
        printer.PreparedPreview(false, false);
        printer.ClearPrintDataList();
        QCOMPARE(printer.PrintDataCount(), 0);
    }
    // Collected without being shown: one preview of both receipts only when asked for.
    QCOMPARE(fReports.Previews, 0);
    // One preview holds both prepared receipts, one page each, in the order they were added.
    printer.ShowPreparedReport();
    QCOMPARE(fReports.Previews, 1);
    const QStringList pages = PdfPages(fReports.PdfFile);
    QCOMPARE(pages.size(), 2);
    QVERIFY2(pages.at(0).contains(QStringLiteral("Płatnik : Biuro „Żółta Gęś”")), qPrintable(pages.at(0)));
    QVERIFY2(pages.at(1).contains(QStringLiteral("Płatnik : Firma Druga")), qPrintable(pages.at(1)));

    printer.ClearAfterPreparedPreview();
    printer.Clear();
    QCOMPARE(JPKPrintManager->KLPrnEngine().FrReport().PreparedPages().size(), 0);

    // One receipt shown at once, clearing what was prepared before.
    QVERIFY(QFile::remove(fReports.PdfFile));
    printer.ClearReport();
    printer.AddToDataListUPO(receipt, QStringLiteral("Firma Jedna"), QStringLiteral("1234563218"),
                             QStringLiteral("JPK_VAT"), QStringLiteral("2025-02"));
    printer.PreparedAdd();
    // With both flags true the receipt is shown straight away, which makes it the second preview
    // in all. Its single page proves the two earlier pages are gone.
    printer.PreparedPreview(true, true);
    QCOMPARE(fReports.Previews, 2);
    const QStringList single = PdfPages(fReports.PdfFile);
    QCOMPARE(single.size(), 1);
    QVERIFY2(single.first().contains(QStringLiteral("Płatnik : Firma Jedna")), qPrintable(single.first()));
    printer.Clear();
    printer.ClearAfterPreparedPreview();
    QCOMPARE(printer.PrintDataCount(), 0);
}

void TestDokumentyScreen::UnreadableReceiptIsRefusedByTheManager()
{
    TDokJPKPrintManager printer;
    printer.Clear();
    // Malformed XML makes the add throw Exception. The list stays empty, so no half-read record is
    // kept.
    QVERIFY_THROWS_EXCEPTION(Exception,
                             printer.AddToDataListUPO("<nie", QStringLiteral("Firma"), QStringLiteral("1234563218"),
                                                      QStringLiteral("JPK_VAT"), QStringLiteral("2025-02")));
    QCOMPARE(printer.PrintDataCount(), 0);
}

QTEST_MAIN(TestDokumentyScreen)
#include "TestDokumentyScreen.moc"
