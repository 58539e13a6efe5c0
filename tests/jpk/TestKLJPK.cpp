/*
 * Runs the JPK sending chain against a loopback gateway that is started once for the suite.
 * TKLInitUploadSignedWrk posts the signed InitUpload document and parses the upload instructions.
 * TKLPutBlobWrk then puts each package part to the address given for it, TKLFinishUploadWrk posts
 * the reference number with the blob names, and TKLStatusWrk asks for the receipt. TKLSendJPK runs
 * these stages in order behind a preparer, reporting each step to an OnJPKStep handler and a
 * TSendJPKDetails record. init clears the gateway's faults and log before every test, and faults
 * or an answer editor inject failures at a chosen stage.
 */
#include "jpk/KLJPK.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "jpk/KLJPKInitUpload.h"
#include "platform/TCertStore.h"
#include "tests/support/TestToken.h"
#include "tests/support/LoopbackGateway.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestUploadPackage.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

namespace {

// The prepared sending the requests read: a package built by the test support's own packer.
class TFileUploadSource : public TKLUploadSource
{
public:
    // The package is moved in, so the source keeps the part paths and names for its whole life.
    explicit TFileUploadSource(TTestUploadPackage package)
        : fPackage(std::move(package))
    {
    }
    // Returned exactly as packed, so tests can compare the body the gateway received with it byte
    // for byte.
    QByteArray InitUploadSigned() const override { return fPackage.InitUpload; }
    // Counted from the part paths. PartName indexes the names list, which must be the same length.
    qsizetype PartCount() const override { return fPackage.PartPaths.size(); }
    QString PartName(qsizetype index) const override { return fPackage.PartNames.at(index); }
    std::unique_ptr<QIODevice> OpenPart(qsizetype index) const override
    {
        // Each call opens a new file, so a part can be read more than once. A failed open throws
        // Exception with the file name rather than returning null.
        auto file = std::make_unique<QFile>(fPackage.PartPaths.at(index));
        if (!file->open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("cannot open %1").arg(file->fileName()));
        return file;
    }
    // Lets tests reach the packed InitUpload to compare against.
    const TTestUploadPackage& Package() const { return fPackage; }

private:
    TTestUploadPackage fPackage;
};

// The first stage of a sending, scripted: it packs with the test support's packer, or answers
// with the code a test asks for, as the InitUpload worker would.
class TScriptedPreparer : public TKLUploadPreparer
{
public:
    // Stands in for the first stage of TKLSendJPK. It keeps the loaded JPK bytes and, when asked
    // for the signed InitUpload, packs them with the test packer in the given folder using the
    // gateway's certificate.
    TScriptedPreparer(QString folder, QByteArray gatewayCert)
        : fFolder(std::move(folder)), fGatewayCert(std::move(gatewayCert))
    {
    }
    // When nonzero, CreateInitUploadSigned returns this code without packing. SenderFailurePaths
    // uses 1 to 5 and 9 to reach each preparer outcome.
    int ForcedResult = 0;
    // Copied into sExc by every CreateInitUploadSigned call, successful ones included.
    QString ForcedText;
    // The name the sender passed to LoadJPK. Given an empty name, the sender is expected to pass
    // "JPK.xml".
    QString LoadedName;

    // A null or empty stream returns 1 and leaves any earlier data untouched. Otherwise every byte
    // from the current position onward is kept.
    int LoadJPK(QIODevice* pJPKStream, const QString& sJPKFileName, QString& sExc) override
    {
        sExc.clear();
        if (!pJPKStream || pJPKStream->size() == 0)
            return 1;
        fJpk = pJPKStream->readAll();
        LoadedName = sJPKFileName;
        return 0;
    }
    // The order matters. The forced text and code come first, then an empty JPK gives 1, and only
    // after that is a package built with the current part size, replacing any earlier package.
    int CreateInitUploadSigned(const QString&, const QString&, QString& sExc) override
    {
        sExc = ForcedText;
        if (ForcedResult != 0)
            return ForcedResult;
        if (fJpk.isEmpty())
            return 1;
        fPackage = std::make_unique<TFileUploadSource>(TTestUploadPackage::Make(fFolder, LoadedName, fJpk, fPartSize, fGatewayCert));
        return 0;
    }
    // The part size set through the sender's params reaches the packer here; ParamsReachTheWorkers
    // reads it back.
    qint64 ZipPartsSize() const override { return fPartSize; }
    void SetZipPartsSize(qint64 value) override { fPartSize = value; }
    // Restores the default part size and drops both the input and the package, as in a fresh
    // preparer.
    void Clear() override
    {
        fPartSize = TJPKParams::DefaultZipPartSize;
        ClearInputData();
        ClearOutputData();
    }
    void ClearInputData() override { fJpk.clear(); }
    void ClearOutputData() override { fPackage.reset(); }
    // Without a package these report an empty document and no parts, so a sender can see that
    // nothing was prepared.
    QByteArray InitUploadSigned() const override { return fPackage ? fPackage->InitUploadSigned() : QByteArray(); }
    qsizetype PartCount() const override { return fPackage ? fPackage->PartCount() : 0; }
    // These dereference the package directly. They may only be called after CreateInitUploadSigned
    // has built one, with an index below PartCount.
    QString PartName(qsizetype index) const override { return fPackage->PartName(index); }
    std::unique_ptr<QIODevice> OpenPart(qsizetype index) const override { return fPackage->OpenPart(index); }

private:
    QString fFolder;
    QByteArray fGatewayCert;
    QByteArray fJpk;
    qint64 fPartSize = TJPKParams::DefaultZipPartSize;
    std::unique_ptr<TFileUploadSource> fPackage;
};

// Picks the logged requests with the given method whose path starts with pathStart, keeping the
// gateway's log order.
QList<TLoopbackGateway::TLogEntry> Requests(const TLoopbackGateway& gateway, const QByteArray& method, const QString& pathStart)
{
    QList<TLoopbackGateway::TLogEntry> found;
    for (const auto& entry : gateway.Log())
        if (entry.Method == method && entry.Path.startsWith(pathStart))
            found.append(entry);
    return found;
}

// An empty expected start means the text must be empty.
bool StartsWith(const QString& text, const QString& start)
{
    // Example: StartsWith("abc", "") is false, while StartsWith("", "") is true.
    return start.isEmpty() ? text.isEmpty() : text.startsWith(start);
}

// Header names are compared without regard to case, and the first match wins. An absent header
// reads as empty, the same as an empty value.
QByteArray Header(const TLoopbackGateway::TLogEntry& entry, const QByteArray& name)
{
    for (const auto& [key, value] : entry.Headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return QByteArray();
}

}  // namespace

// Lets TFault be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(TLoopbackGateway::TFault)

class TestKLJPK : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void RequestAddresses_data();
    void RequestAddresses();
    void GatewayAddressesComeFromTheSettings();
    void ReceiptCodeListsClassifyCodes_data();
    void ReceiptCodeListsClassifyCodes();
    void UploadInstructionsParserReportsMissingKeys_data();
    void UploadInstructionsParserReportsMissingKeys();
    void ErrorParsersFollowTheirKeyRules_data();
    void ErrorParsersFollowTheirKeyRules();

    void WorkersCarryAPackageThroughTheGateway();
    void InitUploadSignedAnswers_data();
    void InitUploadSignedAnswers();
    void InitUploadSignedWithoutSourceSendsNothing();
    void RefusedPartStopsTheUploads();
    void BlobFailures_data();
    void BlobFailures();
    void MissingContentMd5IsSentEmpty();
    void FinishUploadAnswers_data();
    void FinishUploadAnswers();
    void FinishUploadNeedsReferenceAndBlobs();
    void StatusAnswers_data();
    void StatusAnswers();
    void StatusEscapesTheReferenceNumber();

    void NamesAndDetailsText();
    void ParamsReachTheWorkers();
    void SenderCarriesAJpkToTheGateway();
    void SignedSendingIsReassembledAndReceipted();
    void SenderFailurePaths_data();
    void SenderFailurePaths();
    void StepHandlerExceptionEndsTheSending();

private:
    void Connect(THttpClient& client) const;
    static void ExpectStall(THttpClient& client);
    void Point(TKLInitUploadSignedWrk& worker) const;
    // The sender owns the preparer, so discarding the result would also leave the handed-back
    // preparer pointer dangling.
    [[nodiscard]] std::unique_ptr<TKLSendJPK> MakeSender(TScriptedPreparer** preparer = nullptr) const;
    // Posts the document and returns the worker holding the gateway's instructions.
    void PrepareUpload(TKLInitUploadSignedWrk& worker, const TFileUploadSource& source);

    // Created in initTestCase and kept for the run; its folders hold the packages and sample
    // files.
    std::unique_ptr<TTestEnvironment> fEnvironment;
    std::unique_ptr<TLoopbackGateway> fGateway;
    // Built once with a part size that gives exactly three parts. Tests that edit the first and
    // third instructions rely on that count.
    std::unique_ptr<TFileUploadSource> fThreeParts;
    // A 200 KiB sample document. It is the source of fThreeParts and of the streams handed to the
    // sender.
    QByteArray fJpk;
};

// Starts the gateway with signature checks off, since the test packer's InitUpload documents are
// not signed. It then packs the sample twice to get three parts.
void TestKLJPK::initTestCase()
{
    fEnvironment = std::make_unique<TTestEnvironment>();
    fGateway = std::make_unique<TLoopbackGateway>();
    fGateway->SetSignatureRequired(false);
    // A stalled answer is held until the next test clears the faults: the client's own limit is
    // always what ends it, however loaded the machine.
    fGateway->SetStallLimitSec(600);
    fGateway->Start();
    fJpk = SampleJpk(200 * 1024);
    // A first packing tells the archive's size; a third of it (rounded up) gives three parts.
    const QString folder = fEnvironment->NewFolder(QStringLiteral("package"));
    (void)TTestUploadPackage::Make(folder, QStringLiteral("JPK_VAT.xml"), fJpk, 1 << 30, fGateway->GatewayCertPem());
    const qint64 archiveSize = QFileInfo(folder + QStringLiteral("/JPK_VAT.xml.zip")).size();
    // With archive size s and part size s/3 + 1, three parts exceed s while two fall short, for
    // any s of a few bytes or more. For s = 300 000 the part size is 100 001, giving parts of 100
    // 001, 100 001 and 99 998 bytes.
    fThreeParts = std::make_unique<TFileUploadSource>(TTestUploadPackage::Make(
        folder, QStringLiteral("JPK_VAT.xml"), fJpk, archiveSize / 3 + 1, fGateway->GatewayCertPem()));
    QCOMPARE(fThreeParts->PartCount(), 3);
}

