/*
 * Keeps one process-wide printer selection and device mode, and answers every TKLPrinter call from
 * them through the installed TKLPrinterDriver, or the Qt driver when none is installed. Each
 * getter or setter first resolves the current printer name: the selected index, or the system
 * default when the index is -1. DeviceMode() then rebuilds the shared mode from the driver's
 * defaults whenever that name differs from the one the mode was made for, so changing printers
 * discards earlier settings. Paper and bin names map to the numbers the mode stores through the
 * driver's choice lists. ShowDocumentProperties copies the mode into a QPrinter, runs the driver's
 * dialog and copies the result back.
 */
#include "foundation/ui/KalderPrinter.h"

#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>

#include <algorithm>

#include <optional>

// The selection and device mode live in PrinterObject(), not in the instance, so replacing the
// helper keeps them; only UseDefaultPrinter belongs to each instance.
std::unique_ptr<TKLPrinter> GlobalPrinter;

namespace {

// Windows' number for a paper size the driver names only by its dimensions; such papers get
// numbers of their own above every standard one.
constexpr int UserPaperNumber = 256;
constexpr int FirstOwnPaperNumber = 0x10000;

// Built on first use and kept for the life of the process; it serves whenever no driver is
// installed.
TKLQtPrinterDriver& QtDriver()
{
    static TKLQtPrinterDriver driver;
    return driver;
}

// Not owned here; it changes only through InstallPrinterDriver.
TKLPrinterDriver* InstalledDriver = nullptr;

TKLPrinterDriver& Driver()
{
    return InstalledDriver != nullptr ? *InstalledDriver : QtDriver();
}

// The process's one printer object: the selection and the device mode of the printer it was made
// for. A device mode belongs to one printer: selecting another starts from that one's defaults.
struct TPrinterObject
{
    // -1 follows the system's default printer; any other value is a position in the driver's list,
    // which is read afresh, so the position can fall past its end when printers go away.
    int Index = -1;
    // The printer that Mode was built for; DeviceMode compares it with the current name to notice
    // a change of printer.
    QString ModePrinter;
    std::optional<TKLDeviceMode> Mode;
};

TPrinterObject& PrinterObject()
{
    static TPrinterObject object;
    return object;
}

// A chosen index past the list gives an empty name. With -1, the default is used only if the list
// holds it, compared without case. An empty result means there is no printer.
QString CurrentPrinterName()
{
    const TPrinterObject& object = PrinterObject();
    const QStringList names = Driver().PrinterNames();
    if (object.Index >= 0)
        return object.Index < names.size() ? names.at(object.Index) : QString();
    const QString defaultName = Driver().DefaultPrinterName();
    return names.contains(defaultName, Qt::CaseInsensitive) ? defaultName : QString();
}

// The device mode of the current printer, made from the driver's defaults when the printer
// changed; null when there is no printer.
TKLDeviceMode* DeviceMode()
{
    TPrinterObject& object = PrinterObject();
    const QString printer = CurrentPrinterName();
    if (printer.isEmpty()) {
        object.Mode.reset();
        object.ModePrinter.clear();
        return nullptr;
    }
    // A rebuilt mode starts with Fields 0 and the struct's defaults for orientation, copies and
    // duplex, so settings made for the previous printer are dropped. The bin is the driver's
    // first, or 0 when it lists none, as the Qt driver always does.
    if (!object.Mode || object.ModePrinter != printer) {
        TKLDeviceMode mode;
        mode.PaperSize = Driver().DefaultPaper(printer);
        const QList<TKLPrinterChoice> bins = Driver().Bins(printer);
        mode.DefaultSource = bins.isEmpty() ? 0 : bins.first().Number;
        object.Mode = mode;
        object.ModePrinter = printer;
    }
    return &*object.Mode;
}

// A pointer to member picks the field, e.g. &TKLDeviceMode::Copies with DM_COPIES, so one helper
// serves every int getter; it returns -1 when there is no printer.
int ReadField(int flag, int TKLDeviceMode::*field)
{
    TKLDeviceMode* mode = DeviceMode();
    if (mode == nullptr)
        return -1;
    mode->Fields |= flag;
    return mode->*field;
}

// Without a printer the value is dropped silently; the public setters check their values before
// calling this.
void WriteField(int flag, int TKLDeviceMode::*field, int value)
{
    TKLDeviceMode* mode = DeviceMode();
    if (mode == nullptr)
        return;
    mode->*field = value;
    mode->Fields |= flag;
}

// First match wins, so if two choices share a number the earlier name is returned.
QString NameOfNumber(const QList<TKLPrinterChoice>& choices, int number)
{
    for (const TKLPrinterChoice& choice : choices)
        if (choice.Number == number)
            return choice.Name;
    return QString();
}

// Names are compared exactly and case matters; with duplicate names the earlier number is
// returned.
int NumberOfName(const QList<TKLPrinterChoice>& choices, const QString& name)
{
    for (const TKLPrinterChoice& choice : choices)
        if (choice.Name == name)
            return choice.Number;
    return -1;
}

// A null names list throws. The lists are cleared before filling, so an empty choice list leaves
// them empty.
void FillNames(const QList<TKLPrinterChoice>& choices, QStringList* names, QList<int>* numbers)
{
    if (names == nullptr)
        throw EKLPrinterError(QStringLiteral("Assertion failure (KalderPrinter)"));
    names->clear();
    if (numbers != nullptr)
        numbers->clear();
    for (const TKLPrinterChoice& choice : choices) {
        names->append(choice.Name);
        if (numbers != nullptr)
            numbers->append(choice.Number);
    }
}

// Any value other than 2 or 3, including 1, prints one-sided.
QPrinter::DuplexMode QtDuplex(int mode)
{
    switch (mode) {
    case 2:
        return QPrinter::DuplexLongSide;
    case 3:
        return QPrinter::DuplexShortSide;
    default:
        return QPrinter::DuplexNone;
    }
}

// DuplexAuto and DuplexNone both read back as 1.
int DuplexOfQt(QPrinter::DuplexMode mode)
{
    switch (mode) {
    case QPrinter::DuplexLongSide:
        return 2;
    case QPrinter::DuplexShortSide:
        return 3;
    default:
        return 1;
    }
}

// Gives each size a number that is unique within the list: its Windows id when that is usable,
// else FirstOwnPaperNumber plus its position. For example, if sizes 0 and 2 both report id 5, size
// 2 gets 0x10000 + 2 = 65538. The result keeps one entry per size in the same order, which
// PaperPageSize and DefaultPaper rely on to map a number back by index.
QList<TKLPrinterChoice> QtPapers(const QList<QPageSize>& sizes)
{
    QList<TKLPrinterChoice> papers;
    QList<int> used;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        int number = sizes.at(i).windowsId();
        // Reusing a number already taken would leave two papers that can't be told apart by
        // number.
        if (number <= 0 || number == UserPaperNumber || used.contains(number))
            number = FirstOwnPaperNumber + int(i);
        used.append(number);
        papers.append({sizes.at(i).name(), number});
    }
    return papers;
}

} // namespace

