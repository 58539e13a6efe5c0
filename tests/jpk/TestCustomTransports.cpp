#include "jpk/CustomTransports.h"

#include "platform/THttpClient.h"
#include "tests/support/TestPki.h"

#include <QTest>
#include <httplib.h>
#include <memory>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <thread>

namespace
{
// Builds a version 2 CRL (the field holds 1) under the CA's subject name, valid from now for 86400
// seconds, listing the revoked certificate's serial. It is signed with the CA key over SHA-256 and
// returned DER-encoded. X509_CRL_add0_revoked takes ownership of the entry, so the entry is not
// freed here.
QByteArray CrlDer(const TTestCertificate& ca, const TTestCertificate& revoked)
{
    TX509CrlHandle crl(X509_CRL_new());
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca.Cert.get()));
    TAsn1TimeHandle now(ASN1_TIME_set(nullptr, time(nullptr)));
    TAsn1TimeHandle next(ASN1_TIME_set(nullptr, time(nullptr) + 86400));
    X509_CRL_set1_lastUpdate(crl.get(), now.get());
    X509_CRL_set1_nextUpdate(crl.get(), next.get());
    X509_REVOKED* entry = X509_REVOKED_new();
    X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(revoked.Cert.get()));
    X509_REVOKED_set_revocationDate(entry, now.get());
    X509_CRL_add0_revoked(crl.get(), entry);
    X509_CRL_sort(crl.get());
    X509_CRL_sign(crl.get(), ca.Key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    // With der null, i2d_X509_CRL allocates the buffer; TOpenSslBuffer frees it after the bytes
    // are copied into the QByteArray.
    const int size = i2d_X509_CRL(crl.get(), &der);
    const TOpenSslBuffer<unsigned char> owner(der);
    return QByteArray(reinterpret_cast<const char*>(der), size);
}

// Re-encodes a parsed CRL so it can be compared byte for byte with fCrl; a failed encoding gives
// an empty array.
QByteArray DerOf(X509_CRL* crl)
{
    unsigned char* der = nullptr;
    const int size = i2d_X509_CRL(crl, &der);
    const TOpenSslBuffer<unsigned char> owner(der);
    return size > 0 ? QByteArray(reinterpret_cast<const char*>(der), size) : QByteArray();
}

// An OCSP response carrying only the TRYLATER status and no body, DER-encoded into a std::string
// for httplib.
std::string OcspTryLater()
{
    TOcspResponseHandle response(OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr));
    unsigned char* der = nullptr;
    const int size = i2d_OCSP_RESPONSE(response.get(), &der);
    const TOpenSslBuffer<unsigned char> owner(der);
    return std::string(reinterpret_cast<const char*>(der), std::size_t(size));
}
} // namespace

class TestCustomTransports : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void SupportedLocations_data();
    void SupportedLocations();
    void CrlIsDownloadedAndParsed_data();
    void CrlIsDownloadedAndParsed();
    void CrlFromAnotherSchemeFailsInTheRequest();
    void OversizedCrlIsRefused();
    void OcspAnswers_data();
    void OcspAnswers();
    void OcspWithoutAddressOrCertificates();

private:
    [[nodiscard]] QString Url(const char* path) const;

    TTestChain fChain;
    QByteArray fCrl;
    httplib::Server fServer;
    std::thread fServerThread;
    int fPort = 0;
    // Written by the server thread's OCSP handlers and read by the test after PerformRequest
    // returns.
    std::string fLastOcspRequest;
    std::string fLastOcspContentType;
};

