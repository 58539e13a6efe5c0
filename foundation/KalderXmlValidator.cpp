/*
 * Validates one XML document against an XSD schema with libxml2 and records what the parser and
 * the schema check report. Validate checks its arguments and gets the schema from a file or a
 * download through the HTTP client. It parses the schema as a tree, gives it a base address,
 * requires a targetNamespace, and compiles it under a TResourceGate that answers imports from an
 * XML catalog. The document is then streamed through a SAX parser with the compiled schema plugged
 * in, and each message lands in fParseErrList. libxml2's entity loader and error handler are
 * library-wide, so TLibXmlScope swaps them for each phase, and the loader reaches the current gate
 * through the thread_local ActiveGate.
 */
#include "foundation/KalderXmlValidator.h"

#include "foundation/KalderBaseXml.h"
#include "foundation/KalderFunParms.h"
#include "platform/THttpClient.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <curl/curl.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <utility>

namespace {

QString FromUtf8(const char* text)
{
    // libxml2 leaves message and file fields null at times; null becomes an empty string, so
    // callers pass those fields unchecked.
    return QString::fromUtf8(text ? text : "");
}

QString FromXmlText(const xmlChar* text)
{
    return FromUtf8(reinterpret_cast<const char*>(text));
}

// Which outside resources libxml2 may open while a validation runs. While the schema is read,
// its imports and includes come from the catalog or from local files; addresses outside the
// catalog are refused, so a schema can never make us go to the network. While the document is
// read nothing outside it may be opened at all.
struct TResourceGate
{
    // Null when no catalog was loaded; the loader then decides only by locality and fLocalFiles.
    xmlCatalog* fCatalog = nullptr;
    // Validate sets this to false before the document parse, and from then on the loader refuses
    // every request.
    bool fSchemaPhase = true;
    // A schema from the web may use the catalog but no other file of this machine.
    bool fLocalFiles = true;
    // Refused addresses in the order they were asked for. After a failed schema compile they are
    // reported ahead of the schema messages.
    QStringList fRefused;
};

// The entity loader receives only the parser context, so it finds the current gate through this
// pointer. Being thread_local, each thread's validation sees only its own gate.
thread_local TResourceGate* ActiveGate = nullptr;

bool IsLocalAddress(const QByteArray& address)
{
    // The scheme must be at least two characters long, so a drive letter such as "C:/x" is not
    // taken for one. No scheme, or "file:", counts as local, while "http:" does not.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+):"));
    const QRegularExpressionMatch match = scheme.match(QString::fromUtf8(address));
    return !match.hasMatch() || match.captured(1).compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}

xmlParserInputPtr GatedEntityLoader(const char* url, const char* id, xmlParserCtxtPtr context)
{
    TResourceGate* gate = ActiveGate;
    const QByteArray address(url ? url : "");
    // With no gate (a load outside any validation), in the document phase, or with an empty
    // address, nothing is opened. The address is recorded whenever a gate exists.
    if (gate == nullptr || !gate->fSchemaPhase || address.isEmpty()) {
        if (gate != nullptr)
            gate->fRefused.append(QString::fromUtf8(address));
        return nullptr;
    }
    TXmlCharHandle resolved;
    // The catalog is asked by URI first, then as a public and system identifier pair.
    if (gate->fCatalog != nullptr) {
        resolved.reset(xmlACatalogResolveURI(gate->fCatalog, reinterpret_cast<const xmlChar*>(url)));
        if (!resolved)
            resolved.reset(xmlACatalogResolve(gate->fCatalog, reinterpret_cast<const xmlChar*>(id),
                                              reinterpret_cast<const xmlChar*>(url)));
    }
    // A catalog answer replaces the requested address.
    const QByteArray target = resolved ? QByteArray(reinterpret_cast<const char*>(resolved.get())) : address;
    // A catalog answer that points to the web is refused. So is an unresolved local name when the
    // schema was downloaded. For example, an import of "types.xsd" that is not in the catalog
    // fails for a schema given by address but opens for a schema given by path.
    if (!IsLocalAddress(target) || (!resolved && !gate->fLocalFiles)) {
        gate->fRefused.append(QString::fromUtf8(address));
        return nullptr;
    }
    return xmlNewInputFromFile(context, target.constData());
}

// libxml2's entity loader and its structured error handler are settings of the whole library;
// a validation installs its own for its duration and puts back whatever was there.
class TLibXmlScope
{
public:
    // Each scope saves exactly what it replaces, so scopes can nest as long as they end in reverse
    // order.
    TLibXmlScope(TResourceGate& gate, void* errorContext, xmlStructuredErrorFunc errorHandler)
        : fOldGate(ActiveGate),
          fOldLoader(xmlGetExternalEntityLoader()),
          fOldErrorContext(xmlStructuredErrorContext),
          fOldErrorHandler(xmlStructuredError)
    {
        ActiveGate = &gate;
        xmlSetExternalEntityLoader(GatedEntityLoader);
        xmlSetStructuredErrorFunc(errorContext, errorHandler);
    }
    // Restores in reverse order of installation, leaving the gate pointer for last.
    ~TLibXmlScope()
    {
        xmlSetStructuredErrorFunc(fOldErrorContext, fOldErrorHandler);
        xmlSetExternalEntityLoader(fOldLoader);
        ActiveGate = fOldGate;
    }
    Q_DISABLE_COPY_MOVE(TLibXmlScope)

private:
    TResourceGate* fOldGate;
    xmlExternalEntityLoader fOldLoader;
    void* fOldErrorContext;
    xmlStructuredErrorFunc fOldErrorHandler;
};

// Schema compile messages are kept as plain text, not as records, since they end up joined into
// sExc.
void CollectSchemaMessage(void* context, xmlError* error)
{
    if (error == nullptr || error->message == nullptr)
        return;
    auto* messages = static_cast<QStringList*>(context);
    QString text = FromUtf8(error->message).trimmed();
    // A line of 0 means libxml2 has no position, so nothing is appended.
    if (error->line > 0)
        text = QStringLiteral("%1 (%2, wiersz %3)").arg(text, FromUtf8(error->file)).arg(error->line);
    messages->append(text);
}

// What the document parse reports back: the parser's and the schema check's messages go to the
// list, read failures and refused entities to the shared state.
struct TDocumentState : TXmlDeviceParse
{
    // Null until the parser exists; AppendMessage then falls back to the error's own position.
    xmlParserCtxt* fParser = nullptr;
    // Points at the validator's fParseErrList, so the document's messages go straight into the
    // result.
    TKLObjectList<TKLXMLSAXParseError>* fMessages = nullptr;
};

// Warnings map to speIgnWarn. XML_ERR_NONE and any unlisted level give speNone, and AppendMessage
// drops those.
TSAXParseError ErrorTypeOf(xmlErrorLevel level)
{
    switch (level) {
    case XML_ERR_FATAL:
        return speFatalErr;
    case XML_ERR_ERROR:
        return speError;
    case XML_ERR_WARNING:
        return speIgnWarn;
    case XML_ERR_NONE:
        break;
    }
    return speNone;
}

void AppendMessage(TDocumentState& state, const xmlError* error, bool atParserPosition)
{
    const TSAXParseError type = ErrorTypeOf(error->level);
    if (type == speNone)
        return;
    auto record = std::make_unique<TKLXMLSAXParseError>();
    record->ErrorType = type;
    record->ErrorCode = error->code;
    record->ErrorMessage = FromUtf8(error->message).trimmed();
    record->Line = error->line;
    // In libxml2 parser errors, int2 carries the column.
    record->LinePos = error->int2;
    record->SystemId = FromUtf8(error->file);
    // The schema check runs on the parser's events without a tree, so its messages carry no
    // position of their own: the parser's position is where the element was read.
    if (atParserPosition && state.fParser != nullptr && state.fParser->input != nullptr) {
        record->Line = state.fParser->input->line;
        record->LinePos = state.fParser->input->col;
    }
    // The list takes ownership of the record.
    state.fMessages->Add(std::move(record));
}

// Used for the parser's own errors, which carry their own positions.
void CollectParserMessage(void* context, xmlError* error)
{
    if (error != nullptr)
        AppendMessage(*static_cast<TDocumentState*>(context), error, false);
}

// Used for schema check errors, which take the parser's current position instead.
void CollectValidityMessage(void* context, xmlError* error)
{
    if (error != nullptr)
        AppendMessage(*static_cast<TDocumentState*>(context), error, true);
}

// Gives the schema check the parser's current file and line. It returns -1 when the parser has no
// input, and then no position is reported.
int LocateInParser(void* context, const char** file, unsigned long* line)
{
    const auto* parser = static_cast<const xmlParserCtxt*>(context);
    if (parser == nullptr || parser->input == nullptr)
        return -1;
    *file = parser->input->filename;
    *line = static_cast<unsigned long>(parser->input->line);
    return 0;
}

bool HasNoFileName(const QString& path)
{
    // A blank path, a path ending in either separator, or an existing directory all count as
    // having no file name. For example, "schemas/" and "   " are rejected.
    return path.trimmed().isEmpty() || path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))
           || QFileInfo(path).isDir();
}

