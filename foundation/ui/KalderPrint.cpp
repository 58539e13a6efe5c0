/*
 * Turns data documents into printable pages using a definitions document of templates. Each
 * document's header code and variant pick a form variant in the definitions. Each template page
 * becomes a TKLPrnPage, and each template field becomes a TKLPrnElement whose text comes from the
 * data document. TKLPrn loads both documents and AddToPrint collects objects into the print list.
 * Prepare then turns the list into report pages of positioned memos, which are previewed or
 * printed. The engine's settings tree and the background picture cache are globals created by the
 * TKLPrn constructor and freed by its destructor, so only one engine can exist at a time.
 */
#include "foundation/ui/KalderPrint.h"

#include "foundation/KalderBaseXml.h"
#include "foundation/KalderFunParms.h"
#include "foundation/LibXmlHandles.h"
#include "foundation/ui/KalderPrinter.h"
#include "foundation/ui/KalderReport.h"
#include "foundation/ui/KalderReportPreview.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QtDebug>


// Created in the TKLPrn constructor and reset in its destructor; template loading checks it for
// null before using it.
std::unique_ptr<TKLPictureCache> PictureCache;

namespace {

// ElTypeEnum and ElTypeName convert a name to its position in this list and back, so the list's
// order is the enum's order.
const QStringList& ElTypeNames()
{
    static const QStringList names{QStringLiteral("none"),     QStringLiteral("node"),
                                   QStringLiteral("code"),     QStringLiteral("data"),
                                   QStringLiteral("selector"), QStringLiteral("currency")};
    return names;
}

// Templates are written by hand on machines with either decimal separator.
bool ParseDecimal(const QString& text, double& value)
{
    // The comma becomes a point and the C locale parses the result, so " 12,5 " reads as 12.5.
    QString normalised = text.trimmed();
    normalised.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double parsed = QLocale::c().toDouble(normalised, &ok);
    if (ok)
        value = parsed;
    return ok;
}

// On failure the value is left untouched, so a bad font size in a template keeps the engine's
// default.
bool ParseWhole(const QString& text, int& value)
{
    bool ok = false;
    const int parsed = text.trimmed().toInt(&ok);
    if (ok)
        value = parsed;
    return ok;
}

// The text of the element the path leads to; false when there is none.
bool TextAt(xmlNode* start, const QString& path, QString& text)
{
    if (start == nullptr)
        return false;
    // Template paths separate element names with backslashes, as in font\name.
    const xmlNode* node = FindNodeByPath(start, path);
    if (node == nullptr)
        return false;
    text = NodeText(node);
    return true;
}

// Gives empty text both when the element is missing and when it is empty.
QString TextAt(xmlNode* start, const QString& path)
{
    QString text;
    TextAt(start, path, text);
    return text;
}

// Keeps only element children, skipping text, comments and other node kinds. A null node gives an
// empty list, so a missing section simply yields no pages or fields.
QList<xmlNode*> ChildElements(const xmlNode* node)
{
    QList<xmlNode*> children;
    if (node == nullptr)
        return children;
    for (xmlNode* child = node->children; child != nullptr; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            children.append(child);
    return children;
}

// Only the backslash counts here, as template paths use it: "A\B\C" gives "C".
QString LastSegment(const QString& path)
{
    const qsizetype cut = path.lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? path : path.mid(cut + 1);
}

// The file-name part of a name written with either separator.
QString BareFileName(const QString& name)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/')));
    // cut is -1 when there is no separator, so mid(0) keeps the whole name; "C:\img\p1.png " gives
    // "p1.png".
    return name.mid(cut + 1).trimmed();
}

// Throws instead of returning null, so callers can chain AsString() and the like; a missing engine
// tree or key ends the current load.
TAppParam& EngineParam(const QString& name)
{
    if (!PrintEngineParams)
        throw EKLXmlError(QStringLiteral("Brak parametrów silnika wydruków."));
    TAppParam* param = PrintEngineParams->ByName(name);
    if (param == nullptr)
        throw EKLXmlError(QStringLiteral("Brak parametru silnika wydruków %1.").arg(name));
    return *param;
}

// Runs the work and hands on any failure as EKLXmlError with the failure's own message.
template <class TWork>
void AsXmlError(TWork&& work)
{
    try {
        work();
    } catch (const EKLXmlError&) {
        // An EKLXmlError passes on unchanged and other standard exceptions are wrapped; anything
        // not derived from std::exception passes through untouched.
        throw;
    } catch (const std::exception& e) {
        throw EKLXmlError(QString::fromUtf8(e.what()));
    }
}

// Any progress kind other than exporting and printing is reported as running.
TKLProgressType ProgressTypeOf(TKLReportProgressKind kind)
{
    switch (kind) {
    case rpkExporting:
        return pgtExporting;
    case rpkPrinting:
        return pgtPrinting;
    default:
        return pgtRunning;
    }
}

// The attribute's text; false when the element has no such attribute.
bool AttributeText(const xmlNode* node, const char* name, QString& text)
{
    const auto* xmlName = reinterpret_cast<const xmlChar*>(name);
    // Checked first because xmlGetProp returns null for a missing attribute; a present attribute
    // always gives true.
    if (xmlHasProp(node, xmlName) == nullptr)
        return false;
    const TXmlCharHandle value(xmlGetProp(node, xmlName));
    text = value ? QString::fromUtf8(reinterpret_cast<const char*>(value.get())) : QString();
    return true;
}

// The pointer lives only as long as bytes, so callers keep the QByteArray in a local until libxml
// has copied the text.
const xmlChar* Utf8(const QByteArray& bytes)
{
    return reinterpret_cast<const xmlChar*>(bytes.constData());
}

xmlNode* NewChild(xmlNode* parent, const char* name, const QString& text = QString())
{
    const QByteArray content = text.toUtf8();
    // A null text makes an element with no content. xmlNewTextChild escapes the text, so markup
    // characters in a value stay plain text.
    xmlNode* child = xmlNewTextChild(parent, nullptr, reinterpret_cast<const xmlChar*>(name),
                                     text.isNull() ? nullptr : Utf8(content));
    if (child == nullptr)
        throw EKLXmlError(QStringLiteral("Nie można utworzyć elementu %1.").arg(QString::fromLatin1(name)));
    return child;
}

void NewProp(xmlNode* node, const char* name, const QString& value)
{
    const QByteArray content = value.toUtf8();
    if (xmlNewProp(node, reinterpret_cast<const xmlChar*>(name), Utf8(content)) == nullptr)
        throw EKLXmlError(QStringLiteral("Nie można utworzyć atrybutu %1.").arg(QString::fromLatin1(name)));
}

} // namespace

