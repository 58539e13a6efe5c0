/*
 * Lays out and draws the report page model. PrepareReport copies each design page, measures its
 * text boxes and appends it to the prepared list; RenderPage, PageImage and Print draw only
 * prepared pages. All geometry stays in report units of 96 to the inch. Text is measured on a
 * 96-dpi image, and the painter is scaled by the device's dpi / 96 when drawing, so the same
 * layout serves screen pictures and printers. A Terminate flag, checked after each progress
 * callback, lets a run stop between pages.
 */
#include "foundation/ui/KalderReport.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPrinter>

namespace {

constexpr double UnitsPerInch = 96.0;
// Converts dots per inch to the dots per metre that QImage takes: 96 dpi gives qRound(96 / 0.0254)
// = qRound(3779.53) = 3780.
constexpr double DotsPerMetrePerDpi = 1.0 / 0.0254;
// Room enough for any page: wrapped text is measured in a box this high.
constexpr double MeasureHeight = 1.0e6;

int TextFlags(const TKLMemoView& memo)
{
    // Any alignment other than rmaRight draws left-aligned. Measuring and drawing use the same
    // flags, so the measured height matches the drawn text.
    int flags = Qt::AlignTop | (memo.HAlign == rmaRight ? Qt::AlignRight : Qt::AlignLeft);
    if (memo.WordWrap)
        flags |= Qt::TextWordWrap;
    return flags;
}

// Text is measured on a picture of 96 dots to the inch, so a report unit is one of its dots.
const QImage& MeasureDevice()
{
    // Made once on first use; the 1-pixel image only supplies the resolution that QFontMetricsF
    // reads.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setDotsPerMeterX(qRound(UnitsPerInch * DotsPerMetrePerDpi));
        image.setDotsPerMeterY(qRound(UnitsPerInch * DotsPerMetrePerDpi));
        return image;
    }();
    return device;
}

void LayOut(TKLMemoView& memo)
{
    const QFontMetricsF metrics(memo.Font(), &MeasureDevice());
    // An auto-width box is measured unwrapped and left-aligned, ignoring WordWrap and HAlign, and
    // takes both width and height from the text. A fixed box keeps Width and gets only its height.
    if (memo.AutoWidth) {
        const QRectF bounds = metrics.boundingRect(QRectF(0, 0, MeasureHeight, MeasureHeight), Qt::AlignLeft, memo.Text);
        memo.Width = bounds.width();
        memo.Height = bounds.height();
        return;
    }
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, memo.Width, MeasureHeight), TextFlags(memo), memo.Text);
    memo.Height = bounds.height();
}

} // namespace

QFont TKLMemoView::Font() const
{
    QFont font(FontName);
    // A size of 0 or below falls back to 10 points.
    font.setPointSize(FontSize > 0 ? FontSize : 10);
    font.setBold(Bold);
    if (CharSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, CharSpacing);
    return font;
}

QSizeF TKLReportPage::SizeInUnits() const
{
    // For example, A4 portrait, 210 × 297 mm, gives about 793.7 × 1122.5 units; landscape swaps
    // them.
    QSizeF size = PaperSize.size(QPageSize::Millimeter) * ReportUnitsPerMm;
    if (Orientation == QPageLayout::Landscape)
        size.transpose();
    return size;
}

void TKLReport::Clear()
{
    fPages.clear();
}

TKLReportPage& TKLReport::AddPage()
{
    // Names count from 1 over all design pages, so the third page added is Page3. The returned
    // reference is good only until the next AddPage.
    fPages.append(TKLReportPage());
    fPages.last().Name = QStringLiteral("Page%1").arg(fPages.size());
    return fPages.last();
}

bool TKLReport::PrepareReport(bool clearLastReport)
{
    fTerminated = false;
    if (clearLastReport)
        fPrepared.clear();
    for (const TKLReportPage& page : std::as_const(fPages)) {
        // Layout works on a copy, so the design pages keep their Height and can be prepared again.
        TKLReportPage prepared = page;
        for (TKLMemoView& memo : prepared.Memos)
            LayOut(memo);
        fPrepared.append(prepared);
        // The count includes pages kept from earlier runs when clearLastReport is false. The check
        // follows the callback, so a Terminate made inside it takes effect at once, with that page
        // already appended.
        Progress(rpkRunning, int(fPrepared.size()));
        if (fTerminated)
            return false;
    }
    return true;
}

void TKLReport::RemovePreparedPage(qsizetype index)
{
    if (index >= 0 && index < fPrepared.size())
        fPrepared.removeAt(index);
}

