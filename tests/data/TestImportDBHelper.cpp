/*
 * Exercises TImportDBHelperDM, the database side of the JPK import: finding taxpayers by NIP,
 * listing and versioning documents, saving a loaded file as person, taxpayer, document and
 * attachment, and the timer-driven opening of the import query. init gives every case a new
 * database, made by CreateTestDatabase with three taxpayers and six documents and reached through
 * a new TDM, and resets the selected-taxpayer parameter to 0; cleanup drops the TDM. The helpers
 * Value, Count and Ints run plain SQL over the same connection to check what the helper wrote.
 * Cases run their setup SQL before constructing the helper.
 */
#include "data/DataBase.h"
#include "data/ImportClasses.h"
#include "data/ImportDBHelper.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QTest>

#include <memory>

namespace {

// Used to create each test database, to connect to it, and by ExecuteOn for the second connection.
const QString Password = QStringLiteral("7096");
const QString DataDir = QStringLiteral(VANTOR_TEST_DATA);
const QString V7M = DataDir + QStringLiteral("/JPK_V7M2_Valid.xml");
const QString FA4 = DataDir + QStringLiteral("/JPK_FA4_Valid.xml");
// The taxpayer of both valid fixtures.
const QString FixtureNIP = QStringLiteral("5260250274");

// Reads the first column of the first row as text; no row and a NULL both give an empty QVariant,
// which the callers turn into an empty string or 0.
QVariant Value(TDM& dm, const QString& sql)
{
    TSqlStatement query(dm.UConn(), sql);
    if (!query.Next())
        return QVariant();
    if (query.IsNull(0))
        return QVariant();
    return query.Text(0);
}

qint64 Count(TDM& dm, const QString& sql)
{
    // Wraps any query as a subquery: "SELECT * FROM Osoba" becomes "SELECT count(*) FROM (SELECT *
    // FROM Osoba)"; the text result is converted to a number.
    return Value(dm, QStringLiteral("SELECT count(*) FROM (") + sql + QStringLiteral(")")).toLongLong();
}

// Collects the first column of every row, in the order the query returns them.
QList<qint64> Ints(TDM& dm, const QString& sql)
{
    QList<qint64> values;
    TSqlStatement query(dm.UConn(), sql);
    while (query.Next())
        values << query.Int(0);
    return values;
}

// A fixture that fails to load ends the run, since every caller relies on its values. By default
// the file is decided as a plain new document with no agreed taxpayer.
std::unique_ptr<TJPKFile> Loaded(const QString& path, int decision = Import_DokumentOK, int idPlat = 0)
{
    auto file = std::make_unique<TJPKFile>();
    if (file->XML.LoadFromFile(path) != 0)
        qFatal("fixture does not load: %s", qPrintable(file->XML.LastErrStr()));
    file->InfoIcoDokumenty = decision;
    file->ID_Platnik = idPlat;
    return file;
}

void SetSelected(int idPlat)
{
    // Sets the parameter that GetSelectedPlatnik reads.
    AppParams->ByName(QStringLiteral("Platnicy.Selected"))->SetAsInteger(idPlat);
}

}  // namespace

class TestImportDBHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void CandidatesAreTheTaxpayersOfTheNIP();
    void TaxpayerIsFoundByTheExactNIP_data();
    void TaxpayerIsFoundByTheExactNIP();
    void LastVersionOfAKey();
    void DocumentListPutsASentOneFirst();
    void SelectedTaxpayerIsRead_data();
    void SelectedTaxpayerIsRead();
    void FilesOfANewTaxpayerCreateItOnce();
    void FileOfAnAgreedTaxpayerUsesItsPerson();
    void NewVersionOrReplacement_data();
    void NewVersionOrReplacement();
    void SentDocumentIsNeverReplaced();
    void FailedWriteLeavesNoHalfDocument_data();
    void FailedWriteLeavesNoHalfDocument();
    void UndecidedFileIsRefused();
    void QuotesAndSqlTextAreStoredLiterally();
    void LongTextsAreCutToTheRegister();
    void NewRowIdsAreOursNotTheHighest();
    void FileIsWrittenIntoTheFirstAttachment();
    void RequestsInARowOpenOnce();
    void SecondPostIsRefusedWithAMessage();
    void ImportReachesTheObserver();
    void ClosedConnectionIsRefused();

private:
    // Each call makes its own folder through fCase, so no case reuses another's database file.
    [[nodiscard]] QString NewDatabase();
    std::unique_ptr<TTestEnvironment> fEnv;
    std::unique_ptr<TDM> fDM;
    QString fFile;
    int fCase = 0;
};

void TestImportDBHelper::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    KalderCypherInit();
    InitKalderFunParms(fEnv->NewFolder(QStringLiteral("program")) + QStringLiteral("/Vantor"), 104);
    ParamsInit();
}

void TestImportDBHelper::cleanupTestCase()
{
    ParamsDone();
    KalderCypherDone();
}

QString TestImportDBHelper::NewDatabase()
{
    const QString file = fEnv->NewFolder(QStringLiteral("case%1").arg(++fCase)) + QStringLiteral("/Vantor.mdb");
    CreateTestDatabase(file, Password, TDM::DBCurrentVersion);
    return file;
}