// Runs before each test function and each data row, so faults and logged requests never carry over
// from one row to the next.
void TestKLJPK::init()
{
    fGateway->ClearFaults();
    fGateway->ClearLog();
}

void TestKLJPK::Connect(THttpClient& client) const
{
    // The gateway serves HTTPS under its own CA, which the client must be told to trust. A client
    // without this fails in transport.
    client.SetExtraCaFile(fGateway->CaFile());
    // Room for a slow, loaded machine running the sanitizer build; only a client that meets a
    // stalled answer gets the short limit (ExpectStall).
    client.SetLowSpeedTimeSec(300);
    client.SetTotalTimeoutSec(900);
}

void TestKLJPK::ExpectStall(THttpClient& client)
{
    // The gateway holds the stalled answer far longer, so this limit always ends it.
    client.SetLowSpeedTimeSec(2);
}

// Workers start in test mode, so the gateway is given as the test address.
void TestKLJPK::Point(TKLInitUploadSignedWrk& worker) const
{
    Connect(worker.HttpSBB());
    worker.SetServerTestAddr(fGateway->BaseUrl());
}

// Asserts only transport success and status 200. Callers then get a worker holding parsed
// instructions for the three parts.
void TestKLJPK::PrepareUpload(TKLInitUploadSignedWrk& worker, const TFileUploadSource& source)
{
    Point(worker);
    QString text;
    // SendIUSRequest takes a non-const source pointer, while the test keeps its sources const.
    QCOMPARE(worker.SendIUSRequest(const_cast<TFileUploadSource*>(&source), text), iussrOk);
    QVERIFY2(worker.Response().StatusCode == 200, qPrintable(worker.Response().JSON));
}

// Address rules. The base may end with a slash or not and is joined with exactly one. FinishUpload
// on an empty base gives an empty address, but InitUploadSigned still appends its query when
// validation is on. Status appends the reference as one escaped path segment, or nothing when the
// reference is empty.
void TestKLJPK::RequestAddresses_data()
{
    QTest::addColumn<int>("kind");  // 0 InitUploadSigned, 1 FinishUpload, 2 Status
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("flag");  // ValidateQSig, or the test gateway
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("expected");
    QTest::newRow("FinishUpload, base without /") << 1 << "https://h" << true << "" << "https://h/api/Storage/FinishUpload";
    QTest::newRow("FinishUpload, base with /") << 1 << "https://h/" << true << "" << "https://h/api/Storage/FinishUpload";
    QTest::newRow("FinishUpload, empty base") << 1 << "" << true << "" << "";
    QTest::newRow("InitUploadSigned, validation") << 0 << "https://h/" << true << ""
        << "https://h/api/Storage/InitUploadSigned?enableValidateQualifiedSignature=true";
    QTest::newRow("InitUploadSigned, no validation") << 0 << "https://h" << false << "" << "https://h/api/Storage/InitUploadSigned";
    QTest::newRow("InitUploadSigned, empty base") << 0 << "" << true << "" << "?enableValidateQualifiedSignature=true";
    QTest::newRow("Status") << 2 << "https://h/" << true << "0a1b2c" << "https://h/api/Storage/Status/0a1b2c";
    QTest::newRow("Status, no reference") << 2 << "https://h" << true << "" << "https://h/api/Storage/Status";
    // Slash, question mark and hash are percent-encoded. So "../x?y#z" cannot climb the path or
    // start a query or fragment.
    QTest::newRow("Status, hostile reference") << 2 << "https://h" << true << "../x?y#z" << "https://h/api/Storage/Status/..%2Fx%3Fy%23z";
}

void TestKLJPK::RequestAddresses()
{
    QFETCH(int, kind);
    QFETCH(QString, base);
    QFETCH(bool, flag);
    QFETCH(QString, reference);
    QFETCH(QString, expected);
    // A fresh InitUploadSigned worker defaults to the built-in test address with signature
    // validation on.
    if (kind == 0) {
        TKLInitUploadSignedWrk worker;
        QCOMPARE(worker.HttpAddr(), KLJPKDefaultServerTestAddr + QStringLiteral("/api/Storage/InitUploadSigned?enableValidateQualifiedSignature=true"));
        worker.SetServerTestAddr(base);
        worker.SetValidateQSig(flag);
        QCOMPARE(worker.HttpAddr(), expected);
        // Leaving test mode switches to the production address, and the validation query follows
        // it there.
        worker.SetTestMode(false);
        worker.SetServerAddr(QStringLiteral("https://p"));
        QVERIFY(worker.HttpAddr().startsWith(QStringLiteral("https://p/api/Storage/InitUploadSigned")));
    } else if (kind == 1) {
        TKLFinishUploadWrk worker;
        QCOMPARE(worker.HttpAddr(), KLJPKDefaultServerTestAddr + QStringLiteral("/api/Storage/FinishUpload"));
        worker.SetServerTestAddr(base);
        QCOMPARE(worker.HttpAddr(), expected);
    } else {
        TKLStatusWrk worker;
        // The status worker is taken out of test mode so that the row's base becomes the address
        // used.
        worker.SetTestMode(false);
        worker.SetServerAddr(base);
        worker.SetReferenceNumber(reference);
        QCOMPARE(worker.HttpAddr(), expected);
    }
}

// Gateway settings in AppParams become the defaults of every worker created afterwards: both
// addresses and the CA file. The test address is trimmed, and the production address keeps its
// trailing slash in params yet is still joined with one slash. Once the settings are blanked,
// workers fall back to the built-in defaults. AppParams is reset at the end so later tests run
// without settings.
void TestKLJPK::GatewayAddressesComeFromTheSettings()
{
    AppParams = std::make_unique<TAppParams>(apstReg, QString());
    DeclareParams(*AppParams, {{QStringLiteral("Gate\\ServerAddr"), GatewayServerAddrSetting, apntStr, QStringLiteral("https://prod.example/")},
                               {QStringLiteral("Gate\\ServerTestAddr"), GatewayServerTestAddrSetting, apntStr, QStringLiteral(" https://test.example ")},
                               {QStringLiteral("Gate\\CAFile"), GatewayCaFileSetting, apntStr, QStringLiteral("/etc/vantor/ca.pem")}});
    {
        TKLFinishUploadWrk finish;
        QCOMPARE(finish.HttpAddr(), QStringLiteral("https://test.example/api/Storage/FinishUpload"));
        finish.SetTestMode(false);
        QCOMPARE(finish.HttpAddr(), QStringLiteral("https://prod.example/api/Storage/FinishUpload"));
        QCOMPARE(finish.HttpSBB().ExtraCaFile(), QStringLiteral("/etc/vantor/ca.pem"));
        TKLStatusWrk status;
        QCOMPARE(status.ServerTestAddr(), QStringLiteral("https://test.example"));
        QCOMPARE(status.HttpSBB().ExtraCaFile(), QStringLiteral("/etc/vantor/ca.pem"));
        TKLPutBlobWrk blobs;
        QCOMPARE(blobs.HttpSBB().ExtraCaFile(), QStringLiteral("/etc/vantor/ca.pem"));
        auto sender = MakeSender();
        // Clear on the sender reloads from the settings, so the settings survive it.
        sender->Clear();
        QCOMPARE(sender->Params().ServerAddr(), QStringLiteral("https://prod.example/"));
        QCOMPARE(sender->Params().HttpCaFile(), QStringLiteral("/etc/vantor/ca.pem"));
        QCOMPARE(sender->InitUploadSignedWrk().HttpSBB().ExtraCaFile(), QStringLiteral("/etc/vantor/ca.pem"));
    }
    for (const QString& name : {GatewayServerAddrSetting, GatewayServerTestAddrSetting, GatewayCaFileSetting})
        AppParams->ByName(name)->SetAsString(QString());
    TKLInitUploadSignedWrk empty;
    QCOMPARE(empty.ServerAddr(), KLJPKDefaultServerAddr);
    QCOMPARE(empty.ServerTestAddr(), KLJPKDefaultServerTestAddr);
    QVERIFY(empty.HttpSBB().ExtraCaFile().isEmpty());
    AppParams.reset();
}

// Each code is expected in at most one list. 120 and 303 are pending, 200 comes with a receipt,
// and 300 and 426 are errors; 199 and 416 are in none.
void TestKLJPK::ReceiptCodeListsClassifyCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("list");  // 0 none, 1 pending, 2 receipt, 3 error
    QTest::newRow("303") << "303" << 1;
    QTest::newRow("120") << "120" << 1;
    QTest::newRow("300") << "300" << 3;
    QTest::newRow("426") << "426" << 3;
    QTest::newRow("200") << "200" << 2;
    QTest::newRow("199") << "199" << 0;
    QTest::newRow("416 is not listed") << "416" << 0;
}

void TestKLJPK::ReceiptCodeListsClassifyCodes()
{
    QFETCH(QString, code);
    QFETCH(int, list);
    QCOMPARE(GatewayStatusPendingCodes().contains(code), list == 1);
    QCOMPARE(GatewayStatusUPOCodes().contains(code), list == 2);
    QCOMPARE(GatewayStatusErrorCodes().contains(code), list == 3);
    // The error list holds exactly 25 codes.
    QCOMPARE(GatewayStatusErrorCodes().size(), 25);
}

