/*
 * Tests the document model and its work list against real test databases. They cover the status,
 * allowed actions and grid pictures a document derives from its sending and receipt columns, the
 * header readers over its stored JPK file, copying, and reading rows and attachments from the
 * database. They also drive the list operations that sign and send, fetch receipts, delete,
 * archive, cancel and print. A loopback gateway answers the HTTP calls, and recording grid and
 * progress classes capture what the operations show. SQL triggers that abort one row's write force
 * a failure partway through a list. initTestCase installs the hooks, print engine and signing
 * certificate once, and init clears the gateway's faults and log, the progress texts and the
 * preview count before every test.
 */
#include "app/DokumentyScreen.h"
#include "data/DataBase.h"
#include "data/DokumentyClasses.h"
#include "data/DokumentyDBHelper.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "foundation/ui/KalderPrint.h"
#include "foundation/ui/KalderPrinter.h"
#include "foundation/ui/KalderReport.h"
#include "foundation/ui/KalderReportPreview.h"
#include "jpk/KLJPK.h"
#include "jpk/ui/JPKPrintClasses.h"
#include "platform/TCertStore.h"
#include "platform/TRegistryStore.h"
#include "tests/support/TestPdfPresenter.h"
#include "tests/support/LoopbackGateway.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestPdf.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestToken.h"
#include "tests/support/TestUploadPackage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPrinter>
#include <QTest>

#include <memory>

namespace {

// The one password every test database here is created and opened with; CreateTestDatabase and
// DBConnect must both be given it.
const QString Password = QStringLiteral("7096");

// A JPK header as the ministry's schemas write it, with prefixed elements and the taxpayer's NIP
// one level deeper than the path names it.
const QByteArray SampleJPK =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<tns:JPK xmlns:tns=\"http://crd.gov.pl/wzor/2021/12/27/11148/\" "
    "xmlns:etd=\"http://crd.gov.pl/xml/schematy/dziedzinowe/mf/2021/06/08/eD/DefinicjeTypy/\">\n"
    "  <tns:Naglowek>\n"
    "    <tns:KodFormularza kodSystemowy=\"JPK_V7M (2)\" wersjaSchemy=\"1-0E\">JPK_VAT</tns:KodFormularza>\n"
    "    <tns:WariantFormularza>2</tns:WariantFormularza>\n"
    "    <tns:DataWytworzeniaJPK>2025-02-10T10:00:00Z</tns:DataWytworzeniaJPK>\n"
    "    <tns:NazwaSystemu>Vantor</tns:NazwaSystemu>\n"
    "    <tns:Rok>2025</tns:Rok>\n"
    "    <tns:Miesiac>1</tns:Miesiac>\n"
    "  </tns:Naglowek>\n"
    "  <tns:Podmiot1 rola=\"Podatnik\">\n"
    "    <tns:OsobaNiefizyczna>\n"
    "      <etd:NIP>5250000001</etd:NIP>\n"
    "      <etd:PelnaNazwa>Przedsiębiorstwo Żółw Sp. z o.o.</etd:PelnaNazwa>\n"
    "      <tns:Email>biuro@example.pl</tns:Email>\n"
    "    </tns:OsobaNiefizyczna>\n"
    "  </tns:Podmiot1>\n"
    "</tns:JPK>\n";

// A minimal receipt that MarkSent stores as the XMLUPO attachment; tests compare the receipt bytes
// read back with it exactly.
const QByteArray SampleUPO = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Potwierdzenie><NumerReferencyjny>"
                             "abc123</NumerReferencyjny></Potwierdzenie>";

// Turns an action set into the ascending list of the action codes it holds, testing every value
// from doacNone to doacAnuluj in turn, so the expected lists in the data rows must be written in
// enum order.
QList<int> ActionList(const TDokActionSet& set)
{
    QList<int> actions;
    for (int a = doacNone; a <= doacAnuluj; ++a)
        if (set.Contains(TDokActionType(a)))
            actions << a;
    return actions;
}

// Sets just the sending and receipt columns the status rows vary; every other field keeps the
// default of a fresh TDokument, so a row's status depends only on these values and the test flag.
void SetStatusColumns(TDokument& dok, bool wyslany, int wHttp, const QString& wStatus, int pHttp,
                      const QString& pStatus)
{
    dok.SetDokWyslany(wyslany);
    dok.SetDokWyslanyStatusHttp(wHttp);
    dok.SetDokWyslanyStatus(wStatus);
    dok.SetDokPotwierdzonyStatusHttp(pHttp);
    dok.SetDokPotwierdzonyStatus(pStatus);
}

// The action grid as the operations leave it.
class TRecordingGrid : public TDokActionGrid
{
public:
    // One grid row as SetRow last wrote it; Picture starts at -1 so a row that SetRow never
    // reached still shows -1.
    struct TRow
    {
        int IdDok = 0;
        int Picture = -1;
        QString Kod;
        QString Okres;
    };
    // Resized by SetRowCount, so after an operation it holds exactly the rows that operation laid
    // out.
    QList<TRow> Rows;
    // Every ScrollToRow call in order, which lets a test check that a long operation moves through
    // the rows one by one.
    QList<int> Scrolled;

    void ClearAll() override { Rows.clear(); }
    // QList::resize keeps the existing rows and drops or default-fills the rest, so a grid
    // prefilled with 9 rows shrinks to the list's count.
    void SetRowCount(int count) override { Rows.resize(count); }
    void SetRow(int row, int idDok, int picture, const QString& kod, const QString& okres) override
    {
        // Rows[row] needs the row to exist, so the operation must have called SetRowCount with at
        // least row + 1 first.
        Rows[row] = TRow{idDok, picture, kod, okres};
    }
    void SetPicture(int row, int picture) override { Rows[row].Picture = picture; }
    void ScrollToRow(int row) override { Scrolled << row; }
    void Repaint() override {}
    // Pictures in row order, the form in which most tests compare the outcome of an operation.
    [[nodiscard]] QList<int> Pictures() const
    {
        QList<int> pictures;
        for (const TRow& row : Rows)
            pictures << row.Picture;
        return pictures;
    }
};

// The progress window's texts in the order they were shown; "<closed>" marks a closing.
class TRecordingProgress : public TDokProgress
{
public:
    // Every text shown or set, in order; a list of a single document is expected to leave this
    // empty because the window is never opened then.
    QStringList Texts;
    bool Visible = false;

    void Show(const QString& text) override
    {
        Visible = true;
        Texts << text;
    }
    void SetText(const QString& text) override { Texts << text; }
    // Close appends the marker rather than clearing Texts, so a test can check that the window was
    // closed after a failure too.
    void Close() override
    {
        Visible = false;
        Texts << QStringLiteral("<closed>");
    }
    // Pause does nothing, so an operation that pauses between documents runs straight through in a
    // test.
    void Pause(int) override {}
};

// Wraps JsonError so the receipt data rows read as gateway answers with an HTTP status and a JSON
// body.
TLoopbackGateway::TFault StatusAnswer(int status, const QJsonObject& body)
{
    return TLoopbackGateway::JsonError(status, body);
}

// One open database of test documents with the documents data module over it.
struct TOpenDatabase
{
    // File is declared before DM and DM before Helper, so by the time Helper is built over DM in
    // the initializer both already exist; the database is created fresh at file and connected, and
    // a failed connection throws because a constructor cannot use QVERIFY.
    explicit TOpenDatabase(const QString& file) : File(file), Helper(DM)
    {
        CreateTestDatabase(file, Password, TDM::DBCurrentVersion);
        QString details;
        if (DM.DBConnect(QStringLiteral("Access"), file, Password, true, details) != dbcrOk)
            throw std::runtime_error("test database does not open");
    }
    // The stored document as a fresh read sees it, with its files.
    std::unique_ptr<TDokument> Read(int idDok)
    {
        // A new query on every call, so the row reflects what the operations stored and not the
        // copy held by a list.
        TDBQuery query(DM);
        query.SetSQL(QStringLiteral("SELECT * FROM DokumentNew WHERE idDok = ?1"));
        query.SetParams({idDok});
        query.Open();
        // An empty result gives nullptr, which the delete tests use to prove that a row is gone.
        if (query.IsEmpty())
            return nullptr;
        auto dok = std::make_unique<TDokument>();
        // False because SELECT * on DokumentNew brings no taxpayer columns; MissingColumnIsRefused
        // shows that true throws on such a row.
        dok->GetFromDBRow(query, false);
        // GetFromDBRow does not read the files, so both attachment kinds are loaded separately for
        // the tests that compare JPK and UPO.
        dok->GetAttachementFromDB(Helper, DokZalXMLOryginal);
        dok->GetAttachementFromDB(Helper, DokZalXMLUPO);
        return dok;
    }
    qint64 Count(const QString& sql, const QVariantList& params)
    {
        TDBQuery query(DM);
        query.SetSQL(sql);
        query.SetParams(params);
        query.Open();
        // Reads the first column of the first row as an integer, so the SQL given must produce a
        // single aggregated value such as count(*).
        return query.AsInteger(query.FieldNames().first());
    }
    // Number of attachment rows of one kind for one document; a receipt query or a cancel should
    // leave exactly 1 or 0 XMLUPO rows, never a duplicate.
    qint64 Attachments(int idDok, const QString& symbol)
    {
        return Count(QStringLiteral("SELECT count(*) AS n FROM DokumentZalacznik WHERE ZalIdDok = ?1 AND "
                                    "ZalSymbolNazwa = ?2"),
                     {idDok, symbol});
    }
    // Records a sending and a receipt as if they had happened.
    void MarkSent(int idDok, bool test, const QString& refNo, bool withReceipt)
    {
        DM.UniExecuteSQL(QStringLiteral("UPDATE DokumentNew SET DokPodpisany = 1, DokBramkaTest = ?1, DokWyslany = 1, "
                                        "DokWyslanyId = ?2, DokWyslanyData = ?3, DokWyslanyStatusHttp = 200, "
                                        "DokWyslanyStatusHttpOpis = 'OK' WHERE idDok = ?4"),
                         {test, refNo, QDateTime::currentDateTime(), idDok}, false);
        // The receipt also adds an XMLUPO attachment, so a later receipt query must replace it
        // rather than add a second one.
        if (withReceipt) {
            DM.UniExecuteSQL(QStringLiteral("UPDATE DokumentNew SET DokPotwierdzony = 1, DokPotwierdzonyData = ?1, "
                                            "DokPotwierdzonyStatusHttp = 200, DokPotwierdzonyStatus = '200' "
                                            "WHERE idDok = ?2"),
                             {QDateTime::currentDateTime(), idDok}, false);
            DM.UniExecuteSQL(QStringLiteral("INSERT INTO DokumentZalacznik (ZalIdDok, ZalSymbolNazwa, "
                                            "ZalPlikRozszerzenie, ZalPlik) VALUES (?1, 'XMLUPO', 'xml', ?2)"),
                             {idDok, SampleUPO}, false);
        }
    }
    // A work list of the stored documents, read as the windows copy them.
    void Fill(TDokumenty& list, const QList<int>& ids)
    {
        // Ids without a row are skipped silently, and the list takes ownership of each document
        // read.
        for (const int id : ids) {
            std::unique_ptr<TDokument> dok = Read(id);
            if (dok)
                list.Add(std::move(dok));
        }
    }

    QString File;
    TDM DM;
    TDokumentyDBHelperDM Helper;
};

}  // namespace

