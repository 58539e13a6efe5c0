/*
 * Tests the RSA key-wrapping class against certificate files, using the openssl command-line tool
 * as an independent decrypter. Each test builds its own TRSAEncrypterDecrypter, sets the x509
 * container type on its key before any load or encrypt, then calls Encrypt or LoadKey with a file
 * path. Temporary keys and certificates come from TTestCertificate and are written into folders
 * owned by a TTestEnvironment. The checks cover the output shape, a round trip through openssl,
 * gateway certificate selection, the error text for unusable files, and the rule that a private
 * key loads only from PKCS#12.
 */
#include "jpk/RSACryptoClasses.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

// Each private slot is one Qt Test case; a slot with a matching _data slot runs once per data row.
class TestRSACryptoClasses : public QObject
{
    Q_OBJECT
private slots:
    void MinistryKeysWrapIntoOneBase64Line_data();
    void MinistryKeysWrapIntoOneBase64Line();
    void WrappedKeyOpensWithThePrivateKey_data();
    void WrappedKeyOpensWithThePrivateKey();
    void GateSelectedChoosesTheCertificate();
    void BadKeyFilesFailWithAClearText_data();
    void BadKeyFilesFailWithAClearText();
    void PrivateKeyComesOnlyFromPkcs12();
};

namespace {

// Runs a program, feeds it input on stdin and returns its stdout. Failing to start within 30 s is
// fatal. A timeout, crash or nonzero exit only logs stderr, so the test goes on. The result is
// stdout only when the exit code is 0, otherwise an empty array, which makes any comparison
// against expected bytes fail.
QByteArray Run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(30000))
        qFatal("cannot start %s", qPrintable(program));
    // The write channel must be closed so the program sees end of input and can finish.
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

// Unwraps with the openssl tool, so the check does not share code with what it checks.
QByteArray OpenSslUnwrap(const QString& keyFile, const QByteArray& wrapped)
{
    // The wrapped value is Base64, so it is decoded to the raw ciphertext before openssl reads it.
    // PKCS#1 v1.5 padding must match what Encrypt used, or decryption fails.
    return Run(QStringLiteral("openssl"),
               {QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"), keyFile,
                QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:pkcs1")},
               QByteArray::fromBase64(wrapped));
}

// A 32-byte plaintext that fits inside a single RSA block, so one Encrypt call gives one
// ciphertext block.
const QByteArray SampleKey = "01234567890123456789012345678901";

} // namespace

// The gateway certificate files are shipped in the shared folder. The expired production
// certificate must still wrap, so certificate expiry is not checked here.
void TestRSACryptoClasses::MinistryKeysWrapIntoOneBase64Line_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("test gateway") << QStringLiteral("JPKMFKlucz.(T).pem");
    QTest::newRow("production gateway") << QStringLiteral("JPKMFKlucz.(P).pem");
    QTest::newRow("expired production") << QStringLiteral("expired/JPKMFKlucz.(P).pem");
}

void TestRSACryptoClasses::MinistryKeysWrapIntoOneBase64Line()
{
    QFETCH(QString, fileName);
    TRSAEncrypterDecrypter rsa;
    // The container type must be set before Encrypt loads the file; without it nothing is loaded.
    rsa.Key().SetKeyContaineType(rsakctx509);
    rsa.SetOutputEncoding(pkeBase64);
    const QByteArray wrapped = rsa.Encrypt(SampleKey, SharedDir() + QStringLiteral("/gateway-certs/") + fileName, true);
    QVERIFY(rsa.Key().Loaded());
    // 344 Base64 characters hold exactly 256 bytes: 256 / 3 rounds up to 86 groups, and 86 × 4 =
    // 344, with padding. The output must therefore be one unbroken line.
    QCOMPARE(wrapped.size(), 344);
    QVERIFY(!wrapped.contains('\n') && !wrapped.contains('\r'));
    // AbortOnBase64DecodingErrors makes any stray character yield a wrong size instead of being
    // skipped silently.
    QCOMPARE(QByteArray::fromBase64(wrapped, QByteArray::AbortOnBase64DecodingErrors).size(), 256);
    // PKCS#1 v1.5 pads with random bytes: the same key never wraps the same way twice.
    QVERIFY(rsa.Encrypt(SampleKey, SharedDir() + QStringLiteral("/gateway-certs/") + fileName, true) != wrapped);
}

// PEM and DER certificates carry no password. The PKCS#12 password has a non-ASCII letter to test
// how the password text is encoded.
void TestRSACryptoClasses::WrappedKeyOpensWithThePrivateKey_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("password");
    QTest::newRow("PEM") << QStringLiteral("pem") << QString();
    QTest::newRow("DER") << QStringLiteral("der") << QString();
    QTest::newRow("PKCS#12") << QStringLiteral("p12") << QStringLiteral("hasło");
}