void TestCustomTransports::initTestCase()
{
    fChain = TTestChain::Make();
    fCrl = CrlDer(fChain.Intermediate, fChain.Leaf);
    const std::string crlDer = fCrl.toStdString();
    // The PEM form is made by parsing the DER and writing it out through a memory BIO.
    TBioHandle pemBio(BIO_new(BIO_s_mem()));
    {
        const auto* in = reinterpret_cast<const unsigned char*>(fCrl.constData());
        TX509CrlHandle crl(d2i_X509_CRL(nullptr, &in, long(fCrl.size())));
        PEM_write_bio_X509_CRL(pemBio.get(), crl.get());
    }
    char* pemData = nullptr;
    const long pemSize = BIO_get_mem_data(pemBio.get(), &pemData);
    // pemData points into the BIO's memory, so it is copied before pemBio is freed.
    const std::string crlPemCopy(pemData, std::size_t(pemSize));

    // The handlers capture their bodies by value so the bodies outlive this function's locals.
    fServer.Get("/crl.der", [crlDer](const httplib::Request&, httplib::Response& res) {
        res.set_content(crlDer, "application/pkix-crl");
    });
    fServer.Get("/crl.pem", [crlPemCopy](const httplib::Request&, httplib::Response& res) {
        res.set_content(crlPemCopy, "application/x-pem-file");
    });
    fServer.Get("/missing.crl", [crlDer](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(crlDer, "application/pkix-crl");  // a CRL body does not make a 404 good
    });
    fServer.Get("/page.crl", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body>Nie ma</body></html>", "text/html");
    });
    fServer.Get("/huge.crl", [](const httplib::Request&, httplib::Response& res) {
        // 33 MiB of filler, which OversizedCrlIsRefused expects the retriever to refuse.
        res.set_content(std::string(33 * 1024 * 1024, 'x'), "application/pkix-crl");
    });
    // Builds a handler that stores the request's body and Content-Type, then answers with the
    // given status and content type and either the TRYLATER response or an empty body.
    auto ocsp = [this](const char* type, int status, bool body) {
        return [this, type, status, body](const httplib::Request& req, httplib::Response& res) {
            fLastOcspRequest = req.body;
            fLastOcspContentType = req.get_header_value("Content-Type");
            res.status = status;
            res.set_content(body ? OcspTryLater() : std::string(), type);
        };
    };
    fServer.Post("/ocsp", ocsp("application/ocsp-response", 200, true));
    fServer.Post("/ocsp-reply", ocsp("APPLICATION/OCSP-REPLY", 200, true));
    fServer.Post("/ocsp-html", ocsp("text/html", 200, true));
    fServer.Post("/ocsp-error", ocsp("application/ocsp-response", 500, true));
    fServer.Post("/ocsp-empty", ocsp("application/ocsp-response", 200, false));
    // bind_to_any_port takes a free port chosen by the system. listen_after_bind blocks, so it
    // runs on its own thread.
    fPort = fServer.bind_to_any_port("127.0.0.1");
    QVERIFY(fPort > 0);
    fServerThread = std::thread([this] { fServer.listen_after_bind(); });
}

void TestCustomTransports::cleanupTestCase()
{
    // stop makes listen_after_bind return, so the join does not hang.
    fServer.stop();
    if (fServerThread.joinable())
        fServerThread.join();
}

QString TestCustomTransports::Url(const char* path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(fPort).arg(QLatin1String(path));
}

// An HTTP URI suits both classes, while LDAP and HTTPS URIs suit only the CRL retriever. Leading
// blanks and capitals are accepted. A directory name is refused for CRLs even with an HTTP
// location, while OCSP support depends on the location alone.
void TestCustomTransports::SupportedLocations_data()
{
    QTest::addColumn<int>("nameType");
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("crl");
    QTest::addColumn<bool>("ocsp");
    QTest::newRow("http uri") << int(gnUniformResourceIdentifier) << QStringLiteral("http://crl.example/a.crl") << true << true;
    QTest::newRow("ldap uri") << int(gnUniformResourceIdentifier) << QStringLiteral("ldap://dir.example/cn=CA") << true << false;
    QTest::newRow("https uri") << int(gnUniformResourceIdentifier) << QStringLiteral("https://ocsp.example/") << true << false;
    QTest::newRow("blanks and capitals") << int(gnUniformResourceIdentifier) << QStringLiteral("  HTTP://OCSP.EXAMPLE/")
                                         << true << true;
    QTest::newRow("directory name") << int(gnDirectoryName) << QStringLiteral("http://crl.example/a.crl") << false << true;
}

