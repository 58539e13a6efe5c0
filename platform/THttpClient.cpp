/*
 * Sends one HTTP request per call, each on a fresh libcurl easy handle. Send checks the method and
 * address, then fills a TTransferState on its own stack with the upload source, the response sink
 * and the progress handler. It hands that state to the libcurl callbacks ReadBody, WriteBody,
 * ReadHeader and ReportProgress through their user pointer, and they fill the client's fResponse.
 * After the transfer, Send reads the status code. A failure becomes an EKLHttpError whose text
 * comes from what the callbacks recorded. GlobalInit must run before the first handle, which the
 * constructor ensures.
 */
#include "platform/THttpClient.h"

#include "platform/CurlHandles.h"

#include <QFile>
#include <QIODevice>
#include <QSet>
#include <QUrl>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// libcurl's global setup, done once per process; if the lambda throws, std::call_once counts the
// call as not done, so a later client tries again.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw EKLHttpError(QStringLiteral("Nie udało się zainicjować biblioteki libcurl."),
                               CURLE_FAILED_INIT);
    });
}

// Either Device or Bytes is set, never both; Offset is used only with Bytes. Remaining is filled
// by Send and stays 0 for GET and HEAD.
struct TUploadSource
{
    QIODevice* Device = nullptr;
    const QByteArray* Bytes = nullptr;
    qint64 Offset = 0;
    qint64 Remaining = 0;
    QString Error;
};

// Limit 0 means no limit. TooLarge and Error record why WriteBody refused data, so Send can name
// the cause instead of libcurl's generic write error.
struct TResponseSink
{
    THttpResponse* Response = nullptr;
    QIODevice* Device = nullptr;
    qint64 Received = 0;
    qint64 Limit = 0;
    bool TooLarge = false;
    QString Error;
};

// Shared by every callback of one transfer. Progress is only dereferenced by ReportProgress, which
// Send registers only when a handler is set.
struct TTransferState
{
    TUploadSource Upload;
    TResponseSink Sink;
    const THttpClient::TProgressHandler* Progress = nullptr;
    bool Aborted = false;
};

// Gives libcurl at most Remaining bytes, and a return of 0 ends the body. Example: Remaining 10
// with a 16384-byte buffer copies 10; the next call has wanted 0 and returns 0.
size_t ReadBody(char* buffer, size_t size, size_t count, void* user)
{
    auto& source = static_cast<TTransferState*>(user)->Upload;
    const qint64 wanted = std::min<qint64>(qint64(size * count), source.Remaining);
    if (wanted <= 0)
        return 0;
    if (source.Device) {
        const qint64 got = source.Device->read(buffer, wanted);
        if (got <= 0) {
            // A short body would make the server wait for bytes that never come.
            source.Error = source.Device->errorString();
            return CURL_READFUNC_ABORT;
        }
        source.Remaining -= got;
        return size_t(got);
    }
    // Bytes points into the request, which stays alive for the whole of curl_easy_perform.
    std::memcpy(buffer, source.Bytes->constData() + source.Offset, size_t(wanted));
    source.Offset += wanted;
    source.Remaining -= wanted;
    return size_t(wanted);
}

// Any return other than size*count makes libcurl stop with a write error.
size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto& sink = static_cast<TTransferState*>(user)->Sink;
    const qint64 length = qint64(size * count);
    // The limit is checked before anything is kept: with Limit 100 and Received 90, a 20-byte
    // chunk gives 110, so it is refused whole and nothing of it is stored.
    if (sink.Limit > 0 && sink.Received + length > sink.Limit) {
        sink.TooLarge = true;
        return 0;
    }
    sink.Received += length;
    if (sink.Device) {
        if (sink.Device->write(data, length) != length) {
            sink.Error = sink.Device->errorString();
            return 0;
        }
    } else {
        sink.Response->Body.append(data, length);
    }
    return size * count;
}

// Called once per header line, the status line included, with its line break. The blank line that
// ends the header block is dropped.
size_t ReadHeader(char* data, size_t size, size_t count, void* user)
{
    auto& response = *static_cast<TTransferState*>(user)->Sink.Response;
    QByteArray line(data, qsizetype(size * count));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new status line starts a new answer (an interim 1xx answer is forgotten).
        response.StatusLine = line;
        response.Headers.clear();
        // For "HTTP/1.1 404 Not Found", codeStart is 8, reasonStart is 12 and the phrase is "Not
        // Found". "HTTP/1.1 200" has no second space, so the phrase stays empty.
        const qsizetype codeStart = line.indexOf(' ');
        const qsizetype reasonStart = codeStart < 0 ? -1 : line.indexOf(' ', codeStart + 1);
        response.ReasonPhrase = reasonStart < 0 ? QString() : QString::fromUtf8(line.mid(reasonStart + 1));
    } else if (!line.isEmpty()) {
        response.Headers.append(line);
    }
    return size * count;
}

