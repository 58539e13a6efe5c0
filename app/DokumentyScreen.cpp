#include "app/DokumentyScreen.h"

#include "app/WndProgress.h"
#include "foundation/ui/KalderPrint.h"
#include "foundation/ui/KalderReport.h"
#include "foundation/ui/KalderReportPreview.h"
#include "jpk/ui/JPKPrintClasses.h"

#include <QCoreApplication>
#include <QEventLoop>

TDokProgressWindow::TDokProgressWindow(QWidget* mainForm)
    : fMainForm(mainForm)
{
}

void TDokProgressWindow::Show(const QString& text)
{
    if (ProgressWindow.isNull())
        TProgressWindow::Create(fMainForm);
    ProgressWindow->show();
    // Set once visible, so the label repaints at once: the operation pumps no events before its work.
    ProgressWindow->SetText(text);
}

void TDokProgressWindow::SetText(const QString& text)
{
    if (!ProgressWindow.isNull())
        ProgressWindow->SetText(text);
}

void TDokProgressWindow::Close()
{
    if (!ProgressWindow.isNull())
        ProgressWindow->close();
}

void TDokProgressWindow::Pause(int ms)
{
    // The window paints; a click or key meant for the frame must not start a second operation.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, ms);
}

void TDokJPKPrintManager::Clear()
{
    JPKPrintManager->Clear();
}

void TDokJPKPrintManager::ClearReport()
{
    TKLReport& report = JPKPrintManager->KLPrnEngine().FrReport();
    report.Clear();
    report.PrepareReport(true);
}

void TDokJPKPrintManager::AddToDataListUPO(const QByteArray& upo, const QString& platNazwa, const QString& osobaNIP,
                                           const QString& dokKod, const QString& dokOkres)
{
    JPKPrintManager->AddToDataListUPO(upo, platNazwa, osobaNIP, dokKod, dokOkres);
}

qsizetype TDokJPKPrintManager::PrintDataCount() const
{
    return JPKPrintManager->ToPrintDataList().Count();
}

void TDokJPKPrintManager::PreparedAdd()
{
    JPKPrintManager->PreparedAdd();
}

void TDokJPKPrintManager::PreparedPreview(bool bClearLastReport, bool bShowReport)
{
    // The operations pass no progress handler: the engine pumps the events itself between stages.
    JPKPrintManager->PreparedPreview(TKLProgressEvent(), bClearLastReport, bShowReport);
}

void TDokJPKPrintManager::ClearPrintDataList()
{
    JPKPrintManager->ToPrintDataList().Clear();
}

void TDokJPKPrintManager::ClearAfterPreparedPreview()
{
    JPKPrintManager->ClearAfterPreparedPreview();
}

void TDokJPKPrintManager::ShowPreparedReport()
{
    ReportPresenter().ShowPreview(JPKPrintManager->KLPrnEngine().FrReport());
}