// Parser results: 0 for complete input, and 3 for missing keys, named in the order met and
// repeated per element. 1 means a value of the wrong type and comes with the conversion message; 2
// means the body is not a JSON object. Instructions read before a failure stay in the list, so the
// "second lacks Url" row keeps both elements.
void TestKLJPK::UploadInstructionsParserReportsMissingKeys_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("instructions");
    const QString first = QStringLiteral("{\"BlobName\":\"b1\",\"FileName\":\"f1\",\"Url\":\"https://u/1\",\"Method\":\"PUT\",\"HeaderList\":[{\"Key\":\"x-ms-blob-type\",\"Value\":\"BlockBlob\"}]}");
    QTest::newRow("complete") << QStringLiteral("{\"ReferenceNumber\":\"R1\",\"TimeoutInSec\":900,\"RequestToUploadFileList\":[%1]}").arg(first)
                              << 0 << "" << 1;
    QTest::newRow("empty list") << QStringLiteral("{\"ReferenceNumber\":\"R1\",\"TimeoutInSec\":900,\"RequestToUploadFileList\":[]}")
                                << 0 << "" << 0;
    QTest::newRow("second lacks Url")
        << QStringLiteral("{\"ReferenceNumber\":\"R1\",\"TimeoutInSec\":900,\"RequestToUploadFileList\":[%1,{\"BlobName\":\"b2\",\"FileName\":\"f2\",\"Method\":\"PUT\",\"HeaderList\":[]}]}").arg(first)
        << 3 << "Url" << 2;
    QTest::newRow("two elements lack Method")
        << QStringLiteral("{\"ReferenceNumber\":\"R1\",\"TimeoutInSec\":900,\"RequestToUploadFileList\":[{\"BlobName\":\"b\",\"FileName\":\"f\",\"Url\":\"u\",\"HeaderList\":[]},{\"BlobName\":\"b\",\"FileName\":\"f\",\"Url\":\"u\",\"HeaderList\":[]}]}")
        << 3 << "Method,Method" << 2;
    // An empty object names the three top-level keys in document order and yields no instructions.
    QTest::newRow("everything missing") << QStringLiteral("{}") << 3 << "ReferenceNumber,TimeoutInSec,RequestToUploadFileList" << 0;
    QTest::newRow("TimeoutInSec not a number") << QStringLiteral("{\"ReferenceNumber\":\"R1\",\"TimeoutInSec\":\"abc\",\"RequestToUploadFileList\":[]}")
                                               << 1 << "'abc' is not a valid integer value" << 0;
    QTest::newRow("array") << QStringLiteral("[1,2]") << 2 << "" << 0;
    QTest::newRow("not JSON") << QStringLiteral("<html>") << 2 << "" << 0;
}

void TestKLJPK::UploadInstructionsParserReportsMissingKeys()
{
    QFETCH(QString, json);
    QFETCH(int, result);
    QFETCH(QString, text);
    QFETCH(int, instructions);
    TKLInitUploadSignedWrk worker;
    worker.Response().JSON = json;
    // Preset so the comparison proves the parser overwrites sExc, clearing it on success.
    QString sExc = QStringLiteral("stale");
    QCOMPARE(worker.ParseUploadInstructions(sExc), result);
    QCOMPARE(sExc, text);
    QCOMPARE(worker.Response().RequestToUploadFileList.size(), instructions);
    if (instructions > 0)
        QCOMPARE(worker.Response().ReferenceNumber, QStringLiteral("R1"));
    // The first element is read in full, and the second keeps what it had, with an empty Url.
    if (text == u"Url") {
        QCOMPARE(worker.Response().RequestToUploadFileList[0].Url, QStringLiteral("https://u/1"));
        QCOMPARE(worker.Response().RequestToUploadFileList[0].HeaderList.size(), 1);
        QCOMPARE(worker.Response().RequestToUploadFileList[1].BlobName, QStringLiteral("b2"));
        QVERIFY(worker.Response().RequestToUploadFileList[1].Url.isEmpty());
    }
}

// Required keys depend on the status. A 500 answer needs Message and RequestId. A 400 from
// InitUploadSigned also needs Code, while Errors may be missing. A JSON array is not an error
// object and gives result 2.
void TestKLJPK::ErrorParsersFollowTheirKeyRules_data()
{
    QTest::addColumn<int>("worker");  // 0 InitUploadSigned, 2 Status
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    QTest::newRow("IUS 500 missing both") << 0 << 500 << "{\"Other\":1}" << 3 << "Message,RequestId";
    QTest::newRow("IUS 400 without Errors") << 0 << 400 << "{\"Message\":\"M\",\"Code\":120,\"RequestId\":\"Q\"}" << 0 << "";
    QTest::newRow("IUS 400 without Code") << 0 << 400 << "{\"Message\":\"M\",\"RequestId\":\"Q\"}" << 3 << "Code";
    QTest::newRow("Status 500 missing both") << 2 << 500 << "{}" << 3 << "Message,RequestId";
    QTest::newRow("Status 400 array") << 2 << 400 << "[]" << 2 << "";
}

void TestKLJPK::ErrorParsersFollowTheirKeyRules()
{
    QFETCH(int, worker);
    QFETCH(int, status);
    QFETCH(QString, json);
    QFETCH(int, result);
    QFETCH(QString, text);
    QString sExc;
    if (worker == 0) {
        TKLInitUploadSignedWrk iu;
        iu.Response().JSON = json;
        QCOMPARE(iu.ParseErrorResponse(status, sExc), result);
        if (result == 0) {
            // The numeric Code 120 is kept as the string "120".
            QCOMPARE(iu.Response().Code, QStringLiteral("120"));
            QVERIFY(iu.Response().Errors.isEmpty());
        }
    } else {
        // Status errors are reached through the gateway so the worker's own dispatch is used.
        fGateway->SetStatusFault(TLoopbackGateway::TFault{TLoopbackGateway::TFaultKind::Answer, status, json.toUtf8()});
        TKLStatusWrk st;
        Connect(st.HttpSBB());
        st.SetServerTestAddr(fGateway->BaseUrl());
        // The status worker maps its parser's 0 to ssrParseOk and any failure to ssrParseErr, with
        // the parser's text in sExc.
        QCOMPARE(st.SendStatusRequest(QStringLiteral("R"), sExc), result == 0 ? ssrParseOk : ssrParseErr);
    }
    QCOMPARE(sExc, text);
}

// Runs the four workers by hand through a whole sending, each handed the previous one. Checks the
// posted body and headers and one 201 PUT per instruction in order. Also checks the exact
// FinishUpload body, the document the gateway reassembled, and two status queries: the first
// pending, the second carrying the receipt.
void TestKLJPK::WorkersCarryAPackageThroughTheGateway()
{
    TKLInitUploadSignedWrk ius;
    PrepareUpload(ius, *fThreeParts);
    const auto post = Requests(*fGateway, "POST", QStringLiteral("/api/Storage/InitUploadSigned"));
    QCOMPARE(post.size(), 1);
    // Validation is on by default, so the query asks for qualified-signature checking.
    QCOMPARE(post.first().Query, QStringLiteral("enableValidateQualifiedSignature=true"));
    QCOMPARE(post.first().Body, fThreeParts->Package().InitUpload);
    QCOMPARE(Header(post.first(), "Accept-Charset"), QByteArray("utf-8"));
    QCOMPARE(ius.Response().RequestToUploadFileList.size(), fThreeParts->PartCount());
    QCOMPARE(ius.Response().TimeoutInSec, 900);

    TKLPutBlobWrk blobs;
    Connect(blobs.HttpSBB());
    QString text;
    // The blob worker reads the instructions and the reference number from the InitUploadSigned
    // worker it is given.
    QCOMPARE(blobs.SendPBRequest(&ius, text), pbsrOk);
    QCOMPARE(text, QString());
    QCOMPARE(blobs.RespStatusCode(), 201);
    QCOMPARE(blobs.RespStatusText(), QStringLiteral("Created"));
    QCOMPARE(blobs.ErrPartIdx(), -1);
    // The accessor's name is spelt as it is declared.
    QCOMPARE(blobs.ReferenceNumebr(), ius.Response().ReferenceNumber);
    const auto puts = Requests(*fGateway, "PUT", QStringLiteral("/blob/"));
    QCOMPARE(puts.size(), fThreeParts->PartCount());
    for (qsizetype i = 0; i < puts.size(); ++i) {
        QCOMPARE(puts[i].Status, 201);
        // Each PUT targets the blob named by the instruction with the same index.
        QCOMPARE(puts[i].Path.section(u'/', -1), ius.Response().RequestToUploadFileList[i].BlobName);
    }

    TKLFinishUploadWrk finish;
    Connect(finish.HttpSBB());
    // The trailing slash checks that joining still produces a single slash; the log lookup below
    // needs the exact path.
    finish.SetServerTestAddr(fGateway->BaseUrl() + u'/');
    QCOMPARE(finish.SendFURequest(&blobs, text), fusrParseOk);
    QCOMPARE(finish.HttpSBB().LastResponse().StatusCode, 200);
    const auto finishes = Requests(*fGateway, "POST", QStringLiteral("/api/Storage/FinishUpload"));
    QCOMPARE(finishes.size(), 1);
    QCOMPARE(finishes.first().Problem, QString());
    QStringList quoted;
    for (const QString& name : blobs.BlobNames())
        quoted.append(u'"' + name + u'"');
    // The body is compact JSON followed by CRLF, with the blob names in the order BlobNames
    // returns them.
    QCOMPARE(finishes.first().Body, QStringLiteral("{\"ReferenceNumber\":\"%1\",\"AzureBlobNameList\":[%2]}\r\n")
                                        .arg(ius.Response().ReferenceNumber, quoted.join(u','))
                                        .toUtf8());

    // The gateway unpacked exactly what was packed.
    const TLoopbackGateway::TUpload upload = fGateway->LastUpload();
    QVERIFY(upload.Finished);
    QCOMPARE(upload.Length, fJpk.size());
    QFile received(upload.JpkPath);
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), fJpk);

    TKLStatusWrk status;
    Connect(status.HttpSBB());
    status.SetServerTestAddr(fGateway->BaseUrl());
    // The gateway answers a reference's first status query with the pending code 120, and the next
    // one with 200 and the receipt.
    QCOMPARE(status.SendStatusRequest(ius.Response().ReferenceNumber, text), ssrParseOk);
    QCOMPARE(status.RespCode(), QStringLiteral("120"));
    QVERIFY(GatewayStatusPendingCodes().contains(status.RespCode()));
    QVERIFY(status.RespUPO().isEmpty());
    QCOMPARE(status.SendStatusRequest(ius.Response().ReferenceNumber, text), ssrParseOk);
    QCOMPARE(status.RespCode(), QStringLiteral("200"));
    QCOMPARE(status.RespDescription(), QStringLiteral("Przetwarzanie dokumentu zakończone poprawnie, pobierz UPO"));
    QCOMPARE(status.RespUPO(), fGateway->UpoFor(ius.Response().ReferenceNumber));
    QVERIFY(status.RespUPO().contains(QStringLiteral("Zażółć gęślą jaźń")));
    QVERIFY(!status.RespTimestamp().isEmpty());
    const auto queries = Requests(*fGateway, "GET", QStringLiteral("/api/Storage/Status/"));
    QCOMPARE(Header(queries.last(), "Accept"), QByteArray("application/json"));
    // The status GET carries a JSON Accept header and the literal content type "Query String".
    QCOMPARE(Header(queries.last(), "Content-Type"), QByteArray("Query String"));
}