// Case and surrounding spaces are ignored, so " Data " matches the name at index 3; an unknown
// name gives pteNone.
TKLPrnTextElementType ElTypeEnum(const QString& name)
{
    const qsizetype index = ElTypeNames().indexOf(name.trimmed().toLower());
    return index < 0 ? pteNone : TEnum<TKLPrnTextElementType>::Cast(int(index));
}

QString ElTypeName(TKLPrnTextElementType type)
{
    // QStringList::value gives empty text for a position outside the list.
    return ElTypeNames().value(int(type));
}

// 25.4 mm to the inch and 72 points to the inch, so 210 mm gives about 595.3 pt.
double mm2pt(double mm)
{
    return mm / 25.4 * 72;
}

double Pt2Inch(double points)
{
    return points / 72;
}

double Pt2mm(double points)
{
    return points / 72 * 25.4;
}

// ---- Template items ---------------------------------------------------------------------------

void TKLprnFontElement::Clear()
{
    Name = QStringLiteral("Arial");
    Alignment = ptaLeft;
    Size = 10;
    Bold = false;
    CharSpacing = 0;
}

void TKLprnFontElement::CopyFrom(const TKLprnFontElement& source)
{
    Name = source.Name;
    Alignment = source.Alignment;
    Size = source.Size;
    Bold = source.Bold;
    CharSpacing = source.CharSpacing;
}

void TKLPrnElement::Clear()
{
    ElType = pteNone;
    Text.clear();
    X = 0;
    Y = 0;
    Font.Clear();
}

void TKLPrnElement::CopyFrom(const TKLPrnElement& source)
{
    ElType = source.ElType;
    Text = source.Text;
    X = source.X;
    Y = source.Y;
}