void TestCustomTransports::SupportedLocations()
{
    QFETCH(int, nameType);
    QFETCH(QString, location);
    QFETCH(bool, crl);
    QFETCH(bool, ocsp);
    // The factory and an instance must give the same answer.
    QCOMPARE(TElSampleHTTPCRLRetrieverFactory().Supports(TSBGeneralName(nameType), location), crl);
    QCOMPARE(TElSampleHTTPCRLRetriever().Supports(TSBGeneralName(nameType), location), crl);
    QCOMPARE(TElSampleHTTPOCSPClientFactory().SupportsLocation(location), ocsp);
    QCOMPARE(TElSampleHTTPOCSPClient().SupportsLocation(location), ocsp);
}

void TestCustomTransports::CrlIsDownloadedAndParsed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("nameType");
    QTest::addColumn<bool>("expected");
    QTest::newRow("DER") << QStringLiteral("/crl.der") << int(gnUniformResourceIdentifier) << true;
    QTest::newRow("PEM") << QStringLiteral("/crl.pem") << int(gnUniformResourceIdentifier) << true;
    QTest::newRow("404") << QStringLiteral("/missing.crl") << int(gnUniformResourceIdentifier) << false;
    QTest::newRow("HTML page") << QStringLiteral("/page.crl") << int(gnUniformResourceIdentifier) << false;
    QTest::newRow("not a URI") << QStringLiteral("/crl.der") << int(gnDNSName) << false;
}

// A download succeeds only when the status is good and the body parses as DER or PEM. The result
// must then re-encode to exactly the CRL served and verify with the intermediate's public key.
void TestCustomTransports::CrlIsDownloadedAndParsed()
{
    QFETCH(QString, path);
    QFETCH(int, nameType);
    QFETCH(bool, expected);
    const std::unique_ptr<TElSampleHTTPCRLRetriever> retriever = TElSampleHTTPCRLRetrieverFactory().GetRetrieverInstance();
    QVERIFY(retriever->HTTPClient() != nullptr);
    const TX509CrlHandle crl = retriever->GetCRL(fChain.Leaf.Cert.get(), fChain.Intermediate.Cert.get(),
                                                 TSBGeneralName(nameType), Url(path.toLatin1().constData()));
    QCOMPARE(bool(crl), expected);
    if (crl) {
        QCOMPARE(DerOf(crl.get()), fCrl);
        QCOMPARE(X509_CRL_verify(crl.get(), X509_get0_pubkey(fChain.Intermediate.Cert.get())), 1);
    }
}

// An LDAP location passes Supports, yet the request throws EKLHttpError. An empty location returns
// no CRL without throwing.
void TestCustomTransports::CrlFromAnotherSchemeFailsInTheRequest()
{
    TElSampleHTTPCRLRetriever retriever;
    QVERIFY_THROWS_EXCEPTION(EKLHttpError, (void)retriever.GetCRL(nullptr, nullptr, gnUniformResourceIdentifier,
                                                                   QStringLiteral("ldap://127.0.0.1:%1/cn=CA").arg(fPort)));
    QVERIFY(!retriever.GetCRL(nullptr, nullptr, gnUniformResourceIdentifier, QString()));
}

void TestCustomTransports::OversizedCrlIsRefused()
{
    TElSampleHTTPCRLRetriever retriever;
    QVERIFY_THROWS_EXCEPTION(EKLHttpError, (void)retriever.GetCRL(nullptr, nullptr, gnUniformResourceIdentifier, Url("/huge.crl")));
}

