#pragma once
#include "foundation/KalderBaseXml.h"
#include "foundation/KalderClasses.h"
#include "platform/THttpClient.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;
class TKLInitUploadWrk;

// The gateway's base addresses when the settings give none.
inline const QString KLJPKDefaultServerAddr = QStringLiteral("https://e-dokumenty.mf.gov.pl");
inline const QString KLJPKDefaultServerTestAddr = QStringLiteral("https://test-e-dokumenty.mf.gov.pl");
// Settings read when they are declared and not empty: the production and test base addresses
// and a PEM file of CAs trusted for the gateway besides the system's.
inline const QString GatewayServerAddrSetting = QStringLiteral("Gate.ServerAddr");
inline const QString GatewayServerTestAddrSetting = QStringLiteral("Gate.ServerTestAddr");
inline const QString GatewayCaFileSetting = QStringLiteral("Gate.CAFile");
[[nodiscard]] QString GatewayServerAddr();
[[nodiscard]] QString GatewayServerTestAddr();
[[nodiscard]] QString GatewayCaFile();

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
    [[nodiscard]] const TKLBaseXml& RespXML() const { return fRespXML; }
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
    TKLBaseXml fRespXML;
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

// ---------------------------------------------------------------------------------------------
// The sender

enum TJPKSendResult {
    jpksrNone, jpksrProcessing, jpksrOK, jpksrExc, jpksrSocketErr, jpksrParseErr, jpksrDocYearSuppErr, jpksrIUExc,
    jpksrIUSExc, jpksrPBExc, jpksrFUExc, jpksrNoJPK, jpksrNoCert, jpksrNoInitUpload2Sign, jpksrSignErr, jpksrIUWrkNil,
    jpksrIUSReqErr, jpksrIUSWrkNil, jpksrPartsListEmpty, jpksrPBParamsFailed2Read, jpksrPartSendErr,
    jpksrPartSendErrParseErr, jpksrPBWrkNil, jpksrFUParamsFailed2Read, jpksrFUReqErr
};

enum TSendJPKStepNotifyType {
    sjpksntNone, sjpksntInitUploadCreatingStarted, sjpksntInitUploadCreatingFinished, sjpksntInitUploadSignedStarted,
    sjpksntInitUploadSignedFinished, sjpksntPutBlobStarted, sjpksntPutBlobFinished, sjpksntFinishUploadStarted,
    sjpksntFinishUploadFinished
};

KL_ENUM_BOUNDS(TJPKSendResult, jpksrNone, jpksrFUReqErr)
KL_ENUM_BOUNDS(TSendJPKStepNotifyType, sjpksntNone, sjpksntFinishUploadFinished)

// The display texts of the results (what the document list shows for a failed sending) and of
// the steps (their identifiers).
[[nodiscard]] const TKLEnumDict<TJPKSendResult>& JPKSendResultNames();
[[nodiscard]] const TKLEnumDict<TSendJPKStepNotifyType>& SendJPKStepNames();

// The outcome of one sending: the last step reached and how it ended.
class TSendJPKDetails
{
public:
    TJPKSendResult SendResult = jpksrNone;
    TSendJPKStepNotifyType Step = sjpksntNone;
    QString ErrExc;
    int StatusCode = -1;
    QString StatusText;
    QString ErrMessage;
    QString ErrCode;
    QStringList ErrErrors;
    QString ErrRequestId;

    void Clear();
    // A member's identifier; a value outside the enumeration gives its number.
    [[nodiscard]] static QString SendStep2Str(TSendJPKStepNotifyType value);
    [[nodiscard]] static QString SendResult2Str(TJPKSendResult value);
    [[nodiscard]] QString Details2String() const;
};

// What the sender needs of the first stage: it holds the JPK, packs it, builds and signs the
// InitUpload document, and then serves the document and the parts to the requests.
class TKLUploadPreparer : public TKLUploadSource
{
public:
    // 0 loaded, 1 no stream or an empty one, 2 exception (text set).
    [[nodiscard]] virtual int LoadJPK(QIODevice* pJPKStream, const QString& sJPKFileName, QString& sExc) = 0;
    // 0 signed document ready, 1 no JPK, 2 certificate problem, 3 nothing to sign, 4 package or
    // document failed, 5 signing failed or cancelled (text set where there is one).
    [[nodiscard]] virtual int CreateInitUploadSigned(const QString& sCertHash, const QString& sStore, QString& sExc) = 0;
    [[nodiscard]] virtual qint64 ZipPartsSize() const = 0;
    virtual void SetZipPartsSize(qint64 value) = 0;
    virtual void Clear() = 0;
    virtual void ClearInputData() = 0;
    virtual void ClearOutputData() = 0;
};

