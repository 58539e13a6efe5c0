/*
 * Fetches certificate revocation data over HTTP: CRLs by GET and OCSP answers by POST. Each goes
 * through its own THttpClient, bounded in connect time, slow transfer, total time and reply size.
 * Factories create a retriever or client per lookup, and two manager singletons hold the
 * registered factories in order and hand back the first that accepts a location. The
 * Register/Unregister functions keep reference counts under one mutex, so one process-wide factory
 * of each kind exists while any holder, such as a TKLRevocationTransports object, is alive.
 */
#include "jpk/CustomTransports.h"

#include "platform/THttpClient.h"

#include <QBuffer>
#include <climits>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

// A stalled responder must not hold the validation for long, and a hostile one must not fill the
// memory: every revocation request is bounded in time and size.
constexpr int cSocketTimeoutSec = 5;
// Total time per request: a CRL may be large, so it gets 60 seconds against 20 for an OCSP reply.
constexpr int cCrlTotalTimeoutSec = 60;
constexpr int cOcspTotalTimeoutSec = 20;
// Reply size caps: 32 MiB for a CRL, 1 MiB for an OCSP reply.
constexpr qint64 cMaxCrlSize = 32LL * 1024 * 1024;
constexpr qint64 cMaxOcspReplySize = 1024 * 1024;

// Connect and low-speed limits share the five-second socket timeout; only the total time and the
// size cap differ between CRL and OCSP clients.
std::unique_ptr<THttpClient> NewRevocationClient(int totalTimeoutSec, qint64 maxSize)
{
    auto client = std::make_unique<THttpClient>();
    client->SetConnectTimeoutSec(cSocketTimeoutSec);
    client->SetLowSpeedTimeSec(cSocketTimeoutSec);
    client->SetTotalTimeoutSec(totalTimeoutSec);
    client->SetMaxResponseSize(maxSize);
    return client;
}

TX509CrlHandle ParseCrl(const QByteArray& body)
{
    // An empty body gives no CRL. Sizes above INT_MAX are refused because BIO_new_mem_buf takes an
    // int length.
    if (body.isEmpty() || body.size() > INT_MAX)
        return nullptr;
    // d2i advances its input pointer, so a separate pointer is handed over and body stays
    // untouched.
    const auto* in = reinterpret_cast<const unsigned char*>(body.constData());
    TX509CrlHandle crl(d2i_X509_CRL(nullptr, &in, long(body.size())));
    // DER is tried first; on failure the same bytes are read again as PEM text.
    if (!crl) {
        TBioHandle bio(BIO_new_mem_buf(body.constData(), int(body.size())));
        if (bio)
            crl.reset(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    }
    // Either parse may leave entries on OpenSSL's thread error queue, and clearing it keeps them
    // from turning up in a later, unrelated check.
    ERR_clear_error();
    return crl;
}

// Shared by the four Register/Unregister functions; the counts record how many holders want each
// factory.
std::mutex gRegistrationLock;
int gCrlRegistrations = 0;
int gOcspRegistrations = 0;
std::unique_ptr<TElSampleHTTPCRLRetrieverFactory> gCrlFactory;
std::unique_ptr<TElSampleHTTPOCSPClientFactory> gOcspFactory;

}  // namespace

TElSampleHTTPCRLRetriever::TElSampleHTTPCRLRetriever()
    : FHTTPClient(NewRevocationClient(cCrlTotalTimeoutSec, cMaxCrlSize))
{
}

TElSampleHTTPCRLRetriever::~TElSampleHTTPCRLRetriever() = default;

bool TElSampleHTTPCRLRetriever::Supports(TSBGeneralName NameType, const QString& Location) const
{
    Q_UNUSED(Location)
    return NameType == gnUniformResourceIdentifier;
}

TX509CrlHandle TElSampleHTTPCRLRetriever::GetCRL(X509* Certificate, X509* CACertificate, TSBGeneralName NameType,
                                                 const QString& Location)
{
    // The certificates are not used: the CRL is fetched from Location alone, and only for URI
    // names.
    Q_UNUSED(Certificate)
    Q_UNUSED(CACertificate)
    if (NameType != gnUniformResourceIdentifier || Location.isEmpty() || !FHTTPClient)
        return nullptr;
    THttpRequest request;
    request.Method = "GET";
    request.Url = Location;
    const THttpResponse& response = FHTTPClient->Send(request);
    // Any status of 400 or more gives no CRL. Other statuses go on to parsing, which yields null
    // for a body that is not a CRL.
    if (response.StatusCode >= 400)
        return nullptr;
    return ParseCrl(response.Body);
}

THttpClient* TElSampleHTTPCRLRetriever::HTTPClient() const
{
    return FHTTPClient.get();
}

bool TElSampleHTTPCRLRetrieverFactory::Supports(TSBGeneralName NameType, const QString& Location) const
{
    Q_UNUSED(Location)
    return NameType == gnUniformResourceIdentifier;
}