// ---- Qt driver ----------------------------------------------------------------------------

QStringList TKLQtPrinterDriver::PrinterNames()
{
    return QPrinterInfo::availablePrinterNames();
}

QString TKLQtPrinterDriver::DefaultPrinterName()
{
    return QPrinterInfo::defaultPrinterName();
}

QList<TKLPrinterChoice> TKLQtPrinterDriver::Papers(const QString& printer)
{
    return QtPapers(QPrinterInfo::printerInfo(printer).supportedPageSizes());
}

QList<TKLPrinterChoice> TKLQtPrinterDriver::Bins(const QString&)
{
    return {};
}

// Rebuilds the numbering from the same size list so that numbers and indexes line up. An unknown
// number gives a default-constructed, invalid QPageSize.
QPageSize TKLQtPrinterDriver::PaperPageSize(const QString& printer, int paperNumber)
{
    const QList<QPageSize> sizes = QPrinterInfo::printerInfo(printer).supportedPageSizes();
    const QList<TKLPrinterChoice> papers = QtPapers(sizes);
    for (qsizetype i = 0; i < papers.size(); ++i)
        if (papers.at(i).Number == paperNumber)
            return sizes.at(i);
    return QPageSize();
}

// Matches the printer's default size by equivalence, not by name. When no size is equivalent, the
// first paper's number is used, and 0 when the printer lists no papers.
int TKLQtPrinterDriver::DefaultPaper(const QString& printer)
{
    const QPrinterInfo info = QPrinterInfo::printerInfo(printer);
    const QList<QPageSize> sizes = info.supportedPageSizes();
    const QList<TKLPrinterChoice> papers = QtPapers(sizes);
    for (qsizetype i = 0; i < sizes.size(); ++i)
        if (sizes.at(i).isEquivalentTo(info.defaultPageSize()))
            return papers.at(i).Number;
    return papers.isEmpty() ? 0 : papers.first().Number;
}

