/*
 * Tests the print engine TKLPrn from end to end. The engine loads template definitions and
 * document data from XML in the print folder, queues the documents whose form code and variant
 * have a template, turns them into report pages, and prints or previews them through the installed
 * report presenter. TPdfReportPresenter writes printed pages to a PDF, which is read back with
 * pdfinfo and pdftotext, and it counts previews. Each test gets a fresh folder with copies of the
 * fixtures and a generated background image, a deleted settings key and a new global printer.
 * Engine settings live in the global PrintEngineParams only while an engine exists, and most tests
 * first turn "Save" off so that nothing is written to the settings store.
 */
#include "foundation/ui/KalderPrint.h"

#include "foundation/KalderBaseXml.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/ui/KalderPrinter.h"
#include "foundation/ui/KalderReport.h"
#include "foundation/ui/KalderReportPreview.h"
#include "platform/TRegistryStore.h"
#include "tests/support/TestPdfPresenter.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QTest>

#include <optional>

namespace {

// One printer with Letter paper and duplex, as a machine's driver would describe it.
class TOnePrinterDriver : public TKLPrinterDriver
{
public:
    // Only "Biuro" reports duplex, and "Domyślna" is the default. Both printers offer the same two
    // papers and one bin.
    QStringList PrinterNames() override { return {QStringLiteral("Biuro"), QStringLiteral("Domyślna")}; }
    QString DefaultPrinterName() override { return QStringLiteral("Domyślna"); }
    QList<TKLPrinterChoice> Papers(const QString&) override
    {
        // Each choice pairs a paper name with its number: A4 is 9 and Letter is 1. The default
        // paper is 9.
        return {{QStringLiteral("A4"), 9}, {QStringLiteral("Letter"), 1}};
    }
    QList<TKLPrinterChoice> Bins(const QString&) override { return {{QStringLiteral("Górny"), 1}}; }
    QPageSize PaperPageSize(const QString&, int paperNumber) override
    {
        // QPageSize::id(int) reads the number as a Windows paper id. Any number other than 1 or 9
        // gets an invalid page size.
        return paperNumber == 1 || paperNumber == 9 ? QPageSize(QPageSize::id(paperNumber)) : QPageSize();
    }
    int DefaultPaper(const QString&) override { return 9; }
    bool DuplexSupported(const QString& printer) override { return printer == QLatin1String("Biuro"); }
    int LandscapeRotation(const QString&) override { return 90; }
    // The properties dialog is never shown, so no window can block a test.
    void ShowProperties(QPrinter&, QWidget*) override {}
};

// Waits up to 60 seconds. Returns an empty string on timeout, a failed start or a non-zero exit
// code, so the callers find no matching line and return -1 or an empty size.
QString RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

int PdfPageCount(const QString& file)
{
    // mid(6) skips the six characters of "Pages:"; -1 means the line was not found.
    const QString info = RunTool(QStringLiteral("pdfinfo"), {file});
    for (const QString& line : info.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    return -1;
}

// Width and height in points of one page, as pdfinfo reads them.
QSizeF PdfPageSize(const QString& file, int page)
{
    // With -f and -l, pdfinfo prints a per-page line such as "Page 1 size: 612 x 792 pts".
    const QString info = RunTool(QStringLiteral("pdfinfo"),
                                 {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                  QString::number(page), file});
    for (const QString& line : info.split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("size:")))
            continue;
        // Text after the first colon is simplified and split on single spaces, giving "612", "x",
        // "792", "pts"; parts 0 and 2 are the width and height.
        const QStringList parts = line.mid(line.indexOf(QLatin1Char(':')) + 1).simplified().split(QLatin1Char(' '));
        if (parts.size() >= 3)
            return QSizeF(parts.at(0).toDouble(), parts.at(2).toDouble());
    }
    return QSizeF();
}

QString PdfPageText(const QString& file, int page)
{
    // -layout keeps words that stand on one printed line together on one text line, and "-" sends
    // the text to standard output.
    return RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page),
                                                 QStringLiteral("-l"), QString::number(page), file,
                                                 QStringLiteral("-")});
}

const TKLMemoView* MemoWithText(const TKLReportPage& page, const QString& text)
{
    // Text must match exactly, including the leading blanks of padded amounts. The first match
    // wins, and nullptr means no memo has that text.
    for (const TKLMemoView& memo : page.Memos)
        if (memo.Text == text)
            return &memo;
    return nullptr;
}

} // namespace

