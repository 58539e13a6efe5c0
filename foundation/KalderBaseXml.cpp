/*
 * Loads, builds, saves and searches XML documents with libxml2, with TKLBaseXml owning one
 * document in fIntf. Loading reads a QIODevice through ReadXmlDevice into a parser context whose
 * _private points at a TXmlParseState. The callbacks record a read error, the first refused entity
 * declaration and the first parser error in that state, and LoadFromDevice turns them into an
 * EKLXmlError. Saving goes through WriteToDevice into any QIODevice, and SaveToFile uses QSaveFile
 * so the target changes only after a full write. New and each Load method first clear the held
 * document, and the free functions find or create elements along segmented paths.
 */
#include "foundation/KalderBaseXml.h"

#include "foundation/KalderFunParms.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QRegularExpression>
#include <QSaveFile>
#include <libxml/parserInternals.h>

#include <utility>

namespace {

// What the parser callbacks report back; the parser context carries it in _private.
struct TXmlParseState : TXmlDeviceParse
{
    // Only the first error at level XML_ERR_ERROR or above is kept here, with its line as libxml
    // reports it.
    QString fFirstError;
    int fErrorLine = 0;
};

// Carries the target device into WriteToDevice and keeps the first write failure, because libxml
// itself only sees -1.
struct TXmlWriteState
{
    QIODevice* fStream = nullptr;
    QString fWriteError;
};

TXmlDeviceParse& StateOf(void* parserContext)
{
    // Valid only once LoadFromDevice has set _private, which it does before parsing starts.
    return *static_cast<TXmlDeviceParse*>(static_cast<xmlParserCtxt*>(parserContext)->_private);
}

int WriteToDevice(void* context, const char* buffer, int length)
{
    auto* state = static_cast<TXmlWriteState*>(context);
    // A short write is a failure too: 40 of 100 bytes stores "zapisano 40 z 100 bajtów" and
    // returns -1, which stops libxml writing.
    const qint64 written = state->fStream->write(buffer, length);
    if (written != length) {
        if (state->fWriteError.isEmpty())
            state->fWriteError = written < 0 ? state->fStream->errorString()
                                             : QStringLiteral("zapisano %1 z %2 bajtów").arg(written).arg(length);
        return -1;
    }
    return length;
}

// Entities are refused at their declaration: an external one could make us read local files or
// the network, and nested ones expand without bound when a node's text is read later.
void RefuseEntity(void* parserContext, const xmlChar* name)
{
    auto* context = static_cast<xmlParserCtxt*>(parserContext);
    TXmlDeviceParse& state = StateOf(context);
    // Only the first refused name and its position are kept; xmlStopParser then halts the parse.
    if (state.fRefusedEntity.isEmpty()) {
        state.fRefusedEntity = QString::fromUtf8(reinterpret_cast<const char*>(name));
        state.fEntityLine = xmlSAX2GetLineNumber(context);
        state.fEntityColumn = xmlSAX2GetColumnNumber(context);
    }
    xmlStopParser(context);
}

void RefuseEntityDeclaration(void* parserContext, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    RefuseEntity(parserContext, name);
}

void RefuseUnparsedEntityDeclaration(void* parserContext, const xmlChar* name, const xmlChar*, const xmlChar*,
                                     const xmlChar*)
{
    RefuseEntity(parserContext, name);
}

// The first error decides; the parser's later complaints are mostly its consequences.
void CollectParserError(void* parserContext, xmlError* error)
{
    // The cast holds because this callback is installed only in LoadFromDevice, whose state is a
    // TXmlParseState.
    auto& state = static_cast<TXmlParseState&>(StateOf(parserContext));
    // Warnings below XML_ERR_ERROR are ignored.
    if (error == nullptr || error->level < XML_ERR_ERROR || !state.fFirstError.isEmpty())
        return;
    state.fFirstError = QString::fromUtf8(error->message ? error->message : "").trimmed();
    state.fErrorLine = error->line;
}

QString InSource(const QString& source)
{
    return source.isEmpty() ? QStringLiteral("w dokumencie XML")
                            : QStringLiteral("w pliku XML %1").arg(source);
}

void WriteDocument(xmlDoc* document, QIODevice& stream, const char* encoding)
{
    if (document == nullptr)
        throw EKLXmlError(QStringLiteral("Brak dokumentu XML do zapisania."));
    // The save context gets the address of this local state, and the handle is local too, so it
    // never outlives it.
    TXmlWriteState state{&stream, QString()};
    // A null handle here means libxml could not set up output in that encoding.
    TXmlSaveCtxtHandle save(xmlSaveToIO(WriteToDevice, nullptr, &state, encoding, 0));
    if (!save)
        throw EKLXmlError(QStringLiteral("Nie można zapisać dokumentu XML w kodowaniu %1.")
                              .arg(QString::fromLatin1(encoding ? encoding : "UTF-8")));
    const long written = xmlSaveDoc(save.get(), document);
    const int flushed = xmlSaveFlush(save.get());
    // The message carries the device's own error when WriteToDevice saw one; a failure inside
    // libxml leaves that part empty.
    if (written < 0 || flushed < 0 || !state.fWriteError.isEmpty())
        throw EKLXmlError(QStringLiteral("Błąd zapisu dokumentu XML: %1").arg(state.fWriteError));
}

const char* DeclaredEncoding(const xmlDoc* document)
{
    // Null when the document declares no encoding; SaveToStream passes this so a saved document
    // keeps its declared encoding.
    return document->encoding ? reinterpret_cast<const char*>(document->encoding) : nullptr;
}

struct TElementName
{
    QByteArray fPrefix;
    QByteArray fLocalName;
};

// Splits a checked qualified name: "ds:Signature" gives prefix "ds" and local name "Signature",
// while "Root" gives an empty prefix. Names xmlValidateQName refuses throw before anything is
// built.
TElementName CheckedElementName(const QString& name)
{
    const QByteArray qualifiedName = name.toUtf8();
    if (xmlValidateQName(reinterpret_cast<const xmlChar*>(qualifiedName.constData()), 0) != 0)
        throw EKLXmlError(QStringLiteral("Niepoprawna nazwa elementu XML „%1”.").arg(name));
    const qsizetype colon = qualifiedName.indexOf(':');
    if (colon < 0)
        return {QByteArray(), qualifiedName};
    return {qualifiedName.left(colon), qualifiedName.mid(colon + 1)};
}

QString UnboundPrefixText(const QString& name)
{
    return QStringLiteral("Prefiks elementu XML „%1” nie ma przestrzeni nazw.").arg(name);
}

} // namespace

