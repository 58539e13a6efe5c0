/*
 * Make builds an X.509 v3 certificate step by step (key, serial, validity, subject, issuer,
 * extensions) and signs it last. The export methods copy the key or certificate out through a
 * memory BIO or a DER buffer. TTestChain chains three Make calls, each signed by the one before,
 * and VerifiedByXmlsec1 writes the chain and document into a temporary folder and runs xmlsec1 on
 * them.
 */
#include "tests/support/TestPki.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace
{
[[noreturn]] void Fail(const char* what)
{
    // Any OpenSSL failure ends the whole test program with the library's error text, so callers
    // never check for errors.
    qFatal("test PKI: %s: %s", what, qPrintable(OpenSslErrorText()));
}

void Check(bool ok, const char* what)
{
    if (!ok)
        Fail(what);
}

QByteArray BioBytes(BIO* bio)
{
    char* data = nullptr;
    // The data points into the BIO's own memory, so it is copied into the QByteArray before the
    // caller's BIO handle goes away.
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

TBioHandle NewMemBio()
{
    TBioHandle bio(BIO_new(BIO_s_mem()));
    Check(bio != nullptr, "BIO_new");
    return bio;
}

void AddExtension(X509* cert, X509* issuer, int nid, const QByteArray& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context hands the extension code the issuer and subject it needs for values like "hash"
    // and "keyid:always"; for a self-signed certificate both are the same.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    TX509ExtensionHandle ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData()));
    Check(ext != nullptr, "X509V3_EXT_conf_nid");
    Check(X509_add_ext(cert, ext.get(), -1) == 1, "X509_add_ext");
}

void SetTime(ASN1_TIME* target, const QDateTime& when)
{
    Check(ASN1_TIME_set(target, time_t(when.toSecsSinceEpoch())) != nullptr, "ASN1_TIME_set");
}
} // namespace

TTestCertificate TTestCertificate::Make(const TTestCertOptions& options, const TTestCertificate* issuer)
{
    TTestCertificate result;
    result.Key.reset(EVP_RSA_gen(static_cast<size_t>(options.KeyBits)));
    Check(result.Key != nullptr, "EVP_RSA_gen");
    result.Cert.reset(X509_new());
    Check(result.Cert != nullptr, "X509_new");
    X509* cert = result.Cert.get();
    // Version value 2 means X.509 v3, the version that carries extensions.
    Check(X509_set_version(cert, 2) == 1, "X509_set_version");

    TBignumHandle serial(BN_new());
    Check(serial != nullptr, "BN_new");
    // A random serial of at most 63 bits stays positive and fits in eight bytes.
    if (options.Serial > 0)
        Check(BN_set_word(serial.get(), static_cast<BN_ULONG>(options.Serial)) == 1, "BN_set_word");
    else
        Check(BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "BN_rand");
    Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr, "serial");

    SetTime(X509_getm_notBefore(cert), options.NotBefore);
    SetTime(X509_getm_notAfter(cert), options.NotAfter);
    // The public key is set before the extensions, because the subject key identifier's "hash" is
    // computed from it.
    Check(X509_set_pubkey(cert, result.Key.get()) == 1, "X509_set_pubkey");

    X509_NAME* name = X509_get_subject_name(cert);
    const QByteArray cn = options.CommonName.toUtf8();
    const QByteArray org = options.Organization.toUtf8();
    Check(X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("PL"), -1, -1, 0) == 1, "C");
    Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(org.constData()), -1, -1, 0) == 1, "O");
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0) == 1, "CN");

    // With no issuer the certificate names itself as issuer and is signed with its own key.
    X509* issuerCert = issuer ? issuer->Cert.get() : cert;
    EVP_PKEY* issuerKey = issuer ? issuer->Key.get() : result.Key.get();
    Check(X509_set_issuer_name(cert, X509_get_subject_name(issuerCert)) == 1, "X509_set_issuer_name");

    AddExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    // "keyid:always" takes the issuer's subject key identifier; for a self-signed certificate that
    // is the one added just above, so this order matters.
    AddExtension(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
    // CA certificates get certificate and CRL signing; end-entity ones get either TLS server usage
    // or signing usage with non-repudiation.
    if (options.IsCA) {
        AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        if (options.ForTlsServer) {
            AddExtension(cert, issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
            AddExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
        } else {
            AddExtension(cert, issuerCert, NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment");
        }
    }
    QStringList altNames;
    for (const QString& dns : options.DnsNames)
        altNames << QStringLiteral("DNS:") + dns;
    for (const QString& ip : options.IpAddresses)
        altNames << QStringLiteral("IP:") + ip;
    if (!altNames.isEmpty())
        AddExtension(cert, issuerCert, NID_subject_alt_name, altNames.join(QLatin1Char(',')).toUtf8());
    if (!options.OcspUrl.isEmpty())
        AddExtension(cert, issuerCert, NID_info_access, "OCSP;URI:" + options.OcspUrl.toUtf8());
    if (!options.CrlUrl.isEmpty())
        AddExtension(cert, issuerCert, NID_crl_distribution_points, "URI:" + options.CrlUrl.toUtf8());

    // Signing comes last because any later change to the certificate would not be covered by the
    // signature.
    Check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "X509_sign");
    return result;
}

QByteArray TTestCertificate::CertPem() const
{
    TBioHandle bio = NewMemBio();
    Check(PEM_write_bio_X509(bio.get(), Cert.get()) == 1, "PEM_write_bio_X509");
    return BioBytes(bio.get());
}

QByteArray TTestCertificate::CertDer() const
{
    unsigned char* der = nullptr;
    const int size = i2d_X509(Cert.get(), &der);
    Check(size > 0, "i2d_X509");
    // i2d_X509 allocated der; the owner frees it once its bytes have been copied.
    TOpenSslBuffer<unsigned char> owner(der);
    return QByteArray(reinterpret_cast<const char*>(der), size);
}

QByteArray TTestCertificate::KeyPem() const
{
    TBioHandle bio = NewMemBio();
    // A null cipher and no password write the key unencrypted.
    Check(PEM_write_bio_PrivateKey(bio.get(), Key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return BioBytes(bio.get());
}

QByteArray TTestCertificate::PublicKeyPem() const
{
    TBioHandle bio = NewMemBio();
    Check(PEM_write_bio_PUBKEY(bio.get(), Key.get()) == 1, "PEM_write_bio_PUBKEY");
    return BioBytes(bio.get());
}

QByteArray TTestCertificate::Pkcs12(const QString& password, const QList<const TTestCertificate*>& chain) const
{
    TX509StackHandle ca(sk_X509_new_null());
    Check(ca != nullptr, "sk_X509_new_null");
    for (const TTestCertificate* c : chain) {
        // Each certificate gets an extra reference before going on the stack, so the stack holds
        // it apart from its TTestCertificate.
        Check(X509_up_ref(c->Cert.get()) == 1, "X509_up_ref");
        Check(sk_X509_push(ca.get(), c->Cert.get()) > 0, "sk_X509_push");
    }
    const QByteArray pass = password.toUtf8();
    TPkcs12Handle p12(PKCS12_create(pass.constData(), "Vantor Test", Key.get(), Cert.get(), ca.get(),
                                    0, 0, 0, 0, 0));
    Check(p12 != nullptr, "PKCS12_create");
    TBioHandle bio = NewMemBio();
    Check(i2d_PKCS12_bio(bio.get(), p12.get()) == 1, "i2d_PKCS12_bio");
    return BioBytes(bio.get());
}

QByteArray TTestCertificate::Sha1Hex() const
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    Check(X509_digest(Cert.get(), EVP_sha1(), md, &size) == 1, "X509_digest");
    // A 20-byte SHA-1 digest gives 40 upper-case hex characters without separators.
    return QByteArray(reinterpret_cast<const char*>(md), int(size)).toHex().toUpper();
}

void TTestCertificate::WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write fails the program just as a failed open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("test PKI: cannot write %s", qPrintable(path));
}

TTestChain TTestChain::Make(const TTestCertOptions& leafOptions)
{
    TTestChain chain;
    TTestCertOptions root;
    root.CommonName = QStringLiteral("Vantor Test Root CA");
    root.IsCA = true;
    // The root lasts ten years and the intermediate five, so with the leaf's default 365 days each
    // issuer outlives what it signs.
    root.NotAfter = QDateTime::currentDateTimeUtc().addYears(10);
    chain.Root = TTestCertificate::Make(root);
    TTestCertOptions intermediate;
    intermediate.CommonName = QStringLiteral("Vantor Test Qualified CA");
    intermediate.IsCA = true;
    intermediate.NotAfter = QDateTime::currentDateTimeUtc().addYears(5);
    chain.Intermediate = TTestCertificate::Make(intermediate, &chain.Root);
    chain.Leaf = TTestCertificate::Make(leafOptions, &chain.Intermediate);
    return chain;
}

bool VerifiedByXmlsec1(const QByteArray& signedXml, const TTestChain& chain, QString& output)
{
    QTemporaryDir work;
    if (!work.isValid())
        qFatal("test PKI: no temporary folder");
    const QString root = work.filePath(QStringLiteral("root.pem"));
    const QString ca = work.filePath(QStringLiteral("ca.pem"));
    const QString document = work.filePath(QStringLiteral("signed.xml"));
    TTestCertificate::WriteFile(root, chain.Root.CertPem());
    TTestCertificate::WriteFile(ca, chain.Intermediate.CertPem());
    TTestCertificate::WriteFile(document, signedXml);
    QProcess xmlsec;
    // Merged channels put xmlsec1's diagnostics and results together into output.
    xmlsec.setProcessChannelMode(QProcess::MergedChannels);
    xmlsec.start(QStringLiteral("xmlsec1"), {QStringLiteral("--verify"), QStringLiteral("--trusted-pem"), root,
                                             QStringLiteral("--untrusted-pem"), ca, QStringLiteral("--id-attr:Id"),
                                             QStringLiteral("http://uri.etsi.org/01903/v1.3.2#:SignedProperties"), document});
    // A timeout returns false with output left unchanged.
    if (!xmlsec.waitForFinished(60000))
        return false;
    output = QString::fromUtf8(xmlsec.readAll());
    return xmlsec.exitStatus() == QProcess::NormalExit && xmlsec.exitCode() == 0;
}
