#pragma once
#include "data/DokumentyClasses.h"

class QWidget;

// The document operations' progress shown in the program's one progress window.
class TDokProgressWindow : public TDokProgress
{
public:
    // mainForm owns the window once created and must outlive this object.
    explicit TDokProgressWindow(QWidget* mainForm);
    void Show(const QString& text) override;
    void SetText(const QString& text) override;
    void Close() override;
    void Pause(int ms) override;

private:
    QWidget* fMainForm;
};

// The document operations' receipt printing handed on to the program's receipt print manager.
class TDokJPKPrintManager : public TDokUPOPrinter
{
public:
    void Clear() override;
    void ClearReport() override;
    void AddToDataListUPO(const QByteArray& upo, const QString& platNazwa, const QString& osobaNIP,
                          const QString& dokKod, const QString& dokOkres) override;
    [[nodiscard]] qsizetype PrintDataCount() const override;
    void PreparedAdd() override;
    void PreparedPreview(bool bClearLastReport, bool bShowReport) override;
    void ClearPrintDataList() override;
    void ClearAfterPreparedPreview() override;
    void ShowPreparedReport() override;
};
