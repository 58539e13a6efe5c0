#pragma once
#include "platform/Exception.h"

#include <QList>
#include <QPageLayout>
#include <QPageSize>
#include <QString>
#include <QStringList>
#include <memory>

class QPrinter;
class QWidget;

class EKLPrinterError : public Exception
{
public:
    using Exception::Exception;
};

// One paper or bin as a printer offers it: its name and the number the device mode stores.
struct TKLPrinterChoice
{
    QString Name;
    int Number = 0;
};

// What the system knows of its printers. The program asks it through this seam so that the
// printer logic can be tried on machines without printers; app/ leaves the Qt one installed.
struct TKLPrinterDriver
{
    virtual ~TKLPrinterDriver() = default;
    [[nodiscard]] virtual QStringList PrinterNames() = 0;
    // Empty when the system has no default printer.
    [[nodiscard]] virtual QString DefaultPrinterName() = 0;
    // Papers and bins in the driver's order.
    [[nodiscard]] virtual QList<TKLPrinterChoice> Papers(const QString& printer) = 0;
    [[nodiscard]] virtual QList<TKLPrinterChoice> Bins(const QString& printer) = 0;
    // The page size a paper number stands for; an invalid size for an unknown number.
    [[nodiscard]] virtual QPageSize PaperPageSize(const QString& printer, int paperNumber) = 0;
    [[nodiscard]] virtual int DefaultPaper(const QString& printer) = 0;
    [[nodiscard]] virtual bool DuplexSupported(const QString& printer) = 0;
    // The degrees by which landscape is rotated, 0 when the printer has no landscape.
    [[nodiscard]] virtual int LandscapeRotation(const QString& printer) = 0;
    // The driver's own settings dialog for the printer; its choices are left in printer.
    virtual void ShowProperties(QPrinter& printer, QWidget* parent) = 0;
};

// The printers Qt's print support finds (CUPS here). Qt gives no paper sources on this platform,
// so every printer reports no bins.
class TKLQtPrinterDriver : public TKLPrinterDriver
{
public:
    QStringList PrinterNames() override;
    QString DefaultPrinterName() override;
    QList<TKLPrinterChoice> Papers(const QString& printer) override;
    QList<TKLPrinterChoice> Bins(const QString& printer) override;
    QPageSize PaperPageSize(const QString& printer, int paperNumber) override;
    int DefaultPaper(const QString& printer) override;
    bool DuplexSupported(const QString& printer) override;
    int LandscapeRotation(const QString& printer) override;
    void ShowProperties(QPrinter& printer, QWidget* parent) override;
};

// The driver stays owned by the caller and must outlive its installation (null puts the Qt one
// back); returns the one it replaces.
TKLPrinterDriver* InstallPrinterDriver(TKLPrinterDriver* driver);

// Device-mode field flags, set in the mask when a field is read or written.
constexpr int DM_ORIENTATION = 0x1;
constexpr int DM_PAPERSIZE = 0x2;
constexpr int DM_COPIES = 0x100;
constexpr int DM_DEFAULTSOURCE = 0x200;
constexpr int DM_DUPLEX = 0x1000;

// The settings of the current printer that every TKLPrinter shares.
struct TKLDeviceMode
{
    int Fields = 0;
    int Orientation = 1;  // 1 portrait, 2 landscape
    int PaperSize = 0;
    int Copies = 1;
    int DefaultSource = 0;
    int Duplex = 1;  // 1 simplex, 2 vertical (long edge), 3 horizontal (short edge)
};

// Reads and changes the process's one current printer: the selection and its paper, bin,
// orientation, copies and duplex mode. Every instance works on that same printer, so a change
// through one is seen through all.
class TKLPrinter
{
public:
    TKLPrinter() = default;
    Q_DISABLE_COPY_MOVE(TKLPrinter)

    // The installed printers, read afresh on every call.
    [[nodiscard]] QStringList PrintersList();
    [[nodiscard]] QString DefaultPrinter() const;
    // -1 selects the system's default printer (the index then reads as its position); another
    // index outside the list throws EKLPrinterError.
    [[nodiscard]] int SelectedPrinterIdx() const;
    void SetSelectedPrinterIdx(int index);
    [[nodiscard]] QString SelectedPrinterName() const;
    // An unknown name gives the index -2, which is refused.
    void SetSelectedPrinterName(const QString& name);
    [[nodiscard]] bool UseDefaultPrinter() const { return fUseDefaultPrinter; }
    void SetUseDefaultPrinter(bool value) { fUseDefaultPrinter = value; }

    // Without regard to case; -2 when the printer is not installed.
    [[nodiscard]] int GetPrinterIdx(const QString& printerName) const;
    [[nodiscard]] QString GetPrinterName(int printerIdx) const;
    // Exact names; empty or -1 when not found.
    [[nodiscard]] QString GetPaperName(int paperIdx) const;
    [[nodiscard]] int GetPaperIdx(const QString& paperName) const;
    [[nodiscard]] QString GetPaperBinName(int paperBinIdx) const;
    [[nodiscard]] int GetPaperBinIdx(const QString& paperBinName) const;
    // Replace the list's content with the names in driver order; each item's number in numbers.
    void GetPaperNamesForPrinter(QStringList* names, QList<int>* numbers = nullptr) const;
    void GetPaperBinNamesForPrinter(QStringList* names, QList<int>* numbers = nullptr) const;

    // The current device mode's values; -1 without a printer.
    [[nodiscard]] int GetPaperIdxForPrinter() const;
    [[nodiscard]] int GetPaperBinAbsIdxForPrinter() const;
    [[nodiscard]] int GetCopiesCountForPrinter() const;
    [[nodiscard]] int GetDuplexModeForPrinter() const;
    [[nodiscard]] QString GetPaperNameForPrinter() const;
    [[nodiscard]] QString GetPaperBinNameForPrinter() const;
    [[nodiscard]] QPageLayout::Orientation GetPaperOrientForPrinter() const;
    [[nodiscard]] int GetSuppPaperOrientForPrinter() const;
    [[nodiscard]] bool IsDuplexSupported() const;

    // An unknown name keeps the current paper (bin).
    void SetPaperNameForPrinter(const QString& paperName);
    void SetPaperBinForPrinter(const QString& paperBinName);
    void SetPrintOrientForPrinter(QPageLayout::Orientation paperOrient);
    // Below 1: ignored.
    void SetCopiesCountForPrinter(int copies);
    // Only 1, 2 and 3 are taken.
    void SetDuplexModeForPrinter(int mode);
    // The driver's settings dialog; its choices become the current device mode.
    void ShowDocumentProperties(QWidget* parent);

    // The field mask of the current device mode; 0 without a printer.
    [[nodiscard]] int DeviceModeFields() const;
    // The page size of a paper number of the current printer; invalid when unknown.
    [[nodiscard]] QPageSize GetPaperPageSize(int paperIdx) const;

private:
    bool fUseDefaultPrinter = false;
};

// The program's printer helper; the settings window may put a new one in.
extern std::unique_ptr<TKLPrinter> GlobalPrinter;
// Start-up and shutdown of the module: create and free GlobalPrinter.
void InitKalderPrinter();
void DoneKalderPrinter();