// Returns the bytes read, 0 at the end of the device, or -1 after storing the device's error text
// for LoadFromDevice to report.
int ReadXmlDevice(void* context, char* buffer, int length)
{
    auto* state = static_cast<TXmlDeviceParse*>(context);
    const qint64 got = state->fStream->read(buffer, length);
    if (got < 0) {
        state->fReadError = state->fStream->errorString();
        return -1;
    }
    return int(got);
}

// With both entity-declaration callbacks replaced, any DTD that declares an entity stops the
// parse.
void RefuseXmlEntities(xmlSAXHandler& sax)
{
    sax.entityDecl = RefuseEntityDeclaration;
    sax.unparsedEntityDecl = RefuseUnparsedEntityDeclaration;
}

TKLBaseXml::TKLBaseXml() = default;

TKLBaseXml::~TKLBaseXml() = default;

void TKLBaseXml::Clear()
{
    fIntf.reset();
}

// Builds a document with only a root element, version 1.0, UTF-8 and standalone. A prefixed name
// needs a URI, so "x:Root" with an empty URI throws; "Root" with a URI makes it the default
// namespace.
void TKLBaseXml::New(const QString& elementName, const QString& namespaceUri)
{
    Clear();
    const auto [prefix, localName] = CheckedElementName(elementName);
    if (!prefix.isEmpty() && namespaceUri.isEmpty())
        throw EKLXmlError(UnboundPrefixText(elementName));

    TXmlDocHandle document(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!document)
        throw EKLXmlError(QStringLiteral("Brak pamięci na dokument XML."));
    // xmlStrdup gives the document its own copy, which it frees with itself.
    document->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    document->standalone = 1;
    TXmlNodeHandle root(xmlNewDocNode(document.get(), nullptr,
                                      reinterpret_cast<const xmlChar*>(localName.constData()), nullptr));
    if (!root)
        throw EKLXmlError(QStringLiteral("Brak pamięci na dokument XML."));
    xmlNode* element = root.get();
    xmlDocSetRootElement(document.get(), root.release());  // the document frees it from here on
    if (!namespaceUri.isEmpty()) {
        const QByteArray uri = namespaceUri.toUtf8();
        xmlNs* ns = xmlNewNs(element, reinterpret_cast<const xmlChar*>(uri.constData()),
                             prefix.isEmpty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.constData()));
        if (ns == nullptr)
            throw EKLXmlError(QStringLiteral("Niepoprawna przestrzeń nazw XML „%1”.").arg(namespaceUri));
        xmlSetNs(element, ns);
    }
    // fIntf is set only after every step succeeded; a throw above leaves the object empty because
    // Clear ran first.
    fIntf = std::move(document);
}

