#pragma once
#include "foundation/ui/KalderReportPreview.h"

#include <QString>

// Stands in for the preview window and the print dialog: printing goes into a PDF file, and the
// previews asked for are counted with what they would have shown.
class TPdfReportPresenter : public TKLReportPresenter
{
public:
    QString PdfFile;
    bool Accept = true;          // false: the print dialog is cancelled
    bool PrintOnPreview = false; // true: a preview prints at once, as its print button would
    int Previews = 0;
    int Asked = 0;               // print dialogs shown
    qsizetype PreviewPages = 0;
    double PreviewZoom = 0;

    void ShowPreview(TKLReport& report) override;
    bool ChoosePrinter(TKLReport& report, QPrinter& printer) override;
};