// QTest runs the private slots in declaration order, and each slot ending in _data supplies the
// rows for the test of the same name; the members hold the process-wide hooks and servers shared
// by every test.
class TestDokumentyClasses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void ActionsAndPicturesFollowTheStatus_data();
    void ActionsAndPicturesFollowTheStatus();
    void PurposeReadsAsItsWord_data();
    void PurposeReadsAsItsWord();
    void StatusDetailsReportEverySection();
    void StatusDetailsOfANewDocument();
    void StatusDescriptionComesFromTheLastStepTried_data();
    void StatusDescriptionComesFromTheLastStepTried();
    void HeaderReadersFindTheJPKHeader();
    void HeaderReadersReportWhatIsMissing_data();
    void HeaderReadersReportWhatIsMissing();
    void CopyKeepsEveryFieldAndTheFiles();
    void ComparerFindsOnlyTheObjectItself();
    void DocumentWithItsFilesIsReadFromTheDatabase();
    void ImportedRowReadsAsNeverSent();
    void MissingColumnIsRefused();

    void ListIsReadAndShownInTheActionGrid();
    void SelectionsCopyTheChosenDocumentsWithTheirFiles();
    void SendingRecordsItsOutcome_data();
    void SendingRecordsItsOutcome();
    void DocumentsAreSentAndReceiptedEndToEnd();
    void SendingStopsWhenItsOutcomeCannotBeStored();
    void ReceiptQueryRecordsTheAnswer_data();
    void ReceiptQueryRecordsTheAnswer();
    void ReceiptQueriesOfSeveralDocumentsShowProgress();
    void ReceiptFailureInsideTheProgramStopsTheList();
    void DeleteKeepsTheDocumentsBeforeAFailure();
    void ArchiveKeepsTheDocumentsBeforeAFailure();
    void CancelReturnsADocumentToNew();
    void CancelRefusesWhileATransactionIsOpen();
    void ReceiptsPrintIntoOnePreview();
    void SingleReceiptPrintsAndMissingDocumentIsRefused();

private:
    // Each name gets its own folder and database, so a trigger or a change made by one test never
    // reaches another.
    std::unique_ptr<TOpenDatabase> NewDatabase(const QString& name);
    // A signing certificate in the store "MY" whose chain the gateway trusts; the sender of the
    // list is pointed at the loopback gateway.
    void PrepareSending(TDokumenty& list);
    // The documents' stored JPK files replaced by real JPK documents.
    void StoreJpk(TOpenDatabase& db, const QList<int>& ids);

    // The test chain whose leaf, with its key, is written into the store "MY" in initTestCase.
    std::unique_ptr<TTestChain> fChain;
    // Answers the certificate's secret prompt; it is installed with SetCertSecretPrompt and must
    // outlive every signing.
    TScriptedSecretPrompt fSecretPrompt;
    std::unique_ptr<TTestEnvironment> fEnv;
    // Started once for the whole run; its faults and log are cleared in init, and its signature
    // check is switched on only around sending.
    std::unique_ptr<TLoopbackGateway> fGateway;
    // Installed by address with InstallDokProgress, so init resets it by assignment and the
    // installed pointer stays valid.
    TRecordingProgress fProgress;
    // The program's own printer, so the operations print here as they do in the program.
    TDokJPKPrintManager fPrinter;
    // Built in a lambda so that PrintOnPreview is set before the member is installed as the report
    // presenter; the print tests then read the pages back from PdfFile.
    TPdfReportPresenter fReports = [] {
        TPdfReportPresenter presenter;
        presenter.PrintOnPreview = true;
        return presenter;
    }();
    // Folder holding the print templates and the gateway's certificate; the print tests also write
    // their PDF files here.
    QString fProgramDir;
};

void TestDokumentyClasses::initTestCase()
{
    // The environment comes first because every folder below, and each test's database, is made
    // through it.
    fEnv = std::make_unique<TTestEnvironment>();
    KalderCypherInit();
    InitKalderFunParms(fEnv->NewFolder(QStringLiteral("program")) + QStringLiteral("/Vantor"), 104);
    ParamsInit();
    DokumentyClassesBaseInit();
    // Signatures are not required at first, so the receipt tests can talk to the gateway without a
    // signed upload; PrepareSending turns the check on.
    fGateway = std::make_unique<TLoopbackGateway>();
    fGateway->SetSignatureRequired(false);
    fGateway->Start();
    // Installed before any test runs, since list operations report progress, print receipts and
    // show previews through these hooks.
    InstallDokProgress(&fProgress);
    InstallDokUPOPrinter(&fPrinter);
    InstallReportPresenter(&fReports);

    // The print engine with the program's own templates beside the program.
    fProgramDir = fEnv->NewFolder(QStringLiteral("printing"));
    // The current user's settings key is removed so the print engine starts without settings
    // stored in the registry.
    TRegistryStore(rhCurrentUser).DeleteKey(QStringLiteral("SOFTWARE\\Kalder"));
    // Called a second time so the program folder, and with it the print folder the templates are
    // copied to, lies under fProgramDir.
    InitKalderFunParms(fProgramDir + QStringLiteral("/Vantor"), 104);
    InitKalderPrint();
    QVERIFY(QDir(fProgramDir).mkpath(QStringLiteral("print")));
    // The two template files are copied beside the program, where the print engine looks for them.
    for (const char* name : {"printdefs.xml", "printdata.xml"})
        QVERIFY(QFile::copy(QStringLiteral(VANTOR_TEMPLATES_DIR "/print/") + QLatin1String(name),
                            fProgramDir + QStringLiteral("/print/") + QLatin1String(name)));
    InitKalderPrinter();
    GlobalPrinter->SetSelectedPrinterIdx(-1);
    InstalledHere = false;
    InitJPKPrintClasses();

    fGateway->InstallGatewayCert(fProgramDir);
    fChain = std::make_unique<TTestChain>(TTestChain::Make());
    // The stores are emptied first, so "MY" holds only the certificate written below, and a hash
    // that does not match it is not found.
    QDir(TCertStore::StoresRoot()).removeRecursively();
    QVERIFY(QDir().mkpath(TCertStore::StoreFolder(QStringLiteral("MY"))));
    TTestCertificate::WriteFile(TCertStore::StoreFolder(QStringLiteral("MY")) + QStringLiteral("/podpis.p12"),
                                fChain->Leaf.Pkcs12(QString()));
    SetCertSecretPrompt(&fSecretPrompt);
    // The gateway is given the root and intermediate certificates, so a signature made with the
    // leaf passes its check once signatures are required.
    fGateway->SetTrustedSignerCa(fChain->Root.CertPem() + fChain->Intermediate.CertPem());
}

void TestDokumentyClasses::PrepareSending(TDokumenty& list)
{
    // From here on every upload must carry a valid signature; callers switch the check off again
    // right after sending, so that later tests are not affected.
    fGateway->SetSignatureRequired(true);
    TKLSendJPK& sender = list.SendJPKWrk();
    sender.Params().SetServerTestAddr(fGateway->BaseUrl());
    sender.Params().SetHttpCaFile(fGateway->CaFile());
    // The sender looks up its certificate in "MY" by this hash; SendingRecordsItsOutcome replaces
    // it with a hash that matches nothing to get the no-certificate outcome.
    sender.Params().CertHash = QString::fromLatin1(fChain->Leaf.Sha1Hex());
    // The first address points at a closed port and the second at the gateway, so only a query for
    // a test-gateway document can reach an answer; ReceiptQueriesOfSeveralDocumentsShowProgress
    // swaps the two for production documents.
    list.SetReceiptGatewayAddrs(QStringLiteral("https://127.0.0.1:1"), fGateway->BaseUrl());
    // Lets the receipt worker's HTTPS client accept the gateway's certificate.
    list.GetUPOWrk().HttpSBB().SetExtraCaFile(fGateway->CaFile());
}

// Only the XMLOryginal row is replaced, and the argument differs by document, 8 * 1024 + id, for
// example 8195 for document 3, so each upload carries its own content.
void TestDokumentyClasses::StoreJpk(TOpenDatabase& db, const QList<int>& ids)
{
    for (const int id : ids)
        db.DM.UniExecuteSQL(QStringLiteral("UPDATE DokumentZalacznik SET ZalPlik = ?1 WHERE ZalIdDok = ?2 AND "
                                           "ZalSymbolNazwa = 'XMLOryginal'"),
                            {SampleJpk(8 * 1024 + id), id}, false);
}

void TestDokumentyClasses::init()
{
    // Faults and the log are cleared so that every test sees only its own requests and answers.
    fGateway->ClearFaults();
    fGateway->ClearLog();
    // Assignment keeps the object's address, which is the pointer InstallDokProgress holds.
    fProgress = TRecordingProgress();
    fReports.Previews = 0;
}

std::unique_ptr<TOpenDatabase> TestDokumentyClasses::NewDatabase(const QString& name)
{
    return std::make_unique<TOpenDatabase>(fEnv->NewFolder(name) + QStringLiteral("/Vantor.mdb"));
}

void TestDokumentyClasses::cleanupTestCase()
{
    // The print classes and the printer are shut down first, and the hooks are uninstalled before
    // the members they point to are destroyed with the test object.
    DoneJPKPrintClasses();
    DoneKalderPrinter();
    InstallReportPresenter(nullptr);
    InstallDokUPOPrinter(nullptr);
    InstallDokProgress(nullptr);
    SetCertSecretPrompt(nullptr);
    // The gateway is stopped before the base classes, params and cipher are shut down, in reverse
    // of the order initTestCase set them up.
    fGateway.reset();
    DokumentyClassesBaseDone();
    ParamsDone();
    KalderCypherDone();
}

// Each row gives the stored sending and receipt columns and the test flag, then the expected
// status code, the actions in enum order and the pictures for the sending and receipt columns; the
// production rows use pictures 3 to 8 and the test rows 9 to 14, apart from the -1 receipt
// pictures of -102, -202 and test -202.
void TestDokumentyClasses::ActionsAndPicturesFollowTheStatus_data()
{
    QTest::addColumn<bool>("wyslany");
    QTest::addColumn<int>("wHttp");
    QTest::addColumn<QString>("wStatus");
    QTest::addColumn<int>("pHttp");
    QTest::addColumn<QString>("pStatus");
    QTest::addColumn<bool>("test");
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<int>>("actions");
    QTest::addColumn<int>("wyslImage");
    QTest::addColumn<int>("potwImage");

    // The action sets the production rows share; several statuses allow the same actions.
    const QList<int> signAndDelete = {doacPodpiszIWyslij, doacUsun};
    const QList<int> fetch = {doacPotwierdz};
    const QList<int> printAndArchive = {doacDrukujUPO, doacDoArchiwum};
    const QList<int> deleteOnly = {doacUsun};
    QTest::newRow("100") << false << 0 << "" << 0 << "" << false << 100 << signAndDelete << 6 << 6;
    QTest::newRow("-101") << false << -1 << "" << 0 << "" << false << -101 << signAndDelete << 8 << 6;
    QTest::newRow("-102") << false << -2 << "" << 0 << "" << false << -102 << deleteOnly << 5 << -1;
    // An HTTP answer outside the known ones gives -103, a status that allows no action at all on
    // the production gateway.
    QTest::newRow("-103") << false << 999 << "" << 0 << "" << false << -103 << QList<int>() << 4 << 6;
    // A rejection with HTTP 400 and a JPK code leaves only deletion, the same set as -102.
    QTest::newRow("-202") << false << 400 << "140" << 0 << "" << false << -202 << deleteOnly << 5 << -1;
    QTest::newRow("200") << true << 200 << "" << 0 << "" << false << 200 << fetch << 3 << 6;
    QTest::newRow("-201") << true << 200 << "" << 200 << "302" << false << -201 << fetch << 3 << 8;
    // An unknown receipt code 777 gives -203, again with no action.
    QTest::newRow("-203") << true << 200 << "" << 200 << "777" << false << -203 << QList<int>() << 3 << 4;
    QTest::newRow("301") << true << 200 << "" << 200 << "200" << false << 301 << printAndArchive << 3 << 3;
    // A rejected receipt code 404 gives -302, after which the document may only be deleted.
    QTest::newRow("-302") << true << 200 << "" << 200 << "404" << false << -302 << deleteOnly << 3 << 5;

    // On the test gateway a document may always be deleted or cleared, and never archived.
    QTest::newRow("test 100") << false << 0 << "" << 0 << "" << true << 100
                              << QList<int>{doacPodpiszIWyslij, doacUsun, doacAnuluj} << 12 << 12;
    QTest::newRow("test -101") << false << 403 << "" << 0 << "" << true << -101
                               << QList<int>{doacPodpiszIWyslij, doacUsun, doacAnuluj} << 10 << 12;
    QTest::newRow("test -103") << false << 404 << "" << 0 << "" << true << -103
                               << QList<int>{doacUsun, doacAnuluj} << 14 << 12;
    QTest::newRow("test -202") << false << 400 << "99" << 0 << "" << true << -202
                               << QList<int>{doacUsun, doacAnuluj} << 11 << -1;
    // The test rows differ from the production rows of the same status in their pictures and in
    // the extra delete and cancel actions.
    QTest::newRow("test 200") << true << 200 << "" << 0 << "" << true << 200
                              << QList<int>{doacPotwierdz, doacUsun, doacAnuluj} << 9 << 12;
    QTest::newRow("test -201") << true << 200 << "" << -1 << "" << true << -201
                               << QList<int>{doacPotwierdz, doacUsun, doacAnuluj} << 9 << 10;
    QTest::newRow("test -203") << true << 200 << "" << 302 << "" << true << -203
                               << QList<int>{doacUsun, doacAnuluj} << 9 << 14;
    QTest::newRow("test 301") << true << 200 << "" << 200 << "200" << true << 301
                              << QList<int>{doacDrukujUPO, doacUsun, doacAnuluj} << 9 << 9;
    // Here a failed sending HTTP status with a receipt of 200 still gives -302, so the sending
    // columns are taken into account even when a receipt came.
    QTest::newRow("test -302") << true << 400 << "" << 200 << "200" << true << -302
                               << QList<int>{doacUsun, doacAnuluj} << 9 << 11;
}