void TestImportDBHelper::init()
{
    // Taxpayers 1 to 3 (persons 1 to 3, NIP 525000001 to 525000003), each with two documents of
    // JPK_VAT, periods 2025-01 and 2025-02, purpose "1", version 1 (ids 1 to 6), each with its
    // JPK attachment.
    fFile = NewDatabase();
    fDM = std::make_unique<TDM>();
    QString details;
    // The connection must succeed, or the case stops here before any helper is built on it.
    QCOMPARE(fDM->DBConnect(QStringLiteral("Access"), fFile, Password, true, details), dbcrOk);
    SetSelected(0);
}

void TestImportDBHelper::cleanup()
{
    // Dropping the TDM lets the next init connect to its own fresh file.
    fDM.reset();
}

void TestImportDBHelper::CandidatesAreTheTaxpayersOfTheNIP()
{
    // A second taxpayer (4) of the person of taxpayer 1.
    fDM->UConn().Execute(QStringLiteral("INSERT INTO PlatnikNew (PlatNazwImieNazwa, PlatidOsoba) VALUES ('Filia', 1)"));
    TImportDBHelperDM helper(*fDM);
    TDBQuery& grid = helper.UQImport();
    // Fills UQImport with the taxpayers whose person has that NIP, ordered by idPlat.
    helper.GetPlatnikForJPK(QStringLiteral("525000001"));
    QCOMPARE(grid.RecordCount(), qsizetype(2));
    QList<qint64> ids;
    QList<bool> ticks;
    for (grid.First(); !grid.Eof(); grid.Next()) {
        ids << grid.AsInteger(QStringLiteral("idPlat"));
        // With two candidates and no SelectedPlatnikForXML set, no row is ticked.
        ticks << helper.UQImportWybranyForXML();
    }
    QCOMPARE(ids, (QList<qint64>{1, 4}));
    QCOMPARE(ticks, (QList<bool>{false, false}));
    QCOMPARE(grid.FieldNames(), (QStringList{QStringLiteral("idPlat"), QStringLiteral("PlatNazwImieNazwa"),
                                             QStringLiteral("PlatidOsoba"), QStringLiteral("idOsoba"),
                                             QStringLiteral("OsobaNIPTrim")}));

    // The agreed one is current and ticked, the other is not.
    helper.SelectedPlatnikForXML = 4;
    helper.GetPlatnikForJPK(QStringLiteral("525000001"));
    QCOMPARE(grid.AsInteger(QStringLiteral("idPlat")), 4);
    QVERIFY(helper.UQImportWybranyForXML());
    grid.First();
    QVERIFY(!helper.UQImportWybranyForXML());

    // The only candidate is ticked without any agreement.
    helper.SelectedPlatnikForXML = 0;
    helper.GetPlatnikForJPK(QStringLiteral("525000002"));
    QCOMPARE(grid.RecordCount(), qsizetype(1));
    QVERIFY(helper.UQImportWybranyForXML());

    // Blanking leaves the query active with no rows, and then nothing is ticked.
    helper.BlankPlatnicyGrid();
    QVERIFY(grid.Active());
    QCOMPARE(grid.RecordCount(), qsizetype(0));
    QVERIFY(!helper.UQImportWybranyForXML());
}

// Only an exact match of the stored NIP counts. A NIP stored with dashes is not found by its
// digits, a prefix of a NIP finds nothing, and neither does an empty value or text shaped as an
// SQL condition.
void TestImportDBHelper::TaxpayerIsFoundByTheExactNIP_data()
{
    QTest::addColumn<QString>("nip");
    QTest::addColumn<int>("expected");
    QTest::newRow("stored NIP") << QStringLiteral("525000002") << 2;
    QTest::newRow("stored with dashes") << FixtureNIP << 0;
    QTest::newRow("part of a NIP") << QStringLiteral("52500000") << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("condition in the value") << QStringLiteral("x' OR '1'='1") << 0;
}

void TestImportDBHelper::TaxpayerIsFoundByTheExactNIP()
{
    QFETCH(QString, nip);
    QFETCH(int, expected);
    // Taxpayer 4 whose NIP was entered with dashes where only the digits belong.
    fDM->UConn().Execute(QStringLiteral("INSERT INTO Osoba (OsobaNIPTrim) VALUES ('526-025-02-74')"));
    fDM->UConn().Execute(QStringLiteral("INSERT INTO PlatnikNew (PlatNazwImieNazwa, PlatidOsoba) VALUES ('D', 4)"));
    TImportDBHelperDM helper(*fDM);
    QCOMPARE(helper.GetidPlatByNIP(nip), expected);
    helper.GetPlatnikForJPK(nip);
    // The candidate grid agrees with the lookup: one row when a taxpayer is found, none otherwise.
    QCOMPARE(helper.UQImport().RecordCount(), qsizetype(expected == 0 ? 0 : 1));
    // An unknown taxpayer id gives person 0 rather than an error.
    QCOMPARE(helper.GetidOsobaByidPlat(3), 3);
    QCOMPARE(helper.GetidOsobaByidPlat(42), 0);
}

