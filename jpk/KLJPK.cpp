/*
 * Sends a JPK file to the gateway in three HTTP stages and reads the replies. TKLSendJPK::Send
 * runs them in order: the preparer loads the JPK and builds the signed InitUpload,
 * TKLInitUploadSignedWrk posts it and parses the upload instructions, TKLPutBlobWrk uploads each
 * part to the address those instructions give, and TKLFinishUploadWrk reports the blob names under
 * the reference number. The PutBlob worker reads its instructions through a pointer into the
 * InitUploadSigned worker's response, and the FinishUpload worker reads them through the PutBlob
 * worker, so each worker must keep its result until the next stage has run. TJPKParams pushes
 * shared settings into the workers, and TSendJPKDetails is filled after each stage and passed to
 * the step callback. TKLStatusWrk separately asks for the status of one reference number.
 */
#include "jpk/KLJPK.h"

#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "jpk/JPKMetaDataClasses.h"
#include "jpk/KLJPKInitUpload.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <typeinfo>

namespace {

// Returned as the error text when a 400 or 500 reply to FinishUpload or Status comes with an empty
// body.
const QString NoContentText = QStringLiteral("Uwaga! Brak treści do parsowania.");

// Empty pieces are dropped, so "a,,b," gives the two codes a and b.
QStringList CodeList(const QString& commaSeparated)
{
    return commaSeparated.split(u',', Qt::SkipEmptyParts);
}

// The class name of an exception, as it is shown in front of its message.
QString ExceptionClassName(const std::exception& e)
{
    int status = 0;
    // abi::__cxa_demangle allocates the readable name with malloc, so the unique_ptr releases it
    // with std::free; when demangling fails (nonzero status or null result), the raw typeid name
    // is used instead.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : typeid(e).name());
}

// Turns what one request threw into the worker's text: a transport failure keeps the client's
// message and is recorded as the client's last error; anything else is named by its class.
QString CaughtText(const std::exception& e, TSBBHttpErrDetails& lastError)
{
    // The transport error keeps its own message. Its curl code is stored only while ErrorCode
    // still holds -1, so a code recorded earlier is not overwritten, and the failure is then
    // marked fatal.
    if (const auto* http = dynamic_cast<const EKLHttpError*>(&e)) {
        if (lastError.ErrorCode == -1) {
            lastError.ErrorCode = http->CurlCode();
            lastError.Fatal = true;
        }
        return http->Message();
    }
    // Any other exception becomes "(ClassName) what", for example "(std::runtime_error) boom".
    return QStringLiteral("(%1) %2").arg(ExceptionClassName(e), QString::fromUtf8(e.what()));
}

// Base address plus service path, with one "/" between them.
QString JoinAddress(const QString& base, const QString& service)
{
    // An empty base gives an empty address, so an unset server makes the whole URL empty instead
    // of a bare service path.
    if (base.isEmpty())
        return QString();
    // Base "srv" and base "srv/" with service "api/x" both give "srv/api/x".
    return base.endsWith(u'/') ? base + service : base + u'/' + service;
}

// Picks the test or the production base, joins the service and drops one trailing slash, so
// service "api/x/" on base "srv" gives "srv/api/x".
QString GatewayAddress(bool testMode, const QString& serverAddr, const QString& serverTestAddr, const QString& service)
{
    QString address = JoinAddress(testMode ? serverTestAddr : serverAddr, service);
    if (address.endsWith(u'/'))
        address.chop(1);
    return address;
}

// The text of a JSON value as the gateway wrote it: a string without its quotes, a number in
// its plain form.
QString ValueText(const QJsonValue& value)
{
    // Every key is read through here, so a field the gateway sends as a number, such as
    // TimeoutInSec, can still be taken as text.
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // A whole number in this range prints without fraction or exponent, so 30.0 becomes "30",
        // which ToInt can read; any other number keeps 17 significant digits, and 0.5 prints as
        // "0.5".
        if (std::trunc(number) == number && std::fabs(number) < 9007199254740992.0)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Arrays and objects come back as compact JSON text; null and undefined values give an empty
    // string.
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

// Looks keys up one by one and collects the names of missing required keys.
class TJsonKeyReader
{
public:
    explicit TJsonKeyReader(const QJsonObject& object)
        : fObject(object)
    {
    }
    // Writes target only when the key exists. Otherwise target keeps its old value, false is
    // returned, and the key is recorded as missing only when it is required.
    bool Text(const QString& key, bool required, QString& target)
    {
        if (!fObject.contains(key))
            return Missing(key, required);
        target = ValueText(fObject.value(key));
        return true;
    }
    // Appends each item's text to target without clearing it first; a key whose value is not an
    // array adds nothing but still counts as present.
    bool List(const QString& key, bool required, QStringList& target)
    {
        if (!fObject.contains(key))
            return Missing(key, required);
        const QJsonArray items = fObject.value(key).toArray();
        for (const QJsonValue& item : items)
            target.append(ValueText(item));
        return true;
    }
    // Presence test that records a missing required key the same way Text does, so its result can
    // guard reading a nested value.
    bool Has(const QString& key, bool required)
    {
        return fObject.contains(key) || Missing(key, required);
    }
    [[nodiscard]] QJsonValue Value(const QString& key) const { return fObject.value(key); }
    // 0 when nothing required was missing, otherwise 3 with the names joined by commas.
    int Result(QString& text) const
    {
        if (fMissing.isEmpty())
            return 0;
        text = fMissing.join(u',');
        return 3;
    }
    // Lets a nested reader hand its joined missing names to its parent: an element missing Url and
    // Value adds the single entry "Url,Value".
    void AddMissing(const QString& key) { fMissing.append(key); }

private:
    // Always returns false, so each reader method can return this call directly.
    bool Missing(const QString& key, bool required)
    {
        if (required)
            fMissing.append(key);
        return false;
    }
    QJsonObject fObject;
    QStringList fMissing;
};

// Parses the body as a JSON object: 2 (text empty) when it is not one.
bool ParseObject(const QString& json, QJsonObject& object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    // Invalid JSON and valid JSON whose top level is an array or scalar are both refused.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    object = document.object();
    return true;
}

// Reads a gateway error body into the given fields and returns 0, 2 for a body that is not a JSON
// object, or 3 with the missing required keys in sExc. Message is always required. Code is read
// only when codeWanted, so code may be null otherwise; Errors is optional and read only when
// errorsWanted; RequestId is required only when requestIdRequired is set.
int ParseError(const QString& json, QString& sExc, bool codeWanted, bool requestIdRequired, bool errorsWanted,
               QString& message, QString* code, QStringList& errors, QString& requestId)
{
    sExc.clear();
    QJsonObject object;
    if (!ParseObject(json, object))
        return 2;
    TJsonKeyReader reader(object);
    reader.Text(QStringLiteral("Message"), true, message);
    if (codeWanted)
        reader.Text(QStringLiteral("Code"), true, *code);
    if (errorsWanted)
        reader.List(QStringLiteral("Errors"), false, errors);
    reader.Text(QStringLiteral("RequestId"), requestIdRequired, requestId);
    // A body {"Message":"x"} read with codeWanted and requestIdRequired set returns 3 and sExc
    // "Code,RequestId".
    return reader.Result(sExc);
}

// Throws instead of returning a default, so a non-numeric TimeoutInSec ends
// ParseUploadInstructions with result 1 and this message.
int ToInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

// A node with no content gives an empty string.
QString NodeText(xmlNode* node)
{
    const TXmlCharHandle text(xmlNodeGetContent(node));
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text.get())) : QString();
}

// The request carries no body yet; each caller sets Body or BodyDevice afterwards as needed.
THttpRequest GatewayRequest(const QString& method, const QString& url, const QList<QByteArray>& headers)
{
    THttpRequest request;
    request.Method = method.toUtf8();
    request.Url = url;
    request.Headers = headers;
    return request;
}