void TestRSACryptoClasses::WrappedKeyOpensWithThePrivateKey()
{
    QFETCH(QString, format);
    QFETCH(QString, password);
    TTestEnvironment env;
    const QString dir = env.NewFolder(QStringLiteral("keys"));
    // A fresh self-signed certificate with its private key. The key goes to its own PEM file,
    // which only openssl reads.
    const TTestCertificate gateway = TTestCertificate::Make({});
    const QString keyFile = dir + QStringLiteral("/gateway.key");
    TTestCertificate::WriteFile(keyFile, gateway.KeyPem());
    const QString certFile = dir + QStringLiteral("/gateway.") + format;
    // Writes the same certificate in the format chosen by the data row.
    TTestCertificate::WriteFile(certFile, format == QLatin1String("pem")   ? gateway.CertPem()
                                          : format == QLatin1String("der") ? gateway.CertDer()
                                                                           : gateway.Pkcs12(password));
    TRSAEncrypterDecrypter rsa;
    rsa.Key().SetKeyContaineType(rsakctx509);
    // Empty for PEM and DER; only the PKCS#12 row needs it to open the file.
    rsa.Key().SetPassword(password);
    rsa.SetOutputEncoding(pkeBase64);
    const QByteArray wrapped = rsa.Encrypt(SampleKey, certFile, true);
    QCOMPARE(OpenSslUnwrap(keyFile, wrapped), SampleKey);

    // Base64 input is decoded before it is encrypted.
    rsa.SetInputEncoding(pkeBase64);
    // With Base64 input encoding, the Base64 form of SampleKey must unwrap to the raw SampleKey.
    QCOMPARE(OpenSslUnwrap(keyFile, rsa.Encrypt(SampleKey.toBase64(), certFile, true)), SampleKey);
}

void TestRSACryptoClasses::GateSelectedChoosesTheCertificate()
{
    const QString programDir = QStringLiteral("/opt/Vantor");
    // Index 0 picks the (T) file and index 1 the (P) file, both under the Cert folder of the given
    // program directory. Any other index, negative or too large, throws.
    QCOMPARE(GatewayCertFileName(0, programDir), QStringLiteral("/opt/Vantor/Cert/JPKMFKlucz.(T).pem"));
    QCOMPARE(GatewayCertFileName(1, programDir), QStringLiteral("/opt/Vantor/Cert/JPKMFKlucz.(P).pem"));
    QVERIFY_THROWS_EXCEPTION(EKLRSAError, (void)GatewayCertFileName(2, programDir));
    QVERIFY_THROWS_EXCEPTION(EKLRSAError, (void)GatewayCertFileName(-1, programDir));
}

void TestRSACryptoClasses::BadKeyFilesFailWithAClearText_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("expectedText");
    // A file that is missing fails at opening. A file that is present but not a certificate,
    // including an empty one, fails as an unknown format. A PEM frame with an undecodable body
    // fails in the PEM reader.
    QTest::newRow("missing file") << QByteArray() << false << QStringLiteral("Nie można otworzyć pliku certyfikatu");
    QTest::newRow("text file") << QByteArray("not a certificate") << true << QStringLiteral("Nieznany format");
    QTest::newRow("empty file") << QByteArray() << true << QStringLiteral("Nieznany format");
    QTest::newRow("broken PEM") << QByteArray("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n") << true
                                << QStringLiteral("PEM read error: ");
}

void TestRSACryptoClasses::BadKeyFilesFailWithAClearText()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, create);
    QFETCH(QString, expectedText);
    TTestEnvironment env;
    const QString file = env.NewFolder(QStringLiteral("keys")) + QStringLiteral("/gateway.pem");
    // The "missing file" row creates nothing, so the path does not exist.
    if (create)
        TTestCertificate::WriteFile(file, content);
    TRSAEncrypterDecrypter rsa;
    rsa.Key().SetKeyContaineType(rsakctx509);
    try {
        (void)rsa.Encrypt(SampleKey, file, true);
        QFAIL("a bad key file was accepted");
    } catch (const EKLRSAError& e) {
        // The exception message is printed when the check fails, so a changed text shows up in the
        // test log.
        QVERIFY2(e.Message().contains(expectedText), qPrintable(e.Message()));
    }
    // A failed load leaves no key behind and a key size of zero.
    QVERIFY(!rsa.Key().Loaded());
    QCOMPARE(rsa.KeySize(), 0);
}

void TestRSACryptoClasses::PrivateKeyComesOnlyFromPkcs12()
{
    TTestEnvironment env;
    const QString dir = env.NewFolder(QStringLiteral("keys"));
    const TTestCertificate owner = TTestCertificate::Make({});
    TTestCertificate::WriteFile(dir + QStringLiteral("/owner.p12"), owner.Pkcs12(QStringLiteral("x")));
    TTestCertificate::WriteFile(dir + QStringLiteral("/owner.pem"), owner.CertPem());
    TRSAEncrypterDecrypter rsa;
    // Without the x509 container nothing is loaded.
    QVERIFY_THROWS_EXCEPTION(EKLRSAError, rsa.LoadKey(dir + QStringLiteral("/owner.pem"), QString(), true));
    rsa.Key().SetKeyContaineType(rsakctx509);
    rsa.LoadKey(dir + QStringLiteral("/owner.p12"), QStringLiteral("x"), false);
    QVERIFY(rsa.Key().Loaded());
    // The PKCS#12 file gives the loaded key a size of 256.
    QCOMPARE(rsa.KeySize(), 256);
    // A wrong password throws.
    QVERIFY_THROWS_EXCEPTION(EKLRSAError, rsa.LoadKey(dir + QStringLiteral("/owner.p12"), QStringLiteral("y"), false));
    // A PEM file with only a certificate cannot give a private key.
    QVERIFY_THROWS_EXCEPTION(EKLRSAError, rsa.LoadKey(dir + QStringLiteral("/owner.pem"), QString(), false));
    // After these failed loads the earlier successful load is gone too, so each load replaces the
    // key, or drops it on failure.
    QVERIFY(!rsa.Key().Loaded());
}

QTEST_GUILESS_MAIN(TestRSACryptoClasses)
#include "TestRSACryptoClasses.moc"