class TestKalderPrint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void PrintsTheTemplateWithDataToPdf();
    void FieldTextsFollowTheirTypes();
    void FieldsArePlacedInReportUnits();
    void BackgroundIsTakenByNameFromTheImagesFolder();
    void MissingTemplatesAreListedOnce_data();
    void MissingTemplatesAreListedOnce();
    void SingleDocumentWithoutTemplateNamesIt();
    void OnlyDeclarationTopicsBuildPages();
    void LoadFailuresRaiseXmlErrors();
    void PreviewShowsPreparedPagesAndReportsProgress();
    void PreparedReportsCollectPagesWhenNotCleared();
    void PrinterSettingsReachTheReport();
    void DefaultPrinterIsUsedWhenAsked();
    void CancelledPrintDialogPrintsNothing();
    void SettingsAreSavedOnlyWhenAsked();
    void OnlyOneEngineAtATime();
    void DiagnosticDumpListsThePrintObjects();
    void ElementTypeWordsMapBothWays();

private:
    void LoadFixtures(TKLPrn& engine);

    // Held in an optional so that it is built in initTestCase and not when the test object is
    // constructed.
    std::optional<TTestEnvironment> fEnvironment;
    QString fFolder;
    // Reset in init, so Accept and the preview counters from one test never carry over to the
    // next.
    TPdfReportPresenter fPresenter;
    TKLReportPresenter* fPreviousPresenter = nullptr;
    // init releases the fake driver only after cleanup has reinstalled the previous one, so it is
    // never destroyed while installed.
    std::unique_ptr<TOnePrinterDriver> fDriver;
    TKLPrinterDriver* fPreviousDriver = nullptr;
};

void TestKalderPrint::initTestCase()
{
    fEnvironment.emplace();
    KalderCypherInit();
    // The PDF presenter stays installed for the whole test case and is restored in
    // cleanupTestCase.
    fPreviousPresenter = InstallReportPresenter(&fPresenter);
}

void TestKalderPrint::init()
{
    fFolder = fEnvironment->NewFolder(QStringLiteral("Vantor"));
    // Deleting the key makes every test start from default engine settings. The 104 passed below
    // appears in the key checked by SettingsAreSavedOnlyWhenAsked.
    TRegistryStore(rhCurrentUser).DeleteKey(QStringLiteral("SOFTWARE\\Kalder"));
    InitKalderFunParms(fFolder + QStringLiteral("/Vantor"), 104);
    InitKalderPrint();
    QVERIFY(QDir(fFolder).mkpath(QStringLiteral("print")));
    QVERIFY(QDir(fFolder).mkpath(QStringLiteral("Images")));
    // The engine is given bare file names such as "PrintDefs.xml" and resolves them in this print
    // folder.
    for (const char* name : {"PrintDefs.xml", "PrintCodeList.xml", "PrintData.xml"})
        QVERIFY(QFile::copy(QStringLiteral(VANTOR_TEST_DATA "/") + QLatin1String(name),
                            fFolder + QStringLiteral("/print/") + QLatin1String(name)));
    // A plain 40x60 image; BackgroundIsTakenByNameFromTheImagesFolder expects to get back exactly
    // this size and colour.
    QImage background(40, 60, QImage::Format_RGB32);
    background.fill(QColor(230, 240, 255));
    QVERIFY(background.save(fFolder + QStringLiteral("/Images/Tlo.png")));
    fPresenter = TPdfReportPresenter();
    fPresenter.PdfFile = fFolder + QStringLiteral("/wydruk.pdf");
    fDriver.reset();
    InitKalderPrinter();
    GlobalPrinter->SetSelectedPrinterIdx(-1);
}

void TestKalderPrint::cleanup()
{
    // The global printer is shut down before the previous driver is reinstalled.
    DoneKalderPrinter();
    InstallPrinterDriver(fPreviousDriver);
}

void TestKalderPrint::cleanupTestCase()
{
    InstallReportPresenter(fPreviousPresenter);
    KalderCypherDone();
}

