/*
 * Tests the certificate store, which lists certificates from per-name folders below a root folder
 * and, for MY, from a PKCS#11 token, and which loads private keys for listed entries. initTestCase
 * builds a test chain and a token holding a separate certificate, and it installs fPrompt as the
 * prompt the store calls for PKCS#12 passwords and PINs. Before every test, init resets the store
 * folders, the module, the token deadline and the prompt. Tests script fPrompt.Answers and then
 * read fPrompt.Asked to see how often the store asked. Signing and verifying call OpenSSL
 * directly, so token keys and software keys are checked the same way.
 */
#include "platform/TCertStore.h"

#include "platform/OpenSslHandles.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestToken.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>

class TestTCertStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void StoresAreFoldersBelowTheUsersDataFolder();
    void ListsFilesInNameOrderAndBundlesInFileOrder();
    void UnreadableFilesAreLeftOut();
    void Pkcs12PasswordIsAskedOnceForListing();
    void Pkcs12KeyLoadsOnlyWithTheRightPassword_data();
    void Pkcs12KeyLoadsOnlyWithTheRightPassword();
    void TokenCertificatesAreListedInMyOnly();
    void TokenKeySignsOnTheToken();
    void WrongPinIsItsOwnError();
    void MissingTokenOrModuleMeansKeyUnavailable();
    void HangingTokenIsAbandonedAtTheDeadline();

private:
    static QByteArray SignWith(EVP_PKEY* key, const QByteArray& data);
    static bool Verifies(X509* cert, const QByteArray& data, const QByteArray& signature);

    std::unique_ptr<TTestEnvironment> fEnv;
    // Answers holds what the prompt replies, and an empty list stands for a user who gives up;
    // Asked records the text of every prompt shown. init clears both.
    TScriptedSecretPrompt fPrompt;
    TTestChain fChain;
    TTestCertificate fTokenCert;
};

void TestTCertStore::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    // The token folder must be prepared before Create puts a token with PIN 1234 in it; the token
    // certificate is issued by the chain's intermediate.
    TTestToken::Prepare(fEnv->NewFolder(QStringLiteral("softhsm")));
    fChain = TTestChain::Make();
    TTestCertOptions tokenOptions;
    tokenOptions.CommonName = QStringLiteral("Jan Kowalski (karta)");
    fTokenCert = TTestCertificate::Make(tokenOptions, &fChain.Intermediate);
    TTestToken::Create(QStringLiteral("vantor-karta"), "1234", fTokenCert);
    // The prompt stays installed for the whole run and is removed only in cleanupTestCase, so it
    // must outlive every test.
    SetCertSecretPrompt(&fPrompt);
}

void TestTCertStore::init()
{
    // Removing the whole root gives each test empty MY, CA and ROOT stores, so files written by an
    // earlier test never show up in a later listing.
    QDir(TCertStore::StoresRoot()).removeRecursively();
    for (const char* store : {"MY", "CA", "ROOT"})
        QVERIFY(QDir().mkpath(TCertStore::StoreFolder(QString::fromLatin1(store))));
    // An empty module path turns token listing off, so only tests that set a module see token
    // certificates.
    TCertStore::SetPkcs11Module(QString());
    // A loaded machine running the sanitizer build can be slow; only the hang test shortens this.
    TCertStore::SetTokenDeadline(std::chrono::minutes(10));
    fPrompt.Answers.clear();
    fPrompt.Asked.clear();
}

void TestTCertStore::cleanupTestCase()
{
    SetCertSecretPrompt(nullptr);
}

// Signs data with SHA-256 in two calls: the first EVP_DigestSign with a null buffer reports the
// largest signature size, and the second writes the signature and updates size, which is why the
// buffer is shrunk afterwards. Any failing step yields an empty array, which callers treat as no
// signature.
QByteArray TestTCertStore::SignWith(EVP_PKEY* key, const QByteArray& data)
{
    TEvpMdCtxHandle md(EVP_MD_CTX_new());
    std::size_t size = 0;
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1
        || EVP_DigestSign(md.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.constData()),
                          std::size_t(data.size()))
               != 1)
        return QByteArray();
    QByteArray signature(qsizetype(size), Qt::Uninitialized);
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size()))
        != 1)
        return QByteArray();
    signature.resize(qsizetype(size));
    return signature;
}

// True only if every OpenSSL step returns 1: the context is created, the certificate's public key
// is set up for SHA-256, and the signature matches data.
bool TestTCertStore::Verifies(X509* cert, const QByteArray& data, const QByteArray& signature)
{
    TEvpMdCtxHandle md(EVP_MD_CTX_new());
    return md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1
           && EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                               std::size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                               std::size_t(data.size()))
                  == 1;
}