// Receives libcurl's transfer counters; the download total is ignored. A nonzero return aborts the
// transfer, and Aborted lets Send report a cancel instead of a transport error.
int ReportProgress(void* user, curl_off_t, curl_off_t received, curl_off_t sendTotal, curl_off_t sent)
{
    auto* state = static_cast<TTransferState*>(user);
    if ((*state->Progress)(qint64(sent), qint64(sendTotal), qint64(received)))
        return 0;
    state->Aborted = true;
    return 1;
}

// Adds the extra CA file to the trust store libcurl already filled with the system's CAs:
// CURLOPT_CAINFO would replace them instead.
CURLcode AddExtraCa(CURL*, void* sslCtx, void* user)
{
    // user is the address of caFile in Send, which stays in scope until the transfer ends.
    // X509_STORE_load_file returns 1 on success.
    const auto* path = static_cast<const QByteArray*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    if (!store || X509_STORE_load_file(store, path->constData()) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// Accepts only HTTP token characters; an empty text is not a token. Used for both the method and
// the header names.
bool IsToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
}

[[noreturn]] void ThrowBadRequest(const QString& what)
{
    throw EKLHttpError(QStringLiteral("Nieprawidłowe żądanie HTTP: %1.").arg(what), CURLE_BAD_FUNCTION_ARGUMENT);
}

// libcurl drops a header given as "Name:" and sends an empty one only when written "Name;";
// headers it would add on its own are switched off unless the caller gives them.
TCurlSlistHandle BuildHeaderList(const QList<QByteArray>& lines)
{
    TCurlSlistHandle list;
    // If curl_slist_append fails, list still owns the old list, so the throw frees it.
    const auto append = [&list](const QByteArray& line) {
        curl_slist* extended = curl_slist_append(list.get(), line.constData());
        if (!extended)
            throw EKLHttpError(QStringLiteral("Brak pamięci na nagłówki żądania HTTP."), CURLE_OUT_OF_MEMORY);
        (void)list.release();  // curl_slist_append returned the same list, extended
        list.reset(extended);
    };
    QSet<QByteArray> names;
    for (const QByteArray& line : lines) {
        // A line break or NUL would let one entry turn into several header lines or cut it short
        // as a C string.
        if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
            ThrowBadRequest(QStringLiteral("znak końca wiersza w nagłówku"));
        const qsizetype colon = line.indexOf(':');
        // A line without a colon gets an empty name, which IsToken rejects.
        const QByteArray name = colon < 0 ? QByteArray() : line.left(colon);
        if (!IsToken(name))
            ThrowBadRequest(QStringLiteral("nagłówek bez nazwy (%1)").arg(QString::fromUtf8(line)));
        // Names are kept in lower case so the suppression loop below matches regardless of how the
        // caller wrote them.
        names.insert(name.toLower());
        // Example: "X-Empty:" or "X-Empty:   " is sent as "X-Empty;", which libcurl writes as an
        // empty "X-Empty:" header.
        if (line.mid(colon + 1).trimmed().isEmpty())
            append(name + ';');
        else
            append(line);
    }
    // "Name:" with no value removes libcurl's own header. For example, a POST without a caller's
    // Content-Type is sent with none, and there is no Expect: 100-continue wait.
    for (const char* suppressed : {"Accept", "Expect", "Content-Type", "Transfer-Encoding"})
        if (!names.contains(QByteArray(suppressed).toLower()))
            append(QByteArray(suppressed) + ':');
    return list;
}

QString TransportErrorText(CURLcode code, const char* errorBuffer, const QString& host)
{
    // libcurl fills errorBuffer during the transfer; when it stayed empty, the generic text for
    // the code is used.
    const QString detail = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("Przekroczono czas oczekiwania na odpowiedź serwera %1 (%2).").arg(host, detail);
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("Nie znaleziono serwera %1 (%2).").arg(host, detail);
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("Nie udało się połączyć z serwerem %1 (%2).").arg(host, detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("Nie udało się nawiązać bezpiecznego połączenia z serwerem %1 (%2).").arg(host, detail);
    default:
        return QStringLiteral("Komunikacja z serwerem %1 nie powiodła się (%2).").arg(host, detail);
    }
}

// Any option libcurl refuses becomes an EKLHttpError carrying its code.
template <class T>
void SetOption(CURL* curl, CURLoption option, T value)
{
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK)
        throw EKLHttpError(QStringLiteral("Nie udało się ustawić opcji klienta HTTP (%1).")
                               .arg(QString::fromUtf8(curl_easy_strerror(code))), int(code));
}

}  // namespace

EKLHttpError::EKLHttpError(const QString& message, int curlCode)
    : Exception(message), fCurlCode(curlCode)
{
}