void TestKalderPrint::LoadFixtures(TKLPrn& engine)
{
    // Save goes off first, so destroying the engine writes nothing to the settings store.
    PrintEngineParams->ByName(QStringLiteral("Save"))->SetAsBoolean(false);
    engine.GetDefsFromFile(QStringLiteral("PrintDefs.xml"));
    engine.GetDataFromFile(QStringLiteral("PrintData.xml"));
    // Only documents of topic ptpDT are queued; with the fixtures this gives two documents.
    engine.AddToPrint(ptpDT, nullptr);
}

void TestKalderPrint::PrintsTheTemplateWithDataToPdf()
{
    TKLPrn engine;
    LoadFixtures(engine);
    QCOMPARE(engine.ToPrint().Count(), 2);
    // An empty progress event means nobody listens to the progress.
    engine.Print(ptpDT, TKLProgressEvent());

    const QString pdf = fPresenter.PdfFile;
    // The two documents give six pages in total.
    QCOMPARE(PdfPageCount(pdf), 6);
    // The page between two portrait pages is landscape; "Landscape" is not the word "land".
    const QSizeF first = PdfPageSize(pdf, 1);
    const QSizeF second = PdfPageSize(pdf, 2);
    const QSizeF third = PdfPageSize(pdf, 3);
    // A page counts as portrait when its height exceeds its width.
    QVERIFY2(first.height() > first.width(), qPrintable(QStringLiteral("%1x%2").arg(first.width()).arg(first.height())));
    QVERIFY(second.width() > second.height());
    QVERIFY(third.height() > third.width());
    // With no driver installed, the first page is expected to be about 595.3 points wide, within
    // 1.5 points.
    QVERIFY(qAbs(first.width() - 595.3) < 1.5);

    const QString page1 = PdfPageText(pdf, 1);
    QVERIFY2(page1.contains(QStringLiteral("Biuro Rachunkowe Kalina")), qPrintable(page1));
    QVERIFY(page1.contains(QStringLiteral("9,50")));
    QVERIFY(page1.contains(QStringLiteral("Urząd Skarbowy Testowo")));
    // The first document is expected to show "KOREKTA", and page 4 shows the alternative "BEZ
    // KOREKTY".
    QVERIFY(page1.contains(QStringLiteral("KOREKTA")));
    QVERIFY(!page1.contains(QStringLiteral("BEZ KOREKTY")));
    QVERIFY(page1.contains(QStringLiteral("Stała treść")));
    // Neither of these two template texts may reach the printed page.
    QVERIFY(!page1.contains(QStringLiteral("Niewidoczna")));
    QVERIFY(!page1.contains(QStringLiteral("Nie drukować")));
    QVERIFY(page1.contains(QStringLiteral("NR-2024-0001")));
    // The five characters &#13; break the line. The field's character spacing makes pdftotext see
    // blanks between its letters.
    QStringList lines = page1.split(QLatin1Char('\n'));
    // Removing every blank lets the letter-spaced words match as whole words.
    for (QString& line : lines)
        line.remove(QLatin1Char(' '));
    const auto firstLine = std::find_if(lines.begin(), lines.end(),
                                        [](const QString& line) { return line.contains(QLatin1String("Pierwsza")); });
    QVERIFY2(firstLine != lines.end(), qPrintable(page1));
    QVERIFY(!firstLine->contains(QLatin1String("Druga")));
    // The line holding "Pierwsza" must not hold "Druga", and the very next line must.
    QVERIFY((firstLine + 1)->contains(QLatin1String("Druga")));

    QVERIFY(PdfPageText(pdf, 3).contains(QStringLiteral("Płatnik : Kalina")));
    const QString page4 = PdfPageText(pdf, 4);
    // Page 4 carries the second document's own values and none of the "Urząd Skarbowy" text of the
    // first.
    QVERIFY(page4.contains(QStringLiteral("Drugi Płatnik")));
    QVERIFY(page4.contains(QStringLiteral("1234,56")));
    QVERIFY(page4.contains(QStringLiteral("BEZ KOREKTY")));
    QVERIFY(!page4.contains(QStringLiteral("Urząd Skarbowy")));
    QVERIFY(!PdfPageText(pdf, 5).contains(QStringLiteral("NR-BEZ-WARIANTU")));
}

