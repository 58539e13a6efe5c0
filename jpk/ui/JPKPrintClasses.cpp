/*
 * Turns the gateway's receipts into print data and drives the template print engine. Each receipt
 * is read into fToPrintSource and labelled, and PrintSource2DataUPO rebuilds fToPrintData from it.
 * AddToDataListUPO then queues a copy of that data read back from its text. PreparedAdd merges the
 * queued documents into a fresh fToPrintData and hands its text to the engine; LoadAndRun does the
 * same from a file or from the current fToPrintData. fToPrintSource and fToPrintData are scratch
 * documents that each call overwrites, so only the queue keeps earlier receipts.
 */
#include "jpk/ui/JPKPrintClasses.h"

#include "foundation/KalderAlerts.h"
#include "foundation/KalderBaseXml.h"
#include "foundation/KalderFunParms.h"
#include "foundation/KalderPrintParams.h"
#include "foundation/LibXmlHandles.h"
#include "foundation/Params.h"
#include "foundation/ui/KalderReport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QtDebug>

#include <exception>

std::unique_ptr<TJPKPrintManager> JPKPrintManager;

namespace {

// Reinterprets the bytes without conversion; every name passed here is an ASCII literal.
const xmlChar* XmlName(const char* name)
{
    return reinterpret_cast<const xmlChar*>(name);
}

// The new element joins the parent's default namespace, as it would when the print data is read
// back from its text; a null text leaves it empty.
xmlNode* AppendElement(xmlNode* parent, const char* name, const QString& text = QString())
{
    // With a null prefix, xmlSearchNs returns the default namespace in scope at the parent, or
    // null when there is none, in which case the element gets no namespace.
    xmlNs* ns = xmlSearchNs(parent->doc, parent, nullptr);
    // The handle frees the lone node if adding it fails, so neither throw below leaks it.
    TXmlNodeHandle child(xmlNewDocNode(parent->doc, ns, XmlName(name), nullptr));
    if (!child)
        throw EKLXmlError(QStringLiteral("Brak pamięci na element XML „%1”.").arg(QString::fromLatin1(name)));
    xmlNode* added = xmlAddChild(parent, child.get());
    if (added == nullptr)
        throw EKLXmlError(QStringLiteral("Nie można dodać elementu XML „%1”.").arg(QString::fromLatin1(name)));
    child.release();  // the parent frees it from here on
    if (!text.isNull())
        SetNodeText(added, text);
    return added;
}

// A copy of the node with everything below it, appended to a parent of another document.
void AppendCopy(xmlNode* parent, const xmlNode* source)
{
    // libxml2 only reads the source, whatever its signature says
    TXmlNodeHandle copy(xmlDocCopyNode(const_cast<xmlNode*>(source), parent->doc, 1));
    if (!copy)
        throw EKLXmlError(QStringLiteral("Brak pamięci na kopię elementu XML."));
    if (xmlAddChild(parent, copy.get()) == nullptr)
        throw EKLXmlError(QStringLiteral("Nie można dodać kopii elementu XML."));
    copy.release();  // the parent frees it from here on
}

// The text of an attribute in no namespace; false when the element has none of that name.
bool PlainAttributeText(const xmlNode* node, const char* name, QString& text)
{
    // Walks the attributes in order and the first match wins; a namespaced attribute with the same
    // local name, such as a prefixed wersjaSchemy, does not count.
    for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        if (attribute->ns == nullptr && xmlStrEqual(attribute->name, XmlName(name))) {
            // In libxml2 an xmlAttr shares the leading fields of xmlNode, so the attribute can be
            // handed to NodeText as a node.
            text = NodeText(reinterpret_cast<const xmlNode*>(attribute));
            return true;
        }
    }
    return false;
}

} // namespace

// ---- TJPKPrintObject -------------------------------------------------------------------------

TJPKPrintObject::TJPKPrintObject()
    : fSrc(std::make_unique<TKLBaseXml>())
{
}

// Defined here rather than in the header because TKLBaseXml is only forward-declared there, and
// the unique_ptr deleter needs the complete type.
TJPKPrintObject::~TJPKPrintObject() = default;

// The document is parsed again from text instead of sharing nodes, so the copy stays intact when
// the source is later reloaded or rebuilt with New().
void TJPKPrintObject::CopyFrom(const TJPKPrintObject& pSource)
{
    fId = pSource.fId;
    fSrc->LoadFromString(pSource.fSrc->Text());
}

// Compares by identity: it returns 0 only for one and the same object and -1 for any two distinct
// ones, even when their Id and text are equal.
int TJPKToPrintObjectComparer(const TJPKPrintObject& left, const TJPKPrintObject& right)
{
    return &left == &right ? 0 : -1;
}

// ---- TJPKPrintManager ------------------------------------------------------------------------