void TestTCertStore::StoresAreFoldersBelowTheUsersDataFolder()
{
    // StoreFolder upper-cases the store name, so "my" and "MY" lead to the same folder.
    QVERIFY(TCertStore::StoresRoot().startsWith(fEnv->Root()));
    QCOMPARE(TCertStore::StoreFolder(QStringLiteral("my")), TCertStore::StoresRoot() + QStringLiteral("/MY"));
    // A folder that no store name leads to is not a store.
    QVERIFY(QDir().mkpath(TCertStore::StoresRoot() + QStringLiteral("/inne")));
    QVERIFY(QDir().mkpath(TCertStore::StoresRoot() + QStringLiteral("/ZAUFANI")));
    // Store names map to upper-case folders, so the lower-case "inne" cannot be reached and is not
    // listed, while the new "ZAUFANI" appears in sorted order. HasStore accepts any case, but only
    // for a store that exists.
    QCOMPARE(TCertStore::StoreNames(),
             QStringList({QStringLiteral("CA"), QStringLiteral("MY"), QStringLiteral("ROOT"), QStringLiteral("ZAUFANI")}));
    QVERIFY(TCertStore::HasStore(QStringLiteral("my")));
    QVERIFY(!TCertStore::HasStore(QStringLiteral("Disallowed")));
}

void TestTCertStore::ListsFilesInNameOrderAndBundlesInFileOrder()
{
    const QString ca = TCertStore::StoreFolder(QStringLiteral("CA"));
    // Files are read in name order (a-, b-, c-), and a bundle yields its certificates in the order
    // they were written, so the expected list is leaf, intermediate, root. The .txt file is left
    // out even though it holds a valid certificate.
    TTestCertificate::WriteFile(ca + QStringLiteral("/b-bundle.pem"), fChain.Intermediate.CertPem() + fChain.Root.CertPem());
    TTestCertificate::WriteFile(ca + QStringLiteral("/a-leaf.cer"), fChain.Leaf.CertDer());
    TTestCertificate::WriteFile(ca + QStringLiteral("/c-notes.txt"), fChain.Root.CertPem());
    const QList<TCertEntry> entries = TCertStore::Certificates(QStringLiteral("CA"));
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0).Der, fChain.Leaf.CertDer());
    QCOMPARE(entries.at(1).Der, fChain.Intermediate.CertDer());
    QCOMPARE(entries.at(2).Der, fChain.Root.CertDer());
    // A certificate read from a plain PEM or DER file carries no key.
    QCOMPARE(entries.at(1).KeyKind, ckkNone);
    // The same listing again gives the same order.
    QCOMPARE(TCertStore::Certificates(QStringLiteral("ca")).at(1).Der, fChain.Intermediate.CertDer());
}

void TestTCertStore::UnreadableFilesAreLeftOut()
{
    const QString my = TCertStore::StoreFolder(QStringLiteral("MY"));
    // Neither broken file may stop the listing or reach the password prompt, and the valid PEM
    // after them is still listed.
    TTestCertificate::WriteFile(my + QStringLiteral("/a-broken.p12"), "not a PKCS#12 file");
    TTestCertificate::WriteFile(my + QStringLiteral("/b-broken.pem"), "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    TTestCertificate::WriteFile(my + QStringLiteral("/c-good.pem"), fChain.Leaf.CertPem());
    const QList<TCertEntry> entries = TCertStore::Certificates(QStringLiteral("MY"));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().Der, fChain.Leaf.CertDer());
    QVERIFY(fPrompt.Asked.isEmpty());
}

void TestTCertStore::Pkcs12PasswordIsAskedOnceForListing()
{
    const QString file = TCertStore::StoreFolder(QStringLiteral("MY")) + QStringLiteral("/podpis.p12");
    // The PKCS#12 file holds the leaf's key and certificate plus the intermediate, yet only the
    // leaf is listed, with its key kind and friendly name taken from the file.
    TTestCertificate::WriteFile(file, fChain.Leaf.Pkcs12(QStringLiteral("tajne hasło"), {&fChain.Intermediate}));
    fPrompt.Answers << QStringLiteral("tajne hasło").toUtf8();
    const QList<TCertEntry> first = TCertStore::Certificates(QStringLiteral("MY"));
    QCOMPARE(first.size(), 1);
    QCOMPARE(first.first().Der, fChain.Leaf.CertDer());
    QCOMPARE(first.first().KeyKind, ckkPkcs12File);
    QCOMPARE(first.first().FriendlyName, QStringLiteral("Vantor Test"));
    QCOMPARE(fPrompt.Asked.size(), 1);
    // The prompt text names the file, so the user can tell which password is wanted.
    QVERIFY(fPrompt.Asked.first().contains(QStringLiteral("podpis.p12")));
    // A second listing of the same file must not ask again.
    const QList<TCertEntry> second = TCertStore::Certificates(QStringLiteral("MY"));
    QCOMPARE(second.size(), 1);
    QCOMPARE(fPrompt.Asked.size(), 1);

    // A user who gives up leaves the file out of the listing, nothing more.
    const QString other = TCertStore::StoreFolder(QStringLiteral("MY")) + QStringLiteral("/inny.p12");
    // The single answer has been used up, so the new file's prompt gets none, which counts as
    // giving up. Asked grows to 2, and the listing stays at the one earlier entry.
    TTestCertificate::WriteFile(other, fChain.Intermediate.Pkcs12(QStringLiteral("inne")));
    QCOMPARE(TCertStore::Certificates(QStringLiteral("MY")).size(), 1);
    QCOMPARE(fPrompt.Asked.size(), 2);
}