// A document that is not well-formed is described by its first fatal error and where it stands.
QString FatalErrorText(const TKLObjectList<TKLXMLSAXParseError>& messages)
{
    // Only the first fatal record is used. The generic text covers a parse that failed without
    // recording one.
    for (const auto& record : messages) {
        if (record->ErrorType == speFatalErr)
            return QStringLiteral("%1 (wiersz %2, kolumna %3)")
                .arg(record->ErrorMessage)
                .arg(record->Line)
                .arg(record->LinePos);
    }
    return QStringLiteral("Dokument XML nie jest poprawnie zbudowany.");
}

// These codes mean no connection was made or the transfer broke, and the message then names the
// address. Other curl failures get the generic wording.
bool IsConnectionFailure(int curlCode)
{
    switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return true;
    default:
        return false;
    }
}

} // namespace

TKLXMLSAXParseError::TKLXMLSAXParseError()
{
    // A new record starts at speNone, with -1 as its code, line and column.
    Clear();
}

void TKLXMLSAXParseError::Clear()
{
    ErrorType = speNone;
    ErrorCode = -1;
    ErrorMessage.clear();
    Line = -1;
    LinePos = -1;
    PublicId.clear();
    SystemId.clear();
}

TKLXMLSAXValidator::TKLXMLSAXValidator()
    : clHttp(std::make_unique<THttpClient>())
{
    // Both limits come from the class constants and apply to every schema download.
    clHttp->SetMaxResponseSize(MaxSchemaDownloadSize);
    clHttp->SetTotalTimeoutSec(SchemaDownloadTimeoutSec);
}

