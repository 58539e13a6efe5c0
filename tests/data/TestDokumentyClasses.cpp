#include "data/DataBase.h"
#include "data/DokumentyClasses.h"
#include "data/DokumentyDBHelper.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestSupport.h"

#include <QTest>

#include <memory>

namespace {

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

const QByteArray SampleUPO = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Potwierdzenie><NumerReferencyjny>"
                             "abc123</NumerReferencyjny></Potwierdzenie>";

QList<int> ActionList(const TDokActionSet& set)
{
    QList<int> actions;
    for (int a = doacNone; a <= doacAnuluj; ++a)
        if (set.Contains(TDokActionType(a)))
            actions << a;
    return actions;
}

void SetStatusColumns(TDokument& dok, bool wyslany, int wHttp, const QString& wStatus, int pHttp,
                      const QString& pStatus)
{
    dok.SetDokWyslany(wyslany);
    dok.SetDokWyslanyStatusHttp(wHttp);
    dok.SetDokWyslanyStatus(wStatus);
    dok.SetDokPotwierdzonyStatusHttp(pHttp);
    dok.SetDokPotwierdzonyStatus(pStatus);
}

}  // namespace

class TestDokumentyClasses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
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

private:
    std::unique_ptr<TTestEnvironment> fEnv;
};

void TestDokumentyClasses::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    KalderCypherInit();
    InitKalderFunParms(fEnv->NewFolder(QStringLiteral("program")) + QStringLiteral("/Vantor"), 104);
    ParamsInit();
    DokumentyClassesBaseInit();
}

void TestDokumentyClasses::cleanupTestCase()
{
    DokumentyClassesBaseDone();
    ParamsDone();
    KalderCypherDone();
}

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

    const QList<int> signAndDelete = {doacPodpiszIWyslij, doacUsun};
    const QList<int> fetch = {doacPotwierdz};
    const QList<int> printAndArchive = {doacDrukujUPO, doacDoArchiwum};
    const QList<int> deleteOnly = {doacUsun};
    QTest::newRow("100") << false << 0 << "" << 0 << "" << false << 100 << signAndDelete << 6 << 6;
    QTest::newRow("-101") << false << -1 << "" << 0 << "" << false << -101 << signAndDelete << 8 << 6;
    QTest::newRow("-102") << false << -2 << "" << 0 << "" << false << -102 << deleteOnly << 5 << -1;
    QTest::newRow("-103") << false << 999 << "" << 0 << "" << false << -103 << QList<int>() << 4 << 6;
    QTest::newRow("-202") << false << 400 << "140" << 0 << "" << false << -202 << deleteOnly << 5 << -1;
    QTest::newRow("200") << true << 200 << "" << 0 << "" << false << 200 << fetch << 3 << 6;
    QTest::newRow("-201") << true << 200 << "" << 200 << "302" << false << -201 << fetch << 3 << 8;
    QTest::newRow("-203") << true << 200 << "" << 200 << "777" << false << -203 << QList<int>() << 3 << 4;
    QTest::newRow("301") << true << 200 << "" << 200 << "200" << false << 301 << printAndArchive << 3 << 3;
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
    QTest::newRow("test 200") << true << 200 << "" << 0 << "" << true << 200
                              << QList<int>{doacPotwierdz, doacUsun, doacAnuluj} << 9 << 12;
    QTest::newRow("test -201") << true << 200 << "" << -1 << "" << true << -201
                               << QList<int>{doacPotwierdz, doacUsun, doacAnuluj} << 9 << 10;
    QTest::newRow("test -203") << true << 200 << "" << 302 << "" << true << -203
                               << QList<int>{doacUsun, doacAnuluj} << 9 << 14;
    QTest::newRow("test 301") << true << 200 << "" << 200 << "200" << true << 301
                              << QList<int>{doacDrukujUPO, doacUsun, doacAnuluj} << 9 << 9;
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
    QCOMPARE(dok.OTLPageNum(), qAbs(status) / 100);
    QCOMPARE(dok.OTLStatusName(), DokStatusName(status));
    QCOMPARE(dok.StatusTitle(), dok.OTLStatusName());
    QCOMPARE(ActionList(dok.DokActionsSet()), actions);
    QCOMPARE(dok.WyslImage(), wyslImage);
    QCOMPARE(dok.PotwImage(), potwImage);
}

