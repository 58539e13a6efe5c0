/*
 * Tests the init-upload worker, which takes a loaded JPK document and produces signed InitUpload
 * metadata either with a certificate from a store or through the SignMethod 1 route of file
 * dialogs, an opened page and a message. TJPKObj loading, the worker's result codes, zip part
 * splitting and JPKDescription's header summary are checked through the worker's public calls. The
 * file chooser, URL opener, secret prompt and presenter are scripted doubles, so every dialog,
 * page and PIN request is recorded instead of shown. initTestCase builds the PKI, token and
 * gateway certificate once, and init resets the store folders, AppParams and the doubles before
 * each test so that no setting leaks between tests.
 */
#include "jpk/KLJPKInitUpload.h"

#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "jpk/JPKMetaDataClasses.h"
#include "jpk/JPKXadES.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestToken.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>
#include <openssl/rand.h>

namespace
{
// Builds a minimal JPK_VAT document: period goes into the header after WariantFormularza, subject
// into Podmiot1 after the NIP, and padding between Podmiot1 and the root's end tag; an empty
// argument simply omits that part, which the description rows rely on.
QByteArray SampleJpk(const QByteArray& subject, const QByteArray& period, const QByteArray& padding = QByteArray())
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<tns:JPK xmlns:tns=\"http://jpk.mf.gov.pl/wzor/2017/11/13/1113/\">\n"
           "  <tns:Naglowek>\n"
           "    <tns:KodFormularza kodSystemowy=\"JPK_VAT (3)\" wersjaSchemy=\"1-1\">JPK_VAT</tns:KodFormularza>\n"
           "    <tns:WariantFormularza>3</tns:WariantFormularza>\n"
           + period + "  </tns:Naglowek>\n  <tns:Podmiot1>\n    <tns:NIP>1234563218</tns:NIP>\n" + subject
           + "  </tns:Podmiot1>\n" + padding + "</tns:JPK>\n";
}

// Header date range; the description renders it as "[DataOd do DataDo]".
const QByteArray cPeriod("    <tns:DataOd>2026-01-01</tns:DataOd>\n    <tns:DataDo>2026-01-31</tns:DataDo>\n");
// The name holds double quotes, so the tests also show that quotes reach dialog titles and
// descriptions unescaped.
const QByteArray cCompany("    <tns:PelnaNazwa>Firma \"Kalder\" Sp. z o.o.</tns:PelnaNazwa>\n");

// Records each request and answers from a queue in order, so in the round trip the first answer
// serves the save dialog and the second the load dialog; once the queue is empty every further
// request is cancelled.
class TScriptedFileChooser : public TKLFileChooser
{
public:
    QStringList Answers;  // an empty answer cancels
    QList<TKLFileDialogRequest> Requests;
    bool ChooseFile(const TKLFileDialogRequest& request, QString& chosen) override
    {
        Requests << request;
        chosen = Answers.isEmpty() ? QString() : Answers.takeFirst();
        return !chosen.isEmpty();
    }
};

// Records each URL and always reports success, so tests can see which page would open without
// launching anything.
class TScriptedUrlOpener : public TKLUrlOpener
{
public:
    QStringList Opened;
    bool OpenUrl(const QString& url) override
    {
        Opened << url;
        return true;
    }
};
} // namespace

class TestKLJPKInitUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void LoadFromStreamCopiesTheWholeStream();
    void LoadFromStreamHoldsANamedFileBeyondTheCallersHandle();
    void EmptyJpkGivesOneWithoutAnyDialogOrSigning_data();
    void EmptyJpkGivesOneWithoutAnyDialogOrSigning();
    void CertificateSigningGivesASignedDocumentOverItsParts();
    void UnknownHashIsACertificateProblem();
    void KeyNotOnTheCardGivesTheCardAdvice();
    void PackageFailureIsReportedAsFour();
    void TrustedProfileRoundTrip();
    void TrustedProfileStopsWhereTheUserStops_data();
    void TrustedProfileStopsWhereTheUserStops();
    void TrustedProfileAddress();
    void TrustedProfileHostComesFromTheSetting();
    void DescriptionOfTheJpk_data();
    void DescriptionOfTheJpk();
    void DescriptionRefusesEntityDeclarations();

