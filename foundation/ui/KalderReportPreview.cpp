/*
 * Shows a prepared report in a modal preview dialog and prints it through a replaceable presenter.
 * ReportPresenter returns the installed presenter or a built-in dialog one, and PrintReport sets
 * the printer up from the report, lets that presenter confirm it, then prints. TKLReportPreview
 * keeps a current page index and a zoom, and every change goes through SetCurrentPage or SetZoom,
 * which clamp the value and call ShowPage only when it differs. ShowPage draws the page through
 * PagePicture, which keeps a bounded cache of page images drawn at the current zoom and is emptied
 * whenever the zoom changes.
 */
#include "foundation/ui/KalderReportPreview.h"

#include "foundation/ui/KalderReport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Zoom range that SetZoom clamps to. Each zoom button multiplies or divides by ZoomStep, so from
// 1.0 one press in gives 1.25 and two give 1.5625.
constexpr double MinZoom = 0.1;
constexpr double MaxZoom = 8.0;
constexpr double ZoomStep = 1.25;
// Icon width in pixels. Icons are 96 by 144 (3:2), and the list is 40 pixels wider to leave room
// around them.
constexpr int ThumbnailWidth = 96;

// Null until a presenter is installed; ReportPresenter then falls back to DialogPresenter.
TKLReportPresenter* InstalledPresenter = nullptr;

// Function-local static, so the default presenter is built on first use.
TKLDialogReportPresenter& DialogPresenter()
{
    static TKLDialogReportPresenter presenter;
    return presenter;
}

} // namespace

// Swaps the global without taking ownership, so passing the returned pointer back later restores
// the earlier presenter.
TKLReportPresenter* InstallReportPresenter(TKLReportPresenter* presenter)
{
    TKLReportPresenter* previous = InstalledPresenter;
    InstalledPresenter = presenter;
    return previous;
}

TKLReportPresenter& ReportPresenter()
{
    return InstalledPresenter != nullptr ? *InstalledPresenter : DialogPresenter();
}

bool PrintReport(TKLReport& report)
{
    // Printer settings come from the report first so that the presenter's dialog opens on them; a
    // false from the presenter skips printing.
    QPrinter printer(QPrinter::HighResolution);
    report.SetupPrinter(printer);
    if (!ReportPresenter().ChoosePrinter(report, printer))
        return false;
    return report.Print(printer);
}