void TKLPrnElement::GetFromZtXML(xmlNode* elementRoot, xmlNode* docRoot, xmlNode* defsRoot)
{
    // A field that cannot be read is simply not printed: the rest of the page still is.
    try {
        // The type attribute sets ElType; without it, ElType keeps whatever value it had.
        if (QString type; AttributeText(elementRoot, "type", type))
            ElType = ElTypeEnum(type);
        QString path;
        // With no path, or with an unknown type, the field keeps empty text, and the page drops
        // fields whose Text is empty.
        if (!TextAt(elementRoot, QStringLiteral("path"), path) || ElType == pteNone)
            return;
        // docNode stays null when the data document lacks the path; pteData fields rely on that
        // case to print their fixed text.
        xmlNode* docNode = docRoot != nullptr ? FindNodeByPath(docRoot, path) : nullptr;

        QString number;
        if (!TextAt(elementRoot, QStringLiteral("x"), number) || !ParseDecimal(number, X))
            return;
        if (!TextAt(elementRoot, QStringLiteral("y"), number) || !ParseDecimal(number, Y))
            return;
        Width = 0;
        // width is optional: a missing width leaves 0, which later means automatic width, while a
        // width that is not a number drops the field.
        if (TextAt(elementRoot, QStringLiteral("width"), number) && !ParseDecimal(number, Width))
            return;

        // Engine defaults come first; the field's own font elements below override them.
        Font.Name = EngineParam(QStringLiteral("Font.Name")).AsString();
        Font.Size = EngineParam(QStringLiteral("Font.Size")).AsInteger();
        Font.Bold = EngineParam(QStringLiteral("Font.Bold")).AsBoolean();

        QString text;
        switch (ElType) {
        case pteNode:
            if (docNode == nullptr)
                return;
            text = NodeText(docNode);
            break;
        case pteCode:
            // The code list is looked up under the path's last segment, using the document's value
            // as the key.
            if (docNode == nullptr || !CodeValueNode(defsRoot, LastSegment(path), NodeText(docNode), text))
                return;
            break;
        case pteSelector: {
            if (docNode == nullptr)
                return;
            QString wanted;
            // The fixed text t is printed only when the data value equals the value attribute,
            // ignoring case; otherwise the text stays empty and the field is dropped.
            if (AttributeText(elementRoot, "value", wanted) && wanted.compare(NodeText(docNode), Qt::CaseInsensitive) == 0)
                text = TextAt(elementRoot, QStringLiteral("t"));
            break;
        }
        case pteCurrency: {
            if (docNode == nullptr)
                return;
            bool ok = false;
            const QLocale locale(QLocale::Polish);
            // The data value is divided by 100 and printed nine characters wide with the Polish
            // decimal comma: "12345" gives "   123,45".
            const double grosz = locale.toDouble(NodeText(docNode).trimmed(), &ok);
            if (!ok)
                return;
            text = QString::asprintf("%9.2f", grosz / 100).replace(QLatin1Char('.'), locale.decimalPoint());
            break;
        }
        case pteData:
            // Prints the fixed text t only when the path finds nothing in the data document; when
            // it finds something, the text stays empty and the field is dropped.
            if (docNode == nullptr)
                text = TextAt(elementRoot, QStringLiteral("t"));
            break;
        case pteNone:
            return;
        }
        Text = text;

        QString fontText;
        if (TextAt(elementRoot, QStringLiteral("font\\name"), fontText))
            Font.Name = fontText;
        if (TextAt(elementRoot, QStringLiteral("font\\size"), fontText))
            ParseWhole(fontText, Font.Size);
        if (TextAt(elementRoot, QStringLiteral("font\\bold"), fontText))
            Font.Bold = fontText == QLatin1String("1");
        if (TextAt(elementRoot, QStringLiteral("font\\charspacing"), fontText))
            ParseWhole(fontText, Font.CharSpacing);
        if (TextAt(elementRoot, QStringLiteral("font\\alignment"), fontText))
            Font.Alignment = fontText.compare(QLatin1String("Right"), Qt::CaseInsensitive) == 0 ? ptaRight : ptaLeft;
    } catch (const std::exception& e) {
        qDebug() << "Print field left out:" << e.what();
    }
}

void TKLPrnBackground::Clear()
{
    Picture = QImage();
    Bitmap = QImage();
}

void TKLPrnBackground::CopyFrom(const TKLPrnBackground& source)
{
    Picture = source.Picture;
    Bitmap = source.Bitmap;
}

bool TKLPrnBackground::LoadFromFile(const QString& fileName)
{
    return Picture.load(fileName);
}

void TKLPrnPage::Clear()
{
    Background.Clear();
    BackgroundFileName.clear();
    Elements.Clear();
    // Without the engine tree, as outside a TKLPrn's lifetime, the factor is 0, which
    // PrintPreviewBuilPage treats as no scaling.
    yFactor = PrintEngineParams ? EngineParam(QStringLiteral("Page.YFactor")).AsDouble() : 0;
    Orientation = QPageLayout::Portrait;
}

void TKLPrnPage::CopyFrom(const TKLPrnPage& source)
{
    Elements.CopyFrom(source.Elements);
}