private:
    // Loads a JPK into the worker under the name JPK_VAT.xml and requires result 0.
    void Load(TKLInitUploadWrk& worker, const QByteArray& jpk);
    [[nodiscard]] static TAppParam* Setting(const char* name);

    // Owns the temporary folders for the whole run, so work, softhsm and program folders outlive
    // each single test.
    std::unique_ptr<TTestEnvironment> fEnv;
    TScriptedSecretPrompt fPrompt;
    TScriptedFileChooser fChooser;
    TScriptedUrlOpener fOpener;
    // The chain's leaf is written as PKCS#12 into the MY store before each test and is the
    // certificate most tests sign with.
    TTestChain fChain;
    // Issued by the chain's intermediate and put on the token; signing with it is expected to fail
    // to find the key.
    TTestCertificate fCardCert;
    QString fWork;
};

void TestKLJPKInitUpload::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    fWork = fEnv->NewFolder(QStringLiteral("work"));
    // The token folder must be prepared before any token is created in it.
    TTestToken::Prepare(fEnv->NewFolder(QStringLiteral("softhsm")));
    fChain = TTestChain::Make();
    TTestCertOptions card;
    card.CommonName = QStringLiteral("Certyfikat bez klucza");
    fCardCert = TTestCertificate::Make(card, &fChain.Intermediate);
    // PIN 1234 matches the answer queued in KeyNotOnTheCardGivesTheCardAdvice.
    TTestToken::Create(QStringLiteral("karta-bez-klucza"), "1234", fCardCert, false);
    TTestCertOptions gateway;
    gateway.CommonName = QStringLiteral("Bramka testowa");
    const TTestCertificate gatewayCert = TTestCertificate::Make(gateway);
    const QString programDir = fEnv->NewFolder(QStringLiteral("program"));
    // Makes the program folder the base where the gateway certificate is looked up under Cert;
    // only the (T) file is written, so selecting the other gateway makes packaging fail with
    // result 4.
    InitKalderFunParms(programDir + QStringLiteral("/Vantor"));
    QVERIFY(QDir(programDir).mkpath(QStringLiteral("Cert")));
    const QString gatewayFile = programDir + QStringLiteral("/Cert/JPKMFKlucz.(T).pem");
    TTestCertificate::WriteFile(gatewayFile, gatewayCert.CertPem());
    // The doubles are installed globally once; cleanupTestCase removes them so no global pointer
    // outlives these members.
    SetCertSecretPrompt(&fPrompt);
    InstallFileChooser(&fChooser);
    InstallUrlOpener(&fOpener);
}

void TestKLJPKInitUpload::init()
{
    // Removing the whole stores root leaves MY holding only podpis.p12 at the start of each test.
    QDir(TCertStore::StoresRoot()).removeRecursively();
    QVERIFY(QDir().mkpath(TCertStore::StoreFolder(QStringLiteral("MY"))));
    // PKCS#12 with an empty password, so certificate signing needs no PIN answer.
    TTestCertificate::WriteFile(TCertStore::StoreFolder(QStringLiteral("MY")) + QStringLiteral("/podpis.p12"),
                                fChain.Leaf.Pkcs12(QString()));
    // No PKCS#11 module by default; only KeyNotOnTheCardGivesTheCardAdvice points the store at the
    // token.
    TCertStore::SetPkcs11Module(QString());
    // A fresh registry with defaults, so SignMethod, Gate.Selected and the host set by one test do
    // not reach the next.
    AppParams = std::make_unique<TAppParams>(apstReg, QString());
    DeclareParams(*AppParams, AppParamDefaults());
    fPrompt.Answers.clear();
    fPrompt.Asked.clear();
    fChooser.Answers.clear();
    fChooser.Requests.clear();
    fOpener.Opened.clear();
}

void TestKLJPKInitUpload::cleanupTestCase()
{
    AppParams.reset();
    SetCertSecretPrompt(nullptr);
    InstallFileChooser(nullptr);
    InstallUrlOpener(nullptr);
}

// An undeclared name aborts the run with qFatal, so a misspelt setting cannot pass as a null
// pointer.
TAppParam* TestKLJPKInitUpload::Setting(const char* name)
{
    TAppParam* param = AppParams->ByName(QString::fromLatin1(name));
    if (param == nullptr)
        qFatal("setting %s is not declared", name);
    return param;
}

