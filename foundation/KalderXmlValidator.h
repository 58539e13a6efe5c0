#pragma once
#include "foundation/KalderClasses.h"

#include <QByteArray>
#include <QString>

#include <memory>

class THttpClient;

enum TKLXMLValidateResult { vrNone = 0, vrExc, vrXMLValid, vrXMLErr, vrXMLInv, vrXSDErr, vrXSDInv };
enum TFileSource { fsNone = 0, fsURL, fsPath, fsStream, fsString };
enum TSAXParseError { speNone = 0, speError, speFatalErr, speIgnWarn };

// One message of the parser or of the schema check, where it was found.
class TKLXMLSAXParseError
{
public:
    TKLXMLSAXParseError();
    void Clear();

    TSAXParseError ErrorType;
    int ErrorCode;
    QString ErrorMessage;
    int Line;
    int LinePos;
    QString PublicId;
    QString SystemId;
};

// Checks an XML document against one XSD schema and keeps every message with its position.
// The document is read as a stream and never held as a tree, so files of hundreds of megabytes
// validate in memory that does not grow with them. Schemas import each other by web address:
// those addresses are answered from the XML catalog beside the schemas (or the one set here),
// and nothing a schema or document names is ever fetched from the network.
class TKLXMLSAXValidator
{
public:
    // Downloaded schemas larger than this are refused.
    static constexpr qint64 MaxSchemaDownloadSize = 16LL * 1024 * 1024;
    static constexpr int SchemaDownloadTimeoutSec = 120;

    TKLXMLSAXValidator();
    ~TKLXMLSAXValidator();
    Q_DISABLE_COPY_MOVE(TKLXMLSAXValidator)

    void ClearOutput();
    // sFile is a file path (fsPath) or the XML text itself (fsString); sSchema a file path
    // (fsPath) or an address (fsURL). Never throws and never returns vrNone.
    [[nodiscard]] TKLXMLValidateResult Validate(const QString& sFile, TFileSource pFileSource,
                                                const QString& sSchema, TFileSource pSchemaSource,
                                                QString& sExc);

    // The XML catalog mapping schema addresses to local files. Empty (the default): the file
    // "catalog.xml" in the folder of a schema given by path, when there is one.
    void SetCatalogFile(const QString& fileName);
    [[nodiscard]] QString CatalogFile() const;

    // The client of schema downloads, for its CA file and time-outs.
    [[nodiscard]] THttpClient& HttpClient() const;

    [[nodiscard]] const TKLObjectList<TKLXMLSAXParseError>& ParseErrList() const;
    [[nodiscard]] int ErrorsCount() const;
    [[nodiscard]] int FatalErrorsCount() const;
    [[nodiscard]] int WarningsCount() const;

private:
    [[nodiscard]] bool DownloadFile(const QString& url, QByteArray& buffer, QString& message);
    [[nodiscard]] int CountOf(TSAXParseError errorType) const;

    std::unique_ptr<THttpClient> clHttp;
    QString fCatalogFile;
    TKLObjectList<TKLXMLSAXParseError> fParseErrList;
};
