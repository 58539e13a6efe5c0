#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "platform/OpenSslHandles.h"

#include <QCryptographicHash>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <climits>
#include <cstdint>
#include <utility>

namespace {

constexpr qsizetype AesBlockSize = 16;
constexpr qsizetype AesMaxKeySize = 32;

struct TDefaults
{
    QString fKey;
    QString fIV;
    bool fReady = false;
};

TDefaults& Defaults()
{
    static TDefaults defaults;
    return defaults;
}

// Key material in a QString cannot be wiped reliably once copied around; the byte copies we make
// for the cipher can, and are.
class TWipedBytes
{
public:
    explicit TWipedBytes(QByteArray bytes)
        : fBytes(std::move(bytes))
    {
    }
    ~TWipedBytes()
    {
        if (!fBytes.isEmpty())
            OPENSSL_cleanse(fBytes.data(), size_t(fBytes.size()));
    }
    Q_DISABLE_COPY_MOVE(TWipedBytes)
    [[nodiscard]] const QByteArray& Bytes() const { return fBytes; }

private:
    QByteArray fBytes;
};

// RC4 is written out here rather than taken from OpenSSL: OpenSSL 3 keeps it in the legacy
// provider, which is a separately loaded module that a stripped installation may lack, and the
// cipher is only ever used to read values stored long ago, never to protect anything new.
QByteArray Rc4(const QByteArray& key, const QByteArray& data)
{
    std::array<std::uint8_t, 256> s{};
    for (int i = 0; i < 256; ++i)
        s[size_t(i)] = std::uint8_t(i);
    if (!key.isEmpty()) {
        unsigned j = 0;
        for (unsigned i = 0; i < 256; ++i) {
            j = (j + s[i] + std::uint8_t(key[qsizetype(i) % key.size()])) & 0xFF;
            std::swap(s[i], s[j]);
        }
    }
    QByteArray out(data.size(), Qt::Uninitialized);
    unsigned i = 0;
    unsigned j = 0;
    for (qsizetype n = 0; n < data.size(); ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out[n] = char(std::uint8_t(data[n]) ^ s[(s[i] + s[j]) & 0xFF]);
    }
    OPENSSL_cleanse(s.data(), s.size());
    return out;
}

QByteArray Rc4UnderKeyText(const QByteArray& cipher, const QString& keyText)
{
    const TWipedBytes keyBytes(keyText.toUtf8());
    const TWipedBytes digest(QCryptographicHash::hash(keyBytes.Bytes(), QCryptographicHash::Sha1));
    return Rc4(digest.Bytes(), cipher);
}

// Enciphering under an all-zero key because start-up was skipped would store values no later
// run can read; that is a programming error, so it stops the call.
const TDefaults& ReadyDefaults()
{
    const TDefaults& defaults = Defaults();
    if (!defaults.fReady)
        throw EKLFunError(QStringLiteral("Szyfrowanie użyte przed KalderCypherInit()"));
    return defaults;
}

const EVP_CIPHER* AesCipherFor(qsizetype keyLength)
{
    if (keyLength > 24)
        return EVP_aes_256_cbc();
    if (keyLength > 16)
        return EVP_aes_192_cbc();
    return EVP_aes_128_cbc();
}

// The data is whole blocks and OpenSSL's own padding is off: the zero padding is ours.
QByteArray AesCbc(const QByteArray& data, const QString& key, const QString& iv, bool encrypt)
{
    const TWipedBytes keyText((key.isEmpty() ? ReadyDefaults().fKey : key).toUtf8());
    const TWipedBytes keyBytes(KalderCypher::PadWithZeros(keyText.Bytes(), AesMaxKeySize));
    const TWipedBytes ivBytes(
        KalderCypher::PadWithZeros((iv.isEmpty() ? ReadyDefaults().fIV : iv).toUtf8(), AesBlockSize));
    const EVP_CIPHER* cipher = AesCipherFor(keyText.Bytes().size());

    if (data.size() > INT_MAX - AesBlockSize)
        throw EKLFunError(QStringLiteral("Tekst jest za długi do szyfrowania"));
    TEvpCipherCtxHandle ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw EKLFunError(OpenSslErrorText());
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr,
                          reinterpret_cast<const unsigned char*>(keyBytes.Bytes().constData()),
                          reinterpret_cast<const unsigned char*>(ivBytes.Bytes().constData()),
                          encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        throw EKLFunError(OpenSslErrorText());

    QByteArray out(data.size() + AesBlockSize, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    // data.size() <= INT_MAX - AesBlockSize was checked above
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(data.constData()), int(data.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                              &finalWritten) != 1)
        throw EKLFunError(OpenSslErrorText());
    out.truncate(written + finalWritten);
    return out;
}

} // namespace