void TestDokumentyClasses::ActionsAndPicturesFollowTheStatus()
{
    QFETCH(bool, wyslany);
    QFETCH(int, wHttp);
    QFETCH(QString, wStatus);
    QFETCH(int, pHttp);
    QFETCH(QString, pStatus);
    QFETCH(bool, test);
    QFETCH(int, status);
    QFETCH(QList<int>, actions);
    QFETCH(int, wyslImage);
    QFETCH(int, potwImage);
    TDokument dok;
    SetStatusColumns(dok, wyslany, wHttp, wStatus, pHttp, pStatus);
    dok.SetDokBramkaTest(test);
    QCOMPARE(dok.DokStatusEx(), status);
    // The page number is the status's hundreds without its sign, so both 200 and -201 land on page
    // 2 and 301 on page 3.
    QCOMPARE(dok.OTLPageNum(), qAbs(status) / 100);
    QCOMPARE(dok.OTLStatusName(), DokStatusName(status));
    // The title equals the status name, so both must change together.
    QCOMPARE(dok.StatusTitle(), dok.OTLStatusName());
    QCOMPARE(ActionList(dok.DokActionsSet()), actions);
    QCOMPARE(dok.WyslImage(), wyslImage);
    QCOMPARE(dok.PotwImage(), potwImage);
}

void TestDokumentyClasses::PurposeReadsAsItsWord_data()
{
    QTest::addColumn<QString>("cel");
    QTest::addColumn<QString>("expected");
    // Only the exact strings "1" and "2" have a word; anything else, including an empty string or
    // "1" with a leading blank that is not trimmed, reads as "#NA".
    QTest::newRow("1") << "1" << "Złożenie";
    QTest::newRow("2") << "2" << "Korekta";
    QTest::newRow("3") << "3" << "#NA";
    QTest::newRow("empty") << "" << "#NA";
    QTest::newRow("blank around 1") << " 1" << "#NA";
}

void TestDokumentyClasses::PurposeReadsAsItsWord()
{
    QFETCH(QString, cel);
    QFETCH(QString, expected);
    TDokument dok;
    dok.SetDokCelZlozenia(cel);
    QCOMPARE(dok.OTLCelZlozenia(), expected);
}

void TestDokumentyClasses::StatusDetailsReportEverySection()
{
    // A document that has been signed, sent and confirmed, with every section of the details
    // filled in.
    TDokument dok;
    dok.SetIdDok(7);
    dok.SetDokKodFormularza(QStringLiteral("JPK_VAT"));
    dok.SetDokOkres(QStringLiteral("2025-01"));
    dok.SetDokCelZlozenia(QStringLiteral("2"));
    dok.SetPlatNazwImieNazwa(QStringLiteral("Firma 1"));
    dok.SetOsobaNIP(QStringLiteral("5250000001"));
    dok.SetDokPodpisany(true);
    dok.SetDokWyslany(true);
    dok.SetDokWyslanyData(QDateTime(QDate(2025, 2, 3), QTime(10, 20, 30)));
    dok.SetDokWyslanyId(QStringLiteral("abc123"));
    dok.SetDokWyslanyStatusHttp(200);
    dok.SetDokWyslanyStatusHttpOpis(QStringLiteral("OK"));
    dok.SetDokPotwierdzony(true);
    dok.SetDokPotwierdzonyData(QDateTime(QDate(2025, 2, 4), QTime(8, 0, 0)));
    dok.SetDokPotwierdzonyStatusHttp(200);
    dok.SetDokPotwierdzonyStatusHttpOpis(QStringLiteral("OK"));
    dok.SetDokPotwierdzonyStatus(QStringLiteral("404"));
    dok.SetDokPotwierdzonyStatusOpis(QStringLiteral("Odrzucony"));
    // Every line ends in CRLF and sections are separated by a blank line; the empty JPK sending
    // status still prints its label and is followed by two more CRLF pairs before the next
    // section.
    const QString expected = QStringLiteral(
        "*** Dokument ***\r\n    Kod systemowy: JPK_VAT\r\n    Okres: 2025-01 (2)\r\n    Cel złożenia: korekta\r\n"
        "    Id bazodanowy: 7\r\n\r\n"
        "*** Podmiot ***\r\n    Nazwa: Firma 1\r\n    NIP: 5250000001\r\n\r\n"
        "*** Podpis ***\r\n    Podpisany: TAK\r\n\r\n"
        "*** Wysyłka ***\r\n    Wysłany: TAK\r\n    Serwer docelowy: serwer ministerstwa finansów\r\n"
        "    Data: 2025-02-03 10:20:30\r\n    Nr ref.: abc123\r\n    Status wysyłki (http): 200 (OK).\r\n"
        "    Status wysyłki (jpk): \r\n\r\n\r\n"
        "*** Potwierdzenie ***\r\n    Potwierdzony: TAK (dokument uznano za błędny)\r\n"
        "    Data: 2025-02-04 08:00:00\r\n    Status potwierdzenia (http): 200 (OK).\r\n"
        "    Status potwierdzenia (jpk): 404 (Odrzucony).\r\n");
    QCOMPARE(dok.StatusDetails(), expected);

    // A receipt that came, a sending to the test gateway whose time was never recorded, and a
    // confirmation with a code the lists do not know.
    dok.SetDokPotwierdzonyStatus(QStringLiteral("200"));
    // The receipt code selects the bracketed word after TAK: 200 means the receipt was fetched and
    // 999 is not in the known codes.
    QVERIFY(dok.StatusDetails().contains(QStringLiteral("    Potwierdzony: TAK (pobrano UPO)\r\n")));
    dok.SetDokPotwierdzonyStatus(QStringLiteral("999"));
    QVERIFY(dok.StatusDetails().contains(QStringLiteral("    Potwierdzony: TAK (nierozpoznany status potwierdzenia)\r\n")));
    dok.SetDokPotwierdzony(false);
    QVERIFY(dok.StatusDetails().contains(QStringLiteral("    Potwierdzony: NIE\r\n")));
    dok.SetDokBramkaTest(true);
    dok.SetDokWyslanyData(QDateTime());
    // An invalid date prints as an empty value instead of a default date, and the target server
    // follows the test flag.
    QVERIFY(dok.StatusDetails().contains(QStringLiteral("    Serwer docelowy: serwer testowy\r\n    Data: \r\n")));
    dok.SetDokWyslanyData(QDateTime(QDate(1902, 9, 26), QTime(0, 0)));
    // A date far in the past also prints as empty, the same as an invalid one.
    QVERIFY(dok.StatusDetails().contains(QStringLiteral("    Data: \r\n    Nr ref.")));
}

void TestDokumentyClasses::StatusDetailsOfANewDocument()
{
    // A fresh document has only an id and a purpose, so the sending and receipt sections print
    // their never-tried text.
    TDokument dok;
    dok.SetIdDok(3);
    dok.SetDokCelZlozenia(QStringLiteral("1"));
    const QString details = dok.StatusDetails();
    QVERIFY(details.contains(QStringLiteral("    Cel złożenia: złożenie\r\n")));
    QVERIFY(details.contains(QStringLiteral("*** Podpis ***\r\n    Podpisany: NIE\r\n\r\n")));
    // The details end without a trailing CRLF, and the last line of the receipt section is
    // labelled Wysłany like the sending line.
    QVERIFY(details.endsWith(QStringLiteral("*** Wysyłka ***\r\n    Wysłany: brak próby wysyłki\r\n\r\n"
                                            "*** Potwierdzenie ***\r\n    Wysłany: brak próby pobrania UPO")));
}

// Each row decides which step's texts GetStatusOpis joins: the receipt step once the document is
// confirmed or its receipt HTTP status is not zero, otherwise the sending step.
void TestDokumentyClasses::StatusDescriptionComesFromTheLastStepTried_data()
{
    QTest::addColumn<bool>("potwierdzony");
    QTest::addColumn<int>("pHttp");
    QTest::addColumn<QString>("expected");
    // The sending side joins its HTTP text, code and description with " || ", and the
    // description's CRLF also becomes " || ", giving four parts.
    QTest::newRow("only sent") << false << 0 << "Bad Request || 120 || Komunikat błędu: x || Id żądania: y";
    // The receipt code "0" does not appear in the joined text, while the sending code 120 does.
    QTest::newRow("receipt asked") << false << 500 << "Internal || Komunikat błędu: z";
    QTest::newRow("confirmed without answer") << true << 0 << "Internal || Komunikat błędu: z";
}

void TestDokumentyClasses::StatusDescriptionComesFromTheLastStepTried()
{
    QFETCH(bool, potwierdzony);
    QFETCH(int, pHttp);
    QFETCH(QString, expected);
    TDokument dok;
    dok.SetDokWyslanyStatusHttpOpis(QStringLiteral("Bad Request"));
    dok.SetDokWyslanyStatus(QStringLiteral("120"));
    dok.SetDokWyslanyStatusOpis(QStringLiteral("Komunikat błędu: x\r\nId żądania: y"));
    dok.SetDokPotwierdzony(potwierdzony);
    dok.SetDokPotwierdzonyStatusHttp(pHttp);
    dok.SetDokPotwierdzonyStatusHttpOpis(QStringLiteral("Internal"));
    dok.SetDokPotwierdzonyStatus(QStringLiteral("0"));
    dok.SetDokPotwierdzonyStatusOpis(QStringLiteral("Komunikat błędu: z"));
    QCOMPARE(dok.GetStatusOpis(), expected);
}

void TestDokumentyClasses::HeaderReadersFindTheJPKHeader()
{
    TDokument dok;
    // The file is held as bytes, and each reader below parses it and looks up one header value.
    dok.SetJPK(SampleJPK);
    QString value;
    QVERIFY(dok.TryGetKodFormularza(value));
    QCOMPARE(value, QStringLiteral("JPK_VAT"));
    QVERIFY(dok.TryGetKodSystemowy(value));
    QCOMPARE(value, QStringLiteral("JPK_V7M (2)"));
    QVERIFY(dok.TryGetWersjaSchemy(value));
    QCOMPARE(value, QStringLiteral("1-0E"));
    QVERIFY(dok.TryGetWariantFormularza(value));
    QCOMPARE(value, QStringLiteral("2"));
    QVERIFY(dok.TryGetRok(value));
    QCOMPARE(value, QStringLiteral("2025"));
    QVERIFY(dok.TryGetMiesiac(value));
    QCOMPARE(value, QStringLiteral("1"));
    // The NIP sits inside OsobaNiefizyczna and under another namespace prefix, yet the reader
    // still finds it.
    QVERIFY(dok.TryGetPodmNIP(value));
    QCOMPARE(value, QStringLiteral("5250000001"));
    QVERIFY(dok.TryGetPodmPelnaNazwa(value));
    QCOMPARE(value, QStringLiteral("Przedsiębiorstwo Żółw Sp. z o.o."));
    QVERIFY(dok.TryGetPodmEmail(value));
    QCOMPARE(value, QStringLiteral("biuro@example.pl"));
    // The file is read again for every value, so a replaced file is what the next reader sees.
    QByteArray other = SampleJPK;
    other.replace("<tns:Rok>2025</tns:Rok>", "<tns:Rok>2024</tns:Rok>");
    dok.SetJPK(other);
    QVERIFY(dok.TryGetRok(value));
    QCOMPARE(value, QStringLiteral("2024"));
}

