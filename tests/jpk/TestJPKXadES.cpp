/*
 * Exercises the JPK XAdES signer and its certificate view against certificate stores built on
 * disk. initTestCase makes a test PKI chain, a few special-case certificates and a software token,
 * and extracts the sample InitUpload document from a signed reference file. init rebuilds the
 * store folders and resets the scripted password prompt before each test. Signing tests sign that
 * sample through SignSample with a fixed clock, then check the result with xmlsec1 and with XPath
 * queries through TSignedDoc. Certificate tests select entries by index or SHA-1 hex in a named
 * store, and set the prompt's answers to match the order in which listing and signing ask.
 */
#include "jpk/JPKXadES.h"

#include "foundation/LibXmlHandles.h"
#include "jpk/CustomTransports.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestToken.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <memory>

namespace
{
// Namespace URIs bound to the ds and xades prefixes in every XPath query below; if they differ
// from what the signer writes, each query matches nothing and Count returns 0.
const char* const cDsNs = "http://www.w3.org/2000/09/xmldsig#";
const char* const cXadesNs = "http://uri.etsi.org/01903/v1.3.2#";


// Reads a signed document back with libxml2 and answers XPath questions about it.
class TSignedDoc
{
public:
    // Parses with XML_PARSE_NONET so nothing is fetched over the network; if parsing fails, fDoc
    // stays null, no context is created and Valid reports false.
    explicit TSignedDoc(const QByteArray& xml)
        : fDoc(xmlReadMemory(xml.constData(), int(xml.size()), nullptr, nullptr, XML_PARSE_NONET))
    {
        if (fDoc) {
            fContext.reset(xmlXPathNewContext(fDoc.get()));
            xmlXPathRegisterNs(fContext.get(), BAD_CAST "ds", BAD_CAST cDsNs);
            xmlXPathRegisterNs(fContext.get(), BAD_CAST "xades", BAD_CAST cXadesNs);
            // The e prefix lets paths address the root, which the signature test expects in this
            // namespace, as /e:InitUpload/ds:Signature.
            xmlXPathRegisterNs(fContext.get(), BAD_CAST "e", BAD_CAST "http://e-dokumenty.mf.gov.pl");
        }
    }
    [[nodiscard]] bool Valid() const { return bool(fContext); }
    // Returns the size of the node set, or 0 when evaluation fails or the result carries no node
    // set, so a missing node and a bad expression look the same.
    [[nodiscard]] int Count(const char* path) const
    {
        TXmlXPathObjectHandle result(xmlXPathEvalExpression(BAD_CAST path, fContext.get()));
        return result && result->nodesetval ? result->nodesetval->nodeNr : 0;
    }
    [[nodiscard]] QString Text(const char* path) const
    {
        TXmlXPathObjectHandle result(xmlXPathEvalExpression(BAD_CAST path, fContext.get()));
        if (!result || !result->nodesetval || result->nodesetval->nodeNr != 1)
            return QStringLiteral("<none>");
        const TXmlCharHandle content(xmlNodeGetContent(result->nodesetval->nodeTab[0]));
        return QString::fromUtf8(reinterpret_cast<const char*>(content.get()));
    }
    // Used to walk the root's children directly, where XPath would hide the whitespace text nodes.
    [[nodiscard]] xmlNodePtr Root() const { return xmlDocGetRootElement(fDoc.get()); }

private:
    TXmlDocHandle fDoc;
    TXmlXPathContextHandle fContext;
};
} // namespace

class TestJPKXadES : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void SignedInitUploadVerifiesWithXmlsec1();
    void SignatureHasTheFixedIdsReferencesAndProperties();
    void SignatureSitsLastInsideTheRootBeforeItsTrailingWhitespace();
    void SignaturesDifferOnlyInTimeDependentValues();
    void SignFailures_data();
    void SignFailures();
    void LongBase64IsBrokenIntoLines_data();
    void LongBase64IsBrokenIntoLines();

    void SelectionByHashIgnoresCase();
    void MalformedOrUnknownHashSelectsNothing_data();
    void MalformedOrUnknownHashSelectsNothing();
    void StoreNamesAreCheckedWithoutCase();
    void FailedSelectionKeepsThePreviousOne();
    void GuardedPropertiesNeedExactlyOneCertificate();
    void PropertiesOfTheSelectedCertificate();
    void ListingsGiveEveryCertificateOfTheStore();
    void ValidationCodes_data();
    void ValidationCodes();
    void RevocationTransportsLiveWithTheCertificateViews();

    void SignsWithATokenKeyAndAMissingTokenIsACardProblem();

private:
    // Runs xmlsec1 over the signed XML with the test chain; output receives the tool's text for
    // failure messages.
    [[nodiscard]] bool Xmlsec1Verifies(const QByteArray& signedXml, QString& output) const;
    // Signs the sample InitUpload with the leaf certificate from "MY" and a clock frozen at when.
    [[nodiscard]] QByteArray SignSample(TKLSigner& signer, const QDateTime& when) const;

    std::unique_ptr<TTestEnvironment> fEnv;
    TScriptedSecretPrompt fPrompt;
    // Root, intermediate and leaf; the leaf is the usual signing certificate.
    TTestChain fChain;
    // The unsigned sample document decoded in initTestCase.
    QByteArray fInitUpload;
    TTestCertificate fSelfSigned;
    TTestCertificate fExpired;
    // Issued by a CA that is never written to any store, so its chain cannot be built.
    TTestCertificate fOrphan;
    // The certificate whose key sits on the software token.
    TTestCertificate fTokenCert;
};

