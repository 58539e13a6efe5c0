/*
 * Tests the HTTP client against two local servers. One is a TLS test server whose routes are set
 * up in initTestCase. The other is a raw server that records the bytes of one request and replies
 * with a fixed answer. Each test builds a THttpRequest, calls Send, and checks the returned
 * THttpResponse or the EKLHttpError thrown, including its curl code and message. The upload route
 * stores its hash and length in test members for the test to compare, and the stall route waits on
 * fRelease, which cleanupTestCase sets before stopping the server.
 */
#include "platform/THttpClient.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestHttpsServer.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Returns the request line and header lines, meaning everything before the blank line that ends
// the head, split at each line feed. Each line keeps its trailing carriage return, which callers
// trim.
QList<QByteArray> HeadLines(const QByteArray& request)
{
    return request.left(request.indexOf("\r\n\r\n")).split('\n');
}

}  // namespace

class TestTHttpClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void SendsExactlyTheGivenHeaders_data();
    void SendsExactlyTheGivenHeaders();
    void RejectsHeaderLinesThatCouldInjectHeaders();
    void KeepsStatusLineReasonAndBodyOverTls();
    void StreamsALargeBodyFromAFile();
    void RefusesAServerItCannotVerify();
    void StalledAnswerEndsWithATimeOut();
    void ConnectionRefusedIsATransportError();
    void ResponseSizeLimitIsEnforced();
    void WritesResponseIntoADevice();
    void EscapesPathSegments_data();
    void EscapesPathSegments();

private:
    std::unique_ptr<TTestEnvironment> fEnvironment;
    std::unique_ptr<TTestHttpsServer> fServer;
    std::mutex fMutex;
    std::condition_variable fReleased;
    bool fRelease = false;
    QByteArray fUploadHash;
    qint64 fUploadLength = 0;
};

void TestTHttpClient::initTestCase()
{
    fEnvironment = std::make_unique<TTestEnvironment>();
    fServer = std::make_unique<TTestHttpsServer>();
    auto& http = fServer->Http();
    http.Get("/teapot", [](const httplib::Request&, httplib::Response& res) {
        res.status = 418;
        res.set_content("Zażółć gęślą jaźń", "text/plain; charset=utf-8");
    });
    http.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_content(req.body, "application/octet-stream");
    });
    // Reads the body in chunks as it arrives, hashing and counting it. 201 is sent only when the
    // counted bytes equal the Content-Length header, so a body sent with a missing or wrong length
    // gets 400.
    http.Put("/upload", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 length = 0;
        reader([&](const char* data, size_t size) {
            hash.addData(QByteArrayView(data, qsizetype(size)));
            length += qint64(size);
            return true;
        });
        fUploadHash = hash.result();
        fUploadLength = length;
        res.status = req.get_header_value("Content-Length") == std::to_string(length) ? 201 : 400;
    });
    http.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(fMutex);
        // Holds the answer for up to 10 seconds unless cleanupTestCase releases it first, so a
        // one-second low-speed limit on the client runs out well before.
        fReleased.wait_for(lock, std::chrono::seconds(10), [this] { return fRelease; });
        res.set_content("late", "text/plain");
    });
    http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        // 2 MiB, twice the limit used in ResponseSizeLimitIsEnforced.
        res.set_content(std::string(2 * 1024 * 1024, 'x'), "application/octet-stream");
    });
    fServer->Start();
}

void TestTHttpClient::cleanupTestCase()
{
    {
        std::lock_guard lock(fMutex);
        fRelease = true;
    }
    fReleased.notify_all();
    fServer.reset();
}

void TestTHttpClient::SendsExactlyTheGivenHeaders_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<QByteArray>>("expectedHead");
    // Each row lists the exact head lines expected, in order; a line ending in * only has to start
    // with the text before it, because the port changes per run. The empty Content-MD5 must be
    // sent as given, not dropped.
    QTest::newRow("PUT blob with an empty MD5") << QByteArray("PUT")
        << QList<QByteArray>{"x-ms-blob-type:BlockBlob", "Content-MD5:"} << QByteArray("abc")
        << QList<QByteArray>{"PUT /put/here HTTP/1.1", "Host: 127.0.0.1:*", "x-ms-blob-type:BlockBlob",
                             "Content-MD5:", "Content-Length: 3"};
    QTest::newRow("POST JSON") << QByteArray("POST")
        << QList<QByteArray>{"Content-Type: application/json", "Accept: application/json"} << QByteArray("{}\r\n")
        << QList<QByteArray>{"POST /put/here HTTP/1.1", "Host: 127.0.0.1:*", "Content-Type: application/json",
                             "Accept: application/json", "Content-Length: 4"};
    // Even with no headers and no body, a POST sends Content-Length: 0.
    QTest::newRow("POST with no headers at all") << QByteArray("POST") << QList<QByteArray>{} << QByteArray()
        << QList<QByteArray>{"POST /put/here HTTP/1.1", "Host: 127.0.0.1:*", "Content-Length: 0"};
    // A GET with no body sends no Content-Length at all.
    QTest::newRow("GET") << QByteArray("GET") << QList<QByteArray>{"Accept: application/json"} << QByteArray()
        << QList<QByteArray>{"GET /put/here HTTP/1.1", "Host: 127.0.0.1:*", "Accept: application/json"};
}