class TKLSendJPK;
using TSendJPKStepNotify = std::function<void(TSendJPKDetails& pStepDetails, TKLSendJPK* Sender)>;

// The sending parameters; the workers hold most of them, so that each stage reads its own.
class TJPKParams
{
public:
    static constexpr qint64 DefaultZipPartSize = 62914560;

    explicit TJPKParams(TKLSendJPK& owner);
    void Clear2Defaults();

    [[nodiscard]] qint64 ZipPartSize() const;
    void SetZipPartSize(qint64 value);
    [[nodiscard]] QString ServerAddr() const { return fServerAddr; }
    void SetServerAddr(const QString& value);
    [[nodiscard]] QString ServerTestAddr() const { return fServerTestAddr; }
    void SetServerTestAddr(const QString& value);
    [[nodiscard]] bool TestServerUsed() const { return fTestServerUsed; }
    void SetTestServerUsed(bool value);
    [[nodiscard]] bool ValidateSignature() const;
    void SetValidateSignature(bool value);
    [[nodiscard]] QString MethodIUS() const;
    void SetMethodIUS(const QString& value);
    [[nodiscard]] QString MethodAddrIUS() const;
    void SetMethodAddrIUS(const QString& value);
    [[nodiscard]] QString MethodFU() const;
    void SetMethodFU(const QString& value);
    [[nodiscard]] QString ServiceAddrFU() const;
    void SetServiceAddrFU(const QString& value);
    // A PEM file trusted besides the system's CAs for every gateway request (empty: none).
    [[nodiscard]] QString HttpCaFile() const { return fHttpCaFile; }
    void SetHttpCaFile(const QString& value);
    // Connect and low-speed time-outs of every gateway request, in seconds.
    void SetHttpTimeouts(int connectSec, int lowSpeedSec);

    QString CertStorage = QStringLiteral("MY");
    QString CertHash;

private:
    TKLSendJPK& fOwner;
    QString fServerAddr;
    QString fServerTestAddr;
    bool fTestServerUsed = true;
    QString fHttpCaFile;
};

class TKLSendJPK
{
public:
    // With the program's InitUpload worker, which takes its signing settings from the settings tree.
    TKLSendJPK();
    // With another first stage; the sender owns it.
    explicit TKLSendJPK(std::unique_ptr<TKLUploadPreparer> initUploadWrk);
    ~TKLSendJPK();
    Q_DISABLE_COPY_MOVE(TKLSendJPK)

    void Clear();
    void ClearReqRespData();
    // Sends the JPK read from the device under the given name ("JPK.xml" when empty); the
    // result is SendDetails().SendResult. sExc_ gets text only when an exception got this far.
    TJPKSendResult SendJPK(QIODevice* pJPK, const QString& sJPKFileName, QString& sExc_);

    [[nodiscard]] TKLUploadPreparer* InitUploadWrk() const { return fInitUploadWrk.get(); }
    // The program's InitUpload worker; null when the sender was made with another first stage.
    [[nodiscard]] TKLInitUploadWrk* InitUploadWorker() const;
    [[nodiscard]] TKLInitUploadSignedWrk& InitUploadSignedWrk() { return fInitUploadSignedWrk; }
    [[nodiscard]] TKLPutBlobWrk& PutBlobWrk() { return fPutBlobWrk; }
    [[nodiscard]] TKLFinishUploadWrk& FinishUploadWrk() { return fFinishUploadWrk; }
    [[nodiscard]] TJPKParams& Params() { return fParams; }
    [[nodiscard]] const TSendJPKDetails& SendDetails() const { return fSendDetails; }
    [[nodiscard]] const TSendJPKStepNotify& OnJPKStep() const { return fOnJPKStep; }
    void SetOnJPKStep(TSendJPKStepNotify handler) { fOnJPKStep = std::move(handler); }

private:
    enum TStage { stInitUploadSigned, stPutBlob, stFinishUpload };
    void NotifyStep();
    void CopyStageDetails(TStage stage);
    void Send(QIODevice* pJPK, const QString& sJPKFileName);

    std::unique_ptr<TKLUploadPreparer> fInitUploadWrk;
    TKLInitUploadSignedWrk fInitUploadSignedWrk;
    TKLPutBlobWrk fPutBlobWrk;
    TKLFinishUploadWrk fFinishUploadWrk;
    TJPKParams fParams;
    TSendJPKStepNotify fOnJPKStep;
    TSendJPKDetails fSendDetails;
};
