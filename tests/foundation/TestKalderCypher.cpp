/*
 * Checks the KalderCypher routines against independent references: AES-CBC against the openssl
 * command line, RC4 against OpenSSL's own RC4 from the legacy provider, and zero padding against
 * hand-built expected bytes. QtTest calls init before and cleanup after every test function, so
 * the default key and vector exist only between KalderCypherInit and KalderCypherDone.
 * DefaultsAreGoneAfterShutdown depends on that order: it shuts the module down itself and restarts
 * it so that cleanup finds it running. Each data-driven test pairs a _data slot that builds rows
 * with a slot that QFETCHes the same columns. The OpenSSL helpers return an empty array or an
 * error text on failure, so a broken reference makes the comparison fail instead of ending the
 * run.
 */
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "platform/OpenSslHandles.h"

#include <QProcess>
#include <QtTest>

#include <openssl/provider.h>

using namespace KalderCypher;

namespace {

using TLibCtxHandle = TCHandle<OSSL_LIB_CTX, OSSL_LIB_CTX_free>;
using TProviderHandle = TCHandle<OSSL_PROVIDER, OSSL_PROVIDER_unload>;
using TCipherHandle = TCHandle<EVP_CIPHER, EVP_CIPHER_free>;

// OpenSSL's own RC4, from the legacy provider, as the independent implementation ours must match.
QByteArray OpenSslRc4(const QByteArray& key, const QByteArray& data)
{
    // A private library context keeps the legacy provider out of the default context used by the
    // rest of the process; the handles are destroyed in reverse order, so the cipher, then the
    // provider, then the context are released.
    TLibCtxHandle libCtx(OSSL_LIB_CTX_new());
    if (!libCtx)
        return {};
    // In OpenSSL 3 the RC4 cipher is only in the legacy provider, so the fetch below fails unless
    // this load succeeds.
    TProviderHandle legacy(OSSL_PROVIDER_load(libCtx.get(), "legacy"));
    TCipherHandle rc4(EVP_CIPHER_fetch(libCtx.get(), "RC4", nullptr));
    TEvpCipherCtxHandle ctx(EVP_CIPHER_CTX_new());
    // Any failed step gives an empty result; callers check its size or emptiness so that this does
    // not pass as a valid cipher text.
    if (!legacy || !rc4 || !ctx)
        return {};
    QByteArray out(data.size(), Qt::Uninitialized);
    int written = 0;
    // The first init picks the cipher without a key so that the key length can be changed before
    // the key is given, because RC4 defaults to 16 bytes and a SHA-1 digest is 20. The second init
    // supplies the key. No final call is needed, because RC4 is a stream cipher and Update writes
    // every byte.
    if (EVP_EncryptInit_ex(ctx.get(), rc4.get(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_set_key_length(ctx.get(), int(key.size())) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                              nullptr) != 1
        || EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                             reinterpret_cast<const unsigned char*>(data.constData()), int(data.size())) != 1)
        return {};
    // For a stream cipher the bytes written equal the input size; truncating only trims the buffer
    // if fewer came out.
    out.truncate(written);
    return out;
}

// The openssl command line enciphering the already padded input, without its own padding.
QByteArray OpenSslEnc(const QString& cipher, const QByteArray& key, const QByteArray& iv, const QByteArray& input)
{
    // With -K and -iv openssl takes the raw key and vector as hex and derives nothing from a
    // password, and -nopad makes it encipher exactly the bytes given. The caller must therefore
    // pad to whole blocks first.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-e"), QStringLiteral("-") + cipher, QStringLiteral("-nopad"),
                   QStringLiteral("-K"), QString::fromLatin1(key.toHex()), QStringLiteral("-iv"),
                   QString::fromLatin1(iv.toHex())});
    // Returns a readable error text in place of cipher bytes, so the QCOMPARE that follows shows
    // why the reference failed.
    if (!openssl.waitForStarted())
        return "openssl did not start";
    openssl.write(input);
    // Closing the write channel sends end of input; without it openssl keeps waiting for more data
    // and the wait below times out.
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished() || openssl.exitCode() != 0)
        return "openssl failed: " + openssl.readAllStandardError();
    return openssl.readAllStandardOutput();
}