// An HTTP error with a readable body still returns iussrOk. The worker reports the exchange as
// done and fills Message, Code, Errors and RequestId for the caller to judge. An unreadable 500
// gives iussrParseErr naming the missing keys, and a bare 404 is iussrOk with only a status text.
// A dropped connection or a stall gives iussrExc, and a stall leaves the status at -1 because no
// answer came.
void TestKLJPK::InitUploadSignedAnswers_data()
{
    QTest::addColumn<TLoopbackGateway::TFault>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("400") << TLoopbackGateway::JsonError(400, {{"Message", "Błąd weryfikacji pliku"}, {"Code", 120},
                                                              {"Errors", QJsonArray{"Pierwszy błąd", "Drugi"}}, {"RequestId", "req-1"}})
                         << int(iussrOk) << 400 << "" << "Błąd weryfikacji pliku" << QStringList{"Pierwszy błąd", "Drugi"};
    QTest::newRow("500") << TLoopbackGateway::JsonError(500, {{"Message", "Wewnętrzny błąd"}, {"RequestId", "req-2"}})
                         << int(iussrOk) << 500 << "" << "Wewnętrzny błąd" << QStringList();
    QTest::newRow("500 unreadable") << TLoopbackGateway::JsonError(500, {{"Text", "x"}})
                                    << int(iussrParseErr) << 500 << "Message,RequestId" << "" << QStringList();
    QTest::newRow("404") << TLoopbackGateway::Bare(404) << int(iussrOk) << 404 << "" << "" << QStringList();
    QTest::newRow("dropped") << TLoopbackGateway::Drop() << int(iussrExc) << 200
                             << "Komunikacja z serwerem 127.0.0.1:" << "" << QStringList();
    QTest::newRow("stalled") << TLoopbackGateway::Stall() << int(iussrExc) << -1
                             << "Przekroczono czas oczekiwania na odpowiedź serwera 127.0.0.1:" << "" << QStringList();
}

void TestKLJPK::InitUploadSignedAnswers()
{
    QFETCH(TLoopbackGateway::TFault, fault);
    QFETCH(int, result);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(QStringList, errors);
    fGateway->SetInitUploadFault(fault);
    TKLInitUploadSignedWrk worker;
    Point(worker);
    // Only the stalled row shortens the client's limit, so the other rows cannot time out on a
    // slow machine.
    if (fault.Kind == TLoopbackGateway::TFaultKind::Stall)
        ExpectStall(worker.HttpSBB());
    QString sExc;
    QCOMPARE(int(worker.SendIUSRequest(fThreeParts.get(), sExc)), result);
    QVERIFY2(StartsWith(sExc, text), qPrintable(sExc));
    QCOMPARE(worker.Response().StatusCode, status);
    QCOMPARE(worker.Response().Message, message);
    QCOMPARE(worker.Response().Errors, errors);
    if (status == 404) {
        QCOMPARE(worker.Response().StatusText, QStringLiteral("Not Found"));
        QVERIFY(worker.Response().JSON.isEmpty());
    }
    if (status == 400) {
        QCOMPARE(worker.Response().Code, QStringLiteral("120"));
        QCOMPARE(worker.Response().RequestId, QStringLiteral("req-1"));
    }
    // Transport failures also record a positive, fatal error in the client.
    if (result == iussrExc) {
        QVERIFY(worker.HttpSBBLastError().ErrorCode > 0);
        QVERIFY(worker.HttpSBBLastError().Fatal);
    }
}

void TestKLJPK::InitUploadSignedWithoutSourceSendsNothing()
{
    TKLInitUploadSignedWrk worker;
    Point(worker);
    QString sExc;
    // No source means no request is sent at all.
    QCOMPARE(worker.SendIUSRequest(nullptr, sExc), iussrNoIUWrkObj);
    QVERIFY(fGateway->Log().isEmpty());
}

// The last argument of BlobXmlError picks the part to refuse, here index 1, the second part. The
// worker stops there, so only two PUTs happen. It reads the error code and message from the
// storage service's XML error body.
void TestKLJPK::RefusedPartStopsTheUploads()
{
    TKLInitUploadSignedWrk ius;
    PrepareUpload(ius, *fThreeParts);
    fGateway->SetBlobFault(TLoopbackGateway::BlobXmlError(403, QStringLiteral("AuthenticationFailed"),
                                                          QStringLiteral("Podpis nie pasuje – żółw"), 1));
    TKLPutBlobWrk blobs;
    Connect(blobs.HttpSBB());
    QString sExc;
    QCOMPARE(blobs.SendPBRequest(&ius, sExc), pbsrErrParseOk);
    QCOMPARE(blobs.ErrPartIdx(), 1);
    QCOMPARE(blobs.RespStatusCode(), 403);
    QCOMPARE(blobs.RespErrCode(), QStringLiteral("AuthenticationFailed"));
    QCOMPARE(blobs.RespErrMessage(), QStringLiteral("Podpis nie pasuje – żółw"));
    QCOMPARE(Requests(*fGateway, "PUT", QStringLiteral("/blob/")).size(), 2);
}

// The TFault's last value is the index of the part it hits. An unreadable refusal gives
// pbsrErrParseErr, while a readable one, or a 200 in place of 201, gives pbsrErrParseOk. Transport
// failures give pbsrExc with no part index. An instruction naming a file not in the package fails
// before any PUT, and an empty Method stops at that part. The PUT counts show the worker stops at
// the failing part.
void TestKLJPK::BlobFailures_data()
{
    QTest::addColumn<TLoopbackGateway::TFault>("fault");
    QTest::addColumn<int>("edit");  // 0 none, 1 unknown file, 2 no Method in third, 3 capital blob-type key
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("errPart");
    QTest::addColumn<int>("puts");
    QTest::addColumn<QString>("text");
    QTest::newRow("500 empty body") << TLoopbackGateway::Bare(500, 0) << 0 << int(pbsrErrParseErr) << 0 << 1 << "";
    QTest::newRow("XML without Message") << TLoopbackGateway::TFault{TLoopbackGateway::TFaultKind::Answer, 400,
                                                                     "<Error><Code>X</Code></Error>", "application/xml", 0}
                                         << 0 << int(pbsrErrParseErr) << 0 << 1 << "";
    QTest::newRow("HTML refusal") << TLoopbackGateway::TFault{TLoopbackGateway::TFaultKind::Answer, 502,
                                                              "<html><body>Bad gateway</body>", "text/html", 1}
                                  << 0 << int(pbsrErrParseErr) << 1 << 2 << "";
    // Only 201 counts as success, so a 200 for the third part is a refusal with no error code or
    // message.
    QTest::newRow("200 instead of 201") << TLoopbackGateway::Bare(200, 2) << 0 << int(pbsrErrParseOk) << 2 << 3 << "";
    QTest::newRow("dropped") << TLoopbackGateway::Drop(1) << 0 << int(pbsrExc) << -1 << 2 << "Komunikacja z serwerem";
    QTest::newRow("stalled") << TLoopbackGateway::Stall(0) << 0 << int(pbsrExc) << -1 << 1 << "Przekroczono czas oczekiwania";
    QTest::newRow("unknown file") << TLoopbackGateway::TFault() << 1 << int(pbsrExc) << -1 << 0
                                  << "(Exception) Na liście plików do wysyłki nie znaleziono pliku o nazwie nieznany.aes.";
    QTest::newRow("no Method in third") << TLoopbackGateway::TFault() << 2 << int(pbsrErrSendParams) << 2 << 2
                                        << "Method - nie udało się odczytać metody wysyłki żądania PutBlob dla pliku nr 2.";
    // The blob type header appears twice, once in capitals, and all three parts still go through.
    QTest::newRow("blob type key in capitals") << TLoopbackGateway::TFault() << 3 << int(pbsrOk) << -1 << 3 << "";
}

void TestKLJPK::BlobFailures()
{
    QFETCH(TLoopbackGateway::TFault, fault);
    QFETCH(int, edit);
    QFETCH(int, result);
    QFETCH(int, errPart);
    QFETCH(int, puts);
    QFETCH(QString, text);
    QCOMPARE(fThreeParts->PartCount(), 3);
    // The editor rewrites the gateway's InitUploadSigned answer before it is sent. It always reads
    // elements 0 and 2, which the three-part package guarantees.
    fGateway->SetInitUploadAnswerEditor([edit](QJsonObject& answer) {
        QJsonArray list = answer.value(QStringLiteral("RequestToUploadFileList")).toArray();
        QJsonObject first = list[0].toObject();
        QJsonObject third = list[2].toObject();
        if (edit == 1)
            first.insert(QStringLiteral("FileName"), QStringLiteral("nieznany.aes"));
        if (edit == 2)
            third.insert(QStringLiteral("Method"), QString());
        if (edit == 3)
            first.insert(QStringLiteral("HeaderList"), QJsonArray{QJsonObject{{"Key", "X-MS-BLOB-TYPE"}, {"Value", "BlockBlob"}},
                                                                  first.value(QStringLiteral("HeaderList")).toArray()[0]});
        list[0] = first;
        list[2] = third;
        answer.insert(QStringLiteral("RequestToUploadFileList"), list);
    });
    TKLInitUploadSignedWrk ius;
    PrepareUpload(ius, *fThreeParts);
    fGateway->SetBlobFault(fault);
    TKLPutBlobWrk blobs;
    Connect(blobs.HttpSBB());
    if (fault.Kind == TLoopbackGateway::TFaultKind::Stall)
        ExpectStall(blobs.HttpSBB());
    QString sExc;
    QCOMPARE(int(blobs.SendPBRequest(&ius, sExc)), result);
    QVERIFY2(StartsWith(sExc, text), qPrintable(sExc));
    QCOMPARE(blobs.ErrPartIdx(), errPart);
    QCOMPARE(Requests(*fGateway, "PUT", QStringLiteral("/blob/")).size(), puts);
    if (result == pbsrErrParseOk && errPart == 2) {
        QCOMPARE(blobs.RespStatusCode(), 200);
        QVERIFY(blobs.RespErrCode().isEmpty());
        QVERIFY(blobs.RespErrMessage().isEmpty());
    }
}