TJPKPrintManager::TJPKPrintManager()
    : fToPrintSource(std::make_unique<TJPKPrintObject>()),
      fToPrintData(std::make_unique<TJPKPrintObject>()),
      fToPrintDataList(std::make_unique<TJPKPrintObjectsList>()),
      fToPrintDefs(std::make_unique<TKLBaseXml>()),
      fTypesDefs(std::make_unique<TKLBaseXml>()),
      fKLPrnEngine(std::make_unique<TKLPrn>())
{
}

TJPKPrintManager::~TJPKPrintManager() = default;

qsizetype TJPKPrintManager::DocsCount() const
{
    return fKLPrnEngine->ToPrint().Count();
}

qsizetype TJPKPrintManager::PagesCount() const
{
    // Sums the page lists of the engine's print objects; for example, objects with 2 and 3 pages
    // give 5.
    qsizetype pages = 0;
    for (const auto& object : fKLPrnEngine->ToPrint())
        pages += object->Pages.Count();
    return pages;
}

void TJPKPrintManager::Clear()
{
    // Only the queue is emptied; fToPrintSource and fToPrintData keep the last receipt until the
    // next call overwrites them.
    fToPrintDataList->Clear();
}

void TJPKPrintManager::AddToDataListUPO(QIODevice& pUPOXML, const QString& pPlatNazwa, const QString& pOsobaNIP,
                                        const QString& pDokKod, const QString& pDokOkres)
{
    // The receipt comes from the gateway: it is read only through the safe parser.
    TKLBaseXml& receipt = fToPrintSource->Src();
    // Replaces the previous receipt; a load that throws leaves before anything is labelled or
    // queued.
    receipt.LoadFromStream(pUPOXML);
    // The label becomes the last child of the receipt's root, so it is copied together with the
    // receipt below.
    xmlNode* label = AppendElement(receipt.Root(), "Etykieta");
    AppendElement(label, "Podmiot1", QStringLiteral("Płatnik : ") + pPlatNazwa);
    AppendElement(label, "NrIdent", QStringLiteral("Nr Ident. : ") + pOsobaNIP);
    AppendElement(label, "Dokument", QStringLiteral("Dokument : ") + pDokKod + QStringLiteral(" za ") + pDokOkres);

    PrintSource2DataUPO();

    // A separate copy is needed because fToPrintData is rebuilt by the next receipt and again by
    // PreparedAdd.
    auto queued = std::make_unique<TJPKPrintObject>();
    try {
        queued->CopyFrom(*fToPrintData);
        fToPrintDataList->Add(std::move(queued));
    } catch (const std::exception& e) {
        // The print data was built from a document read a moment ago, so its text reads back;
        // should it not, this receipt is left out and the others still print.
        qWarning() << "A receipt was left out of the print:" << e.what();
    }
}

void TJPKPrintManager::AddToDataListUPO(const QByteArray& pUPOXML, const QString& pPlatNazwa,
                                        const QString& pOsobaNIP, const QString& pDokKod, const QString& pDokOkres)
{
    // The buffer holds its own copy of the bytes and is read from position 0, so the whole array
    // is parsed.
    QBuffer stream;
    stream.setData(pUPOXML);
    stream.open(QIODevice::ReadOnly);
    AddToDataListUPO(stream, pPlatNazwa, pOsobaNIP, pDokKod, pDokOkres);
}

void TJPKPrintManager::PrintSource2DataUPO()
{
    TKLBaseXml& data = fToPrintData->Src();
    // New discards the previous print data and starts a fresh root element.
    data.New(QStringLiteral("dokumenty"));
    xmlNode* document = AppendElement(data.Root(), "dokument");
    // Copies the whole labelled receipt as the only child of "dokument".
    AppendCopy(document, fToPrintSource->Src().Root());

    // The gateway's receipts have it as their root; a receipt without one has no template and
    // the engine passes it over.
    xmlNode* confirmation = FindNodeByPath(data.Root(), QStringLiteral("Potwierdzenie"));
    if (confirmation == nullptr)
        return;
    xmlNode* header = AppendElement(confirmation, "Naglowek");
    AppendElement(header, "KodFormularza", QStringLiteral("UPO"));
    // The template variant is the receipt's major schema version.
    QString version;
    // The variant is the text before the first dot: wersjaSchemy "7.0" gives "7", a missing
    // attribute gives "6", and a value with no dot, such as "7", adds no variant element at all.
    if (!PlainAttributeText(confirmation, "wersjaSchemy", version))
        AppendElement(header, "WariantFormularza", QStringLiteral("6"));
    else if (const qsizetype dot = version.indexOf(QLatin1Char('.')); dot >= 0)
        AppendElement(header, "WariantFormularza", version.left(dot));
}