std::unique_ptr<TElSampleHTTPCRLRetriever> TElSampleHTTPCRLRetrieverFactory::GetRetrieverInstance() const
{
    return std::make_unique<TElSampleHTTPCRLRetriever>();
}

TElSampleHTTPOCSPClient::TElSampleHTTPOCSPClient()
    : FHTTPClient(NewRevocationClient(cOcspTotalTimeoutSec, cMaxOcspReplySize))
{
}

TElSampleHTTPOCSPClient::~TElSampleHTTPOCSPClient() = default;

void TElSampleHTTPOCSPClient::SetCertificates(X509* Certificate, X509* Issuer)
{
    // Copies are kept, so the caller may free its certificates afterwards; a null argument clears
    // the stored one.
    fCertificate.reset(Certificate ? X509_dup(Certificate) : nullptr);
    fIssuer.reset(Issuer ? X509_dup(Issuer) : nullptr);
}

bool TElSampleHTTPOCSPClient::SupportsLocation(const QString& URI) const
{
    return URI.trimmed().toLower().startsWith(QLatin1String("http://"));
}

THttpClient* TElSampleHTTPOCSPClient::HTTPClient() const
{
    return FHTTPClient.get();
}

int TElSampleHTTPOCSPClient::BuildRequest(QByteArray& request) const
{
    // Both certificates must have been set with SetCertificates.
    if (!fCertificate || !fIssuer)
        return SB_OCSP_ERROR_NO_CERTIFICATES;
    TOcspRequestHandle ocsp(OCSP_REQUEST_new());
    OCSP_CERTID* id = OCSP_cert_to_id(nullptr, fCertificate.get(), fIssuer.get());
    // On success the request owns id (add0). On any failure here id is still ours and is freed, a
    // null id included.
    if (!ocsp || id == nullptr || OCSP_request_add0_id(ocsp.get(), id) == nullptr) {
        OCSP_CERTID_free(id);
        ERR_clear_error();
        return SB_OCSP_ERROR_NO_CERTIFICATES;
    }
    // A null value with length -1 asks OpenSSL for a random nonce of default length.
    if (OCSP_request_add1_nonce(ocsp.get(), nullptr, -1) != 1) {
        ERR_clear_error();
        return SB_OCSP_ERROR_WRONG_DATA;
    }
    unsigned char* der = nullptr;
    // i2d allocates der and returns its length, or a value of zero or less on failure.
    const int length = i2d_OCSP_REQUEST(ocsp.get(), &der);
    const TOpenSslBuffer<unsigned char> owner(der);
    if (length <= 0) {
        ERR_clear_error();
        return SB_OCSP_ERROR_WRONG_DATA;
    }
    request = QByteArray(reinterpret_cast<const char*>(der), length);
    return 0;
}

int TElSampleHTTPOCSPClient::ProcessReply(const QByteArray& reply, int& serverResult) const
{
    const auto* in = reinterpret_cast<const unsigned char*>(reply.constData());
    const TOcspResponseHandle response(d2i_OCSP_RESPONSE(nullptr, &in, long(reply.size())));
    ERR_clear_error();
    if (!response)
        return SB_OCSP_ERROR_WRONG_DATA;
    // Reads only the response status; returning 0 means the bytes parsed, whatever that status
    // says.
    serverResult = OCSP_response_status(response.get());
    return 0;
}

int TElSampleHTTPOCSPClient::PerformRequest(int& ServerResult, QByteArray& Reply)
{
    // Needs URL and the HTTP client. The certificate checks come next in BuildRequest, whose code
    // is returned unchanged.
    if (URL.isEmpty() || !FHTTPClient)
        return SB_OCSP_ERROR_NO_PARAMETERS;
    QByteArray body;
    if (const int built = BuildRequest(body); built != 0)
        return built;
    QByteArray received;
    QBuffer output(&received);
    output.open(QIODevice::WriteOnly);
    THttpRequest request;
    request.Method = "POST";
    request.Url = URL.trimmed();
    request.Headers << QByteArray("Content-Type: application/ocsp-request");
    request.Body = body;
    // The reply body is streamed into received through output rather than read from the response.
    request.ResponseDevice = &output;
    try {
        const THttpResponse& response = FHTTPClient->Send(request);
        // Anything but 200 counts as no reply.
        if (response.StatusCode != 200)
            return SB_OCSP_ERROR_NO_REPLY;
        // The content type is compared upper-cased, so both spellings of the OCSP reply type pass
        // in any letter case.
        const QByteArray type = response.HeaderValue("Content-Type").toUpper();
        if (type != "APPLICATION/OCSP-REPLY" && type != "APPLICATION/OCSP-RESPONSE")
            return SB_OCSP_ERROR_WRONG_DATA;
    } catch (const EKLHttpError&) {
        return SB_OCSP_ERROR_NO_REPLY;
    }
    // Reply is set only after the status and type checks pass; an empty body is then rejected as
    // wrong data.
    Reply = received;
    if (Reply.isEmpty())
        return SB_OCSP_ERROR_WRONG_DATA;
    return ProcessReply(Reply, ServerResult);
}