void TestDokumentyClasses::PurposeReadsAsItsWord_data()
{
    QTest::addColumn<QString>("cel");
    QTest::addColumn<QString>("expected");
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
    QVERIFY(dok.StatusDetails().contains(QStringLiteral("    Potwierdzony: TAK (pobrano UPO)\r\n")));
    dok.SetDokPotwierdzonyStatus(QStringLiteral("999"));
    QVERIFY(dok.StatusDetails().contains(QStringLiteral("    Potwierdzony: TAK (nierozpoznany status potwierdzenia)\r\n")));
    dok.SetDokPotwierdzony(false);
    QVERIFY(dok.StatusDetails().contains(QStringLiteral("    Potwierdzony: NIE\r\n")));
    dok.SetDokBramkaTest(true);
    dok.SetDokWyslanyData(QDateTime());
    QVERIFY(dok.StatusDetails().contains(QStringLiteral("    Serwer docelowy: serwer testowy\r\n    Data: \r\n")));
    dok.SetDokWyslanyData(QDateTime(QDate(1902, 9, 26), QTime(0, 0)));
    QVERIFY(dok.StatusDetails().contains(QStringLiteral("    Data: \r\n    Nr ref.")));
}

void TestDokumentyClasses::StatusDetailsOfANewDocument()
{
    TDokument dok;
    dok.SetIdDok(3);
    dok.SetDokCelZlozenia(QStringLiteral("1"));
    const QString details = dok.StatusDetails();
    QVERIFY(details.contains(QStringLiteral("    Cel złożenia: złożenie\r\n")));
    QVERIFY(details.contains(QStringLiteral("*** Podpis ***\r\n    Podpisany: NIE\r\n\r\n")));
    QVERIFY(details.endsWith(QStringLiteral("*** Wysyłka ***\r\n    Wysłany: brak próby wysyłki\r\n\r\n"
                                            "*** Potwierdzenie ***\r\n    Wysłany: brak próby pobrania UPO")));
}

