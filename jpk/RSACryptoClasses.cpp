/*
 * Loads an RSA key from a certificate file and encrypts short data with it using PKCS#1 v1.5
 * padding. LoadKey reads the file whole, detects its format from its bytes, takes an X509
 * certificate (and, from PKCS#12, a private key) and stores the chosen key in TKeyMaterial.
 * Encrypt calls LoadKey on every use, so the key file is reread each time. The input and output
 * encodings select raw bytes or Base64. GatewayCertFileName maps a gateway selection to a PEM file
 * under the program's Cert folder.
 */
#include "jpk/RSACryptoClasses.h"

#include "platform/OpenSslHandles.h"

#include <QDir>
#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>

namespace {

using TPkcs7Handle = TCHandle<PKCS7, PKCS7_free>;

// A certificate file is a few kilobytes; anything far larger is not one.
constexpr qint64 MaxKeyFileSize = 1024 * 1024;

// Der is a bare certificate, Pfx a PKCS#12 bundle, and Spc a PKCS#7 signed container that carries
// certificates.
enum class TKeyFileFormat { Unknown, Der, Pem, Pfx, Spc };

// PEM is recognised by its header anywhere in the data. Binary data must start with a SEQUENCE
// byte, and the DER parsers are then tried in order; the first that succeeds decides the format.
TKeyFileFormat DetectFormat(const QByteArray& data)
{
    if (data.contains("-----BEGIN "))
        return TKeyFileFormat::Pem;
    if (data.isEmpty() || data.at(0) != char(0x30))
        return TKeyFileFormat::Unknown;
    // DER certificates, PKCS#12 and PKCS#7 all open with a SEQUENCE: try the parsers in turn.
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    // Each parse advances p, so it is reset before the next attempt. The parsed objects are freed
    // at once because only the format is wanted.
    if (TX509Handle(d2i_X509(nullptr, &p, long(data.size()))))
        return TKeyFileFormat::Der;
    p = reinterpret_cast<const unsigned char*>(data.constData());
    if (TPkcs12Handle(d2i_PKCS12(nullptr, &p, long(data.size()))))
        return TKeyFileFormat::Pfx;
    p = reinterpret_cast<const unsigned char*>(data.constData());
    if (TPkcs7Handle(d2i_PKCS7(nullptr, &p, long(data.size()))))
        return TKeyFileFormat::Spc;
    // The failed parses leave errors on OpenSSL's queue; clearing them keeps them out of later
    // messages.
    ERR_clear_error();
    return TKeyFileFormat::Unknown;
}

TBioHandle MemoryBio(const QByteArray& data)
{
    // The BIO reads the QByteArray in place, so the data must outlive the returned handle.
    TBioHandle bio(BIO_new_mem_buf(data.constData(), int(data.size())));
    if (!bio)
        throw EKLRSAError(QStringLiteral("Brak pamięci na odczyt certyfikatu: ") + OpenSslErrorText());
    return bio;
}

} // namespace

// Holds the loaded key and whether it is the public one. It is replaced as a whole, so a failed
// load never leaves a half-filled key.
struct TRSAEncrypterDecrypter::TKeyMaterial
{
    TEvpPkeyHandle fKey;
    bool fPublic = true;
};

TRSAKey::TRSAKey()
{
    Clear();
}

void TRSAKey::Clear()
{
    // The container type goes back to none, so LoadKey refuses until the type is set to
    // rsakctx509.
    fKeyContaineType = rsakctNone;
    fLoaded = false;
    fPassword.clear();
}

TRSAEncrypterDecrypter::TRSAEncrypterDecrypter()
{
    Clear();
}

TRSAEncrypterDecrypter::~TRSAEncrypterDecrypter() = default;

void TRSAEncrypterDecrypter::Clear()
{
    fKey.Clear();
    fKeyMaterial.reset();
    fInputEncoding = pkeBinary;
    fOutputEncoding = pkeBinary;
}

int TRSAEncrypterDecrypter::KeySize() const
{
    // EVP_PKEY_get_size gives the RSA modulus length in bytes, or 0 when no key is loaded.
    return fKeyMaterial ? EVP_PKEY_get_size(fKeyMaterial->fKey.get()) : 0;
}

