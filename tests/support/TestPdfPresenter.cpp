/*
 * ShowPreview counts previews and records their page count and zoom, optionally printing at once;
 * ChoosePrinter sends the printer to PdfFile and returns Accept as the dialog's answer.
 */
#include "tests/support/TestPdfPresenter.h"

#include "foundation/ui/KalderReport.h"

#include <QPrinter>
#include <QTest>

void TPdfReportPresenter::ShowPreview(TKLReport& report)
{
    ++Previews;
    PreviewPages = report.PreparedPages().size();
    PreviewZoom = report.PreviewOptions.Zoom;
    if (PrintOnPreview)
        QVERIFY(PrintReport(report));
}

bool TPdfReportPresenter::ChoosePrinter(TKLReport&, QPrinter& printer)
{
    ++Asked;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(PdfFile);
    return Accept;
}