// Builds the toolbar buttons, the thumbnail list and the scrolled page view, then shows page 0.
// Buttons the report's options switch off are created but hidden. A zoom option of zero or less
// falls back to 1.0.
TKLReportPreview::TKLReportPreview(TKLReport& report, QWidget* parent)
    : QDialog(parent), fReport(report), fZoom(report.PreviewOptions.Zoom > 0 ? report.PreviewOptions.Zoom : 1.0)
{
    setObjectName(QStringLiteral("reportPreview"));
    setWindowTitle(QStringLiteral("Podgląd wydruku"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, report.PreviewOptions.AllowFullScreen);
    const TKLPreviewOptions& options = report.PreviewOptions;

    auto* toolBar = new QHBoxLayout;
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(toolBar);

    // Adds a button to the toolbar and passes it through, so each AddButton result can be
    // connected in one expression.
    const auto addTo = [toolBar](QToolButton* button) {
        toolBar->addWidget(button);
        return button;
    };
    connect(addTo(AddButton(QStringLiteral("printButton"), QStringLiteral("Drukuj"), options.ShowPrintButton)),
            &QToolButton::clicked, this, [this] { PrintReport(fReport); });
    connect(addTo(AddButton(QStringLiteral("zoomInButton"), QStringLiteral("Powiększ"), options.ShowZoomButtons)),
            &QToolButton::clicked, this, [this] { SetZoom(fZoom * ZoomStep); });
    connect(addTo(AddButton(QStringLiteral("zoomOutButton"), QStringLiteral("Pomniejsz"), options.ShowZoomButtons)),
            &QToolButton::clicked, this, [this] { SetZoom(fZoom / ZoomStep); });
    connect(addTo(AddButton(QStringLiteral("wholePageButton"), QStringLiteral("Cała strona"), options.ShowToolsButtons)),
            &QToolButton::clicked, this, &TKLReportPreview::FitWholePage);
    connect(addTo(AddButton(QStringLiteral("pageWidthButton"), QStringLiteral("Szerokość strony"),
                            options.ShowToolsButtons)),
            &QToolButton::clicked, this, &TKLReportPreview::FitPageWidth);
    connect(addTo(AddButton(QStringLiteral("firstPageButton"), QStringLiteral("Pierwsza"), options.ShowNavigator)),
            &QToolButton::clicked, this, [this] { SetCurrentPage(0); });
    // Prior and next pass out-of-range indexes on; SetCurrentPage clamps them, so Prior on page 0
    // stays on page 0.
    connect(addTo(AddButton(QStringLiteral("priorPageButton"), QStringLiteral("Poprzednia"), options.ShowNavigator)),
            &QToolButton::clicked, this, [this] { SetCurrentPage(fCurrentPage - 1); });
    fPageLabel = new QLabel(this);
    fPageLabel->setObjectName(QStringLiteral("pageLabel"));
    fPageLabel->setVisible(options.ShowNavigator);
    toolBar->addWidget(fPageLabel);
    connect(addTo(AddButton(QStringLiteral("nextPageButton"), QStringLiteral("Następna"), options.ShowNavigator)),
            &QToolButton::clicked, this, [this] { SetCurrentPage(fCurrentPage + 1); });
    // With no pages this asks for page -1, which SetCurrentPage clamps to 0.
    connect(addTo(AddButton(QStringLiteral("lastPageButton"), QStringLiteral("Ostatnia"), options.ShowNavigator)),
            &QToolButton::clicked, this, [this] { SetCurrentPage(int(fReport.PreparedPages().size()) - 1); });
    toolBar->addStretch();

    auto* body = new QHBoxLayout;
    layout->addLayout(body, 1);
    fThumbnails = new QListWidget(this);
    fThumbnails->setObjectName(QStringLiteral("thumbnails"));
    fThumbnails->setViewMode(QListView::IconMode);
    fThumbnails->setFlow(QListView::TopToBottom);
    fThumbnails->setIconSize(QSize(ThumbnailWidth, ThumbnailWidth * 3 / 2));
    fThumbnails->setFixedWidth(ThumbnailWidth + 40);
    fThumbnails->setVisible(options.ThumbnailVisible);
    // Thumbnails are drawn only when shown, so the list otherwise stays empty; ShowPage relies on
    // that count.
    if (options.ThumbnailVisible) {
        const qsizetype pages = fReport.PreparedPages().size();
        for (qsizetype i = 0; i < pages; ++i) {
            // Zoom that makes the page ThumbnailWidth wide: a page 600 units wide gives 96 / 600 =
            // 0.16. qMax keeps a zero width from dividing by zero.
            const double zoom = ThumbnailWidth / qMax(1.0, fReport.PreparedPages().at(i).SizeInUnits().width());
            fThumbnails->addItem(new QListWidgetItem(QIcon(QPixmap::fromImage(fReport.PageImage(i, zoom))),
                                                     QString::number(i + 1)));
        }
    }
    // Row is -1 when the selection is cleared, and that is ignored rather than passed on as a
    // page.
    connect(fThumbnails, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            SetCurrentPage(row);
    });
    body->addWidget(fThumbnails);

    fScroll = new QScrollArea(this);
    fScroll->setObjectName(QStringLiteral("pageScroll"));
    fScroll->setAlignment(Qt::AlignCenter);
    fScroll->setBackgroundRole(QPalette::Dark);
    fPageView = new QLabel;
    fPageView->setObjectName(QStringLiteral("pageView"));
    fScroll->setWidget(fPageView);
    body->addWidget(fScroll, 1);

    resize(900, 1000);
    // Called directly because fCurrentPage already equals 0, so SetCurrentPage(0) would return
    // without drawing.
    ShowPage();
}

QToolButton* TKLReportPreview::AddButton(const QString& objectName, const QString& text, bool visible)
{
    auto* button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setText(text);
    button->setVisible(visible);
    return button;
}