void TestKLJPKInitUpload::Load(TKLInitUploadWrk& worker, const QByteArray& jpk)
{
    // QBuffer needs a non-const array, hence the local copy of the const argument.
    QByteArray bytes = jpk;
    QBuffer stream(&bytes);
    QVERIFY(stream.open(QIODevice::ReadOnly));
    QString sExc;
    QCOMPARE(worker.JPK().LoadFromStream(&stream, QStringLiteral("JPK_VAT.xml"), sExc), quint8(0));
}

void TestKLJPKInitUpload::LoadFromStreamCopiesTheWholeStream()
{
    TJPKObj holder;
    QString sExc;
    // A null stream and an empty stream both give 1 and leave the source at jpksNone.
    QCOMPARE(holder.LoadFromStream(nullptr, QStringLiteral("a.xml"), sExc), quint8(1));
    QByteArray empty;
    QBuffer emptyStream(&empty);
    QVERIFY(emptyStream.open(QIODevice::ReadOnly));
    QCOMPARE(holder.LoadFromStream(&emptyStream, QStringLiteral("a.xml"), sExc), quint8(1));
    QCOMPARE(holder.Source(), jpksNone);

    QByteArray jpk = SampleJpk(cCompany, cPeriod);
    QBuffer stream(&jpk);
    QVERIFY(stream.open(QIODevice::ReadOnly));
    // Positioned past the start to show that loading copies the stream from its beginning, not
    // from the current position.
    QVERIFY(stream.seek(10));
    QCOMPARE(holder.LoadFromStream(&stream, QString(), sExc), quint8(0));
    const QByteArray original = jpk;
    // The holder keeps its own copy: the caller's buffer may change or go.
    jpk.fill('x');
    stream.close();
    QCOMPARE(holder.JPK()->readAll(), original);
    QCOMPARE(holder.Size(), original.size());
    // An empty name falls back to JPK.xml.
    QCOMPARE(holder.FileName(), QStringLiteral("JPK.xml"));
    QCOMPARE(holder.Source(), jpksStream);
    // Clear drops the copy, so JPK() returns null, Size is zero and the source goes back to
    // jpksNone.
    holder.Clear();
    QVERIFY(holder.JPK() == nullptr);
    QCOMPARE(holder.Size(), qint64(0));
    QCOMPARE(holder.Source(), jpksNone);
}

void TestKLJPKInitUpload::LoadFromStreamHoldsANamedFileBeyondTheCallersHandle()
{
    const QByteArray jpk = SampleJpk(cCompany, cPeriod);
    const QString path = fWork + QStringLiteral("/JPK_VAT.xml");
    TTestCertificate::WriteFile(path, jpk);
    TJPKObj holder;
    QString sExc;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.seek(5));
        QCOMPARE(holder.LoadFromStream(&file, QStringLiteral("JPK_VAT.xml"), sExc), quint8(0));
    }
    QCOMPARE(holder.Size(), jpk.size());
    QCOMPARE(holder.JPK()->readAll(), jpk);
    QCOMPARE(holder.FileName(), QStringLiteral("JPK_VAT.xml"));
}

void TestKLJPKInitUpload::EmptyJpkGivesOneWithoutAnyDialogOrSigning_data()
{
    QTest::addColumn<int>("signMethod");
    // SignMethod 0 signs with a certificate, 1 uses the scripted page route.
    QTest::newRow("certificate") << 0;
    QTest::newRow("trusted profile") << 1;
}

// Nothing is loaded: both methods give 1 with no message, no file dialog, no PIN prompt and no
// outputs, so the empty check comes before the branch on the signing method.
void TestKLJPKInitUpload::EmptyJpkGivesOneWithoutAnyDialogOrSigning()
{
    QFETCH(int, signMethod);
    TKLInitUploadWrk worker;
    Setting("SignMethod")->SetAsInteger(signMethod);
    QString sExc;
    QCOMPARE(worker.CreateInitUploadSigned(QString::fromLatin1(fChain.Leaf.Sha1Hex()), QStringLiteral("MY"), sExc), quint8(1));
    QVERIFY(sExc.isEmpty());
    QVERIFY(fChooser.Requests.isEmpty());
    QVERIFY(fPrompt.Asked.isEmpty());
    QVERIFY(worker.InitUpload().isEmpty());
    QVERIFY(worker.InitUploadSigned().isEmpty());
}

