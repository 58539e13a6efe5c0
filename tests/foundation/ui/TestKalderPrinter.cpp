/*
 * Checks TKLPrinter against TFakeDriver, a scripted printer driver that init installs through
 * InstallPrinterDriver and cleanup swaps back out, so every test starts from an empty machine.
 * TwoPrinters fills the fake with a default printer that has papers, bins and duplex, plus a
 * second printer with one paper and no bins. The tests drive TKLPrinter's selection, paper, bin,
 * copies and duplex calls and compare what it reports. The selected printer index is shared
 * between TKLPrinter instances, so init resets it before each test. One test runs without the
 * fake, and one checks the global printer's start-up and shutdown.
 */
#include "foundation/ui/KalderPrinter.h"

#include <QPrinter>
#include <QPrinterInfo>
#include <QTest>

namespace {

// Everything the fake driver reports for one printer. A default-constructed one, which Find
// returns for unknown names, has no papers or bins, paper 0, no duplex and rotation 90.
struct TFakePrinter
{
    QString Name;
    QList<TKLPrinterChoice> Papers;
    QList<TKLPrinterChoice> Bins;
    // A paper number as used in Papers, not a position in that list; TwoPrinters sets 9, the
    // number it gives A4.
    int DefaultPaper = 0;
    bool Duplex = false;
    // Handed back by LandscapeRotation, and TKLPrinter reports it from
    // GetSuppPaperOrientForPrinter.
    int Rotation = 90;
};

// A machine with the printers the test describes; the driver dialog is answered by a callback.
class TFakeDriver : public TKLPrinterDriver
{
public:
    QList<TFakePrinter> Printers;
    QString Default;
    // Counts ShowProperties calls, so tests can tell whether TKLPrinter reached the driver's
    // dialog.
    int PropertiesShown = 0;
    // Acts for the user in the properties dialog and may read and change the QPrinter it is given;
    // if it is left empty, the dialog changes nothing.
    std::function<void(QPrinter&)> OnProperties;

    QStringList PrinterNames() override
    {
        QStringList names;
        // std::as_const keeps the range-for from detaching the shared QList.
        for (const TFakePrinter& printer : std::as_const(Printers))
            names.append(printer.Name);
        return names;
    }
    QString DefaultPrinterName() override { return Default; }
    QList<TKLPrinterChoice> Papers(const QString& printer) override { return Find(printer).Papers; }
    QList<TKLPrinterChoice> Bins(const QString& printer) override { return Find(printer).Bins; }
    // Answers only for a paper number the printer lists. It maps that number through
    // QPageSize::id(int), which reads it as a Windows paper code: 9 gives A4, as
    // PrinterCapabilitiesFollowTheSelectedPrinter expects. Any other number yields an invalid
    // QPageSize.
    QPageSize PaperPageSize(const QString& printer, int paperNumber) override
    {
        for (const TKLPrinterChoice& paper : Find(printer).Papers)
            if (paper.Number == paperNumber)
                return QPageSize(QPageSize::id(paperNumber));
        return QPageSize();
    }
    int DefaultPaper(const QString& printer) override { return Find(printer).DefaultPaper; }
    bool DuplexSupported(const QString& printer) override { return Find(printer).Duplex; }
    int LandscapeRotation(const QString& printer) override { return Find(printer).Rotation; }
    // No window opens: the call is counted and, when OnProperties is set, it edits the printer in
    // the user's place.
    void ShowProperties(QPrinter& printer, QWidget*) override
    {
        ++PropertiesShown;
        if (OnProperties)
            OnProperties(printer);
    }

private:
    // Returns a copy of the first printer with exactly this name. A miss gives a default
    // TFakePrinter, so queries about unknown printers return empty lists instead of failing.
    TFakePrinter Find(const QString& name) const
    {
        for (const TFakePrinter& printer : Printers)
            if (printer.Name == name)
                return printer;
        return TFakePrinter();
    }
};

// Longer than any slot a driver could cut it to.
const QString LongPaperName = QStringLiteral("Papier ozdobny kredowy dwustronnie powlekany do druku zaproszeń 1");

} // namespace