void TestTHttpClient::SendsExactlyTheGivenHeaders()
{
    QFETCH(QByteArray, method);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(QByteArray, body);
    QFETCH(QList<QByteArray>, expectedHead);
    TRawHttpServer raw("HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    THttpClient client;
    THttpRequest request;
    request.Method = method;
    request.Url = raw.Url();
    request.Headers = headers;
    request.Body = body;
    QCOMPARE(client.Send(request).StatusCode, 201);
    const QByteArray received = raw.Received();
    QList<QByteArray> head = HeadLines(received);
    for (QByteArray& line : head)
        line = line.trimmed();
    // Comparing the line count first catches any header the client added on its own.
    QCOMPARE(head.size(), expectedHead.size());
    for (qsizetype i = 0; i < head.size(); ++i) {
        if (expectedHead[i].endsWith('*'))
            QVERIFY2(head[i].startsWith(expectedHead[i].chopped(1)), head[i].constData());
        else
            QCOMPARE(head[i], expectedHead[i]);
    }
    // Everything after the blank line must be exactly the body; "{}\r\n" is 4 bytes, matching
    // Content-Length: 4.
    QCOMPARE(received.mid(received.indexOf("\r\n\r\n") + 4), body);
}

void TestTHttpClient::RejectsHeaderLinesThatCouldInjectHeaders()
{
    THttpClient client;
    THttpRequest request;
    request.Method = "PUT";
    request.Url = fServer->BaseUrl() + QStringLiteral("/upload");
    // The CR LF inside this single entry would start a second header. No extra CA is set, so only
    // a refusal before connecting yields the bad-argument code instead of a TLS verification
    // error.
    request.Headers = {"x-ms-blob-type:BlockBlob\r\nX-Evil: 1"};
    try {
        (void)client.Send(request);
        QFAIL("a header line with a line break was sent");
    } catch (const EKLHttpError& e) {
        QCOMPARE(e.CurlCode(), int(CURLE_BAD_FUNCTION_ARGUMENT));
    }
}

void TestTHttpClient::KeepsStatusLineReasonAndBodyOverTls()
{
    THttpClient client;
    client.SetExtraCaFile(fServer->CaFile());
    THttpRequest request;
    request.Url = fServer->BaseUrl() + QStringLiteral("/teapot");
    const THttpResponse& response = client.Send(request);
    QCOMPARE(response.StatusCode, 418);
    // The full status line and its reason phrase are kept as the server sent them.
    QCOMPARE(response.StatusLine, QByteArray("HTTP/1.1 418 I'm a teapot"));
    QCOMPARE(response.ReasonPhrase, QStringLiteral("I'm a teapot"));
    QCOMPARE(QString::fromUtf8(response.Body), QStringLiteral("Zażółć gęślą jaźń"));
    // The header is looked up by its lower-case name.
    QCOMPARE(response.HeaderValue("content-type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(client.LastResponse().StatusCode, 418);
    client.ClearResponse();
    // -1 marks that no response is held.
    QCOMPARE(client.LastResponse().StatusCode, -1);
}

void TestTHttpClient::StreamsALargeBodyFromAFile()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("part.bin")));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(1024 * 1024, '\0');
    // Twelve 1 MiB blocks, each filled with a pattern that depends on the block index, so a
    // dropped, repeated or reordered block changes the hash.
    for (int i = 0; i < 12; ++i) {
        for (qsizetype j = 0; j < block.size(); ++j)
            block[j] = char((i * 131 + j * 7) & 0xff);
        hash.addData(block);
        QCOMPARE(file.write(block), block.size());
    }
    // Writing left the file position at the end, so seeking back lets the upload start at the
    // first byte.
    QVERIFY(file.seek(0));
    THttpClient client;
    client.SetExtraCaFile(fServer->CaFile());
    THttpRequest request;
    request.Method = "PUT";
    request.Url = fServer->BaseUrl() + QStringLiteral("/upload");
    request.Headers = {"x-ms-blob-type:BlockBlob"};
    request.BodyDevice = &file;
    QCOMPARE(client.Send(request).StatusCode, 201);
    // The 201 already shows the server counted as many bytes as Content-Length announced, and the
    // length and hash must also match all 12 MiB written.
    QCOMPARE(fUploadLength, qint64(12) * block.size());
    QCOMPARE(fUploadHash, hash.result());
}

void TestTHttpClient::RefusesAServerItCannotVerify()
{
    THttpClient client;  // no extra CA: the loopback CA is unknown to the system
    THttpRequest request;
    request.Url = fServer->BaseUrl() + QStringLiteral("/teapot");
    try {
        (void)client.Send(request);
        QFAIL("an unverified server was accepted");
    } catch (const EKLHttpError& e) {
        QCOMPARE(e.CurlCode(), int(CURLE_PEER_FAILED_VERIFICATION));
        // The message names the server's host and port.
        QVERIFY(e.Message().startsWith(QStringLiteral("Nie udało się nawiązać bezpiecznego połączenia z serwerem 127.0.0.1:")));
    }
    // A CA file that trusts someone else does not help either.
    QTemporaryDir dir;
    TTestCertOptions other;
    other.IsCA = true;
    const QString otherCa = dir.filePath(QStringLiteral("other.pem"));
    TTestCertificate::WriteFile(otherCa, TTestCertificate::Make(other).CertPem());
    client.SetExtraCaFile(otherCa);
    QVERIFY_THROWS_EXCEPTION(EKLHttpError, (void)client.Send(request));
}

