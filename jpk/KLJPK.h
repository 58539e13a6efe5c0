#pragma once
#include "platform/THttpClient.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;
class QJsonObject;

// The gateway's base addresses; the settings start from these.
inline const QString KLJPKDefaultServerAddr = QStringLiteral("https://e-dokumenty.mf.gov.pl");
inline const QString KLJPKDefaultServerTestAddr = QStringLiteral("https://test-e-dokumenty.mf.gov.pl");

// The receipt states of a Status "Code", as the document model names them.
inline const QString PotwierdzonyWaitCodes = QStringLiteral("100,101,102,120,301,302,303");
inline const QString PotwierdzonyOkCodes = QStringLiteral("200");
inline const QString PotwierdzonyErrorCodes = QStringLiteral(
    "110,300,401,403,404,405,406,407,408,409,410,411,412,413,414,415,417,418,419,420,422,423,424,425,426");
// Still processing, no receipt yet.
[[nodiscard]] const QStringList& GatewayStatusPendingCodes();
// Processing ended; the receipt is available.
[[nodiscard]] const QStringList& GatewayStatusUPOCodes();
// Processing ended with an error.
[[nodiscard]] const QStringList& GatewayStatusErrorCodes();

// The last transport failure of a worker's client; ErrorCode -1 means none was recorded.
struct TSBBHttpErrDetails
{
    int ErrorCode = -1;
    bool Fatal = false;
    bool Remote = false;
    void Clear();
};

// What the gateway requests need of a prepared sending: the signed InitUpload document, which is
// posted byte for byte, and the encrypted parts, which are streamed one by one.
class TKLUploadSource
{
public:
    virtual ~TKLUploadSource() = default;
    [[nodiscard]] virtual QByteArray InitUploadSigned() const = 0;
    [[nodiscard]] virtual qsizetype PartCount() const = 0;
    [[nodiscard]] virtual QString PartName(qsizetype index) const = 0;
    // The part's bytes, open for reading at their start.
    [[nodiscard]] virtual std::unique_ptr<QIODevice> OpenPart(qsizetype index) const = 0;
};

// ---------------------------------------------------------------------------------------------
// InitUploadSigned

enum TIUSSendResult { iussrOk, iussrNoIUWrkObj, iussrExc, iussrParseErr };

struct TIUSRespHeadLstElem
{
    QString Key;
    QString Value;
};

struct TIUSRespRequestToUploadFile
{
    QString BlobName;
    QString FileName;
    QString Url;
    QString Method;
    QList<TIUSRespHeadLstElem> HeaderList;
    void Clear();
    [[nodiscard]] int GetHeaderKeyIdx(const QString& sKey, bool bCaseSens) const;
};

class TIUSRequest
{
public:
    [[nodiscard]] TKLUploadSource* InitUploadWrkObjPtr() const { return fInitUploadWrkObjPtr; }
    void SetInitUploadWrkObjPtr(TKLUploadSource* value) { fInitUploadWrkObjPtr = value; }
    [[nodiscard]] QString CharSet() const { return fCharSet; }
    void SetCharSet(const QString& value) { fCharSet = value; }
    [[nodiscard]] QString ContentType() const { return fContentType; }
    void SetContentType(const QString& value) { fContentType = value; }
    // The signed InitUpload document; empty without a source.
    [[nodiscard]] QByteArray Body() const;
    [[nodiscard]] int GetJPKPartIdxByFileName(const QString& sPartName) const;

private:
    TKLUploadSource* fInitUploadWrkObjPtr = nullptr;
    QString fCharSet = QStringLiteral("utf-8");
    QString fContentType = QStringLiteral("application/xml");
};

struct TIUSResponse
{
    int StatusCode = -1;
    QString StatusText;
    QStringList Header;
    QByteArray Body;
    QString JSON;
    QString ReferenceNumber;
    int TimeoutInSec = 0;
    QList<TIUSRespRequestToUploadFile> RequestToUploadFileList;
    QString Message;
    QString Code;
    QStringList Errors;
    QString RequestId;
    void Clear();
};

class TKLInitUploadSignedWrk
{
public:
    TKLInitUploadSignedWrk();
    Q_DISABLE_COPY_MOVE(TKLInitUploadSignedWrk)

    void Clear();
    void ResetParams();
    void ClearInputData();
    void ClearOutputData();
    [[nodiscard]] TIUSSendResult SendIUSRequest(TKLUploadSource* pIUWrkObj, QString& sExc);