void TestJPKXadES::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    // The token folder must be prepared before TTestToken::Create below can place a token in it.
    TTestToken::Prepare(fEnv->NewFolder(QStringLiteral("softhsm")));
    TTestCertOptions leaf;
    leaf.CommonName = QStringLiteral("Jan Kowalski");
    // Serial 0x0A1B is checked later both as "0A 1B" and as decimal 2587.
    leaf.Serial = 0x0A1B;
    fChain = TTestChain::Make(leaf);

    TTestCertOptions self;
    self.CommonName = QStringLiteral("Samodzielny");
    fSelfSigned = TTestCertificate::Make(self);
    TTestCertOptions expired;
    expired.CommonName = QStringLiteral("Przeterminowany");
    expired.NotBefore = QDateTime::currentDateTimeUtc().addYears(-3);
    expired.NotAfter = QDateTime::currentDateTimeUtc().addYears(-1);
    // Issued by the real intermediate, so expiry is the only thing wrong with it.
    fExpired = TTestCertificate::Make(expired, &fChain.Intermediate);
    TTestCertOptions strangerCa;
    strangerCa.CommonName = QStringLiteral("Obce CA");
    strangerCa.IsCA = true;
    // Local only: this CA signs fOrphan but is never stored, so validation cannot find the issuer.
    const TTestCertificate stranger = TTestCertificate::Make(strangerCa);
    TTestCertOptions orphan;
    orphan.CommonName = QStringLiteral("Nieznany wystawca");
    fOrphan = TTestCertificate::Make(orphan, &stranger);
    TTestCertOptions onCard;
    onCard.CommonName = QStringLiteral("Jan Kowalski (karta)");
    fTokenCert = TTestCertificate::Make(onCard, &fChain.Intermediate);
    // Token label and PIN "1234"; the last test answers the PIN prompt with this value.
    TTestToken::Create(QStringLiteral("vantor-karta"), "1234", fTokenCert);

    // The ministry's published sample document, taken out of its signed envelope.
    QFile sample(SharedDir() + QStringLiteral("/reference/signed-sample-initupload.xml"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("<ds:Object Id=\"o-id-1\">([^<]+)</ds:Object>")).match(QString::fromUtf8(sample.readAll()));
    QVERIFY(match.hasMatch());
    // The decoded bytes are the document that every signing test signs.
    fInitUpload = QByteArray::fromBase64(match.captured(1).toLatin1());
    QVERIFY(fInitUpload.contains("<InitUpload"));
    // Routes password and PIN prompts to the scripted prompt; cleanupTestCase unhooks it.
    SetCertSecretPrompt(&fPrompt);
}

void TestJPKXadES::init()
{
    // Wiping and recreating every store gives each test the same files, whatever the previous test
    // removed or added.
    QDir(TCertStore::StoresRoot()).removeRecursively();
    // PUSTY is created and left empty for the empty-store cases.
    for (const char* store : {"MY", "CA", "ROOT", "WALIDACJA", "PUSTY"})
        QVERIFY(QDir().mkpath(TCertStore::StoreFolder(QString::fromLatin1(store))));
    // Tests expect this PKCS#12 leaf at index 0 of "MY" and the self-signed PEM at index 1.
    TTestCertificate::WriteFile(TCertStore::StoreFolder(QStringLiteral("MY")) + QStringLiteral("/1-podpis.p12"),
                                fChain.Leaf.Pkcs12(QStringLiteral("tajne")));
    TTestCertificate::WriteFile(TCertStore::StoreFolder(QStringLiteral("MY")) + QStringLiteral("/2-inny.pem"),
                                fSelfSigned.CertPem());
    TTestCertificate::WriteFile(TCertStore::StoreFolder(QStringLiteral("ROOT")) + QStringLiteral("/root.pem"),
                                fChain.Root.CertPem());
    TTestCertificate::WriteFile(TCertStore::StoreFolder(QStringLiteral("CA")) + QStringLiteral("/posredni.pem"),
                                fChain.Intermediate.CertPem());
    // Positions 0 to 3 here are the position column of ValidationCodes_data: valid, self-signed,
    // expired and unknown issuer.
    const QString validation = TCertStore::StoreFolder(QStringLiteral("WALIDACJA"));
    TTestCertificate::WriteFile(validation + QStringLiteral("/0.pem"), fChain.Leaf.CertPem());
    TTestCertificate::WriteFile(validation + QStringLiteral("/1.pem"), fSelfSigned.CertPem());
    TTestCertificate::WriteFile(validation + QStringLiteral("/2.pem"), fExpired.CertPem());
    TTestCertificate::WriteFile(validation + QStringLiteral("/3.pem"), fOrphan.CertPem());
    // An empty module path keeps token entries out of the stores unless a test sets one.
    TCertStore::SetPkcs11Module(QString());
    // The listing of "MY" reads the PKCS#12 file's certificate once per run with this password;
    // every signing asks again.
    fPrompt.Answers = {"tajne", "tajne", "tajne", "tajne"};
    fPrompt.Asked.clear();
}