void TestKalderPrint::FieldTextsFollowTheirTypes()
{
    TKLPrn engine;
    LoadFixtures(engine);
    // Checked right after queuing, before any report is prepared.
    const TKLPrnPage* page = engine.ToPrint().GetItem(0)->Pages.GetItem(0);
    QStringList texts;
    for (const auto& element : page->Elements)
        texts.append(element->Text);
    // The field with x "abc" and the one without a type are left out.
    QCOMPARE(texts, QStringList({QStringLiteral("Biuro Rachunkowe Kalina"), QStringLiteral("     9,50"),
                                 QStringLiteral("Urząd Skarbowy Testowo"), QStringLiteral("KOREKTA"),
                                 QStringLiteral("Stała treść"), QStringLiteral("Pierwsza&#13;Druga"),
                                 QStringLiteral("NR-2024-0001")}));
    // The remarks field takes font name, size, bold, character spacing and width from its
    // template.
    const TKLPrnElement* remarks = page->Elements.GetItem(5);
    QCOMPARE(remarks->Font.Name, QStringLiteral("DejaVu Serif"));
    QCOMPARE(remarks->Font.Size, 12);
    QVERIFY(remarks->Font.Bold);
    QCOMPARE(remarks->Font.CharSpacing, 2);
    QCOMPARE(remarks->Width, 60.0);
    const TKLPrnElement* number = page->Elements.GetItem(6);
    QCOMPARE(number->ElType, pteNode);
    // A size or font name that cannot be read falls back to size 10 and Arial.
    QCOMPARE(number->Font.Size, 10);  // "duży" is no whole number
    QCOMPARE(number->Font.Name, QStringLiteral("Arial"));
    // The amount, padded with five leading blanks, is right-aligned.
    QCOMPARE(page->Elements.GetItem(1)->Font.Alignment, ptaRight);
    QCOMPARE(page->Orientation, QPageLayout::Portrait);
    // The first document's three pages run portrait, landscape, portrait.
    QCOMPARE(engine.ToPrint().GetItem(0)->Pages.GetItem(1)->Orientation, QPageLayout::Landscape);
    QCOMPARE(engine.ToPrint().GetItem(0)->Pages.GetItem(2)->Orientation, QPageLayout::Portrait);
}

void TestKalderPrint::FieldsArePlacedInReportUnits()
{
    TKLPrn engine;
    LoadFixtures(engine);
    // Passing true clears any pages prepared earlier, so exactly this run's six pages remain.
    QVERIFY(engine.PrintPreviewPrepare(ptpDT, TKLProgressEvent(), true));
    const QList<TKLReportPage>& pages = engine.FrReport().PreparedPages();
    QCOMPARE(pages.size(), 6);

    // Right-aligned at x 200 with the default width of 25 mm: from 175 mm to 200 mm.
    const TKLMemoView* amount = MemoWithText(pages.at(0), QStringLiteral("     9,50"));
    QVERIFY(amount != nullptr);
    QCOMPARE(amount->HAlign, rmaRight);
    // Millimetres are multiplied by 3.77953: the left edge is 175 × 3.77953 ≈ 661.42, the width 25
    // × 3.77953 ≈ 94.49 and the top 40 × 3.77953 ≈ 151.18.
    QVERIFY(qFuzzyCompare(amount->Left, 175 * 3.77953));
    QVERIFY(qFuzzyCompare(amount->Width, 25 * 3.77953));
    // The template's yfactor 1, then 0 (no division), then the default divisor.
    QVERIFY(qFuzzyCompare(amount->Top, 40 * 3.77953));
    QVERIFY(qFuzzyCompare(pages.at(1).Memos.first().Top, 100 * 3.77953));
    // The third page's top is 10 × 3.77953 / 1.005338078 ≈ 37.59.
    QVERIFY(qFuzzyCompare(pages.at(2).Memos.first().Top, 10 * 3.77953 / 1.005338078));
    // 12,5 and 12.5 are the same position.
    const TKLMemoView* remarks = MemoWithText(pages.at(0), QStringLiteral("Pierwsza\nDruga"));
    const TKLMemoView* number = MemoWithText(pages.at(0), QStringLiteral("NR-2024-0001"));
    QVERIFY(remarks != nullptr && number != nullptr);
    // 12.5 × 3.77953 ≈ 47.24 for both fields.
    QVERIFY(qFuzzyCompare(remarks->Left, 12.5 * 3.77953));
    QVERIFY(qFuzzyCompare(number->Left, remarks->Left));
    // A width wraps the text; without one the box is as wide as its text and one line high.
    QVERIFY(!remarks->AutoWidth && remarks->WordWrap);
    QVERIFY(qFuzzyCompare(remarks->Width, 60 * 3.77953));
    QVERIFY(number->AutoWidth && !number->WordWrap);
    // The auto-width box is narrower than the remarks' 60 mm box, and the two wrapped lines make
    // the remarks box more than 1.8 times as high.
    QVERIFY(number->Width > 0 && number->Width < 60 * 3.77953);
    QVERIFY(remarks->Height > 1.8 * number->Height);
    QVERIFY(!number->Frame);
    // The field's own text keeps the line break too.
    QCOMPARE(engine.ToPrint().GetItem(0)->Pages.GetItem(0)->Elements.GetItem(5)->Text,
             QStringLiteral("Pierwsza\r\nDruga"));
}