void TKLPrnPage::GetFromZtXML(xmlNode* pageRoot, xmlNode* docRoot, xmlNode* defsRoot)
{
    AsXmlError([&] {
        QString text;
        double factor = 0;
        // The page's own yfactor wins when it parses; otherwise the engine's Page.YFactor applies.
        yFactor = TextAt(pageRoot, QStringLiteral("yfactor"), text) && ParseDecimal(text, factor)
            ? factor
            : EngineParam(QStringLiteral("Page.YFactor")).AsDouble();
        // Only the file name of the template's background is kept and looked up in the engine's
        // image folder, so a template holding a full path from another machine still finds its
        // picture there.
        if (TextAt(pageRoot, QStringLiteral("backgroundfile"), text) && !BareFileName(text).isEmpty()) {
            const QString file =
                JoinPrintPath(EngineParam(QStringLiteral("Images.Directory")).AsString(), BareFileName(text));
            // A missing file leaves BackgroundFileName empty, and the page is printed without a
            // background.
            if (QFileInfo(file).isFile()) {
                BackgroundFileName = file;
                // Loaded here, so that building the report later needs only a cache lookup.
                if (PictureCache)
                    PictureCache->AddFromFile(file);
            }
        }
        if (TextAt(pageRoot, QStringLiteral("orientation"), text))
            Orientation = text.contains(QLatin1String("land")) ? QPageLayout::Landscape : QPageLayout::Portrait;
        const QList<xmlNode*> fields = ChildElements(FindNodeByPath(pageRoot, QStringLiteral("elements")));
        for (xmlNode* field : fields) {
            auto element = std::make_unique<TKLPrnElement>();
            element->GetFromZtXML(field, docRoot, defsRoot);
            // Fields that produced no text, whether through an empty value or a failure, are not
            // kept.
            if (!element->Text.isEmpty())
                Elements.Add(std::move(element));
        }
    });
}

void TKLPrnObject::Clear()
{
    Topic = ptpNone;
    Kod.clear();
    Wariant.clear();
    Pages.Clear();
}

void TKLPrnObject::CopyFrom(const TKLPrnObject& source)
{
    Topic = source.Topic;
    Pages.CopyFrom(source.Pages);
}

// Kod and Wariant must already be set; AddToPrint fills them from the document header before
// calling this.
void TKLPrnObject::GetFromZtXML(xmlNode* docRoot, xmlNode* defsRoot)
{
    AsXmlError([&] {
        // Picks the forms\form matched by "KodFormularza=" plus Kod, then below it the wariant
        // matched the same way by Wariant.
        xmlNode* form = defsRoot != nullptr
            ? FindNodeByPath(defsRoot, QStringLiteral("forms\\form"), QStringLiteral("KodFormularza=") + Kod)
            : nullptr;
        // A missing form or variant throws, and AddToPrint reports it as a document without a
        // template.
        if (form == nullptr)
            throw EKLXmlError(QStringLiteral("Defs - brak pola kod=") + Kod);
        xmlNode* variant = FindNodeByPath(form, QStringLiteral("wariant"), QStringLiteral("WariantFormularza=") + Wariant);
        if (variant == nullptr)
            throw EKLXmlError(QStringLiteral("Defs - brak pola wariant=") + Wariant);
        const QList<xmlNode*> pages = ChildElements(FindNodeByPath(variant, QStringLiteral("pages")));
        for (xmlNode* pageRoot : pages) {
            auto page = std::make_unique<TKLPrnPage>();
            page->GetFromZtXML(pageRoot, docRoot, defsRoot);
            Pages.Add(std::move(page));
        }
    });
}

// ---- Picture cache --------------------------------------------------------------------------

const QImage* TKLPictureCache::GetbyName(const QString& fileName) const
{
    // Keys are case-folded file names, so "A.PNG" and "a.png" share one entry.
    const auto found = fPictures.constFind(fileName.toCaseFolded());
    return found == fPictures.constEnd() ? nullptr : found->get();
}

void TKLPictureCache::AddFromFile(const QString& fileName)
{
    // A cached name is not loaded again; a file that fails to load is not cached, so it is tried
    // again on the next call.
    if (fPictures.contains(fileName.toCaseFolded()))
        return;
    auto picture = std::make_unique<QImage>();
    if (picture->load(fileName))
        Add(std::move(picture), fileName);
}

void TKLPictureCache::Add(std::unique_ptr<QImage> picture, const QString& fileName)
{
    // QHash::insert replaces any entry with the same folded name.
    fPictures.insert(fileName.toCaseFolded(), std::shared_ptr<const QImage>(std::move(picture)));
}