void TestTHttpClient::StalledAnswerEndsWithATimeOut()
{
    THttpClient client;
    client.SetExtraCaFile(fServer->CaFile());
    // One second without data ends the request, well before the stall handler's 10-second wait.
    client.SetLowSpeedTimeSec(1);
    THttpRequest request;
    request.Url = fServer->BaseUrl() + QStringLiteral("/stall");
    try {
        (void)client.Send(request);
        QFAIL("a stalled answer did not time out");
    } catch (const EKLHttpError& e) {
        QCOMPARE(e.CurlCode(), int(CURLE_OPERATION_TIMEDOUT));
        QVERIFY2(e.Message().startsWith(QStringLiteral("Przekroczono czas oczekiwania na odpowiedź serwera 127.0.0.1:")),
                 qPrintable(e.Message()));
    }
}

void TestTHttpClient::ConnectionRefusedIsATransportError()
{
    int port = 0;
    {
        // The raw server with an empty answer only supplies a free port; once it is destroyed,
        // nothing listens there.
        TRawHttpServer closed("");
        port = QUrl(closed.Url()).port();
        // Connect once so the raw server's accept ends and the port is released.
        THttpClient first;
        THttpRequest request;
        request.Url = closed.Url();
        // The reply is empty, so this Send fails; only the failure is required.
        QVERIFY_THROWS_EXCEPTION(EKLHttpError, (void)first.Send(request));
    }
    THttpClient client;
    THttpRequest request;
    request.Url = QStringLiteral("https://127.0.0.1:%1/").arg(port);
    try {
        (void)client.Send(request);
        QFAIL("a closed port answered");
    } catch (const EKLHttpError& e) {
        // A refused connection is reported as CURLE_COULDNT_CONNECT, and no status is recorded.
        QCOMPARE(e.CurlCode(), int(CURLE_COULDNT_CONNECT));
        QCOMPARE(client.LastResponse().StatusCode, -1);
    }
}

void TestTHttpClient::ResponseSizeLimitIsEnforced()
{
    THttpClient client;
    client.SetExtraCaFile(fServer->CaFile());
    // The 1 MiB limit appears in the message as 1048576 bytes, and the 2 MiB body exceeds it.
    client.SetMaxResponseSize(1024 * 1024);
    THttpRequest request;
    request.Url = fServer->BaseUrl() + QStringLiteral("/big");
    try {
        (void)client.Send(request);
        QFAIL("an oversized answer was accepted");
    } catch (const EKLHttpError& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("przekracza dopuszczalny rozmiar (1048576 bajtów)")), qPrintable(e.Message()));
    }
    // After raising the limit, the same client must work again following the earlier error.
    client.SetMaxResponseSize(4 * 1024 * 1024);
    QCOMPARE(client.Send(request).Body.size(), 2 * 1024 * 1024);
}

void TestTHttpClient::WritesResponseIntoADevice()
{
    THttpClient client;
    client.SetExtraCaFile(fServer->CaFile());
    QBuffer sink;
    QVERIFY(sink.open(QIODevice::WriteOnly));
    THttpRequest request;
    request.Method = "POST";
    request.Url = fServer->BaseUrl() + QStringLiteral("/echo");
    request.Body = QByteArray("<a>ż</a>");
    request.ResponseDevice = &sink;
    const THttpResponse& response = client.Send(request);
    QCOMPARE(response.StatusCode, 201);
    // When a response device is given, the body goes only to it and Body stays empty.
    QVERIFY(response.Body.isEmpty());
    QCOMPARE(sink.data(), QByteArray("<a>ż</a>"));
}

void TestTHttpClient::EscapesPathSegments_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Letters, digits and - . _ ~ pass through unchanged; everything else is percent-encoded.
    QTest::newRow("plain") << "a1b2-c3.d_e~" << "a1b2-c3.d_e~";
    QTest::newRow("path and query") << "../x/?a=b&c#d" << "..%2Fx%2F%3Fa%3Db%26c%23d";
    // Non-ASCII text is encoded byte by byte in UTF-8, so ź becomes %C5%BA and the blank becomes
    // %20.
    QTest::newRow("Polish and blank") << "ź 1" << "%C5%BA%201";
    // Dots are kept inside longer text, as in the row above, but a segment that is exactly ".." is
    // fully encoded as %2E%2E so it is not read as a parent-directory step.
    QTest::newRow("dot segment") << ".." << "%2E%2E";
}

void TestTHttpClient::EscapesPathSegments()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(HttpEscape(text), expected);
}

QTEST_GUILESS_MAIN(TestTHttpClient)
#include "TestTHttpClient.moc"
