#pragma once
#include "platform/Exception.h"

#include <QByteArray>
#include <QString>
#include <memory>

enum TRSAKeyContainerType { rsakctNone, rsakctGeneric, rsakctx509 };

// How the cipher takes its input and gives its output.
enum TPublicKeyEncoding { pkeBinary, pkeBase64 };

class EKLRSAError : public Exception
{
public:
    using Exception::Exception;
};

class TRSAKey
{
public:
    TRSAKey();
    void Clear();
    [[nodiscard]] TRSAKeyContainerType KeyContaineType() const { return fKeyContaineType; }
    void SetKeyContaineType(TRSAKeyContainerType value) { fKeyContaineType = value; }
    [[nodiscard]] QString Password() const { return fPassword; }
    void SetPassword(const QString& value) { fPassword = value; }
    [[nodiscard]] bool Loaded() const { return fLoaded; }
    void SetLoaded(bool value) { fLoaded = value; }

private:
    TRSAKeyContainerType fKeyContaineType = rsakctNone;
    QString fPassword;
    bool fLoaded = false;
};

// RSA with PKCS#1 v1.5 padding over a key taken from a certificate file (PEM, DER, PKCS#12 or
// PKCS#7). Everything stays in memory: what it encrypts is a secret and never touches a file.
class TRSAEncrypterDecrypter
{
public:
    TRSAEncrypterDecrypter();
    ~TRSAEncrypterDecrypter();
    Q_DISABLE_COPY_MOVE(TRSAEncrypterDecrypter)

    void Clear();
    [[nodiscard]] TRSAKey& Key() { return fKey; }
    [[nodiscard]] TPublicKeyEncoding InputEncoding() const { return fInputEncoding; }
    void SetInputEncoding(TPublicKeyEncoding value) { fInputEncoding = value; }
    [[nodiscard]] TPublicKeyEncoding OutputEncoding() const { return fOutputEncoding; }
    void SetOutputEncoding(TPublicKeyEncoding value) { fOutputEncoding = value; }
    // Size in bytes of the loaded key's modulus, 0 when none is loaded.
    [[nodiscard]] int KeySize() const;

    // Throws EKLRSAError naming the file and what went wrong.
    void LoadKey(const QString& sKeyFileName, const QString& sPassword, bool bPublic);
    // Loads the key of the file and encrypts the input with its public key; the input and the
    // result are in the encodings set above.
    [[nodiscard]] QByteArray Encrypt(const QByteArray& input, const QString& sKeyFileName, bool bPublic);

private:
    struct TKeyMaterial;
    std::unique_ptr<TKeyMaterial> fKeyMaterial;
    TRSAKey fKey;
    TPublicKeyEncoding fInputEncoding = pkeBinary;
    TPublicKeyEncoding fOutputEncoding = pkeBinary;
};

// The gateway certificate below the program folder for the setting "Gate.Selected": 0 the test
// gateway, 1 the production gateway; any other value throws EKLRSAError.
[[nodiscard]] QString GatewayCertFileName(int gateSelected, const QString& programDir);