// The gateway refuses part 1's empty MD5 with InvalidHeaderValue. That refusal proves the worker
// sent an empty value rather than the first part's.
void TestKLJPK::MissingContentMd5IsSentEmpty()
{
    // Without the MD5 header the storage service must not get the previous part's value.
    fGateway->SetInitUploadAnswerEditor([](QJsonObject& answer) {
        QJsonArray list = answer.value(QStringLiteral("RequestToUploadFileList")).toArray();
        QJsonObject second = list[1].toObject();
        second.insert(QStringLiteral("HeaderList"), QJsonArray{QJsonObject{{"Key", "x-ms-blob-type"}, {"Value", "BlockBlob"}}});
        list[1] = second;
        answer.insert(QStringLiteral("RequestToUploadFileList"), list);
    });
    TKLInitUploadSignedWrk ius;
    PrepareUpload(ius, *fThreeParts);
    TKLPutBlobWrk blobs;
    Connect(blobs.HttpSBB());
    QString sExc;
    QCOMPARE(blobs.SendPBRequest(&ius, sExc), pbsrErrParseOk);
    QCOMPARE(blobs.ErrPartIdx(), 1);
    QCOMPARE(blobs.RespErrCode(), QStringLiteral("InvalidHeaderValue"));
    const auto puts = Requests(*fGateway, "PUT", QStringLiteral("/blob/"));
    QCOMPARE(puts.size(), 2);
    QVERIFY(!Header(puts[0], "Content-MD5").isEmpty());
    QVERIFY(Header(puts[1], "Content-MD5").isEmpty());

    // On the wire the header is still there, with an empty value (the gateway's parser drops such
    // headers, so a plain server reads the bytes).
    TRawHttpServer raw("HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // A single instruction, aimed at the raw server and carrying only the blob type header.
    fGateway->SetInitUploadAnswerEditor([url = raw.Url()](QJsonObject& answer) {
        QJsonObject first = answer.value(QStringLiteral("RequestToUploadFileList")).toArray()[0].toObject();
        first.insert(QStringLiteral("Url"), url);
        first.insert(QStringLiteral("HeaderList"), QJsonArray{QJsonObject{{"Key", "x-ms-blob-type"}, {"Value", "BlockBlob"}}});
        answer.insert(QStringLiteral("RequestToUploadFileList"), QJsonArray{first});
    });
    TKLInitUploadSignedWrk single;
    PrepareUpload(single, *fThreeParts);
    TKLPutBlobWrk direct;
    Connect(direct.HttpSBB());
    QCOMPARE(direct.SendPBRequest(&single, sExc), pbsrOk);
    const QByteArray wire = raw.Received();
    // Headers are written as name, colon and value with no space. The empty Content-MD5 comes
    // right after the blob type header.
    QVERIFY2(wire.contains("\r\nx-ms-blob-type:BlockBlob\r\nContent-MD5:\r\n"), wire.left(400).constData());
}

// A JSON error answer gives fusrParseOk with its fields. A 500 without RequestId is still
// readable, though its Errors are not kept. An empty body or a missing Message gives fusrParseErr.
// An unexpected status such as 404 is raised as an exception naming the status, like a transport
// failure.
void TestKLJPK::FinishUploadAnswers_data()
{
    QTest::addColumn<TLoopbackGateway::TFault>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("400") << TLoopbackGateway::JsonError(400, {{"Message", "Błędna sesja"}, {"Errors", QJsonArray{"Brak części ż"}}, {"RequestId", "r4"}})
                         << int(fusrParseOk) << 400 << "" << "Błędna sesja" << "r4" << QStringList{"Brak części ż"};
    QTest::newRow("500 without RequestId") << TLoopbackGateway::JsonError(500, {{"Message", "Awaria"}, {"Errors", QJsonArray{"e"}}})
                                           << int(fusrParseOk) << 500 << "" << "Awaria" << "" << QStringList();
    QTest::newRow("400 empty") << TLoopbackGateway::Bare(400) << int(fusrParseErr) << 400 << "Uwaga! Brak treści do parsowania."
                               << "" << "" << QStringList();
    QTest::newRow("400 unreadable") << TLoopbackGateway::JsonError(400, {{"Errors", QJsonArray{}}}) << int(fusrParseErr) << 400
                                    << "Message" << "" << "" << QStringList();
    QTest::newRow("404") << TLoopbackGateway::Bare(404) << int(fusrExc) << 404
                         << "(Exception) Serwer JPK zwrócił niespodziewany kod statusu (404: Not Found) w odpowiedzi na żądanie FinishUpload."
                         << "" << "" << QStringList();
    QTest::newRow("dropped") << TLoopbackGateway::Drop() << int(fusrExc) << 200 << "Komunikacja z serwerem 127.0.0.1:"
                             << "" << "" << QStringList();
    QTest::newRow("stalled") << TLoopbackGateway::Stall() << int(fusrExc) << -1 << "Przekroczono czas oczekiwania"
                             << "" << "" << QStringList();
}

void TestKLJPK::FinishUploadAnswers()
{
    QFETCH(TLoopbackGateway::TFault, fault);
    QFETCH(int, result);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(QString, requestId);
    QFETCH(QStringList, errors);
    TKLInitUploadSignedWrk ius;
    PrepareUpload(ius, *fThreeParts);
    TKLPutBlobWrk blobs;
    Connect(blobs.HttpSBB());
    QString sExc;
    // The blobs are sent first, so FinishUpload has a real reference number and blob names. The
    // fault is set only afterwards, so it hits FinishUpload alone.
    QCOMPARE(blobs.SendPBRequest(&ius, sExc), pbsrOk);
    fGateway->SetFinishFault(fault);
    TKLFinishUploadWrk finish;
    Connect(finish.HttpSBB());
    if (fault.Kind == TLoopbackGateway::TFaultKind::Stall)
        ExpectStall(finish.HttpSBB());
    finish.SetServerTestAddr(fGateway->BaseUrl());
    QCOMPARE(int(finish.SendFURequest(&blobs, sExc)), result);
    QVERIFY2(StartsWith(sExc, text), qPrintable(sExc));
    QCOMPARE(finish.HttpSBB().LastResponse().StatusCode, status);
    QCOMPARE(finish.RespErrMessage(), message);
    QCOMPARE(finish.RespErrRequestId(), requestId);
    QCOMPARE(finish.RespErrErrors(), errors);
}

// FinishUpload checks its inputs before sending. A missing blob worker, a missing reference number
// or missing blob names each stop it, and no POST is made.
void TestKLJPK::FinishUploadNeedsReferenceAndBlobs()
{
    TKLFinishUploadWrk finish;
    Connect(finish.HttpSBB());
    finish.SetServerTestAddr(fGateway->BaseUrl());
    QString sExc;
    QCOMPARE(finish.SendFURequest(nullptr, sExc), fusrNoPBObj);
    fGateway->SetInitUploadAnswerEditor([](QJsonObject& answer) {
        answer.insert(QStringLiteral("RequestToUploadFileList"), QJsonArray());
    });
    TKLInitUploadSignedWrk ius;
    PrepareUpload(ius, *fThreeParts);
    TKLPutBlobWrk blobs;
    // With an empty instruction list the blob worker has nothing to send and keeps no reference
    // number, which FinishUpload then reports.
    QCOMPARE(blobs.SendPBRequest(&ius, sExc), pbsrNoFiles2Send);
    QCOMPARE(finish.SendFURequest(&blobs, sExc), fusrErrSendParams);
    QCOMPARE(sExc, QStringLiteral("Brak numeru referencyjnego."));
    // A blob worker that failed in transport (it does not trust the gateway) stays bound to the
    // instructions; emptying them leaves a reference number without blobs.
    TKLPutBlobWrk bound;
    fGateway->SetInitUploadAnswerEditor(nullptr);
    // The editor is removed first, so the same InitUploadSigned worker holds full instructions
    // again.
    PrepareUpload(ius, *fThreeParts);
    QCOMPARE(bound.SendPBRequest(&ius, sExc), pbsrExc);
    // Emptying the instructions after the failed PUTs leaves the reference but no blob names to
    // report.
    ius.Response().RequestToUploadFileList.clear();
    QCOMPARE(finish.SendFURequest(&bound, sExc), fusrErrSendParams);
    QCOMPARE(sExc, QStringLiteral("Nie udało się uzyskać nazw wysłanych blobów."));
    QVERIFY(Requests(*fGateway, "POST", QStringLiteral("/api/Storage/FinishUpload")).isEmpty());
}

// A 400 with a JSON body is parsed and returned as ssrParseOk. A 200 lacking Timestamp, or with no
// body at all, fails parsing. An unexpected 401 is raised as an exception naming the status.
void TestKLJPK::StatusAnswers_data()
{
    QTest::addColumn<TLoopbackGateway::TFault>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("400") << TLoopbackGateway::JsonError(400, {{"Message", "Zły numer"}, {"Errors", QJsonArray{"a", "ą"}}, {"RequestId", "s1"}})
                         << int(ssrParseOk) << "" << "Zły numer" << QStringList{"a", "ą"};
    QTest::newRow("200 without Timestamp") << TLoopbackGateway::JsonError(200, {{"Code", 120}, {"Description", "d"}, {"Details", ""}})
                                           << int(ssrParseErr) << "Timestamp" << "" << QStringList();
    QTest::newRow("200 empty") << TLoopbackGateway::Bare(200) << int(ssrParseErr) << "Uwaga! Brak treści do parsowania." << ""
                               << QStringList();
    QTest::newRow("401") << TLoopbackGateway::Bare(401) << int(ssrExc)
                         << "(Exception) Serwer JPK zwrócił niespodziewany kod statusu (401: Unauthorized) w odpowiedzi na żądanie Status."
                         << "" << QStringList();
    QTest::newRow("stalled") << TLoopbackGateway::Stall() << int(ssrExc) << "Przekroczono czas oczekiwania" << "" << QStringList();
}

void TestKLJPK::StatusAnswers()
{
    QFETCH(TLoopbackGateway::TFault, fault);
    QFETCH(int, result);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(QStringList, errors);
    fGateway->SetStatusFault(fault);
    TKLStatusWrk status;
    Connect(status.HttpSBB());
    if (fault.Kind == TLoopbackGateway::TFaultKind::Stall)
        ExpectStall(status.HttpSBB());
    status.SetServerTestAddr(fGateway->BaseUrl());
    QString sExc;
    QCOMPARE(int(status.SendStatusRequest(QStringLiteral("0123abcd"), sExc)), result);
    QVERIFY2(StartsWith(sExc, text), qPrintable(sExc));
    QCOMPARE(status.RespMessage(), message);
    QCOMPARE(status.RespErrors(), errors);
    // A code is left behind only by a failed parse of a 200 answer; the error rows carry none.
    QVERIFY(status.RespCode().isEmpty() || result == ssrParseErr);
    // An empty reference is refused before any request is made.
    QCOMPARE(status.SendStatusRequest(QString(), sExc), ssrNoRefNo);
}

// The reference is percent-encoded as UTF-8, with "ż" becoming "%C5%BC", so it stays a single
// segment. The gateway treats it as an unknown session, not as a FinishUpload call.
void TestKLJPK::StatusEscapesTheReferenceNumber()
{
    TKLStatusWrk status;
    Connect(status.HttpSBB());
    status.SetServerTestAddr(fGateway->BaseUrl());
    QString sExc;
    QCOMPARE(status.SendStatusRequest(QStringLiteral("../FinishUpload?x=ż"), sExc), ssrParseOk);
    const auto log = fGateway->Log();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().Path, QStringLiteral("/api/Storage/Status/..%2FFinishUpload%3Fx%3D%C5%BC"));
    QCOMPARE(status.RespMessage(), QStringLiteral("Nieprawidłowy numer referencyjny"));
    QCOMPARE(status.RespErrors(), QStringList{QStringLiteral("Nie znaleziono sesji: ../FinishUpload?x=ż")});
}

