#pragma once
#include <QDialog>
#include <QHash>
#include <QImage>

class QLabel;
class QListWidget;
class QPrinter;
class QScrollArea;
class QToolButton;
class TKLReport;

// How a prepared report reaches the user: the preview window and the print dialog. The engine
// asks through this seam; tests install a scripted one that prints to a PDF file.
struct TKLReportPresenter
{
    virtual ~TKLReportPresenter() = default;
    // Shows the prepared pages and returns when the user closes them.
    virtual void ShowPreview(TKLReport& report) = 0;
    // Lets the user confirm or change the printer already set up from the report; false when
    // the user cancelled.
    [[nodiscard]] virtual bool ChoosePrinter(TKLReport& report, QPrinter& printer) = 0;
};

// The presenter stays owned by the caller and must outlive its installation (null puts the
// window one back); returns the one it replaces.
TKLReportPresenter* InstallReportPresenter(TKLReportPresenter* presenter);
[[nodiscard]] TKLReportPresenter& ReportPresenter();

// Sets the printer up from the report, asks the presenter and prints; false when cancelled or
// the printer failed.
bool PrintReport(TKLReport& report);

// The preview of a prepared report: one page at a time at a zoom, with the navigator, zoom and
// print buttons the report's preview options switch on. Children carry object names
// ("pageView", "pageLabel", "firstPageButton", "priorPageButton", "nextPageButton",
// "lastPageButton", "zoomInButton", "zoomOutButton", "wholePageButton", "pageWidthButton",
// "printButton", "thumbnails") for screen tests.
class TKLReportPreview : public QDialog
{
    Q_OBJECT

public:
    explicit TKLReportPreview(TKLReport& report, QWidget* parent = nullptr);

    [[nodiscard]] int CurrentPage() const { return fCurrentPage; }
    void SetCurrentPage(int index);
    [[nodiscard]] double Zoom() const { return fZoom; }
    void SetZoom(double zoom);
    // Pictures of drawn pages held now; bounded by the report's pages-in-cache option.
    [[nodiscard]] int CachedPages() const { return int(fCache.size()); }

private:
    QToolButton* AddButton(const QString& objectName, const QString& text, bool visible);
    [[nodiscard]] QImage PagePicture(int index);
    void ShowPage();
    void FitWholePage();
    void FitPageWidth();

    TKLReport& fReport;
    int fCurrentPage = 0;
    double fZoom = 1.0;
    QHash<int, QImage> fCache;
    QList<int> fCacheOrder;
    QScrollArea* fScroll = nullptr;
    QLabel* fPageView = nullptr;
    QLabel* fPageLabel = nullptr;
    QListWidget* fThumbnails = nullptr;
};

// Shows the preview window and the system's print dialog; app/ leaves it installed.
class TKLDialogReportPresenter : public TKLReportPresenter
{
public:
    void ShowPreview(TKLReport& report) override;
    bool ChoosePrinter(TKLReport& report, QPrinter& printer) override;
};