void TestKalderPrint::BackgroundIsTakenByNameFromTheImagesFolder()
{
    TKLPrn engine;
    LoadFixtures(engine);
    // Only the file name of a Windows path counts; Brak.png does not exist.
    const TKLPrnObject* first = engine.ToPrint().GetItem(0);
    // Only the file name is compared, because the stored path points into the test's own Images
    // folder.
    QCOMPARE(QFileInfo(first->Pages.GetItem(0)->BackgroundFileName).fileName(), QStringLiteral("Tlo.png"));
    QVERIFY(first->Pages.GetItem(1)->BackgroundFileName.isEmpty());
    // Tlo.png is cached once, even though pages 1 and 4 both use it; the missing picture adds
    // nothing to the cache.
    QCOMPARE(PictureCache->Count(), 1);
    QVERIFY(engine.PrintPreviewPrepare(ptpDT, TKLProgressEvent(), true));
    const QList<TKLReportPage>& pages = engine.FrReport().PreparedPages();
    QCOMPARE(pages.at(0).Background.size(), QSize(40, 60));
    QCOMPARE(pages.at(0).Background.pixelColor(5, 5), QColor(230, 240, 255));
    QVERIFY(pages.at(1).Background.isNull());
    QCOMPARE(pages.at(3).Background.size(), QSize(40, 60));
    // Flush empties the shared cache.
    PictureCache->Flush();
    QCOMPARE(PictureCache->Count(), 0);
}

void TestKalderPrint::MissingTemplatesAreListedOnce_data()
{
    // Each row lists form codes that have no template, all with variant 1, in data order. Only
    // neighbouring repeats are merged: "A, A, B" gives "A (1), B (1)", while "A, B, A" keeps both
    // A entries.
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("list");
    QTest::newRow("A, A, B") << QStringList{"A", "A", "B"} << "A (1), B (1)";
    QTest::newRow("A, B, A") << QStringList{"A", "B", "A"} << "A (1), B (1), A (1)";
}

void TestKalderPrint::MissingTemplatesAreListedOnce()
{
    QFETCH(QStringList, codes);
    QFETCH(QString, list);
    TKLPrn engine;
    PrintEngineParams->ByName(QStringLiteral("Save"))->SetAsBoolean(false);
    engine.GetDefsFromFile(QStringLiteral("PrintDefs.xml"));
    QString data = QStringLiteral("<dane><dokumenty>");
    // The first document, UPO variant 2, has a template and must still be queued after the error.
    data += QStringLiteral("<d><Naglowek><KodFormularza>UPO</KodFormularza><WariantFormularza>2</WariantFormularza>"
                           "</Naglowek><Numer>7</Numer></d>");
    for (const QString& code : std::as_const(codes))
        data += QStringLiteral("<d><Naglowek><KodFormularza>%1</KodFormularza><WariantFormularza>1"
                               "</WariantFormularza></Naglowek></d>")
                    .arg(code);
    data += QStringLiteral("</dokumenty></dane>");
    engine.GetDataFromString(data);
    try {
        engine.AddToPrint(ptpDT, nullptr);
        QFAIL("no exception");
    } catch (const EKLXmlError& e) {
        // The message is compared character for character.
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Wydruk niemożliwy lub niepełny - brak definicji szblonu dla niektórych deklaracji: ")
                     + list);
    }
    // The document that had its template stays queued.
    QCOMPARE(engine.ToPrint().Count(), 1);
    QCOMPARE(engine.ToPrint().GetItem(0)->Wariant, QStringLiteral("2"));
}