void TKLBaseXml::LoadFromFile(const QString& fileName)
{
    Clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EKLXmlError(QStringLiteral("Nie można otworzyć pliku XML %1: %2").arg(fileName, file.errorString()));
    // An empty encoding leaves the choice to the parser, so the file's own declaration applies.
    LoadFromDevice(file, QString(), fileName);
}

void TKLBaseXml::LoadFromString(const QString& xmlText)
{
    Clear();
    // The text is Unicode already, so whatever encoding its declaration names no longer applies.
    QByteArray bytes = xmlText.toUtf8();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // UTF-8 is forced because the bytes came from toUtf8 above.
    LoadFromDevice(buffer, QStringLiteral("UTF-8"), QString());
}

void TKLBaseXml::LoadFromStream(QIODevice& stream, const QString& encoding)
{
    Clear();
    LoadFromDevice(stream, encoding, QString());
}

void TKLBaseXml::LoadFromDevice(QIODevice& stream, const QString& encoding, const QString& source)
{
    // Both the read callback context and _private point at this local state, so the parser handle
    // must stay local as well.
    TXmlParseState state;
    state.fStream = &stream;
    TXmlParserCtxtHandle parser(
        xmlCreateIOParserCtxt(nullptr, nullptr, ReadXmlDevice, nullptr, static_cast<TXmlDeviceParse*>(&state),
                              XML_CHAR_ENCODING_NONE));
    if (!parser)
        throw EKLXmlError(QStringLiteral("Nie można odczytać dokumentu XML %1.").arg(InSource(source)));
    // Outside files must not make us read local files or the network: no network access and none
    // of the options that load a DTD or substitute entities. Blank text stays, signatures cover it.
    int options = XML_PARSE_NONET;
    if (!encoding.isEmpty()) {
        const QByteArray name = encoding.toLatin1();
        TXmlCharEncodingHandle handler(xmlFindCharEncodingHandler(name.constData()));
        if (!handler || xmlSwitchToEncoding(parser.get(), handler.get()) != 0)
            throw EKLXmlError(QStringLiteral("Nieznane kodowanie dokumentu XML: %1").arg(encoding));
        handler.release();  // the parser frees it from here on
        // Keeps the encoding just switched to instead of the one a declaration inside the document
        // names.
        options |= XML_PARSE_IGNORE_ENC;
    }
    xmlCtxtUseOptions(parser.get(), options);
    // Must precede xmlParseDocument, because every callback reaches the state through _private.
    parser->_private = static_cast<TXmlDeviceParse*>(&state);
    RefuseXmlEntities(*parser->sax);
    parser->sax->serror = CollectParserError;

    // The result is not used; the outcome is judged from the state and wellFormed below.
    xmlParseDocument(parser.get());
    // The document is taken out of the context before the checks so every throw below still frees
    // it.
    TXmlDocHandle document(parser->myDoc);
    parser->myDoc = nullptr;

    // One error is reported, in this order: read failure, refused entity, first parser error, then
    // not well formed or no document.
    if (!state.fReadError.isEmpty())
        throw EKLXmlError(QStringLiteral("Błąd odczytu %1: %2").arg(InSource(source), state.fReadError));
    if (!state.fRefusedEntity.isEmpty())
        throw EKLXmlError(QStringLiteral("Niedozwolona deklaracja encji „%1” %2, wiersz %3.")
                              .arg(state.fRefusedEntity, InSource(source))
                              .arg(state.fEntityLine));
    if (!state.fFirstError.isEmpty())
        throw EKLXmlError(QStringLiteral("Błąd %1, wiersz %2: %3")
                              .arg(InSource(source))
                              .arg(state.fErrorLine)
                              .arg(state.fFirstError));
    if (!parser->wellFormed || !document)
        throw EKLXmlError(QStringLiteral("Niepoprawny dokument XML %1.").arg(InSource(source)));
    fIntf = std::move(document);
}