void TestTCertStore::Pkcs12KeyLoadsOnlyWithTheRightPassword_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<bool>("loads");
    // The file is written with the password "tajne"; an empty answer list means the prompt returns
    // no password at all.
    QTest::newRow("right password") << QList<QByteArray>{"tajne"} << true;
    QTest::newRow("wrong password") << QList<QByteArray>{"zle"} << false;
    QTest::newRow("user gives up") << QList<QByteArray>{} << false;
}

void TestTCertStore::Pkcs12KeyLoadsOnlyWithTheRightPassword()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, loads);
    TCertEntry entry;
    entry.Der = fChain.Leaf.CertDer();
    entry.KeyKind = ckkPkcs12File;
    // The entry is built by hand and its file lies outside every store, so LoadKey has to work
    // from FilePath and KeyKind alone, without a listing.
    entry.FilePath = fEnv->NewFolder(QStringLiteral("p12")) + QStringLiteral("/klucz.p12");
    TTestCertificate::WriteFile(entry.FilePath, fChain.Leaf.Pkcs12(QStringLiteral("tajne")));
    fPrompt.Answers = answers;
    if (!loads) {
        QVERIFY_THROWS_EXCEPTION(ECertKeyError, (void)TCertStore::LoadKey(entry));
        return;
    }
    const std::shared_ptr<TCertKey> key = TCertStore::LoadKey(entry);
    QVERIFY(!key->OnToken());
    // EVP_PKEY_eq returns 1 only when the two keys match, so the loaded key is the leaf's own
    // private key.
    QCOMPARE(EVP_PKEY_eq(key->Key(), fChain.Leaf.Key.get()), 1);
}

void TestTCertStore::TokenCertificatesAreListedInMyOnly()
{
    // With a module set, the token's certificate appears in the MY listing even though the MY
    // folder is empty, and its token label is kept for loading the key later.
    TCertStore::SetPkcs11Module(TTestToken::ModulePath());
    const QList<TCertEntry> entries = TCertStore::Certificates(QStringLiteral("MY"));
    QCOMPARE(entries.size(), 1);  // the blank slot softhsm2 keeps beside the token is skipped
    QCOMPARE(entries.first().Der, fTokenCert.CertDer());
    QCOMPARE(entries.first().KeyKind, ckkToken);
    QCOMPARE(entries.first().TokenLabel, QStringLiteral("vantor-karta"));
    QCOMPARE(entries.first().FriendlyName, QStringLiteral("signcert"));
    // The token is not listed in other stores.
    QVERIFY(TCertStore::Certificates(QStringLiteral("ROOT")).isEmpty());
    QVERIFY(fPrompt.Asked.isEmpty());  // listing needs no PIN
}

void TestTCertStore::TokenKeySignsOnTheToken()
{
    TCertStore::SetPkcs11Module(TTestToken::ModulePath());
    const QList<TCertEntry> entries = TCertStore::Certificates(QStringLiteral("MY"));
    QCOMPARE(entries.size(), 1);
    fPrompt.Answers << "1234";
    // LoadKey asks for the PIN exactly once; the listing before it asked nothing.
    const std::shared_ptr<TCertKey> key = TCertStore::LoadKey(entries.first());
    QVERIFY(key->OnToken());
    QCOMPARE(fPrompt.Asked.size(), 1);
    const QByteArray data("dokument do podpisu");
    QByteArray signature;
    // Signing happens inside Use, and the result is checked against the token certificate's public
    // key.
    key->Use([&] { signature = SignWith(key->Key(), data); });
    QVERIFY(!signature.isEmpty());
    QVERIFY(Verifies(fTokenCert.Cert.get(), data, signature));
    // RSA PKCS#1 v1.5 is deterministic: the token computed exactly what the software key would.
    QCOMPARE(signature, SignWith(fTokenCert.Key.get(), data));
}