void TestKalderPrint::SingleDocumentWithoutTemplateNamesIt()
{
    TKLPrn engine;
    PrintEngineParams->ByName(QStringLiteral("Save"))->SetAsBoolean(false);
    engine.GetDefsFromFile(QStringLiteral("PrintDefs.xml"));
    engine.GetDataFromString(QStringLiteral("<Deklaracja><Naglowek><KodFormularza>PIT-11</KodFormularza>"
                                            "<WariantFormularza>19</WariantFormularza></Naglowek></Deklaracja>"));
    try {
        engine.AddToPrint(ptpDT, nullptr);
        QFAIL("no exception");
    } catch (const EKLXmlError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Wydruk niemożliwy lub niepełny - brak definicji szablonu dla deklaracji: \r\nPIT-11 (19)"));
    }
    QCOMPARE(engine.ToPrint().Count(), 0);
    // A template matches on both code and variant: UPO 2 has one, but UPO 3 and PIT-11 19 do not.
    QVERIFY(!TKLPrn::TryHeaderForTemplate(engine.DefsXML().Root(), QStringLiteral("PIT-11"), QStringLiteral("19")));
    QVERIFY(TKLPrn::TryHeaderForTemplate(engine.DefsXML().Root(), QStringLiteral("UPO"), QStringLiteral("2")));
    QVERIFY(!TKLPrn::TryHeaderForTemplate(engine.DefsXML().Root(), QStringLiteral("UPO"), QStringLiteral("3")));
}

void TestKalderPrint::OnlyDeclarationTopicsBuildPages()
{
    TKLPrn engine;
    PrintEngineParams->ByName(QStringLiteral("Save"))->SetAsBoolean(false);
    engine.GetDefsFromFile(QStringLiteral("PrintDefs.xml"));
    engine.GetDataFromFile(QStringLiteral("PrintData.xml"));
    // ptpUPO queues nothing from this data, while ptpVAT queues the same two documents as ptpDT.
    engine.AddToPrint(ptpUPO, nullptr);
    QCOMPARE(engine.ToPrint().Count(), 0);
    engine.AddToPrint(ptpVAT, nullptr);
    QCOMPARE(engine.ToPrint().Count(), 2);
    // Preparing with no pages still succeeds; preparing with ptpVATK yields all six pages.
    QVERIFY(engine.PrintPreviewPrepare(ptpUPO, TKLProgressEvent(), true));
    QCOMPARE(engine.FrReport().PreparedPages().size(), 0);
    QVERIFY(engine.PrintPreviewPrepare(ptpVATK, TKLProgressEvent(), true));
    QCOMPARE(engine.FrReport().PreparedPages().size(), 6);
}

void TestKalderPrint::LoadFailuresRaiseXmlErrors()
{
    TKLPrn engine;
    PrintEngineParams->ByName(QStringLiteral("Save"))->SetAsBoolean(false);
    // With no stored values the default definitions are print/printdefs.xml, which is missing here.
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, engine.GetDefsFromFile(QString()));
    // On a case-sensitive file system the lowercase name is a separate file, so the default
    // definitions must be copied under that name.
    QVERIFY(QFile::copy(fFolder + QStringLiteral("/print/PrintDefs.xml"), fFolder + QStringLiteral("/print/printdefs.xml")));
    engine.GetDefsFromFile(QString());
    QVERIFY(engine.DefsXML().Root() != nullptr);
    // An unclosed document and a missing data file both raise EKLXmlError.
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, engine.GetDataFromString(QStringLiteral("<dokumenty><dokument>")));
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, engine.GetDataFromFile(QStringLiteral("brak.xml")));
    // No data document at all is an error too, not a silent empty print.
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, engine.AddToPrint(ptpDT, nullptr));
}

