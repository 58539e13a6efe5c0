#pragma once
#include "platform/OpenSslHandles.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// Keys and certificates made fresh for each test run: nothing secret is ever committed, and every
// case (a chain, a self-signed or expired certificate, an unknown issuer) is one call away.
struct TTestCertOptions
{
    QString CommonName = QStringLiteral("Vantor Test");
    QString Organization = QStringLiteral("Vantor Tests");
    QDateTime NotBefore = QDateTime::currentDateTimeUtc().addDays(-1);
    QDateTime NotAfter = QDateTime::currentDateTimeUtc().addDays(365);
    bool IsCA = false;
    qint64 Serial = 0;            // 0: a random serial
    int KeyBits = 2048;
    QList<QString> DnsNames;      // subjectAltName DNS entries (TLS servers)
    QList<QString> IpAddresses;   // subjectAltName IP entries (TLS servers on 127.0.0.1)
    QString OcspUrl;              // authorityInfoAccess OCSP address, when set
    QString CrlUrl;               // CRL distribution point, when set
    bool ForTlsServer = false;    // extendedKeyUsage serverAuth instead of the signing usages
};

class TTestCertificate
{
public:
    TEvpPkeyHandle Key;
    TX509Handle Cert;

    // The certificate signed by Issuer's key, or by its own key when Issuer is null.
    [[nodiscard]] static TTestCertificate Make(const TTestCertOptions& options,
                                               const TTestCertificate* issuer = nullptr);

    [[nodiscard]] QByteArray CertPem() const;
    [[nodiscard]] QByteArray CertDer() const;
    [[nodiscard]] QByteArray KeyPem() const;           // unencrypted PKCS#8
    [[nodiscard]] QByteArray PublicKeyPem() const;
    // A PKCS#12 file with this key and certificate and the given chain certificates.
    [[nodiscard]] QByteArray Pkcs12(const QString& password,
                                    const QList<const TTestCertificate*>& chain = {}) const;
    [[nodiscard]] QByteArray Sha1Hex() const;          // upper-case hex of the DER's SHA-1

    // Writes bytes to a file, failing the test program at once when it cannot.
    static void WriteFile(const QString& path, const QByteArray& bytes);
};

// A test CA with an intermediate and a signing leaf below it, the usual shape of a qualified
// certificate's chain.
struct TTestChain
{
    TTestCertificate Root;
    TTestCertificate Intermediate;
    TTestCertificate Leaf;
    [[nodiscard]] static TTestChain Make(const TTestCertOptions& leafOptions = {});
};

// The independent check of a signed document: xmlsec1's own verification against the chain's root
// (the intermediate given as untrusted), with the XAdES signed properties' Id known to it.
[[nodiscard]] bool VerifiedByXmlsec1(const QByteArray& signedXml, const TTestChain& chain, QString& output);