// Cuts the bytes to size or appends zeros up to it. For example, "k" with size 16 becomes 'k' plus
// 15 zeros, and forty 'q' with size 32 become thirty-two 'q'. This matches how the key and vector
// are shaped before AES.
QByteArray ZeroPadded(const QByteArray& bytes, qsizetype size)
{
    QByteArray padded = bytes.left(size);
    padded.append(size - padded.size(), '\0');
    return padded;
}

} // namespace

class TestKalderCypher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void PadWithZerosFillsToTheNextBlock_data();
    void PadWithZerosFillsToTheNextBlock();
    void AesMatchesOpenSslCommandLine_data();
    void AesMatchesOpenSslCommandLine();
    void AesRoundTripKeepsTheTextExactly_data();
    void AesRoundTripKeepsTheTextExactly();
    void AesDecryptOfDamagedTextIsGarbledNotAnError();
    void EmptyKeyAndVectorMeanTheDefaults();
    void DefaultPairComesFromTheConfiguredSettings();
    void ShippedDefaultsKeepStoredValuesReadable_data();
    void ShippedDefaultsKeepStoredValuesReadable();
    void DefaultsAreGoneAfterShutdown();
    void Rc4MatchesOpenSslUnderSha1OfTheKeyText_data();
    void Rc4MatchesOpenSslUnderSha1OfTheKeyText();
    void Rc4WithEmptyKeyUsesTheDefaultKey();
};

// Runs before each test function, so every test starts with the default key and vector loaded.
void TestKalderCypher::init()
{
    KalderCypherInit();
}

// Runs after each test function, including DefaultsAreGoneAfterShutdown, which calls
// KalderCypherInit again before it ends.
void TestKalderCypher::cleanup()
{
    KalderCypherDone();
}

// The rows fix the rule: the length is rounded up to the next multiple of blockSize, an exact
// multiple stays as it is, and empty input becomes one whole zero block. For example, 17 bytes
// with blocks of 16 gain 15 zeros and make 32.
void TestKalderCypher::PadWithZerosFillsToTheNextBlock_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty becomes one block") << QByteArray() << 16 << QByteArray(16, '\0');
    QTest::newRow("short") << QByteArray("abc") << 16 << QByteArray("abc").append(13, '\0');
    QTest::newRow("exact block unchanged") << QByteArray(16, 'x') << 16 << QByteArray(16, 'x');
    QTest::newRow("one over") << QByteArray(17, 'x') << 16 << QByteArray(17, 'x').append(15, '\0');
    QTest::newRow("key of 20 to 32") << QByteArray(20, 'k') << 32 << QByteArray(20, 'k').append(12, '\0');
    QTest::newRow("two blocks unchanged") << QByteArray(64, 'k') << 32 << QByteArray(64, 'k');
}

void TestKalderCypher::PadWithZerosFillsToTheNextBlock()
{
    QFETCH(QByteArray, data);
    QFETCH(int, blockSize);
    QFETCH(QByteArray, expected);
    QCOMPARE(PadWithZeros(data, blockSize), expected);
}