bool TKLQtPrinterDriver::DuplexSupported(const QString& printer)
{
    const QList<QPrinter::DuplexMode> modes = QPrinterInfo::printerInfo(printer).supportedDuplexModes();
    // DuplexAuto alone does not count as duplex support.
    return modes.contains(QPrinter::DuplexLongSide) || modes.contains(QPrinter::DuplexShortSide);
}

int TKLQtPrinterDriver::LandscapeRotation(const QString& printer)
{
    // Qt turns every page itself, so any printer it knows prints landscape.
    return QPrinterInfo::printerInfo(printer).isNull() ? 0 : 90;
}

// The result of exec() is not checked; ShowDocumentProperties reads the printer back either way.
void TKLQtPrinterDriver::ShowProperties(QPrinter& printer, QWidget* parent)
{
    QPageSetupDialog dialog(&printer, parent);
    dialog.setObjectName(QStringLiteral("printerPropertiesDialog"));
    dialog.exec();
}

TKLPrinterDriver* InstallPrinterDriver(TKLPrinterDriver* driver)
{
    TKLPrinterDriver* previous = InstalledDriver;
    InstalledDriver = driver;
    return previous;
}

// ---- TKLPrinter ---------------------------------------------------------------------------

QStringList TKLPrinter::PrintersList()
{
    return Driver().PrinterNames();
}

QString TKLPrinter::DefaultPrinter() const
{
    return Driver().DefaultPrinterName();
}

// With no explicit choice, the default's position is worked out afresh on each call. A default
// that is not installed gives -2 from GetPrinterIdx, which is clamped to -1.
int TKLPrinter::SelectedPrinterIdx() const
{
    const TPrinterObject& object = PrinterObject();
    if (object.Index >= 0)
        return object.Index;
    const QString defaultName = Driver().DefaultPrinterName();
    return defaultName.isEmpty() ? -1 : std::max(-1, GetPrinterIdx(defaultName));
}

// The valid range is -1 to the last position, so the -2 from an unknown name throws. Storing the
// index does not touch the mode; it is rebuilt on the next DeviceMode call, and only if the name
// differs.
void TKLPrinter::SetSelectedPrinterIdx(int index)
{
    if (index < -1 || index >= Driver().PrinterNames().size())
        throw EKLPrinterError(QStringLiteral("Wybrana drukarka jest nieprawidłowa (numer %1).").arg(index));
    PrinterObject().Index = index;
}

QString TKLPrinter::SelectedPrinterName() const
{
    return GetPrinterName(SelectedPrinterIdx());
}

void TKLPrinter::SetSelectedPrinterName(const QString& name)
{
    SetSelectedPrinterIdx(GetPrinterIdx(name));
}

