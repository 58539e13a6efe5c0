#pragma once
#include <QFont>
#include <QImage>
#include <QList>
#include <QPageLayout>
#include <QPageSize>
#include <QRectF>
#include <QString>
#include <functional>

class QPainter;
class QPrinter;

// The page model the print engine lays its templates into: pages with a background picture and
// text boxes placed in report units (96 to the inch), prepared into finished pages that a preview
// draws and a printer prints. It needs no screen.

// Report units per millimetre.
constexpr double ReportUnitsPerMm = 3.77953;

enum TKLMemoAlignment { rmaLeft, rmaRight };

// One text box.
struct TKLMemoView
{
    QString Text;
    double Left = 0;
    double Top = 0;
    double Width = 0;
    // The box takes the width of its longest line; otherwise Width holds, wrapping when WordWrap.
    bool AutoWidth = true;
    bool WordWrap = false;
    TKLMemoAlignment HAlign = rmaLeft;
    QString FontName = QStringLiteral("Arial");
    int FontSize = 10;
    bool Bold = false;
    // Pixels between characters.
    int CharSpacing = 0;
    // Printed as it stands: the engine has no expressions, the switch only records the choice.
    bool AllowExpressions = false;
    // The height follows the text; boxes below are never moved.
    bool StretchToText = true;
    bool Frame = false;
    // Set when the report is prepared.
    double Height = 0;

    [[nodiscard]] QFont Font() const;
    [[nodiscard]] QRectF Rect() const { return QRectF(Left, Top, Width, Height); }
};

struct TKLReportPage
{
    QString Name;
    QPageSize PaperSize = QPageSize(QPageSize::A4);
    QPageLayout::Orientation Orientation = QPageLayout::Portrait;
    // Millimetres.
    double LeftMargin = 0;
    double TopMargin = 0;
    double RightMargin = 0;
    double BottomMargin = 0;
    QImage Background;
    QList<TKLMemoView> Memos;

    // The paper in report units, turned for landscape.
    [[nodiscard]] QSizeF SizeInUnits() const;
};

// Where and how the report is printed; copied from the printer helper before each run.
struct TKLReportPrintSettings
{
    // Empty: the system's default printer.
    QString PrinterName;
    int Copies = 1;
    // The printer's paper number and its size; an invalid size keeps each page's own paper.
    int PaperNumber = -1;
    QPageSize PaperSize;
    QPageLayout::Orientation Orientation = QPageLayout::Portrait;
    int PaperBin = -1;
    // 1 simplex, 2 vertical (long edge), 3 horizontal (short edge).
    int Duplex = 1;
};

struct TKLPreviewOptions
{
    bool AllowEdit = false;
    bool ShowPrintButton = true;
    bool ShowZoomButtons = true;
    bool ShowToolsButtons = true;
    bool ShowNavigator = true;
    bool AllowFullScreen = false;
    bool ThumbnailVisible = false;
    double Zoom = 1.0;
    // Drawn pages the preview keeps.
    int PagesInCache = 50;
    bool DoubleBuffered = true;
    bool PictureCacheInFile = false;
};

// Limits the hosting program sets; this engine keeps its pages in memory, so they are recorded
// for the caller to read back but bound nothing.
struct TKLReportEngineOptions
{
    int MaxMemSize = 2048;
    bool UseFileCache = false;
    QString TempDir;
};

enum TKLReportProgressKind { rpkRunning, rpkExporting, rpkPrinting };

class TKLReport
{
public:
    TKLReport() = default;
    Q_DISABLE_COPY_MOVE(TKLReport)

    // Forgets the design pages; the prepared pages stay until a prepare that clears them, so
    // several runs can collect their pages into one prepared report.
    void Clear();
    TKLReportPage& AddPage();
    [[nodiscard]] QList<TKLReportPage>& Pages() { return fPages; }
    [[nodiscard]] const QList<TKLReportPage>& Pages() const { return fPages; }

    // Lays out the design pages and appends them to the prepared ones (which are dropped first
    // when clearLastReport); false when the run was stopped by Terminate().
    bool PrepareReport(bool clearLastReport = true);
    [[nodiscard]] const QList<TKLReportPage>& PreparedPages() const { return fPrepared; }
    void RemovePreparedPage(qsizetype index);
    // Ends a running prepare or print after the page being worked on.
    void Terminate() { fTerminated = true; }

    // Draws a prepared page on a painter whose device has dotsPerInch, page origin at 0,0.
    void RenderPage(qsizetype index, QPainter& painter, double dotsPerInch) const;
    // The page drawn into a picture at the zoom (1 is 96 dots to the inch).
    [[nodiscard]] QImage PageImage(qsizetype index, double zoom) const;
    // Sets up the printer from PrintSettings (and the first page's paper when they name none).
    void SetupPrinter(QPrinter& printer) const;
    // Prints every prepared page; false when there was nothing to print or the printer failed.
    bool Print(QPrinter& printer);

    TKLReportPrintSettings PrintSettings;
    TKLPreviewOptions PreviewOptions;
    TKLReportEngineOptions EngineOptions;
    std::function<void(TKLReportProgressKind kind, int progress)> OnProgress;

private:
    void Progress(TKLReportProgressKind kind, int progress) const;

    QList<TKLReportPage> fPages;
    QList<TKLReportPage> fPrepared;
    bool fTerminated = false;
};