class TestKalderPrinter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void WithoutPrintersEverythingReportsNone();
    void QtDriverListsWhatQtFinds();
    void PrinterNamesMatchWithoutCaseAndUnknownIsRefused();
    void DefaultPrinterIndexIsSharedByAllInstances();
    void CopiesAndDuplexIgnoreValuesOutOfRange();
    void UnknownPaperKeepsTheCurrentOneAndFlagsTheField();
    void PaperAndBinListsComeInDriverOrder();
    void PrinterCapabilitiesFollowTheSelectedPrinter();
    void AnotherPrinterStartsFromItsDefaults();
    void MissingListIsAnAssertionFailure();
    void DocumentPropertiesChangeTheDeviceMode();
    void StartUpCreatesGlobalPrinter();

private:
    void TwoPrinters();

    // Rebuilt by init, so no printers, callback or dialog count carry over between tests;
    // fPrevious holds the driver to put back.
    TFakeDriver fDriver;
    TKLPrinterDriver* fPrevious = nullptr;
};

// Calling SetSelectedPrinterIdx on a throwaway instance clears the index that all TKLPrinter
// objects share; without it, a selection made in one test would leak into the next. Index -1 falls
// back to the driver's default printer.
void TestKalderPrinter::init()
{
    fDriver = TFakeDriver();
    fPrevious = InstallPrinterDriver(&fDriver);
    TKLPrinter().SetSelectedPrinterIdx(-1);
}

// Puts back the driver that was active before init, including after QtDriverListsWhatQtFinds
// installed nullptr.
void TestKalderPrinter::cleanup()
{
    InstallPrinterDriver(fPrevious);
}

// The first printer is the default: papers A4 (9), Letter (1) and the long name (11), bins Górny
// (1) and Ręczny (4), default paper 9, duplex, rotation 90. Etykiety has only A5 (11), no bins,
// default paper 11, no duplex and rotation 0.
void TestKalderPrinter::TwoPrinters()
{
    fDriver.Printers = {
        {QStringLiteral("Biuro HP"),
         {{QStringLiteral("A4"), 9}, {QStringLiteral("Letter"), 1}, {LongPaperName, 11}},
         {{QStringLiteral("Górny"), 1}, {QStringLiteral("Ręczny"), 4}},
         9,
         true,
         90},
        {QStringLiteral("Etykiety"), {{QStringLiteral("A5"), 11}}, {}, 11, false, 0},
    };
    fDriver.Default = QStringLiteral("Biuro HP");
}

// With an empty driver, every getter reports its "none" value and every setter does nothing. A
// name lookup answers -2, not the -1 used for no selection.
void TestKalderPrinter::WithoutPrintersEverythingReportsNone()
{
    TKLPrinter printer;
    QVERIFY(printer.PrintersList().isEmpty());
    QCOMPARE(printer.DefaultPrinter(), QString());
    QCOMPARE(printer.SelectedPrinterIdx(), -1);
    QCOMPARE(printer.SelectedPrinterName(), QString());
    QCOMPARE(printer.GetPrinterIdx(QStringLiteral("Biuro HP")), -2);
    QVERIFY_THROWS_EXCEPTION(EKLPrinterError, printer.SetSelectedPrinterName(QStringLiteral("Biuro HP")));
    QCOMPARE(printer.GetPaperIdxForPrinter(), -1);
    QCOMPARE(printer.GetPaperBinAbsIdxForPrinter(), -1);
    QCOMPARE(printer.GetCopiesCountForPrinter(), -1);
    QCOMPARE(printer.GetDuplexModeForPrinter(), -1);
    QCOMPARE(printer.GetPaperNameForPrinter(), QString());
    QCOMPARE(printer.GetPaperBinNameForPrinter(), QString());
    QCOMPARE(printer.GetPaperIdx(QStringLiteral("A4")), -1);
    QCOMPARE(printer.GetSuppPaperOrientForPrinter(), 0);
    QVERIFY(!printer.IsDuplexSupported());
    // The list is pre-filled so the check proves the getter clears it instead of appending to it.
    QStringList names{QStringLiteral("stale")};
    printer.GetPaperNamesForPrinter(&names);
    QVERIFY(names.isEmpty());

    // On no printer these setters change nothing: copies stay -1, orientation stays portrait, no
    // device-mode field is flagged, and the driver's dialog is never called.
    printer.SetCopiesCountForPrinter(3);
    printer.SetPaperNameForPrinter(QStringLiteral("A4"));
    printer.SetPrintOrientForPrinter(QPageLayout::Landscape);
    printer.ShowDocumentProperties(nullptr);
    QCOMPARE(printer.GetCopiesCountForPrinter(), -1);
    QCOMPARE(printer.GetPaperOrientForPrinter(), QPageLayout::Portrait);
    QCOMPARE(printer.DeviceModeFields(), 0);
    QCOMPARE(fDriver.PropertiesShown, 0);
}