void TRSAEncrypterDecrypter::LoadKey(const QString& sKeyFileName, const QString& sPassword, bool bPublic)
{
    // The earlier key is dropped first, so a failed load leaves nothing loaded.
    fKey.SetLoaded(false);
    fKeyMaterial.reset();
    ERR_clear_error();
    if (fKey.KeyContaineType() != rsakctx509)
        throw EKLRSAError(QStringLiteral("Nieobsługiwany rodzaj kontenera klucza RSA (%1).")
                              .arg(int(fKey.KeyContaineType())));
    if (sKeyFileName.isEmpty())
        throw EKLRSAError(QStringLiteral("Nie wskazano pliku certyfikatu z kluczem RSA."));
    QFile file(sKeyFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EKLRSAError(QStringLiteral("Nie można otworzyć pliku certyfikatu %1: %2")
                              .arg(QDir::toNativeSeparators(sKeyFileName), file.errorString()));
    // The size cap is checked before reading, so an oversized file is never read into memory.
    if (file.size() > MaxKeyFileSize)
        throw EKLRSAError(QStringLiteral("Plik %1 nie jest plikiem certyfikatu (za duży).")
                              .arg(QDir::toNativeSeparators(sKeyFileName)));
    const QByteArray data = file.readAll();
    if (data.size() != file.size())
        throw EKLRSAError(QStringLiteral("Nie można odczytać pliku certyfikatu %1: %2")
                              .arg(QDir::toNativeSeparators(sKeyFileName), file.errorString()));

    // The password reaches only the PEM reader and PKCS12_parse; the DER and SPC branches do not
    // use it.
    const QByteArray password = sPassword.toUtf8();
    TX509Handle certificate;
    TEvpPkeyHandle privateKey;
    switch (DetectFormat(data)) {
    case TKeyFileFormat::Pem: {
        TBioHandle bio = MemoryBio(data);
        // Only the first certificate of a PEM file is read.
        certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr,
                                            const_cast<char*>(password.constData())));
        if (!certificate)
            throw EKLRSAError(QStringLiteral("PEM read error: ") + OpenSslErrorText());
        break;
    }
    case TKeyFileFormat::Der: {
        const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
        certificate.reset(d2i_X509(nullptr, &p, long(data.size())));
        if (!certificate)
            throw EKLRSAError(QStringLiteral("DER read error: ") + OpenSslErrorText());
        break;
    }
    case TKeyFileFormat::Pfx: {
        const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
        TPkcs12Handle pkcs12(d2i_PKCS12(nullptr, &p, long(data.size())));
        X509* parsedCert = nullptr;
        EVP_PKEY* parsedKey = nullptr;
        // PKCS12_parse fills both the key and the certificate; a wrong password fails here.
        if (!pkcs12 || !PKCS12_parse(pkcs12.get(), password.constData(), &parsedKey, &parsedCert, nullptr))
            throw EKLRSAError(QStringLiteral("PFX read error: ") + OpenSslErrorText());
        // Owned handles take both pointers at once, so they are freed on any later throw.
        certificate.reset(parsedCert);
        privateKey.reset(parsedKey);
        if (!certificate)
            throw EKLRSAError(QStringLiteral("PFX read error: brak certyfikatu w pliku."));
        break;
    }
    case TKeyFileFormat::Spc: {
        const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
        TPkcs7Handle pkcs7(d2i_PKCS7(nullptr, &p, long(data.size())));
        STACK_OF(X509)* certs = nullptr;
        // Only a signed PKCS#7 carries a certificate list, and its first certificate is used.
        if (pkcs7 && PKCS7_type_is_signed(pkcs7.get()) && pkcs7->d.sign)
            certs = pkcs7->d.sign->cert;
        if (!certs || sk_X509_num(certs) < 1)
            throw EKLRSAError(QStringLiteral("SPC read error: brak certyfikatu w pliku. ") + OpenSslErrorText());
        X509* first = sk_X509_value(certs, 0);
        // The stack belongs to pkcs7, which is freed when this case ends, so the certificate takes
        // its own reference before the handle holds it.
        if (X509_up_ref(first) != 1)
            throw EKLRSAError(QStringLiteral("SPC read error: ") + OpenSslErrorText());
        certificate.reset(first);
        break;
    }
    case TKeyFileFormat::Unknown:
        throw EKLRSAError(QStringLiteral("Nieznany format pliku certyfikatu %1.")
                              .arg(QDir::toNativeSeparators(sKeyFileName)));
    }

    auto material = std::make_unique<TKeyMaterial>();
    material->fPublic = bPublic;
    // The public key comes from the certificate in every format. Only PFX supplies a private key,
    // so a private load from a PEM, DER or SPC file raises.
    if (bPublic) {
        material->fKey.reset(X509_get_pubkey(certificate.get()));
        if (!material->fKey)
            throw EKLRSAError(QStringLiteral("Certyfikat nie zawiera klucza publicznego: ") + OpenSslErrorText());
    } else {
        if (!privateKey)
            throw EKLRSAError(QStringLiteral("Plik %1 nie zawiera klucza prywatnego.")
                                  .arg(QDir::toNativeSeparators(sKeyFileName)));
        material->fKey = std::move(privateKey);
    }
    // Keys of any other algorithm are refused.
    if (!EVP_PKEY_is_a(material->fKey.get(), "RSA"))
        throw EKLRSAError(QStringLiteral("Klucz certyfikatu %1 nie jest kluczem RSA.")
                              .arg(QDir::toNativeSeparators(sKeyFileName)));
    // The key is stored and marked loaded only after every check has passed.
    fKeyMaterial = std::move(material);
    fKey.SetLoaded(true);
}