// Names the status code, the reason phrase and the request, and is thrown, so the caller's catch
// turns it into its exception result.
QString UnexpectedStatus(const THttpResponse& response, const QString& requestName)
{
    return QStringLiteral("Serwer JPK zwrócił niespodziewany kod statusu (%1: %2) w odpowiedzi na żądanie %3.")
        .arg(response.StatusCode)
        .arg(response.ReasonPhrase, requestName);
}

}  // namespace

namespace {

// Reads a named application setting, trimmed. A missing parameter store, a missing setting or a
// blank value such as "  " all give the fallback.
QString SettingOr(const QString& name, const QString& fallback)
{
    const TAppParam* setting = AppParams ? AppParams->ByName(name) : nullptr;
    const QString value = setting ? setting->AsString().trimmed() : QString();
    return value.isEmpty() ? fallback : value;
}

}  // namespace

QString GatewayServerAddr()
{
    return SettingOr(GatewayServerAddrSetting, KLJPKDefaultServerAddr);
}

QString GatewayServerTestAddr()
{
    return SettingOr(GatewayServerTestAddrSetting, KLJPKDefaultServerTestAddr);
}

// With no CA file configured, the result is an empty string.
QString GatewayCaFile()
{
    return SettingOr(GatewayCaFileSetting, QString());
}

const QStringList& GatewayStatusPendingCodes()
{
    // Built on the first call and then shared; later calls return the same list without splitting
    // again.
    static const QStringList codes = CodeList(PotwierdzonyWaitCodes);
    return codes;
}

const QStringList& GatewayStatusUPOCodes()
{
    static const QStringList codes = CodeList(PotwierdzonyOkCodes);
    return codes;
}

const QStringList& GatewayStatusErrorCodes()
{
    static const QStringList codes = CodeList(PotwierdzonyErrorCodes);
    return codes;
}

void TSBBHttpErrDetails::Clear()
{
    *this = TSBBHttpErrDetails();
}

// ---------------------------------------------------------------------------------------------
// InitUploadSigned

void TIUSRespRequestToUploadFile::Clear()
{
    *this = TIUSRespRequestToUploadFile();
}