void TestKLJPKInitUpload::CertificateSigningGivesASignedDocumentOverItsParts()
{
    TKLInitUploadWrk worker;
    // Default part size is 62914560 bytes, that is 60 * 1024 * 1024.
    QCOMPARE(worker.ZipPartsSize(), qint64(62914560));
    // Random bytes do not compress, so the archive spreads over several small parts.
    QByteArray noise(6000, Qt::Uninitialized);
    QVERIFY(RAND_bytes(reinterpret_cast<unsigned char*>(noise.data()), int(noise.size())) == 1);
    // The noise sits inside an XML comment so the document stays well formed; its base64 text
    // still carries about 6000 bytes after compression, so with 2048-byte parts the archive needs
    // at least four.
    Load(worker, SampleJpk(cCompany, cPeriod, "  <!-- " + noise.toBase64() + " -->\n"));
    // Set before CreateInitUploadSigned, because the archive is split while the upload is built.
    worker.SetZipPartsSize(2048);
    QString sExc;
    QCOMPARE(worker.CreateInitUploadSigned(QString::fromLatin1(fChain.Leaf.Sha1Hex()), QStringLiteral("MY"), sExc), quint8(0));
    QVERIFY2(sExc.isEmpty(), qPrintable(sExc));
    const qsizetype parts = worker.JPKZipAESLst().Count();
    QVERIFY(parts >= 4);
    // Parts are numbered from .001 and each carries the .aes suffix after encryption.
    QVERIFY(worker.JPKZipAESLst()[0].PartName().endsWith(QStringLiteral(".zip.001.aes")));
    // The filesNumber attribute must equal the number of parts actually produced.
    QVERIFY(worker.InitUpload().contains(QStringLiteral("filesNumber=\"%1\"").arg(parts).toUtf8()));
    QVERIFY(worker.InitUploadSigned().contains("<FileName>JPK_VAT.xml</FileName>"));
    QCOMPARE(worker.Signer().Certificate().SelectedCount(), 1);
    // The gateway requests read the same parts through the upload source.
    const TKLUploadSource& source = worker;
    QCOMPARE(source.PartCount(), parts);
    QCOMPARE(source.PartName(1), worker.JPKZipAESLst()[1].PartName());
    // The opened part's byte count must equal the size recorded for that part.
    QCOMPARE(source.OpenPart(1)->readAll().size(), worker.JPKZipAESLst()[1].Size());
    QCOMPARE(source.InitUploadSigned(), worker.InitUploadSigned());

    QString output;
    // The signature is checked independently with xmlsec1 against the test chain.
    QVERIFY2(VerifiedByXmlsec1(worker.InitUploadSigned(), fChain, output), qPrintable(output));

    // Clear also restores the default part size and deselects the signer's certificate, not only
    // the outputs.
    worker.Clear();
    QCOMPARE(worker.ZipPartsSize(), qint64(62914560));
    QCOMPARE(worker.Signer().Certificate().SelectedCount(), 0);
    QCOMPARE(worker.JPKZipAESLst().Count(), 0);
    QVERIFY(worker.InitUpload().isEmpty() && worker.InitUploadSigned().isEmpty() && worker.JPK().Size() == 0);
}

void TestKLJPKInitUpload::UnknownHashIsACertificateProblem()
{
    TKLInitUploadWrk worker;
    Load(worker, SampleJpk(cCompany, cPeriod));
    // Forty hex digits, the length of a SHA-1 thumbprint, that match no certificate in MY, giving
    // result 2 and a message naming the store and the hash.
    const QString hash(40, QLatin1Char('C'));
    QString sExc;
    QCOMPARE(worker.CreateInitUploadSigned(hash, QStringLiteral("MY"), sExc), quint8(2));
    QCOMPARE(sExc, QStringLiteral("W magazynie MY nie znajduje się certyfikat o funkcji skrótu ") + hash + QStringLiteral("."));
    QVERIFY(worker.InitUploadSigned().isEmpty());
}