// A document key is taxpayer, form code, period and purpose. GetLastDocVer returns the highest
// version stored for the key, or 0 when it has none; AddNewDoc returns the new idDok.
void TestImportDBHelper::LastVersionOfAKey()
{
    TImportDBHelperDM helper(*fDM);
    const QString code = QStringLiteral("JPK_FA");
    const QString period = QStringLiteral("22-03-01/22-03-31");
    QCOMPARE(helper.GetLastDocVer(2, code, period, 1), 0);
    const int v0 = helper.AddNewDoc(2, 2, code, period, 1, 0);
    const int v2 = helper.AddNewDoc(2, 2, code, period, 1, 2);
    // Other keys with higher versions do not count.
    (void)helper.AddNewDoc(2, 2, code, period, 2, 7);
    (void)helper.AddNewDoc(3, 3, code, period, 1, 8);
    (void)helper.AddNewDoc(2, 2, code, QStringLiteral("22-04-01/22-04-30"), 1, 9);
    QCOMPARE(helper.GetLastDocVer(2, code, period, 1), 2);
    // GetIdDok finds the document of one exact version; version 1 was never stored for this key,
    // so it gives 0.
    QCOMPARE(helper.GetIdDok(2, code, period, 1, 0), v0);
    QCOMPARE(helper.GetIdDok(2, code, period, 1, 2), v2);
    QCOMPARE(helper.GetIdDok(2, code, period, 1, 1), 0);
    // The documents of the new database are version 1.
    QCOMPARE(helper.GetLastDocVer(1, QStringLiteral("JPK_VAT"), QStringLiteral("2025-01"), 1), 1);
}

void TestImportDBHelper::DocumentListPutsASentOneFirst()
{
    TImportDBHelperDM helper(*fDM);
    const QString code = QStringLiteral("JPK_VAT");
    const QString period = QStringLiteral("2025-01");
    (void)helper.AddNewDoc(1, 1, code, period, 1, 2);
    const int sent = helper.AddNewDoc(1, 1, code, period, 1, 3);
    // The key now has versions 1, 2 and 3 in UQWrk; none is sent, so the first row reports
    // DokWyslany false.
    helper.GetDocsListFromDB(1, code, period, 1);
    QCOMPARE(helper.UQWrk().RecordCount(), qsizetype(3));
    QVERIFY(!helper.UQWrk().AsBoolean(QStringLiteral("DokWyslany")));
    fDM->UConn().Execute(QStringLiteral("UPDATE DokumentNew SET DokWyslany = 1, DokArch = 1 WHERE idDok = %1").arg(sent));
    helper.GetDocsListFromDB(1, code, period, 1);
    // Archived documents count too.
    QCOMPARE(helper.UQWrk().RecordCount(), qsizetype(3));
    // Marking version 3 as sent puts it first in the list.
    QVERIFY(helper.UQWrk().AsBoolean(QStringLiteral("DokWyslany")));
    // Another purpose or taxpayer 0 gives an empty list.
    helper.GetDocsListFromDB(1, code, period, 2);
    QCOMPARE(helper.UQWrk().RecordCount(), qsizetype(0));
    helper.GetDocsListFromDB(0, code, period, 1);
    QCOMPARE(helper.UQWrk().RecordCount(), qsizetype(0));
}

// Each row gives the selected id and the expected info, name, NIP and id. A selected id that does
// not exist reads like no selection: empty fields and id 0.
void TestImportDBHelper::SelectedTaxpayerIsRead_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("nazwa");
    QTest::addColumn<QString>("nip");
    QTest::addColumn<int>("id");
    QTest::newRow("none selected") << 0 << QString() << QString() << QString() << 0;
    QTest::newRow("selected gone") << 42 << QString() << QString() << QString() << 0;
    // Name " ABC " and info "  filia " are trimmed, and the info is appended in brackets after a
    // space: "ABC" + " [filia]".
    QTest::newRow("note in brackets") << 1 << QStringLiteral(" [filia]") << QStringLiteral("ABC [filia]")
                                      << QStringLiteral("525000001") << 1;
    QTest::newRow("no note") << 2 << QString() << QStringLiteral("Firma 2") << QStringLiteral("525000002") << 2;
}

void TestImportDBHelper::SelectedTaxpayerIsRead()
{
    QFETCH(int, selected);
    QFETCH(QString, info);
    QFETCH(QString, nazwa);
    QFETCH(QString, nip);
    QFETCH(int, id);
    fDM->UConn().Execute(
        QStringLiteral("UPDATE PlatnikNew SET PlatNazwImieNazwa = ' ABC ', PlatInfo = '  filia ' WHERE idPlat = 1"));
    // The NIP is stored with spaces and dashes; it is read back as digits only, " 525-000 001 "
    // giving "525000001".
    fDM->UConn().Execute(QStringLiteral("UPDATE Osoba SET OsobaNIPTrim = ' 525-000 001 ', OsobaPesel = '80010112345' "
                                        "WHERE idOsoba = 1"));
    TImportDBHelperDM helper(*fDM);
    // What an earlier taxpayer left behind must not survive a read of another.
    SetSelected(3);
    helper.GetSelectedPlatnik();
    QCOMPARE(helper.PlatnikID(), 3);
    SetSelected(selected);
    helper.GetSelectedPlatnik();
    // The info is checked only when a taxpayer is found.
    if (id != 0)
        QCOMPARE(helper.PlatnikInfo(), info);
    QCOMPARE(helper.PlatnikNazwa(), nazwa);
    QCOMPARE(helper.PlatnikNIP(), nip);
    QCOMPARE(helper.PlatnikPESEL(), id == 1 ? QStringLiteral("80010112345") : QString());
    QCOMPARE(helper.PlatnikID(), id);
    // After the read UQWrk is closed and UQImport is open.
    QVERIFY(!helper.UQWrk().Active());
    QVERIFY(helper.UQImport().Active());
}