void TestKalderPrint::PreviewShowsPreparedPagesAndReportsProgress()
{
    TKLPrn engine;
    LoadFixtures(engine);
    QList<QPair<int, int>> calls;
    QList<bool> fromEngine;
    // The callback records the event type, the progress value and whether the sender was this
    // engine.
    engine.PrintPreview(ptpDT, [&](TKLPrn* sender, TKLProgressType type, int progress) {
        calls.append({int(type), progress});
        fromEngine.append(sender == &engine);
    });
    // One preview of six pages at zoom 0.75.
    QCOMPARE(fPresenter.Previews, 1);
    QCOMPARE(fPresenter.PreviewPages, 6);
    QCOMPARE(fPresenter.PreviewZoom, 0.75);
    // The progress callback is not kept after the preview ends.
    QVERIFY(!engine.OnProgress());

    // Command 101 comes first, then working 0 and 1 for the two documents, command 102, running 1
    // to 6 for the pages, and finally command 103.
    const QList<QPair<int, int>> expected{
        {pgtCommand, 101}, {pgtWorking, 0}, {pgtWorking, 1}, {pgtCommand, 102}, {pgtRunning, 1}, {pgtRunning, 2},
        {pgtRunning, 3},   {pgtRunning, 4}, {pgtRunning, 5}, {pgtRunning, 6},   {pgtCommand, 103}};
    QCOMPARE(calls, expected);
    // The per-document count comes without a sender.
    QCOMPARE(fromEngine, QList<bool>({true, false, false, true, true, true, true, true, true, true, true}));
}

void TestKalderPrint::PreparedReportsCollectPagesWhenNotCleared()
{
    TKLPrn engine;
    LoadFixtures(engine);
    QVERIFY(engine.PrintPreviewPrepare(ptpDT, TKLProgressEvent(), true));
    // With false, earlier pages are kept, so 6 + 6 = 12 pages; true then starts again from 6.
    QVERIFY(engine.PrintPreviewPrepare(ptpDT, TKLProgressEvent(), false));
    QCOMPARE(engine.FrReport().PreparedPages().size(), 12);
    QVERIFY(engine.PrintPreviewPrepare(ptpDT, TKLProgressEvent(), true));
    QCOMPARE(engine.FrReport().PreparedPages().size(), 6);
}

void TestKalderPrint::PrinterSettingsReachTheReport()
{
    fDriver = std::make_unique<TOnePrinterDriver>();
    // The previous driver is remembered so that cleanup can reinstall it.
    fPreviousDriver = InstallPrinterDriver(fDriver.get());
    GlobalPrinter->SetSelectedPrinterName(QStringLiteral("Biuro"));
    GlobalPrinter->SetPaperNameForPrinter(QStringLiteral("Letter"));
    GlobalPrinter->SetCopiesCountForPrinter(2);
    GlobalPrinter->SetDuplexModeForPrinter(3);

    TKLPrn engine;
    LoadFixtures(engine);
    engine.Print(ptpDT, TKLProgressEvent());
    const TKLReportPrintSettings& settings = engine.FrReport().PrintSettings;
    QCOMPARE(settings.PrinterName, QStringLiteral("Biuro"));
    QCOMPARE(settings.Copies, 2);
    // "Letter" becomes paper number 1, the only bin gives 1, and duplex 3 is kept because "Biuro"
    // supports duplex.
    QCOMPARE(settings.PaperNumber, 1);
    QCOMPARE(settings.PaperBin, 1);
    QCOMPARE(settings.Duplex, 3);
    // The printer's paper is the paper of every page.
    const QSizeF first = PdfPageSize(fPresenter.PdfFile, 1);
    // Letter paper is 612 × 792 points, within 1.5 points.
    QVERIFY2(qAbs(first.width() - 612) < 1.5 && qAbs(first.height() - 792) < 1.5,
             qPrintable(QStringLiteral("%1x%2").arg(first.width()).arg(first.height())));
}

void TestKalderPrint::DefaultPrinterIsUsedWhenAsked()
{
    fDriver = std::make_unique<TOnePrinterDriver>();
    fPreviousDriver = InstallPrinterDriver(fDriver.get());
    GlobalPrinter->SetSelectedPrinterName(QStringLiteral("Biuro"));
    // With the default printer requested, the "Biuro" choice is replaced by the driver's default
    // printer and its default paper 9.
    GlobalPrinter->SetUseDefaultPrinter(true);
    TKLPrn engine;
    LoadFixtures(engine);
    QVERIFY(engine.PrintPreviewPrepare(ptpDT, TKLProgressEvent(), true));
    const TKLReportPrintSettings& settings = engine.FrReport().PrintSettings;
    QCOMPARE(settings.PrinterName, QStringLiteral("Domyślna"));
    QCOMPARE(settings.PaperNumber, 9);
    QCOMPARE(settings.Duplex, 1);  // the default printer has no duplex
    // Every printer helper shares the one selection: the default printer is now selected.
    QCOMPARE(GlobalPrinter->SelectedPrinterName(), QStringLiteral("Domyślna"));
}