// Each row is a file from which no header value can be read: none, not XML, cut off halfway, a
// different root element, and one that declares an entity in its DOCTYPE.
void TestDokumentyClasses::HeaderReadersReportWhatIsMissing_data()
{
    QTest::addColumn<QByteArray>("jpk");
    QTest::newRow("no file") << QByteArray();
    QTest::newRow("not XML") << QByteArray("JPK_VAT;2025;1");
    QTest::newRow("cut short") << SampleJPK.left(SampleJPK.size() / 2);
    QTest::newRow("other document") << QByteArray("<?xml version=\"1.0\"?><Faktura><Numer>1</Numer></Faktura>");
    // The entity row puts the reference inside the very elements being read, so the readers must
    // return false here as well.
    QTest::newRow("entity declared")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE JPK [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                      "<JPK><Naglowek><KodFormularza>&e;</KodFormularza><DataOd>&e;</DataOd></Naglowek></JPK>");
}

void TestDokumentyClasses::HeaderReadersReportWhatIsMissing()
{
    QFETCH(QByteArray, jpk);
    TDokument dok;
    dok.SetJPK(jpk);
    // The value starts non-empty so the test can prove that a failed read clears it rather than
    // leaving the last value behind.
    QString value = QStringLiteral("stale");
    QVERIFY(!dok.TryGetKodFormularza(value));
    QVERIFY(value.isEmpty());
    value = QStringLiteral("stale");
    QVERIFY(!dok.TryGetKodSystemowy(value));
    QVERIFY(value.isEmpty());
    // Values this sample has no element for at all, checked only for the false result.
    QVERIFY(!dok.TryGetDataOd(value));
    QVERIFY(!dok.TryGetDataDo(value));
    QVERIFY(!dok.TryGetPodmNIP(value));
    QVERIFY(!dok.TryGetPodmImie(value));
    QVERIFY(!dok.TryGetPodmNazwisko(value));
}

void TestDokumentyClasses::CopyKeepsEveryFieldAndTheFiles()
{
    // Every field, both files and the archive flag are set to values that differ from the
    // defaults, so any field CopyFrom forgot would show up.
    TDokument source;
    source.SetJPK(SampleJPK);
    source.SetUPO(SampleUPO);
    source.SetPlatNazwImieNazwa(QStringLiteral("Kowalski Jan"));
    source.SetOsobaNIP(QStringLiteral("1234563218"));
    source.SetOsobaImiePierwsze(QStringLiteral("Jan"));
    source.SetOsobaNazwisko(QStringLiteral("Kowalski"));
    source.SetIdDok(11);
    source.SetDokKodFormularza(QStringLiteral("JPK_FA"));
    source.SetDokKolejnaWersja(3);
    source.SetDokOkres(QStringLiteral("2025-03"));
    source.SetDokCelZlozenia(QStringLiteral("2"));
    source.SetDokPodpisany(true);
    source.SetDokBramkaTest(true);
    source.SetDokWyslany(true);
    source.SetDokWyslanyId(QStringLiteral("ref"));
    source.SetDokWyslanyData(QDateTime(QDate(2025, 4, 1), QTime(9, 0)));
    source.SetDokWyslanyStatusHttp(200);
    source.SetDokWyslanyStatusHttpOpis(QStringLiteral("OK"));
    source.SetDokWyslanyStatus(QStringLiteral("s"));
    source.SetDokWyslanyStatusOpis(QStringLiteral("so"));
    source.SetDokPotwierdzony(true);
    source.SetDokPotwierdzonyData(QDateTime(QDate(2025, 4, 2), QTime(9, 0)));
    source.SetDokPotwierdzonyStatusHttp(200);
    source.SetDokPotwierdzonyStatusHttpOpis(QStringLiteral("OK2"));
    source.SetDokPotwierdzonyStatus(QStringLiteral("200"));
    source.SetDokPotwierdzonyStatusOpis(QStringLiteral("po"));
    source.SetDokArch(true);

    TDokument copy;
    copy.CopyFrom(source);
    QCOMPARE(copy.JPK(), SampleJPK);
    QCOMPARE(copy.UPO(), SampleUPO);
    // The two derived texts compare equal as a whole, which covers the fields not checked one by
    // one.
    QCOMPARE(copy.StatusDetails(), source.StatusDetails());
    QCOMPARE(copy.GetStatusOpis(), source.GetStatusOpis());
    QCOMPARE(copy.OsobaImiePierwsze(), QStringLiteral("Jan"));
    QCOMPARE(copy.OsobaNazwisko(), QStringLiteral("Kowalski"));
    QCOMPARE(copy.DokKolejnaWersja(), 3);
    QCOMPARE(copy.DokArch(), true);
    QCOMPARE(copy.DokPotwierdzonyData(), source.DokPotwierdzonyData());
    QCOMPARE(copy.DokWyslanyStatusOpis(), QStringLiteral("so"));
    // Confirmed with receipt code "200" gives 301 in the copy just as in the source.
    QCOMPARE(copy.DokStatusEx(), 301);
    // The copy owns its files.
    source.SetUPO(QByteArray());
    QCOMPARE(copy.UPO(), SampleUPO);
    QString value;
    // The copy's JPK is parsed on its own, so its header readers keep working after the source's
    // files change.
    QVERIFY(copy.TryGetPodmNIP(value));
    QCOMPARE(value, QStringLiteral("5250000001"));
}

void TestDokumentyClasses::ComparerFindsOnlyTheObjectItself()
{
    // The comparer matches by object identity and not by IdDok, so documents with the same id are
    // still separate entries.
    TKLObjectList<TDokument> list(TDokumentComparer(), true);
    auto* first = new TDokument;
    auto* second = new TDokument;
    first->SetIdDok(5);
    second->SetIdDok(5);
    list.Add(first);
    list.Add(second);
    TDokument lookalike;
    lookalike.SetIdDok(5);
    // A different object with the same id is not found.
    QCOMPARE(list.IndexOf(&lookalike), qsizetype(-1));
    QCOMPARE(list.IndexOf(second), qsizetype(1));
    // Remove returns the index the removed object had.
    QCOMPARE(list.Remove(second), qsizetype(1));
    QCOMPARE(list.Count(), qsizetype(1));
    QCOMPARE(list.GetItem(0), first);
}

void TestDokumentyClasses::DocumentWithItsFilesIsReadFromTheDatabase()
{
    // This test builds its own database to check the reader against values written with plain SQL
    // statements.
    const QString file = fEnv->NewFolder(QStringLiteral("read")) + QStringLiteral("/Vantor.mdb");
    CreateTestDatabase(file, Password, TDM::DBCurrentVersion);
    TDM dm;
    QString details;
    QCOMPARE(dm.DBConnect(QStringLiteral("Access"), file, Password, true, details), dbcrOk);
    {
        // The statement sets every sending and receipt column of document 4 so each can be
        // compared after reading; DokWyslanyStatusOpis is stored as NULL so the test can check
        // that a NULL reads as an empty QString.
        TSqlStatement update(dm.UConn(),
                             QStringLiteral("UPDATE DokumentNew SET DokKolejnaWersja = ?1, DokPodpisany = 1, "
                                            "DokBramkaTest = 1, DokWyslany = 1, DokWyslanyId = ?2, DokWyslanyData = ?3, "
                                            "DokWyslanyStatusHttp = 200, DokWyslanyStatusHttpOpis = ?4, "
                                            "DokWyslanyStatus = '', DokWyslanyStatusOpis = NULL, DokPotwierdzony = 1, "
                                            "DokPotwierdzonyData = ?5, DokPotwierdzonyStatusHttp = 200, "
                                            "DokPotwierdzonyStatusHttpOpis = 'OK', DokPotwierdzonyStatus = '200', "
                                            "DokPotwierdzonyStatusOpis = ?6 WHERE idDok = 4"));
        // Parameters are bound by the number after ?, starting at 1.
        update.Bind(1, 2);
        update.Bind(2, QStringLiteral("b2c1e0f0aa"));
        update.Bind(3, QDateTime(QDate(2025, 2, 3), QTime(10, 20, 30)));
        update.Bind(4, QStringLiteral("Created"));
        update.Bind(5, QDateTime(QDate(2025, 2, 4), QTime(8, 1, 2)));
        update.Bind(6, QStringLiteral("Kod statusu: 200\r\nOpis: Przetwarzanie zakończone"));
        QCOMPARE(update.Execute(), 1);
        TSqlStatement jpk(dm.UConn(), QStringLiteral("UPDATE DokumentZalacznik SET ZalPlik = ?1 WHERE ZalIdDok = 4"));
        jpk.Bind(1, SampleJPK);
        QCOMPARE(jpk.Execute(), 1);
        TSqlStatement upo(dm.UConn(), QStringLiteral("INSERT INTO DokumentZalacznik (ZalIdDok, ZalSymbolNazwa, "
                                                     "ZalPlikRozszerzenie, ZalPlik) VALUES (4, 'XMLUPO', 'xml', ?1)"));
        upo.Bind(1, SampleUPO);
        // Document 4 had no receipt row before, so the insert adds its first one.
        upo.Execute();
    }

    TDokumentyDBHelperDM helper(dm);
    // The query of taxpayer 2's documents, which includes the taxpayer columns that
    // GetFromDBRow(rows, true) needs.
    helper.GetPlatnikDocs(2);
    TDBQuery& rows = helper.UQWrk();
    QVERIFY(rows.Locate(QStringLiteral("idDok"), 4));
    TDokument dok;
    // True reads the taxpayer's name and NIP as well, which the plain SELECT in
    // TOpenDatabase::Read lacks.
    dok.GetFromDBRow(rows, true);
    rows.Close();
    QCOMPARE(dok.IdDok(), 4);
    QCOMPARE(dok.PlatNazwImieNazwa(), QStringLiteral("Firma 2"));
    QCOMPARE(dok.OsobaNIP(), QStringLiteral("525000002"));
    QCOMPARE(dok.DokKodFormularza(), QStringLiteral("JPK_VAT"));
    QCOMPARE(dok.DokOkres(), QStringLiteral("2025-02"));
    QCOMPARE(dok.DokCelZlozenia(), QStringLiteral("1"));
    QCOMPARE(dok.DokKolejnaWersja(), 2);
    QVERIFY(dok.DokPodpisany());
    QVERIFY(dok.DokBramkaTest());
    QVERIFY(dok.DokWyslany());
    QCOMPARE(dok.DokWyslanyId(), QStringLiteral("b2c1e0f0aa"));
    QCOMPARE(dok.DokWyslanyData(), QDateTime(QDate(2025, 2, 3), QTime(10, 20, 30)));
    QCOMPARE(dok.DokWyslanyStatusHttp(), 200);
    QCOMPARE(dok.DokWyslanyStatusHttpOpis(), QStringLiteral("Created"));
    QCOMPARE(dok.DokWyslanyStatusOpis(), QString());
    QVERIFY(dok.DokPotwierdzony());
    QCOMPARE(dok.DokPotwierdzonyData(), QDateTime(QDate(2025, 2, 4), QTime(8, 1, 2)));
    QCOMPARE(dok.DokPotwierdzonyStatusOpis(), QStringLiteral("Kod statusu: 200\r\nOpis: Przetwarzanie zakończone"));
    QVERIFY(!dok.DokArch());
    // Confirmed with receipt code 200 gives status 301, and because it is confirmed GetStatusOpis
    // joins the receipt side: HTTP text, code, then the two description lines.
    QCOMPARE(dok.DokStatusEx(), 301);
    QCOMPARE(dok.GetStatusOpis(), QStringLiteral("OK || 200 || Kod statusu: 200 || Opis: Przetwarzanie zakończone"));

    // Reading a row leaves the files empty; each kind has to be fetched with GetAttachementFromDB.
    QVERIFY(dok.JPK().isEmpty());
    dok.GetAttachementFromDB(helper, DokZalXMLOryginal);
    dok.GetAttachementFromDB(helper, DokZalXMLUPO);
    QCOMPARE(dok.JPK(), SampleJPK);
    QCOMPARE(dok.UPO(), SampleUPO);
    QString value;
    QVERIFY(dok.TryGetKodSystemowy(value));
    QCOMPARE(value, QStringLiteral("JPK_V7M (2)"));

    // A kind that is not a file of the document is read and dropped; a missing one empties the file.
    dok.GetAttachementFromDB(helper, QStringLiteral("XMLInne"));
    QCOMPARE(dok.JPK(), SampleJPK);
    // Document 3 has no receipt row, so asking for its receipt empties the UPO held from document
    // 4.
    dok.SetIdDok(3);
    dok.GetAttachementFromDB(helper, DokZalXMLUPO);
    QVERIFY(dok.UPO().isEmpty());
    dm.DBDisconnect();
    // With the connection closed, reading a file throws EKLDBNoConnError instead of returning an
    // empty file.
    QVERIFY_THROWS_EXCEPTION(EKLDBNoConnError, dok.GetAttachementFromDB(helper, DokZalXMLOryginal));
}