// The UTF-8 byte length of the key picks the AES size: up to 16 bytes gives AES-128, 17 to 24
// gives AES-192, 25 or more gives AES-256 with the key cut to 32. base64Length is 4·ceil(bytes/3),
// so one 16-byte block gives 24 characters and two blocks give 44.
void TestKalderCypher::AesMatchesOpenSslCommandLine_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("iv");
    QTest::addColumn<QString>("opensslCipher");
    QTest::addColumn<int>("keyBytes");
    QTest::addColumn<int>("base64Length");
    QTest::newRow("empty text is one block") << QString() << "0123456789abcdef" << "fedcba9876543210"
                                             << "aes-128-cbc" << 16 << 24;
    QTest::newRow("16 characters one block") << "Ala ma kota 1234" << "0123456789abcdef" << "iv"
                                             << "aes-128-cbc" << 16 << 24;
    // Seventeen ASCII bytes overflow one block by one byte, so the padding adds 15 zeros: 32
    // bytes, 44 base64 characters.
    QTest::newRow("17 characters two blocks") << "Ala ma kota 12345" << "0123456789abcdef" << "iv"
                                              << "aes-128-cbc" << 16 << 44;
    QTest::newRow("short key is AES-128") << "tekst" << "k" << "v" << "aes-128-cbc" << 16 << 24;
    QTest::newRow("17 bytes is AES-192") << "tekst" << "0123456789abcdefg" << "v" << "aes-192-cbc" << 24 << 24;
    QTest::newRow("20 characters AES-192") << "tekst" << "01234567890123456789" << "v" << "aes-192-cbc" << 24 << 24;
    QTest::newRow("24 characters AES-192") << "tekst" << "012345678901234567890123" << "v" << "aes-192-cbc" << 24
                                           << 24;
    QTest::newRow("25 characters AES-256") << "tekst" << "0123456789012345678901234" << "v" << "aes-256-cbc" << 32
                                           << 24;
    QTest::newRow("key longer than 32 is cut") << "tekst" << QString(40, u'q') << "v" << "aes-256-cbc" << 32 << 24;
    // Nine Polish letters are 18 bytes of UTF-8: the byte length, not the character count, picks the size.
    QTest::newRow("Polish key by its bytes") << "tekst" << "ąćęłńóśźż" << "v" << "aes-192-cbc" << 24 << 24;
    // Seventeen characters, nine of them two-byte Polish letters, make 26 UTF-8 bytes; padded to
    // 32, that is 44 base64 characters.
    QTest::newRow("Polish text as UTF-8") << "Zażółć gęślą jaźń" << "klucz" << "wektor" << "aes-128-cbc" << 16 << 44;
    // A vector longer than 16 bytes is cut to 16, the same way ZeroPadded shapes the reference
    // vector.
    QTest::newRow("long vector is cut") << "tekst" << "klucz" << QString(20, u'v') << "aes-128-cbc" << 16 << 24;
}

void TestKalderCypher::AesMatchesOpenSslCommandLine()
{
    QFETCH(QString, plain);
    QFETCH(QString, key);
    QFETCH(QString, iv);
    QFETCH(QString, opensslCipher);
    QFETCH(int, keyBytes);
    QFETCH(int, base64Length);

    const QString ours = AesCbcEncrypt(plain, key, iv);
    // Checking the length first separates a wrong block count from wrong cipher bytes.
    QCOMPARE(ours.size(), base64Length);

    QByteArray paddedPlain = plain.toUtf8();
    // (16 - n % 16) % 16 adds nothing when n is already a multiple of 16, so exact blocks are not
    // padded by another whole block.
    paddedPlain.append((16 - paddedPlain.size() % 16) % 16, '\0');
    // Empty text still yields one zero block, matching the empty-input row of PadWithZeros.
    if (paddedPlain.isEmpty())
        paddedPlain = QByteArray(16, '\0');
    const QByteArray expected = OpenSslEnc(opensslCipher, ZeroPadded(key.toUtf8(), keyBytes),
                                           ZeroPadded(iv.toUtf8(), 16), paddedPlain);
    // Our result is base64 text, so it is decoded before it is compared with the raw openssl
    // output.
    QCOMPARE(QByteArray::fromBase64(ours.toLatin1()), expected);
    // Decryption must drop the zero padding and give back exactly the original text.
    QCOMPARE(AesCbcDecrypt(ours, key, iv), plain);
}

// Trailing blanks, tabs and newlines must survive the round trip, so decryption may strip only the
// zero padding and not whitespace. A text of exactly 32 bytes tests the case with no padding at
// all.
void TestKalderCypher::AesRoundTripKeepsTheTextExactly_data()
{
    QTest::addColumn<QString>("plain");
    QTest::newRow("empty") << QString();
    QTest::newRow("trailing blanks") << "hasło   ";
    QTest::newRow("blanks fill the block") << "123456789012345 ";
    QTest::newRow("trailing tab and newline") << "wartość\t\n";
    QTest::newRow("only blanks") << "    ";
    QTest::newRow("Polish letters") << "Zażółć gęślą jaźń ŻÓŁĆ";
    QTest::newRow("exactly 32 bytes") << QString(32, u'x');
}

void TestKalderCypher::AesRoundTripKeepsTheTextExactly()
{
    QFETCH(QString, plain);
    // Empty key and vector select the defaults, which init loaded before this test.
    QCOMPARE(AesCbcDecrypt(AesCbcEncrypt(plain, QString(), QString()), QString(), QString()), plain);
    QCOMPARE(AesCbcDecrypt(AesCbcEncrypt(plain, "ąćę klucz", "wektor"), "ąćę klucz", "wektor"), plain);
}

