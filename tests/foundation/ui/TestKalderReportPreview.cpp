/*
 * Exercises TKLReportPreview and TKLReport page rendering on one shared report, which init clears
 * and re-prepares before every test. initTestCase sets up the test environment and installs
 * TPdfReportPresenter in place of the current report presenter, so printing writes a PDF and bumps
 * Asked; cleanupTestCase puts the old presenter back. MakePages adds pages with one memo each,
 * reading "Strona numer N". The tests cover navigation, zoom, the page cache, thumbnails,
 * printing, where memos are drawn and how wrapped text sizes them.
 */
#include "foundation/ui/KalderReportPreview.h"

#include "foundation/ui/KalderReport.h"
#include "tests/support/TestPdfPresenter.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QTest>
#include <QToolButton>

#include <optional>

namespace {

QString PdfText(const QString& file)
{
    // Runs pdftotext with -layout and writes to standard output. A 60-second timeout or a non-zero
    // exit returns an empty string, which fails the later contains check with the text shown. Each
    // page ends with a form feed.
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Dark pixels in the picture's rectangle: where text was drawn.
int DarkPixels(const QImage& image, const QRect& rect)
{
    // The loops stop at the image's right and bottom edges, so a rectangle running past the page
    // counts only the part inside it; QRect's right() and bottom() are inclusive.
    int dark = 0;
    for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y)
        for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ++dark;
    return dark;
}

} // namespace

class TestKalderReportPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void NavigatorMovesWithinThePages();
    void ZoomScalesThePicture();
    void PageCacheKeepsAtMostTheConfiguredPages();
    void ThumbnailsFollowTheOption();
    void PrintButtonPrintsEveryPage();
    void TextIsDrawnWhereTheMemoLies();
    void WrappedTextGrowsDownwards();
    void EmptyReportShowsNoPage();

private:
    void MakePages(int count);

    // Optional so the environment is built in initTestCase rather than when the test object is
    // constructed.
    std::optional<TTestEnvironment> fEnvironment;
    TPdfReportPresenter fPresenter;
    TKLReportPresenter* fPrevious = nullptr;
    TKLReport fReport;
};

void TestKalderReportPreview::initTestCase()
{
    fEnvironment.emplace();
    fPrevious = InstallReportPresenter(&fPresenter);
}

void TestKalderReportPreview::cleanupTestCase()
{
    InstallReportPresenter(fPrevious);
}

// The folder name carries the current time in milliseconds, so each test writes its PDF to a new
// place. Asked is zeroed so that a print counts from 1.
void TestKalderReportPreview::init()
{
    fReport.Clear();
    fReport.PrepareReport(true);
    fReport.PreviewOptions = TKLPreviewOptions();
    fPresenter.Asked = 0;
    fPresenter.PdfFile = fEnvironment->NewFolder(QStringLiteral("pdf%1").arg(QDateTime::currentMSecsSinceEpoch()))
        + QStringLiteral("/podglad.pdf");
}

// Each memo sits at 50, 80 in 14-point type. PrepareReport must succeed before the preview can
// show the pages.
void TestKalderReportPreview::MakePages(int count)
{
    for (int i = 1; i <= count; ++i) {
        TKLReportPage& page = fReport.AddPage();
        TKLMemoView memo;
        memo.Text = QStringLiteral("Strona numer %1").arg(i);
        memo.Left = 50;
        memo.Top = 80;
        memo.FontSize = 14;
        page.Memos.append(memo);
    }
    QVERIFY(fReport.PrepareReport(true));
}

// The label counts from 1 while CurrentPage counts from 0. Next on the last page stays at 2 and
// Prior on the first page stays at 0. QTRY_COMPARE waits for queued updates.
void TestKalderReportPreview::NavigatorMovesWithinThePages()
{
    MakePages(3);
    TKLReportPreview preview(fReport);
    preview.show();
    auto* label = preview.findChild<QLabel*>(QStringLiteral("pageLabel"));
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), QStringLiteral("Strona 1 z 3"));
    QTest::mouseClick(preview.findChild<QToolButton*>(QStringLiteral("nextPageButton")), Qt::LeftButton);
    QTRY_COMPARE(label->text(), QStringLiteral("Strona 2 z 3"));
    QTest::mouseClick(preview.findChild<QToolButton*>(QStringLiteral("lastPageButton")), Qt::LeftButton);
    QTRY_COMPARE(label->text(), QStringLiteral("Strona 3 z 3"));
    QTest::mouseClick(preview.findChild<QToolButton*>(QStringLiteral("nextPageButton")), Qt::LeftButton);
    QCOMPARE(preview.CurrentPage(), 2);
    QTest::mouseClick(preview.findChild<QToolButton*>(QStringLiteral("firstPageButton")), Qt::LeftButton);
    QTRY_COMPARE(label->text(), QStringLiteral("Strona 1 z 3"));
    QTest::mouseClick(preview.findChild<QToolButton*>(QStringLiteral("priorPageButton")), Qt::LeftButton);
    QCOMPARE(preview.CurrentPage(), 0);
}