// The sender owns the preparer, and the raw pointer handed back through preparer stays valid only
// while the sender lives.
std::unique_ptr<TKLSendJPK> TestKLJPK::MakeSender(TScriptedPreparer** preparer) const
{
    auto scripted = std::make_unique<TScriptedPreparer>(fEnvironment->NewFolder(QStringLiteral("sending")), fGateway->GatewayCertPem());
    if (preparer)
        *preparer = scripted.get();
    auto sender = std::make_unique<TKLSendJPK>(std::move(scripted));
    sender->Params().SetServerTestAddr(fGateway->BaseUrl());
    sender->Params().SetHttpCaFile(fGateway->CaFile());
    // The status worker is not part of the sender, so only these three clients are set up.
    for (THttpClient* client : {&sender->InitUploadSignedWrk().HttpSBB(), &sender->PutBlobWrk().HttpSBB(),
                                &sender->FinishUploadWrk().HttpSBB()})
        Connect(*client);
    return sender;
}

// Name tables map enum values to Polish texts and back; a value with no name gives "#NA". Step
// names are the identifiers themselves, and SendStep2Str falls back to the number. Details2String
// writes "Key: value" lines joined by CRLF, with ErrErrors last and each error on its own line.
void TestKLJPK::NamesAndDetailsText()
{
    QCOMPARE(JPKSendResultNames().Name(jpksrNone), QStringLiteral("Brak"));
    QCOMPARE(JPKSendResultNames().Name(jpksrOK), QStringLiteral("Wysyłka pliku JPK zakończona poprawnie (plik został zapisany na serwerze)"));
    QCOMPARE(JPKSendResultNames().Name(jpksrFUReqErr), QStringLiteral("Serwer JPK w odpowiedzi na wysłane żądanie FinishUpload nie zwrócił kodu 200 (OK)"));
    QCOMPARE(JPKSendResultNames().Name(TJPKSendResult(25)), QStringLiteral("#NA"));
    QCOMPARE(JPKSendResultNames().Enum(QStringLiteral("Brak JPK do podpisania i wysłania")), jpksrNoJPK);
    QVERIFY(JPKSendResultNames().HasEnum(jpksrFUReqErr));
    QCOMPARE(SendJPKStepNames().Name(sjpksntPutBlobFinished), QStringLiteral("sjpksntPutBlobFinished"));
    QCOMPARE(SendJPKStepNames().Name(sjpksntFinishUploadFinished), QStringLiteral("sjpksntFinishUploadFinished"));
    QCOMPARE(TSendJPKDetails::SendResult2Str(jpksrPartSendErrParseErr), QStringLiteral("jpksrPartSendErrParseErr"));
    QCOMPARE(TSendJPKDetails::SendStep2Str(TSendJPKStepNotifyType(42)), QStringLiteral("42"));

    TSendJPKDetails details;
    QCOMPARE(details.Details2String(), QStringLiteral("SendResult: jpksrNone\r\nStep: sjpksntNone\r\nErrExc: \r\nStatusCode: -1\r\n"
                                                      "StatusText: \r\nErrMessage: \r\nErrCode: \r\nErrRequestId: \r\nErrErrors:"));
    details.SendResult = jpksrFUReqErr;
    details.Step = sjpksntFinishUploadFinished;
    details.StatusCode = 400;
    details.ErrErrors = QStringList{QStringLiteral("pierwszy"), QStringLiteral("drugi")};
    QVERIFY(details.Details2String().endsWith(QStringLiteral("ErrErrors:\r\npierwszy\r\ndrugi")));
    QVERIFY(details.Details2String().startsWith(QStringLiteral("SendResult: jpksrFUReqErr\r\nStep: sjpksntFinishUploadFinished\r\n")));
    // Clear restores the defaults: status -1 and no errors.
    details.Clear();
    QCOMPARE(details.StatusCode, -1);
    QVERIFY(details.ErrErrors.isEmpty());
}

// Params setters reach the workers at once: the addresses, signature validation in the
// InitUploadSigned query, and the preparer's part size. Clear restores every default, including a
// part size of 62914560 bytes, that is 60 × 1024 × 1024.
void TestKLJPK::ParamsReachTheWorkers()
{
    auto sender = MakeSender();
    TJPKParams& params = sender->Params();
    params.SetServerAddr(QStringLiteral("https://prod.example"));
    params.SetTestServerUsed(false);
    params.SetZipPartSize(1000);
    params.SetValidateSignature(false);
    QCOMPARE(sender->InitUploadSignedWrk().HttpAddr(), QStringLiteral("https://prod.example/api/Storage/InitUploadSigned"));
    QCOMPARE(sender->FinishUploadWrk().HttpAddr(), QStringLiteral("https://prod.example/api/Storage/FinishUpload"));
    QCOMPARE(sender->InitUploadWrk()->ZipPartsSize(), 1000);
    sender->Clear();
    QCOMPARE(params.ZipPartSize(), 62914560);
    QVERIFY(params.TestServerUsed());
    QVERIFY(params.ValidateSignature());
    QCOMPARE(params.CertStorage, QStringLiteral("MY"));
    QCOMPARE(params.MethodIUS(), QStringLiteral("POST"));
    QCOMPARE(params.ServiceAddrFU(), QStringLiteral("api/Storage/FinishUpload"));
    QCOMPARE(sender->InitUploadSignedWrk().HttpAddr(),
             KLJPKDefaultServerTestAddr + QStringLiteral("/api/Storage/InitUploadSigned?enableValidateQualifiedSignature=true"));
    QCOMPARE(sender->FinishUploadWrk().ServerAddr(), KLJPKDefaultServerAddr);
}

// The full sender with the scripted preparer. Eight step notices arrive, numbered 1 to 8; each
// reports jpksrProcessing except the last, which reports jpksrOK.
void TestKLJPK::SenderCarriesAJpkToTheGateway()
{
    TScriptedPreparer* preparer = nullptr;
    auto sender = MakeSender(&preparer);
    // The part size is taken from the archive written in initTestCase, so this package also has
    // three parts.
    sender->Params().SetZipPartSize(QFileInfo(fEnvironment->Root() + QStringLiteral("/package/JPK_VAT.xml.zip")).size() / 3 + 1);
    QList<QPair<TSendJPKStepNotifyType, TJPKSendResult>> notices;
    sender->SetOnJPKStep([&notices](TSendJPKDetails& details, TKLSendJPK*) { notices.append({details.Step, details.SendResult}); });
    QBuffer jpk(&fJpk);
    QVERIFY(jpk.open(QIODevice::ReadOnly));
    // Windows repaint during a sending: queued events run while the requests do.
    bool repainted = false;
    QTimer::singleShot(0, [&repainted] { repainted = true; });
    QString sExc;
    // An empty file name is passed, so the preparer receives the default name checked below.
    QCOMPARE(sender->SendJPK(&jpk, QString(), sExc), jpksrOK);
    QVERIFY(repainted);
    QVERIFY(sExc.isEmpty());
    QCOMPARE(preparer->LoadedName, QStringLiteral("JPK.xml"));
    const TSendJPKDetails& details = sender->SendDetails();
    QCOMPARE(details.Step, sjpksntFinishUploadFinished);
    QCOMPARE(details.StatusCode, 200);
    QCOMPARE(details.StatusText, QStringLiteral("OK"));
    QCOMPARE(notices.size(), 8);
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(int(notices[i].first), i + 1);
        QCOMPARE(notices[i].second, i < 7 ? jpksrProcessing : jpksrOK);
    }
    QCOMPARE(Requests(*fGateway, "PUT", QStringLiteral("/blob/")).size(), 3);
    const TLoopbackGateway::TUpload upload = fGateway->LastUpload();
    QVERIFY(upload.Finished);
    QCOMPARE(upload.ReferenceNumber, sender->InitUploadSignedWrk().Response().ReferenceNumber);
    QFile received(upload.JpkPath);
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), fJpk);
}

