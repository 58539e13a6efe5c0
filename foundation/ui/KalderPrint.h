#pragma once
#include "foundation/KalderClasses.h"
#include "foundation/KalderPrintParams.h"

#include <QHash>
#include <QImage>
#include <QPageLayout>
#include <QString>
#include <functional>
#include <memory>

class TKLBaseXml;
class TKLReport;
struct TKLReportPage;
struct _xmlNode;
using xmlNode = _xmlNode;

// The template print engine: the documents of a data document become report pages by the
// templates of a definitions document, ready for the preview or the printer.

enum TKLPrnTopics { ptpNone, ptpVAT, ptpVATK, ptpDT, ptpUPO, ptpCustom };
enum TKLProgressType { pgtRunning, pgtExporting, pgtPrinting, pgtCommand, pgtWorking };
enum TKLPrnTextAlignment { ptaLeft, ptaRight };
enum TKLPrnTextElementType { pteNone, pteNode, pteCode, pteData, pteSelector, pteCurrency };
KL_ENUM_BOUNDS(TKLPrnTextElementType, pteNone, pteCurrency)

class TKLPrn;
// The sender is the engine, or null for the per-document count of a page build.
using TKLProgressEvent = std::function<void(TKLPrn* sender, TKLProgressType progressType, int progress)>;

// The word a template writes for a field type, both ways; an unknown word (any case) is none.
[[nodiscard]] TKLPrnTextElementType ElTypeEnum(const QString& name);
[[nodiscard]] QString ElTypeName(TKLPrnTextElementType type);

// Report units per millimetre.
constexpr double PrnUnitsPerMm = 3.77953;
[[nodiscard]] double mm2pt(double mm);
[[nodiscard]] double Pt2Inch(double points);
[[nodiscard]] double Pt2mm(double points);

class TKLprnFontElement
{
public:
    TKLprnFontElement() { Clear(); }
    void Clear();
    void CopyFrom(const TKLprnFontElement& source);

    QString Name;
    TKLPrnTextAlignment Alignment = ptaLeft;
    int Size = 10;
    bool Bold = false;
    int CharSpacing = 0;
};

// One field of a template page with its text taken from the document.
class TKLPrnElement
{
public:
    TKLPrnElement() { Clear(); }
    void Clear();
    // Copies the type, text and position only.
    void CopyFrom(const TKLPrnElement& source);
    // Reads the field; a field that cannot be read is left without text, never raised.
    void GetFromZtXML(xmlNode* elementRoot, xmlNode* docRoot, xmlNode* defsRoot);

    TKLPrnTextElementType ElType = pteNone;
    QString Text;
    double X = 0;
    double Y = 0;
    double Width = 0;
    TKLprnFontElement Font;
};

class TKLPrnBackground
{
public:
    void Clear();
    void CopyFrom(const TKLPrnBackground& source);
    // False when the file is missing or no picture.
    bool LoadFromFile(const QString& fileName);

    QImage Picture;
    QImage Bitmap;
};

template <class T>
class TKLPrnList : public TKLObjectList<T>
{
public:
    TKLPrnList()
        : TKLObjectList<T>(true)
    {
    }
    // Replaces the items by copies made with the item's own (partial) CopyFrom.
    void CopyFrom(const TKLPrnList& source)
    {
        this->Clear();
        for (const auto& item : source) {
            auto copy = std::make_unique<T>();
            copy->CopyFrom(*item);
            this->Add(std::move(copy));
        }
    }
};
using TKLPrnElementsList = TKLPrnList<TKLPrnElement>;

class TKLPrnPage
{
public:
    TKLPrnPage() { Clear(); }
    void Clear();
    // Copies the fields only.
    void CopyFrom(const TKLPrnPage& source);
    // Throws EKLXmlError.
    void GetFromZtXML(xmlNode* pageRoot, xmlNode* docRoot, xmlNode* defsRoot);

    TKLPrnBackground Background;
    QString BackgroundFileName;
    TKLPrnElementsList Elements;
    double yFactor = 0;
    QPageLayout::Orientation Orientation = QPageLayout::Portrait;
};
using TKLPrnPagesList = TKLPrnList<TKLPrnPage>;

// One document to print with the pages of its template.
class TKLPrnObject
{
public:
    TKLPrnObject() { Clear(); }
    void Clear();
    // Copies the topic and the pages.
    void CopyFrom(const TKLPrnObject& source);
    // Reads the template of Kod and Wariant; throws EKLXmlError when the definitions lack it.
    void GetFromZtXML(xmlNode* docRoot, xmlNode* defsRoot);