void TestDokumentyClasses::StatusDescriptionComesFromTheLastStepTried_data()
{
    QTest::addColumn<bool>("potwierdzony");
    QTest::addColumn<int>("pHttp");
    QTest::addColumn<QString>("expected");
    QTest::newRow("only sent") << false << 0 << "Bad Request || 120 || Komunikat błędu: x || Id żądania: y";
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

void TestDokumentyClasses::HeaderReadersReportWhatIsMissing_data()
{
    QTest::addColumn<QByteArray>("jpk");
    QTest::newRow("no file") << QByteArray();
    QTest::newRow("not XML") << QByteArray("JPK_VAT;2025;1");
    QTest::newRow("cut short") << SampleJPK.left(SampleJPK.size() / 2);
    QTest::newRow("other document") << QByteArray("<?xml version=\"1.0\"?><Faktura><Numer>1</Numer></Faktura>");
    QTest::newRow("entity declared")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE JPK [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                      "<JPK><Naglowek><KodFormularza>&e;</KodFormularza><DataOd>&e;</DataOd></Naglowek></JPK>");
}

void TestDokumentyClasses::HeaderReadersReportWhatIsMissing()
{
    QFETCH(QByteArray, jpk);
    TDokument dok;
    dok.SetJPK(jpk);
    QString value = QStringLiteral("stale");
    QVERIFY(!dok.TryGetKodFormularza(value));
    QVERIFY(value.isEmpty());
    value = QStringLiteral("stale");
    QVERIFY(!dok.TryGetKodSystemowy(value));
    QVERIFY(value.isEmpty());
    QVERIFY(!dok.TryGetDataOd(value));
    QVERIFY(!dok.TryGetDataDo(value));
    QVERIFY(!dok.TryGetPodmNIP(value));
    QVERIFY(!dok.TryGetPodmImie(value));
    QVERIFY(!dok.TryGetPodmNazwisko(value));
}

void TestDokumentyClasses::CopyKeepsEveryFieldAndTheFiles()
{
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
    QCOMPARE(copy.StatusDetails(), source.StatusDetails());
    QCOMPARE(copy.GetStatusOpis(), source.GetStatusOpis());
    QCOMPARE(copy.OsobaImiePierwsze(), QStringLiteral("Jan"));
    QCOMPARE(copy.OsobaNazwisko(), QStringLiteral("Kowalski"));
    QCOMPARE(copy.DokKolejnaWersja(), 3);
    QCOMPARE(copy.DokArch(), true);
    QCOMPARE(copy.DokPotwierdzonyData(), source.DokPotwierdzonyData());
    QCOMPARE(copy.DokWyslanyStatusOpis(), QStringLiteral("so"));
    QCOMPARE(copy.DokStatusEx(), 301);
    // The copy owns its files.
    source.SetUPO(QByteArray());
    QCOMPARE(copy.UPO(), SampleUPO);
    QString value;
    QVERIFY(copy.TryGetPodmNIP(value));
    QCOMPARE(value, QStringLiteral("5250000001"));
}

void TestDokumentyClasses::ComparerFindsOnlyTheObjectItself()
{
    TKLObjectList<TDokument> list(TDokumentComparer(), true);
    auto* first = new TDokument;
    auto* second = new TDokument;
    first->SetIdDok(5);
    second->SetIdDok(5);
    list.Add(first);
    list.Add(second);
    TDokument lookalike;
    lookalike.SetIdDok(5);
    QCOMPARE(list.IndexOf(&lookalike), qsizetype(-1));
    QCOMPARE(list.IndexOf(second), qsizetype(1));
    QCOMPARE(list.Remove(second), qsizetype(1));
    QCOMPARE(list.Count(), qsizetype(1));
    QCOMPARE(list.GetItem(0), first);
}

void TestDokumentyClasses::DocumentWithItsFilesIsReadFromTheDatabase()
{
    const QString file = fEnv->NewFolder(QStringLiteral("read")) + QStringLiteral("/Vantor.mdb");
    CreateTestDatabase(file, Password, TDM::DBCurrentVersion);
    TDM dm;
    QString details;
    QCOMPARE(dm.DBConnect(QStringLiteral("Access"), file, Password, true, details), dbcrOk);
    {
        TSqlStatement update(dm.UConn(),
                             QStringLiteral("UPDATE DokumentNew SET DokKolejnaWersja = ?1, DokPodpisany = 1, "
                                            "DokBramkaTest = 1, DokWyslany = 1, DokWyslanyId = ?2, DokWyslanyData = ?3, "
                                            "DokWyslanyStatusHttp = 200, DokWyslanyStatusHttpOpis = ?4, "
                                            "DokWyslanyStatus = '', DokWyslanyStatusOpis = NULL, DokPotwierdzony = 1, "
                                            "DokPotwierdzonyData = ?5, DokPotwierdzonyStatusHttp = 200, "
                                            "DokPotwierdzonyStatusHttpOpis = 'OK', DokPotwierdzonyStatus = '200', "
                                            "DokPotwierdzonyStatusOpis = ?6 WHERE idDok = 4"));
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
        upo.Execute();
    }

    TDokumentyDBHelperDM helper(dm);
    helper.GetPlatnikDocs(2);
    TDBQuery& rows = helper.UQWrk();
    QVERIFY(rows.Locate(QStringLiteral("idDok"), 4));
    TDokument dok;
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
    QCOMPARE(dok.DokStatusEx(), 301);
    QCOMPARE(dok.GetStatusOpis(), QStringLiteral("OK || 200 || Kod statusu: 200 || Opis: Przetwarzanie zakończone"));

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
    dok.SetIdDok(3);
    dok.GetAttachementFromDB(helper, DokZalXMLUPO);
    QVERIFY(dok.UPO().isEmpty());
    dm.DBDisconnect();
    QVERIFY_THROWS_EXCEPTION(EKLDBNoConnError, dok.GetAttachementFromDB(helper, DokZalXMLOryginal));
}

void TestDokumentyClasses::ImportedRowReadsAsNeverSent()
{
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
    QCOMPARE(helper.UQWrk().AsInteger(QStringLiteral("idDok")), 7);
    TDokument dok;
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
    TDBQuery query(dm);
    query.SetSQL(QStringLiteral("SELECT * FROM DokumentNew ORDER BY idDok"));
    query.Open();
    TDokument dok;
    // The documents of the database window carry no taxpayer columns.
    dok.GetFromDBRow(query, false);
    QCOMPARE(dok.IdDok(), 1);
    QVERIFY_THROWS_EXCEPTION(std::exception, dok.GetFromDBRow(query, true));
    query.SetSQL(QStringLiteral("SELECT idDok, DokKodFormularza FROM DokumentNew"));
    query.Open();
    QVERIFY_THROWS_EXCEPTION(std::exception, dok.GetFromDBRow(query, false));
}

QTEST_GUILESS_MAIN(TestDokumentyClasses)
#include "TestDokumentyClasses.moc"