void TJPKPrintManager::PreparedAdd()
{
    // The default definitions are read again on every call; an empty name selects the engine's
    // default file.
    fKLPrnEngine->GetDefsFromFile(QString());
    // With an empty queue, fToPrintData keeps what it already held, the last receipt's print data
    // or nothing, and that is what goes to the engine.
    if (fToPrintDataList->Count() > 0) {
        TKLBaseXml& data = fToPrintData->Src();
        data.New(QStringLiteral("dokumenty"));
        // Only the children of each queued root are copied, so three queued receipts give one
        // "dokumenty" root with three "dokument" elements, in queue order.
        for (const auto& queued : *fToPrintDataList) {
            const xmlNode* root = queued->Src().Root();
            if (root == nullptr)
                continue;
            for (const xmlNode* child = root->children; child != nullptr; child = child->next)
                AppendCopy(data.Root(), child);
        }
    }
    // The engine receives text, not the tree, so it works on its own copy of the data.
    fKLPrnEngine->GetDataFromString(fToPrintData->Src().Text());
    AddDataToEngine();
}

void TJPKPrintManager::AddDataToEngine()
{
    try {
        // The old print objects are dropped first, so a second run does not print the first run's
        // documents again.
        fKLPrnEngine->ToPrint().Clear();
        if (PictureCache)
            PictureCache->Flush();
        fKLPrnEngine->AddToPrint(ptpDT, nullptr);
    } catch (const std::exception& e) {
        ShowTaskMessage(QStringLiteral("Wydruk lub podgląd dokumentu"), QString::fromUtf8(e.what()),
                        QStringLiteral("Najprawdopodobniej brak odpowiedniego szablonu dokumentu. Np. chcesz "
                                       "wydrukować deklarację PIT-11, której kod formularza (PIT-11) czy wariant "
                                       "formularza (19) nie ma odpowiednika wśród szablonów dostępnych do wydruku."),
                        QString(), 0, kmiError, 0);
    }
    // Lets pending events other than user input run before the caller continues; clicks and keys
    // stay queued, so none of them is handled in the middle of a print.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TJPKPrintManager::PreparedPreview(const TKLProgressEvent& pOnPrint, bool bClearLastReport, bool bShowReport)
{
    // Only three combinations reach the engine: showing with clearing goes to PrintPreview, and
    // not showing prepares the pages, with or without clearing.
    if (bShowReport && !bClearLastReport)
        throw Exception(
            QStringLiteral("Nieobsłużona konfiguracja wartości parametrów procedury TJPKPrintManager.PreparedPreview."));
    if (bShowReport)
        fKLPrnEngine->PrintPreview(ptpDT, pOnPrint);
    else
        fKLPrnEngine->PrintPreviewPrepare(ptpDT, pOnPrint, bClearLastReport);
}

void TJPKPrintManager::ClearAfterPreparedPreview()
{
    // A prepare with no design pages and clearing drops the prepared pages too.
    TKLReport& report = fKLPrnEngine->FrReport();
    report.Clear();
    report.PrepareReport(true);
}

void TJPKPrintManager::LoadAndRun(TRunKind kind, const std::optional<QString>& sDataFile, const QString& sDefsFile)
{
    // The definitions and the data are loaded before AddDataToEngine rebuilds the print objects
    // from them.
    fKLPrnEngine->GetDefsFromFile(sDefsFile);
    // An empty file name still reads a file, the engine's default one; only nullopt uses the print
    // data built here.
    if (sDataFile)
        fKLPrnEngine->GetDataFromFile(*sDataFile);
    else
        fKLPrnEngine->GetDataFromString(fToPrintData->Src().Text());
    AddDataToEngine();
    if (kind == rkPrint)
        fKLPrnEngine->Print(ptpDT, TKLProgressEvent());
    else
        fKLPrnEngine->PrintPreview(ptpDT, TKLProgressEvent());
}

void TJPKPrintManager::Print(const QString& sDataFile, const QString& sDefsFile)
{
    LoadAndRun(rkPrint, sDataFile, sDefsFile);
}

void TJPKPrintManager::Print()
{
    LoadAndRun(rkPrint, std::nullopt, QString());
}

void TJPKPrintManager::PrintPreview(const QString& sDataFile, const QString& sDefsFile)
{
    LoadAndRun(rkPreview, sDataFile, sDefsFile);
}

void TJPKPrintManager::PrintPreview()
{
    LoadAndRun(rkPreview, std::nullopt, QString());
}

void TJPKPrintManager::GetDefaultDefs()
{
    fKLPrnEngine->GetDefsFromFile(QString());
}

// ---- Start-up and shutdown -------------------------------------------------------------------

void InitJPKPrintClasses()
{
    // PrintEngineParams is dereferenced without a check, so the print parameters must already be
    // set up.
    JPKPrintManager = std::make_unique<TJPKPrintManager>();
    PrintEngineParams->ByName(QStringLiteral("Save"))->SetAsBoolean(false);
}

void DoneJPKPrintClasses()
{
    // Returns here when Init never ran or Done already ran, so a second call does nothing.
    if (!JPKPrintManager)
        return;
    // The save error is held back so that the manager and its engine are freed whatever happens.
    std::exception_ptr failure;
    try {
        if (InstalledHere && PrintEngineParams)
            PrintEngineParams->SaveToSource(false);
    } catch (...) {
        failure = std::current_exception();
    }
    JPKPrintManager.reset();
    if (failure)
        std::rethrow_exception(failure);
}