bool TElSampleHTTPOCSPClientFactory::SupportsLocation(const QString& URI) const
{
    return URI.trimmed().toLower().startsWith(QLatin1String("http://"));
}

std::unique_ptr<TElSampleHTTPOCSPClient> TElSampleHTTPOCSPClientFactory::GetClientInstance() const
{
    return std::make_unique<TElSampleHTTPOCSPClient>();
}

TKLCRLManager& TKLCRLManager::Instance()
{
    static TKLCRLManager manager;
    return manager;
}

// Null and already registered factories are ignored, so each appears at most once.
void TKLCRLManager::RegisterCRLRetrieverFactory(const TElSampleHTTPCRLRetrieverFactory* factory)
{
    if (factory != nullptr && !fFactories.contains(factory))
        fFactories << factory;
}

void TKLCRLManager::UnregisterCRLRetrieverFactory(const TElSampleHTTPCRLRetrieverFactory* factory)
{
    // Removing a factory that was never registered does nothing.
    fFactories.removeAll(factory);
}

const TElSampleHTTPCRLRetrieverFactory* TKLCRLManager::FindFactory(TSBGeneralName NameType, const QString& Location) const
{
    // Registration order decides which factory wins when several accept.
    for (const auto* factory : fFactories)
        if (factory->Supports(NameType, Location))
            return factory;
    return nullptr;
}

qsizetype TKLCRLManager::Count() const
{
    return fFactories.size();
}

TKLOCSPClientManager& TKLOCSPClientManager::Instance()
{
    static TKLOCSPClientManager manager;
    return manager;
}

void TKLOCSPClientManager::RegisterOCSPClientFactory(const TElSampleHTTPOCSPClientFactory* factory)
{
    if (factory != nullptr && !fFactories.contains(factory))
        fFactories << factory;
}

void TKLOCSPClientManager::UnregisterOCSPClientFactory(const TElSampleHTTPOCSPClientFactory* factory)
{
    fFactories.removeAll(factory);
}

const TElSampleHTTPOCSPClientFactory* TKLOCSPClientManager::FindFactory(const QString& URI) const
{
    for (const auto* factory : fFactories)
        if (factory->SupportsLocation(URI))
            return factory;
    return nullptr;
}

qsizetype TKLOCSPClientManager::Count() const
{
    return fFactories.size();
}

void RegisterHTTPCRLRetrieverFactory()
{
    const std::lock_guard guard(gRegistrationLock);
    // Only the first registration creates and lists the factory; later ones just count. With two
    // holders alive the count is 2, and the factory stays until both unregister.
    if (gCrlRegistrations++ == 0) {
        gCrlFactory = std::make_unique<TElSampleHTTPCRLRetrieverFactory>();
        TKLCRLManager::Instance().RegisterCRLRetrieverFactory(gCrlFactory.get());
    }
}

void UnregisterHTTPCRLRetrieverFactory()
{
    const std::lock_guard guard(gRegistrationLock);
    // The guard keeps an unmatched Unregister from taking the count below zero. The factory leaves
    // the manager before it is freed, so the list never holds a freed pointer.
    if (gCrlRegistrations > 0 && --gCrlRegistrations == 0) {
        TKLCRLManager::Instance().UnregisterCRLRetrieverFactory(gCrlFactory.get());
        gCrlFactory.reset();
    }
}

void RegisterHTTPOCSPClientFactory()
{
    const std::lock_guard guard(gRegistrationLock);
    if (gOcspRegistrations++ == 0) {
        gOcspFactory = std::make_unique<TElSampleHTTPOCSPClientFactory>();
        TKLOCSPClientManager::Instance().RegisterOCSPClientFactory(gOcspFactory.get());
    }
}

void UnregisterHTTPOCSPClientFactory()
{
    const std::lock_guard guard(gRegistrationLock);
    if (gOcspRegistrations > 0 && --gOcspRegistrations == 0) {
        TKLOCSPClientManager::Instance().UnregisterOCSPClientFactory(gOcspFactory.get());
        gOcspFactory.reset();
    }
}

// Registers both factory kinds for the object's lifetime; the destructor releases both counts.
TKLRevocationTransports::TKLRevocationTransports()
{
    RegisterHTTPCRLRetrieverFactory();
    RegisterHTTPOCSPClientFactory();
}

TKLRevocationTransports::~TKLRevocationTransports()
{
    UnregisterHTTPCRLRetrieverFactory();
    UnregisterHTTPOCSPClientFactory();
}