void TestKalderPrint::CancelledPrintDialogPrintsNothing()
{
    // The presenter refuses the print dialog, so no PDF may appear in the fresh test folder.
    fPresenter.Accept = false;
    TKLPrn engine;
    LoadFixtures(engine);
    engine.Print(ptpDT, TKLProgressEvent());
    QVERIFY(!QFile::exists(fPresenter.PdfFile));
}

void TestKalderPrint::SettingsAreSavedOnlyWhenAsked()
{
    // "name" under this font key holds Font.Name.
    const QString key = QStringLiteral("SOFTWARE\\Kalder\\Vantor104\\DEMO\\klprintengine\\font");
    {
        TKLPrn engine;
        PrintEngineParams->ByName(QStringLiteral("Save"))->SetAsBoolean(false);
        PrintEngineParams->ByName(QStringLiteral("Font.Name"))->SetAsString(QStringLiteral("Verdana"));
    }
    // With Save off, the changed font was not written when the engine was destroyed, and both
    // globals are gone with it.
    QVERIFY(!TRegistryStore(rhCurrentUser).KeyExists(key));
    QVERIFY(PrintEngineParams == nullptr && PictureCache == nullptr);
    {
        TKLPrn engine;
        // Save was not turned off, so destroying this engine writes the font.
        PrintEngineParams->ByName(QStringLiteral("Font.Name"))->SetAsString(QStringLiteral("Verdana"));
    }
    QString stored;
    QVERIFY(TRegistryStore(rhCurrentUser).ReadValue(key, QStringLiteral("name"), stored));
    QCOMPARE(stored, QStringLiteral("Verdana"));
    TKLPrn engine;
    QCOMPARE(PrintEngineParams->ByName(QStringLiteral("Font.Name"))->AsString(), QStringLiteral("Verdana"));
    // Save is turned off here so that destroying this last engine writes nothing further.
    PrintEngineParams->ByName(QStringLiteral("Save"))->SetAsBoolean(false);
}

void TestKalderPrint::OnlyOneEngineAtATime()
{
    TKLPrn engine;
    PrintEngineParams->ByName(QStringLiteral("Save"))->SetAsBoolean(false);
    // Constructing a second engine while one exists throws, and the first engine's
    // PrintEngineParams is left in place.
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, TKLPrn());
    QVERIFY(PrintEngineParams != nullptr);
}

void TestKalderPrint::DiagnosticDumpListsThePrintObjects()
{
    TKLPrn engine;
    LoadFixtures(engine);
    // The dump is written into the print folder under the given name.
    engine.ToPrintSaveToXML(QStringLiteral("zrzut.xml"));
    TKLBaseXml dump;
    dump.LoadFromFile(fFolder + QStringLiteral("/print/zrzut.xml"));
    QCOMPARE(NodeName(dump.Root()), QStringLiteral("toprint"));
    // The lookups use filter strings: "kod=UPO" for the document, "No=3" for its page and "x=12.5"
    // for an element, so positions are written with a dot.
    xmlNode* document = FindNodeByPath(dump.Root(), QStringLiteral("dokument"), QStringLiteral("kod=UPO"));
    QVERIFY(document != nullptr);
    const xmlNode* page = FindNodeByPath(document, QStringLiteral("strona"), QStringLiteral("No=3"));
    QVERIFY(page != nullptr);
    QCOMPARE(NodeText(page), QStringLiteral("Płatnik : Kalina"));
    QVERIFY(FindNodeByPath(document, QStringLiteral("element"), QStringLiteral("x=12.5")) != nullptr);
}

void TestKalderPrint::ElementTypeWordsMapBothWays()
{
    // Capitalised "Currency" is accepted, while the name given back is lower case, as "selector"
    // shows. An unknown word gives pteNone.
    QCOMPARE(ElTypeEnum(QStringLiteral("Currency")), pteCurrency);
    QCOMPARE(ElTypeEnum(QStringLiteral("kwota")), pteNone);
    QCOMPARE(ElTypeName(pteSelector), QStringLiteral("selector"));
    // One inch is 25.4 mm and 72 points, so 36 points make half an inch.
    QCOMPARE(mm2pt(25.4), 72.0);
    QCOMPARE(Pt2mm(72), 25.4);
    QCOMPARE(Pt2Inch(36), 0.5);
}

QTEST_MAIN(TestKalderPrint)
#include "TestKalderPrint.moc"