namespace KalderCypher {

QByteArray PadWithZeros(const QByteArray& data, qsizetype blockSize)
{
    if (blockSize <= 0)
        return data;
    const qsizetype rest = data.size() % blockSize;
    if (!data.isEmpty() && rest == 0)
        return data;
    QByteArray padded = data;
    padded.append(blockSize - rest, '\0');
    return padded;
}

QString Rc4DecryptText(const QString& cipherText, const QString& keyText)
{
    const QByteArray cipher = QByteArray::fromBase64(cipherText.toLatin1());
    return QString::fromUtf8(Rc4UnderKeyText(cipher, keyText.isEmpty() ? ReadyDefaults().fKey : keyText));
}

QString AesCbcEncrypt(const QString& plainText, const QString& key, const QString& iv)
{
    const TWipedBytes plain(PadWithZeros(plainText.toUtf8(), AesBlockSize));
    return QString::fromLatin1(AesCbc(plain.Bytes(), key, iv, true).toBase64());
}

QString AesCbcDecrypt(const QString& cipherText, const QString& key, const QString& iv)
{
    QByteArray cipher = QByteArray::fromBase64(cipherText.toLatin1());
    // A damaged text is deciphered as far as its whole blocks go.
    cipher.truncate(cipher.size() - cipher.size() % AesBlockSize);
    QByteArray plain = AesCbc(cipher, key, iv, false);
    // Only the NUL bytes of the zero padding go; blanks and other characters the text itself
    // ended with are part of the stored value.
    qsizetype end = plain.size();
    while (end > 0 && plain[end - 1] == '\0')
        --end;
    const QString text = QString::fromUtf8(plain.constData(), end);
    if (!plain.isEmpty())
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    return text;
}

QString GetDefaultKeyPart(int selector)
{
    if (selector != 1 && selector != 2)
        return QString();
    const QByteArray cipher = QByteArray::fromHex(QByteArrayLiteral(VANTOR_CIPHER_DEFAULT_PAIR).toLower());
    TWipedBytes pair(Rc4UnderKeyText(cipher, QStringLiteral(VANTOR_CIPHER_PASSPHRASE)));
    const qsizetype plus = pair.Bytes().indexOf('+');
    if (plus <= 0)
        return QString();
    return selector == 1 ? QString::fromUtf8(pair.Bytes().left(plus)) : QString::fromUtf8(pair.Bytes().mid(plus + 1));
}

QString DefaultKey()
{
    return Defaults().fKey;
}

QString DefaultIV()
{
    return Defaults().fIV;
}

} // namespace KalderCypher

void KalderCypherInit()
{
    TDefaults& defaults = Defaults();
    defaults.fKey = KalderCypher::GetDefaultKeyPart(1);
    defaults.fIV = KalderCypher::GetDefaultKeyPart(2);
    defaults.fReady = true;
}

void KalderCypherDone()
{
    TDefaults& defaults = Defaults();
    defaults.fKey.fill(QChar(u'\0'));
    defaults.fIV.fill(QChar(u'\0'));
    defaults.fKey.clear();
    defaults.fIV.clear();
    defaults.fReady = false;
}
