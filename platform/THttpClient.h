#pragma once
#include "platform/Exception.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

class QIODevice;

// A transport failure: no answer could be had (name, connection, TLS, time-out, size limit,
// a body device that failed). An answer with any HTTP status is not an error of the client.
class EKLHttpError : public Exception
{
public:
    EKLHttpError(const QString& message, int curlCode);
    [[nodiscard]] int CurlCode() const;

private:
    int fCurlCode;
};

struct THttpRequest
{
    QByteArray Method = "GET";
    QString Url;
    // Header lines exactly as they go on the wire, "Name:value" or "Name: value"; "Name:" sends the
    // name with an empty value. Nothing else is added but Host and, with a body, Content-Length.
    QList<QByteArray> Headers;
    // The body of every method but GET and HEAD: BodyDevice, when set, is streamed from its
    // current position to its end (not owned); otherwise Body is sent (possibly empty).
    QByteArray Body;
    QIODevice* BodyDevice = nullptr;
    // When set, the response body is written here instead of into THttpResponse::Body (not owned).
    QIODevice* ResponseDevice = nullptr;
};

struct THttpResponse
{
    int StatusCode = -1;
    QByteArray StatusLine;  // "HTTP/1.1 404 Not Found", without the line break
    QString ReasonPhrase;   // "Not Found"
    QList<QByteArray> Headers;  // the header lines of the final answer, without line breaks
    QByteArray Body;

    // The first header of that name (ignoring case), trimmed; empty when there is none.
    [[nodiscard]] QByteArray HeaderValue(const QByteArray& name) const;
    void Clear();
};

// The one HTTP client of the program, over libcurl: HTTP/1.1 only, no redirects followed,
// server certificates always verified against the system's CAs plus an optional extra CA file,
// and every request bounded by a connect time-out and a low-speed time-out, so a silent server
// ends in an error instead of a frozen window.
class THttpClient
{
public:
    // Called while a request runs (bytes sent so far and in all, bytes received so far);
    // returning false aborts the request.
    using TProgressHandler = std::function<bool(qint64 sent, qint64 sendTotal, qint64 received)>;

    static constexpr int DefaultConnectTimeoutSec = 30;
    static constexpr int DefaultLowSpeedTimeSec = 60;
    static constexpr qint64 DefaultMaxResponseSize = 64LL * 1024 * 1024;

    THttpClient();
    ~THttpClient();
    Q_DISABLE_COPY_MOVE(THttpClient)

    // A PEM file of certificates trusted in addition to the system's (empty: none).
    void SetExtraCaFile(const QString& path);
    [[nodiscard]] QString ExtraCaFile() const;
    void SetConnectTimeoutSec(int seconds);
    [[nodiscard]] int ConnectTimeoutSec() const;
    // A request whose transfer stays below one byte per second for this long is abandoned.
    void SetLowSpeedTimeSec(int seconds);
    [[nodiscard]] int LowSpeedTimeSec() const;
    // An upper bound for the whole request, 0 for none (the low-speed time-out still applies).
    void SetTotalTimeoutSec(int seconds);
    [[nodiscard]] int TotalTimeoutSec() const;
    // Bodies longer than this are refused with an error (0: no limit).
    void SetMaxResponseSize(qint64 bytes);
    [[nodiscard]] qint64 MaxResponseSize() const;
    void SetProgressHandler(TProgressHandler handler);

    // Sends one request and waits for its answer; throws EKLHttpError when there is no answer.
    // The answer stays readable through LastResponse() until the next request or ClearResponse().
    const THttpResponse& Send(const THttpRequest& request);
    [[nodiscard]] const THttpResponse& LastResponse() const;
    void ClearResponse();

private:
    QString fExtraCaFile;
    int fConnectTimeoutSec = DefaultConnectTimeoutSec;
    int fLowSpeedTimeSec = DefaultLowSpeedTimeSec;
    int fTotalTimeoutSec = 0;
    qint64 fMaxResponseSize = DefaultMaxResponseSize;
    TProgressHandler fProgress;
    THttpResponse fResponse;
};

// Percent-encodes one path segment or query value (RFC 3986 unreserved characters stay).
[[nodiscard]] QString HttpEscape(const QString& text);