void TKLBaseXml::SaveToFile(const QString& fileName) const
{
    // QSaveFile writes aside and commit replaces the target; when SaveToStream throws, the
    // existing file stays untouched.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EKLXmlError(QStringLiteral("Nie można utworzyć pliku XML %1: %2").arg(fileName, file.errorString()));
    SaveToStream(file);
    if (!file.commit())
        throw EKLXmlError(QStringLiteral("Błąd zapisu pliku XML %1: %2").arg(fileName, file.errorString()));
}

void TKLBaseXml::SaveToStream(QIODevice& stream) const
{
    // Without a document, WriteDocument throws rather than writing nothing.
    WriteDocument(fIntf.get(), stream, fIntf ? DeclaredEncoding(fIntf.get()) : nullptr);
}

xmlDoc* TKLBaseXml::Intf() const
{
    return fIntf.get();
}

void TKLBaseXml::SetIntf(TXmlDocHandle document)
{
    fIntf = std::move(document);
}

TXmlDocHandle TKLBaseXml::TakeIntf()
{
    // Leaves this object without a document; the caller owns the returned one.
    return std::move(fIntf);
}

QString TKLBaseXml::Text() const
{
    if (!fIntf)
        return QString();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Always serialized as UTF-8, whatever encoding the document declares, since the bytes are
    // decoded as UTF-8 right after.
    WriteDocument(fIntf.get(), buffer, "UTF-8");
    return QString::fromUtf8(bytes);
}

// Splits Text into lines after dropping every CR and one final newline: "a\r\nb\n" gives "a" and
// "b"; no document gives an empty list.
QStringList TKLBaseXml::XML() const
{
    QString text = Text();
    text.remove(QLatin1Char('\r'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

xmlNode* TKLBaseXml::Root() const
{
    return fIntf ? xmlDocGetRootElement(fIntf.get()) : nullptr;
}

namespace {

QString FromXmlText(const xmlChar* text)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(text));
}

bool IsElement(const xmlNode* node)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE;
}

// A name with a colon must equal the prefixed name; one without is compared with the local name
// only, so "Root" also matches "ds:Root".
bool NameMatches(const xmlNode* node, const QString& name)
{
    if (!IsElement(node))
        return false;
    return name.contains(QLatin1Char(':')) ? NodeName(node) == name : FromXmlText(node->name) == name;
}

QString AttributeName(const xmlAttr* attribute)
{
    const QString name = FromXmlText(attribute->name);
    return attribute->ns != nullptr && attribute->ns->prefix != nullptr
               ? FromXmlText(attribute->ns->prefix) + QLatin1Char(':') + name
               : name;
}

xmlNode* AppendElement(xmlNode* parent, const QString& name)
{
    const auto [prefix, localName] = CheckedElementName(name);
    // A new element joins its parent's default namespace, as it will when the document is read
    // back; a prefix must already be declared above it.
    xmlNs* ns = xmlSearchNs(parent->doc, parent,
                            prefix.isEmpty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.constData()));
    if (!prefix.isEmpty() && ns == nullptr)
        throw EKLXmlError(UnboundPrefixText(name));
    TXmlNodeHandle child(xmlNewDocNode(parent->doc, ns, reinterpret_cast<const xmlChar*>(localName.constData()), nullptr));
    if (!child)
        throw EKLXmlError(QStringLiteral("Brak pamięci na element XML „%1”.").arg(name));
    // The new element becomes the parent's last child and is returned.
    return xmlAddChild(parent, child.release());  // the parent frees it from here on
}

xmlNode* FindOrAppend(xmlNode* start, const QString& name)
{
    xmlNode* node = FindNodeByPath(start, name);
    return node != nullptr ? node : AppendElement(start, name);
}

} // namespace

// "ds:Adres" gives "Adres"; a name without a colon comes back unchanged.
QString LocalNodeName(const QString& name)
{
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
}

