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
    // The document's text in UTF-8 as one string and as lines; empty without a document.
    [[nodiscard]] QString Text() const;
    [[nodiscard]] QStringList XML() const;
    [[nodiscard]] xmlNode* Root() const;

private:
    void LoadFromDevice(QIODevice& stream, const QString& encoding, const QString& source);

    TXmlDocHandle fIntf;
};