void TestDokumentyClasses::ImportedRowReadsAsNeverSent()
{
    // The import is simulated by an insert that names only four columns, leaving the others NULL
    // or default.
    const QString file = fEnv->NewFolder(QStringLiteral("imported")) + QStringLiteral("/Vantor.mdb");
    CreateTestDatabase(file, Password, TDM::DBCurrentVersion);
    // What the import writes, and nothing else: every other column is NULL or its default.
    ExecuteOn(file, Password,
              QStringLiteral("INSERT INTO DokumentNew (DokIdPlat, DokIdOsoba1, DokKodFormularza, DokOkres) "
                             "VALUES (1, 1, 'JPK_FA', NULL)"));
    TDM dm;
    QString details;
    QCOMPARE(dm.DBConnect(QStringLiteral("Access"), file, Password, true, details), dbcrOk);
    TDokumentyDBHelperDM helper(dm);
    helper.GetPlatnikDocs(1);
    // The fixture holds documents 1 to 6, so the imported row is given id 7, and it is the only
    // document of taxpayer 1 read here.
    QCOMPARE(helper.UQWrk().AsInteger(QStringLiteral("idDok")), 7);
    TDokument dok;
    // Stale values are set first, so the checks below prove that NULL columns overwrite them with
    // empty, zero or invalid values.
    dok.SetDokWyslanyData(QDateTime::currentDateTime());
    dok.SetDokWyslanyId(QStringLiteral("stale"));
    dok.SetDokWyslanyStatusHttp(500);
    dok.GetFromDBRow(helper.UQWrk(), true);
    QCOMPARE(dok.IdDok(), 7);
    QCOMPARE(dok.DokOkres(), QString());
    QCOMPARE(dok.DokCelZlozenia(), QString());
    QCOMPARE(dok.DokKolejnaWersja(), 0);
    QVERIFY(!dok.DokWyslanyData().isValid());
    QCOMPARE(dok.DokWyslanyId(), QString());
    QCOMPARE(dok.DokWyslanyStatusHttp(), 0);
    QCOMPARE(dok.DokPotwierdzonyStatusHttp(), 0);
    QVERIFY(!dok.DokWyslany());
    // A row that was never sent reads as status 100, new.
    QCOMPARE(dok.DokStatusEx(), 100);
    QCOMPARE(dok.PlatNazwImieNazwa(), QStringLiteral("Firma 1"));
}

void TestDokumentyClasses::MissingColumnIsRefused()
{
    const QString file = fEnv->NewFolder(QStringLiteral("columns")) + QStringLiteral("/Vantor.mdb");
    CreateTestDatabase(file, Password, TDM::DBCurrentVersion);
    TDM dm;
    QString details;
    QCOMPARE(dm.DBConnect(QStringLiteral("Access"), file, Password, true, details), dbcrOk);
    // SELECT * on DokumentNew has none of the taxpayer columns.
    TDBQuery query(dm);
    query.SetSQL(QStringLiteral("SELECT * FROM DokumentNew ORDER BY idDok"));
    query.Open();
    TDokument dok;
    // The documents of the database window carry no taxpayer columns.
    dok.GetFromDBRow(query, false);
    QCOMPARE(dok.IdDok(), 1);
    // Asking for the taxpayer columns that the row lacks throws.
    QVERIFY_THROWS_EXCEPTION(std::exception, dok.GetFromDBRow(query, true));
    query.SetSQL(QStringLiteral("SELECT idDok, DokKodFormularza FROM DokumentNew"));
    query.Open();
    // A row with only two columns is refused even without the taxpayer columns.
    QVERIFY_THROWS_EXCEPTION(std::exception, dok.GetFromDBRow(query, false));
}

void TestDokumentyClasses::ListIsReadAndShownInTheActionGrid()
{
    auto db = NewDatabase(QStringLiteral("list"));
    // Document 4 is marked as sent to the test gateway and confirmed, which the balloon text below
    // reads.
    db->MarkSent(4, true, QStringLiteral("ref4"), true);
    TDokumenty list(db->Helper);
    // An action is set first, so that Clear can be shown to reset it to doacNone.
    list.SetDokAction(doacUsun);
    // Taxpayer 2 has documents 3 and 4 in the fixture.
    list.GetFromDB(2);
    QCOMPARE(list.Count(), 2);
    // Newest first, with the taxpayer's columns and without the files.
    QCOMPARE(list.Items(0)->IdDok(), 4);
    QCOMPARE(list.Items(1)->IdDok(), 3);
    QCOMPARE(list.Items(0)->PlatNazwImieNazwa(), QStringLiteral("Firma 2"));
    QVERIFY(list.Items(0)->JPK().isEmpty());
    // ByIdDok returns the list's own object, and nullptr for an id the list does not hold.
    QCOMPARE(list.ByIdDok(3), list.Items(1));
    QCOMPARE(list.ByIdDok(1), nullptr);
    // The argument 0 gives all six documents of the fixture here, and it replaces the two read
    // before.
    list.GetFromDB(0);
    QCOMPARE(list.Count(), 6);

    TRecordingGrid grid;
    // The grid starts with more rows than the list has, so the test checks that the operation
    // resizes it to the list's count.
    grid.Rows.resize(9);
    list.PokazDoAnuluj(grid);
    QCOMPARE(grid.Rows.size(), 6);
    // Newest first, so row 0 is document 6.
    QCOMPARE(grid.Rows.first().IdDok, 6);
    QCOMPARE(grid.Rows.first().Okres, QStringLiteral("2025-02"));
    QCOMPARE(grid.Rows.first().Kod, QStringLiteral("JPK_VAT"));
    // The still-to-do picture of the production table also for the test gateway's document.
    QCOMPARE(grid.Pictures(), QList<int>(6, 6));

    QString title;
    QString text;
    // In the list newest first, row 2 is document 4, whose status title and details fill the
    // balloon.
    list.GridActionsCellBalloonHandler(1, 2, title, text);
    QCOMPARE(title, QStringLiteral("Potwierdzone (wydrukuj UPO)"));
    QVERIFY(text.contains(QStringLiteral("Nr ref.: ref4")));
    // Row 6 is past the six rows 0 to 5, so the title and text are cleared.
    list.GridActionsCellBalloonHandler(1, 6, title, text);
    QCOMPARE(title, QString());
    QCOMPARE(text, QString());

    list.Clear();
    QCOMPARE(list.Count(), 0);
    QCOMPARE(list.DokAction(), doacNone);
}

void TestDokumentyClasses::ReceiptQueryRecordsTheAnswer_data()
{
    QTest::addColumn<QString>("refNo");
    QTest::addColumn<bool>("test");
    QTest::addColumn<TLoopbackGateway::TFault>("answer");
    QTest::addColumn<int>("http");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("httpText");
    QTest::addColumn<QString>("code");
    // A receipt query's outcome: the stored HTTP status and text, the confirmed flag, the JPK code
    // and description, the stored receipt, the resulting status and the grid picture.
    QTest::addColumn<QString>("description");  // a start, or the whole text when it ends with "|"
    QTest::addColumn<QByteArray>("receipt");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("picture");

    const QString stamp = QStringLiteral("2025-03-01T10:00:00Z");
    const QByteArray upo = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Potwierdzenie><NumerReferencyjny>R1"
                           "</NumerReferencyjny><Uwagi>Zażółć</Uwagi></Potwierdzenie>";
    // An empty reference number never reaches the gateway, yet the document is recorded as
    // confirmed, with HTTP status -1 and an application error.
    QTest::newRow("no reference number")
        << QString() << false << TLoopbackGateway::TFault() << -1 << true
        << "Błąd po stronie aplikacji: podano pusty numer referencyjny." << "" << "|" << QByteArray() << -201 << 5;
    // Code 120 means still processing: not confirmed, status -201, and the description lists every
    // field of the answer.
    QTest::newRow("still processing")
        << "R1" << false
        << StatusAnswer(200, {{QStringLiteral("Code"), 120}, {QStringLiteral("Description"), QStringLiteral("W toku")},
                              {QStringLiteral("Details"), QStringLiteral("Szczegół")},
                              {QStringLiteral("Timestamp"), stamp}})
        << 200 << false << "OK" << "120"
        << "Kod statusu: 120\r\nOpis: W toku\r\nSzczegóły zdarzenia: Szczegół\r\nZnacznik czasu: " + stamp + "|"
        << QByteArray() << -201 << 8;
    // On the test gateway a receipt in the answer is stored and gives status 301 with picture 9.
    QTest::newRow("receipt ready, test gateway")
        << "R1" << true
        << StatusAnswer(200, {{QStringLiteral("Code"), 200}, {QStringLiteral("Description"), QStringLiteral("Gotowe")},
                              {QStringLiteral("Details"), QString()}, {QStringLiteral("Upo"), QString::fromUtf8(upo)},
                              {QStringLiteral("Timestamp"), stamp}})
        << 200 << true << "OK" << "200" << "Kod statusu: 200\r\nOpis: Gotowe" << upo << 301 << 9;
    // A 404 code in a 200 answer is a rejection, status -302.
    QTest::newRow("rejected in its code")
        << "R1" << false
        << StatusAnswer(200, {{QStringLiteral("Code"), 404}, {QStringLiteral("Description"), QStringLiteral("Błędny")},
                              {QStringLiteral("Details"), QString()}, {QStringLiteral("Timestamp"), stamp}})
        << 200 << true << "OK" << "404" << "Kod statusu: 404" << QByteArray() << -302 << 5;
    // A 400 answer is recorded as confirmed, and its errors are numbered from 0 in the
    // description.
    QTest::newRow("refused with two errors")
        << "R1" << false
        << StatusAnswer(400, {{QStringLiteral("Message"), QStringLiteral("Zły numer")},
                              {QStringLiteral("Errors"), QJsonArray{QStringLiteral("pierwszy"), QStringLiteral("drugi")}},
                              {QStringLiteral("RequestId"), QStringLiteral("rq7")}})
        << 400 << true << "Bad Request" << ""
        << "Komunikat błędu: Zły numer\r\nId błędnego żądania: rq7\r\nTablica błędów:\r\n0. pierwszy.\r\n1. drugi.|"
        << QByteArray() << -201 << 5;
    // A 500 answer leaves the document not confirmed.
    QTest::newRow("server error")
        << "R1" << false
        << StatusAnswer(500, {{QStringLiteral("Message"), QStringLiteral("Awaria")},
                              {QStringLiteral("RequestId"), QStringLiteral("rq8")}})
        << 500 << false << "Internal Server Error" << ""
        << "Komunikat błędu: Awaria\r\nId błędnego żądania: rq8|" << QByteArray() << -201 << 5;
    // The status worker takes an answer it does not know for a failure of its own.
    QTest::newRow("unexpected status")
        << "R1" << false << TLoopbackGateway::Bare(503) << -1 << false
        << "Błąd po stronie aplikacji (nieprzewidziany wyjątek): (Exception) Serwer JPK zwrócił niespodziewany kod "
           "statusu (503: Service Unavailable)" << "" << "|" << QByteArray() << -201 << 5;
    // The real gateway's answer for a number it never gave.
    QTest::newRow("unknown reference number")
        << "nieznany" << false << TLoopbackGateway::TFault() << 400 << true << "Bad Request" << ""
        << "Komunikat błędu: Nieprawidłowy numer referencyjny" << QByteArray() << -201 << 5;
}