void TKLPictureCache::Flush()
{
    fPictures.clear();
}

// Translates a code into its text through a code-list file named in the definitions. types\<code>
// gives the file, a path and attribute pair that picks the list inside it, a path and attribute
// that pick the entry whose attribute equals value, and the path of the result text within that
// entry. Any missing part, unreadable file, or unmatched list or entry gives false.
bool CodeValueNode(xmlNode* defsRoot, const QString& code, const QString& value, QString& text)
{
    if (defsRoot == nullptr)
        return false;
    xmlNode* type = FindNodeByPath(defsRoot, QStringLiteral("types\\") + code);
    if (type == nullptr)
        return false;
    const QStringList parts{QStringLiteral("file"),
                            QStringLiteral("root\\path"),
                            QStringLiteral("root\\attributename"),
                            QStringLiteral("root\\attributevalue"),
                            QStringLiteral("enumeration\\path"),
                            QStringLiteral("enumeration\\attributename"),
                            QStringLiteral("result\\path")};
    QStringList texts;
    for (const QString& part : parts) {
        QString partText;
        if (!TextAt(type, part, partText))
            return false;
        texts.append(partText);
    }
    TKLBaseXml codeList;
    try {
        // The file is loaded again for every field that uses it.
        codeList.LoadFromFile(JoinPrintPath(EngineParam(QStringLiteral("Files.Directory")).AsString(), texts.at(0)));
    } catch (const EKLXmlError&) {
        return false;
    }
    xmlNode* list = FindNodeByPath(codeList.Root(), texts.at(1), texts.at(2) + QLatin1Char('=') + texts.at(3));
    xmlNode* entry = list != nullptr ? FindNodeByPath(list, texts.at(4), texts.at(5) + QLatin1Char('=') + value) : nullptr;
    const xmlNode* result = entry != nullptr ? FindNodeByPath(entry, texts.at(6)) : nullptr;
    if (result == nullptr)
        return false;
    text = NodeText(result);
    return true;
}

// ---- TKLPrn ---------------------------------------------------------------------------------

TKLPrn::TKLPrn()
{
    // Both globals must be empty; a second engine would share the first one's settings and cache
    // and then free them.
    if (PrintEngineParams || PictureCache)
        throw EKLXmlError(QStringLiteral("Silnik wydruków może działać tylko w jednym egzemplarzu."));
    fToPrint = std::make_unique<TKLPrnObjectsList>();
    fDataXML = std::make_unique<TKLBaseXml>();
    fDefsXML = std::make_unique<TKLBaseXml>();
    fReport = std::make_unique<TKLReport>();
    PrintEngineParams = std::make_unique<TAppParams>(apstReg, QStringLiteral("application"));
    PictureCache = std::make_unique<TKLPictureCache>();
    // The globals are reset before rethrowing because the destructor does not run for a
    // constructor that throws.
    try {
        DefineParams(*PrintEngineParams);
        GetParams(*PrintEngineParams);
    } catch (...) {
        PictureCache.reset();
        PrintEngineParams.reset();
        throw;
    }
}

TKLPrn::~TKLPrn()
{
    // The members are freed first and the shared globals last.
    fToPrint.reset();
    fDataXML.reset();
    fDefsXML.reset();
    fReport.reset();
    try {
        // Saved only when the engine's Save setting is on, and then only the changed values.
        if (PrintEngineParams && PrintEngineParams->ByName(QStringLiteral("Save"))->AsBoolean())
            PrintEngineParams->SaveToSource(false);
    } catch (const std::exception& e) {
        // Nobody is left to tell: the settings keep their stored values.
        qWarning() << "The print engine settings were not saved:" << e.what();
    }
    PictureCache.reset();
    PrintEngineParams.reset();
}

void TKLPrn::GetDefsFromFile(const QString& file)
{
    AsXmlError([&] { fDefsXML->LoadFromFile(PrintEngineFileName(file, pfkDefs)); });
}

void TKLPrn::GetDataFromFile(const QString& file)
{
    AsXmlError([&] { fDataXML->LoadFromFile(PrintEngineFileName(file, pfkData)); });
}

void TKLPrn::GetDataFromString(const QString& xml)
{
    AsXmlError([&] { fDataXML->LoadFromString(xml); });
}

bool TKLPrn::TryDocHeader(xmlNode* docRoot, QString& kod, QString& wariant)
{
    // Both values must be present and non-empty for a document to be printable.
    kod = TextAt(docRoot, QStringLiteral("Naglowek\\KodFormularza"));
    wariant = TextAt(docRoot, QStringLiteral("Naglowek\\WariantFormularza"));
    return !kod.isEmpty() && !wariant.isEmpty();
}