// With nullptr installed, the printer list and default printer must equal what QPrinterInfo
// reports on this machine.
void TestKalderPrinter::QtDriverListsWhatQtFinds()
{
    InstallPrinterDriver(nullptr);
    TKLPrinter printer;
    QCOMPARE(printer.PrintersList(), QPrinterInfo::availablePrinterNames());
    QCOMPARE(printer.DefaultPrinter(), QPrinterInfo::defaultPrinterName());
    // The outcome depends on the machine. With no printers nothing is selected and copies read -1;
    // otherwise the default printer starts at one copy with no bin name.
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
        QCOMPARE(printer.GetCopiesCountForPrinter(), -1);
        QCOMPARE(printer.SelectedPrinterName(), QString());
    } else {
        QCOMPARE(printer.GetCopiesCountForPrinter(), 1);
        QVERIFY(printer.GetPaperBinNameForPrinter().isEmpty());
    }
}

// Name matching ignores case but needs the whole name: etykiety finds index 1, the prefix Etyk
// gives -2, and the stored spelling comes back. A refused name throws and leaves the earlier
// selection at 1. Index 2 is past the two printers and also throws.
void TestKalderPrinter::PrinterNamesMatchWithoutCaseAndUnknownIsRefused()
{
    TwoPrinters();
    TKLPrinter printer;
    QCOMPARE(printer.GetPrinterIdx(QStringLiteral("etykiety")), 1);
    QCOMPARE(printer.GetPrinterIdx(QStringLiteral("Etyk")), -2);
    QCOMPARE(printer.GetPrinterName(1), QStringLiteral("Etykiety"));
    QCOMPARE(printer.GetPrinterName(2), QString());
    printer.SetSelectedPrinterName(QStringLiteral("ETYKIETY"));
    QCOMPARE(printer.SelectedPrinterName(), QStringLiteral("Etykiety"));
    QVERIFY_THROWS_EXCEPTION(EKLPrinterError, printer.SetSelectedPrinterName(QStringLiteral("Nieznana")));
    QCOMPARE(printer.SelectedPrinterIdx(), 1);
    QVERIFY_THROWS_EXCEPTION(EKLPrinterError, printer.SetSelectedPrinterIdx(2));
}

// A selection made through one instance shows in the other because the index is shared; setting -1
// then falls back to the default printer, index 0.
void TestKalderPrinter::DefaultPrinterIndexIsSharedByAllInstances()
{
    TwoPrinters();
    TKLPrinter first;
    TKLPrinter second;
    first.SetSelectedPrinterIdx(1);
    QCOMPARE(second.SelectedPrinterName(), QStringLiteral("Etykiety"));
    second.SetSelectedPrinterIdx(-1);
    QCOMPARE(first.SelectedPrinterIdx(), 0);
    QCOMPARE(first.SelectedPrinterName(), QStringLiteral("Biuro HP"));
    // The flag is each instance's own.
    first.SetUseDefaultPrinter(true);
    QVERIFY(!second.UseDefaultPrinter());
}

// A copy count of 0 is ignored, so 3 stays. Duplex modes 2 and 3 are accepted while 4 and 0 are
// ignored. A fresh instance also reads 3, so the duplex mode is not held per instance.
void TestKalderPrinter::CopiesAndDuplexIgnoreValuesOutOfRange()
{
    TwoPrinters();
    TKLPrinter printer;
    printer.SetCopiesCountForPrinter(3);
    printer.SetCopiesCountForPrinter(0);
    QCOMPARE(printer.GetCopiesCountForPrinter(), 3);
    printer.SetDuplexModeForPrinter(2);
    printer.SetDuplexModeForPrinter(4);
    printer.SetDuplexModeForPrinter(0);
    QCOMPARE(printer.GetDuplexModeForPrinter(), 2);
    printer.SetDuplexModeForPrinter(3);
    QCOMPARE(TKLPrinter().GetDuplexModeForPrinter(), 3);
}