    TKLPrnTopics Topic = ptpNone;
    QString Kod;
    QString Wariant;
    TKLPrnPagesList Pages;
};
using TKLPrnObjectsList = TKLPrnList<TKLPrnObject>;

// Background pictures by file name (without regard to case); loaded once, kept until Flush.
class TKLPictureCache
{
public:
    TKLPictureCache() = default;
    Q_DISABLE_COPY_MOVE(TKLPictureCache)

    [[nodiscard]] const QImage* GetbyName(const QString& fileName) const;
    // Does nothing when the name is there; a file that is no picture is not stored.
    void AddFromFile(const QString& fileName);
    void Add(std::unique_ptr<QImage> picture, const QString& fileName);
    void Flush();
    [[nodiscard]] qsizetype Count() const { return fPictures.size(); }

private:
    QHash<QString, std::shared_ptr<const QImage>> fPictures;
};

// Created by the engine with PrintEngineParams; only one engine exists at a time.
extern std::unique_ptr<TKLPictureCache> PictureCache;

// The text of the code-list entry for value; false when the code type is incomplete, its file
// cannot be read or the entry is missing.
[[nodiscard]] bool CodeValueNode(xmlNode* defsRoot, const QString& code, const QString& value, QString& text);

class TKLPrn
{
public:
    // Creates PrintEngineParams and PictureCache and loads the settings from the registry.
    TKLPrn();
    // Saves the settings (changed values) when "Save" is on, then frees them.
    ~TKLPrn();
    Q_DISABLE_COPY_MOVE(TKLPrn)

    [[nodiscard]] TKLReport& FrReport() const { return *fReport; }
    [[nodiscard]] TKLPrnObjectsList& ToPrint() const { return *fToPrint; }
    [[nodiscard]] TKLBaseXml& DataXML() const { return *fDataXML; }
    [[nodiscard]] TKLBaseXml& DefsXML() const { return *fDefsXML; }
    [[nodiscard]] const TKLProgressEvent& OnProgress() const { return fOnProgress; }
    void SetOnProgress(TKLProgressEvent handler) { fOnProgress = std::move(handler); }
    [[nodiscard]] double ParWidth() const { return fParWidth; }
    [[nodiscard]] bool ParFrame() const { return fParFrame; }

    // Throw EKLXmlError with the failure's own message.
    void GetDefsFromFile(const QString& file);
    void GetDataFromFile(const QString& file);
    void GetDataFromString(const QString& xml);

    // One print object per printable document; null docRoot means the data document's root.
    // Throws EKLXmlError naming the documents whose template is missing (the others stay queued).
    void AddToPrint(TKLPrnTopics topic, xmlNode* docRoot);
    [[nodiscard]] static bool TryDocHeader(xmlNode* docRoot, QString& kod, QString& wariant);
    [[nodiscard]] static bool TryHeaderForTemplate(xmlNode* defsRoot, const QString& kod, const QString& wariant);

    void PrintPreviewBuild(TKLPrnTopics topic, TKLReport& report, const TKLProgressEvent& onProgress);
    void PrintPreviewBuilPage(const TKLPrnPage& page, TKLReportPage& reportPage) const;
    void PrintPreviewBuilPage(TKLPrnElement& element, const TKLPrnPage& page, TKLReportPage& reportPage) const;

    // Builds and prepares the pages; false when the report engine stopped the preparation.
    bool PrintPreviewPrepare(TKLPrnTopics topic, const TKLProgressEvent& onProgress, bool clearLastReport);
    void PrintPreview(TKLPrnTopics topic, const TKLProgressEvent& onProgress);
    void Print(TKLPrnTopics topic, const TKLProgressEvent& onProgress);

    // A diagnostic dump of the print objects, written into "Files.Directory".
    void ToPrintSaveToXML(const QString& file) const;

private:
    enum TRunKind { rkPreview, rkPrint };
    bool Prepare(TRunKind kind, TKLPrnTopics topic, const TKLProgressEvent& onProgress, bool clearLastReport);
    void Notice(int notice);
    void ApplyPrinterSettings();

    std::unique_ptr<TKLReport> fReport;
    std::unique_ptr<TKLPrnObjectsList> fToPrint;
    std::unique_ptr<TKLBaseXml> fDataXML;
    std::unique_ptr<TKLBaseXml> fDefsXML;
    double fParWidth = 0;
    bool fParFrame = false;
    TKLProgressEvent fOnProgress;
};