// Uses the same lookup as TKLPrnObject::GetFromZtXML but loads no pages.
bool TKLPrn::TryHeaderForTemplate(xmlNode* defsRoot, const QString& kod, const QString& wariant)
{
    if (defsRoot == nullptr)
        return false;
    xmlNode* form = FindNodeByPath(defsRoot, QStringLiteral("forms\\form"), QStringLiteral("KodFormularza=") + kod);
    return form != nullptr
        && FindNodeByPath(form, QStringLiteral("wariant"), QStringLiteral("WariantFormularza=") + wariant) != nullptr;
}

void TKLPrn::AddToPrint(TKLPrnTopics topic, xmlNode* docRoot)
{
    // Only these three topics are printable; any other topic adds nothing and raises no error.
    if (topic != ptpVAT && topic != ptpVATK && topic != ptpDT)
        return;
    AsXmlError([&] {
        // Without an explicit root, the loaded data document is used.
        xmlNode* root = docRoot != nullptr ? docRoot : fDataXML->Root();
        if (root == nullptr)
            throw EKLXmlError(QStringLiteral("Brak dokumentu z danymi do wydruku."));
        QList<xmlNode*> documents;
        bool fromList = true;
        // Three shapes are accepted: a root named dokumenty holding documents, a root with a
        // dokumenty child, or a single document as the root.
        if (LocalNodeName(NodeName(root)) == QLatin1String("dokumenty")) {
            documents = ChildElements(root);
        } else if (xmlNode* list = FindNodeByPath(root, QStringLiteral("dokumenty")); list != nullptr) {
            documents = ChildElements(list);
        } else {
            documents = {root};
            fromList = false;
        }

        QStringList missing;
        for (xmlNode* document : std::as_const(documents)) {
            auto object = std::make_unique<TKLPrnObject>();
            // Documents without a header code and variant are skipped without any message.
            if (!TryDocHeader(document, object->Kod, object->Wariant))
                continue;
            object->Topic = topic;
            try {
                object->GetFromZtXML(document, fDefsXML->Root());
                fToPrint->Add(std::move(object));
            } catch (const EKLXmlError&) {
                const QString item = object->Kod + QStringLiteral(" (") + object->Wariant + QLatin1Char(')');
                // Only an equal neighbour is skipped, so a run of documents missing the same
                // template is listed once, but the same pair appearing again later is listed
                // again.
                if (missing.isEmpty() || missing.last() != item)
                    missing.append(item);
            }
        }
        if (!missing.isEmpty()) {
            const QString list = missing.join(QStringLiteral(", "));
            // Thrown after the loop, so every document that has a template is already in the print
            // list; the message differs between a list of documents and a single one.
            throw EKLXmlError(fromList ? QStringLiteral("Wydruk niemożliwy lub niepełny - brak definicji szblonu dla "
                                                        "niektórych deklaracji: ")
                                             + list
                                       : QStringLiteral("Wydruk niemożliwy lub niepełny - brak definicji szablonu "
                                                        "dla deklaracji: \r\n")
                                             + list);
        }
    });
}

void TKLPrn::PrintPreviewBuild(TKLPrnTopics topic, TKLReport& report, const TKLProgressEvent& onProgress)
{
    if (topic != ptpVAT && topic != ptpVATK && topic != ptpDT)
        return;
    // Converts the default element width from millimetres into report units.
    fParWidth = EngineParam(QStringLiteral("Page.DefElemWidth")).AsDouble() * PrnUnitsPerMm;
    fParFrame = EngineParam(QStringLiteral("Page.PrintFrames")).AsBoolean();
    for (qsizetype index = 0; index < fToPrint->Count(); ++index) {
        const TKLPrnObject* object = fToPrint->GetItem(index);
        for (const auto& page : object->Pages) {
            TKLReportPage& reportPage = report.AddPage();
            // Zero margins, because element positions are measured from the page edge.
            reportPage.LeftMargin = reportPage.TopMargin = reportPage.RightMargin = reportPage.BottomMargin = 0;
            reportPage.Orientation = page->Orientation;
            if (!page->BackgroundFileName.isEmpty() && PictureCache) {
                if (const QImage* picture = PictureCache->GetbyName(page->BackgroundFileName))
                    reportPage.Background = picture->copy();
            }
            PrintPreviewBuilPage(*page, reportPage);
        }
        // Reports progress by object index, and only while a handler set by the public entry point
        // is active.
        if (fOnProgress && onProgress)
            onProgress(nullptr, pgtWorking, int(index));
    }
}