// Escaping and anchoring turn the name into a case-insensitive literal match of the whole string,
// so "hp" does not match "HP LaserJet". The first match in list order wins.
int TKLPrinter::GetPrinterIdx(const QString& printerName) const
{
    const qsizetype index = Driver().PrinterNames().indexOf(
        QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(printerName)),
                           QRegularExpression::CaseInsensitiveOption));
    return index < 0 ? -2 : int(index);
}

QString TKLPrinter::GetPrinterName(int printerIdx) const
{
    // QList::value gives an empty string for -1, -2 or any index past the end.
    return Driver().PrinterNames().value(printerIdx);
}

QString TKLPrinter::GetPaperName(int paperIdx) const
{
    return NameOfNumber(Driver().Papers(CurrentPrinterName()), paperIdx);
}

int TKLPrinter::GetPaperIdx(const QString& paperName) const
{
    return NumberOfName(Driver().Papers(CurrentPrinterName()), paperName);
}

QString TKLPrinter::GetPaperBinName(int paperBinIdx) const
{
    return NameOfNumber(Driver().Bins(CurrentPrinterName()), paperBinIdx);
}

int TKLPrinter::GetPaperBinIdx(const QString& paperBinName) const
{
    return NumberOfName(Driver().Bins(CurrentPrinterName()), paperBinName);
}

// With no printer the driver is not asked and the lists are emptied.
void TKLPrinter::GetPaperNamesForPrinter(QStringList* names, QList<int>* numbers) const
{
    const QString printer = CurrentPrinterName();
    FillNames(printer.isEmpty() ? QList<TKLPrinterChoice>() : Driver().Papers(printer), names, numbers);
}

void TKLPrinter::GetPaperBinNamesForPrinter(QStringList* names, QList<int>* numbers) const
{
    const QString printer = CurrentPrinterName();
    FillNames(printer.isEmpty() ? QList<TKLPrinterChoice>() : Driver().Bins(printer), names, numbers);
}

int TKLPrinter::GetPaperIdxForPrinter() const
{
    return ReadField(DM_PAPERSIZE, &TKLDeviceMode::PaperSize);
}

int TKLPrinter::GetPaperBinAbsIdxForPrinter() const
{
    return ReadField(DM_DEFAULTSOURCE, &TKLDeviceMode::DefaultSource);
}

int TKLPrinter::GetCopiesCountForPrinter() const
{
    return ReadField(DM_COPIES, &TKLDeviceMode::Copies);
}

int TKLPrinter::GetDuplexModeForPrinter() const
{
    return ReadField(DM_DUPLEX, &TKLDeviceMode::Duplex);
}

QString TKLPrinter::GetPaperNameForPrinter() const
{
    return GetPaperName(GetPaperIdxForPrinter());
}

QString TKLPrinter::GetPaperBinNameForPrinter() const
{
    return GetPaperBinName(GetPaperBinAbsIdxForPrinter());
}

QPageLayout::Orientation TKLPrinter::GetPaperOrientForPrinter() const
{
    const TKLDeviceMode* mode = DeviceMode();
    // Without a printer, or with any Orientation value but 2, the result is portrait.
    return mode != nullptr && mode->Orientation == 2 ? QPageLayout::Landscape : QPageLayout::Portrait;
}

int TKLPrinter::GetSuppPaperOrientForPrinter() const
{
    const QString printer = CurrentPrinterName();
    return printer.isEmpty() ? 0 : Driver().LandscapeRotation(printer);
}

bool TKLPrinter::IsDuplexSupported() const
{
    const QString printer = CurrentPrinterName();
    return !printer.isEmpty() && Driver().DuplexSupported(printer);
}

