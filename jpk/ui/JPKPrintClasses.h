#pragma once
#include "foundation/KalderClasses.h"
#include "foundation/ui/KalderPrint.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class QIODevice;
class TKLBaseXml;

// Print preparation of the gateway's receipts (UPO): each receipt gets a label naming the taxpayer
// and the document, is wrapped into a print data document whose header selects the receipt
// template, and goes through the template print engine to the preview or the printer.

// One XML document queued for printing.
class TJPKPrintObject
{
public:
    TJPKPrintObject();
    ~TJPKPrintObject();
    Q_DISABLE_COPY_MOVE(TJPKPrintObject)

    // Takes the identifier and a copy of the document read back from its text; throws
    // EKLXmlError when the source holds no document.
    void CopyFrom(const TJPKPrintObject& pSource);

    [[nodiscard]] int Id() const { return fId; }
    void SetId(int value) { fId = value; }
    [[nodiscard]] TKLBaseXml& Src() const { return *fSrc; }

private:
    int fId = 0;
    std::unique_ptr<TKLBaseXml> fSrc;
};

// Two print objects are the same only when they are one object.
[[nodiscard]] int TJPKToPrintObjectComparer(const TJPKPrintObject& left, const TJPKPrintObject& right);

class TJPKPrintObjectsList : public TKLObjectList<TJPKPrintObject>
{
public:
    TJPKPrintObjectsList()
        : TKLObjectList<TJPKPrintObject>(TJPKToPrintObjectComparer, true)
    {
    }
};

class TJPKPrintManager
{
public:
    // Creates the print engine, which loads its settings from the registry.
    TJPKPrintManager();
    ~TJPKPrintManager();
    Q_DISABLE_COPY_MOVE(TJPKPrintManager)

    [[nodiscard]] TJPKPrintObject& ToPrintSource() const { return *fToPrintSource; }
    [[nodiscard]] TJPKPrintObject& ToPrintData() const { return *fToPrintData; }
    [[nodiscard]] TJPKPrintObjectsList& ToPrintDataList() const { return *fToPrintDataList; }
    [[nodiscard]] TKLBaseXml& ToPrintDefs() const { return *fToPrintDefs; }
    [[nodiscard]] TKLBaseXml& TypesDefs() const { return *fTypesDefs; }
    [[nodiscard]] TKLPrn& KLPrnEngine() const { return *fKLPrnEngine; }
    // The documents the engine will print and the template pages they make.
    [[nodiscard]] qsizetype DocsCount() const;
    [[nodiscard]] qsizetype PagesCount() const;

    // Empties the queue.
    void Clear();
    // Labels the receipt read from the stream (from its position to its end) with the taxpayer's
    // name, the identifier and the document, and queues its print data. A receipt that is not
    // XML, or declares entities, throws EKLXmlError and queues nothing.
    void AddToDataListUPO(QIODevice& pUPOXML, const QString& pPlatNazwa, const QString& pOsobaNIP,
                          const QString& pDokKod, const QString& pDokOkres);
    void AddToDataListUPO(const QByteArray& pUPOXML, const QString& pPlatNazwa, const QString& pOsobaNIP,
                          const QString& pDokKod, const QString& pDokOkres);
    // Reads the default definitions, merges the queue into one print data document and hands it
    // to the engine. Definitions that cannot be read throw EKLXmlError; a missing template is
    // shown in the message box and the rest is printed.
    void PreparedAdd();
    // Shows the print data at once (clear and show), or only prepares its pages, after the
    // pages prepared before when not clearing. Showing without clearing is refused: the preview
    // would show pages the caller did not ask for.
    void PreparedPreview(const TKLProgressEvent& pOnPrint, bool bClearLastReport, bool bShowReport);
    // Drops the engine's report pages, designed and prepared.
    void ClearAfterPreparedPreview();

    // The definitions from sDefsFile and the data from sDataFile (names as the engine reads
    // them: an empty one is the engine's default file); without a data file, the print data
    // built here.
    void Print(const QString& sDataFile, const QString& sDefsFile = QString());
    void Print();
    void PrintPreview(const QString& sDataFile, const QString& sDefsFile = QString());
    void PrintPreview();
    void GetDefaultDefs();

private:
    // fToPrintData becomes "dokumenty" / "dokument" with a copy of the labelled receipt, and the
    // receipt's "Potwierdzenie" gets the header that selects the template.
    void PrintSource2DataUPO();
    // Builds the engine's print objects from its data document; a failure is shown, not raised,
    // so the documents that have a template are still printed.
    void AddDataToEngine();
    enum TRunKind { rkPreview, rkPrint };
    // Loads the definitions and the data (the print data built here when no file is given),
    // builds the print objects and prints or shows them.
    void LoadAndRun(TRunKind kind, const std::optional<QString>& sDataFile, const QString& sDefsFile);

    std::unique_ptr<TJPKPrintObject> fToPrintSource;
    std::unique_ptr<TJPKPrintObject> fToPrintData;
    std::unique_ptr<TJPKPrintObjectsList> fToPrintDataList;
    std::unique_ptr<TKLBaseXml> fToPrintDefs;
    std::unique_ptr<TKLBaseXml> fTypesDefs;
    std::unique_ptr<TKLPrn> fKLPrnEngine;
};

// The program's one print manager, owner of its one print engine; lives from
// InitJPKPrintClasses() to DoneJPKPrintClasses().
extern std::unique_ptr<TJPKPrintManager> JPKPrintManager;

// Creates the manager; the engine's own save on destruction is switched off, so the settings are
// saved once, by DoneJPKPrintClasses(). Runs after InitKalderFunParms(), ParamsInit() and
// InitKalderPrint().
void InitJPKPrintClasses();
// Saves the engine's changed settings on a workstation where the program was set up
// (InstalledHere), then frees the manager and its engine; a failed save is raised after the
// manager is freed.
void DoneJPKPrintClasses();