void TestJPKXadES::cleanupTestCase()
{
    SetCertSecretPrompt(nullptr);
}

// Both the tool's success and an "OK" in its output are required, so a run that exits cleanly
// without verifying still fails.
bool TestJPKXadES::Xmlsec1Verifies(const QByteArray& signedXml, QString& output) const
{
    return VerifiedByXmlsec1(signedXml, fChain, output) && output.contains(QStringLiteral("OK"));
}

QByteArray TestJPKXadES::SignSample(TKLSigner& signer, const QDateTime& when) const
{
    // A fixed clock makes SigningTime predictable and lets two signings differ only by the time
    // given.
    signer.SetClock([when] { return when; });
    QString sExc;
    // Selects by hash rather than index, so the result does not depend on store order; any nonzero
    // code yields an empty result.
    if (signer.Certificate().SelectCert(QString::fromLatin1(fChain.Leaf.Sha1Hex()), QStringLiteral("MY"), sExc) != 0)
        return QByteArray();
    QByteArray output;
    // On failure the warning carries the signer's message, and output is returned as it was, empty
    // here, so callers' isEmpty checks fail.
    if (signer.SignDocJPK(fInitUpload, output, true, sExc) != srOk)
        qWarning("signing failed: %s", qPrintable(sExc));
    return output;
}

void TestJPKXadES::SignedInitUploadVerifiesWithXmlsec1()
{
    TKLSigner signer;
    const QByteArray signedXml = SignSample(signer, QDateTime::currentDateTime());
    QVERIFY(!signedXml.isEmpty());
    QString output;
    QVERIFY2(Xmlsec1Verifies(signedXml, output), qPrintable(output));

    QByteArray changedContent = signedXml;
    // The file name is part of the signed content, so this edit must break the whole-document
    // reference digest.
    changedContent.replace("JPK-VAT-TEST-0001.xml", "JPK-VAT-TEST-0002.xml");
    QVERIFY(changedContent != signedXml);
    QVERIFY(!Xmlsec1Verifies(changedContent, output));

    QByteArray changedTime = signedXml;
    // Replaces only the year of SigningTime; the signed properties change, so their reference
    // digest no longer matches.
    changedTime.replace(QRegularExpression(QStringLiteral("<xades:SigningTime>\\d{4}")).match(QString::fromUtf8(signedXml)).captured().toUtf8(),
                        "<xades:SigningTime>1999");
    QVERIFY(changedTime != signedXml);
    QVERIFY(!Xmlsec1Verifies(changedTime, output));
}