TKLXMLSAXValidator::~TKLXMLSAXValidator() = default;

void TKLXMLSAXValidator::ClearOutput()
{
    // Validate calls this only after the schema has compiled, so any failure before that leaves
    // the previous run's list in place.
    fParseErrList.Clear();
}

void TKLXMLSAXValidator::SetCatalogFile(const QString& fileName)
{
    fCatalogFile = fileName;
}

QString TKLXMLSAXValidator::CatalogFile() const
{
    return fCatalogFile;
}

THttpClient& TKLXMLSAXValidator::HttpClient() const
{
    return *clHttp;
}

const TKLObjectList<TKLXMLSAXParseError>& TKLXMLSAXValidator::ParseErrList() const
{
    return fParseErrList;
}

int TKLXMLSAXValidator::CountOf(TSAXParseError errorType) const
{
    int count = 0;
    // A linear pass; each count call walks the whole list.
    for (const auto& record : fParseErrList) {
        if (record->ErrorType == errorType)
            ++count;
    }
    return count;
}

int TKLXMLSAXValidator::ErrorsCount() const
{
    return CountOf(speError);
}

int TKLXMLSAXValidator::FatalErrorsCount() const
{
    return CountOf(speFatalErr);
}

int TKLXMLSAXValidator::WarningsCount() const
{
    return CountOf(speIgnWarn);
}

bool TKLXMLSAXValidator::DownloadFile(const QString& url, QByteArray& buffer, QString& message)
{
    message.clear();
    // HTTP errors are caught inside and other standard exceptions outside. Each failure becomes a
    // message and false, so nothing std-derived escapes.
    try {
        buffer.clear();
        THttpRequest request;
        request.Url = url;
        try {
            const THttpResponse& response = clHttp->Send(request);
            // Lets pending events run after the blocking request, but not user input, and only
            // when an application object exists.
            if (QCoreApplication::instance() != nullptr)
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            // Only 200 succeeds; any other status, redirects included, fails. For example, 404
            // with "Not Found" gives "(http = 404: Not Found)", and an empty reason phrase gives
            // "(http = 404)".
            if (response.StatusCode == 200) {
                buffer = response.Body;
                // The body is taken before ClearResponse, since response is a reference the client
                // returned.
                clHttp->ClearResponse();
                return true;
            }
            message = QStringLiteral("Próba pobrania pliku nie powiodła się (http = %1%2).")
                          .arg(response.StatusCode)
                          .arg(response.ReasonPhrase.isEmpty() ? QString() : QStringLiteral(": ") + response.ReasonPhrase);
            return false;
        } catch (const EKLHttpError& e) {
            message = IsConnectionFailure(e.CurlCode())
                          ? QStringLiteral("Błąd połączenia (socket error) podczas próby pobrania pliku (adres: %1): %2")
                                .arg(url, e.Message())
                          : QStringLiteral("Próba pobrania pliku wywołała wyjątek: %1").arg(e.Message());
            return false;
        }
    } catch (const std::exception& e) {
        message = QStringLiteral("Próba pobrania pliku zakończyła się niespodziewanym wyjątkiem: %1").arg(FromUtf8(e.what()));
        return false;
    }
}