// Uses the real preparer this time. A TKLSendJPK built without a scripted preparer signs the
// InitUpload with the certificate whose SHA-1 hash is set in params. The certificate is read from
// store "MY" through the scripted secret prompt, and the gateway checks the signature up to the
// test CA.
void TestKLJPK::SignedSendingIsReassembledAndReceipted()
{
    // The program as it runs: its folder with the gateway's certificate, its settings, a
    // signing certificate in the store "MY", and the gateway checking the signature up to the CA.
    const QString programDir = fEnvironment->NewFolder(QStringLiteral("program"));
    InitKalderFunParms(programDir + QStringLiteral("/Vantor"), ProgramVersionNumber());
    AppParams = std::make_unique<TAppParams>(apstReg, QString());
    DeclareParams(*AppParams, AppParamDefaults());
    fGateway->InstallGatewayCert(programDir);
    const TTestChain chain = TTestChain::Make();
    // The stores start empty, so the only certificate in "MY" is the one written here.
    QDir(TCertStore::StoresRoot()).removeRecursively();
    QVERIFY(QDir().mkpath(TCertStore::StoreFolder(QStringLiteral("MY"))));
    TTestCertificate::WriteFile(TCertStore::StoreFolder(QStringLiteral("MY")) + QStringLiteral("/podpis.p12"),
                                chain.Leaf.Pkcs12(QString()));
    TScriptedSecretPrompt prompt;
    SetCertSecretPrompt(&prompt);
    fGateway->SetSignatureRequired(true);
    fGateway->SetTrustedSignerCa(chain.Root.CertPem() + chain.Intermediate.CertPem());

    const QString jpkPath = fEnvironment->NewFolder(QStringLiteral("jpk")) + QStringLiteral("/JPK_VAT.xml");
    const QByteArray jpkBytes = SampleJpk(600 * 1024);
    TTestCertificate::WriteFile(jpkPath, jpkBytes);
    QFile jpk(jpkPath);
    QVERIFY(jpk.open(QIODevice::ReadOnly));

    TKLSendJPK sender;
    QVERIFY(sender.InitUploadWorker() != nullptr);
    sender.Params().SetServerTestAddr(fGateway->BaseUrl());
    sender.Params().SetHttpCaFile(fGateway->CaFile());
    sender.Params().CertHash = QString::fromLatin1(chain.Leaf.Sha1Hex());
    // 16 KiB parts for a 600 KiB document give at least three parts, as checked below.
    sender.Params().SetZipPartSize(16 * 1024);
    QString sExc;
    const TJPKSendResult result = sender.SendJPK(&jpk, QStringLiteral("JPK_VAT.xml"), sExc);
    // The gateway and prompt are reset before any assertion. A failure here therefore cannot leave
    // later tests facing a gateway that demands signatures.
    fGateway->SetSignatureRequired(false);
    fGateway->SetTrustedSignerCa(QByteArray());
    SetCertSecretPrompt(nullptr);
    // On failure the message shows the send details and the gateway's complaint about the first
    // request.
    QVERIFY2(result == jpksrOK, qPrintable(sender.SendDetails().Details2String() + u'\n' + fGateway->Log().constFirst().Problem));
    QVERIFY(sExc.isEmpty());
    QCOMPARE(sender.SendDetails().Step, sjpksntFinishUploadFinished);
    QVERIFY(sender.PutBlobWrk().PartsToSendCount() >= 3);

    // The gateway verified the signature, unwrapped the key and unpacked the very same bytes.
    const auto log = fGateway->Log();
    for (const auto& entry : log)
        QVERIFY2(entry.Problem.isEmpty(), qPrintable(entry.Problem));
    // The posted body must contain the SignedProperties element of the signature.
    QVERIFY(log.first().Body.contains("SignedProperties"));
    const TLoopbackGateway::TUpload upload = fGateway->LastUpload();
    QVERIFY(upload.Finished);
    QCOMPARE(upload.FileName, QStringLiteral("JPK_VAT.xml"));
    QFile received(upload.JpkPath);
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), jpkBytes);

    // A document changed after signing is refused.
    class TTampered : public TFileUploadSource
    {
    public:
        using TFileUploadSource::TFileUploadSource;
        QByteArray Document;
        QByteArray InitUploadSigned() const override { return Document; }
    } tampered{TTestUploadPackage()};
    tampered.Document = log.first().Body;
    tampered.Document.replace("<ContentLength>", "<ContentLength>1");
    fGateway->SetSignatureRequired(true);
    TKLInitUploadSignedWrk forged;
    Point(forged);
    // The exchange itself succeeds; the refusal is in the 400 answer.
    QCOMPARE(forged.SendIUSRequest(&tampered, sExc), iussrOk);
    fGateway->SetSignatureRequired(false);
    QCOMPARE(forged.Response().StatusCode, 400);
    QVERIFY2(forged.Response().Errors.join(u' ').contains(QStringLiteral("the signature does not verify")),
             qPrintable(forged.Response().Errors.join(u' ')));

    // Later the receipt: first still processing, then the UPO with its Polish letters intact.
    TKLStatusWrk status;
    Connect(status.HttpSBB());
    status.SetServerTestAddr(fGateway->BaseUrl());
    // The receipt is requested from the same kind of server the sender used.
    status.SetTestMode(sender.Params().TestServerUsed());
    const QString reference = sender.InitUploadSignedWrk().Response().ReferenceNumber;
    QCOMPARE(status.SendStatusRequest(reference, sExc), ssrParseOk);
    QVERIFY(GatewayStatusPendingCodes().contains(status.RespCode()));
    QCOMPARE(status.SendStatusRequest(reference, sExc), ssrParseOk);
    QVERIFY(GatewayStatusUPOCodes().contains(status.RespCode()));
    QVERIFY(status.RespUPO().contains(QStringLiteral("Ministerstwo Finansów")));
    QVERIFY(status.RespUPO().contains(QStringLiteral("Zażółć gęślą jaźń")));
    AppParams.reset();
}

