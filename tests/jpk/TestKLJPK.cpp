#include "jpk/KLJPK.h"
#include "tests/support/LoopbackGateway.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestUploadPackage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace {

// The prepared sending the requests read: a package built by the test support's own packer.
class TFileUploadSource : public TKLUploadSource
{
public:
    explicit TFileUploadSource(TTestUploadPackage package)
        : fPackage(std::move(package))
    {
    }
    QByteArray InitUploadSigned() const override { return fPackage.InitUpload; }
    qsizetype PartCount() const override { return fPackage.PartPaths.size(); }
    QString PartName(qsizetype index) const override { return fPackage.PartNames.at(index); }
    std::unique_ptr<QIODevice> OpenPart(qsizetype index) const override
    {
        auto file = std::make_unique<QFile>(fPackage.PartPaths.at(index));
        if (!file->open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("cannot open %1").arg(file->fileName()));
        return file;
    }
    const TTestUploadPackage& Package() const { return fPackage; }

private:
    TTestUploadPackage fPackage;
};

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
    return start.isEmpty() ? text.isEmpty() : text.startsWith(start);
}

QByteArray Header(const TLoopbackGateway::TLogEntry& entry, const QByteArray& name)
{
    for (const auto& [key, value] : entry.Headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return QByteArray();
}

}  // namespace

Q_DECLARE_METATYPE(TLoopbackGateway::TFault)

class TestKLJPK : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void RequestAddresses_data();
    void RequestAddresses();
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

private:
    void Connect(THttpClient& client) const;
    void Point(TKLInitUploadSignedWrk& worker) const;
    // Posts the document and returns the worker holding the gateway's instructions.
    void PrepareUpload(TKLInitUploadSignedWrk& worker, const TFileUploadSource& source);

    std::unique_ptr<TTestEnvironment> fEnvironment;
    std::unique_ptr<TLoopbackGateway> fGateway;
    std::unique_ptr<TFileUploadSource> fThreeParts;
    QByteArray fJpk;
};

void TestKLJPK::initTestCase()
{
    fEnvironment = std::make_unique<TTestEnvironment>();
    fGateway = std::make_unique<TLoopbackGateway>();
    fGateway->SetSignatureRequired(false);
    fGateway->SetStallLimitSec(15);
    fGateway->Start();
    fJpk = SampleJpk(200 * 1024);
    // A first packing tells the archive's size; a third of it (rounded up) gives three parts.
    const QString folder = fEnvironment->NewFolder(QStringLiteral("package"));
    (void)TTestUploadPackage::Make(folder, QStringLiteral("JPK_VAT.xml"), fJpk, 1 << 30, fGateway->GatewayCertPem());
    const qint64 archiveSize = QFileInfo(folder + QStringLiteral("/JPK_VAT.xml.zip")).size();
    fThreeParts = std::make_unique<TFileUploadSource>(TTestUploadPackage::Make(
        folder, QStringLiteral("JPK_VAT.xml"), fJpk, archiveSize / 3 + 1, fGateway->GatewayCertPem()));
    QCOMPARE(fThreeParts->PartCount(), 3);
}

void TestKLJPK::init()
{
    fGateway->ClearFaults();
    fGateway->ClearLog();
}

void TestKLJPK::Connect(THttpClient& client) const
{
    client.SetExtraCaFile(fGateway->CaFile());
    // A stalled answer ends on the low-speed limit (which counts the upload too); the limits leave
    // room for a slow, loaded machine running the sanitizer build.
    client.SetLowSpeedTimeSec(5);
    client.SetTotalTimeoutSec(30);
}

void TestKLJPK::Point(TKLInitUploadSignedWrk& worker) const
{
    Connect(worker.HttpSBB());
    worker.SetServerTestAddr(fGateway->BaseUrl());
}

void TestKLJPK::PrepareUpload(TKLInitUploadSignedWrk& worker, const TFileUploadSource& source)
{
    Point(worker);
    QString text;
    QCOMPARE(worker.SendIUSRequest(const_cast<TFileUploadSource*>(&source), text), iussrOk);
    QVERIFY2(worker.Response().StatusCode == 200, qPrintable(worker.Response().JSON));
}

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
    QTest::newRow("Status, hostile reference") << 2 << "https://h" << true << "../x?y#z" << "https://h/api/Storage/Status/..%2Fx%3Fy%23z";
}