TKLXMLValidateResult TKLXMLSAXValidator::Validate(const QString& sFile, TFileSource pFileSource, const QString& sSchema,
                                                  TFileSource pSchemaSource, QString& sExc)
{
    sExc.clear();
    try {
        // The schema source is checked first, so when both sources are wrong the result is
        // vrXSDErr.
        if (pSchemaSource != fsURL && pSchemaSource != fsPath) {
            sExc = QStringLiteral("Błędne źródło schemy (Ord(pSchemaSource)=%1).").arg(int(pSchemaSource));
            return vrXSDErr;
        }
        if (pFileSource != fsPath && pFileSource != fsString) {
            sExc = QStringLiteral("Błędne źródło pliku (Ord(pFileSource)=%1).").arg(int(pFileSource));
            return vrXMLErr;
        }
        if (pSchemaSource == fsPath) {
            if (HasNoFileName(sSchema)) {
                sExc = QStringLiteral("Nie podano nazwy pliku schemy.");
                return vrXSDErr;
            }
            if (!QFileInfo::exists(sSchema)) {
                sExc = QStringLiteral("Wskazany plik schemy nie istnieje (plik: %1).").arg(sSchema);
                return vrXSDErr;
            }
        }
        // isFile rather than exists, so a directory path is refused here.
        if (pFileSource == fsPath && !QFileInfo(sFile).isFile()) {
            sExc = QStringLiteral("Wskazany plik .xml nie istnieje (plik: %1).").arg(sFile);
            return vrXMLErr;
        }
        // Only empty text is refused; text with no markup passes here and fails in the parser.
        if (pFileSource == fsString && sFile.isEmpty()) {
            sExc = QStringLiteral("Wskazany tekst jest pusty.");
            return vrXMLErr;
        }

        // The schema's bytes.
        QByteArray schemaBuffer;
        // The schema's base address, against which relative imports are resolved. It is the
        // address itself for a download and the absolute path in file-name encoding for a file.
        QByteArray schemaBase;
        if (pSchemaSource == fsURL) {
            QString message;
            if (!DownloadFile(sSchema, schemaBuffer, message)) {
                sExc = QStringLiteral("Nieudana próba pobrania pliku schemy (%1).").arg(message);
                return vrXSDErr;
            }
            schemaBase = sSchema.toUtf8();
        } else {
            QFile file(sSchema);
            if (!file.open(QIODevice::ReadOnly)) {
                sExc = QStringLiteral("Błąd odczytu pliku schemy.");
                return vrXSDErr;
            }
            schemaBuffer = file.readAll();
            schemaBase = QFile::encodeName(QFileInfo(sSchema).absoluteFilePath());
        }

        // The schema as a document; it stays alive while the compiled schema points into it.
        TKLBaseXml schemaXml;
        try {
            QBuffer stream(&schemaBuffer);
            stream.open(QIODevice::ReadOnly);
            // The schema is loaded as a full tree; only the document is streamed.
            schemaXml.LoadFromStream(stream);
        } catch (const std::exception&) {
            sExc = QStringLiteral("Błąd odczytu pliku schemy.");
            return vrXSDErr;
        }
        xmlDoc* schemaDocument = schemaXml.Intf();
        // Imports and includes with relative addresses are found from here.
        if (schemaDocument->URL != nullptr)
            xmlFree(const_cast<xmlChar*>(schemaDocument->URL));
        // The old URL is freed first, and the document owns the copy from here on.
        schemaDocument->URL = xmlStrdup(reinterpret_cast<const xmlChar*>(schemaBase.constData()));

        QString targetNamespace;
        for (const xmlAttr* attribute = schemaXml.Root()->properties; attribute != nullptr; attribute = attribute->next) {
            // The attribute's local name is compared in upper case, so "targetnamespace" also
            // matches. An empty value is treated as missing.
            if (FromXmlText(attribute->name).toUpper() == QLatin1String("TARGETNAMESPACE")) {
                targetNamespace = NodeText(reinterpret_cast<const xmlNode*>(attribute));
                break;
            }
        }
        if (targetNamespace.isEmpty()) {
            sExc = QStringLiteral("Root pliku schemy nie zawiera atrybutu targetNamespace.");
            return vrXSDErr;
        }

        // The catalog that answers the schemas' web addresses offline.
        QString catalogFile = fCatalogFile;
        // Only a schema given by path looks for a catalog beside it; a downloaded schema uses only
        // the catalog set on the validator.
        if (catalogFile.isEmpty() && pSchemaSource == fsPath) {
            const QString beside = QFileInfo(sSchema).absoluteDir().filePath(QStringLiteral("catalog.xml"));
            if (QFileInfo::exists(beside))
                catalogFile = beside;
        }
        TXmlCatalogHandle catalog;
        if (!catalogFile.isEmpty()) {
            // A catalog that was set or found but is not a file fails the whole validation rather
            // than being skipped.
            if (!QFileInfo(catalogFile).isFile()) {
                sExc = QStringLiteral("Wskazany plik katalogu schem nie istnieje (plik: %1).").arg(catalogFile);
                return vrXSDErr;
            }
            catalog.reset(xmlLoadACatalog(QFile::encodeName(QFileInfo(catalogFile).absoluteFilePath()).constData()));
            if (!catalog) {
                sExc = QStringLiteral("Błąd odczytu katalogu schem (plik: %1).").arg(catalogFile);
                return vrXSDErr;
            }
        }

        TResourceGate gate;
        gate.fCatalog = catalog.get();
        // A downloaded schema may reach files of this machine only through catalog answers.
        gate.fLocalFiles = pSchemaSource == fsPath;
        TXmlSchemaHandle schema;
        {
            QStringList schemaMessages;
            // The scope sends library-wide errors raised during the compile to the same list as
            // the parser context's own handler below.
            TLibXmlScope scope(gate, &schemaMessages, CollectSchemaMessage);
            TXmlSchemaParserCtxtHandle schemaParser(xmlSchemaNewDocParserCtxt(schemaDocument));
            if (!schemaParser)
                throw EKLXmlError(QStringLiteral("Brak pamięci na analizę schemy."));
            xmlSchemaSetParserStructuredErrors(schemaParser.get(), CollectSchemaMessage, &schemaMessages);
            schema.reset(xmlSchemaParse(schemaParser.get()));
            if (!schema) {
                // Each address is prepended in turn, so they end up in reverse order ahead of the
                // compile messages. For example, refused a then b gives b, a, then the messages.
                for (const QString& address : std::as_const(gate.fRefused))
                    schemaMessages.prepend(QStringLiteral("Adres spoza katalogu schem nie jest odczytywany: %1").arg(address));
                if (schemaMessages.isEmpty())
                    schemaMessages.append(QStringLiteral("Schema nie jest poprawna."));
                sExc = schemaMessages.join(QLatin1Char('\n'));
                return vrXSDInv;
            }
        }

        // The document, read as a stream straight from its source.
        QFile file;
        QByteArray text;
        QBuffer textStream;
        QIODevice* source = nullptr;
        if (pFileSource == fsPath) {
            file.setFileName(sFile);
            if (!file.open(QIODevice::ReadOnly)) {
                sExc = QStringLiteral("Próba wczytania wskazanego pliku do bufora wywołała wyjątek: %1.").arg(file.errorString());
                return vrXMLErr;
            }
            source = &file;
        } else {
            text = sFile.toUtf8();
            textStream.setBuffer(&text);
            textStream.open(QIODevice::ReadOnly);
            source = &textStream;
        }

        ClearOutput();
        try {
            // From here on the loader refuses every outside resource, including any the document's
            // DTD names.
            gate.fSchemaPhase = false;
            TDocumentState state;
            state.fStream = source;
            state.fMessages = &fParseErrList;
            // The schema scope has already ended, so this one installs the document collectors
            // over the original handlers, not over the schema ones.
            TLibXmlScope scope(gate, &state, CollectParserMessage);

            // A handler of our own that builds nothing, so memory does not grow with the document.
            xmlSAXHandler sax{};
            // Only the callbacks that RefuseXmlEntities fills are set, and the magic value marks
            // the handler as SAX2.
            sax.initialized = XML_SAX2_MAGIC;
            RefuseXmlEntities(sax);
            TXmlParserCtxtHandle parser(xmlCreateIOParserCtxt(&sax, nullptr, ReadXmlDevice, nullptr,
                                                              static_cast<TXmlDeviceParse*>(&state),
                                                              XML_CHAR_ENCODING_NONE));
            if (!parser)
                throw EKLXmlError(QStringLiteral("Brak pamięci na analizę dokumentu XML."));
            state.fParser = parser.get();
            // The state is also reachable through the context's _private, next to the read
            // callback's own argument.
            parser->_private = static_cast<TXmlDeviceParse*>(&state);
            // Outside files must not make us read local files or the network.
            int options = XML_PARSE_NONET;
            if (pFileSource == fsString) {
                // The text is Unicode already: the encoding its declaration names no longer applies.
                TXmlCharEncodingHandle handler(xmlFindCharEncodingHandler("UTF-8"));
                if (!handler || xmlSwitchToEncoding(parser.get(), handler.get()) != 0)
                    throw EKLXmlError(QStringLiteral("Nie można ustawić kodowania UTF-8."));
                handler.release();  // the parser frees it from here on
                // With this option, a declaration such as encoding="windows-1250" in the text is
                // not applied to bytes that are already UTF-8.
                options |= XML_PARSE_IGNORE_ENC;
            }
            xmlCtxtUseOptions(parser.get(), options);

            TXmlSchemaValidCtxtHandle validation(xmlSchemaNewValidCtxt(schema.get()));
            if (!validation)
                throw EKLXmlError(QStringLiteral("Brak pamięci na sprawdzenie dokumentu XML."));
            xmlSchemaSetValidStructuredErrors(validation.get(), CollectValidityMessage, &state);
            // The locator is what lets CollectValidityMessage report where the parser stands.
            xmlSchemaValidateSetLocator(validation.get(), LocateInParser, parser.get());
            // The plug puts the schema check between the parser and its handler, so the document
            // is checked as it is read.
            TXmlSchemaSAXPlugHandle plug(xmlSchemaSAXPlug(validation.get(), &parser->sax, &parser->userData));
            if (!plug)
                throw EKLXmlError(QStringLiteral("Nie można włączyć sprawdzania dokumentu XML schemą."));

            // The return value is not used; the outcome is read from wellFormed and from the
            // collected messages.
            xmlParseDocument(parser.get());
            // The parser keeps entity declarations in a document of its own even without a tree.
            TXmlDocHandle strayDocument(parser->myDoc);
            parser->myDoc = nullptr;
            const bool wellFormed = parser->wellFormed != 0;
            // The plug is removed before the results are judged, while the parser it points into
            // still exists.
            plug.reset();

            // The order decides which failure wins: a read failure, then a refused entity, then a
            // document that is not well-formed.
            if (!state.fReadError.isEmpty()) {
                sExc = QStringLiteral("Błąd odczytu dokumentu XML: %1").arg(state.fReadError);
                return vrXMLErr;
            }
            if (!state.fRefusedEntity.isEmpty()) {
                // A refused entity is also recorded as a fatal message, so the list shows where
                // the declaration stands.
                auto record = std::make_unique<TKLXMLSAXParseError>();
                record->ErrorType = speFatalErr;
                record->ErrorCode = XML_ERR_USER_STOP;
                record->ErrorMessage = QStringLiteral("Niedozwolona deklaracja encji „%1”.").arg(state.fRefusedEntity);
                record->Line = state.fEntityLine;
                record->LinePos = state.fEntityColumn;
                fParseErrList.Add(std::move(record));
                sExc = QStringLiteral("Niedozwolona deklaracja encji „%1” w dokumencie XML.").arg(state.fRefusedEntity);
                return vrXMLErr;
            }
            if (!wellFormed) {
                sExc = FatalErrorText(fParseErrList);
                return vrXMLErr;
            }
        } catch (const std::exception& e) {
            sExc = QStringLiteral("Niespodziewany wyjątek podczas parsowania: %1").arg(FromUtf8(e.what()));
            return vrExc;
        }
        // Any record makes the document invalid, a warning included. For example, a single
        // speIgnWarn gives vrXMLInv.
        return fParseErrList.Count() > 0 ? vrXMLInv : vrXMLValid;
    } catch (const std::exception& e) {
        sExc = FromUtf8(e.what());
        return vrExc;
    } catch (...) {
        // Catching everything keeps any exception from leaving Validate.
        sExc = QStringLiteral("Nieznany wyjątek podczas sprawdzania dokumentu XML.");
        return vrExc;
    }
}