void TestImportDBHelper::FilesOfANewTaxpayerCreateItOnce()
{
    // Both fixtures carry a NIP that is not in the register, and neither record has an agreed
    // taxpayer.
    TImportDBHelperDM helper(*fDM);
    auto first = Loaded(V7M);
    auto second = Loaded(FA4);
    QCOMPARE(helper.SaveJPKFile(*first), 0);
    // The second file finds the person and taxpayer made by the first, so the counts below grow by
    // one each, not two.
    QCOMPARE(helper.SaveJPKFile(*second), 0);
    // A plain new document is stored as version 0, which SaveJPKFile also returns.
    QCOMPARE(first->Wersja, 0);
    QCOMPARE(second->Wersja, 0);
    // The record is not told the taxpayer: the next run of the wizard reads the register anew.
    QCOMPARE(first->ID_Platnik, 0);

    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM Osoba")), 4);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM PlatnikNew")), 4);
    QCOMPARE(Value(*fDM, QStringLiteral("SELECT OsobaSymbolNazwa || '|' || OsobaNIP || '|' || OsobaNIPTrim || '|' || "
                                        "OsobaPelnaNazwa || '|' || OsobaRegon FROM Osoba WHERE idOsoba = 4"))
                 .toString(),
             QStringLiteral("OSNIEFIZ|5260250274|5260250274|Żółta Łódź Sp. z o.o.|"));
    // The first file has no address; the taxpayer keeps what the first file gave.
    QCOMPARE(Value(*fDM, QStringLiteral("SELECT PlatidOsoba || '|' || PlatNazwImieNazwa || '|' || PlatUlica || '|' || "
                                        "PlatKod || '|' || PlatMiejsce FROM PlatnikNew WHERE idPlat = 4"))
                 .toString(),
             QStringLiteral("4|Żółta Łódź Sp. z o.o.|||"));
    // The two documents take ids 7 and 8 after the six already stored, both under taxpayer 4 and
    // person 4.
    QCOMPARE(Ints(*fDM, QStringLiteral("SELECT idDok FROM DokumentNew WHERE DokIdPlat = 4 AND DokIdOsoba1 = 4 AND "
                                       "DokKolejnaWersja = 0 AND DokCelZlozenia = '1' ORDER BY idDok")),
             (QList<qint64>{7, 8}));
    QCOMPARE(Value(*fDM, QStringLiteral("SELECT DokKodFormularza || '|' || DokOkres FROM DokumentNew WHERE idDok = 8"))
                 .toString(),
             QStringLiteral("JPK_FA|22-03-01/22-03-31"));
    // A new row is never signed, sent or confirmed.
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM DokumentNew WHERE idDok > 6 AND DokPodpisany = 0 AND "
                                        "DokWyslany = 0 AND DokPotwierdzony = 0 AND DokArch = 0")),
             2);

    // Each document has its XML as its one attachment, and it reads back as the same JPK.
    for (const int idDok : {7, 8}) {
        // Exactly one attachment per document, named XMLOryginal with extension xml.
        QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM DokumentZalacznik WHERE ZalIdDok = %1 AND ZalSymbolNazwa = "
                                            "'XMLOryginal' AND ZalPlikRozszerzenie = 'xml'")
                                 .arg(idDok)),
                 1);
        TSqlStatement blob(fDM->UConn(),
                           QStringLiteral("SELECT ZalPlik FROM DokumentZalacznik WHERE ZalIdDok = %1").arg(idDok));
        QVERIFY(blob.Next());
        QByteArray content = blob.Blob(0);
        // The stored blob is read back through a QBuffer, as the XML wrapper reads a stream.
        QBuffer stream(&content);
        QVERIFY(stream.open(QIODevice::ReadOnly));
        TKLXMLJPK stored;
        QCOMPARE(stored.LoadFromStream(&stream), quint8(0));
        const TKLXMLJPK& original = idDok == 7 ? first->XML : second->XML;
        QCOMPARE(stored.KodFormularza(), original.KodFormularza());
        QCOMPARE(stored.OkresDekl(), original.OkresDekl());
        QCOMPARE(stored.Podmiot1().PelnaNazwa, original.Podmiot1().PelnaNazwa);
        // The fixtures are laid out as the XML wrapper writes a document, so what is stored is the
        // file byte for byte.
        QCOMPARE(content, FileBytes(idDok == 7 ? V7M : FA4));
    }
}

void TestImportDBHelper::FileOfAnAgreedTaxpayerUsesItsPerson()
{
    // The file's NIP is nowhere in the register, but the user agreed taxpayer 2 for it.
    TImportDBHelperDM helper(*fDM);
    auto file = Loaded(V7M, Import_DokumentOK, 2);
    // The agreed taxpayer is used, so no person or taxpayer is added and the counts stay at three.
    QCOMPARE(helper.SaveJPKFile(*file), 0);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM Osoba")), 3);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM PlatnikNew")), 3);
    QCOMPARE(Value(*fDM, QStringLiteral("SELECT DokIdPlat || '|' || DokIdOsoba1 FROM DokumentNew WHERE idDok = 7"))
                 .toString(),
             QStringLiteral("2|2"));
    // GetLastidDok reports the document this helper just added.
    QCOMPARE(helper.GetLastidDok(), 7);
}

// Version 0 of the key is document 7 and version 1 is document 8, which also carries a receipt. A
// new version adds document 9 as version 2 and keeps every attachment, 8 having two. A replacement
// deletes document 8 with both its attachments and stores document 9 as version 1 again.
void TestImportDBHelper::NewVersionOrReplacement_data()
{
    QTest::addColumn<int>("decision");
    QTest::addColumn<int>("version");
    QTest::addColumn<QList<qint64>>("documents");
    QTest::addColumn<QList<qint64>>("attachmentsOf");
    QTest::newRow("new version") << int(Import_DokumentOKWersja) << 2 << QList<qint64>{7, 8, 9}
                                 << QList<qint64>{7, 8, 8, 9};
    QTest::newRow("replacement") << int(Import_DokumentOKZastap) << 1 << QList<qint64>{7, 9} << QList<qint64>{7, 9};
}