void TestJPKXadES::SignatureHasTheFixedIdsReferencesAndProperties()
{
    TKLSigner signer;
    // A +02:00 offset that SigningTime must keep as written, checked below as
    // "2026-07-01T12:30:05+02:00".
    const QDateTime when(QDate(2026, 7, 1), QTime(12, 30, 5), Qt::OffsetFromUTC, 2 * 3600);
    const TSignedDoc doc(SignSample(signer, when));
    QVERIFY(doc.Valid());
    // The signature must be a direct child of the root, not nested deeper.
    QCOMPARE(doc.Count("/e:InitUpload/ds:Signature[@Id='Signature-sid-0001']"), 1);
    QCOMPARE(doc.Count("//ds:SignedInfo[@Id='SignedInfo-siid-0001']"), 1);
    QCOMPARE(doc.Text("//ds:SignedInfo/ds:CanonicalizationMethod/@Algorithm"),
             QStringLiteral("http://www.w3.org/TR/2001/REC-xml-c14n-20010315"));
    QCOMPARE(doc.Text("//ds:SignedInfo/ds:SignatureMethod/@Algorithm"),
             QStringLiteral("http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"));
    // Two references: one over the whole document and one over the signed properties.
    QCOMPARE(doc.Count("//ds:SignedInfo/ds:Reference"), 2);
    // An empty URI selects the whole document, and the single XPath transform below removes the
    // signature itself from what is digested.
    QCOMPARE(doc.Text("//ds:Reference[@Id='Reference1-drid-0001']/@URI"), QString());
    QCOMPARE(doc.Count("//ds:Reference[@Id='Reference1-drid-0001']/ds:Transforms/ds:Transform"), 1);
    QCOMPARE(doc.Text("//ds:Reference[@Id='Reference1-drid-0001']/ds:Transforms/ds:Transform/@Algorithm"),
             QStringLiteral("http://www.w3.org/TR/1999/REC-xpath-19991116"));
    QCOMPARE(doc.Text("//ds:Reference[@Id='Reference1-drid-0001']//ds:XPath"),
             QStringLiteral("not(ancestor-or-self::ds:Signature)"));
    QCOMPARE(doc.Text("//ds:Reference[@Id='Reference1-drid-0001']/ds:DigestMethod/@Algorithm"),
             QStringLiteral("http://www.w3.org/2001/04/xmlenc#sha256"));
    QCOMPARE(doc.Text("//ds:Reference[@Id='SignedProperties-Reference-sprid-0001']/@URI"),
             QStringLiteral("#SignedProperties-spid-0001"));
    QCOMPARE(doc.Text("//ds:Reference[@Id='SignedProperties-Reference-sprid-0001']/@Type"),
             QStringLiteral("http://uri.etsi.org/01903#SignedProperties"));
    QCOMPARE(doc.Count("//ds:SignatureValue[@Id='SignatureValue-svid-0001']"), 1);
    QCOMPARE(doc.Count("//ds:KeyInfo[@Id='KeyInfo-kiid-0001']"), 1);
    // The certificate itself and nothing else: no issuer-serial, subject name or key value.
    QCOMPARE(doc.Count("//ds:KeyInfo/*"), 1);
    QCOMPARE(doc.Count("//ds:KeyInfo/ds:X509Data/*"), 1);
    // The embedded certificate must decode to exactly the leaf's DER bytes.
    QCOMPARE(QByteArray::fromBase64(doc.Text("//ds:KeyInfo/ds:X509Data/ds:X509Certificate").toLatin1()),
             fChain.Leaf.CertDer());

    QCOMPARE(doc.Text("//xades:QualifyingProperties[@Id='QualifyingProperties-qpid-0001']/@Target"),
             QStringLiteral("#Signature-sid-0001"));
    QCOMPARE(doc.Count("//xades:SignedProperties[@Id='SignedProperties-spid-0001']"), 1);
    QCOMPARE(doc.Count("//xades:SignedSignatureProperties[@Id='SignedSignatureProperties-sspid-0001']"), 1);
    QCOMPARE(doc.Count("//xades:UnsignedProperties[@Id='UnsignedProperties-upid-0001']"), 1);
    QCOMPARE(doc.Text("//xades:SigningTime"), QStringLiteral("2026-07-01T12:30:05+02:00"));
    unsigned char digest[32];
    const QByteArray der = fChain.Leaf.CertDer();
    // SHA-256 of the leaf's DER, computed here on its own and base64-encoded, is what
    // SigningCertificate's digest must equal.
    QVERIFY(EVP_Digest(der.constData(), std::size_t(der.size()), digest, nullptr, EVP_sha256(), nullptr) == 1);
    QCOMPARE(doc.Text("//xades:SigningCertificate/xades:Cert/xades:CertDigest/ds:DigestValue"),
             QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 32).toBase64()));
    QCOMPARE(doc.Text("//xades:IssuerSerial/ds:X509IssuerName"),
             QStringLiteral("CN=Vantor Test Qualified CA,O=Vantor Tests,C=PL"));
    // 0x0A1B is 2587 in decimal, the form X509SerialNumber uses.
    QCOMPARE(doc.Text("//xades:IssuerSerial/ds:X509SerialNumber"), QString::number(0x0A1B));
    QCOMPARE(doc.Text("//xades:SignedDataObjectProperties/xades:CommitmentTypeIndication/xades:CommitmentTypeId/xades:Identifier"),
             QStringLiteral("http://uri.etsi.org/01903/v1.2.2#ProofOfApproval"));
}

void TestJPKXadES::SignatureSitsLastInsideTheRootBeforeItsTrailingWhitespace()
{
    TKLSigner signer;
    QString sExc;
    // Index 0 of "MY" is the PKCS#12 leaf set up in init.
    QCOMPARE(signer.Certificate().SelectCert(0, QStringLiteral("MY"), sExc), quint8(0));
    // One input has a newline before its closing tag and one has none, to check where the
    // signature goes in each case.
    for (const QByteArray& input : {QByteArray("<a xmlns=\"urn:x\">\n  <b>1</b>\n</a>"), QByteArray("<a><b>1</b></a>")}) {
        QByteArray output;
        QCOMPARE(signer.SignDocJPK(input, output, true, sExc), srOk);
        const TSignedDoc doc(output);
        QVERIFY(doc.Valid());
        xmlNodePtr lastElement = nullptr;
        // Text nodes are skipped so that trailing whitespace does not count as the last child.
        for (xmlNodePtr child = doc.Root()->children; child != nullptr; child = child->next)
            if (child->type == XML_ELEMENT_NODE)
                lastElement = child;
        QVERIFY(lastElement != nullptr);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(lastElement->name)), QByteArray("Signature"));
        // With the newline present the signature goes before it and the newline stays after it;
        // without one, the closing tag follows directly.
        QVERIFY(output.contains(input.endsWith("\n</a>") ? "</ds:Signature>\n</a>" : "</ds:Signature></a>"));
        QVERIFY(output.contains("<b>1</b>"));
    }
}