int EKLHttpError::CurlCode() const
{
    return fCurlCode;
}

QByteArray THttpResponse::HeaderValue(const QByteArray& name) const
{
    for (const QByteArray& line : Headers) {
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one starting with a colon, is skipped.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

void THttpResponse::Clear()
{
    *this = THttpResponse();
}

THttpClient::THttpClient()
{
    GlobalInit();
}

THttpClient::~THttpClient() = default;

void THttpClient::SetExtraCaFile(const QString& path)
{
    fExtraCaFile = path;
}

QString THttpClient::ExtraCaFile() const
{
    return fExtraCaFile;
}

void THttpClient::SetConnectTimeoutSec(int seconds)
{
    // Values below one second become one, so zero or a negative number cannot switch the time-out
    // off.
    fConnectTimeoutSec = std::max(1, seconds);
}

int THttpClient::ConnectTimeoutSec() const
{
    return fConnectTimeoutSec;
}

void THttpClient::SetLowSpeedTimeSec(int seconds)
{
    fLowSpeedTimeSec = std::max(1, seconds);
}

int THttpClient::LowSpeedTimeSec() const
{
    return fLowSpeedTimeSec;
}

void THttpClient::SetTotalTimeoutSec(int seconds)
{
    // Negative becomes 0, which CURLOPT_TIMEOUT takes as no limit.
    fTotalTimeoutSec = std::max(0, seconds);
}

int THttpClient::TotalTimeoutSec() const
{
    return fTotalTimeoutSec;
}

void THttpClient::SetMaxResponseSize(qint64 bytes)
{
    fMaxResponseSize = std::max<qint64>(0, bytes);
}

qint64 THttpClient::MaxResponseSize() const
{
    return fMaxResponseSize;
}

void THttpClient::SetProgressHandler(TProgressHandler handler)
{
    fProgress = std::move(handler);
}

const THttpResponse& THttpClient::LastResponse() const
{
    return fResponse;
}

void THttpClient::ClearResponse()
{
    fResponse.Clear();
}

const THttpResponse& THttpClient::Send(const THttpRequest& request)
{
    // Cleared first, so after a throw LastResponse holds only what this request received, such as
    // the headers of an answer cut short.
    fResponse.Clear();
    // Upper-cased, so "post" is both compared and sent as "POST".
    const QByteArray method = request.Method.toUpper();
    if (!IsToken(method))
        ThrowBadRequest(QStringLiteral("metoda „%1”").arg(QString::fromUtf8(request.Method)));
    const QUrl url(request.Url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http"))
        ThrowBadRequest(QStringLiteral("adres „%1”").arg(url.isValid() ? url.toDisplayString(QUrl::RemoveQuery) : request.Url.left(200)));
    // The address may carry an access token in its query: messages name the server only.
    const QString host = url.host() + (url.port() > 0 ? QStringLiteral(":%1").arg(url.port()) : QString());

    TTransferState state;
    state.Sink.Response = &fResponse;
    state.Sink.Device = request.ResponseDevice;
    state.Sink.Limit = fMaxResponseSize;
    state.Progress = &fProgress;
    // Every method but GET and HEAD sends a body, so a DELETE with an empty Body is sent with
    // length 0.
    const bool hasBody = method != "GET" && method != "HEAD";
    if (hasBody) {
        if (request.BodyDevice) {
            // A sequential device has no reliable size(). The length is declared before sending: a
            // 1000-byte file at position 200 gives 800.
            if (!request.BodyDevice->isOpen() || !request.BodyDevice->isReadable() || request.BodyDevice->isSequential())
                ThrowBadRequest(QStringLiteral("treść żądania nie jest otwartym plikiem do odczytu"));
            state.Upload.Device = request.BodyDevice;
            state.Upload.Remaining = request.BodyDevice->size() - request.BodyDevice->pos();
        } else {
            state.Upload.Bytes = &request.Body;
            state.Upload.Remaining = request.Body.size();
        }
    }
    // Taken before the transfer, because ReadBody counts Remaining down to 0.
    const qint64 bodySize = state.Upload.Remaining;

    TCurlHandle curl(curl_easy_init());
    if (!curl)
        throw EKLHttpError(QStringLiteral("Nie udało się utworzyć klienta HTTP."), CURLE_FAILED_INIT);
    TCurlSlistHandle headers = BuildHeaderList(request.Headers);
    // Zeroed so that an empty buffer means libcurl left no message.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toEncoded();
    // caFile is passed to AddExtraCa by address only, so it must live until curl_easy_perform
    // returns.
    const QByteArray caFile = QFile::encodeName(fExtraCaFile);

    CURL* c = curl.get();
    SetOption(c, CURLOPT_ERRORBUFFER, errorBuffer);
    SetOption(c, CURLOPT_URL, urlBytes.constData());
    SetOption(c, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Redirects are not followed, so a 3xx answer comes back to the caller as it is.
    SetOption(c, CURLOPT_FOLLOWLOCATION, 0L);
    // No signals are used, so the client can run on threads other than the main one.
    SetOption(c, CURLOPT_NOSIGNAL, 1L);
    SetOption(c, CURLOPT_SSL_VERIFYPEER, 1L);
    SetOption(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!fExtraCaFile.isEmpty()) {
        if (!QFile::exists(fExtraCaFile))
            throw EKLHttpError(QStringLiteral("Nie znaleziono pliku certyfikatów CA: %1.").arg(fExtraCaFile),
                               CURLE_SSL_CACERT_BADFILE);
        SetOption(c, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa);
        SetOption(c, CURLOPT_SSL_CTX_DATA, static_cast<const void*>(&caFile));
    }
    SetOption(c, CURLOPT_CONNECTTIMEOUT, long(fConnectTimeoutSec));
    // Together with LOW_SPEED_TIME, a transfer below 1 byte per second for that many seconds ends
    // with CURLE_OPERATION_TIMEDOUT.
    SetOption(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    SetOption(c, CURLOPT_LOW_SPEED_TIME, long(fLowSpeedTimeSec));
    SetOption(c, CURLOPT_TIMEOUT, long(fTotalTimeoutSec));
    // Refuses a declared Content-Length over the limit before any body arrives; WriteBody catches
    // bodies that carry no length.
    if (fMaxResponseSize > 0)
        SetOption(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(fMaxResponseSize));
    SetOption(c, CURLOPT_HTTPHEADER, headers.get());
    SetOption(c, CURLOPT_HEADERFUNCTION, &ReadHeader);
    SetOption(c, CURLOPT_HEADERDATA, static_cast<void*>(&state));
    SetOption(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    SetOption(c, CURLOPT_WRITEDATA, static_cast<void*>(&state));
    if (fProgress) {
        SetOption(c, CURLOPT_NOPROGRESS, 0L);
        SetOption(c, CURLOPT_XFERINFOFUNCTION, &ReportProgress);
        SetOption(c, CURLOPT_XFERINFODATA, static_cast<void*>(&state));
    }
    if (method == "GET") {
        SetOption(c, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        SetOption(c, CURLOPT_NOBODY, 1L);
    } else {
        SetOption(c, CURLOPT_READFUNCTION, &ReadBody);
        SetOption(c, CURLOPT_READDATA, static_cast<void*>(&state));
        // POST keeps its method with the read callback. Other methods upload as PUT, and
        // CUSTOMREQUEST renames the request for methods such as PATCH or DELETE.
        if (method == "POST") {
            SetOption(c, CURLOPT_POST, 1L);
            SetOption(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodySize));
        } else {
            SetOption(c, CURLOPT_UPLOAD, 1L);
            SetOption(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(bodySize));
            if (method != "PUT")
                SetOption(c, CURLOPT_CUSTOMREQUEST, method.constData());
        }
    }

    const CURLcode code = curl_easy_perform(c);
    long status = -1;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports 0 when no status line arrived, which is stored as -1.
    fResponse.StatusCode = status > 0 ? int(status) : -1;
    // Any HTTP status, 4xx and 5xx included, counts as an answer.
    if (code == CURLE_OK)
        return fResponse;

    QString text;
    // Causes the callbacks recorded are checked before the curl code, because their failures reach
    // Send only as generic write or abort errors.
    if (state.Sink.TooLarge || code == CURLE_FILESIZE_EXCEEDED)
        text = QStringLiteral("Odpowiedź serwera %1 przekracza dopuszczalny rozmiar (%2 bajtów).").arg(host).arg(fMaxResponseSize);
    else if (!state.Upload.Error.isEmpty())
        text = QStringLiteral("Nie udało się odczytać treści żądania do serwera %1 (%2).").arg(host, state.Upload.Error);
    else if (!state.Sink.Error.isEmpty())
        text = QStringLiteral("Nie udało się zapisać odpowiedzi serwera %1 (%2).").arg(host, state.Sink.Error);
    else if (state.Aborted)
        text = QStringLiteral("Przerwano żądanie do serwera %1.").arg(host);
    else
        text = TransportErrorText(code, errorBuffer, host);
    throw EKLHttpError(text, int(code));
}

// Example: "a b/c" becomes "a%20b%2Fc", and ".." becomes "%2E%2E", which percent-encoding alone
// would leave as it is.
QString HttpEscape(const QString& text)
{
    // "." and ".." would be taken as dot segments and move the request to another path.
    if (text == u"." || text == u"..")
        return QString(text).replace(u'.', QStringLiteral("%2E"));
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