// Returns the first header whose key matches, or -1 when none does. With bCaseSens false,
// "content-md5" finds "Content-MD5".
int TIUSRespRequestToUploadFile::GetHeaderKeyIdx(const QString& sKey, bool bCaseSens) const
{
    for (qsizetype i = 0; i < HeaderList.size(); ++i)
        if (HeaderList[i].Key.compare(sKey, bCaseSens ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QByteArray TIUSRequest::Body() const
{
    // Gives an empty body when no upload source is attached.
    return fInitUploadWrkObjPtr ? fInitUploadWrkObjPtr->InitUploadSigned() : QByteArray();
}

// Finds the source part whose name equals the gateway's FileName, ignoring case, or returns -1.
// This links each upload instruction to the part it must send.
int TIUSRequest::GetJPKPartIdxByFileName(const QString& sPartName) const
{
    if (!fInitUploadWrkObjPtr)
        return -1;
    for (qsizetype i = 0; i < fInitUploadWrkObjPtr->PartCount(); ++i)
        if (fInitUploadWrkObjPtr->PartName(i).compare(sPartName, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

void TIUSResponse::Clear()
{
    *this = TIUSResponse();
}

// Clear empties the addresses and the method and turns validation off. ResetParams must follow it
// to restore POST, the gateway addresses, validation, the CA file and the XML content type.
TKLInitUploadSignedWrk::TKLInitUploadSignedWrk()
{
    Clear();
    ResetParams();
}

void TKLInitUploadSignedWrk::Clear()
{
    fHttpMethod.clear();
    fServerAddr.clear();
    fServerTestAddr.clear();
    fServiceAddr.clear();
    fTestMode = true;
    fValidateQSig = false;
    ClearInputData();
    ClearOutputData();
}

void TKLInitUploadSignedWrk::ResetParams()
{
    fHttpMethod = QStringLiteral("POST");
    fTestMode = true;
    fValidateQSig = true;
    fServerAddr = GatewayServerAddr();
    fServerTestAddr = GatewayServerTestAddr();
    fServiceAddr = QStringLiteral("api/Storage/InitUploadSigned");
    // The extra CA file is set on the client here; Clear does not reset it.
    fHttpSBB.SetExtraCaFile(GatewayCaFile());
    fRequest.SetCharSet(QStringLiteral("utf-8"));
    fRequest.SetContentType(QStringLiteral("application/xml"));
}

void TKLInitUploadSignedWrk::ClearInputData()
{
    // Detaches the upload source, after which Body returns an empty array.
    fRequest.SetInitUploadWrkObjPtr(nullptr);
}

void TKLInitUploadSignedWrk::ClearOutputData()
{
    fResponse.Clear();
    fHttpSBBLastErr.Clear();
}

// With validation on, the query goes after the trimmed address, giving
// "srv/api/Storage/InitUploadSigned?enableValidateQualifiedSignature=true" for base "srv".
QString TKLInitUploadSignedWrk::HttpAddr() const
{
    QString address = GatewayAddress(fTestMode, fServerAddr, fServerTestAddr, fServiceAddr);
    if (fValidateQSig)
        address += QStringLiteral("?enableValidateQualifiedSignature=true");
    return address;
}

// Posts the signed InitUpload and fills fResponse. The source pointer is stored even when it is
// null, so a null call also leaves the request without a body. Only 200, 400 and 500 bodies are
// parsed; any other status returns iussrOk with just the status, headers and body recorded, and
// the caller judges the status.
TIUSSendResult TKLInitUploadSignedWrk::SendIUSRequest(TKLUploadSource* pIUWrkObj, QString& sExc)
{
    sExc.clear();
    fResponse.Clear();
    fHttpSBBLastErr.Clear();
    fRequest.SetInitUploadWrkObjPtr(pIUWrkObj);
    if (!pIUWrkObj)
        return iussrNoIUWrkObj;
    try {
        THttpRequest request = GatewayRequest(fHttpMethod, HttpAddr(),
                                              {"Content-Type: " + fRequest.ContentType().toUtf8(),
                                               "Accept-Charset: " + fRequest.CharSet().toUtf8()});
        request.Body = fRequest.Body();
        const THttpResponse& answer = fHttpSBB.Send(request);
        fResponse.StatusCode = answer.StatusCode;
        fResponse.StatusText = answer.ReasonPhrase;
        for (const QByteArray& line : answer.Headers)
            fResponse.Header.append(QString::fromUtf8(line));
        fResponse.Body = answer.Body;
        if (answer.StatusCode == 200 || answer.StatusCode == 400 || answer.StatusCode == 500) {
            // The gateway writes UTF-8; it stays UTF-8 up to the user's screen.
            fResponse.JSON = QString::fromUtf8(answer.Body);
            // A 200 carries upload instructions, a 400 or 500 an error description. A parse result
            // of 1, 2 or 3 becomes iussrParseErr, with its text in sExc.
            const int parsed = answer.StatusCode == 200 ? ParseUploadInstructions(sExc)
                                                        : ParseErrorResponse(answer.StatusCode, sExc);
            if (parsed != 0)
                return iussrParseErr;
        }
        return iussrOk;
    } catch (const std::exception& e) {
        // The status of whatever response the client received last is kept, so a failure after an
        // answer still reports it.
        sExc = CaughtText(e, fHttpSBBLastErr);
        const int status = fHttpSBB.LastResponse().StatusCode;
        fResponse.StatusCode = status;
        fResponse.StatusText = fHttpSBB.LastResponse().ReasonPhrase;
        return iussrExc;
    }
}

// Fills ReferenceNumber, TimeoutInSec and one instruction per list item, appending items even when
// they are incomplete. Missing keys flow upward: a header without Value adds "Value" to its
// element, and the element's joined list is added to the top reader, so the result is 3 with every
// missing name. Returns 1 when anything throws, such as a TimeoutInSec that is not an integer.
int TKLInitUploadSignedWrk::ParseUploadInstructions(QString& sExc)
{
    sExc.clear();
    try {
        QJsonObject object;
        if (!ParseObject(fResponse.JSON, object))
            return 2;
        TJsonKeyReader reader(object);
        reader.Text(QStringLiteral("ReferenceNumber"), true, fResponse.ReferenceNumber);
        QString timeout;
        if (reader.Text(QStringLiteral("TimeoutInSec"), true, timeout))
            fResponse.TimeoutInSec = ToInt(timeout);
        if (reader.Has(QStringLiteral("RequestToUploadFileList"), true)) {
            const QJsonArray items = reader.Value(QStringLiteral("RequestToUploadFileList")).toArray();
            for (const QJsonValue& item : items) {
                // Appended before its fields are read, so the reference points at the list's last
                // element while it is filled.
                fResponse.RequestToUploadFileList.append(TIUSRespRequestToUploadFile());
                TIUSRespRequestToUploadFile& instruction = fResponse.RequestToUploadFileList.last();
                TJsonKeyReader element(item.toObject());
                element.Text(QStringLiteral("BlobName"), true, instruction.BlobName);
                element.Text(QStringLiteral("FileName"), true, instruction.FileName);
                element.Text(QStringLiteral("Url"), true, instruction.Url);
                element.Text(QStringLiteral("Method"), true, instruction.Method);
                // HeaderList is required; a present value that is not an array gives an
                // instruction with no headers.
                if (element.Has(QStringLiteral("HeaderList"), true)) {
                    const QJsonArray headers = element.Value(QStringLiteral("HeaderList")).toArray();
                    for (const QJsonValue& header : headers) {
                        instruction.HeaderList.append(TIUSRespHeadLstElem());
                        TJsonKeyReader pair(header.toObject());
                        pair.Text(QStringLiteral("Key"), true, instruction.HeaderList.last().Key);
                        pair.Text(QStringLiteral("Value"), true, instruction.HeaderList.last().Value);
                        QString missing;
                        // A header's missing Key or Value is passed up to its element.
                        if (pair.Result(missing) != 0)
                            element.AddMissing(missing);
                    }
                }
                QString missing;
                if (element.Result(missing) != 0)
                    reader.AddMissing(missing);
            }
        }
        // A reply missing TimeoutInSec, with one element missing Url, gives 3 and sExc
        // "TimeoutInSec,Url", because the top-level keys are read first.
        return reader.Result(sExc);
    } catch (const std::exception& e) {
        sExc = QString::fromUtf8(e.what());
        return 1;
    }
}

// A 400 reply must carry Code and may carry Errors; a 500 reply is read for Message and RequestId
// only.
int TKLInitUploadSignedWrk::ParseErrorResponse(int status, QString& sExc)
{
    return ParseError(fResponse.JSON, sExc, status == 400, true, status == 400, fResponse.Message, &fResponse.Code,
                      fResponse.Errors, fResponse.RequestId);
}

// ---------------------------------------------------------------------------------------------
// Blob upload

TKLPutBlobWrk::TKLPutBlobWrk()
{
    // The CA file is set once here, because Clear does not touch the client's settings.
    fHttpSBB.SetExtraCaFile(GatewayCaFile());
    Clear();
}

void TKLPutBlobWrk::Clear()
{
    // Drops both links to the InitUploadSigned worker; they stay unset until SendPBRequest sets
    // them again.
    fInitUploadSignedWrkObjPtr = nullptr;
    fRequestToUploadFileList = nullptr;
    ClearOutputData();
}

void TKLPutBlobWrk::ClearOutputData()
{
    // -1 means no part has failed and no status has been received.
    fErrPartIdx = -1;
    fRespStatusCode = -1;
    fRespStatusText.clear();
    fRespErrCode.clear();
    fRespErrMessage.clear();
    fRespXML.Clear();
    fHttpSBBLastErr.Clear();
}

QString TKLPutBlobWrk::ReferenceNumebr() const
{
    // Read through the linked InitUploadSigned worker, so it is empty when no worker is linked.
    return fInitUploadSignedWrkObjPtr ? fInitUploadSignedWrkObjPtr->Response().ReferenceNumber : QString();
}

int TKLPutBlobWrk::PartsToSendCount() const
{
    return fRequestToUploadFileList ? int(fRequestToUploadFileList->size()) : 0;
}

QStringList TKLPutBlobWrk::BlobNames() const
{
    // The names keep the order of the upload instructions, which is the order FinishUpload sends
    // them in.
    QStringList names;
    if (fRequestToUploadFileList)
        for (const TIUSRespRequestToUploadFile& instruction : *fRequestToUploadFileList)
            names.append(instruction.BlobName);
    return names;
}

QString TKLPutBlobWrk::BlobsList() const
{
    return BlobNames().join(u',');
}

// Uploads the parts one by one in the order of the instructions and stops at the first that is not
// answered 201, leaving later parts unsent; fErrPartIdx names the failed one. The null and
// empty-list checks come before Clear, so those returns keep the previous links and results. The
// instruction list is referenced, not copied, so the InitUploadSigned worker must keep its
// response until FinishUpload has read the blob names.
TPBSendResult TKLPutBlobWrk::SendPBRequest(TKLInitUploadSignedWrk* pIUSObj, QString& sExc)
{
    sExc.clear();
    if (!pIUSObj)
        return pbsrNoIUSObj;
    if (pIUSObj->Response().RequestToUploadFileList.isEmpty())
        return pbsrNoFiles2Send;
    Clear();
    fInitUploadSignedWrkObjPtr = pIUSObj;
    fRequestToUploadFileList = &pIUSObj->Response().RequestToUploadFileList;
    try {
        for (qsizetype i = 0; i < fRequestToUploadFileList->size(); ++i) {
            const TIUSRespRequestToUploadFile& instruction = fRequestToUploadFileList->at(i);
            // Records the message and the failing part index, then returns the result for
            // unreadable send parameters.
            const auto failParams = [&](const QString& text) {
                sExc = text;
                fErrPartIdx = int(i);
                return pbsrErrSendParams;
            };
            if (instruction.Method.isEmpty())
                return failParams(QStringLiteral("Method - nie udało się odczytać metody wysyłki żądania PutBlob dla pliku nr %1.").arg(i));
            if (instruction.Url.isEmpty())
                return failParams(QStringLiteral("Url - nie udało się odczytać adresu wysyłki żądania PutBlob dla pliku nr %1.").arg(i));
            const int typeIdx = instruction.GetHeaderKeyIdx(QStringLiteral("x-ms-blob-type"), false);
            if (typeIdx < 0)
                return failParams(QStringLiteral("BlobType - nie udało się odczytać typu bloba dla pliku nr %1.").arg(i));
            // Content-MD5 is optional; when it is absent, the header is still sent, with an empty
            // value.
            const int md5Idx = instruction.GetHeaderKeyIdx(QStringLiteral("Content-MD5"), false);
            const QString blobType = instruction.HeaderList[typeIdx].Value;
            const QString md5 = md5Idx < 0 ? QString() : instruction.HeaderList[md5Idx].Value;

            // A FileName with no matching part throws, and the outer catch turns that into
            // pbsrExc.
            const int partIdx = pIUSObj->Request().GetJPKPartIdxByFileName(instruction.FileName);
            if (partIdx < 0)
                throw Exception(QStringLiteral("Na liście plików do wysyłki nie znaleziono pliku o nazwie %1.").arg(instruction.FileName));
            // The part device must outlive Send, because the request holds only its raw pointer;
            // it is released when this iteration ends.
            const std::unique_ptr<QIODevice> part = pIUSObj->Request().InitUploadWrkObjPtr()->OpenPart(partIdx);
            THttpRequest request = GatewayRequest(instruction.Method, instruction.Url,
                                                  {"x-ms-blob-type:" + blobType.toUtf8(), "Content-MD5:" + md5.toUtf8()});
            request.BodyDevice = part.get();
            const THttpResponse& answer = fHttpSBB.Send(request);
            fRespStatusCode = answer.StatusCode;
            fRespStatusText = answer.ReasonPhrase;
            if (answer.StatusCode == 201)
                continue;
            fErrPartIdx = int(i);
            // A non-201 status outside 400 to 599, such as 200 or 302, counts as a readable
            // refusal with no body to parse.
            if (answer.StatusCode < 400 || answer.StatusCode > 599)
                return pbsrErrParseOk;
            if (answer.Body.isEmpty())
                return pbsrErrParseErr;
            // The body is wrapped in a read-only buffer so the XML loader can read it as a stream.
            QBuffer body;
            body.setData(answer.Body);
            body.open(QIODevice::ReadOnly);
            try {
                fRespXML.LoadFromStream(body);  // in the encoding its mark or declaration shows
            } catch (const EKLXmlError&) {
                return pbsrErrParseErr;  // refused, and the refusal cannot be read
            }
            QString parseText;
            // A result of 0 means Code and Message were both found; the parser's own text is not
            // copied into sExc.
            return ParseBlobError(parseText) == 0 ? pbsrErrParseOk : pbsrErrParseErr;
        }
        return pbsrOk;
    } catch (const std::exception& e) {
        sExc = CaughtText(e, fHttpSBBLastErr);
        fRespStatusCode = fHttpSBB.LastResponse().StatusCode;
        fRespStatusText = fHttpSBB.LastResponse().ReasonPhrase;
        return pbsrExc;
    }
}

// Reads the Code and Message elements that FindNodeByPath finds from the root. Returns 2 when
// there is no root, 3 with the missing names joined (for example "Message"), and 1 when anything
// throws.
int TKLPutBlobWrk::ParseBlobError(QString& sExc)
{
    sExc.clear();
    try {
        xmlNode* root = fRespXML.Root();
        if (!root)
            return 2;
        QStringList missing;
        const auto take = [&](const QString& name, QString& target) {
            if (xmlNode* element = FindNodeByPath(root, name))
                target = NodeText(element);
            else
                missing.append(name);
        };
        take(QStringLiteral("Code"), fRespErrCode);
        take(QStringLiteral("Message"), fRespErrMessage);
        if (missing.isEmpty())
            return 0;
        sExc = missing.join(u',');
        return 3;
    } catch (const std::exception& e) {
        sExc = QString::fromUtf8(e.what());
        return 1;
    }
}

// ---------------------------------------------------------------------------------------------
// FinishUpload

TKLFinishUploadWrk::TKLFinishUploadWrk()
{
    // As with InitUploadSigned, Clear empties the address and the method, and ResetParams restores
    // them.
    Clear();
    ResetParams();
}

void TKLFinishUploadWrk::ResetParams()
{
    fHttpMethod = QStringLiteral("POST");
    fTestMode = true;
    fServerAddr = GatewayServerAddr();
    fServerTestAddr = GatewayServerTestAddr();
    fServiceAddr = QStringLiteral("api/Storage/FinishUpload");
    fHttpSBB.SetExtraCaFile(GatewayCaFile());
}

void TKLFinishUploadWrk::Clear()
{
    fPutBlobWrkObjPtr = nullptr;
    fHttpMethod.clear();
    fServerAddr.clear();
    fServerTestAddr.clear();
    fServiceAddr.clear();
    fTestMode = true;
    ClearOutputData();
}

void TKLFinishUploadWrk::ClearOutputData()
{
    // The client's stored response is cleared too, because CopyStageDetails reads the FinishUpload
    // status from LastResponse.
    fHttpSBB.ClearResponse();
    fRespJSON.clear();
    fRespErrMessage.clear();
    fRespErrRequestId.clear();
    fRespErrErrors.clear();
    fHttpSBBLastErr.Clear();
}

QString TKLFinishUploadWrk::HttpAddr() const
{
    return GatewayAddress(fTestMode, fServerAddr, fServerTestAddr, fServiceAddr);
}

QByteArray TKLFinishUploadWrk::RequestBody(const QString& referenceNumber, const QStringList& blobNames)
{
    // Every value goes through the JSON writer, so a quote or backslash in a name cannot change
    // the document; the keys keep the gateway's order, which QJsonObject would sort.
    const auto jsonString = [](const QString& text) {
        // Each text is written as a one-element array and the brackets are cut off, leaving only
        // the quoted, escaped string: a"b becomes "a\"b" with its quotes.
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    QByteArrayList names;
    for (const QString& name : blobNames)
        names.append(jsonString(name));
    // Reference R1 with blobs x and y gives {"ReferenceNumber":"R1","AzureBlobNameList":["x","y"]}
    // followed by CRLF.
    return "{\"ReferenceNumber\":" + jsonString(referenceNumber) + ",\"AzureBlobNameList\":[" + names.join(',') + "]}\r\n";
}

// Posts the FinishUpload request built from the PutBlob worker's reference and blob names.
// fusrParseOk covers both a 200 and a 400 or 500 whose error body parsed, and the caller tells
// them apart by the client's last status. Statuses other than 200, 400 and 500 throw and end as
// fusrExc.
TFUSendResult TKLFinishUploadWrk::SendFURequest(TKLPutBlobWrk* pPBObj, QString& sExc)
{
    sExc.clear();
    ClearOutputData();
    if (!pPBObj)
        return fusrNoPBObj;
    // The worker is linked before the checks, so it stays linked even when a check fails.
    fPutBlobWrkObjPtr = pPBObj;
    const QString reference = pPBObj->ReferenceNumebr();
    if (reference.isEmpty()) {
        sExc = QStringLiteral("Brak numeru referencyjnego.");
        return fusrErrSendParams;
    }
    // With no instructions there are no blob names to list, so the request is not sent.
    if (pPBObj->PartsToSendCount() == 0) {
        sExc = QStringLiteral("Nie udało się uzyskać nazw wysłanych blobów.");
        return fusrErrSendParams;
    }
    try {
        THttpRequest request = GatewayRequest(fHttpMethod, HttpAddr(),
                                              {"Content-Type: application/json", "Accept: application/json"});
        request.Body = RequestBody(reference, pPBObj->BlobNames());
        const THttpResponse& answer = fHttpSBB.Send(request);
        if (answer.StatusCode == 200)
            return fusrParseOk;
        if (answer.StatusCode != 400 && answer.StatusCode != 500)
            throw Exception(UnexpectedStatus(answer, QStringLiteral("FinishUpload")));
        if (answer.Body.isEmpty()) {
            sExc = NoContentText;
            return fusrParseErr;
        }
        fRespJSON = QString::fromUtf8(answer.Body);
        // Code is not read, RequestId is optional, and Errors is read only for a 400.
        const int parsed = ParseError(fRespJSON, sExc, false, false, answer.StatusCode == 400, fRespErrMessage, nullptr,
                                      fRespErrErrors, fRespErrRequestId);
        if (answer.StatusCode == 500)
            fRespErrErrors.clear();
        return parsed == 0 ? fusrParseOk : fusrParseErr;
    } catch (const std::exception& e) {
        sExc = CaughtText(e, fHttpSBBLastErr);
        return fusrExc;
    }
}

// ---------------------------------------------------------------------------------------------
// Status

TKLStatusWrk::TKLStatusWrk()
{
    Clear();
    DefaultHttpParams();
}

void TKLStatusWrk::DefaultHttpParams()
{
    // GET, with the reference number carried as the last path segment rather than in a body.
    fHttpMethod = QStringLiteral("GET");
    fHttpSBB.SetExtraCaFile(GatewayCaFile());
    fTestMode = true;
    fServerAddr = GatewayServerAddr();
    fServerTestAddr = GatewayServerTestAddr();
    fServiceAddr = QStringLiteral("api/Storage/Status");
}

void TKLStatusWrk::Clear()
{
    fHttpMethod.clear();
    fServerAddr.clear();
    fServerTestAddr.clear();
    fServiceAddr.clear();
    fTestMode = true;
    ClearReqRespData();
}

void TKLStatusWrk::ClearReqRespData()
{
    fHttpSBB.ClearResponse();
    fReferenceNumber.clear();
    fRespJSON.clear();
    fRespCode.clear();
    fRespDescription.clear();
    fRespDetails.clear();
    fRespUPO.clear();
    fRespTimestamp.clear();
    fRespErrMessage.clear();
    fRespErrRequestId.clear();
    fRespErrErrors.clear();
    fHttpSBBLastErr.Clear();
}

QString TKLStatusWrk::HttpAddr() const
{
    // Without a reference, the trailing slash is trimmed. With one, the escaped reference becomes
    // the last segment: base "srv", service "api/Storage/Status" and reference R1 give
    // "srv/api/Storage/Status/R1".
    QString address = JoinAddress(fTestMode ? fServerTestAddr : fServerAddr, fServiceAddr);
    if (fReferenceNumber.isEmpty()) {
        if (address.endsWith(u'/'))
            address.chop(1);
        return address;
    }
    // The reference number comes from the database: it names one path segment and nothing else.
    const QString segment = HttpEscape(fReferenceNumber);
    return address.endsWith(u'/') ? address + segment : address + u'/' + segment;
}

// Asks for the status of one reference. A 200 fills the status fields, and a 400 or 500 fills the
// error fields with RequestId required. Other statuses throw and end as ssrExc, and an empty body
// gives ssrParseErr with NoContentText.
TSSendResult TKLStatusWrk::SendStatusRequest(const QString& sRefNo, QString& sExc)
{
    sExc.clear();
    ClearReqRespData();
    if (sRefNo.isEmpty())
        return ssrNoRefNo;
    fReferenceNumber = sRefNo;
    try {
        const THttpResponse& answer = fHttpSBB.Send(
            GatewayRequest(fHttpMethod, HttpAddr(), {"Content-Type: Query String", "Accept: application/json"}));
        if (answer.StatusCode != 200 && answer.StatusCode != 400 && answer.StatusCode != 500)
            throw Exception(UnexpectedStatus(answer, QStringLiteral("Status")));
        if (answer.Body.isEmpty()) {
            sExc = NoContentText;
            return ssrParseErr;
        }
        fRespJSON = QString::fromUtf8(answer.Body);
        const int parsed = answer.StatusCode == 200
            ? ParseStatusResponse(sExc)
            : ParseError(fRespJSON, sExc, false, true, answer.StatusCode == 400, fRespErrMessage, nullptr, fRespErrErrors,
                         fRespErrRequestId);
        return parsed == 0 ? ssrParseOk : ssrParseErr;
    } catch (const std::exception& e) {
        sExc = CaughtText(e, fHttpSBBLastErr);
        return ssrExc;
    }
}

// Code, Description, Details and Timestamp are required, and Upo is optional. Returns 0, 2 for a
// body that is not an object, or 3 with the missing names.
int TKLStatusWrk::ParseStatusResponse(QString& sExc)
{
    sExc.clear();
    QJsonObject object;
    if (!ParseObject(fRespJSON, object))
        return 2;
    TJsonKeyReader reader(object);
    reader.Text(QStringLiteral("Code"), true, fRespCode);
    reader.Text(QStringLiteral("Description"), true, fRespDescription);
    reader.Text(QStringLiteral("Details"), true, fRespDetails);
    reader.Text(QStringLiteral("Upo"), false, fRespUPO);
    reader.Text(QStringLiteral("Timestamp"), true, fRespTimestamp);
    return reader.Result(sExc);
}

// ---------------------------------------------------------------------------------------------
// The sender

namespace {

// Looked up by the enumerator's ordinal, so each position must match the TJPKSendResult value of
// that ordinal; the descriptions in JPKSendResultNames follow the same positions.
const QStringList SendResultIdentifiers{
    QStringLiteral("jpksrNone"), QStringLiteral("jpksrProcessing"), QStringLiteral("jpksrOK"), QStringLiteral("jpksrExc"),
    QStringLiteral("jpksrSocketErr"), QStringLiteral("jpksrParseErr"), QStringLiteral("jpksrDocYearSuppErr"),
    QStringLiteral("jpksrIUExc"), QStringLiteral("jpksrIUSExc"), QStringLiteral("jpksrPBExc"), QStringLiteral("jpksrFUExc"),
    QStringLiteral("jpksrNoJPK"), QStringLiteral("jpksrNoCert"), QStringLiteral("jpksrNoInitUpload2Sign"),
    QStringLiteral("jpksrSignErr"), QStringLiteral("jpksrIUWrkNil"), QStringLiteral("jpksrIUSReqErr"),
    QStringLiteral("jpksrIUSWrkNil"), QStringLiteral("jpksrPartsListEmpty"), QStringLiteral("jpksrPBParamsFailed2Read"),
    QStringLiteral("jpksrPartSendErr"), QStringLiteral("jpksrPartSendErrParseErr"), QStringLiteral("jpksrPBWrkNil"),
    QStringLiteral("jpksrFUParamsFailed2Read"), QStringLiteral("jpksrFUReqErr")};

const QStringList StepIdentifiers{
    QStringLiteral("sjpksntNone"), QStringLiteral("sjpksntInitUploadCreatingStarted"),
    QStringLiteral("sjpksntInitUploadCreatingFinished"), QStringLiteral("sjpksntInitUploadSignedStarted"),
    QStringLiteral("sjpksntInitUploadSignedFinished"), QStringLiteral("sjpksntPutBlobStarted"),
    QStringLiteral("sjpksntPutBlobFinished"), QStringLiteral("sjpksntFinishUploadStarted"),
    QStringLiteral("sjpksntFinishUploadFinished")};

// An ordinal out of range, such as -1 or one past the last entry, gives the fallback text.
QString IdentifierText(const QStringList& list, int ordinal, const QString& outside)
{
    return ordinal >= 0 && ordinal < list.size() ? list.at(ordinal) : outside;
}

}  // namespace

const TKLEnumDict<TJPKSendResult>& JPKSendResultNames()
{
    // Polish descriptions in the same order as SendResultIdentifiers, built once on the first
    // call.
    static const TKLEnumDict<TJPKSendResult> names(QStringList{
        QStringLiteral("Brak"),
        QStringLiteral("Wysyła pliku JPK w toku"),
        QStringLiteral("Wysyłka pliku JPK zakończona poprawnie (plik został zapisany na serwerze)"),
        QStringLiteral("Wewnątrz metody wysyłającej plik JPK wystąpił nieoczekiwany wyjątek"),
        QStringLiteral("SocketError - nieudana próba komunikacji z serwerem na jednym z etapów wysyłki pliku JPK"),
        QStringLiteral("Błąd parsowania udzielonej przez serwer odpowiedzi na jednym z etapów wysyłki pliku JPK"),
        QStringLiteral("Dokument dotyczy roku wyższego niż maksymalny obsługiwany (2026)"),
        QStringLiteral("Nieprzewidziany wyjątek podczas próby utworzenia podpisanego InitUpload (etap wysyłki pliku JPK)"),
        QStringLiteral("Nieprzewidziany wyjątek podczas próby realizacji żądania InitUploadSigned (etap wysyłki pliku JPK)"),
        QStringLiteral("Nieprzewidziany wyjątek podczas próby realizacji żądania PutBlob (etap wysyłki pliku JPK)"),
        QStringLiteral("Nieprzewidziany wyjątek podczas próby realizacji żądania FinishUpload (etap wysyłki pliku JPK)"),
        QStringLiteral("Brak JPK do podpisania i wysłania"),
        QStringLiteral("Nie wybrano certyfikatu do podpisu"),
        QStringLiteral("Nie udało się utworzyć InitUpload, który mógłby zostać podpisany"),
        QStringLiteral("Wystąpił błąd podczas podpisu InitUpload"),
        QStringLiteral("Nieustawiony obiekt roboczy InitUploadObjWrk"),
        QStringLiteral("Serwer JPK w odpowiedzi na wysłane żądanie InitUploadSigned nie zwrócił kodu 200 (OK)"),
        QStringLiteral("Nieustawiony obiekt roboczy InitUploadSignedObjWrk"),
        QStringLiteral("Lista plików zip.aes do wysłania na serwer JPK jest pusta"),
        QStringLiteral("Nie udało się odczytać co najmniej jednego z parametrów koniecznych do wysyłki pliku(ów) zip.aes na serwer JPK"),
        QStringLiteral("Wysyłka jednego z plików zip.aes zakończyła się komunikatem błędu zwróconym przez serwer JPK (parsowanie odpowiedzi serwera udane)"),
        QStringLiteral("Wysyłka jednego z plików zip.aes zakończyła się komunikatem błędu zwróconym przez serwer JPK (parsowanie odpowiedzi serwera nieudane)"),
        QStringLiteral("Nieustawiony obiekt PutBlobObjWrk"),
        QStringLiteral("Nie udało się odczytać co najmniej jednego z parametrów potrzebnych do wysłania żądania FinishUpload"),
        QStringLiteral("Serwer JPK w odpowiedzi na wysłane żądanie FinishUpload nie zwrócił kodu 200 (OK)")});
    return names;
}

const TKLEnumDict<TSendJPKStepNotifyType>& SendJPKStepNames()
{
    static const TKLEnumDict<TSendJPKStepNotifyType> names(StepIdentifiers);
    return names;
}

void TSendJPKDetails::Clear()
{
    *this = TSendJPKDetails();
}

// A step value past the list prints as its bare number, such as "12".
QString TSendJPKDetails::SendStep2Str(TSendJPKStepNotifyType value)
{
    return IdentifierText(StepIdentifiers, int(value), QString::number(int(value)));
}

QString TSendJPKDetails::SendResult2Str(TJPKSendResult value)
{
    return IdentifierText(SendResultIdentifiers, int(value), QString::number(int(value)));
}

// One "Name: value" line per field, joined by CRLF, with each Errors entry on its own line after
// "ErrErrors:".
QString TSendJPKDetails::Details2String() const
{
    QStringList lines{QStringLiteral("SendResult: ") + SendResult2Str(SendResult),
                      QStringLiteral("Step: ") + SendStep2Str(Step),
                      QStringLiteral("ErrExc: ") + ErrExc,
                      QStringLiteral("StatusCode: ") + QString::number(StatusCode),
                      QStringLiteral("StatusText: ") + StatusText,
                      QStringLiteral("ErrMessage: ") + ErrMessage,
                      QStringLiteral("ErrCode: ") + ErrCode,
                      QStringLiteral("ErrRequestId: ") + ErrRequestId,
                      QStringLiteral("ErrErrors:")};
    lines += ErrErrors;
    return lines.join(QStringLiteral("\r\n"));
}

// Keeps a reference to the owner, so every setter writes straight into the owner's workers.
TJPKParams::TJPKParams(TKLSendJPK& owner)
    : fOwner(owner)
{
}

// Restores every default through the setters, so the workers receive the same values. The PutBlob
// worker gets only the CA file, since its methods and URLs come from the InitUploadSigned reply.
void TJPKParams::Clear2Defaults()
{
    CertStorage = QStringLiteral("MY");
    CertHash.clear();
    SetZipPartSize(DefaultZipPartSize);
    SetServerAddr(GatewayServerAddr());
    SetServerTestAddr(GatewayServerTestAddr());
    SetHttpCaFile(GatewayCaFile());
    SetTestServerUsed(true);
    SetValidateSignature(true);
    SetMethodIUS(QStringLiteral("POST"));
    SetMethodAddrIUS(QStringLiteral("api/Storage/InitUploadSigned"));
    SetMethodFU(QStringLiteral("POST"));
    SetServiceAddrFU(QStringLiteral("api/Storage/FinishUpload"));
}

qint64 TJPKParams::ZipPartSize() const
{
    // The part size is held only by the preparer and read back from it, with no separate copy
    // here.
    return fOwner.InitUploadWrk()->ZipPartsSize();
}

void TJPKParams::SetZipPartSize(qint64 value)
{
    fOwner.InitUploadWrk()->SetZipPartsSize(value);
}

void TJPKParams::SetServerAddr(const QString& value)
{
    // Kept here and copied into both the InitUploadSigned and the FinishUpload workers, which
    // build their addresses from it.
    fServerAddr = value;
    fOwner.InitUploadSignedWrk().SetServerAddr(value);
    fOwner.FinishUploadWrk().SetServerAddr(value);
}

void TJPKParams::SetServerTestAddr(const QString& value)
{
    fServerTestAddr = value;
    fOwner.InitUploadSignedWrk().SetServerTestAddr(value);
    fOwner.FinishUploadWrk().SetServerTestAddr(value);
}

void TJPKParams::SetTestServerUsed(bool value)
{
    fTestServerUsed = value;
    fOwner.InitUploadSignedWrk().SetTestMode(value);
    fOwner.FinishUploadWrk().SetTestMode(value);
}

bool TJPKParams::ValidateSignature() const
{
    // Read back from the worker, so it reports the value that the next request will use.
    return fOwner.InitUploadSignedWrk().ValidateQSig();
}

void TJPKParams::SetValidateSignature(bool value)
{
    fOwner.InitUploadSignedWrk().SetValidateQSig(value);
}

QString TJPKParams::MethodIUS() const
{
    return fOwner.InitUploadSignedWrk().HttpMethod();
}

void TJPKParams::SetMethodIUS(const QString& value)
{
    fOwner.InitUploadSignedWrk().SetHttpMethod(value);
}

QString TJPKParams::MethodAddrIUS() const
{
    return fOwner.InitUploadSignedWrk().ServiceAddr();
}

void TJPKParams::SetMethodAddrIUS(const QString& value)
{
    fOwner.InitUploadSignedWrk().SetServiceAddr(value);
}

QString TJPKParams::MethodFU() const
{
    return fOwner.FinishUploadWrk().HttpMethod();
}

void TJPKParams::SetMethodFU(const QString& value)
{
    fOwner.FinishUploadWrk().SetHttpMethod(value);
}

QString TJPKParams::ServiceAddrFU() const
{
    return fOwner.FinishUploadWrk().ServiceAddr();
}

void TJPKParams::SetServiceAddrFU(const QString& value)
{
    fOwner.FinishUploadWrk().SetServiceAddr(value);
}

void TJPKParams::SetHttpCaFile(const QString& value)
{
    // All three gateway clients get the same extra CA file.
    fHttpCaFile = value;
    fOwner.InitUploadSignedWrk().HttpSBB().SetExtraCaFile(value);
    fOwner.PutBlobWrk().HttpSBB().SetExtraCaFile(value);
    fOwner.FinishUploadWrk().HttpSBB().SetExtraCaFile(value);
}

void TJPKParams::SetHttpTimeouts(int connectSec, int lowSpeedSec)
{
    // Applies the connect and low-speed timeouts to the three gateway clients alike.
    for (THttpClient* client : {&fOwner.InitUploadSignedWrk().HttpSBB(), &fOwner.PutBlobWrk().HttpSBB(),
                                &fOwner.FinishUploadWrk().HttpSBB()}) {
        client->SetConnectTimeoutSec(connectSec);
        client->SetLowSpeedTimeSec(lowSpeedSec);
    }
}

namespace {

// The program's InitUpload worker as the sender's first stage.
class TInitUploadPreparer : public TKLUploadPreparer
{
public:
    // Each preparer call is forwarded unchanged to this worker.
    TKLInitUploadWrk Worker;

    int LoadJPK(QIODevice* pJPKStream, const QString& sJPKFileName, QString& sExc) override
    {
        return Worker.JPK().LoadFromStream(pJPKStream, sJPKFileName, sExc);
    }
    int CreateInitUploadSigned(const QString& sCertHash, const QString& sStore, QString& sExc) override
    {
        return Worker.CreateInitUploadSigned(sCertHash, sStore, sExc);
    }
    qint64 ZipPartsSize() const override { return Worker.ZipPartsSize(); }
    void SetZipPartsSize(qint64 value) override { Worker.SetZipPartsSize(value); }
    void Clear() override { Worker.Clear(); }
    void ClearInputData() override { Worker.ClearInputData(); }
    void ClearOutputData() override { Worker.ClearOutputData(); }
    QByteArray InitUploadSigned() const override { return Worker.InitUploadSigned(); }
    qsizetype PartCount() const override { return Worker.PartCount(); }
    QString PartName(qsizetype index) const override { return Worker.PartName(index); }
    std::unique_ptr<QIODevice> OpenPart(qsizetype index) const override { return Worker.OpenPart(index); }
};

}  // namespace

TKLSendJPK::TKLSendJPK()
    : TKLSendJPK(std::make_unique<TInitUploadPreparer>())
{
}

TKLInitUploadWrk* TKLSendJPK::InitUploadWorker() const
{
    // Gives null when the sender was built with another preparer.
    auto* preparer = dynamic_cast<TInitUploadPreparer*>(fInitUploadWrk.get());
    return preparer ? &preparer->Worker : nullptr;
}

TKLSendJPK::TKLSendJPK(std::unique_ptr<TKLUploadPreparer> initUploadWrk)
    : fInitUploadWrk(std::move(initUploadWrk)), fParams(*this)
{
    // A missing preparer throws, because Clear and every stage call through it.
    if (!fInitUploadWrk)
        throw Exception(QStringLiteral("Nieustawiony obiekt roboczy InitUploadObjWrk."));
    // A sending blocks the user-interface thread for as long as the parts take; the windows keep
    // repainting meanwhile, but take no input.
    const auto keepPainting = [timer = std::make_shared<QElapsedTimer>()](qint64, qint64, qint64) {
        if (!timer->isValid() || timer->elapsed() >= 100) {
            timer->start();
            if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        return true;
    };
    fInitUploadSignedWrk.HttpSBB().SetProgressHandler(keepPainting);
    fPutBlobWrk.HttpSBB().SetProgressHandler(keepPainting);
    fFinishUploadWrk.HttpSBB().SetProgressHandler(keepPainting);
    // Clear also applies the parameter defaults, so a new sender is ready to send.
    Clear();
}

TKLSendJPK::~TKLSendJPK() = default;

// The order matters: each worker's Clear empties its addresses and method, and Clear2Defaults
// afterwards writes the defaults back. The step callback is removed too.
void TKLSendJPK::Clear()
{
    fInitUploadWrk->Clear();
    fInitUploadSignedWrk.Clear();
    fPutBlobWrk.Clear();
    fFinishUploadWrk.Clear();
    fParams.Clear2Defaults();
    fSendDetails.Clear();
    fOnJPKStep = nullptr;
}

// Keeps the settings and the callback and drops only request and result data; clearing the PutBlob
// worker also drops its link to the InitUploadSigned response.
void TKLSendJPK::ClearReqRespData()
{
    fInitUploadWrk->ClearInputData();
    fInitUploadWrk->ClearOutputData();
    fInitUploadSignedWrk.ClearInputData();
    fInitUploadSignedWrk.ClearOutputData();
    fPutBlobWrk.Clear();
    fFinishUploadWrk.ClearOutputData();
    fSendDetails.Clear();
}

void TKLSendJPK::NotifyStep()
{
    if (fOnJPKStep)
        fOnJPKStep(fSendDetails, this);
}

// Copies one stage's status and error fields into fSendDetails. PutBlob has no Errors or RequestId
// and FinishUpload no Code, so those fields are cleared for them.
void TKLSendJPK::CopyStageDetails(TStage stage)
{
    // The workers keep the gateway's texts as the UTF-8 they arrived in, so they are copied as
    // they stand.
    switch (stage) {
    case stInitUploadSigned: {
        const TIUSResponse& response = fInitUploadSignedWrk.Response();
        fSendDetails.StatusCode = response.StatusCode;
        fSendDetails.StatusText = response.StatusText;
        fSendDetails.ErrMessage = response.Message;
        fSendDetails.ErrCode = response.Code;
        fSendDetails.ErrErrors = response.Errors;
        fSendDetails.ErrRequestId = response.RequestId;
        break;
    }
    case stPutBlob:
        fSendDetails.StatusCode = fPutBlobWrk.RespStatusCode();
        fSendDetails.StatusText = fPutBlobWrk.RespStatusText();
        fSendDetails.ErrMessage = fPutBlobWrk.RespErrMessage();
        fSendDetails.ErrCode = fPutBlobWrk.RespErrCode();
        fSendDetails.ErrErrors.clear();
        fSendDetails.ErrRequestId.clear();
        break;
    case stFinishUpload:
        // This status comes from the client's last response, which ClearOutputData reset before
        // the request.
        fSendDetails.StatusCode = fFinishUploadWrk.HttpSBB().LastResponse().StatusCode;
        fSendDetails.StatusText = fFinishUploadWrk.HttpSBB().LastResponse().ReasonPhrase;
        fSendDetails.ErrMessage = fFinishUploadWrk.RespErrMessage();
        fSendDetails.ErrCode.clear();
        fSendDetails.ErrErrors = fFinishUploadWrk.RespErrErrors();
        fSendDetails.ErrRequestId = fFinishUploadWrk.RespErrRequestId();
        break;
    }
}

// Any exception escaping Send, such as one thrown by the preparer, becomes jpksrExc with its
// message; otherwise the result that Send left in fSendDetails is returned.
TJPKSendResult TKLSendJPK::SendJPK(QIODevice* pJPK, const QString& sJPKFileName, QString& sExc_)
{
    sExc_.clear();
    try {
        Send(pJPK, sJPKFileName);
    } catch (const std::exception& e) {
        sExc_ = QString::fromUtf8(e.what());
        fSendDetails.ErrExc = sExc_;
        fSendDetails.SendResult = jpksrExc;
    }
    return fSendDetails.SendResult;
}

// Runs the stages in order and returns after the first failed one, once SendResult is set and the
// callback notified. startStep clears the details, so each notification describes only the current
// stage; on success, SendResult stays jpksrProcessing until FinishUpload sets jpksrOK.
void TKLSendJPK::Send(QIODevice* pJPK, const QString& sJPKFileName)
{
    TSendJPKDetails& details = fSendDetails;
    const auto startStep = [&](TSendJPKStepNotifyType step) {
        details.Clear();
        details.SendResult = jpksrProcessing;
        details.Step = step;
        NotifyStep();
    };

    fInitUploadWrk->ClearOutputData();
    startStep(sjpksntInitUploadCreatingStarted);
    QString text;
    (void)fInitUploadWrk->LoadJPK(pJPK, sJPKFileName.isEmpty() ? QStringLiteral("JPK.xml") : sJPKFileName, text);
    text.clear();
    const int created = fInitUploadWrk->CreateInitUploadSigned(fParams.CertHash, fParams.CertStorage, text);
    details.Step = sjpksntInitUploadCreatingFinished;
    // Results 2, 4 and 5 keep the preparer's text; an unknown result is reported as jpksrIUExc
    // with the number in the message.
    switch (created) {
    case 0:
        break;
    case 1:
        details.SendResult = jpksrNoJPK;
        break;
    case 2:
        details.SendResult = jpksrNoCert;
        details.ErrExc = text;
        break;
    case 3:
        details.SendResult = jpksrNoInitUpload2Sign;
        break;
    case 4:
        details.SendResult = jpksrIUExc;
        details.ErrExc = text;
        break;
    case 5:
        details.SendResult = jpksrSignErr;
        details.ErrExc = text;
        break;
    default:
        details.SendResult = jpksrIUExc;
        details.ErrExc = QStringLiteral("Nieoczekiwany wynik zwrócony przez metodę generującą podpisany InitUpload (%1).").arg(created);
        break;
    }
    // The finished step is announced whether creation succeeded or not.
    NotifyStep();
    if (created != 0)
        return;

    startStep(sjpksntInitUploadSignedStarted);
    const TIUSSendResult posted = fInitUploadSignedWrk.SendIUSRequest(fInitUploadWrk.get(), text);
    details.Step = sjpksntInitUploadSignedFinished;
    const TIUSResponse& response = fInitUploadSignedWrk.Response();
    const auto copyFieldsUnchanged = [&] {
        details.ErrMessage = response.Message;
        details.ErrCode = response.Code;
        details.ErrErrors = response.Errors;
        details.ErrRequestId = response.RequestId;
    };
    // The status is copied only when it lies in the HTTP range, so a transport failure with no
    // answer keeps the cleared values.
    const auto copyStatusIfAnswered = [&] {
        if (response.StatusCode >= 100 && response.StatusCode <= 599) {
            details.StatusCode = response.StatusCode;
            details.StatusText = response.StatusText;
        }
    };
    // Only iussrOk with a 200 goes on. iussrOk with any other status is a refusal, which the
    // branches below split by whether a 400 or 500 body was parsed.
    if (posted == iussrOk && response.StatusCode == 200) {
        CopyStageDetails(stInitUploadSigned);
        NotifyStep();
    } else {
        if (posted == iussrOk && (response.StatusCode == 400 || response.StatusCode == 500)) {
            details.SendResult = jpksrIUSReqErr;
            CopyStageDetails(stInitUploadSigned);
        } else if (posted == iussrOk) {
            details.SendResult = jpksrIUSReqErr;
            details.StatusCode = response.StatusCode;
            details.StatusText = response.StatusText;
            details.ErrExc = QStringLiteral("W odpowiedzi na żądanie InitUploadSigned serwer JPK zwrócił nieoczekiwaną odpowiedź, StatusCode = %1.")
                                 .arg(response.StatusCode);
            copyFieldsUnchanged();
        } else if (posted == iussrNoIUWrkObj) {
            details.SendResult = jpksrIUWrkNil;
            details.ErrExc = QStringLiteral("Nieustawiony obiekt roboczy pIUWrkObj (=nil).");
        } else if (posted == iussrExc) {
            details.SendResult = jpksrIUSExc;
            copyStatusIfAnswered();
            details.ErrExc = text;
            copyFieldsUnchanged();
        } else if (posted == iussrParseErr) {
            details.SendResult = jpksrParseErr;
            details.StatusCode = response.StatusCode;
            details.StatusText = response.StatusText;
            details.ErrExc = text;
            copyFieldsUnchanged();
        } else {
            details.SendResult = jpksrIUSExc;
            copyStatusIfAnswered();
            details.ErrExc = QStringLiteral("Nieoczekiwany wynik zwrócony przez metodę wysyłającą żądanie InitUploadSigned (%1).")
                                 .arg(int(posted));
            copyFieldsUnchanged();
        }
        NotifyStep();
        return;
    }

    startStep(sjpksntPutBlobStarted);
    const TPBSendResult uploaded = fPutBlobWrk.SendPBRequest(&fInitUploadSignedWrk, text);
    details.Step = sjpksntPutBlobFinished;
    // Every failed upload result maps to its own send result, and the stage details are copied for
    // both failure and success.
    if (uploaded != pbsrOk) {
        switch (uploaded) {
        case pbsrErrParseOk:
            details.SendResult = jpksrPartSendErr;
            details.ErrExc = text;
            break;
        case pbsrErrParseErr:
            details.SendResult = jpksrPartSendErrParseErr;
            details.ErrExc = text;
            break;
        case pbsrExc:
            details.SendResult = jpksrPBExc;
            details.ErrExc = QStringLiteral("Niespodziewany wyjątek wew. metody .SendRequest: ") + text;
            break;
        case pbsrErrSendParams:
            details.SendResult = jpksrPBParamsFailed2Read;
            details.ErrExc = text;
            break;
        case pbsrNoIUSObj:
            details.SendResult = jpksrIUSWrkNil;
            details.ErrExc = text;
            break;
        case pbsrNoFiles2Send:
            details.SendResult = jpksrPartsListEmpty;
            details.ErrExc = text;
            break;
        default:
            details.SendResult = jpksrPBExc;
            details.ErrExc = QStringLiteral("Niespodziewany wynik metody .SendPBRequest (%1).").arg(int(uploaded));
            break;
        }
        // Status, code and message of the failed part, if any, go into the details before
        // notifying.
        CopyStageDetails(stPutBlob);
        NotifyStep();
        return;
    }
    CopyStageDetails(stPutBlob);
    NotifyStep();

    startStep(sjpksntFinishUploadStarted);
    const TFUSendResult finished = fFinishUploadWrk.SendFURequest(&fPutBlobWrk, text);
    details.Step = sjpksntFinishUploadFinished;
    // fusrParseOk is also returned for a parsed 400 or 500, so the copied status decides between
    // jpksrOK and jpksrFUReqErr.
    switch (finished) {
    case fusrParseOk:
        CopyStageDetails(stFinishUpload);
        details.SendResult = details.StatusCode == 200 ? jpksrOK : jpksrFUReqErr;
        NotifyStep();
        return;
    case fusrParseErr:
        details.SendResult = jpksrParseErr;
        details.ErrExc = text;
        break;
    case fusrNoPBObj:
        details.SendResult = jpksrPBWrkNil;
        details.ErrExc = text;
        break;
    case fusrErrSendParams:
        details.SendResult = jpksrFUParamsFailed2Read;
        details.ErrExc = QStringLiteral("Nie udało się ustalić co najmniej jednego parametru dla FinishUpload: ") + text;
        break;
    case fusrExc:
        details.SendResult = jpksrFUExc;
        details.ErrExc = QStringLiteral("Niespodziewany wyjątek wew. metody .SendRequest: ") + text;
        break;
    default:
        details.SendResult = jpksrFUExc;
        details.ErrExc = QStringLiteral("Niespodziewany wynik metody .SendFURequest (%1).").arg(int(finished));
        break;
    }
    // Every FinishUpload failure still copies whatever status and error fields the worker holds.
    CopyStageDetails(stFinishUpload);
    NotifyStep();
}