void TestJPKXadES::SignaturesDifferOnlyInTimeDependentValues()
{
    TKLSigner signer;
    const QDateTime when = QDateTime::currentDateTime();
    // Same document and certificate, signing times one second apart.
    const QString first = QString::fromUtf8(SignSample(signer, when));
    const QString second = QString::fromUtf8(SignSample(signer, when.addSecs(1)));
    QVERIFY(!first.isEmpty());
    QVERIFY(first != second);
    // Blanks the three values a new time must change: SigningTime, the digest of the
    // SignedProperties reference and hence SignatureValue. Everything else must match byte for
    // byte.
    auto blank = [](QString text) {
        text.replace(QRegularExpression(QStringLiteral("<xades:SigningTime>[^<]*<")), QStringLiteral("<xades:SigningTime><"));
        text.replace(QRegularExpression(QStringLiteral("(<ds:SignatureValue[^>]*>)[^<]*<")), QStringLiteral("\\1<"));
        // Non-greedy with dot-all, so it reaches from the sprid-0001 reference Id across line
        // breaks to that reference's own DigestValue and no further.
        text.replace(QRegularExpression(QStringLiteral("(sprid-0001\".*?<ds:DigestValue>)[^<]*<"),
                                        QRegularExpression::DotMatchesEverythingOption),
                     QStringLiteral("\\1<"));
        return text;
    };
    QCOMPARE(blank(first), blank(second));
}

void TestJPKXadES::SignFailures_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("isXml");
    // When select is false no certificate is chosen before signing.
    QTest::addColumn<bool>("select");
    // Answers the prompt gives in order: the first serves the store listing, a second serves the
    // signing.
    QTest::addColumn<QList<QByteArray>>("passwords");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    const QByteArray good("<a>1</a>");
    // isXml false is refused with a message before any XML work is done.
    QTest::newRow("not xml") << good << false << true << QList<QByteArray>{"tajne"} << int(srExc)
                             << QStringLiteral("Brak obsługi podpisu pliku, który nie jest xml'em.");
    // Without a selection the code is srNoCert and no message is set.
    QTest::newRow("no certificate") << good << true << false << QList<QByteArray>{} << int(srNoCert) << QString();
    QTest::newRow("not well-formed") << QByteArray("<a><b></a>") << true << true << QList<QByteArray>{"tajne"} << int(srExc)
                                     << QStringLiteral("Dokument nie jest poprawnym XML");
    // The listing accepts "tajne" and signing then gets "zle", so the failure comes from signing,
    // not from selection.
    QTest::newRow("wrong password") << good << true << true << QList<QByteArray>{"tajne", "zle"} << int(srExc)
                                    << QStringLiteral("Nieprawidłowe hasło");
    // Only the listing's answer is supplied, so the signing prompt gets none.
    QTest::newRow("password not given") << good << true << true << QList<QByteArray>{"tajne"} << int(srExc)
                                        << QStringLiteral("Nie podano hasła");
}

void TestJPKXadES::SignFailures()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, isXml);
    QFETCH(bool, select);
    QFETCH(QList<QByteArray>, passwords);
    QFETCH(int, result);
    QFETCH(QString, text);
    // A file of its own for each row: its listing asks for the password first, then the signing.
    const QString my = TCertStore::StoreFolder(QStringLiteral("MY"));
    // The file is renamed after the data tag so each row's listing reads a file it has not read
    // yet and asks for the password again.
    QVERIFY(QFile::remove(my + QStringLiteral("/1-podpis.p12")));
    TTestCertificate::WriteFile(my + QStringLiteral("/") + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".p12"),
                                fChain.Leaf.Pkcs12(QStringLiteral("tajne")));
    fPrompt.Answers = passwords;
    TKLSigner signer;
    QString sExc;
    if (select)
        QCOMPARE(signer.Certificate().SelectCert(QString::fromLatin1(fChain.Leaf.Sha1Hex()), QStringLiteral("MY"), sExc),
                 quint8(0));
    // A sentinel value proves that failed signing leaves output unchanged.
    QByteArray output("untouched");
    QCOMPARE(int(signer.SignDocJPK(input, output, isXml, sExc)), result);
    QCOMPARE(output, QByteArray("untouched"));
    // An empty expected text means the row requires sExc to stay empty; otherwise only the
    // message's start is compared.
    if (text.isEmpty())
        QVERIFY(sExc.isEmpty());
    else
        QVERIFY2(sExc.startsWith(text), qPrintable(sExc));
}

void TestJPKXadES::LongBase64IsBrokenIntoLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("expected");
    const QString line(64, QLatin1Char('A'));
    // Text up to 64 characters comes back unchanged.
    QTest::newRow("64 stays") << line << 5 << line;
    // Longer text is split into 64-character lines, each preceded by a newline and with one more
    // newline at the end, then level minus 2 tabs: level 5 gives three tabs.
    QTest::newRow("65 breaks") << line + QStringLiteral("B") << 5 << QStringLiteral("\n") + line + QStringLiteral("\nB\n\t\t\t");
    QTest::newRow("two full lines") << line + line << 3 << QStringLiteral("\n") + line + QStringLiteral("\n") + line + QStringLiteral("\n\t");
    // Level 2 gives zero tabs, so the result ends on the bare newline.
    QTest::newRow("shallow level") << line + QStringLiteral("B") << 2 << QStringLiteral("\n") + line + QStringLiteral("\nB\n");
}