// A prefix is added only for elements bound to a prefixed namespace.
QString NodeName(const xmlNode* node)
{
    const QString name = FromXmlText(node->name);
    return IsElement(node) && node->ns != nullptr && node->ns->prefix != nullptr
               ? FromXmlText(node->ns->prefix) + QLatin1Char(':') + name
               : name;
}

// xmlNodeGetContent joins the text of all descendants, so a parent returns its children's text run
// together.
QString NodeText(const xmlNode* node)
{
    TXmlCharHandle text(xmlNodeGetContent(node));
    return text ? FromXmlText(text.get()) : QString();
}

void SetNodeText(xmlNode* node, const QString& text)
{
    // Removes all existing children first, so the element ends with one text node.
    xmlNodeSetContent(node, nullptr);
    const QByteArray bytes = text.toUtf8();
    // A text node takes the characters as they are; xmlNodeSetContent would read "&" as markup.
    TXmlNodeHandle textNode(xmlNewDocText(node->doc, reinterpret_cast<const xmlChar*>(bytes.constData())));
    if (!textNode)
        throw EKLXmlError(QStringLiteral("Brak pamięci na tekst elementu XML."));
    xmlAddChild(node, textNode.release());  // the element frees it from here on
}

// Only the first item of the filter counts: "id=5, typ=x" checks id alone. "id=" accepts any value
// of id, and an item without "=" matches nothing. Attribute names are compared with their prefix.
bool NodeMatchesAttribute(const xmlNode* node, const QString& filter)
{
    if (filter.isEmpty())
        return true;
    if (!IsElement(node))
        return false;
    // Items are separated by commas or spaces.
    static const QRegularExpression separators(QStringLiteral("[, ]"));
    const QString item = filter.split(separators, Qt::SkipEmptyParts).value(0);
    const qsizetype equals = item.indexOf(QLatin1Char('='));
    if (equals < 0)
        return false;
    const QString name = item.left(equals);
    const QString value = item.mid(equals + 1);
    for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        if (AttributeName(attribute) == name)
            return value.isEmpty() || NodeText(reinterpret_cast<const xmlNode*>(attribute)) == value;
    }
    return false;
}

// Looks at direct children only and returns the first match in document order.
xmlNode* FindChildNode(const xmlNode* node, const QString& name, const QString& filter)
{
    if (node == nullptr)
        return nullptr;
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (NameMatches(child, name) && NodeMatchesAttribute(child, filter))
            return child;
    }
    return nullptr;
}

// A leading segment naming start itself is dropped. A one-segment rest must match start; otherwise
// the chain of children is followed, the filter applying at every level after the first. Failing
// that, each child is searched the same way depth-first, so the path may begin anywhere below
// start.
xmlNode* FindNodeByPath(xmlNode* start, const QString& path, const QString& filter)
{
    if (start == nullptr)
        return nullptr;
    QString rest = path;
    if (NameMatches(start, FirstPathSegment(rest)))
        rest = PathWithoutFirstSegment(rest);

    if (!HasPathSeparator(rest)) {
        if (NameMatches(start, rest) && NodeMatchesAttribute(start, filter))
            return start;
    } else {
        // The first level below start is matched by name alone, without the filter.
        xmlNode* node = FindChildNode(start, FirstPathSegment(rest), QString());
        QString below = PathWithoutFirstSegment(rest);
        while (node != nullptr && !below.isEmpty()) {
            const bool more = HasPathSeparator(below);
            node = FindChildNode(node, more ? FirstPathSegment(below) : below, filter);
            below = more ? PathWithoutFirstSegment(below) : QString();
        }
        if (node != nullptr)
            return node;
    }
    for (xmlNode* child = start->children; child != nullptr; child = child->next) {
        if (xmlNode* found = FindNodeByPath(child, rest, filter))
            return found;
    }
    return nullptr;
}

// Creates each missing level through FindOrAppend, which searches depth-first and so may reuse an
// existing element deeper down. Empty text leaves the found element's text unchanged.
xmlNode* SetNodeByPath(xmlNode* start, const QString& path, const QString& text)
{
    if (start == nullptr)
        return nullptr;
    if (HasPathSeparator(path))
        return SetNodeByPath(FindOrAppend(start, FirstPathSegment(path)), PathWithoutFirstSegment(path), text);
    xmlNode* node = FindOrAppend(start, path);
    if (!text.isEmpty())
        SetNodeText(node, text);
    return node;
}