void TestTCertStore::WrongPinIsItsOwnError()
{
    TCertStore::SetPkcs11Module(TTestToken::ModulePath());
    const QList<TCertEntry> entries = TCertStore::Certificates(QStringLiteral("MY"));
    QCOMPARE(entries.size(), 1);
    // 9999 is not the token's PIN.
    fPrompt.Answers << "9999";
    try {
        (void)TCertStore::LoadKey(entries.first());
        QFAIL("a wrong PIN opened the key");
    } catch (const ECertKeyError& e) {
        // The error must mention the PIN but must not repeat the digits typed.
        QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("PIN")));
        QVERIFY(!QString::fromUtf8(e.what()).contains(QStringLiteral("9999")));
    }
    // No PIN given: nothing is tried on the token.
    QVERIFY_THROWS_EXCEPTION(ECertKeyError, (void)TCertStore::LoadKey(entries.first()));
}

void TestTCertStore::MissingTokenOrModuleMeansKeyUnavailable()
{
    TCertStore::SetPkcs11Module(TTestToken::ModulePath());
    // value(0) gives a default entry when nothing is listed, so the compare below fails instead of
    // indexing an empty list.
    TCertEntry entry = TCertStore::Certificates(QStringLiteral("MY")).value(0);
    QCOMPARE(entry.KeyKind, ckkToken);
    // A label that no token carries makes the key unavailable, which is a different error from a
    // PIN or password failure.
    entry.TokenLabel = QStringLiteral("karta-wyjeta");
    fPrompt.Answers << "1234";
    QVERIFY_THROWS_EXCEPTION(ECertKeyUnavailable, (void)TCertStore::LoadKey(entry));

    // A module file that does not exist also ends in ECertKeyUnavailable. With it set as the
    // store's module, MY lists nothing, since the MY folder is empty after init.
    entry.ModulePath = fEnv->Root() + QStringLiteral("/brak-modulu.so");
    fPrompt.Answers << "1234";
    QVERIFY_THROWS_EXCEPTION(ECertKeyUnavailable, (void)TCertStore::LoadKey(entry));
    TCertStore::SetPkcs11Module(entry.ModulePath);
    QVERIFY(TCertStore::Certificates(QStringLiteral("MY")).isEmpty());
}

void TestTCertStore::HangingTokenIsAbandonedAtTheDeadline()
{
    const QString flag = fEnv->Root() + QStringLiteral("/karta-zawiesza-sie");
    // The shim module forwards to the token module named in the first variable and, as described
    // below, hangs while the file named in the second exists.
    qputenv("VANTOR_SHIM_MODULE", QFile::encodeName(TTestToken::ModulePath()));
    qputenv("VANTOR_SHIM_STALL", QFile::encodeName(flag));
    TCertStore::SetPkcs11Module(QStringLiteral(VANTOR_PKCS11_SHIM));
    const QList<TCertEntry> entries = TCertStore::Certificates(QStringLiteral("MY"));
    QCOMPARE(entries.size(), 1);
    fPrompt.Answers << "1234";
    // While the flag file is absent, the shim passes calls straight through, so loading and the
    // first signing work normally.
    std::shared_ptr<TCertKey> key = TCertStore::LoadKey(entries.first());
    const QByteArray data("dokument");
    QByteArray signature;
    // The callback holds its own copy of the key pointer for the first signature.
    key->Use([key, data, &signature] { signature = SignWith(key->Key(), data); });
    QVERIFY(Verifies(fTokenCert.Cert.get(), data, signature));

    // The driver hangs until the flag goes, so the short deadline is always what ends the wait,
    // however loaded the machine. The abandoned call touches only the key, which the token
    // session keeps alive while the call runs.
    TTestCertificate::WriteFile(flag, "1");
    // With the flag written and a 500 ms deadline, Use gives up on the hung call and throws
    // ECertKeyUnavailable.
    TCertStore::SetTokenDeadline(std::chrono::milliseconds(500));
    EVP_PKEY* tokenKey = key->Key();
    QVERIFY_THROWS_EXCEPTION(ECertKeyUnavailable, key->Use([tokenKey, data] { (void)SignWith(tokenKey, data); }));

    // The driver comes back: the next use of the card waits for the abandoned call to end, then
    // signs; only after that is the key released, so no call is left running past the test.
    QVERIFY(QFile::remove(flag));
    // Restoring the long deadline lets the next Use wait as long as the abandoned call needs.
    TCertStore::SetTokenDeadline(std::chrono::minutes(10));
    signature.clear();
    key->Use([tokenKey, data, &signature] { signature = SignWith(tokenKey, data); });
    QVERIFY(Verifies(fTokenCert.Cert.get(), data, signature));
    key.reset();
}

QTEST_GUILESS_MAIN(TestTCertStore)
#include "TestTCertStore.moc"