void TestKLJPKInitUpload::KeyNotOnTheCardGivesTheCardAdvice()
{
    // With the module set, the store also sees the token, whose certificate has no matching key.
    TCertStore::SetPkcs11Module(TTestToken::ModulePath());
    TKLInitUploadWrk worker;
    Load(worker, SampleJpk(cCompany, cPeriod));
    fPrompt.Answers << "1234";
    QString sExc;
    // The PIN is accepted, but acquiring the key fails, giving 5 and a message that joins the
    // signing error to the card advice.
    QCOMPARE(worker.CreateInitUploadSigned(QString::fromLatin1(fCardCert.Sha1Hex()), QStringLiteral("MY"), sExc), quint8(5));
    QCOMPARE(sExc, QStringLiteral("Signing failed: Failed to acquire key context. Sprawdź czy karta kryptograficzna jest "
                                  "poprawnie włożona do czytnika, a ten podpięty do komputera. Inną możliwą przyczyną "
                                  "wystąpienia tego błędu jest wybór w programie certyfikatu, którego nie można odnaleźć "
                                  "na karcie kryptograficznej."));
    QVERIFY(worker.InitUploadSigned().isEmpty());
}

void TestKLJPKInitUpload::PackageFailureIsReportedAsFour()
{
    TKLInitUploadWrk worker;
    Load(worker, SampleJpk(cCompany, cPeriod));
    // A gateway without a certificate in the program's folder.
    Setting("Gate.Selected")->SetAsInteger(1);
    QString sExc;
    QCOMPARE(worker.CreateInitUploadSigned(QString::fromLatin1(fChain.Leaf.Sha1Hex()), QStringLiteral("MY"), sExc), quint8(4));
    QVERIFY2(sExc.contains(QStringLiteral("JPKMFKlucz.(P).pem")), qPrintable(sExc));
    QVERIFY(fPrompt.Asked.isEmpty());
}