void TestJPKXadES::LongBase64IsBrokenIntoLines()
{
    QFETCH(QString, text);
    QFETCH(int, level);
    QFETCH(QString, expected);
    QCOMPARE(FormatSignatureBase64(text, level), expected);
}

void TestJPKXadES::SelectionByHashIgnoresCase()
{
    TKLCert cert;
    // Sha1Hex is used as the upper-case form, so lower-casing it checks that case is ignored.
    const QString upper = QString::fromLatin1(fChain.Leaf.Sha1Hex());
    QString sExc;
    QCOMPARE(cert.GetCertIdx(upper, QStringLiteral("MY")), 0);
    QCOMPARE(cert.GetCertIdx(upper.toLower(), QStringLiteral("MY")), 0);
    QCOMPARE(cert.GetCertIdx(QString::fromLatin1(fSelfSigned.Sha1Hex()).toLower(), QStringLiteral("MY")), 1);
    QCOMPARE(cert.SelectCert(upper, QStringLiteral("MY"), sExc), quint8(0));
    QVERIFY(sExc.isEmpty());
    QCOMPARE(cert.SelectedCount(), 1);
    // Hash reports lower case, whatever case was used to select.
    QCOMPARE(cert.Hash(), upper.toLower());
    QCOMPARE(cert.SubjectCN(), QStringLiteral("Jan Kowalski"));
}

void TestJPKXadES::MalformedOrUnknownHashSelectsNothing_data()
{
    QTest::addColumn<QString>("hash");
    const QString hash = QString::fromLatin1(fChain.Leaf.Sha1Hex());
    // Wrong lengths, a non-hex digit, a well-formed hash of no stored certificate and an empty
    // string.
    QTest::newRow("39 digits") << hash.left(39);
    QTest::newRow("41 digits") << hash + QStringLiteral("0");
    QTest::newRow("not hexadecimal") << QStringLiteral("G") + hash.mid(1);
    QTest::newRow("unknown") << QString(40, QLatin1Char('0'));
    QTest::newRow("empty") << QString();
}

void TestJPKXadES::MalformedOrUnknownHashSelectsNothing()
{
    QFETCH(QString, hash);
    TKLCert cert;
    QString sExc;
    // Each malformed or unmatched hash gives index -1, selection code 4 and no selection.
    QCOMPARE(cert.GetCertIdx(hash, QStringLiteral("MY")), -1);
    QCOMPARE(cert.SelectCert(hash, QStringLiteral("MY"), sExc), quint8(4));
    QCOMPARE(cert.SelectedCount(), 0);
}

void TestJPKXadES::StoreNamesAreCheckedWithoutCase()
{
    TKLCert cert;
    QString sExc;
    // "my" finds the "MY" store, and Store reports the upper-case name.
    QCOMPARE(cert.SelectCert(0, QStringLiteral("my"), sExc), quint8(0));
    QCOMPARE(cert.Store(), QStringLiteral("MY"));
    // Code 2 marks a store name outside the list of known stores.
    QCOMPARE(cert.SelectCert(0, QStringLiteral("Disallowed"), sExc), quint8(2));
    QCOMPARE(cert.GetCertIdx(QString::fromLatin1(fChain.Leaf.Sha1Hex()), QStringLiteral("Disallowed")), -1);
    // Starts at 7 to prove the failed listing resets the count to 0.
    quint16 count = 7;
    try {
        (void)cert.GetCertificates(count, QStringLiteral("Disallowed"), true);
        QFAIL("an unknown store was listed");
    } catch (const EKLCert_UnknownStore& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Nie można odczytać certyfikatów z podanego magazynu (Disallowed), ponieważ nie znajduje "
                                "się on na liście dostępnych magazynów Windows."));
    }
    QCOMPARE(count, quint16(0));
    // Code 3 for a store with no certificates, 4 for an index past the end of a non-empty one.
    QCOMPARE(cert.SelectCert(0, QStringLiteral("PUSTY"), sExc), quint8(3));
    QCOMPARE(cert.SelectCert(2, QStringLiteral("MY"), sExc), quint8(4));
    // Listing an empty store gives an empty string and a count of 0, not an exception.
    QCOMPARE(cert.GetCertificates(count, QStringLiteral("pusty"), true), QString());
    QCOMPARE(count, quint16(0));
    QStringList stores;
    cert.GetWinStores(&stores);
    QVERIFY(stores.contains(QStringLiteral("MY")) && stores.contains(QStringLiteral("ROOT")));
    // A null list pointer is accepted.
    cert.GetWinStores(nullptr);
}

void TestJPKXadES::FailedSelectionKeepsThePreviousOne()
{
    TKLCert cert;
    QString sExc;
    // Index 1 of "MY" is the self-signed certificate, used so the surviving selection is easy to
    // tell from the default one.
    QCOMPARE(cert.SelectCert(1, QStringLiteral("MY"), sExc), quint8(0));
    QCOMPARE(cert.SelectCert(QString(40, QLatin1Char('a')), QStringLiteral("MY"), sExc), quint8(4));
    QCOMPARE(cert.SelectCert(0, QStringLiteral("NIEMA"), sExc), quint8(2));
    // Neither the unknown hash nor the unknown store replaced the earlier selection.
    QCOMPARE(cert.SelectedCount(), 1);
    QCOMPARE(cert.SubjectCN(), QStringLiteral("Samodzielny"));
    cert.ClearCert();
    QCOMPARE(cert.SelectedCount(), 0);
}

