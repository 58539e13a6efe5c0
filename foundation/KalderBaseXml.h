#pragma once
#include "foundation/LibXmlHandles.h"

#include <QString>
#include <QStringList>

class QIODevice;

// Owner of one libxml2 document. Every XML document that comes from outside the program (JPK
// files, receipts, settings, gateway answers) is parsed here and nowhere else, so the parser's
// safety rules live in one place. Users that need libxml2 itself (signing, schema validation,
// building documents) reach the document through Intf().
class TKLBaseXml
{
public:
    TKLBaseXml();
    virtual ~TKLBaseXml();
    Q_DISABLE_COPY_MOVE(TKLBaseXml)

    // Forgets the document; Root() is null afterwards.
    void Clear();
    // A new document holding only the element (a "prefix:name" binds the prefix to the namespace;
    // a plain name with a namespace makes it the default one), declared as version 1.0, UTF-8,
    // standalone.
    void New(const QString& elementName, const QString& namespaceUri = QString());
    // Each load first forgets the old document; a document that is not well-formed, declares
    // entities or cannot be read throws EKLXmlError with the parser's message and line.
    void LoadFromFile(const QString& fileName);
    void LoadFromString(const QString& xmlText);
    // Reads from the stream's position to its end. An empty encoding takes the one the document
    // declares (UTF-8 when none); a given one overrides the declaration.
    void LoadFromStream(QIODevice& stream, const QString& encoding = QString());
    // The document as it is, in its declared encoding, without added indentation; a failed write
    // throws EKLXmlError, and a file is replaced only after everything was written.
    void SaveToFile(const QString& fileName) const;
    void SaveToStream(QIODevice& stream) const;

    [[nodiscard]] xmlDoc* Intf() const;
    // Takes over a document made elsewhere (null: the same as Clear()).
    void SetIntf(TXmlDocHandle document);
    // Hands the document over to the caller, leaving this wrapper empty.
    [[nodiscard]] TXmlDocHandle TakeIntf();
    // The document's text in UTF-8 as one string and as lines; empty without a document.
    [[nodiscard]] QString Text() const;
    [[nodiscard]] QStringList XML() const;
    [[nodiscard]] xmlNode* Root() const;

private:
    void LoadFromDevice(QIODevice& stream, const QString& encoding, const QString& source);

    TXmlDocHandle fIntf;
};

// ---- Reading outside XML from a device --------------------------------------------------------
// What a parse of outside XML reports besides the parser's messages. A parser that builds no tree
// (the schema validator) keeps the rules of TKLBaseXml through these: its context's _private
// points at the state, and the device is read through ReadXmlDevice.
struct TXmlDeviceParse
{
    QIODevice* fStream = nullptr;
    QString fReadError;
    QString fRefusedEntity;
    int fEntityLine = 0;
    int fEntityColumn = 0;
};

// libxml2's read callback over fStream; its context is the TXmlDeviceParse.
int ReadXmlDevice(void* context, char* buffer, int length);
// Makes the handler refuse every entity declaration, stopping the parse at the first one.
void RefuseXmlEntities(xmlSAXHandler& sax);

// ---- Node paths ------------------------------------------------------------------------------
// A path names elements from a start element down, its segments split as setting paths are (the
// backslash; the dot too while PathDotSeparator is on). A segment with a prefix ("ds:Signature")
// matches only that full name; one without matches the name without its prefix. Only elements
// take part.

// The name after the first ":"; the name itself without one.
[[nodiscard]] QString LocalNodeName(const QString& name);
// The element's name with its prefix, as it is written in the document.
[[nodiscard]] QString NodeName(const xmlNode* node);
// The text of the node and everything below it.
[[nodiscard]] QString NodeText(const xmlNode* node);
// Replaces everything below the element by the text.
void SetNodeText(xmlNode* node, const QString& text);
// True for an empty filter. Otherwise the first item of the filter (items are separated by commas
// or blanks) reads name=value: the element must have that attribute with exactly that value, or
// with any value for "name=". An item without "=" matches nothing.
[[nodiscard]] bool NodeMatchesAttribute(const xmlNode* node, const QString& filter);
// The first direct child element with the name that passes the filter; null when none does.
[[nodiscard]] xmlNode* FindChildNode(const xmlNode* node, const QString& name, const QString& filter);
// The element the path leads to from start, the filter checked on every segment but the first;
// when the direct walk fails, the same path is looked for below each child in turn, so an element
// wrapped in an extra level is still found. A single name is start itself or the first element of
// that name below it, depth first. Null when nothing matches.
[[nodiscard]] xmlNode* FindNodeByPath(xmlNode* start, const QString& path, const QString& filter = QString());
// Finds each segment as FindNodeByPath does and appends the missing ones as last children; a
// non-empty text becomes the last element's text. Returns that element. A segment that is not an
// element name, or whose prefix is not declared, throws EKLXmlError.
xmlNode* SetNodeByPath(xmlNode* start, const QString& path, const QString& text);