void TestKalderCypher::AesDecryptOfDamagedTextIsGarbledNotAnError()
{
    const QString cipher = AesCbcEncrypt("tajne hasło do bazy", "klucz", "wektor");
    // A wrong key produces different text, not an exception.
    QVERIFY(AesCbcDecrypt(cipher, "inny klucz", "wektor") != "tajne hasło do bazy");
    // Cut to a length that is no whole number of blocks: only the whole blocks are deciphered.
    const QString cut = cipher.left(30);
    // 30 of the 44 base64 characters decode to fewer than 32 bytes, so only the first 16-byte
    // block comes back; "tajne hasło do " is 16 UTF-8 bytes because ł takes two.
    QCOMPARE(AesCbcDecrypt(cut, "klucz", "wektor"), QStringLiteral("tajne hasło do "));
    // Not base64 at all: decoded as far as it goes, and no exception.
    (void)AesCbcDecrypt("!!! to nie base64 ???", "klucz", "wektor");
    QCOMPARE(AesCbcDecrypt(QString(), "klucz", "wektor"), QString());
}

// The key and the vector fall back to their defaults independently: an empty key with a given
// vector uses the default key only, and the other way round.
void TestKalderCypher::EmptyKeyAndVectorMeanTheDefaults()
{
    const QString plain = "Hasło użytkownika";
    const QString byDefault = AesCbcEncrypt(plain, QString(), QString());
    QCOMPARE(byDefault, AesCbcEncrypt(plain, DefaultKey(), DefaultIV()));
    QCOMPARE(AesCbcEncrypt(plain, "klucz", QString()), AesCbcEncrypt(plain, "klucz", DefaultIV()));
    QCOMPARE(AesCbcEncrypt(plain, QString(), "wektor"), AesCbcEncrypt(plain, DefaultKey(), "wektor"));
    // The defaults give different cipher text from a given pair, so the fallback really replaces
    // the empty values.
    QVERIFY(byDefault != AesCbcEncrypt(plain, "klucz", "wektor"));
}

void TestKalderCypher::DefaultPairComesFromTheConfiguredSettings()
{
    // The build enciphers the configured pair; the start-up must get exactly the settings back.
    QCOMPARE(DefaultKey(), QStringLiteral(VANTOR_CIPHER_DEFAULT_KEY));
    // VANTOR_CIPHER_DEFAULT_KEY and VANTOR_CIPHER_DEFAULT_IV are build settings; DefaultKey and
    // DefaultIV must return them unchanged after start-up.
    QCOMPARE(DefaultIV(), QStringLiteral(VANTOR_CIPHER_DEFAULT_IV));
    // Part 1 is the key, part 2 is the vector, and any other index gives an empty string.
    QCOMPARE(GetDefaultKeyPart(1), DefaultKey());
    QCOMPARE(GetDefaultKeyPart(2), DefaultIV());
    QCOMPARE(GetDefaultKeyPart(0), QString());
    QCOMPARE(GetDefaultKeyPart(3), QString());
}

void TestKalderCypher::ShippedDefaultsKeepStoredValuesReadable_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("stored");
    // Enciphered with the openssl command line (aes-256-cbc, -nopad, zero-padded input) under the
    // shipped key and vector; stored settings hold these texts and must stay readable.
    QTest::newRow("database password default") << "7096" << "OD7ZZWJSRcz9aAOJtrhH0G==";
    QTest::newRow("two blocks, Polish letters") << "Hasło administratora"
                                                << "LJmH7W6RUjJdDVtQReCbEBC5xgihhnItYmAxU89d4Y8=";
}

void TestKalderCypher::ShippedDefaultsKeepStoredValuesReadable()
{
    QFETCH(QString, plain);
    QFETCH(QString, stored);
    // The stored texts were made under one particular pair, so with other build settings they
    // cannot be read and the rows are skipped, not failed.
    if (QStringLiteral(VANTOR_CIPHER_DEFAULT_KEY) != QStringLiteral("tUEKyy6AA7oXD1fFAXDa8N28DbVrmOTT")
        || QStringLiteral(VANTOR_CIPHER_DEFAULT_IV) != QStringLiteral("ysb7cVKEWHBnZuFU"))
        QSKIP("built with another default key or vector");
    // The cipher is deterministic for a fixed key and vector, so new encryption must match the
    // stored text character for character.
    QCOMPARE(AesCbcEncrypt(plain, QString(), QString()), stored);
    QCOMPARE(AesCbcDecrypt(stored, QString(), QString()), plain);
}