// An unknown paper name leaves the default A4 selected yet still flags DM_PAPERSIZE, which starts
// clear.
void TestKalderPrinter::UnknownPaperKeepsTheCurrentOneAndFlagsTheField()
{
    TwoPrinters();
    TKLPrinter printer;
    QCOMPARE(printer.DeviceModeFields() & DM_PAPERSIZE, 0);
    printer.SetPaperNameForPrinter(QStringLiteral("Nieznany"));
    QCOMPARE(printer.GetPaperNameForPrinter(), QStringLiteral("A4"));
    QCOMPARE(printer.DeviceModeFields() & DM_PAPERSIZE, DM_PAPERSIZE);
    printer.SetPaperNameForPrinter(QStringLiteral("Letter"));
    QCOMPARE(printer.GetPaperIdxForPrinter(), 1);
    // Names match exactly.
    printer.SetPaperNameForPrinter(QStringLiteral("a4"));
    QCOMPARE(printer.GetPaperNameForPrinter(), QStringLiteral("Letter"));
    // A name over 64 characters is stored and read back whole.
    printer.SetPaperNameForPrinter(LongPaperName);
    QCOMPARE(printer.GetPaperNameForPrinter(), LongPaperName);
    QVERIFY(LongPaperName.size() > 64);
}

// Names and numbers come back as parallel lists in the driver's order. The first bin is current by
// default, and an unknown bin name keeps the current bin. On a printer without bins the lists are
// empty, lookups give -1 and the bin name is empty.
void TestKalderPrinter::PaperAndBinListsComeInDriverOrder()
{
    TwoPrinters();
    TKLPrinter printer;
    QStringList names;
    QList<int> numbers;
    printer.GetPaperNamesForPrinter(&names, &numbers);
    QCOMPARE(names, QStringList({QStringLiteral("A4"), QStringLiteral("Letter"), LongPaperName}));
    QCOMPARE(numbers, QList<int>({9, 1, 11}));
    printer.GetPaperBinNamesForPrinter(&names, &numbers);
    QCOMPARE(names, QStringList({QStringLiteral("Górny"), QStringLiteral("Ręczny")}));
    QCOMPARE(numbers, QList<int>({1, 4}));
    QCOMPARE(printer.GetPaperBinNameForPrinter(), QStringLiteral("Górny"));
    printer.SetPaperBinForPrinter(QStringLiteral("Ręczny"));
    // The absolute index is the driver's bin number: 4 for Ręczny, though Ręczny is second in the
    // list.
    QCOMPARE(printer.GetPaperBinAbsIdxForPrinter(), 4);
    printer.SetPaperBinForPrinter(QStringLiteral("Dolny"));
    QCOMPARE(printer.GetPaperBinNameForPrinter(), QStringLiteral("Ręczny"));
    QCOMPARE(printer.GetPaperBinIdx(QStringLiteral("Górny")), 1);
    // No bin answers to 7, so the name is empty.
    QCOMPARE(printer.GetPaperBinName(7), QString());

    printer.SetSelectedPrinterName(QStringLiteral("Etykiety"));
    printer.GetPaperBinNamesForPrinter(&names, &numbers);
    QVERIFY(names.isEmpty());
    QVERIFY(numbers.isEmpty());
    QCOMPARE(printer.GetPaperBinIdx(QStringLiteral("Górny")), -1);
    QCOMPARE(printer.GetPaperBinNameForPrinter(), QString());
}