void TestImportDBHelper::NewVersionOrReplacement()
{
    QFETCH(int, decision);
    QFETCH(int, version);
    QFETCH(QList<qint64>, documents);
    QFETCH(QList<qint64>, attachmentsOf);
    TImportDBHelperDM helper(*fDM);
    // Versions 0 (document 7) and 1 (document 8) of the key are stored; 8 has a receipt too.
    auto v0 = Loaded(V7M);
    QCOMPARE(helper.SaveJPKFile(*v0), 0);
    // The taxpayer created for the first save, used for the later saves of the same key.
    const int idPlat = helper.GetLastidPlat();
    auto v1 = Loaded(V7M, Import_DokumentOKWersja, idPlat);
    // The new version of a key whose last version is 0 gets version 1.
    QCOMPARE(helper.SaveJPKFile(*v1), 1);
    // A second attachment of document 8, which a replacement must delete along with the XML.
    fDM->UConn().Execute(QStringLiteral("INSERT INTO DokumentZalacznik (ZalIdDok, ZalSymbolNazwa) VALUES (8, 'XMLUPO')"));

    auto next = Loaded(V7M, decision, idPlat);
    QCOMPARE(helper.SaveJPKFile(*next), version);
    QCOMPARE(next->Wersja, version);
    const QString where = QStringLiteral(" WHERE DokIdPlat = %1 AND DokKodFormularza = 'JPK_VAT' AND DokOkres = "
                                         "'2022/01' AND DokCelZlozenia = '1'")
                              .arg(idPlat);
    QCOMPARE(Ints(*fDM, QStringLiteral("SELECT idDok FROM DokumentNew") + where + QStringLiteral(" ORDER BY idDok")),
             documents);
    QCOMPARE(Ints(*fDM, QStringLiteral("SELECT DokKolejnaWersja FROM DokumentNew WHERE idDok = 9")),
             QList<qint64>{version});
    QCOMPARE(Ints(*fDM, QStringLiteral("SELECT ZalIdDok FROM DokumentZalacznik WHERE ZalIdDok > 6 ORDER BY ZalIdDok, "
                                       "idZal")),
             attachmentsOf);
    // The documents of the other taxpayers are untouched.
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM DokumentNew WHERE idDok <= 6")), 6);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM DokumentZalacznik WHERE ZalIdDok <= 6")), 6);
}

void TestImportDBHelper::SentDocumentIsNeverReplaced()
{
    TImportDBHelperDM helper(*fDM);
    // Document 1 of taxpayer 1 is version 1 of its key and has been sent.
    fDM->UConn().Execute(QStringLiteral("UPDATE DokumentNew SET DokWyslany = 1 WHERE idDok = 1"));
    fDM->UConn().Execute(QStringLiteral("UPDATE DokumentNew SET DokKodFormularza = 'JPK_VAT', DokOkres = '2022/01' "
                                        "WHERE idDok = 1"));
    auto file = Loaded(V7M, Import_DokumentOKZastap, 1);
    try {
        (void)helper.SaveJPKFile(*file);
        QFAIL("a sent document was replaced");
    } catch (const EKLDBError& e) {
        // The refusal is an EKLDBError whose message says the document was already sent.
        QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("został już wysłany")));
    }
    // Nothing was written or deleted, and the record's version stays 0.
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM DokumentNew")), 6);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM DokumentZalacznik WHERE ZalIdDok = 1")), 1);
    QCOMPARE(file->Wersja, 0);
    // Nothing stays locked: the next file goes in.
    file->InfoIcoDokumenty = Import_DokumentOKWersja;
    // Saved as a new version instead, the file gets version 2 after the sent version 1.
    QCOMPARE(helper.SaveJPKFile(*file), 2);
}

// One row per path through SaveJPKFile: a new taxpayer, a replacement of document 1, and a new
// version of it.
void TestImportDBHelper::FailedWriteLeavesNoHalfDocument_data()
{
    QTest::addColumn<int>("decision");
    QTest::addColumn<int>("idPlat");
    QTest::newRow("new taxpayer") << int(Import_DokumentOK) << 0;
    QTest::newRow("replacement") << int(Import_DokumentOKZastap) << 1;
    QTest::newRow("new version") << int(Import_DokumentOKWersja) << 1;
}