void TKLReportPreview::SetCurrentPage(int index)
{
    const int pages = int(fReport.PreparedPages().size());
    // Clamps to the page range. With 5 pages, 7 becomes 4 and -1 becomes 0; with no pages the only
    // index is 0.
    const int page = qBound(0, index, qMax(0, pages - 1));
    // Same page means nothing to redraw.
    if (page == fCurrentPage)
        return;
    fCurrentPage = page;
    ShowPage();
}

void TKLReportPreview::SetZoom(double zoom)
{
    const double bounded = qBound(MinZoom, zoom, MaxZoom);
    // qFuzzyCompare keeps a repeated press at a limit (8.0 * 1.25 bounded back to 8.0) from
    // clearing the cache.
    if (qFuzzyCompare(bounded, fZoom))
        return;
    fZoom = bounded;
    // Cached images were drawn at the old zoom, so the map and its order list are emptied
    // together.
    fCache.clear();
    fCacheOrder.clear();
    ShowPage();
}

QImage TKLReportPreview::PagePicture(int index)
{
    // A hit returns the stored image without moving its index, so eviction follows insertion
    // order, not use.
    if (const auto found = fCache.constFind(index); found != fCache.constEnd())
        return *found;
    QImage picture = fReport.PageImage(index, fZoom);
    // At least one slot even when the option is zero or negative. With capacity 3 holding pages 0,
    // 1 and 2, drawing page 3 drops page 0.
    const int capacity = qMax(1, fReport.PreviewOptions.PagesInCache);
    while (fCacheOrder.size() >= capacity)
        fCache.remove(fCacheOrder.takeFirst());
    fCache.insert(index, picture);
    fCacheOrder.append(index);
    return picture;
}

void TKLReportPreview::ShowPage()
{
    const int pages = int(fReport.PreparedPages().size());
    // An empty report shows a text instead of a picture and leaves the thumbnails untouched.
    if (pages == 0) {
        fPageView->setPixmap(QPixmap());
        fPageView->setText(QStringLiteral("Brak stron do wyświetlenia"));
        fPageView->adjustSize();
        fPageLabel->setText(QStringLiteral("Strona 0 z 0"));
        return;
    }
    fPageView->setPixmap(QPixmap::fromImage(PagePicture(fCurrentPage)));
    fPageView->adjustSize();
    fPageLabel->setText(QStringLiteral("Strona %1 z %2").arg(fCurrentPage + 1).arg(pages));
    // Only when the list holds one item per page, meaning thumbnails were filled. The blocker
    // keeps currentRowChanged from calling SetCurrentPage back.
    if (fThumbnails->count() == pages) {
        const QSignalBlocker blocker(fThumbnails);
        fThumbnails->setCurrentRow(fCurrentPage);
    }
}

void TKLReportPreview::FitWholePage()
{
    if (fReport.PreparedPages().isEmpty())
        return;
    const QSizeF page = fReport.PreparedPages().at(fCurrentPage).SizeInUnits();
    const QSize room = fScroll->viewport()->size();
    // Takes the smaller of the two ratios so the whole page fits: room 800 by 900 and a page 600
    // by 800 give min(1.33, 1.125) = 1.125.
    SetZoom(qMin(room.width() / page.width(), room.height() / page.height()));
}

void TKLReportPreview::FitPageWidth()
{
    if (fReport.PreparedPages().isEmpty())
        return;
    const QSizeF page = fReport.PreparedPages().at(fCurrentPage).SizeInUnits();
    // The vertical scroll bar's width is subtracted so the page fits beside it: viewport 820, bar
    // 20 and page width 600 give 800 / 600 = 1.33.
    const int scrollBar = fScroll->verticalScrollBar()->sizeHint().width();
    SetZoom((fScroll->viewport()->width() - scrollBar) / page.width());
}

void TKLDialogReportPresenter::ShowPreview(TKLReport& report)
{
    // exec runs the dialog modally, so the preview on the stack lives until the user closes it.
    TKLReportPreview preview(report);
    preview.exec();
}

bool TKLDialogReportPresenter::ChoosePrinter(TKLReport&, QPrinter& printer)
{
    QPrintDialog dialog(&printer);
    dialog.setObjectName(QStringLiteral("printDialog"));
    // The dialog writes the user's choices into printer, and only Accepted counts as a choice.
    return dialog.exec() == QDialog::Accepted;
}