void TestDokumentyClasses::ReceiptQueryRecordsTheAnswer()
{
    QFETCH(QString, refNo);
    QFETCH(bool, test);
    QFETCH(TLoopbackGateway::TFault, answer);
    QFETCH(int, http);
    QFETCH(bool, confirmed);
    QFETCH(QString, httpText);
    QFETCH(QString, code);
    QFETCH(QString, description);
    QFETCH(QByteArray, receipt);
    QFETCH(int, status);
    QFETCH(int, picture);

    auto db = NewDatabase(QStringLiteral("receipt"));
    // An old receipt is replaced whatever the answer.
    db->MarkSent(3, test, refNo, true);
    fGateway->SetStatusFault(answer);
    TDokumenty list(db->Helper);
    db->Fill(list, {3});
    // Both gateway addresses point at the loopback gateway, so the query reaches it whether or not
    // the document is marked as test.
    list.SetReceiptGatewayAddrs(fGateway->BaseUrl(), fGateway->BaseUrl());
    list.GetUPOWrk().HttpSBB().SetExtraCaFile(fGateway->CaFile());
    TRecordingGrid grid;
    list.PokazDoPotwierdz(grid);
    // One second earlier, and a further second of slack below, allows for the stored time being
    // rounded down.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    list.Potwierdz(grid);

    QCOMPARE(grid.Pictures(), QList<int>{picture});
    // A single document runs without a progress window.
    QVERIFY(fProgress.Texts.isEmpty());
    const std::unique_ptr<TDokument> stored = db->Read(3);
    QCOMPARE(stored->DokPotwierdzonyStatusHttp(), http);
    QCOMPARE(stored->DokPotwierdzony(), confirmed);
    QCOMPARE(stored->DokPotwierdzonyData().isValid(), confirmed);
    if (confirmed)
        QVERIFY(stored->DokPotwierdzonyData() >= before.addSecs(-1));
    QVERIFY2(stored->DokPotwierdzonyStatusHttpOpis().startsWith(httpText),
             qPrintable(stored->DokPotwierdzonyStatusHttpOpis()));
    QCOMPARE(stored->DokPotwierdzonyStatus(), code);
    // A description ending in "|" must match in full without the bar; otherwise only its start is
    // checked.
    if (description.endsWith(u'|'))
        QCOMPARE(stored->DokPotwierdzonyStatusOpis(), description.chopped(1));
    else
        QVERIFY2(stored->DokPotwierdzonyStatusOpis().startsWith(description),
                 qPrintable(stored->DokPotwierdzonyStatusOpis()));
    QCOMPARE(stored->UPO(), receipt);
    // Exactly one receipt attachment remains, and when the answer carried no receipt its content
    // is empty.
    QCOMPARE(db->Attachments(3, DokZalXMLUPO), 1);
    QCOMPARE(db->Attachments(3, DokZalXMLOryginal), 1);
    QCOMPARE(stored->DokStatusEx(), status);
    // The sending's columns are not touched.
    QVERIFY(stored->DokWyslany());
    QCOMPARE(stored->DokWyslanyId(), refNo);
    // The list's copy follows what was stored.
    QCOMPARE(list.Items(0)->DokStatusEx(), status);
    QCOMPARE(list.Items(0)->UPO(), receipt);
    // The empty reference makes no request, so the log is checked only when a request was made.
    if (!refNo.isEmpty()) {
        const auto log = fGateway->Log();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().Path, QStringLiteral("/api/Storage/Status/") + refNo);
    }
}

void TestDokumentyClasses::ReceiptQueriesOfSeveralDocumentsShowProgress()
{
    auto db = NewDatabase(QStringLiteral("receipts"));
    // The reference numbers are unknown to the gateway, so each query gets the gateway's 400 and
    // picture 5.
    for (const int id : {1, 2, 3})
        db->MarkSent(id, false, QStringLiteral("nieznany%1").arg(id), false);
    TDokumenty list(db->Helper);
    db->Fill(list, {1, 2, 3});
    // These documents are not marked as test, so their queries go to the first address, the
    // gateway, and the closed second address is never used.
    list.SetReceiptGatewayAddrs(fGateway->BaseUrl(), QStringLiteral("https://127.0.0.1:1"));
    list.GetUPOWrk().HttpSBB().SetExtraCaFile(fGateway->CaFile());
    TRecordingGrid grid;
    list.PokazDoPotwierdz(grid);
    list.Potwierdz(grid);
    // A list of three opens the window with the operation's title, shows one line per document,
    // and closes it.
    QCOMPARE(fProgress.Texts, (QStringList{QStringLiteral("Pobranie UPO"), QStringLiteral("Dokument nr 1 z 3"),
                                           QStringLiteral("Dokument nr 2 z 3"), QStringLiteral("Dokument nr 3 z 3"),
                                           QStringLiteral("<closed>")}));
    QCOMPARE(grid.Pictures(), (QList<int>{5, 5, 5}));
    // Each row is scrolled to before its document is processed.
    QCOMPARE(grid.Scrolled, (QList<int>{0, 1, 2}));
    QCOMPARE(fGateway->Log().size(), 3);
}

void TestDokumentyClasses::ReceiptFailureInsideTheProgramStopsTheList()
{
    auto db = NewDatabase(QStringLiteral("receiptfailure"));
    // Empty reference numbers keep the queries inside the program, so no gateway answer is
    // involved.
    for (const int id : {1, 2, 3})
        db->MarkSent(id, false, QString(), false);
    // The receipt columns of the second document cannot be written.
    db->DM.UConn().Execute(QStringLiteral("CREATE TRIGGER stop2 BEFORE UPDATE ON DokumentNew WHEN old.idDok = 2 "
                                          "BEGIN SELECT RAISE(ABORT, 'zapis zablokowany'); END;"));
    TDokumenty list(db->Helper);
    db->Fill(list, {1, 2, 3});
    TRecordingGrid grid;
    list.PokazDoPotwierdz(grid);
    try {
        // The storage failure propagates out of Potwierdz as an Exception carrying the trigger's
        // message.
        list.Potwierdz(grid);
        QFAIL("no exception");
    } catch (const Exception& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("zapis zablokowany")), e.what());
    }
    // Document 1 was stored, document 2 failed, and document 3 was never started and keeps picture
    // 6.
    QCOMPARE(grid.Pictures(), (QList<int>{5, 5, 6}));
    // The progress window is closed even though the operation ended with an exception.
    QCOMPARE(fProgress.Texts.last(), QStringLiteral("<closed>"));
    // Document 1 received the empty-reference outcome with HTTP -1, while document 3 kept the 0
    // that MarkSent leaves.
    QCOMPARE(db->Read(1)->DokPotwierdzonyStatusHttp(), -1);
    QCOMPARE(db->Read(3)->DokPotwierdzonyStatusHttp(), 0);
    QCOMPARE(db->Attachments(3, DokZalXMLUPO), 0);
}

void TestDokumentyClasses::DeleteKeepsTheDocumentsBeforeAFailure()
{
    auto db = NewDatabase(QStringLiteral("delete"));
    // Deleting document 3 is aborted, and its attachment deletion should be rolled back with it.
    db->DM.UConn().Execute(QStringLiteral("CREATE TRIGGER stop3 BEFORE DELETE ON DokumentNew WHEN old.idDok = 3 "
                                          "BEGIN SELECT RAISE(ABORT, 'usuwanie zablokowane'); END;"));
    TDokumenty list(db->Helper);
    db->Fill(list, {2, 3, 4});
    TRecordingGrid grid;
    list.PokazDoUsun(grid);
    TScriptedPresenter presenter;
    // The message box that reports the failure is answered with OK.
    presenter.AnswerButton(QStringLiteral("OK"));
    // Unlike receipt storage, a failed delete is reported in a message and Usun returns normally,
    // but the documents after it are not deleted.
    list.Usun(grid);

    QCOMPARE(db->Read(2), nullptr);
    QCOMPARE(db->Attachments(2, DokZalXMLOryginal), 0);
    // The failing document keeps its attachment: its transaction was rolled back whole.
    QVERIFY(db->Read(3) != nullptr);
    QCOMPARE(db->Attachments(3, DokZalXMLOryginal), 1);
    QVERIFY(db->Read(4) != nullptr);
    // Document 2 done, document 3 failed, document 4 not attempted.
    QCOMPARE(grid.Pictures(), (QList<int>{3, 5, 6}));
    QCOMPARE(presenter.Shown().size(), 1);
    const TKLMessage& message = presenter.Shown().first();
    QCOMPARE(message.fInstruction, QStringLiteral("Uwaga"));
    QCOMPARE(message.fContent, QStringLiteral("Próba usunięcia dokumentu o identyfikatorze 3 wywołała nieprzewidziany wyjątek."));
    QVERIFY(message.fExpandedText.contains(QStringLiteral("usuwanie zablokowane")));
    QCOMPARE(message.fTitle, QStringLiteral("Vantor"));
    QCOMPARE(message.fIcon, kmiError);
    // Before the window closes, only the first document's line appears.
    QCOMPARE(fProgress.Texts, (QStringList{QStringLiteral("Usuwanie dokumentów"), QStringLiteral("Dokument nr 1 z 3"),
                                           QStringLiteral("<closed>")}));
    // The helper's shared query is closed afterwards.
    QVERIFY(!db->Helper.UQWrk().Active());

    // Without the obstacle the rest goes, and a list of one shows no progress window.
    db->DM.UConn().Execute(QStringLiteral("DROP TRIGGER stop3"));
    fProgress = TRecordingProgress();
    // With one document Usun deletes without a progress window and shows no further message.
    TDokumenty rest(db->Helper);
    db->Fill(rest, {3});
    rest.PokazDoUsun(grid);
    rest.Usun(grid);
    QCOMPARE(db->Read(3), nullptr);
    QCOMPARE(db->Attachments(3, DokZalXMLOryginal), 0);
    QCOMPARE(grid.Pictures(), QList<int>{3});
    QVERIFY(fProgress.Texts.isEmpty());
    QCOMPARE(presenter.Shown().size(), 1);
}

void TestDokumentyClasses::ArchiveKeepsTheDocumentsBeforeAFailure()
{
    auto db = NewDatabase(QStringLiteral("archive"));
    // The archive flag of document 5 cannot be written.
    db->DM.UConn().Execute(QStringLiteral("CREATE TRIGGER stop5 BEFORE UPDATE ON DokumentNew WHEN old.idDok = 5 "
                                          "BEGIN SELECT RAISE(ABORT, 'archiwum zablokowane'); END;"));
    TDokumenty list(db->Helper);
    db->Fill(list, {4, 5, 6});
    TRecordingGrid grid;
    list.PokazDoArchiwum(grid);
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    // Like deletion, the failure is shown in a message and the documents after it are left
    // unarchived.
    list.DoArchiwum(grid);
    QVERIFY(db->Read(4)->DokArch());
    QVERIFY(!db->Read(5)->DokArch());
    QVERIFY(!db->Read(6)->DokArch());
    QCOMPARE(grid.Pictures(), (QList<int>{3, 5, 6}));
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fContent,
             QStringLiteral("Próba przeniesienia do archiwum dokumentu o identyfikatorze 5 wywołała nieprzewidziany wyjątek."));
    QVERIFY(presenter.Shown().first().fExpandedText.contains(QStringLiteral("archiwum zablokowane")));
    // An archived document leaves the taxpayer's list.
    TDokumenty shown(db->Helper);
    // Taxpayer 2 has documents 3 and 4; document 4 is now archived, so only 3 is listed.
    shown.GetFromDB(2);
    QCOMPARE(shown.Count(), 1);
    QCOMPARE(shown.Items(0)->IdDok(), 3);
    QCOMPARE(db->Count(QStringLiteral("SELECT count(*) AS n FROM DokumentNew WHERE DokArch = 1"), {}), 1);
}