void TestImportDBHelper::FailedWriteLeavesNoHalfDocument()
{
    QFETCH(int, decision);
    QFETCH(int, idPlat);
    // Document 1 is given the fixture's key so that the replacement and new-version rows have a
    // document to continue.
    fDM->UConn().Execute(QStringLiteral("UPDATE DokumentNew SET DokKodFormularza = 'JPK_VAT', DokOkres = '2022/01' "
                                        "WHERE idDok = 1"));
    // The attachment is the last write of a file; the engine refuses it here, as a full disk would.
    fDM->UConn().Execute(QStringLiteral("CREATE TRIGGER NoAttachment BEFORE INSERT ON DokumentZalacznik BEGIN "
                                        "SELECT RAISE(ABORT, 'disk full'); END"));
    TImportDBHelperDM helper(*fDM);
    auto file = Loaded(V7M, decision, idPlat);
    // The engine error reaches the caller as EKLSqlError.
    QVERIFY_THROWS_EXCEPTION(EKLSqlError, (void)helper.SaveJPKFile(*file));
    QCOMPARE(file->Wersja, 0);
    // The whole save is undone: no person, taxpayer or document added, and for a replacement
    // document 1 and its attachment are still there.
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM Osoba")), 3);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM PlatnikNew")), 3);
    QCOMPARE(Ints(*fDM, QStringLiteral("SELECT idDok FROM DokumentNew ORDER BY idDok")),
             (QList<qint64>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(Ints(*fDM, QStringLiteral("SELECT ZalIdDok FROM DokumentZalacznik ORDER BY ZalIdDok")),
             (QList<qint64>{1, 2, 3, 4, 5, 6}));

    // Once the engine takes writes again the same file goes in whole.
    fDM->UConn().Execute(QStringLiteral("DROP TRIGGER NoAttachment"));
    (void)helper.SaveJPKFile(*file);
    const qint64 idDok = Value(*fDM, QStringLiteral("SELECT max(idDok) FROM DokumentNew")).toLongLong();
    // The newest document has exactly one attachment.
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM DokumentZalacznik WHERE ZalIdDok = %1").arg(idDok)), 1);
}

void TestImportDBHelper::UndecidedFileIsRefused()
{
    TImportDBHelperDM helper(*fDM);
    // Import_DokumentOKDecyzja, Import_DokumentDuplikat and Import_DokumentBlad are each refused
    // with EKLDBError.
    for (const int decision : {int(Import_DokumentOKDecyzja), int(Import_DokumentDuplikat), int(Import_DokumentBlad)}) {
        auto file = Loaded(V7M, decision, 1);
        QVERIFY_THROWS_EXCEPTION(EKLDBError, (void)helper.SaveJPKFile(*file));
    }
    // A replacement or a new version needs the taxpayer whose documents it continues.
    auto orphan = Loaded(V7M, Import_DokumentOKWersja, 0);
    QVERIFY_THROWS_EXCEPTION(EKLDBError, (void)helper.SaveJPKFile(*orphan));
    // None of the refused files wrote a document.
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM DokumentNew")), 6);
}

void TestImportDBHelper::QuotesAndSqlTextAreStoredLiterally()
{
    const QString name = QStringLiteral("O'Neil'); DELETE FROM Osoba; --");
    const QString street = QStringLiteral("Al. \"Jana\" Pawła' || '");
    QByteArray content = FileBytes(FA4);
    // The fixture's name and street are replaced in the raw bytes; the double quotes of the street
    // are written as &quot; so the XML stays well-formed.
    content.replace("Biuro Rachunkowe Kalder</tns:PelnaNazwa>", name.toUtf8() + "</tns:PelnaNazwa>");
    content.replace("Świętokrzyska</etd:Ulica>", street.toUtf8().replace("\"", "&quot;") + "</etd:Ulica>");
    const QString path = fEnv->NewFolder(QStringLiteral("quotes%1").arg(fCase)) + QStringLiteral("/jpk.xml");
    QVERIFY(WriteFile(path, content));
    auto file = Loaded(path);
    QCOMPARE(file->XML.Podmiot1().PelnaNazwa, name);

    TImportDBHelperDM helper(*fDM);
    QCOMPARE(helper.SaveJPKFile(*file), 0);
    // Exactly one person was added: the DELETE inside the name was stored as text, not run.
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM Osoba")), 4);
    QCOMPARE(Value(*fDM, QStringLiteral("SELECT OsobaPelnaNazwa FROM Osoba WHERE idOsoba = 4")).toString(), name);
    QCOMPARE(Value(*fDM, QStringLiteral("SELECT PlatUlica FROM PlatnikNew WHERE idPlat = 4")).toString(), street);
    // Looked up with such values, they only ever match themselves.
    const int idOsoba = helper.AddNewOsoba(QStringLiteral("OSNIEFIZ"), QStringLiteral("1' OR '1'='1"), name, name);
    // A condition-shaped NIP matches no stored NIP.
    QCOMPARE(helper.GetidPlatByNIP(QStringLiteral("' OR ''='")), 0);
    (void)helper.AddNewPlatnik(idOsoba, name, QString(), QString(), QString());
    // The same text finds the taxpayer just added for it, and only that one.
    QCOMPARE(helper.GetidPlatByNIP(QStringLiteral("1' OR '1'='1")), helper.GetLastidPlat());
    // A condition in the form code finds no version.
    QCOMPARE(helper.GetLastDocVer(4, QStringLiteral("JPK_FA' OR 1=1 --"), QStringLiteral("22-03-01/22-03-31"), 1), 0);
}

void TestImportDBHelper::LongTextsAreCutToTheRegister()
{
    const QString name = QStringLiteral("Przedsiębiorstwo Handlowo-Usługowe Żółta Łódź spółka z ograniczoną "
                                        "odpowiedzialnością spółka komandytowa");
    QByteArray content = FileBytes(FA4);
    content.replace("Biuro Rachunkowe Kalder</tns:PelnaNazwa>", name.toUtf8() + "</tns:PelnaNazwa>");
    const QString path = fEnv->NewFolder(QStringLiteral("long%1").arg(fCase)) + QStringLiteral("/jpk.xml");
    QVERIFY(WriteFile(path, content));
    auto file = Loaded(path);
    TImportDBHelperDM helper(*fDM);
    QCOMPARE(helper.SaveJPKFile(*file), 0);
    // The person keeps the full name.
    QCOMPARE(Value(*fDM, QStringLiteral("SELECT OsobaPelnaNazwa FROM Osoba WHERE idOsoba = 4")).toString(), name);
    // The taxpayer's name is cut to its first 50 characters.
    QCOMPARE(Value(*fDM, QStringLiteral("SELECT PlatNazwImieNazwa FROM PlatnikNew WHERE idPlat = 4")).toString(),
             name.left(50));
    QCOMPARE(Value(*fDM, QStringLiteral("SELECT length(PlatNazwImieNazwa) FROM PlatnikNew WHERE idPlat = 4")).toInt(),
             50);
}

// GetLastidOsoba, GetLastidPlat and GetLastidDok return the rows this helper inserted, even when
// another connection has inserted later rows.
void TestImportDBHelper::NewRowIdsAreOursNotTheHighest()
{
    TImportDBHelperDM helper(*fDM);
    // Before this helper inserts anything there is no last id, so 0.
    QCOMPARE(helper.GetLastidOsoba(), 0);
    const int idOsoba = helper.AddNewOsoba(QStringLiteral("OSNIEFIZ"), FixtureNIP, QStringLiteral("A"), QString());
    // Another workstation inserts right after us, over its own connection.
    ExecuteOn(fFile, Password, QStringLiteral("INSERT INTO Osoba (OsobaNIPTrim) VALUES ('1')"));
    ExecuteOn(fFile, Password, QStringLiteral("INSERT INTO PlatnikNew (PlatNazwImieNazwa) VALUES ('obcy')"));
    QCOMPARE(helper.GetLastidOsoba(), idOsoba);
    const int idPlat = helper.AddNewPlatnik(idOsoba, QStringLiteral("A"), QString(), QString(), QString());
    ExecuteOn(fFile, Password, QStringLiteral("INSERT INTO PlatnikNew (PlatNazwImieNazwa) VALUES ('obcy')"));
    QCOMPARE(helper.GetLastidPlat(), idPlat);
    // Person 4 is ours and person 5 the other one's; taxpayer 4 is the other one's, ours is 5, and
    // the other's second insert is 6, which max(idPlat) shows.
    QCOMPARE(idOsoba, 4);
    QCOMPARE(idPlat, 5);
    QCOMPARE(Value(*fDM, QStringLiteral("SELECT max(idPlat) FROM PlatnikNew")).toInt(), 6);
    QCOMPARE(helper.GetidPlatByNIP(FixtureNIP), idPlat);
    QCOMPARE(helper.GetidOsobaByidPlat(idPlat), idOsoba);
    const int idDok = helper.AddNewDoc(idPlat, idOsoba, QStringLiteral("JPK_FA"), QStringLiteral("x"), 1, 0);
    ExecuteOn(fFile, Password, QStringLiteral("INSERT INTO DokumentNew (DokIdPlat) VALUES (1)"));
    QCOMPARE(helper.GetLastidDok(), idDok);
    // Document 7 is ours; the other connection's document is 8.
    QCOMPARE(idDok, 7);
}

void TestImportDBHelper::FileIsWrittenIntoTheFirstAttachment()
{
    TImportDBHelperDM helper(*fDM);
    // Document 2 now has two attachments: the one it already had and a second with no content.
    fDM->UConn().Execute(QStringLiteral("INSERT INTO DokumentZalacznik (ZalIdDok, ZalSymbolNazwa) VALUES (2, 'XMLUPO')"));
    // 21 bytes with a NUL and quotes inside, so the content must be stored as a blob and not as
    // text.
    const QByteArray bytes("<a x='1'>\0binary'</a>", 21);
    // The bytes go into the first attachment of the document by idZal; the second one stays NULL.
    helper.AddFileToDB(bytes, 2);
    TSqlStatement query(fDM->UConn(), QStringLiteral("SELECT ZalPlik, typeof(ZalPlik) FROM DokumentZalacznik WHERE "
                                                     "ZalIdDok = 2 ORDER BY idZal"));
    QVERIFY(query.Next());
    QCOMPARE(query.Blob(0), bytes);
    QVERIFY(query.Next());
    QVERIFY(query.IsNull(0));
    // An empty file is stored as empty content, not as a missing one.
    helper.AddFileToDB(QByteArray(), 2);
    QCOMPARE(Value(*fDM, QStringLiteral("SELECT typeof(ZalPlik) || length(ZalPlik) FROM DokumentZalacznik WHERE "
                                        "idZal = 2"))
                 .toString(),
             QStringLiteral("blob0"));
    // A document without attachments gets nothing, and nothing is reported.
    helper.AddFileToDB(bytes, 42);
    // Nothing was inserted for document 42: six attachments in the new database plus the one added
    // here.
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT * FROM DokumentZalacznik")), 7);
    // Returns the number of attachments deleted, here both of document 2.
    QCOMPARE(helper.DeleteDocZalacznik(2), 2);
    // Deletes version 1 of the 2025-02 key of taxpayer 1 and returns one deleted row, leaving that
    // taxpayer only document 1.
    QCOMPARE(helper.DeleteDoc(1, QStringLiteral("JPK_VAT"), QStringLiteral("2025-02"), 1, 1), 1);
    QCOMPARE(Ints(*fDM, QStringLiteral("SELECT idDok FROM DokumentNew WHERE DokIdPlat = 1")), QList<qint64>{1});
}

void TestImportDBHelper::RequestsInARowOpenOnce()
{
    TImportDBHelperDM helper(*fDM);
    int opened = 0;
    QList<bool> cursor;
    // AfterOpen counts actual opens of the query, which differ from the refreshes below.
    helper.UQImport().AfterOpen = [&](TDBQuery&) { ++opened; };
    helper.SetBusyCursor([&](bool busy) { cursor << busy; });
    QCOMPARE(helper.ImportQuerryCase(), TImportQuerryCase::pqcaNone);
    // Asking for no query leaves the timer stopped.
    helper.ImportDBOn(TImportQuerryCase::pqcaNone);
    QVERIFY(!helper.SQLTimer().Enabled());
    // The timer is counted by hand: no event loop runs here, so only these ticks count.
    for (int i = 0; i < 3; ++i) {
        helper.ImportDBOn(TImportQuerryCase::pqcaAll);
        helper.SQLTimer().Tick();
        helper.SQLTimer().Tick();
    }
    // Requests that keep coming two ticks apart never let the query open.
    QCOMPARE(opened, 0);
    for (int i = 0; i < 20; ++i)
        helper.SQLTimer().Tick();
    // Left alone, the last request opens the query once, with the busy cursor on and off around
    // it.
    QCOMPARE(opened, 1);
    QCOMPARE(cursor, (QList<bool>{true, false}));
    QVERIFY(!helper.SQLTimer().Enabled());
    QCOMPARE(helper.ImportQuerryCase(), TImportQuerryCase::pqcaAll);
    QList<qint64> ids;
    for (helper.UQImport().First(); !helper.UQImport().Eof(); helper.UQImport().Next())
        ids << helper.UQImport().AsInteger(QStringLiteral("idPlat"));
    QCOMPARE(ids, (QList<qint64>{1, 2, 3}));

    // Asked again while open: the rows are read again and the current taxpayer stays current.
    QVERIFY(helper.UQImport().Locate(QStringLiteral("idPlat"), 3));
    fDM->UConn().Execute(QStringLiteral("DELETE FROM PlatnikNew WHERE idPlat = 1"));
    helper.ImportDBOn(TImportQuerryCase::pqcaAll);
    for (int i = 0; i < 10; ++i)
        helper.SQLTimer().Tick();
    // A request while the query is open rereads its rows instead of opening it again, so AfterOpen
    // is not called.
    QCOMPARE(opened, 1);
    QCOMPARE(helper.UQImport().RecordCount(), qsizetype(2));
    QCOMPARE(helper.UQImport().AsInteger(QStringLiteral("idPlat")), 3);

    // A failure is shown, not thrown out of the timer, and the cursor comes back.
    TScriptedPresenter presenter;
    fDM->DBDisconnect();
    helper.ImportDBOn(TImportQuerryCase::pqcaAll);
    for (int i = 0; i < 10; ++i)
        helper.SQLTimer().Tick();
    // Three requests, each with the cursor on and off, give six entries, the last one off.
    QCOMPARE(cursor.size(), 6);
    QCOMPARE(cursor.last(), false);
    QCOMPARE(presenter.Shown().size(), 1);
}

void TestImportDBHelper::SecondPostIsRefusedWithAMessage()
{
    TScriptedPresenter presenter;
    TImportDBHelperDM helper(*fDM);
    // The flag starts cleared, and the first check before a post sets it and lets the post go on.
    QVERIFY(!helper.PostImportWithQuestion);
    QVERIFY(helper.UQImportBeforePost());
    QVERIFY(helper.PostImportWithQuestion);
    QVERIFY(presenter.Shown().isEmpty());
    // With the flag set, a second post is refused and one warning is shown.
    QVERIFY(!helper.UQImportBeforePost());
    QCOMPARE(presenter.Shown().size(), 1);
    const TKLMessage& message = presenter.Shown().first();
    QCOMPARE(message.fInstruction,
             QStringLiteral("Nie można przejść do kolejnego płatnika bez zapisania lub anulowania wprowadzonych zmian."));
    QCOMPARE(message.fContent, QStringLiteral("Kliknij klawisz Zapisz lub Anuluj."));
    QCOMPARE(message.fIcon, kmiWarning);
}

void TestImportDBHelper::ImportReachesTheObserver()
{
    TImportDBHelperDM helper(*fDM);
    // Without an observer the notice is dropped, and setting one later does not replay it.
    helper.DocsImported();
    int told = 0;
    helper.SetDocsImportedObserver([&] { ++told; });
    helper.DocsImported();
    QCOMPARE(told, 1);
}

void TestImportDBHelper::ClosedConnectionIsRefused()
{
    TImportDBHelperDM helper(*fDM);
    fDM->DBDisconnect();
    try {
        (void)helper.GetidPlatByNIP(QStringLiteral("525000001"));
        QFAIL("no refusal");
    } catch (const EKLDBNoConnError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Brak połączenia z bazą danych, nie można wykonać polecenia SQL."));
    }
    auto file = Loaded(V7M);
    // Saving and adding rows are refused the same way.
    QVERIFY_THROWS_EXCEPTION(EKLDBNoConnError, (void)helper.SaveJPKFile(*file));
    QVERIFY_THROWS_EXCEPTION(EKLDBNoConnError, helper.AddNewOsoba(QStringLiteral("OSNIEFIZ"), FixtureNIP, QString(), QString()));
    // Reading the selected taxpayer may connect.
    SetSelected(2);
    // GetSelectedPlatnik reconnects, then reads the selected taxpayer as usual.
    helper.GetSelectedPlatnik();
    QVERIFY(fDM->IsConnected());
    QCOMPARE(helper.PlatnikNazwa(), QStringLiteral("Firma 2"));
}

QTEST_GUILESS_MAIN(TestImportDBHelper)
#include "TestImportDBHelper.moc"