void TestJPKXadES::GuardedPropertiesNeedExactlyOneCertificate()
{
    TKLCert cert;
    QCOMPARE(cert.SelectedCount(), 0);
    // CertificateObj returns null instead of throwing when nothing is selected.
    QVERIFY(cert.CertificateObj() == nullptr);
    QVERIFY_THROWS_EXCEPTION(EKLCert_NoCertSelected, (void)cert.FriendlyName());
    QVERIFY_THROWS_EXCEPTION(EKLCert_NoCertSelected, (void)cert.Hash());
    QVERIFY_THROWS_EXCEPTION(EKLCert_NoCertSelected, cert.ShowCert());
    TSBCertificateValidityReason reasons;
    QVERIFY_THROWS_EXCEPTION(EKLCert_NoCertSelected, (void)cert.ValidateCert(reasons));
    try {
        (void)cert.SerialNumber();
    } catch (const EKLCert_NoCertSelected& e) {
        // The message given when no certificate is loaded.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Brak wczytanego certyfikatu w pamięci!"));
    }
}

void TestJPKXadES::PropertiesOfTheSelectedCertificate()
{
    TKLCert cert;
    QString sExc;
    QCOMPARE(cert.SelectCert(0, QStringLiteral("MY"), sExc), quint8(0));
    // FriendlyName is expected to come from the PKCS#12 file, not from the subject.
    QCOMPARE(cert.FriendlyName(), QStringLiteral("Vantor Test"));
    QCOMPARE(cert.SubjectCN(), QStringLiteral("Jan Kowalski"));
    QCOMPARE(cert.IssuerCN(), QStringLiteral("Vantor Test Qualified CA"));
    QCOMPARE(cert.IssuerOrg(), QStringLiteral("Vantor Tests"));
    // The serial is shown as hex bytes separated by spaces: 0x0A1B becomes "0A 1B".
    QCOMPARE(cert.SerialNumber(), QStringLiteral("0A 1B"));
    QCOMPARE(cert.ValidTo().toSecsSinceEpoch(), [&] {
        // notAfter is converted with timegm, so the expected value is taken as UTC.
        const ASN1_TIME* notAfter = X509_get0_notAfter(fChain.Leaf.Cert.get());
        struct tm parts = {};
        ASN1_TIME_to_tm(notAfter, &parts);
        return qint64(timegm(&parts));
    }());
    QVERIFY(cert.ValidForm() < QDateTime::currentDateTime());
    QCOMPARE(cert.Hash(), QString::fromLatin1(fChain.Leaf.Sha1Hex()).toLower());
}

void TestJPKXadES::ListingsGiveEveryCertificateOfTheStore()
{
    TKLCert cert;
    quint16 count = 0;
    // true asks for the formatted form, with CRLF line ends and tab indents.
    const QString text = cert.GetCertificates(count, QStringLiteral("my"), true);
    QCOMPARE(count, quint16(2));
    const QString leafHash = QString::fromLatin1(fChain.Leaf.Sha1Hex()).toLower();
    // The leaf comes first, with its lower-case hash, store name and index 0.
    QVERIFY(text.startsWith(QStringLiteral("<Certyfikat CertHash=\"") + leafHash + QStringLiteral("\">\r\n\t<MagazynWindows>MY</MagazynWindows>\r\n\t<NrWMag>0</NrWMag>\r\n")));
    QVERIFY(text.contains(QStringLiteral("\t<CertNumerSeryjny>0A 1B</CertNumerSeryjny>\r\n")));
    QVERIFY(text.contains(QStringLiteral("<Podmiot>Samodzielny</Podmiot>")));
    QVERIFY(text.endsWith(QStringLiteral("</WystawcaOrg>\r\n</Certyfikat>")));
    // false gives the same listing without line breaks.
    QVERIFY(!cert.GetCertificates(count, QStringLiteral("MY"), false).contains(QLatin1Char('\n')));

    TXmlDocHandle doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "Certyfikaty", nullptr);
    xmlDocSetRootElement(doc.get(), root);
    // A child present before listing; the count below shows it does not remain beside the two
    // certificates.
    xmlNewChild(root, nullptr, BAD_CAST "Stary", nullptr);
    cert.GetCertificates(root, count, QStringLiteral("MY"), true);
    QCOMPARE(count, quint16(2));
    xmlChar* dumped = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &dumped, &size, "UTF-8");
    // Takes ownership of the buffer libxml2 allocated for the dump so it is freed.
    const TXmlCharHandle owner(dumped);
    const TSignedDoc listing(QByteArray(reinterpret_cast<const char*>(dumped), size));
    QCOMPARE(listing.Count("/Certyfikaty/*"), 2);
    QCOMPARE(listing.Text("/Certyfikaty/Certyfikat[1]/@CertHash"), leafHash);
    // Each certificate element carries ten child elements.
    QCOMPARE(listing.Count("/Certyfikaty/Certyfikat[1]/*"), 10);
    QCOMPARE(listing.Text("/Certyfikaty/Certyfikat[2]/NrWMag"), QStringLiteral("1"));
    QCOMPARE(listing.Text("/Certyfikaty/Certyfikat[1]/Wystawca"), QStringLiteral("Vantor Test Qualified CA"));
    // The expiry date uses day.month.year followed by the time, to the second.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                .match(listing.Text("/Certyfikaty/Certyfikat[1]/WaznyDo"))
                .hasMatch());
}