void TestKLJPKInitUpload::TrustedProfileRoundTrip()
{
    TScriptedPresenter presenter;
    // OK lets the flow go on from the message to the load dialog.
    presenter.AnswerButton(QStringLiteral("OK"));
    const QString saveDir = fEnv->NewFolder(QStringLiteral("zapis"));
    const QString loadDir = fEnv->NewFolder(QStringLiteral("odczyt"));
    const QByteArray signedByUser("<InitUpload>podpisany na stronie</InitUpload>");
    TTestCertificate::WriteFile(loadDir + QStringLiteral("/InitUpload_signed.xml"), signedByUser);
    // First answer for the save dialog, second for the load dialog.
    fChooser.Answers << saveDir + QStringLiteral("/InitUpload.xml") << loadDir + QStringLiteral("/InitUpload_signed.xml");

    TKLInitUploadWrk worker;
    Load(worker, SampleJpk(cCompany, cPeriod));
    Setting("SignMethod")->SetAsInteger(1);
    // A previous save folder, so the save dialog must start there and the setting must then be
    // replaced by the folder actually chosen.
    Setting("SignTempSaveLocation")->SetAsString(QStringLiteral("/poprzedni/"));
    QString sExc;
    // No hash is needed on this route; the result is the file the user loaded, byte for byte.
    QCOMPARE(worker.CreateInitUploadSigned(QString(), QStringLiteral("MY"), sExc), quint8(0));
    QVERIFY(sExc.isEmpty());
    QCOMPARE(worker.InitUploadSigned(), signedByUser);

    QCOMPARE(fChooser.Requests.size(), 2);
    const TKLFileDialogRequest& save = fChooser.Requests.at(0);
    QVERIFY(save.fSave);
    QCOMPARE(save.fFileName, QStringLiteral("InitUpload.xml"));
    QCOMPARE(save.fFilter, QStringLiteral("Pliki XML |*.xml"));
    QCOMPARE(save.fDefaultExt, QStringLiteral("xml"));
    // The title is the save prefix plus JPKDescription of the loaded document in parentheses.
    QCOMPARE(save.fTitle, QStringLiteral("Zapisz Metadane ( JPK_VAT , Firma \"Kalder\" Sp. z o.o. , [2026-01-01 do 2026-01-31] )"));
    QCOMPARE(save.fInitialDir, QStringLiteral("/poprzedni/"));
    QFile saved(saveDir + QStringLiteral("/InitUpload.xml"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The saved file is the unsigned InitUpload the worker built.
    QCOMPARE(saved.readAll(), worker.InitUpload());

    QCOMPARE(fOpener.Opened, QStringList{QStringLiteral("https://moj.gov.pl/uslugi/signer/upload?xFormsAppName=SIGNER")});
    QCOMPARE(presenter.Shown().size(), 1);
    const TKLMessage& message = presenter.Shown().first();
    QCOMPARE(message.fInstruction, QStringLiteral("Profil zaufany"));
    QCOMPARE(message.fTitle, QStringLiteral("Profil zaufany"));
    // Button set 1 with an information icon; pressing OK continues to the load dialog, as the
    // round trip shows.
    QCOMPARE(message.fButtonSet, 1);
    QCOMPARE(message.fIcon, kmiInformation);
    QCOMPARE(message.fContent,
             QStringLiteral("1. Poczekaj na otwarcie strony.\r\n2. Wczytaj zapisany przed chwilą plik.\r\n"
                            "3. Podpisz plik za pomocą profilu zaufanego i zapisz go na dysku\r\n"
                            "4. Kliknij OK w tym oknie, aby wczytać pobrany plik\r\n\r\n"
                            "   Aby dowiedzieć się więcej wybierz \"Pomoc\" z głównego menu."));

    const TKLFileDialogRequest& load = fChooser.Requests.at(1);
    QVERIFY(!load.fSave);
    QCOMPARE(load.fTitle, QStringLiteral("Wczytaj podpisane Metadane ( JPK_VAT , Firma \"Kalder\" Sp. z o.o. , [2026-01-01 do 2026-01-31] )"));
    // No folder used for loading yet: the dialog starts where the document was just saved.
    QCOMPARE(load.fInitialDir, saveDir + QStringLiteral("/"));
    // Both settings keep the chosen folders with a trailing slash.
    QCOMPARE(Setting("SignTempSaveLocation")->AsString(), saveDir + QStringLiteral("/"));
    QCOMPARE(Setting("SignTempLoadLocation")->AsString(), loadDir + QStringLiteral("/"));
}

void TestKLJPKInitUpload::TrustedProfileStopsWhereTheUserStops_data()
{
    QTest::addColumn<bool>("saveChosen");
    QTest::addColumn<bool>("okPressed");
    QTest::addColumn<int>("pagesOpened");
    QTest::addColumn<int>("dialogs");
    // Each row stops at a later step: no save answer means no page and one dialog; Anuluj at the
    // message means one page and one dialog; an exhausted queue at the load dialog means one page
    // and two dialogs.
    QTest::newRow("save cancelled") << false << false << 0 << 1;
    QTest::newRow("message cancelled") << true << false << 1 << 1;
    QTest::newRow("load cancelled") << true << true << 1 << 2;
}

void TestKLJPKInitUpload::TrustedProfileStopsWhereTheUserStops()
{
    QFETCH(bool, saveChosen);
    QFETCH(bool, okPressed);
    QFETCH(int, pagesOpened);
    QFETCH(int, dialogs);
    TScriptedPresenter presenter;
    presenter.AnswerButton(okPressed ? QStringLiteral("OK") : QStringLiteral("Anuluj"));
    if (saveChosen)
        fChooser.Answers << fWork + QStringLiteral("/InitUpload.xml");
    TKLInitUploadWrk worker;
    Load(worker, SampleJpk(cCompany, cPeriod));
    Setting("SignMethod")->SetAsInteger(1);
    // Preset to a non-empty text to show a user stop clears the message, so 5 with an empty
    // message tells a stop apart from a failure.
    QString sExc = QStringLiteral("stare");
    QCOMPARE(worker.CreateInitUploadSigned(QString(), QStringLiteral("MY"), sExc), quint8(5));
    QVERIFY(sExc.isEmpty());
    QCOMPARE(fOpener.Opened.size(), pagesOpened);
    QCOMPARE(fChooser.Requests.size(), dialogs);
    QVERIFY(worker.InitUploadSigned().isEmpty());
}

void TestKLJPKInitUpload::TrustedProfileAddress()
{
    // The fixed path is appended to the host without doubling a trailing slash.
    QCOMPARE(TKLInitUploadWrk::TrustedProfileUrl(TKLInitUploadWrk::DefaultTrustedProfileHost),
             QStringLiteral("https://moj.gov.pl/uslugi/signer/upload?xFormsAppName=SIGNER"));
    QCOMPARE(TKLInitUploadWrk::TrustedProfileUrl(QStringLiteral("https://pz.example/")),
             QStringLiteral("https://pz.example/uslugi/signer/upload?xFormsAppName=SIGNER"));
    // A double quote in the host is percent-encoded as %22.
    const QString quoted = TKLInitUploadWrk::TrustedProfileUrl(QStringLiteral("https://pz.example/a\"b"));
    QVERIFY(!quoted.contains(QLatin1Char('"')));
    QVERIFY(quoted.contains(QStringLiteral("a%22b")));
    // Hosts that are not https are refused with EKLAPPError.
    QVERIFY_THROWS_EXCEPTION(EKLAPPError, (void)TKLInitUploadWrk::TrustedProfileUrl(QStringLiteral("http://moj.gov.pl")));
    QVERIFY_THROWS_EXCEPTION(EKLAPPError, (void)TKLInitUploadWrk::TrustedProfileUrl(QStringLiteral("file:///etc")));
}

void TestKLJPKInitUpload::TrustedProfileHostComesFromTheSetting()
{
    // The setting defaults to DefaultTrustedProfileHost.
    QCOMPARE(Setting("SignTrustedProfileHost")->AsString(), TKLInitUploadWrk::DefaultTrustedProfileHost);
    Setting("SignTrustedProfileHost")->SetAsString(QStringLiteral("https://pz.example"));
    Setting("SignMethod")->SetAsInteger(1);
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("Anuluj"));
    fChooser.Answers << fWork + QStringLiteral("/InitUpload.xml");
    TKLInitUploadWrk worker;
    Load(worker, SampleJpk(cCompany, cPeriod));
    QString sExc;
    QCOMPARE(worker.CreateInitUploadSigned(QString(), QStringLiteral("MY"), sExc), quint8(5));
    // A host without a trailing slash still gets exactly one slash before the path.
    QCOMPARE(fOpener.Opened, QStringList{QStringLiteral("https://pz.example/uslugi/signer/upload?xFormsAppName=SIGNER")});
}

void TestKLJPKInitUpload::DescriptionOfTheJpk_data()
{
    QTest::addColumn<QByteArray>("jpk");
    QTest::addColumn<QString>("expected");
    // Form code, name and period are joined with " , ".
    QTest::newRow("company and period") << SampleJpk(cCompany, cPeriod)
                                        << QStringLiteral("JPK_VAT , Firma \"Kalder\" Sp. z o.o. , [2026-01-01 do 2026-01-31]");
    // A person's name is first name and surname; the row has no period, so none is shown.
    QTest::newRow("person") << SampleJpk("<tns:ImiePierwsze>Anna</tns:ImiePierwsze><tns:Nazwisko>Nowak</tns:Nazwisko>", QByteArray())
                            << QStringLiteral("JPK_VAT , Anna Nowak");
    // A first name without a surname gives no name part at all.
    QTest::newRow("first name only") << SampleJpk("<tns:ImiePierwsze>Anna</tns:ImiePierwsze>", cPeriod)
                                     << QStringLiteral("JPK_VAT , [2026-01-01 do 2026-01-31]");
    // DataOd without DataDo gives no period part, leaving only the form code.
    QTest::newRow("bare form code") << SampleJpk(QByteArray(), "<tns:DataOd>2026-01-01</tns:DataOd>")
                                    << QStringLiteral("JPK_VAT");
}

void TestKLJPKInitUpload::DescriptionOfTheJpk()
{
    QFETCH(QByteArray, jpk);
    QFETCH(QString, expected);
    QBuffer stream(&jpk);
    QVERIFY(stream.open(QIODevice::ReadOnly));
    // JPKDescription reads the document from any open device.
    QCOMPARE(TKLInitUploadWrk::JPKDescription(stream), expected);
}

void TestKLJPKInitUpload::DescriptionRefusesEntityDeclarations()
{
    // A DOCTYPE declaring nested entities must raise EKLXmlError rather than be expanded.
    QByteArray jpk = "<?xml version=\"1.0\"?>\n<!DOCTYPE JPK [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n"
                     "<JPK><Naglowek><KodFormularza>&b;</KodFormularza></Naglowek></JPK>";
    QBuffer stream(&jpk);
    QVERIFY(stream.open(QIODevice::ReadOnly));
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, (void)TKLInitUploadWrk::JPKDescription(stream));
}

// No GUI application is created; every dialog goes through the scripted doubles.
QTEST_GUILESS_MAIN(TestKLJPKInitUpload)
#include "TestKLJPKInitUpload.moc"
