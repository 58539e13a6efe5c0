/*
 * Exercises the OpenSSL handle types and a generated test chain of root, intermediate and leaf
 * certificates. A failed PEM read leaves error text that OpenSslErrorText reads once and so
 * empties. The generated chain passes the openssl command-line verify tool, while an expired chain
 * or one checked against a foreign root fails it. A PKCS#12 bundle built from the leaf opens with
 * its password and yields the key, the same certificate and one chain certificate.
 */
#include "platform/OpenSslHandles.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QTest>
#include <openssl/err.h>
#include <openssl/pem.h>

class TestOpenSslHandles : public QObject
{
    Q_OBJECT
private slots:
    void ErrorTextDrainsTheQueue();
    void GeneratedChainVerifiesWithOpenSslTool();
    void ExpiredAndForeignCertificatesFailTheTool();
};

void TestOpenSslHandles::ErrorTextDrainsTheQueue()
{
    // A length of -1 makes BIO_new_mem_buf take the length from the terminating null.
    TBioHandle bio(BIO_new_mem_buf("not a certificate", -1));
    QVERIFY(bio);
    TX509Handle cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    QVERIFY(!cert);
    QVERIFY(!OpenSslErrorText().isEmpty());
    // The second call finds nothing, showing that the first call emptied the error queue.
    QVERIFY(OpenSslErrorText().isEmpty());
}

namespace
{
// Returns the tool's exit code, 0 when the leaf verifies, or -1 if it has not finished within 30
// seconds. Only the root is given as trusted; the intermediate is passed as untrusted, so it can
// only link the leaf to the root.
int RunVerify(const TTestEnvironment& env, const TTestCertificate& root, const TTestCertificate& intermediate,
              const TTestCertificate& leaf)
{
    const QString dir = env.NewFolder(QStringLiteral("verify"));
    TTestCertificate::WriteFile(dir + QStringLiteral("/root.pem"), root.CertPem());
    TTestCertificate::WriteFile(dir + QStringLiteral("/inter.pem"), intermediate.CertPem());
    TTestCertificate::WriteFile(dir + QStringLiteral("/leaf.pem"), leaf.CertPem());
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("verify"), QStringLiteral("-CAfile"), dir + QStringLiteral("/root.pem"),
                   QStringLiteral("-untrusted"), dir + QStringLiteral("/inter.pem"), dir + QStringLiteral("/leaf.pem")});
    if (!openssl.waitForFinished(30000))
        return -1;
    return openssl.exitCode();
}
} // namespace

void TestOpenSslHandles::GeneratedChainVerifiesWithOpenSslTool()
{
    TTestEnvironment env;
    const TTestChain chain = TTestChain::Make();
    QCOMPARE(RunVerify(env, chain.Root, chain.Intermediate, chain.Leaf), 0);
    // A SHA-1 digest is 20 bytes, so its hex text has 40 digits.
    QCOMPARE(chain.Leaf.Sha1Hex().size(), 40);

    // The PKCS#12 file opens with its password and carries key, certificate and chain.
    const QByteArray p12 = chain.Leaf.Pkcs12(QStringLiteral("zażółć"), {&chain.Intermediate});
    TBioHandle bio(BIO_new_mem_buf(p12.constData(), int(p12.size())));
    TPkcs12Handle parsed(d2i_PKCS12_bio(bio.get(), nullptr));
    QVERIFY(parsed);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    // Parsing must succeed with the same password that was given to Pkcs12 when building the
    // bundle.
    QVERIFY(PKCS12_parse(parsed.get(), "zażółć", &key, &cert, &ca) == 1);
    TEvpPkeyHandle keyOwner(key);
    TX509Handle certOwner(cert);
    TX509StackHandle caOwner(ca);
    QCOMPARE(X509_cmp(cert, chain.Leaf.Cert.get()), 0);
    // Only the intermediate was passed to Pkcs12 as the chain, so exactly one extra certificate
    // comes back.
    QCOMPARE(sk_X509_num(ca), 1);
}

void TestOpenSslHandles::ExpiredAndForeignCertificatesFailTheTool()
{
    TTestEnvironment env;
    TTestCertOptions expired;
    // The validity ended a year ago, so the tool must refuse the chain on dates alone.
    expired.NotBefore = QDateTime::currentDateTimeUtc().addYears(-2);
    expired.NotAfter = QDateTime::currentDateTimeUtc().addYears(-1);
    const TTestChain chain = TTestChain::Make(expired);
    QVERIFY(RunVerify(env, chain.Root, chain.Intermediate, chain.Leaf) != 0);

    const TTestChain other = TTestChain::Make();
    // The intermediate of the first chain was not signed by the other chain's root, so the leaf
    // cannot be linked to it.
    QVERIFY(RunVerify(env, other.Root, chain.Intermediate, other.Leaf) != 0);
}

QTEST_GUILESS_MAIN(TestOpenSslHandles)
#include "TestOpenSslHandles.moc"