// Duplex and landscape rotation are read from whichever printer is selected: true and 90 on the
// first, false and 0 on Etykiety.
void TestKalderPrinter::PrinterCapabilitiesFollowTheSelectedPrinter()
{
    TwoPrinters();
    TKLPrinter printer;
    QVERIFY(printer.IsDuplexSupported());
    QCOMPARE(printer.GetSuppPaperOrientForPrinter(), 90);
    printer.SetPrintOrientForPrinter(QPageLayout::Landscape);
    QCOMPARE(printer.GetPaperOrientForPrinter(), QPageLayout::Landscape);
    // The default paper number 9 goes through the fake's PaperPageSize to A4.
    QCOMPARE(printer.GetPaperPageSize(printer.GetPaperIdxForPrinter()).id(), QPageSize::A4);
    printer.SetSelectedPrinterIdx(1);
    QVERIFY(!printer.IsDuplexSupported());
    QCOMPARE(printer.GetSuppPaperOrientForPrinter(), 0);
}

// Moving to Etykiety resets the settings to one copy and that printer's default paper 11, which is
// A5.
void TestKalderPrinter::AnotherPrinterStartsFromItsDefaults()
{
    TwoPrinters();
    TKLPrinter printer;
    printer.SetCopiesCountForPrinter(4);
    printer.SetPaperNameForPrinter(QStringLiteral("Letter"));
    printer.SetSelectedPrinterIdx(0);  // the same printer again keeps its settings
    QCOMPARE(printer.GetCopiesCountForPrinter(), 4);
    printer.SetSelectedPrinterIdx(1);
    QCOMPARE(printer.GetCopiesCountForPrinter(), 1);
    QCOMPARE(printer.GetPaperNameForPrinter(), QStringLiteral("A5"));
}

// A null output list is refused with an EKLPrinterError whose text begins with "Assertion
// failure", for both the paper getter and the bin getter.
void TestKalderPrinter::MissingListIsAnAssertionFailure()
{
    TwoPrinters();
    TKLPrinter printer;
    try {
        printer.GetPaperNamesForPrinter(nullptr);
        QFAIL("no exception");
    } catch (const EKLPrinterError& e) {
        QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Assertion failure")));
    }
    QVERIFY_THROWS_EXCEPTION(EKLPrinterError, printer.GetPaperBinNamesForPrinter(nullptr));
}

// The callback plays the user: it records the copies the dialog received, then picks 5 copies,
// landscape and Letter. Afterwards TKLPrinter reports those values, maps the Letter page size back
// to the paper named Letter, and flags the paper size, orientation and copies fields.
void TestKalderPrinter::DocumentPropertiesChangeTheDeviceMode()
{
    TwoPrinters();
    QString shownPrinter;
    int shownCopies = 0;
    fDriver.OnProperties = [&](QPrinter& printer) {
        shownPrinter = printer.printerName();
        shownCopies = printer.copyCount();
        printer.setCopyCount(5);
        printer.setPageOrientation(QPageLayout::Landscape);
        printer.setPageSize(QPageSize(QPageSize::Letter));
    };
    TKLPrinter printer;
    printer.SetCopiesCountForPrinter(2);
    printer.ShowDocumentProperties(nullptr);
    QCOMPARE(fDriver.PropertiesShown, 1);
    // The dialog saw the copy count that was set before it opened.
    QCOMPARE(shownCopies, 2);
    QCOMPARE(printer.GetCopiesCountForPrinter(), 5);
    QCOMPARE(printer.GetPaperOrientForPrinter(), QPageLayout::Landscape);
    QCOMPARE(printer.GetPaperNameForPrinter(), QStringLiteral("Letter"));
    QCOMPARE(printer.DeviceModeFields() & (DM_PAPERSIZE | DM_ORIENTATION | DM_COPIES),
             DM_PAPERSIZE | DM_ORIENTATION | DM_COPIES);
}

// InitKalderPrinter creates GlobalPrinter not bound to the default printer; DoneKalderPrinter
// leaves the pointer null.
void TestKalderPrinter::StartUpCreatesGlobalPrinter()
{
    InitKalderPrinter();
    QVERIFY(GlobalPrinter != nullptr);
    QVERIFY(!GlobalPrinter->UseDefaultPrinter());
    DoneKalderPrinter();
    QVERIFY(GlobalPrinter == nullptr);
}

// The .moc include is needed because the Q_OBJECT test class is declared in this .cpp file.
QTEST_MAIN(TestKalderPrinter)
#include "TestKalderPrinter.moc"