void TestJPKXadES::ValidationCodes_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("validity");
    QTest::addColumn<int>("reasons");
    // cvOk and reasons 0 for the leaf of a chain whose root and intermediate are in the stores.
    QTest::newRow("valid chain") << 0 << int(cvOk) << 0;
    QTest::newRow("self-signed") << 1 << int(cvSelfSigned) << 0;
    QTest::newRow("expired") << 2 << int(cvInvalid) << int(vrExpired);
    // A missing issuer gives cvChainUnvalidated, not cvInvalid, with vrUnknownCA.
    QTest::newRow("unknown issuer") << 3 << int(cvChainUnvalidated) << int(vrUnknownCA);
}

void TestJPKXadES::ValidationCodes()
{
    QFETCH(int, position);
    QFETCH(int, validity);
    QFETCH(int, reasons);
    TKLCert cert;
    QString sExc;
    QCOMPARE(cert.SelectCert(position, QStringLiteral("WALIDACJA"), sExc), quint8(0));
    // Starts at vrFailure so an expected 0 proves ValidateCert wrote the reasons.
    TSBCertificateValidityReason found = vrFailure;
    QCOMPARE(int(cert.ValidateCert(found)), validity);
    QCOMPARE(int(found), reasons);
}

void TestJPKXadES::RevocationTransportsLiveWithTheCertificateViews()
{
    QCOMPARE(TKLCRLManager::Instance().Count(), 0);
    {
        TKLCert first;
        TKLSigner second;
        // Two live views share one registration in each manager.
        QCOMPARE(TKLCRLManager::Instance().Count(), 1);
        QCOMPARE(TKLOCSPClientManager::Instance().Count(), 1);
        // The lookups are expected to succeed despite leading spaces and an upper-case scheme.
        QVERIFY(TKLOCSPClientManager::Instance().FindFactory(QStringLiteral("  HTTP://ocsp.example/")) != nullptr);
        QVERIFY(TKLCRLManager::Instance().FindFactory(gnUniformResourceIdentifier, QStringLiteral("ldap://crl")) != nullptr);
    }
    // Both counts return to 0 once the last view is destroyed.
    QCOMPARE(TKLCRLManager::Instance().Count(), 0);
    QCOMPARE(TKLOCSPClientManager::Instance().Count(), 0);
}

void TestJPKXadES::SignsWithATokenKeyAndAMissingTokenIsACardProblem()
{
    // With a module path set, token certificates appear in "MY".
    TCertStore::SetPkcs11Module(TTestToken::ModulePath());
    TCertStore::SetTokenDeadline(std::chrono::minutes(10));
    // Only the token's key is asked for: no password-protected file in the way.
    QVERIFY(QFile::remove(TCertStore::StoreFolder(QStringLiteral("MY")) + QStringLiteral("/1-podpis.p12")));
    // No answers: selecting the token certificate must not need a password.
    fPrompt.Answers.clear();
    TKLSigner signer;
    QString sExc;
    const QString hash = QString::fromLatin1(fTokenCert.Sha1Hex());
    QCOMPARE(signer.Certificate().SelectCert(hash.toLower(), QStringLiteral("MY"), sExc), quint8(0));
    // The selected entry must carry a token key, not a key from a file.
    QCOMPARE(signer.Certificate().SelectedEntry().KeyKind, ckkToken);
    fPrompt.Answers = {"1234"};
    QByteArray output;
    QCOMPARE(signer.SignDocJPK(fInitUpload, output, true, sExc), srOk);
    // The last prompt asked must be the PIN prompt.
    QVERIFY2(fPrompt.Asked.last().contains(QStringLiteral("PIN")), qPrintable(fPrompt.Asked.join(QLatin1Char('|'))));
    QString xmlsecOutput;
    QVERIFY2(Xmlsec1Verifies(output, xmlsecOutput), qPrintable(xmlsecOutput));

    // The card is pulled: the signer reports the key context it cannot get.
    TTestToken::Delete(QStringLiteral("vantor-karta"));
    fPrompt.Answers = {"1234"};
    QByteArray none("untouched");
    // With the token deleted, signing returns srF2AKC with the key-context message and leaves
    // output unchanged.
    QCOMPARE(signer.SignDocJPK(fInitUpload, none, true, sExc), srF2AKC);
    QCOMPARE(sExc, QStringLiteral("Signing failed: Failed to acquire key context"));
    QCOMPARE(none, QByteArray("untouched"));
}

// Runs the test class without a GUI application object.
QTEST_GUILESS_MAIN(TestJPKXadES)
#include "TestJPKXadES.moc"
