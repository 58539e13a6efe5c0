#pragma once
#include "platform/OpenSslHandles.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

class THttpClient;

// The kinds of name a certificate gives for a revocation location.
enum TSBGeneralName {
    gnRFC822Name = 0,
    gnDNSName,
    gnDirectoryName,
    gnEdiPartyName,
    gnUniformResourceIdentifier,
    gnIPAddress,
    gnRegisteredID,
    gnOtherName,
    gnUnknown,
    gnPermanentIdentifier
};

// OCSP client result codes.
constexpr int SB_OCSP_ERROR_NO_CERTIFICATES = 0x13801;
constexpr int SB_OCSP_ERROR_WRONG_DATA = 0x13803;
constexpr int SB_OCSP_ERROR_NO_PARAMETERS = 0x13805;
constexpr int SB_OCSP_ERROR_NO_REPLY = 0x13806;

// Downloads a CRL over HTTP with the program's HTTP client.
class TElSampleHTTPCRLRetriever
{
public:
    TElSampleHTTPCRLRetriever();
    ~TElSampleHTTPCRLRetriever();
    Q_DISABLE_COPY_MOVE(TElSampleHTTPCRLRetriever)
    [[nodiscard]] bool Supports(TSBGeneralName NameType, const QString& Location) const;
    // Null when there is no CRL to be had; transport failures (EKLHttpError) pass to the caller.
    [[nodiscard]] TX509CrlHandle GetCRL(X509* Certificate, X509* CACertificate, TSBGeneralName NameType,
                                        const QString& Location);
    [[nodiscard]] THttpClient* HTTPClient() const;

private:
    std::unique_ptr<THttpClient> FHTTPClient;
};

class TElSampleHTTPCRLRetrieverFactory
{
public:
    [[nodiscard]] bool Supports(TSBGeneralName NameType, const QString& Location) const;
    [[nodiscard]] std::unique_ptr<TElSampleHTTPCRLRetriever> GetRetrieverInstance() const;
};

// Asks an OCSP responder over HTTP about one certificate.
class TElSampleHTTPOCSPClient
{
public:
    TElSampleHTTPOCSPClient();
    ~TElSampleHTTPOCSPClient();
    Q_DISABLE_COPY_MOVE(TElSampleHTTPOCSPClient)
    QString URL;
    // The certificate asked about and its issuer, for the request.
    void SetCertificates(X509* Certificate, X509* Issuer);
    [[nodiscard]] bool SupportsLocation(const QString& URI) const;
    // 0 when an answer was read (its response status in ServerResult), otherwise one of the codes
    // above or the request builder's.
    [[nodiscard]] int PerformRequest(int& ServerResult, QByteArray& Reply);
    [[nodiscard]] THttpClient* HTTPClient() const;

private:
    [[nodiscard]] int BuildRequest(QByteArray& request) const;
    [[nodiscard]] int ProcessReply(const QByteArray& reply, int& serverResult) const;

    std::unique_ptr<THttpClient> FHTTPClient;
    TX509Handle fCertificate;
    TX509Handle fIssuer;
};

class TElSampleHTTPOCSPClientFactory
{
public:
    [[nodiscard]] bool SupportsLocation(const QString& URI) const;
    [[nodiscard]] std::unique_ptr<TElSampleHTTPOCSPClient> GetClientInstance() const;
};

// The process-wide lists of transports a revocation lookup may use.
class TKLCRLManager
{
public:
    [[nodiscard]] static TKLCRLManager& Instance();
    void RegisterCRLRetrieverFactory(const TElSampleHTTPCRLRetrieverFactory* factory);
    void UnregisterCRLRetrieverFactory(const TElSampleHTTPCRLRetrieverFactory* factory);
    // The first registered factory that takes the location, or null.
    [[nodiscard]] const TElSampleHTTPCRLRetrieverFactory* FindFactory(TSBGeneralName NameType, const QString& Location) const;
    [[nodiscard]] qsizetype Count() const;

private:
    QList<const TElSampleHTTPCRLRetrieverFactory*> fFactories;
};

class TKLOCSPClientManager
{
public:
    [[nodiscard]] static TKLOCSPClientManager& Instance();
    void RegisterOCSPClientFactory(const TElSampleHTTPOCSPClientFactory* factory);
    void UnregisterOCSPClientFactory(const TElSampleHTTPOCSPClientFactory* factory);
    [[nodiscard]] const TElSampleHTTPOCSPClientFactory* FindFactory(const QString& URI) const;
    [[nodiscard]] qsizetype Count() const;

private:
    QList<const TElSampleHTTPOCSPClientFactory*> fFactories;
};

// One registration serves every certificate view alive; the last one to go unregisters it.
void RegisterHTTPCRLRetrieverFactory();
void UnregisterHTTPCRLRetrieverFactory();
void RegisterHTTPOCSPClientFactory();
void UnregisterHTTPOCSPClientFactory();

// Holds the transports registered for as long as it lives.
class TKLRevocationTransports
{
public:
    TKLRevocationTransports();
    ~TKLRevocationTransports();
    Q_DISABLE_COPY_MOVE(TKLRevocationTransports)
};