    [[nodiscard]] THttpClient& HttpSBB() { return fHttpSBB; }
    [[nodiscard]] QString HttpMethod() const { return fHttpMethod; }
    void SetHttpMethod(const QString& value) { fHttpMethod = value; }
    [[nodiscard]] bool TestMode() const { return fTestMode; }
    void SetTestMode(bool value) { fTestMode = value; }
    [[nodiscard]] bool ValidateQSig() const { return fValidateQSig; }
    void SetValidateQSig(bool value) { fValidateQSig = value; }
    [[nodiscard]] QString ServerAddr() const { return fServerAddr; }
    void SetServerAddr(const QString& value) { fServerAddr = value; }
    [[nodiscard]] QString ServerTestAddr() const { return fServerTestAddr; }
    void SetServerTestAddr(const QString& value) { fServerTestAddr = value; }
    [[nodiscard]] QString ServiceAddr() const { return fServiceAddr; }
    void SetServiceAddr(const QString& value) { fServiceAddr = value; }
    [[nodiscard]] TIUSRequest& Request() { return fRequest; }
    [[nodiscard]] TIUSResponse& Response() { return fResponse; }
    [[nodiscard]] const TIUSResponse& Response() const { return fResponse; }
    [[nodiscard]] QString HttpAddr() const;
    [[nodiscard]] const TSBBHttpErrDetails& HttpSBBLastError() const { return fHttpSBBLastErr; }

    // 0 read, 1 exception (text set), 2 not a JSON object, 3 required keys missing (named in sExc).
    [[nodiscard]] int ParseUploadInstructions(QString& sExc);
    [[nodiscard]] int ParseErrorResponse(int status, QString& sExc);

private:
    THttpClient fHttpSBB;
    QString fHttpMethod;
    bool fTestMode = true;
    bool fValidateQSig = false;
    QString fServerAddr;
    QString fServerTestAddr;
    QString fServiceAddr;
    TIUSRequest fRequest;
    TIUSResponse fResponse;
    TSBBHttpErrDetails fHttpSBBLastErr;
};

// ---------------------------------------------------------------------------------------------
// Blob upload

enum TPBSendResult { pbsrOk, pbsrErrParseOk, pbsrErrParseErr, pbsrExc, pbsrErrSendParams, pbsrNoIUSObj, pbsrNoFiles2Send };

class TKLPutBlobWrk
{
public:
    TKLPutBlobWrk();
    Q_DISABLE_COPY_MOVE(TKLPutBlobWrk)

    void Clear();
    void ClearOutputData();
    [[nodiscard]] TPBSendResult SendPBRequest(TKLInitUploadSignedWrk* pIUSObj, QString& sExc);

    [[nodiscard]] THttpClient& HttpSBB() { return fHttpSBB; }
    [[nodiscard]] TKLInitUploadSignedWrk* InitUploadSignedObjPtr() const { return fInitUploadSignedWrkObjPtr; }
    [[nodiscard]] int ErrPartIdx() const { return fErrPartIdx; }
    [[nodiscard]] int RespStatusCode() const { return fRespStatusCode; }
    [[nodiscard]] QString RespStatusText() const { return fRespStatusText; }
    [[nodiscard]] QByteArray RespXML() const { return fRespXML; }
    [[nodiscard]] QString RespErrCode() const { return fRespErrCode; }
    [[nodiscard]] QString RespErrMessage() const { return fRespErrMessage; }
    [[nodiscard]] const TSBBHttpErrDetails& HttpSBBLastError() const { return fHttpSBBLastErr; }
    // Spelled as the callers know it.
    [[nodiscard]] QString ReferenceNumebr() const;
    [[nodiscard]] int PartsToSendCount() const;
    [[nodiscard]] QString BlobsList() const;
    [[nodiscard]] QStringList BlobNames() const;

    // 0 read, 2 no document, 3 Code or Message missing, 1 exception.
    [[nodiscard]] int ParseBlobError(QString& sExc);

private:
    THttpClient fHttpSBB;
    TKLInitUploadSignedWrk* fInitUploadSignedWrkObjPtr = nullptr;
    int fErrPartIdx = -1;
    int fRespStatusCode = -1;
    QString fRespStatusText;
    QByteArray fRespXML;
    QString fRespErrCode;
    QString fRespErrMessage;
    TSBBHttpErrDetails fHttpSBBLastErr;
    const QList<TIUSRespRequestToUploadFile>* fRequestToUploadFileList = nullptr;
};

// ---------------------------------------------------------------------------------------------
// FinishUpload

enum TFUSendResult { fusrParseOk, fusrParseErr, fusrNoPBObj, fusrErrSendParams, fusrExc };

class TKLFinishUploadWrk
{
public:
    TKLFinishUploadWrk();
    Q_DISABLE_COPY_MOVE(TKLFinishUploadWrk)

    void ResetParams();
    void Clear();
    void ClearOutputData();
    [[nodiscard]] TFUSendResult SendFURequest(TKLPutBlobWrk* pPBObj, QString& sExc);