// stage picks where the fault is set, forced is the preparer's code, and edit changes the
// InitUploadSigned answer. step is the last step reached, and status stays -1 where no HTTP answer
// came. Preparer codes map to results: 1 no JPK, 2 no certificate, 3 nothing to sign, 4 package
// failure, 5 signing cancelled. Any other code gives jpksrIUExc with a text naming it.
void TestKLJPK::SenderFailurePaths_data()
{
    using TG = TLoopbackGateway;
    QTest::addColumn<int>("stage");   // where the fault is: 0 preparer, 1 InitUploadSigned, 2 blobs, 3 FinishUpload
    QTest::addColumn<int>("forced");  // the preparer's code
    QTest::addColumn<TG::TFault>("fault");
    QTest::addColumn<int>("edit");    // InitUploadSigned answer: 1 without ReferenceNumber, 2 no instructions, 3 no Method
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("errExc");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("code");

    const TG::TFault none;
    QTest::newRow("no JPK") << 0 << 1 << none << 0 << int(jpksrNoJPK) << int(sjpksntInitUploadCreatingFinished) << "" << -1 << "" << "";
    QTest::newRow("no certificate") << 0 << 2 << none << 0 << int(jpksrNoCert) << int(sjpksntInitUploadCreatingFinished)
                                    << "W magazynie MY nie znajduje się certyfikat o funkcji skrótu AB." << -1 << "" << "";
    QTest::newRow("nothing to sign") << 0 << 3 << none << 0 << int(jpksrNoInitUpload2Sign) << int(sjpksntInitUploadCreatingFinished) << "" << -1 << "" << "";
    QTest::newRow("package failed") << 0 << 4 << none << 0 << int(jpksrIUExc) << int(sjpksntInitUploadCreatingFinished) << "zip: błąd" << -1 << "" << "";
    QTest::newRow("signing cancelled") << 0 << 5 << none << 0 << int(jpksrSignErr) << int(sjpksntInitUploadCreatingFinished) << "" << -1 << "" << "";
    QTest::newRow("unknown preparer code") << 0 << 9 << none << 0 << int(jpksrIUExc) << int(sjpksntInitUploadCreatingFinished)
                                           << "Nieoczekiwany wynik zwrócony przez metodę generującą podpisany InitUpload (9)." << -1 << "" << "";
    QTest::newRow("InitUploadSigned 400") << 1 << 0 << TG::JsonError(400, {{"Message", "Błędny podpis"}, {"Code", 120}, {"Errors", QJsonArray{"e1"}}, {"RequestId", "q1"}})
                                          << 0 << int(jpksrIUSReqErr) << int(sjpksntInitUploadSignedFinished) << "" << 400 << "Błędny podpis" << "120";
    QTest::newRow("InitUploadSigned 500") << 1 << 0 << TG::JsonError(500, {{"Message", "Awaria usługi"}, {"RequestId", "q2"}})
                                          << 0 << int(jpksrIUSReqErr) << int(sjpksntInitUploadSignedFinished) << "" << 500 << "Awaria usługi" << "";
    // A bare 404 has no error body, so the sender writes its own text naming the status.
    QTest::newRow("InitUploadSigned 404") << 1 << 0 << TG::Bare(404) << 0 << int(jpksrIUSReqErr) << int(sjpksntInitUploadSignedFinished)
                                          << "W odpowiedzi na żądanie InitUploadSigned serwer JPK zwrócił nieoczekiwaną odpowiedź, StatusCode = 404."
                                          << 404 << "" << "";
    QTest::newRow("InitUploadSigned without ReferenceNumber") << 1 << 0 << none << 1 << int(jpksrParseErr) << int(sjpksntInitUploadSignedFinished)
                                                              << "ReferenceNumber" << 200 << "" << "";
    QTest::newRow("InitUploadSigned dropped") << 1 << 0 << TG::Drop() << 0 << int(jpksrIUSExc) << int(sjpksntInitUploadSignedFinished)
                                              << "Komunikacja z serwerem 127.0.0.1:" << 200 << "" << "";
    QTest::newRow("InitUploadSigned stalled") << 1 << 0 << TG::Stall() << 0 << int(jpksrIUSExc) << int(sjpksntInitUploadSignedFinished)
                                              << "Przekroczono czas oczekiwania na odpowiedź serwera 127.0.0.1:" << -1 << "" << "";
    // An empty instruction list is detected at the blob stage, and no PUT is sent.
    QTest::newRow("no upload instructions") << 1 << 0 << none << 2 << int(jpksrPartsListEmpty) << int(sjpksntPutBlobFinished) << "" << -1 << "" << "";
    QTest::newRow("instruction without Method") << 1 << 0 << none << 3 << int(jpksrPBParamsFailed2Read) << int(sjpksntPutBlobFinished)
                                                << "Method - nie udało się odczytać metody wysyłki żądania PutBlob dla pliku nr 2." << 201 << "" << "";
    QTest::newRow("part refused") << 2 << 0 << TG::BlobXmlError(403, "AuthenticationFailed", "Zły podpis dostępu – łódź", 1) << 0
                                  << int(jpksrPartSendErr) << int(sjpksntPutBlobFinished) << "" << 403 << "Zły podpis dostępu – łódź" << "AuthenticationFailed";
    QTest::newRow("part refused unreadably") << 2 << 0 << TG::Bare(500, 0) << 0 << int(jpksrPartSendErrParseErr) << int(sjpksntPutBlobFinished)
                                             << "" << 500 << "" << "";
    QTest::newRow("part dropped") << 2 << 0 << TG::Drop(2) << 0 << int(jpksrPBExc) << int(sjpksntPutBlobFinished)
                                  << "Niespodziewany wyjątek wew. metody .SendRequest: Komunikacja z serwerem" << 200 << "" << "";
    QTest::newRow("part stalled") << 2 << 0 << TG::Stall(0) << 0 << int(jpksrPBExc) << int(sjpksntPutBlobFinished)
                                  << "Niespodziewany wyjątek wew. metody .SendRequest: Przekroczono czas" << -1 << "" << "";
    QTest::newRow("FinishUpload 400") << 3 << 0 << TG::JsonError(400, {{"Message", "Sesja wygasła"}, {"Errors", QJsonArray{"ż"}}, {"RequestId", "q3"}})
                                      << 0 << int(jpksrFUReqErr) << int(sjpksntFinishUploadFinished) << "" << 400 << "Sesja wygasła" << "";
    QTest::newRow("FinishUpload 500") << 3 << 0 << TG::JsonError(500, {{"Message", "Awaria"}})
                                      << 0 << int(jpksrFUReqErr) << int(sjpksntFinishUploadFinished) << "" << 500 << "Awaria" << "";
    // An empty 400 body fails parsing and gives jpksrParseErr, unlike a readable 400.
    QTest::newRow("FinishUpload 400 empty") << 3 << 0 << TG::Bare(400) << 0 << int(jpksrParseErr) << int(sjpksntFinishUploadFinished)
                                            << "Uwaga! Brak treści do parsowania." << 400 << "" << "";
    QTest::newRow("FinishUpload 404") << 3 << 0 << TG::Bare(404) << 0 << int(jpksrFUExc) << int(sjpksntFinishUploadFinished)
                                      << "Niespodziewany wyjątek wew. metody .SendRequest: (Exception) Serwer JPK zwrócił niespodziewany kod statusu (404: Not Found) w odpowiedzi na żądanie FinishUpload."
                                      << 404 << "" << "";
    QTest::newRow("FinishUpload stalled") << 3 << 0 << TG::Stall() << 0 << int(jpksrFUExc) << int(sjpksntFinishUploadFinished)
                                          << "Niespodziewany wyjątek wew. metody .SendRequest: Przekroczono czas" << -1 << "" << "";
}

void TestKLJPK::SenderFailurePaths()
{
    QFETCH(int, stage);
    QFETCH(int, forced);
    QFETCH(TLoopbackGateway::TFault, fault);
    QFETCH(int, edit);
    QFETCH(int, result);
    QFETCH(int, step);
    QFETCH(QString, errExc);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, code);
    TScriptedPreparer* preparer = nullptr;
    auto sender = MakeSender(&preparer);
    sender->Params().SetZipPartSize(QFileInfo(fEnvironment->Root() + QStringLiteral("/package/JPK_VAT.xml.zip")).size() / 3 + 1);
    preparer->ForcedResult = forced;
    // The preparer's text is the expected ErrExc only at stage 0. The unknown-code row is the
    // exception, because the sender builds that text itself.
    preparer->ForcedText = errExc.startsWith(QStringLiteral("Nieoczekiwany")) ? QString() : (stage == 0 ? errExc : QString());
    if (stage == 1)
        fGateway->SetInitUploadFault(fault);
    if (stage == 2)
        fGateway->SetBlobFault(fault);
    if (stage == 3)
        fGateway->SetFinishFault(fault);
    // Stage 0 never stalls, so stage − 1 always indexes one of the three clients.
    if (fault.Kind == TLoopbackGateway::TFaultKind::Stall) {
        THttpClient* const stalled[] = {&sender->InitUploadSignedWrk().HttpSBB(), &sender->PutBlobWrk().HttpSBB(),
                                        &sender->FinishUploadWrk().HttpSBB()};
        ExpectStall(*stalled[stage - 1]);
    }
    fGateway->SetInitUploadAnswerEditor([edit](QJsonObject& answer) {
        if (edit == 1)
            answer.remove(QStringLiteral("ReferenceNumber"));
        if (edit == 2)
            answer.insert(QStringLiteral("RequestToUploadFileList"), QJsonArray());
        if (edit == 3) {
            QJsonArray list = answer.value(QStringLiteral("RequestToUploadFileList")).toArray();
            QJsonObject third = list[2].toObject();
            third.insert(QStringLiteral("Method"), QString());
            list[2] = third;
            answer.insert(QStringLiteral("RequestToUploadFileList"), list);
        }
    });
    QList<TSendJPKDetails> notices;
    sender->SetOnJPKStep([&notices](TSendJPKDetails& details, TKLSendJPK*) { notices.append(details); });
    QByteArray empty;
    // For code 1 the JPK is empty as well, so LoadJPK and the forced code agree.
    QBuffer jpk(forced == 1 ? &empty : &fJpk);
    QVERIFY(jpk.open(QIODevice::ReadOnly));
    QString sExc;
    QCOMPARE(int(sender->SendJPK(&jpk, QStringLiteral("JPK_VAT.xml"), sExc)), result);
    // Failures are reported through SendDetails. sExc stays empty unless an exception escapes (see
    // StepHandlerExceptionEndsTheSending).
    QVERIFY(sExc.isEmpty());
    const TSendJPKDetails& details = sender->SendDetails();
    QCOMPARE(int(details.Step), step);
    QVERIFY2(StartsWith(details.ErrExc, errExc), qPrintable(details.ErrExc));
    QCOMPARE(details.StatusCode, status);
    QCOMPARE(details.ErrMessage, message);
    QCOMPARE(details.ErrCode, code);
    // One notice per step reached; only the last carries the failure.
    QCOMPARE(int(notices.last().Step), step);
    QCOMPARE(int(notices.last().SendResult), result);
    // Steps are numbered from 1 with none skipped, so the notice count equals the last step's
    // number.
    QCOMPARE(notices.size(), step);
    for (qsizetype i = 0; i + 1 < notices.size(); ++i)
        QCOMPARE(notices[i].SendResult, jpksrProcessing);
    // Nothing is sent after the failing stage.
    if (step < sjpksntPutBlobFinished || result == jpksrPartsListEmpty)
        QVERIFY(Requests(*fGateway, "PUT", QStringLiteral("/blob/")).isEmpty());
    if (step < sjpksntFinishUploadFinished)
        QVERIFY(Requests(*fGateway, "POST", QStringLiteral("/api/Storage/FinishUpload")).isEmpty());
    if (step == sjpksntInitUploadCreatingFinished)
        QVERIFY(fGateway->Log().isEmpty());
    if (result == jpksrIUSReqErr && status == 400) {
        QCOMPARE(details.ErrErrors, QStringList{QStringLiteral("e1")});
        QCOMPARE(details.ErrRequestId, QStringLiteral("q1"));
    }
    if (result == jpksrFUReqErr && status == 400) {
        QCOMPARE(details.ErrErrors, QStringList{QStringLiteral("ż")});
        QCOMPARE(details.ErrRequestId, QStringLiteral("q3"));
    }
}

// An exception thrown by the step handler stops the sending at once and returns jpksrExc, with its
// text in both sExc and ErrExc. Thrown at InitUploadSignedStarted, it also stops any request from
// being sent.
void TestKLJPK::StepHandlerExceptionEndsTheSending()
{
    auto sender = MakeSender();
    sender->SetOnJPKStep([](TSendJPKDetails& details, TKLSendJPK*) {
        if (details.Step == sjpksntInitUploadSignedStarted)
            throw Exception(QStringLiteral("Przerwano przez użytkownika"));
    });
    QBuffer jpk(&fJpk);
    QVERIFY(jpk.open(QIODevice::ReadOnly));
    QString sExc;
    QCOMPARE(sender->SendJPK(&jpk, QStringLiteral("JPK_VAT.xml"), sExc), jpksrExc);
    QCOMPARE(sExc, QStringLiteral("Przerwano przez użytkownika"));
    QCOMPARE(sender->SendDetails().ErrExc, sExc);
    QCOMPARE(sender->SendDetails().Step, sjpksntInitUploadSignedStarted);
    QVERIFY(fGateway->Log().isEmpty());
}

// Builds main around a QCoreApplication, so the tests run without a GUI.
QTEST_GUILESS_MAIN(TestKLJPK)
#include "TestKLJPK.moc"