void TestKalderReportPreview::ZoomScalesThePicture()
{
    MakePages(1);
    fReport.PreviewOptions.Zoom = 0.75;
    TKLReportPreview preview(fReport);
    preview.show();
    auto* view = preview.findChild<QLabel*>(QStringLiteral("pageView"));
    QVERIFY(view != nullptr);
    // A4 is 210 mm wide: 210 * 3.77953 report units at 0.75.
    QCOMPARE(view->pixmap().width(), qRound(210 * 3.77953 * 0.75));
    // One zoom step multiplies by 1.25: 595.276 becomes 744.095, which qRound makes 744. Zooming
    // out returns to 595.
    QTest::mouseClick(preview.findChild<QToolButton*>(QStringLiteral("zoomInButton")), Qt::LeftButton);
    QTRY_COMPARE(view->pixmap().width(), qRound(210 * 3.77953 * 0.75 * 1.25));
    QTest::mouseClick(preview.findChild<QToolButton*>(QStringLiteral("zoomOutButton")), Qt::LeftButton);
    QTRY_COMPARE(view->pixmap().width(), qRound(210 * 3.77953 * 0.75));
}

// After visiting all four pages with room for two, only two stay cached.
void TestKalderReportPreview::PageCacheKeepsAtMostTheConfiguredPages()
{
    MakePages(4);
    fReport.PreviewOptions.PagesInCache = 2;
    TKLReportPreview preview(fReport);
    for (int page = 0; page < 4; ++page)
        preview.SetCurrentPage(page);
    QCOMPARE(preview.CachedPages(), 2);
}

// The first preview is scoped so it is destroyed before the second is built. Thumbnails are hidden
// by default; when enabled they list one row per page, and picking row 2 shows page 3.
void TestKalderReportPreview::ThumbnailsFollowTheOption()
{
    MakePages(3);
    {
        TKLReportPreview preview(fReport);
        preview.show();
        QVERIFY(!preview.findChild<QListWidget*>(QStringLiteral("thumbnails"))->isVisible());
    }
    fReport.PreviewOptions.ThumbnailVisible = true;
    TKLReportPreview preview(fReport);
    preview.show();
    auto* thumbnails = preview.findChild<QListWidget*>(QStringLiteral("thumbnails"));
    QTRY_VERIFY(thumbnails->isVisible());
    QCOMPARE(thumbnails->count(), 3);
    thumbnails->setCurrentRow(2);
    QCOMPARE(preview.findChild<QLabel*>(QStringLiteral("pageLabel"))->text(), QStringLiteral("Strona 3 z 3"));
}

// Printing two pages must put both texts and two form feeds into the pdftotext output. The zoom
// buttons are hidden when ShowZoomButtons is false.
void TestKalderReportPreview::PrintButtonPrintsEveryPage()
{
    MakePages(2);
    fReport.PreviewOptions.ShowZoomButtons = false;
    TKLReportPreview preview(fReport);
    preview.show();
    QVERIFY(!preview.findChild<QToolButton*>(QStringLiteral("zoomInButton"))->isVisible());
    QTest::mouseClick(preview.findChild<QToolButton*>(QStringLiteral("printButton")), Qt::LeftButton);
    QTRY_COMPARE(fPresenter.Asked, 1);
    const QString text = PdfText(fPresenter.PdfFile);
    QVERIFY2(text.contains(QStringLiteral("Strona numer 1")) && text.contains(QStringLiteral("Strona numer 2")),
             qPrintable(text));
    QCOMPARE(text.count(QLatin1Char('\f')), 2);
}

// Rendered at scale 1.0, the memo's laid-out rectangle must hold dark pixels. The 45 by 75 corner
// above and left of the memo at 50, 80 must stay blank, and so must a band starting two units
// under the memo's bottom edge.
void TestKalderReportPreview::TextIsDrawnWhereTheMemoLies()
{
    MakePages(1);
    const QImage page = fReport.PageImage(0, 1.0);
    const TKLMemoView& memo = fReport.PreparedPages().at(0).Memos.first();
    QVERIFY(memo.Width > 0 && memo.Height > 0);
    QVERIFY(DarkPixels(page, memo.Rect().toAlignedRect()) > 20);
    QCOMPARE(DarkPixels(page, QRect(0, 0, 45, 75)), 0);
    QCOMPARE(DarkPixels(page, QRect(0, qCeil(memo.Top + memo.Height) + 2, page.width(), 200)), 0);
}

// The same text is used twice. The memo fixed at 60 units wraps and ends up more than three times
// as tall as the single-line memo, whose auto width grows past 60. The landscape page is wider
// than it is tall.
void TestKalderReportPreview::WrappedTextGrowsDownwards()
{
    TKLReportPage& page = fReport.AddPage();
    page.Orientation = QPageLayout::Landscape;
    TKLMemoView narrow;
    narrow.Text = QStringLiteral("jeden dwa trzy cztery pięć sześć siedem osiem");
    narrow.AutoWidth = false;
    narrow.WordWrap = true;
    narrow.Width = 60;
    TKLMemoView wide = narrow;
    wide.AutoWidth = true;
    wide.WordWrap = false;
    page.Memos = {narrow, wide};
    QVERIFY(fReport.PrepareReport(true));
    const TKLReportPage& prepared = fReport.PreparedPages().at(0);
    QCOMPARE(prepared.Memos.at(0).Width, 60.0);
    QVERIFY(prepared.Memos.at(0).Height > 3 * prepared.Memos.at(1).Height);
    QVERIFY(prepared.Memos.at(1).Width > 60);
    QVERIFY(prepared.SizeInUnits().width() > prepared.SizeInUnits().height());
}

// With no pages added, the label reads "Strona 0 z 0" and PrintReport returns false.
void TestKalderReportPreview::EmptyReportShowsNoPage()
{
    TKLReportPreview preview(fReport);
    QCOMPARE(preview.findChild<QLabel*>(QStringLiteral("pageLabel"))->text(), QStringLiteral("Strona 0 z 0"));
    QVERIFY(!PrintReport(fReport));
}

QTEST_MAIN(TestKalderReportPreview)
#include "TestKalderReportPreview.moc"