void TKLPrn::PrintPreviewBuilPage(const TKLPrnPage& page, TKLReportPage& reportPage) const
{
    for (const auto& element : page.Elements)
        PrintPreviewBuilPage(*element, page, reportPage);
}

// Builds one memo per field and appends it to the page.
void TKLPrn::PrintPreviewBuilPage(TKLPrnElement& element, const TKLPrnPage& page, TKLReportPage& reportPage) const
{
    TKLMemoView memo;
    memo.AllowExpressions = false;
    // The element's own text is changed in place, with the character reference turned into CR LF;
    // the memo then gets lines separated by LF only.
    element.Text.replace(QStringLiteral("&#13;"), QStringLiteral("\r\n"));
    QString lines = element.Text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    memo.Text = lines;
    memo.FontName = element.Font.Name;
    memo.FontSize = element.Font.Size;
    memo.Bold = element.Font.Bold;
    memo.StretchToText = true;
    // A right-aligned field ends at X and spans fParWidth to its left: X = 100 mm with a 40 mm
    // default width starts at the 60 mm position in report units.
    if (element.Font.Alignment == ptaRight) {
        memo.HAlign = rmaRight;
        memo.AutoWidth = false;
        memo.WordWrap = true;
        memo.Width = fParWidth;
        memo.Left = element.X * PrnUnitsPerMm - fParWidth;
    } else {
        memo.HAlign = rmaLeft;
        // A given width makes a wrapping memo of that width; without one, the memo grows to fit
        // its unwrapped text.
        if (element.Width > 0) {
            memo.Width = element.Width * PrnUnitsPerMm;
            memo.AutoWidth = false;
            memo.WordWrap = true;
        } else {
            memo.AutoWidth = true;
            memo.WordWrap = false;
        }
        memo.Left = element.X * PrnUnitsPerMm;
    }
    memo.CharSpacing = element.Font.CharSpacing;
    // Y is divided by the page's factor when the factor is positive: Y = 50 mm with a factor of
    // 1.25 lands at 40 mm.
    memo.Top = page.yFactor > 0 ? element.Y * PrnUnitsPerMm / page.yFactor : element.Y * PrnUnitsPerMm;
    memo.Frame = fParFrame;
    reportPage.Memos.append(memo);
}