void TestDokumentyClasses::CancelReturnsADocumentToNew()
{
    auto db = NewDatabase(QStringLiteral("cancel"));
    // Document 1 is on the test gateway and confirmed, document 2 was sent to production without a
    // receipt, and document 6 cannot be updated because of the trigger.
    db->MarkSent(1, true, QStringLiteral("ref1"), true);
    db->MarkSent(2, false, QStringLiteral("ref2"), false);
    db->MarkSent(6, false, QStringLiteral("ref6"), false);
    db->DM.UConn().Execute(QStringLiteral("CREATE TRIGGER stop6 BEFORE UPDATE ON DokumentNew WHEN old.idDok = 6 "
                                          "BEGIN SELECT RAISE(ABORT, 'zablokowane'); END;"));
    TDokumenty list(db->Helper);
    db->Fill(list, {1, 2, 6});
    QCOMPARE(list.Items(0)->DokStatusEx(), 301);
    // A confirmed test-gateway document allows cancelling, matching the "test 301" status row.
    QVERIFY(list.Items(0)->DokActionsSet().Contains(doacAnuluj));
    TRecordingGrid grid;
    list.PokazDoAnuluj(grid);
    // No answer is set, and none is needed because cancelling shows no message.
    TScriptedPresenter presenter;
    list.Anuluj(grid);

    // Both documents go back to new: the test and signed flags and the sending data are cleared,
    // the receipt attachment is removed, and the original JPK attachment is kept.
    for (const int id : {1, 2}) {
        const std::unique_ptr<TDokument> dok = db->Read(id);
        QCOMPARE(dok->DokStatusEx(), 100);
        QVERIFY(!dok->DokBramkaTest());
        QVERIFY(!dok->DokPodpisany());
        QCOMPARE(dok->DokWyslanyId(), QString());
        QVERIFY(!dok->DokWyslanyData().isValid());
        QVERIFY(!dok->DokPotwierdzonyData().isValid());
        QCOMPARE(dok->DokWyslanyStatusHttpOpis(), QString());
        QCOMPARE(db->Attachments(id, DokZalXMLUPO), 0);
        QCOMPARE(db->Attachments(id, DokZalXMLOryginal), 1);
    }
    // The failing document keeps its sending and is marked, without a message.
    QCOMPARE(db->Read(6)->DokWyslanyId(), QStringLiteral("ref6"));
    QCOMPARE(grid.Pictures(), (QList<int>{3, 3, 5}));
    QVERIFY(presenter.Shown().isEmpty());
    // The progress texts start with the operation's title and end with the closing marker.
    QCOMPARE(fProgress.Texts.first(), QStringLiteral("Anulowanie informacji o wysyłce"));
    QCOMPARE(fProgress.Texts.last(), QStringLiteral("<closed>"));
}

void TestDokumentyClasses::CancelRefusesWhileATransactionIsOpen()
{
    auto db = NewDatabase(QStringLiteral("cancelbusy"));
    db->MarkSent(1, true, QStringLiteral("ref1"), true);
    TDokumenty list(db->Helper);
    db->Fill(list, {1});
    TRecordingGrid grid;
    list.PokazDoAnuluj(grid);
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    {
        // A transaction held open on the same connection makes Anuluj refuse before touching any
        // document.
        TSqlTransaction open(db->DM.UConn());
        list.Anuluj(grid);
    }
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fContent,
             QStringLiteral("Operacja nie może zostać wykonana w tej chwili, ponieważ jest już aktywna niedokończona "
                            "transakcja."));
    QCOMPARE(presenter.Shown().first().fTitle, QStringLiteral("Vantor"));
    // The document is unchanged, still confirmed with its receipt, and its row keeps picture 6.
    QCOMPARE(db->Read(1)->DokStatusEx(), 301);
    QCOMPARE(db->Attachments(1, DokZalXMLUPO), 1);
    QCOMPARE(grid.Pictures(), QList<int>{6});
}

void TestDokumentyClasses::ReceiptsPrintIntoOnePreview()
{
    const QByteArray receipt = FileBytes(QStringLiteral(VANTOR_TEST_DATA "/UpoJpkVat.xml"));
    auto db = NewDatabase(QStringLiteral("print"));
    TDokumenty list(db->Helper);
    // Documents 1, 3 and 5 get receipts in memory only; the second is not XML and should be
    // skipped with an error.
    db->Fill(list, {1, 3, 5});
    list.Items(0)->SetUPO(receipt);
    list.Items(0)->SetPlatNazwImieNazwa(QStringLiteral("Biuro „Żółta Gęś”"));
    list.Items(1)->SetUPO("to nie jest XML");
    list.Items(2)->SetUPO(receipt);
    list.Items(2)->SetPlatNazwImieNazwa(QStringLiteral("Firma Trzecia"));
    fReports.PdfFile = fProgramDir + QStringLiteral("/upo.pdf");
    TRecordingGrid grid;
    list.PokazDoDrukuj(grid);
    list.DrukujUPO(grid);

    // All printable receipts go into a single preview, with one page for each receipt that could
    // be read.
    QCOMPARE(fReports.Previews, 1);
    const QStringList pages = PdfPages(fReports.PdfFile);
    QCOMPARE(pages.size(), 2);
    // The taxpayer name comes from the document's field, so the name set in memory is the one
    // printed.
    QVERIFY2(pages.at(0).contains(QStringLiteral("Płatnik : Biuro „Żółta Gęś”")), qPrintable(pages.at(0)));
    QVERIFY2(pages.at(1).contains(QStringLiteral("Płatnik : Firma Trzecia")), qPrintable(pages.at(1)));
    QVERIFY(pages.at(0).contains(QStringLiteral("URZĘDOWE POŚWIADCZENIE ODBIORU")));
    QCOMPARE(grid.Pictures(), (QList<int>{3, 5, 3}));
    // The unreadable receipt's progress line gets " ... błąd" appended, and its row picture 5.
    QCOMPARE(fProgress.Texts,
             (QStringList{QStringLiteral("Przygotowanie podglądu wydruku"), QStringLiteral("Dokument nr 1 z 3"),
                          QStringLiteral("Dokument nr 2 z 3 ... błąd"), QStringLiteral("Dokument nr 3 z 3"),
                          QStringLiteral("<closed>")}));
    // Nothing is left for the next printing.
    QCOMPARE(JPKPrintManager->ToPrintDataList().Count(), 0);
    QCOMPARE(JPKPrintManager->KLPrnEngine().FrReport().PreparedPages().size(), 0);

    // From the list without a grid: the progress window even for one document.
    fProgress = TRecordingProgress();
    // The old PDF is removed so that the page count below can only come from this print.
    QVERIFY(QFile::remove(fReports.PdfFile));
    TDokumenty one(db->Helper);
    db->Fill(one, {1});
    one.Items(0)->SetUPO(receipt);
    // DrukujUPO without a grid opens the progress window even for one document, unlike the grid
    // operations.
    one.DrukujUPO();
    QCOMPARE(PdfPages(fReports.PdfFile).size(), 1);
    QCOMPARE(fProgress.Texts, (QStringList{QStringLiteral("Przygotowanie podglądu wydruku"),
                                           QStringLiteral("Dokument nr 1 z 1"), QStringLiteral("<closed>")}));
}

void TestDokumentyClasses::SingleReceiptPrintsAndMissingDocumentIsRefused()
{
    auto db = NewDatabase(QStringLiteral("printone"));
    TDokumenty list(db->Helper);
    db->Fill(list, {2});
    TDokument& dok = *list.Items(0);
    dok.SetUPO(FileBytes(QStringLiteral(VANTOR_TEST_DATA "/UpoJpkVat.xml")));
    dok.SetPlatNazwImieNazwa(QStringLiteral("Firma Jedna"));
    fReports.PdfFile = fProgramDir + QStringLiteral("/jeden.pdf");
    // Printing one document by pointer gives one page, with the document kind and period from its
    // database row.
    list.DrukujUPO(&dok);
    const QStringList pages = PdfPages(fReports.PdfFile);
    QCOMPARE(pages.size(), 1);
    QVERIFY2(pages.first().contains(QStringLiteral("Płatnik : Firma Jedna")), qPrintable(pages.first()));
    QVERIFY(pages.first().contains(QStringLiteral("Dokument : JPK_VAT za 2025-02")));

    try {
        // A null document throws an Exception with a fixed message instead of printing.
        list.DrukujUPO(static_cast<TDokument*>(nullptr));
        QFAIL("no exception");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), QStringLiteral("Wydruk niemożliwy - nie ustawiono obiektu pDok."));
    }
    dok.SetUPO("<nie");
    // A malformed receipt throws, and the print manager's list is still emptied.
    QVERIFY_THROWS_EXCEPTION(Exception, list.DrukujUPO(&dok));
    QCOMPARE(JPKPrintManager->ToPrintDataList().Count(), 0);
}

void TestDokumentyClasses::SelectionsCopyTheChosenDocumentsWithTheirFiles()
{
    auto db = NewDatabase(QStringLiteral("select"));
    db->MarkSent(5, false, QStringLiteral("ref5"), true);
    db->MarkSent(3, false, QStringLiteral("ref3"), false);
    TDokumenty target(db->Helper);
    // Taxpayer 0 gives all six documents, and the helper's query is used as the grid's rows.
    db->Helper.GetPlatnikDocs(0);
    TDBQuery& rows = db->Helper.UQWrk();
    // Rows newest first: 6, 5, 4, 3, 2, 1.
    QVERIFY(rows.Locate(QStringLiteral("idDok"), 2));
    // Row 3 is document 3 and row 1 is document 5, and the copies come in the order the rows were
    // given; with both flags true each copy's files are read from the database.
    QVERIFY(GetSelectedGridDokumenty(rows, {3, 1}, target, true, true));
    QCOMPARE(target.Count(), 2);
    QCOMPARE(target.Items(0)->IdDok(), 3);
    QCOMPARE(target.Items(1)->IdDok(), 5);
    // Document 3's original file in the fixture is 400 * 1024 bytes, and it has no receipt.
    QCOMPARE(target.Items(0)->JPK().size(), 400 * 1024);
    QVERIFY(target.Items(0)->UPO().isEmpty());
    QCOMPARE(target.Items(1)->UPO(), SampleUPO);
    QCOMPARE(target.Items(1)->PlatNazwImieNazwa(), QStringLiteral("Firma 3"));
    // The cursor is back on the row it was on before the selection.
    QCOMPARE(rows.AsInteger(QStringLiteral("idDok")), 2);

    // With both flags false neither file is read.
    QVERIFY(GetSelectedGridDokumenty(rows, {1}, target, false, false));
    QVERIFY(target.Items(0)->JPK().isEmpty());
    QVERIFY(target.Items(0)->UPO().isEmpty());
    // A row that is not there empties the target.
    QVERIFY(!GetSelectedGridDokumenty(rows, {0, 9}, target, true, true));
    QCOMPARE(target.Count(), 0);

    // The single-document form takes exactly one row and loads its receipt.
    QVERIFY(GetSelectedGridDokument(rows, {1}, target));
    QCOMPARE(target.Items(0)->IdDok(), 5);
    QCOMPARE(target.Items(0)->UPO(), SampleUPO);
    // Two rows are refused and the target is emptied.
    QVERIFY(!GetSelectedGridDokument(rows, {1, 2}, target));
    QCOMPARE(target.Count(), 0);
    rows.Close();
    // A closed query cannot be selected from.
    QVERIFY(!GetSelectedGridDokumenty(rows, {1}, target, true, true));

    // Only the first item that is not a group header is taken.
    TDokumenty shown(db->Helper);
    shown.GetFromDB(0);
    // nullptr stands for a group header; the document found is copied as a new object and its
    // files are read from the database, because the shown list was read without files.
    QVERIFY(GetSelectedOutlookDokumenty({nullptr, shown.ByIdDok(5), shown.ByIdDok(4), shown.ByIdDok(3)}, target));
    QCOMPARE(target.Count(), 1);
    QCOMPARE(target.Items(0)->IdDok(), 5);
    QVERIFY(target.Items(0) != shown.ByIdDok(5));
    QCOMPARE(target.Items(0)->UPO(), SampleUPO);
    QCOMPARE(target.Items(0)->JPK().size(), 400 * 1024);
    // A selection of only group headers fails and empties the target.
    QVERIFY(!GetSelectedOutlookDokumenty({nullptr}, target));
    QCOMPARE(target.Count(), 0);
}