// serverResult is the OCSP status read from the reply, or -1 when there is none. Both
// application/ocsp-response and upper-case APPLICATION/OCSP-REPLY count as OCSP content. An HTML
// type or an empty body gives WRONG_DATA; status 500 or no listener gives NO_REPLY.
void TestCustomTransports::OcspAnswers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("serverResult");
    QTest::newRow("lower-case response type") << QStringLiteral("/ocsp") << 0 << int(OCSP_RESPONSE_STATUS_TRYLATER);
    QTest::newRow("reply type") << QStringLiteral("/ocsp-reply") << 0 << int(OCSP_RESPONSE_STATUS_TRYLATER);
    QTest::newRow("other type") << QStringLiteral("/ocsp-html") << SB_OCSP_ERROR_WRONG_DATA << -1;
    QTest::newRow("status 500") << QStringLiteral("/ocsp-error") << SB_OCSP_ERROR_NO_REPLY << -1;
    QTest::newRow("empty body") << QStringLiteral("/ocsp-empty") << SB_OCSP_ERROR_WRONG_DATA << -1;
    QTest::newRow("no responder") << QStringLiteral("closed") << SB_OCSP_ERROR_NO_REPLY << -1;
}

void TestCustomTransports::OcspAnswers()
{
    QFETCH(QString, path);
    QFETCH(int, result);
    QFETCH(int, serverResult);
    const std::unique_ptr<TElSampleHTTPOCSPClient> client = TElSampleHTTPOCSPClientFactory().GetClientInstance();
    if (path == QLatin1String("closed")) {
        // A second server is bound only to get a free port and is then stopped, so the request
        // finds nothing listening there.
        httplib::Server closed;
        const int port = closed.bind_to_any_port("127.0.0.1");
        closed.stop();
        client->URL = QStringLiteral("http://127.0.0.1:%1/ocsp").arg(port);
    } else {
        // Two leading blanks are added to the URL, and the client must tolerate them.
        client->URL = QStringLiteral("  ") + Url(path.toLatin1().constData());
    }
    client->SetCertificates(fChain.Leaf.Cert.get(), fChain.Intermediate.Cert.get());
    // Cleared so the checks below see this row's request, not a previous row's.
    fLastOcspRequest.clear();
    int server = -1;
    QByteArray reply;
    QCOMPARE(client->PerformRequest(server, reply), result);
    QCOMPARE(server, serverResult);
    // A reply is returned exactly when the result is 0.
    QCOMPARE(reply.isEmpty(), result != 0);
    // No request reached the local server in this row, so there is nothing to decode.
    if (path == QLatin1String("closed"))
        return;
    // What went out is a proper OCSP request about exactly this certificate.
    QCOMPARE(fLastOcspContentType, std::string("application/ocsp-request"));
    const auto* in = reinterpret_cast<const unsigned char*>(fLastOcspRequest.data());
    TOcspRequestHandle request(d2i_OCSP_REQUEST(nullptr, &in, long(fLastOcspRequest.size())));
    QVERIFY(request);
    QCOMPARE(OCSP_request_onereq_count(request.get()), 1);
    ASN1_INTEGER* serial = nullptr;
    // Pulls the serial out of the single request's certificate ID; the other fields are skipped by
    // passing nullptr.
    QCOMPARE(OCSP_id_get0_info(nullptr, nullptr, nullptr, &serial, OCSP_onereq_get0_id(OCSP_request_onereq_get0(request.get(), 0))), 1);
    QCOMPARE(ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(fChain.Leaf.Cert.get())), 0);
}

// Without a URL the client reports missing parameters; with a URL but no certificates it reports
// missing certificates. The server result stays -1 in both cases.
void TestCustomTransports::OcspWithoutAddressOrCertificates()
{
    TElSampleHTTPOCSPClient client;
    int server = -1;
    QByteArray reply;
    QCOMPARE(client.PerformRequest(server, reply), SB_OCSP_ERROR_NO_PARAMETERS);
    client.URL = Url("/ocsp");
    QCOMPARE(client.PerformRequest(server, reply), SB_OCSP_ERROR_NO_CERTIFICATES);
    QCOMPARE(server, -1);
}

// No widgets are used, so QTEST_GUILESS_MAIN runs with a core application only.
QTEST_GUILESS_MAIN(TestCustomTransports)
#include "TestCustomTransports.moc"