// With a handler, the notice goes to it; without one, the event loop runs while skipping user
// input, so windows repaint during the work.
void TKLPrn::Notice(int notice)
{
    if (fOnProgress)
        fOnProgress(this, pgtCommand, notice);
    else
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TKLPrn::ApplyPrinterSettings()
{
    TKLReportPrintSettings settings;
    // Without a global printer, the report keeps default print settings.
    TKLPrinter* source = GlobalPrinter.get();
    std::unique_ptr<TKLPrinter> defaultPrinter;
    if (source != nullptr) {
        if (source->UseDefaultPrinter()) {
            // A temporary printer object with index -1 supplies the default printer's settings and
            // is freed when the method returns.
            defaultPrinter = std::make_unique<TKLPrinter>();
            defaultPrinter->SetSelectedPrinterIdx(-1);
            source = defaultPrinter.get();
            settings.PrinterName = source->DefaultPrinter();
        } else {
            settings.PrinterName = source->SelectedPrinterName();
        }
        const int copies = source->GetCopiesCountForPrinter();
        // A copy count below one leaves the settings' own count.
        if (copies >= 1)
            settings.Copies = copies;
        settings.PaperNumber = source->GetPaperIdxForPrinter();
        settings.PaperSize = source->GetPaperPageSize(settings.PaperNumber);
        settings.Orientation = source->GetPaperOrientForPrinter();
        settings.PaperBin = source->GetPaperBinAbsIdxForPrinter();
        if (source->IsDuplexSupported()) {
            const int mode = source->GetDuplexModeForPrinter();
            // Modes 2 and 3 pass through and any other mode becomes 1; a printer without duplex
            // leaves the setting untouched.
            settings.Duplex = mode == 2 || mode == 3 ? mode : 1;
        }
    }
    fReport->PrintSettings = settings;
}

bool TKLPrn::Prepare(TRunKind kind, TKLPrnTopics topic, const TKLProgressEvent& onProgress, bool clearLastReport)
{
    // Cleared before each build, so pages from an earlier run are not kept.
    fReport->Clear();
    TKLReportEngineOptions engine;
    if (kind == rkPreview) {
        TKLPreviewOptions preview;
        preview.AllowEdit = false;
        preview.ShowPrintButton = preview.ShowZoomButtons = preview.ShowToolsButtons = preview.ShowNavigator = true;
        preview.AllowFullScreen = false;
        preview.ThumbnailVisible = EngineParam(QStringLiteral("Preview.ThumbnailVisible")).AsBoolean();
        preview.Zoom = 0.75;
        preview.PagesInCache = EngineParam(QStringLiteral("Preview.PagesInCache")).AsInteger();
        preview.DoubleBuffered = true;
        preview.PictureCacheInFile = EngineParam(QStringLiteral("Preview.UseCacheFile")).AsBoolean();
        fReport->PreviewOptions = preview;
        engine.MaxMemSize = EngineParam(QStringLiteral("Preview.MaxMemSize")).AsInteger();
        engine.UseFileCache = EngineParam(QStringLiteral("Preview.UseCacheFile")).AsBoolean();
    } else {
        engine.MaxMemSize = EngineParam(QStringLiteral("Print.MaxMemSize")).AsInteger();
        engine.UseFileCache = EngineParam(QStringLiteral("Print.UseChacheFile")).AsBoolean();
    }
    engine.TempDir = EngineParam(QStringLiteral("Files.Directory")).AsString();
    fReport->EngineOptions = engine;
    // The report keeps this lambda, but it forwards only while fOnProgress is set, and each public
    // entry point clears that when it returns.
    fReport->OnProgress = [this](TKLReportProgressKind progressKind, int progress) {
        if (fOnProgress)
            fOnProgress(this, ProgressTypeOf(progressKind), progress);
    };

    // The handler receives these notices in a fixed order around the build and preparation steps.
    Notice(101);
    PrintPreviewBuild(topic, *fReport, onProgress);
    Notice(102);
    // A failed preparation returns false before any printer settings are applied.
    if (!fReport->PrepareReport(clearLastReport))
        return false;
    ApplyPrinterSettings();
    Notice(103);
    return true;
}

bool TKLPrn::PrintPreviewPrepare(TKLPrnTopics topic, const TKLProgressEvent& onProgress, bool clearLastReport)
{
    fOnProgress = onProgress;
    // The scope guard clears the handler on every exit, exceptions included.
    const auto clearHandler = qScopeGuard([this] { fOnProgress = nullptr; });
    return Prepare(rkPreview, topic, onProgress, clearLastReport);
}

void TKLPrn::PrintPreview(TKLPrnTopics topic, const TKLProgressEvent& onProgress)
{
    fOnProgress = onProgress;
    const auto clearHandler = qScopeGuard([this] { fOnProgress = nullptr; });
    // The preview is shown only when preparation succeeded.
    if (Prepare(rkPreview, topic, onProgress, true))
        ReportPresenter().ShowPreview(*fReport);
}

void TKLPrn::Print(TKLPrnTopics topic, const TKLProgressEvent& onProgress)
{
    fOnProgress = onProgress;
    const auto clearHandler = qScopeGuard([this] { fOnProgress = nullptr; });
    if (Prepare(rkPrint, topic, onProgress, true))
        PrintReport(*fReport);
}

void TKLPrn::ToPrintSaveToXML(const QString& file) const
{
    TKLBaseXml dump;
    dump.New(QStringLiteral("toprint"));
    // The dump mirrors the print list: one dokument per object, strona pages numbered from 1, and
    // one element per field holding its text, position and font.
    for (const auto& object : *fToPrint) {
        xmlNode* document = NewChild(dump.Root(), "dokument");
        NewProp(document, "kod", object->Kod);
        NewProp(document, "wariant", object->Wariant);
        int number = 0;
        for (const auto& page : object->Pages) {
            xmlNode* pageNode = NewChild(document, "strona");
            NewProp(pageNode, "No", QString::number(++number));
            NewChild(pageNode, "background", page->BackgroundFileName);
            for (const auto& element : page->Elements) {
                xmlNode* elementNode = NewChild(pageNode, "element", element->Text);
                NewProp(elementNode, "x", QString::number(element->X));
                NewProp(elementNode, "y", QString::number(element->Y));
                xmlNode* font = NewChild(elementNode, "font");
                NewProp(font, "name", element->Font.Name);
                NewProp(font, "size", QString::number(element->Font.Size));
                NewProp(font, "bold", element->Font.Bold ? QStringLiteral("1") : QStringLiteral("0"));
            }
        }
    }
    // Saved into the engine's Files.Directory.
    dump.SaveToFile(JoinPrintPath(EngineParam(QStringLiteral("Files.Directory")).AsString(), file));
}