void TestDokumentyClasses::SendingRecordsItsOutcome_data()
{
    QTest::addColumn<bool>("knownCertificate");
    QTest::addColumn<TLoopbackGateway::TFault>("initUploadAnswer");
    QTest::addColumn<bool>("podpisany");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<int>("http");
    // Each row gives the certificate case and a forced InitUpload answer, then the stored outcome:
    // signed, sent, HTTP status and text, JPK code and description, resulting status and grid
    // picture.
    QTest::addColumn<QString>("httpText");  // the start; the whole text when it ends with "|"
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("picture");

    // A successful upload to the test gateway gives status 200 and picture 9.
    QTest::newRow("sent") << true << TLoopbackGateway::TFault() << true << true << 200 << "OK|" << "" << "" << 200 << 9;
    // With no matching certificate nothing is signed, no request is made, HTTP is -1 and the
    // status is -101.
    QTest::newRow("no certificate")
        << false << TLoopbackGateway::TFault() << false << false << -1
        << "W magazynie MY nie znajduje się certyfikat o funkcji skrótu" << "" << "" << -101 << 10;
    // The gateway refuses InitUpload with 400: the document counts as signed but not sent, and its
    // code and errors, numbered from 1, are stored.
    QTest::newRow("refused by the gateway")
        << true
        << TLoopbackGateway::JsonError(400, {{QStringLiteral("Message"), QStringLiteral("Błędny podpis")},
                                             {QStringLiteral("Code"), 120},
                                             {QStringLiteral("Errors"), QJsonArray{QStringLiteral("e1"), QStringLiteral("e2")}},
                                             {QStringLiteral("RequestId"), QStringLiteral("q1")}})
        << true << false << 400 << "Bad Request|" << "120"
        << "Komunikat błędu: Błędny podpis\r\n  Id żądania (RequestId): q1\r\n  Dodatkowa lista błędów:\r\n"
           "    1. e1\r\n    2. e2"
        << -101 << 10;
}

void TestDokumentyClasses::SendingRecordsItsOutcome()
{
    QFETCH(bool, knownCertificate);
    QFETCH(TLoopbackGateway::TFault, initUploadAnswer);
    QFETCH(bool, podpisany);
    QFETCH(bool, sent);
    QFETCH(int, http);
    QFETCH(QString, httpText);
    QFETCH(QString, code);
    QFETCH(QString, description);
    QFETCH(int, status);
    QFETCH(int, picture);

    auto db = NewDatabase(QStringLiteral("send"));
    // Document 2 gets a real JPK to sign and upload.
    StoreJpk(*db, {2});
    // What an earlier, failed sending recorded gives way to the new outcome.
    db->DM.UniExecuteSQL(QStringLiteral("UPDATE DokumentNew SET DokPodpisany = 1, DokWyslanyId = 'stary', "
                                        "DokWyslanyStatusHttp = 400, DokWyslanyStatus = '135', "
                                        "DokWyslanyStatusOpis = 'Komunikat błędu: stary' WHERE idDok = 2"),
                         {}, false);
    TDokumenty list(db->Helper);
    db->Fill(list, {2});
    PrepareSending(list);
    if (!knownCertificate)
        list.SendJPKWrk().Params().CertHash = QStringLiteral("AB");
    fGateway->SetInitUploadFault(initUploadAnswer);
    TRecordingGrid grid;
    list.PokazDoPodpiszIWyslij(grid);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    list.PodpiszIWyslij(grid);
    // Switched off straight after sending, before any check can fail, so later tests never run
    // with signatures required.
    fGateway->SetSignatureRequired(false);

    QCOMPARE(grid.Pictures(), QList<int>{picture});
    QVERIFY(fProgress.Texts.isEmpty());
    const std::unique_ptr<TDokument> stored = db->Read(2);
    QCOMPARE(stored->DokPodpisany(), podpisany);
    QCOMPARE(stored->DokWyslany(), sent);
    // The sender was pointed at the test address, so every outcome is recorded with the test flag.
    QVERIFY(stored->DokBramkaTest());
    QCOMPARE(stored->DokWyslanyData().isValid(), sent);
    if (sent) {
        QVERIFY(stored->DokWyslanyData() >= before);
        const TLoopbackGateway::TUpload upload = fGateway->LastUpload();
        QVERIFY(upload.Finished);
        // The stored reference number is the one the gateway gave the finished upload, and the
        // uploaded file is the stored JPK byte for byte.
        QCOMPARE(stored->DokWyslanyId(), upload.ReferenceNumber);
        QCOMPARE(upload.FileName, QStringLiteral("JPK_VAT.xml"));
        QFile received(upload.JpkPath);
        QVERIFY(received.open(QIODevice::ReadOnly));
        QCOMPARE(received.readAll(), stored->JPK());
    } else if (!podpisany) {
        QCOMPARE(stored->DokWyslanyId(), QString());
        QVERIFY(fGateway->Log().isEmpty());
        // The no-certificate text ends with extra information naming the send result and the last
        // step reached.
        QVERIFY2(stored->DokWyslanyStatusHttpOpis().endsWith(
                     QStringLiteral("\r\n[Informacje dodatkowe]\r\n  Wynik wysyłki: ") +
                     JPKSendResultNames().Name(jpksrNoCert) + QStringLiteral("\r\n  Ostatni etap wysyłki: ") +
                     SendJPKStepNames().Name(sjpksntInitUploadCreatingFinished)),
                 qPrintable(stored->DokWyslanyStatusHttpOpis()));
    }
    QCOMPARE(stored->DokWyslanyStatusHttp(), http);
    if (httpText.endsWith(u'|'))
        QCOMPARE(stored->DokWyslanyStatusHttpOpis(), httpText.chopped(1));
    else
        QVERIFY2(stored->DokWyslanyStatusHttpOpis().startsWith(httpText), qPrintable(stored->DokWyslanyStatusHttpOpis()));
    QCOMPARE(stored->DokWyslanyStatus(), code);
    QCOMPARE(stored->DokWyslanyStatusOpis(), description);
    QCOMPARE(stored->DokStatusEx(), status);
    // Sending never touches the receipt columns.
    QVERIFY(!stored->DokPotwierdzony());
    QCOMPARE(stored->DokPotwierdzonyStatusHttp(), 0);
}

void TestDokumentyClasses::DocumentsAreSentAndReceiptedEndToEnd()
{
    auto db = NewDatabase(QStringLiteral("endtoend"));
    StoreJpk(*db, {1, 3, 5});
    TDokumenty list(db->Helper);
    db->Fill(list, {1, 3, 5});
    PrepareSending(list);
    TRecordingGrid grid;
    list.PokazDoPodpiszIWyslij(grid);
    list.PodpiszIWyslij(grid);
    fGateway->SetSignatureRequired(false);
    // Three documents sign and send under one progress window, and each gets its own reference
    // number.
    QCOMPARE(fProgress.Texts, (QStringList{QStringLiteral("Podpis i wysyłka dokumentów"),
                                           QStringLiteral("Dokument nr 1 z 3"), QStringLiteral("Dokument nr 2 z 3"),
                                           QStringLiteral("Dokument nr 3 z 3"), QStringLiteral("<closed>")}));
    QCOMPARE(grid.Pictures(), (QList<int>{9, 9, 9}));
    QStringList references;
    for (const int id : {1, 3, 5}) {
        const std::unique_ptr<TDokument> stored = db->Read(id);
        QCOMPARE(stored->DokStatusEx(), 200);
        QVERIFY(!stored->DokWyslanyId().isEmpty());
        QVERIFY(!references.contains(stored->DokWyslanyId()));
        references << stored->DokWyslanyId();
    }
    // The gateway found nothing wrong with any request it received.
    for (const auto& entry : fGateway->Log())
        QVERIFY2(entry.Problem.isEmpty(), qPrintable(entry.Problem));

    // The windows read the sent documents again; the first query finds them still processed,
    // the second brings the receipts.
    TDokumenty sentList(db->Helper);
    // A second list read from the database, as the windows do, so the receipts update freshly read
    // documents.
    db->Fill(sentList, {1, 3, 5});
    PrepareSending(sentList);
    fGateway->SetSignatureRequired(false);
    // The grid is laid out by the first list; the rows line up because both lists hold documents
    // 1, 3 and 5 in the same order.
    list.PokazDoPotwierdz(grid);
    sentList.Potwierdz(grid);
    QCOMPARE(grid.Pictures(), (QList<int>{10, 10, 10}));
    // The first query finds the uploads still being processed: status -201, and an empty receipt
    // attachment row already exists.
    QCOMPARE(db->Read(3)->DokStatusEx(), -201);
    QVERIFY(db->Read(3)->UPO().isEmpty());
    QCOMPARE(db->Attachments(3, DokZalXMLUPO), 1);
    // The second query brings the receipts, and each stored receipt matches what the gateway
    // issued for that reference number.
    sentList.Potwierdz(grid);
    QCOMPARE(grid.Pictures(), (QList<int>{9, 9, 9}));
    for (qsizetype k = 0; k < references.size(); ++k) {
        const std::unique_ptr<TDokument> stored = db->Read(QList<int>{1, 3, 5}.at(k));
        QCOMPARE(stored->DokStatusEx(), 301);
        QVERIFY(stored->DokPotwierdzony());
        QCOMPARE(QString::fromUtf8(stored->UPO()), fGateway->UpoFor(references.at(k)));
        QCOMPARE(db->Attachments(stored->IdDok(), DokZalXMLUPO), 1);
    }
}

void TestDokumentyClasses::SendingStopsWhenItsOutcomeCannotBeStored()
{
    auto db = NewDatabase(QStringLiteral("sendfailure"));
    StoreJpk(*db, {1, 3, 5});
    // The trigger blocks the update that records document 3's sending, after its upload has gone
    // through.
    db->DM.UConn().Execute(QStringLiteral("CREATE TRIGGER stop3 BEFORE UPDATE ON DokumentNew WHEN old.idDok = 3 "
                                          "BEGIN SELECT RAISE(ABORT, 'zapis zablokowany'); END;"));
    TDokumenty list(db->Helper);
    db->Fill(list, {1, 3, 5});
    PrepareSending(list);
    TRecordingGrid grid;
    list.PokazDoPodpiszIWyslij(grid);
    try {
        // The failure to store an outcome propagates as an exception and stops the list.
        list.PodpiszIWyslij(grid);
        QFAIL("no exception");
    } catch (const Exception& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("zapis zablokowany")), e.what());
    }
    fGateway->SetSignatureRequired(false);
    // The first keeps its recorded sending, the second is marked with the test gateway's error
    // picture, the third is not sent.
    QCOMPARE(grid.Pictures(), (QList<int>{9, 11, 6}));
    QCOMPARE(db->Read(1)->DokStatusEx(), 200);
    // Document 1 kept its recorded sending, and document 5 was never sent and stays new.
    QCOMPARE(db->Read(5)->DokStatusEx(), 100);
    qsizetype finished = 0;
    for (const auto& entry : fGateway->Log())
        if (entry.Path == QStringLiteral("/api/Storage/FinishUpload"))
            ++finished;
    // Two uploads finished, documents 1 and 3, since document 3 failed only when its outcome was
    // stored.
    QCOMPARE(finished, 2);
    QCOMPARE(fProgress.Texts.last(), QStringLiteral("<closed>"));
    // Three texts were recorded, the last of them the closing marker.
    QCOMPARE(fProgress.Texts.size(), 3);
}

// Creates the application object QTest needs and runs every private slot of the class in order.
QTEST_MAIN(TestDokumentyClasses)
#include "TestDokumentyClasses.moc"