void TKLReport::RenderPage(qsizetype index, QPainter& painter, double dotsPerInch) const
{
    // index must name a prepared page.
    const TKLReportPage& page = fPrepared.at(index);
    // For example, a 600-dpi printer gives a scale of 6.25, so a box 96 units wide is drawn 600
    // dots, one inch, wide.
    const double scale = dotsPerInch / UnitsPerInch;
    painter.save();
    painter.scale(scale, scale);
    const QSizeF size = page.SizeInUnits();
    if (!page.Background.isNull())
        painter.drawImage(QRectF(QPointF(0, 0), size), page.Background);
    const QPointF origin(page.LeftMargin * ReportUnitsPerMm, page.TopMargin * ReportUnitsPerMm);
    const double fontDpi = painter.device() != nullptr ? painter.device()->logicalDpiY() : dotsPerInch;
    for (const TKLMemoView& memo : page.Memos) {
        QFont font = memo.Font();
        // The painter is scaled to report units, and the device would grow the font by its own
        // resolution once more: give the font the size it has on a 96-dot device.
        font.setPointSizeF(font.pointSizeF() * UnitsPerInch / fontDpi);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QRectF rect = memo.Rect().translated(origin);
        painter.drawText(rect, TextFlags(memo), memo.Text);
        if (memo.Frame) {
            // The width of 1 is in report units, so the frame grows with the scale.
            painter.setPen(QPen(Qt::black, 1));
            painter.drawRect(rect);
        }
    }
    painter.restore();
}

QImage TKLReport::PageImage(qsizetype index, double zoom) const
{
    // For example, zoom 2 gives 192 dpi and an A4 portrait picture of 1587 × 2245 pixels; each
    // side is rounded and kept at least 1 pixel.
    const double dpi = UnitsPerInch * zoom;
    const QSizeF size = fPrepared.at(index).SizeInUnits() * zoom;
    QImage image(qMax(1, qRound(size.width())), qMax(1, qRound(size.height())), QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(dpi * DotsPerMetrePerDpi));
    image.setDotsPerMeterY(qRound(dpi * DotsPerMetrePerDpi));
    // RGB32 images start uninitialised, so the white fill is what stands for the paper.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The image's logical dpi, read back from the dots per metre set above, drives the scale.
    RenderPage(index, painter, image.logicalDpiY());
    return image;
}

void TKLReport::SetupPrinter(QPrinter& printer) const
{
    // The name is applied only to native printing, so a PDF printer keeps its file output.
    if (!PrintSettings.PrinterName.isEmpty() && printer.outputFormat() == QPrinter::NativeFormat)
        printer.setPrinterName(PrintSettings.PrinterName);
    printer.setFullPage(true);
    printer.setCopyCount(qMax(1, PrintSettings.Copies));
    switch (PrintSettings.Duplex) {
    case 2:
        printer.setDuplex(QPrinter::DuplexLongSide);
        break;
    case 3:
        printer.setDuplex(QPrinter::DuplexShortSide);
        break;
    default:
        printer.setDuplex(QPrinter::DuplexNone);
        break;
    }
    // Bins outside Qt's PaperSource range, including the default -1, leave the printer's source
    // alone.
    if (PrintSettings.PaperBin >= 0 && PrintSettings.PaperBin <= int(QPrinter::LastPaperSource))
        printer.setPaperSource(QPrinter::PaperSource(PrintSettings.PaperBin));
    QPageSize paper = PrintSettings.PaperSize;
    QPageLayout::Orientation orientation = PrintSettings.Orientation;
    // Without a paper in the settings, the first prepared page supplies both paper and
    // orientation; the settings' orientation applies only together with their paper.
    if (!paper.isValid() && !fPrepared.isEmpty()) {
        paper = fPrepared.first().PaperSize;
        orientation = fPrepared.first().Orientation;
    }
    if (paper.isValid())
        printer.setPageLayout(QPageLayout(paper, orientation, QMarginsF(0, 0, 0, 0)));
}

bool TKLReport::Print(QPrinter& printer)
{
    if (fPrepared.isEmpty())
        return false;
    fTerminated = false;
    printer.setFullPage(true);
    QPainter painter;
    for (qsizetype i = 0; i < fPrepared.size(); ++i) {
        const TKLReportPage& page = fPrepared.at(i);
        // A paper in the settings overrides every page's paper but not its orientation. The layout
        // is set before begin or newPage, so pages of mixed paper each print on their own.
        const QPageSize paper = PrintSettings.PaperSize.isValid() ? PrintSettings.PaperSize : page.PaperSize;
        printer.setPageLayout(QPageLayout(paper, page.Orientation, QMarginsF(0, 0, 0, 0)));
        if (i == 0) {
            if (!painter.begin(&printer))
                return false;
        } else if (!printer.newPage()) {
            // The painter is ended before returning so that the print job is closed.
            painter.end();
            return false;
        }
        RenderPage(i, painter, printer.logicalDpiY());
        Progress(rpkPrinting, int(i + 1));
        // A stop still ends the painter normally and returns its result, so the pages printed so
        // far are sent.
        if (fTerminated)
            break;
    }
    return painter.end();
}

void TKLReport::Progress(TKLReportProgressKind kind, int progress) const
{
    if (OnProgress)
        OnProgress(kind, progress);
}