void TestKLJPK::RequestAddresses()
{
    QFETCH(int, kind);
    QFETCH(QString, base);
    QFETCH(bool, flag);
    QFETCH(QString, reference);
    QFETCH(QString, expected);
    if (kind == 0) {
        TKLInitUploadSignedWrk worker;
        QCOMPARE(worker.HttpAddr(), KLJPKDefaultServerTestAddr + QStringLiteral("/api/Storage/InitUploadSigned?enableValidateQualifiedSignature=true"));
        worker.SetServerTestAddr(base);
        worker.SetValidateQSig(flag);
        QCOMPARE(worker.HttpAddr(), expected);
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
        worker.SetTestMode(false);
        worker.SetServerAddr(base);
        worker.SetReferenceNumber(reference);
        QCOMPARE(worker.HttpAddr(), expected);
    }
}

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
    QCOMPARE(GatewayStatusErrorCodes().size(), 25);
}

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
    QString sExc = QStringLiteral("stale");
    QCOMPARE(worker.ParseUploadInstructions(sExc), result);
    QCOMPARE(sExc, text);
    QCOMPARE(worker.Response().RequestToUploadFileList.size(), instructions);
    if (instructions > 0)
        QCOMPARE(worker.Response().ReferenceNumber, QStringLiteral("R1"));
    if (text == u"Url") {
        QCOMPARE(worker.Response().RequestToUploadFileList[0].Url, QStringLiteral("https://u/1"));
        QCOMPARE(worker.Response().RequestToUploadFileList[0].HeaderList.size(), 1);
        QCOMPARE(worker.Response().RequestToUploadFileList[1].BlobName, QStringLiteral("b2"));
        QVERIFY(worker.Response().RequestToUploadFileList[1].Url.isEmpty());
    }
}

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
            QCOMPARE(iu.Response().Code, QStringLiteral("120"));
            QVERIFY(iu.Response().Errors.isEmpty());
        }
    } else {
        // Status errors are reached through the gateway so the worker's own dispatch is used.
        fGateway->SetStatusFault(TLoopbackGateway::TFault{TLoopbackGateway::TFaultKind::Answer, status, json.toUtf8()});
        TKLStatusWrk st;
        Connect(st.HttpSBB());
        st.SetServerTestAddr(fGateway->BaseUrl());
        QCOMPARE(st.SendStatusRequest(QStringLiteral("R"), sExc), result == 0 ? ssrParseOk : ssrParseErr);
    }
    QCOMPARE(sExc, text);
}