    [[nodiscard]] THttpClient& HttpSBB() { return fHttpSBB; }
    [[nodiscard]] const THttpClient& HttpSBB() const { return fHttpSBB; }
    [[nodiscard]] TKLPutBlobWrk* PutBlobWrkObjPtr() const { return fPutBlobWrkObjPtr; }
    [[nodiscard]] QString HttpMethod() const { return fHttpMethod; }
    void SetHttpMethod(const QString& value) { fHttpMethod = value; }
    [[nodiscard]] bool TestMode() const { return fTestMode; }
    void SetTestMode(bool value) { fTestMode = value; }
    [[nodiscard]] QString ServerAddr() const { return fServerAddr; }
    void SetServerAddr(const QString& value) { fServerAddr = value; }
    [[nodiscard]] QString ServerTestAddr() const { return fServerTestAddr; }
    void SetServerTestAddr(const QString& value) { fServerTestAddr = value; }
    [[nodiscard]] QString ServiceAddr() const { return fServiceAddr; }
    void SetServiceAddr(const QString& value) { fServiceAddr = value; }
    [[nodiscard]] QString HttpAddr() const;
    [[nodiscard]] const TSBBHttpErrDetails& HttpSBBLastError() const { return fHttpSBBLastErr; }
    [[nodiscard]] QString RespJSON() const { return fRespJSON; }
    [[nodiscard]] QString RespErrMessage() const { return fRespErrMessage; }
    [[nodiscard]] QString RespErrRequestId() const { return fRespErrRequestId; }
    [[nodiscard]] QStringList RespErrErrors() const { return fRespErrErrors; }
    // The body this worker posts for the given sending.
    [[nodiscard]] static QByteArray RequestBody(const QString& referenceNumber, const QStringList& blobNames);

private:
    THttpClient fHttpSBB;
    TKLPutBlobWrk* fPutBlobWrkObjPtr = nullptr;
    QString fHttpMethod;
    bool fTestMode = true;
    QString fServerAddr;
    QString fServerTestAddr;
    QString fServiceAddr;
    TSBBHttpErrDetails fHttpSBBLastErr;
    QString fRespJSON;
    QString fRespErrMessage;
    QString fRespErrRequestId;
    QStringList fRespErrErrors;
};

// ---------------------------------------------------------------------------------------------
// Status

enum TSSendResult { ssrParseOk, ssrParseErr, ssrNoRefNo, ssrExc };

class TKLStatusWrk
{
public:
    TKLStatusWrk();
    Q_DISABLE_COPY_MOVE(TKLStatusWrk)

    void DefaultHttpParams();
    void Clear();
    void ClearReqRespData();
    [[nodiscard]] TSSendResult SendStatusRequest(const QString& sRefNo, QString& sExc);

    [[nodiscard]] THttpClient& HttpSBB() { return fHttpSBB; }
    [[nodiscard]] const THttpClient& HttpSBB() const { return fHttpSBB; }
    [[nodiscard]] QString HttpMethod() const { return fHttpMethod; }
    void SetHttpMethod(const QString& value) { fHttpMethod = value; }
    [[nodiscard]] bool TestMode() const { return fTestMode; }
    void SetTestMode(bool value) { fTestMode = value; }
    [[nodiscard]] QString ServerAddr() const { return fServerAddr; }
    void SetServerAddr(const QString& value) { fServerAddr = value; }
    [[nodiscard]] QString ServerTestAddr() const { return fServerTestAddr; }
    void SetServerTestAddr(const QString& value) { fServerTestAddr = value; }
    [[nodiscard]] QString ServiceAddr() const { return fServiceAddr; }
    void SetServiceAddr(const QString& value) { fServiceAddr = value; }
    [[nodiscard]] QString ReferenceNumber() const { return fReferenceNumber; }
    void SetReferenceNumber(const QString& value) { fReferenceNumber = value; }
    [[nodiscard]] QString HttpAddr() const;
    [[nodiscard]] const TSBBHttpErrDetails& HttpSBBLastError() const { return fHttpSBBLastErr; }
    [[nodiscard]] QString RespJSON() const { return fRespJSON; }
    [[nodiscard]] QString RespCode() const { return fRespCode; }
    [[nodiscard]] QString RespDescription() const { return fRespDescription; }
    [[nodiscard]] QString RespDetails() const { return fRespDetails; }
    [[nodiscard]] QString RespUPO() const { return fRespUPO; }
    [[nodiscard]] QString RespTimestamp() const { return fRespTimestamp; }
    [[nodiscard]] QString RespMessage() const { return fRespErrMessage; }
    [[nodiscard]] QStringList RespErrors() const { return fRespErrErrors; }
    [[nodiscard]] QString RespRequestId() const { return fRespErrRequestId; }

    [[nodiscard]] int ParseStatusResponse(QString& sExc);

private:
    THttpClient fHttpSBB;
    QString fHttpMethod;
    bool fTestMode = true;
    QString fServerAddr;
    QString fServerTestAddr;
    QString fServiceAddr;
    QString fReferenceNumber;
    TSBBHttpErrDetails fHttpSBBLastErr;
    QString fRespJSON;
    QString fRespCode;
    QString fRespDescription;
    QString fRespDetails;
    QString fRespUPO;
    QString fRespTimestamp;
    QString fRespErrMessage;
    QStringList fRespErrErrors;
    QString fRespErrRequestId;
};