// The mode is fetched first only for its current paper, which is written back unchanged when the
// name is unknown; the field flag is set in either case.
void TKLPrinter::SetPaperNameForPrinter(const QString& paperName)
{
    const TKLDeviceMode* mode = DeviceMode();
    if (mode == nullptr)
        return;
    const int number = GetPaperIdx(paperName);
    WriteField(DM_PAPERSIZE, &TKLDeviceMode::PaperSize, number < 0 ? mode->PaperSize : number);
}

void TKLPrinter::SetPaperBinForPrinter(const QString& paperBinName)
{
    const TKLDeviceMode* mode = DeviceMode();
    if (mode == nullptr)
        return;
    const int number = GetPaperBinIdx(paperBinName);
    WriteField(DM_DEFAULTSOURCE, &TKLDeviceMode::DefaultSource, number < 0 ? mode->DefaultSource : number);
}

void TKLPrinter::SetPrintOrientForPrinter(QPageLayout::Orientation paperOrient)
{
    WriteField(DM_ORIENTATION, &TKLDeviceMode::Orientation, paperOrient == QPageLayout::Landscape ? 2 : 1);
}

void TKLPrinter::SetCopiesCountForPrinter(int copies)
{
    // A count of 0 or below leaves both the mode and its mask untouched.
    if (copies >= 1)
        WriteField(DM_COPIES, &TKLDeviceMode::Copies, copies);
}

void TKLPrinter::SetDuplexModeForPrinter(int mode)
{
    if (mode >= 1 && mode <= 3)
        WriteField(DM_DUPLEX, &TKLDeviceMode::Duplex, mode);
}

// Only paper, orientation, copies and duplex go through the QPrinter; the bin is not passed and
// stays as it was.
void TKLPrinter::ShowDocumentProperties(QWidget* parent)
{
    TKLDeviceMode* mode = DeviceMode();
    if (mode == nullptr)
        return;
    const QString printerName = CurrentPrinterName();
    QPrinter printer;
    printer.setPrinterName(printerName);
    const QPageSize pageSize = Driver().PaperPageSize(printerName, mode->PaperSize);
    if (pageSize.isValid())
        printer.setPageSize(pageSize);
    printer.setPageOrientation(mode->Orientation == 2 ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer.setCopyCount(mode->Copies);
    printer.setDuplex(QtDuplex(mode->Duplex));

    Driver().ShowProperties(printer, parent);

    // The dialog may have run the event loop: look the mode up again before writing to it.
    mode = DeviceMode();
    if (mode == nullptr)
        return;
    const QList<TKLPrinterChoice> papers = Driver().Papers(printerName);
    // Papers are compared by equivalent size, not by name. The first match wins, and with no match
    // PaperSize keeps its old number.
    for (const TKLPrinterChoice& paper : papers)
        if (Driver().PaperPageSize(printerName, paper.Number).isEquivalentTo(printer.pageLayout().pageSize())) {
            mode->PaperSize = paper.Number;
            break;
        }
    mode->Orientation = printer.pageLayout().orientation() == QPageLayout::Landscape ? 2 : 1;
    // A dialog reporting fewer than one copy is clamped to one, the same floor
    // SetCopiesCountForPrinter keeps.
    mode->Copies = std::max(1, printer.copyCount());
    mode->Duplex = DuplexOfQt(printer.duplex());
    // All four fields are flagged even when the dialog changed nothing.
    mode->Fields |= DM_PAPERSIZE | DM_ORIENTATION | DM_COPIES | DM_DUPLEX;
}

int TKLPrinter::DeviceModeFields() const
{
    const TKLDeviceMode* mode = DeviceMode();
    return mode == nullptr ? 0 : mode->Fields;
}

QPageSize TKLPrinter::GetPaperPageSize(int paperIdx) const
{
    const QString printer = CurrentPrinterName();
    return printer.isEmpty() ? QPageSize() : Driver().PaperPageSize(printer, paperIdx);
}

void InitKalderPrinter()
{
    GlobalPrinter = std::make_unique<TKLPrinter>();
}

void DoneKalderPrinter()
{
    GlobalPrinter.reset();
}