void TestKLJPK::WorkersCarryAPackageThroughTheGateway()
{
    TKLInitUploadSignedWrk ius;
    PrepareUpload(ius, *fThreeParts);
    const auto post = Requests(*fGateway, "POST", QStringLiteral("/api/Storage/InitUploadSigned"));
    QCOMPARE(post.size(), 1);
    QCOMPARE(post.first().Query, QStringLiteral("enableValidateQualifiedSignature=true"));
    QCOMPARE(post.first().Body, fThreeParts->Package().InitUpload);
    QCOMPARE(Header(post.first(), "Accept-Charset"), QByteArray("utf-8"));
    QCOMPARE(ius.Response().RequestToUploadFileList.size(), fThreeParts->PartCount());
    QCOMPARE(ius.Response().TimeoutInSec, 900);

    TKLPutBlobWrk blobs;
    Connect(blobs.HttpSBB());
    QString text;
    QCOMPARE(blobs.SendPBRequest(&ius, text), pbsrOk);
    QCOMPARE(text, QString());
    QCOMPARE(blobs.RespStatusCode(), 201);
    QCOMPARE(blobs.RespStatusText(), QStringLiteral("Created"));
    QCOMPARE(blobs.ErrPartIdx(), -1);
    QCOMPARE(blobs.ReferenceNumebr(), ius.Response().ReferenceNumber);
    const auto puts = Requests(*fGateway, "PUT", QStringLiteral("/blob/"));
    QCOMPARE(puts.size(), fThreeParts->PartCount());
    for (qsizetype i = 0; i < puts.size(); ++i) {
        QCOMPARE(puts[i].Status, 201);
        QCOMPARE(puts[i].Path.section(u'/', -1), ius.Response().RequestToUploadFileList[i].BlobName);
    }

    TKLFinishUploadWrk finish;
    Connect(finish.HttpSBB());
    finish.SetServerTestAddr(fGateway->BaseUrl() + u'/');
    QCOMPARE(finish.SendFURequest(&blobs, text), fusrParseOk);
    QCOMPARE(finish.HttpSBB().LastResponse().StatusCode, 200);
    const auto finishes = Requests(*fGateway, "POST", QStringLiteral("/api/Storage/FinishUpload"));
    QCOMPARE(finishes.size(), 1);
    QCOMPARE(finishes.first().Problem, QString());
    QStringList quoted;
    for (const QString& name : blobs.BlobNames())
        quoted.append(u'"' + name + u'"');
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
    QCOMPARE(Header(queries.last(), "Content-Type"), QByteArray("Query String"));
}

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
    QCOMPARE(worker.SendIUSRequest(nullptr, sExc), iussrNoIUWrkObj);
    QVERIFY(fGateway->Log().isEmpty());
}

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
    QTest::newRow("200 instead of 201") << TLoopbackGateway::Bare(200, 2) << 0 << int(pbsrErrParseOk) << 2 << 3 << "";
    QTest::newRow("dropped") << TLoopbackGateway::Drop(1) << 0 << int(pbsrExc) << -1 << 2 << "Komunikacja z serwerem";
    QTest::newRow("stalled") << TLoopbackGateway::Stall(0) << 0 << int(pbsrExc) << -1 << 1 << "Przekroczono czas oczekiwania";
    QTest::newRow("unknown file") << TLoopbackGateway::TFault() << 1 << int(pbsrExc) << -1 << 0
                                  << "(Exception) Na liście plików do wysyłki nie znaleziono pliku o nazwie nieznany.aes.";
    QTest::newRow("no Method in third") << TLoopbackGateway::TFault() << 2 << int(pbsrErrSendParams) << 2 << 2
                                        << "Method - nie udało się odczytać metody wysyłki żądania PutBlob dla pliku nr 2.";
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
}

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
    QCOMPARE(blobs.SendPBRequest(&ius, sExc), pbsrOk);
    fGateway->SetFinishFault(fault);
    TKLFinishUploadWrk finish;
    Connect(finish.HttpSBB());
    finish.SetServerTestAddr(fGateway->BaseUrl());
    QCOMPARE(int(finish.SendFURequest(&blobs, sExc)), result);
    QVERIFY2(StartsWith(sExc, text), qPrintable(sExc));
    QCOMPARE(finish.HttpSBB().LastResponse().StatusCode, status);
    QCOMPARE(finish.RespErrMessage(), message);
    QCOMPARE(finish.RespErrRequestId(), requestId);
    QCOMPARE(finish.RespErrErrors(), errors);
}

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
    QCOMPARE(blobs.SendPBRequest(&ius, sExc), pbsrNoFiles2Send);
    QCOMPARE(finish.SendFURequest(&blobs, sExc), fusrErrSendParams);
    QCOMPARE(sExc, QStringLiteral("Brak numeru referencyjnego."));
    // A blob worker that failed in transport (it does not trust the gateway) stays bound to the
    // instructions; emptying them leaves a reference number without blobs.
    TKLPutBlobWrk bound;
    fGateway->SetInitUploadAnswerEditor(nullptr);
    PrepareUpload(ius, *fThreeParts);
    QCOMPARE(bound.SendPBRequest(&ius, sExc), pbsrExc);
    ius.Response().RequestToUploadFileList.clear();
    QCOMPARE(finish.SendFURequest(&bound, sExc), fusrErrSendParams);
    QCOMPARE(sExc, QStringLiteral("Nie udało się uzyskać nazw wysłanych blobów."));
    QVERIFY(Requests(*fGateway, "POST", QStringLiteral("/api/Storage/FinishUpload")).isEmpty());
}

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
    status.SetServerTestAddr(fGateway->BaseUrl());
    QString sExc;
    QCOMPARE(int(status.SendStatusRequest(QStringLiteral("0123abcd"), sExc)), result);
    QVERIFY2(StartsWith(sExc, text), qPrintable(sExc));
    QCOMPARE(status.RespMessage(), message);
    QCOMPARE(status.RespErrors(), errors);
    QVERIFY(status.RespCode().isEmpty() || result == ssrParseErr);
    QCOMPARE(status.SendStatusRequest(QString(), sExc), ssrNoRefNo);
}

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

QTEST_GUILESS_MAIN(TestKLJPK)
#include "TestKLJPK.moc"