void TestKalderCypher::DefaultsAreGoneAfterShutdown()
{
    // This is enciphered while the defaults are still loaded, so it can be read again after the
    // restart below.
    const QString stored = AesCbcEncrypt("wartość", QString(), QString());
    // After shutdown both defaults are empty, and any routine that needs a default key throws
    // EKLFunError rather than working with an empty key.
    KalderCypherDone();
    QCOMPARE(DefaultKey(), QString());
    QCOMPARE(DefaultIV(), QString());
    QVERIFY_THROWS_EXCEPTION(EKLFunError, (void)AesCbcDecrypt(stored, QString(), QString()));
    QVERIFY_THROWS_EXCEPTION(EKLFunError, (void)Rc4DecryptText("AAAA", QString()));
    // Given keys need no start-up.
    QCOMPARE(AesCbcDecrypt(AesCbcEncrypt("x", "k", "v"), "k", "v"), QStringLiteral("x"));
    // A restart reloads the same defaults, so text enciphered before the shutdown can be read
    // again; cleanup then shuts the module down once more.
    KalderCypherInit();
    QCOMPARE(AesCbcDecrypt(stored, QString(), QString()), QStringLiteral("wartość"));
}

// The RC4 key is the SHA-1 digest of the key text's UTF-8 bytes. Giving the digests as precomputed
// hex keeps the reference side independent of any hashing in the code under test. Three hundred
// 'ż' make 600 bytes of input.
void TestKalderCypher::Rc4MatchesOpenSslUnderSha1OfTheKeyText_data()
{
    QTest::addColumn<QString>("keyText");
    QTest::addColumn<QByteArray>("sha1Hex");
    QTest::addColumn<QString>("plain");
    // Digests are the published SHA-1 test vectors.
    QTest::newRow("abc") << "abc" << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d") << "hasło do bazy";
    QTest::newRow("two-block message")
        << "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"
        << QByteArray("84983e441c3bd26ebaae4aa1f95129e5e54670f1") << QString(300, u'ż');
    QTest::newRow("empty plain") << "abc" << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d") << QString();
}

void TestKalderCypher::Rc4MatchesOpenSslUnderSha1OfTheKeyText()
{
    QFETCH(QString, keyText);
    QFETCH(QByteArray, sha1Hex);
    QFETCH(QString, plain);
    // The reference enciphers under the raw digest; Rc4DecryptText gets only the key text and must
    // hash it itself.
    const QByteArray cipher = OpenSslRc4(QByteArray::fromHex(sha1Hex), plain.toUtf8());
    // Guards against OpenSslRc4's empty failure result; for the empty-plain row both sizes are
    // zero.
    QCOMPARE(cipher.size(), plain.toUtf8().size());
    QCOMPARE(Rc4DecryptText(QString::fromLatin1(cipher.toBase64()), keyText), plain);
}

// An empty key text makes Rc4DecryptText hash DefaultKey instead, so the reference digest is
// computed from DefaultKey here.
void TestKalderCypher::Rc4WithEmptyKeyUsesTheDefaultKey()
{
    const QByteArray digest = QCryptographicHash::hash(DefaultKey().toUtf8(), QCryptographicHash::Sha1);
    const QByteArray cipher = OpenSslRc4(digest, QByteArray("wartość z pliku ini"));
    // An empty result would mean OpenSslRc4 failed, not that the decryption is correct.
    QVERIFY(!cipher.isEmpty());
    QCOMPARE(Rc4DecryptText(QString::fromLatin1(cipher.toBase64()), QString()), QStringLiteral("wartość z pliku ini"));
}

// QTEST_GUILESS_MAIN builds a main with a QCoreApplication, which is enough for QProcess and needs
// no display.
QTEST_GUILESS_MAIN(TestKalderCypher)
#include "TestKalderCypher.moc"