QByteArray TRSAEncrypterDecrypter::Encrypt(const QByteArray& input, const QString& sKeyFileName, bool bPublic)
{
    // The key file is reloaded with the stored password on every call; with bPublic false the call
    // always fails after loading.
    LoadKey(sKeyFileName, fKey.Password(), bPublic);
    if (!bPublic)
        throw EKLRSAError(QStringLiteral("Szyfrowanie kluczem prywatnym nie jest obsługiwane."));
    QByteArray plain = fInputEncoding == pkeBase64 ? QByteArray::fromBase64(input) : input;
    // For a 2048-bit key, keySize is 256, so at most 245 plain bytes fit.
    const int keySize = KeySize();
    // PKCS#1 v1.5 needs 11 bytes of the block for its padding.
    if (plain.size() > keySize - 11) {
        // The decoded plain copy is wiped on every path that leaves after it was made.
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        throw EKLRSAError(QStringLiteral("Dane do zaszyfrowania są dłuższe niż pozwala klucz RSA."));
    }
    TEvpPkeyCtxHandle ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, fKeyMaterial->fKey.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        throw EKLRSAError(QStringLiteral("Błąd przygotowania szyfrowania RSA: ") + OpenSslErrorText());
    }
    // The buffer is one key size long, the length of an RSA block, and is then truncated to the
    // length OpenSSL reports.
    QByteArray encrypted(keySize, Qt::Uninitialized);
    size_t encryptedSize = size_t(encrypted.size());
    const int rc = EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(encrypted.data()), &encryptedSize,
                                    reinterpret_cast<const unsigned char*>(plain.constData()), size_t(plain.size()));
    OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    if (rc <= 0)
        throw EKLRSAError(QStringLiteral("Błąd szyfrowania RSA: ") + OpenSslErrorText());
    encrypted.truncate(qsizetype(encryptedSize));
    return fOutputEncoding == pkeBase64 ? encrypted.toBase64() : encrypted;
}

QString GatewayCertFileName(int gateSelected, const QString& programDir)
{
    QString name;
    // Gates 0 and 1 each select one PEM file, and any other value raises. The result is a path
    // inside the Cert folder under programDir.
    switch (gateSelected) {
    case 0:
        name = QStringLiteral("JPKMFKlucz.(T).pem");
        break;
    case 1:
        name = QStringLiteral("JPKMFKlucz.(P).pem");
        break;
    default:
        throw EKLRSAError(QStringLiteral("Nieznana bramka JPK (Gate.Selected = %1).").arg(gateSelected));
    }
    return QDir(programDir).filePath(QStringLiteral("Cert/") + name);
}
