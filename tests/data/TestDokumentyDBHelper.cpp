/*
 * Checks TDokumentyDBHelperDM against a fresh test database made for each test: the list queries
 * it opens on a TDM connection, and its delete and unarchive calls. DokumentyDBOn and
 * DokumentyArchDBOn only record a request; ticks of SQLTimer later open the query, so tests either
 * tick the timer by hand or let QTRY_VERIFY run the event loop. The attachment and person queries
 * follow the current row of the documents query. DeleteDocs and UnArchiveDocs take a comma list of
 * ids and change either every listed row or none. initTestCase starts the cypher, parameter and
 * status modules once, and init connects a new TDM to a new database file for each test.
 */
#include "data/DataBase.h"
#include "data/DokumentyClassesBase.h"
#include "data/DokumentyDBHelper.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestSupport.h"

#include <QTest>

#include <memory>

namespace {

// Password for the test database files, used both to create them and to connect to them.
const QString Password = QStringLiteral("7096");

// The ids of the query's rows in their order, from the first row on.
QList<qint64> Ids(TDBQuery& query, const QString& field = QStringLiteral("idDok"))
{
    QList<qint64> ids;
    for (query.First(); !query.Eof(); query.Next())
        ids << query.AsInteger(field);
    return ids;
}

qint64 Count(TDM& dm, const QString& sql)
{
    // Returns the first column of the first row, or -1 when the statement yields no row. With
    // group_concat, a single remaining id reads back as that number: only id 4 left gives 4.
    TSqlStatement count(dm.UConn(), sql);
    return count.Next() ? count.Int(0) : -1;
}

}  // namespace

class TestDokumentyDBHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void TaxpayerDocumentsAreTheNonArchivedNewestFirst_data();
    void TaxpayerDocumentsAreTheNonArchivedNewestFirst();
    void DocumentCasesChooseTheRows_data();
    void DocumentCasesChooseTheRows();
    void DocumentQueryDerivesTheStatus();
    void AttachmentsAndPersonsFollowTheCurrentDocument();
    void RefreshKeepsTheCurrentDocument();
    void RequestsInARowOpenOnce();
    void UnsupportedCaseIsRefusedOnce();
    void OpeningFailureIsShownAndTheCursorComesBack();
    void ArchiveListsAllTaxpayersAndTellsTheFrame();
    void ArchiveOpensOnTheRequestedDocument_data();
    void ArchiveOpensOnTheRequestedDocument();
    void EmptyArchiveRefreshesQuietly();
    void WorkQueryWritesNullAndReadsItBack();
    void DeleteRemovesDocumentsWithTheirAttachments();
    void DeleteIsAllOrNothing();
    void UnArchiveBringsDocumentsBack();
    void DocumentListOnlyTakesNumbers_data();
    void DocumentListOnlyTakesNumbers();
    void LongDocumentListIsHandledWhole();
    void ClosedConnectionIsRefused();
    void OpenTransactionIsNotJoined();

private:
    // Sets DokArch on the listed ids. The list is pasted into the SQL text, so the tests pass only
    // literal id lists.
    void ArchiveDocuments(const QString& ids);
    std::unique_ptr<TTestEnvironment> fEnv;
    std::unique_ptr<TDM> fDM;
    // Counts the tests so that each one gets its own folder, case1, case2 and so on, and never
    // reuses a database file.
    int fCase = 0;
};

void TestDokumentyDBHelper::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    // The modules start in this order, and cleanupTestCase stops the three it stops in the reverse
    // order.
    KalderCypherInit();
    InitKalderFunParms(fEnv->NewFolder(QStringLiteral("program")) + QStringLiteral("/Vantor"), 104);
    ParamsInit();
    DokumentyClassesBaseInit();
}

void TestDokumentyDBHelper::cleanupTestCase()
{
    DokumentyClassesBaseDone();
    ParamsDone();
    KalderCypherDone();
}

void TestDokumentyDBHelper::init()
{
    // Three taxpayers with two documents each (ids 1 to 6), each with its JPK attachment.
    const QString file =
        fEnv->NewFolder(QStringLiteral("case%1").arg(++fCase)) + QStringLiteral("/Vantor.mdb");
    // The database is built fresh for every test, so changes made by one test never reach another.
    CreateTestDatabase(file, Password, TDM::DBCurrentVersion);
    fDM = std::make_unique<TDM>();
    QString details;
    // If this QCOMPARE fails in init, Qt Test does not run the test function.
    QCOMPARE(fDM->DBConnect(QStringLiteral("Access"), file, Password, true, details), dbcrOk);
}

void TestDokumentyDBHelper::cleanup()
{
    // Dropping the data module here means every test connects anew.
    fDM.reset();
}

void TestDokumentyDBHelper::ArchiveDocuments(const QString& ids)
{
    fDM->UConn().Execute(QStringLiteral("UPDATE DokumentNew SET DokArch = 1 WHERE idDok IN (%1)").arg(ids));
}

void TestDokumentyDBHelper::TaxpayerDocumentsAreTheNonArchivedNewestFirst_data()
{
    QTest::addColumn<int>("idPlat");
    QTest::addColumn<QList<qint64>>("expected");
    // idPlat 0 means all taxpayers, and ids come newest first, that is descending. Taxpayer 1 thus
    // gives 8 then 1, and id 9 is missing because taxpayer 99 has no row.
    QTest::newRow("all taxpayers") << 0 << QList<qint64>{8, 7, 6, 4, 3, 1};
    QTest::newRow("taxpayer 1") << 1 << QList<qint64>{8, 1};
    QTest::newRow("taxpayer 3") << 3 << QList<qint64>{6};
    // A taxpayer with no documents still leaves an active query, just with no rows.
    QTest::newRow("taxpayer without documents") << 42 << QList<qint64>{};
}

void TestDokumentyDBHelper::TaxpayerDocumentsAreTheNonArchivedNewestFirst()
{
    QFETCH(int, idPlat);
    QFETCH(QList<qint64>, expected);
    // Documents 2 and 5 leave every list. The three inserts below become 7 (taxpayer 2), 8
    // (taxpayer 1) and 9 (taxpayer 99).
    ArchiveDocuments(QStringLiteral("2, 5"));
    // A document of a taxpayer row that is gone has no place in any taxpayer's list.
    fDM->UConn().Execute(QStringLiteral("INSERT INTO DokumentNew (DokIdPlat, DokKodFormularza) VALUES (2, 'JPK_FA')"));
    fDM->UConn().Execute(QStringLiteral("INSERT INTO DokumentNew (DokIdPlat, DokKodFormularza) VALUES (1, 'JPK_FA')"));
    fDM->UConn().Execute(QStringLiteral("INSERT INTO DokumentNew (DokIdPlat, DokKodFormularza) VALUES (99, 'JPK_FA')"));
    TDokumentyDBHelperDM helper(*fDM);
    helper.GetPlatnikDocs(idPlat);
    // GetPlatnikDocs opens its result on the shared work query UQWrk, not on one of the list
    // queries.
    QVERIFY(helper.UQWrk().Active());
    QCOMPARE(Ids(helper.UQWrk()), expected);
    if (!expected.isEmpty()) {
        helper.UQWrk().First();
        QVERIFY(helper.UQWrk().HasField(QStringLiteral("PlatNazwImieNazwa")));
        QVERIFY(helper.UQWrk().HasField(QStringLiteral("DokPotwierdzonyKod")));
    }
}

void TestDokumentyDBHelper::DocumentCasesChooseTheRows_data()
{
    QTest::addColumn<int>("querryCase");
    QTest::addColumn<QList<qint64>>("expected");
    // The documents query lists ids in ascending order, unlike GetPlatnikDocs.
    QTest::newRow("all") << int(dqcaAll) << QList<qint64>{1, 2, 3, 4, 5, 6};
    QTest::newRow("non-archived") << int(dqcaNonArch) << QList<qint64>{1, 3, 4, 6};
    QTest::newRow("archived") << int(dqcaArch) << QList<qint64>{2, 5};
}

void TestDokumentyDBHelper::DocumentCasesChooseTheRows()
{
    QFETCH(int, querryCase);
    QFETCH(QList<qint64>, expected);
    // The order of the archived ids in the SQL does not matter.
    ArchiveDocuments(QStringLiteral("5, 2"));
    TDokumentyDBHelperDM helper(*fDM);
    // A new helper starts with no case set.
    QCOMPARE(helper.DokumentyQuerryCase(), dqcaNone);
    helper.DokumentyDBOn(TDokumentyQuerryCase(querryCase));
    QCOMPARE(int(helper.DokumentyQuerryCase()), querryCase);
    // DokumentyDBOn records the case at once but leaves the query closed. QTRY_VERIFY runs the
    // event loop until SQLTimer opens it, and the attachment and person queries open along with
    // it.
    QVERIFY(!helper.UQDokumenty().Active());
    QTRY_VERIFY(helper.UQDokumenty().Active());
    QVERIFY(helper.UQZalaczniki().Active());
    QVERIFY(helper.UQOsoby().Active());
    QCOMPARE(Ids(helper.UQDokumenty()), expected);
    // DokumentyDBOff closes all three queries together.
    helper.DokumentyDBOff();
    QVERIFY(!helper.UQDokumenty().Active());
    QVERIFY(!helper.UQZalaczniki().Active());
    QVERIFY(!helper.UQOsoby().Active());
}

void TestDokumentyDBHelper::DocumentQueryDerivesTheStatus()
{
    // Doc 2 is unsent with 400 and error code 140, giving -202. Doc 3 has receipt 200, giving 301,
    // and doc 4 has receipt 302, giving -201; the rest stay 100, matching the GetDokStatusEx
    // table.
    fDM->UConn().Execute(QStringLiteral("UPDATE DokumentNew SET DokWyslanyStatusHttp = 400, DokWyslanyStatus = '140' "
                                        "WHERE idDok = 2"));
    fDM->UConn().Execute(QStringLiteral("UPDATE DokumentNew SET DokWyslany = 1, DokWyslanyStatusHttp = 200, "
                                        "DokPotwierdzonyStatusHttp = 200, DokPotwierdzonyStatus = '200' WHERE idDok = 3"));
    fDM->UConn().Execute(QStringLiteral("UPDATE DokumentNew SET DokWyslany = 1, DokWyslanyStatusHttp = 200, "
                                        "DokPotwierdzonyStatusHttp = 200, DokPotwierdzonyStatus = '302' WHERE idDok = 4"));
    TDokumentyDBHelperDM helper(*fDM);
    // Setting the case and calling Open directly skips the timer.
    helper.SetDokumentyQuerryCase(dqcaAll);
    helper.UQDokumenty().Open();
    // DokStatusEx is a column of the query result, so Ids reads it like an id.
    QList<qint64> statuses = Ids(helper.UQDokumenty(), QStringLiteral("DokStatusEx"));
    QCOMPARE(statuses, (QList<qint64>{100, -202, 301, -201, 100, 100}));
}

void TestDokumentyDBHelper::AttachmentsAndPersonsFollowTheCurrentDocument()
{
    fDM->UConn().Execute(QStringLiteral("INSERT INTO DokumentZalacznik (ZalIdDok, ZalSymbolNazwa, ZalPlikRozszerzenie) "
                                        "VALUES (4, 'XMLUPO', 'xml')"));
    TDokumentyDBHelperDM helper(*fDM);
    helper.SetDokumentyQuerryCase(dqcaAll);
    helper.UQDokumenty().Open();
    helper.UQZalaczniki().Open();
    helper.UQOsoby().Open();
    TDBQuery& zal = helper.UQZalaczniki();
    TDBQuery& osoby = helper.UQOsoby();
    // On the first document, doc 1, only its own attachment and person show. Ids leaves zal at Eof
    // but does not move osoby.
    QCOMPARE(Ids(zal, QStringLiteral("ZalIdDok")), QList<qint64>{1});
    QCOMPARE(osoby.AsString(QStringLiteral("OsobaNIPTrim")), QStringLiteral("525000001"));
    QCOMPARE(osoby.AsString(QStringLiteral("SymbolOpis")).isEmpty(), false);
    // Locating doc 4 re-reads both detail queries for it: its XMLOryginal plus the inserted
    // XMLUPO, in that order.
    QVERIFY(helper.UQDokumenty().Locate(QStringLiteral("idDok"), 4));
    QCOMPARE(zal.RecordCount(), qsizetype(2));
    QStringList kinds;
    for (zal.First(); !zal.Eof(); zal.Next())
        kinds << zal.AsString(QStringLiteral("ZalSymbolNazwa"));
    QCOMPARE(kinds, (QStringList{QStringLiteral("XMLOryginal"), QStringLiteral("XMLUPO")}));
    // The file itself stays out of the list of attachments.
    QVERIFY(!zal.HasField(QStringLiteral("ZalPlik")));
    QCOMPARE(osoby.RecordCount(), qsizetype(1));
    QCOMPARE(osoby.AsString(QStringLiteral("OsobaNIPTrim")), QStringLiteral("525000002"));
    helper.UQDokumenty().Close();
    // With no current document, both detail queries report no rows.
    QCOMPARE(zal.RecordCount(), qsizetype(0));
    QCOMPARE(osoby.RecordCount(), qsizetype(0));
}

void TestDokumentyDBHelper::RefreshKeepsTheCurrentDocument()
{
    TDokumentyDBHelperDM helper(*fDM);
    helper.SetDokumentyQuerryCase(dqcaNonArch);
    helper.UQDokumenty().Open();
    helper.UQZalaczniki().Open();
    QVERIFY(helper.UQDokumenty().Locate(QStringLiteral("idDok"), 5));
    fDM->UConn().Execute(QStringLiteral("INSERT INTO DokumentZalacznik (ZalIdDok, ZalSymbolNazwa) VALUES (5, 'XMLUPO')"));
    ArchiveDocuments(QStringLiteral("1"));
    // With doc 1 archived, the non-archived list now starts at 2.
    helper.DokumentyRefresh();
    QCOMPARE(Ids(helper.UQDokumenty()).first(), 2);
    // Ids moved the cursor to the end, so doc 5 is located again before the next refresh.
    QVERIFY(helper.UQDokumenty().Locate(QStringLiteral("idDok"), 5));
    helper.DokumentyRefresh();
    // The refresh returns to doc 5 and re-reads its details, which now include the inserted
    // attachment.
    QCOMPARE(helper.UQDokumenty().AsInteger(QStringLiteral("idDok")), 5);
    QCOMPARE(helper.UQZalaczniki().RecordCount(), qsizetype(2));
    // The current document gone: the first row is current.
    ArchiveDocuments(QStringLiteral("5"));
    helper.DokumentyRefresh();
    QCOMPARE(helper.UQDokumenty().AsInteger(QStringLiteral("idDok")), 2);
}

void TestDokumentyDBHelper::RequestsInARowOpenOnce()
{
    TDokumentyDBHelperDM helper(*fDM);
    int opened = 0;
    QList<bool> cursor;
    // AfterOpen counts real openings, and the busy cursor callback records each switch.
    helper.UQDokumenty().AfterOpen = [&](TDBQuery&) { ++opened; };
    helper.SetBusyCursor([&](bool busy) { cursor << busy; });
    // The timer is counted by hand: no event loop runs here, so only these ticks count.
    for (int i = 0; i < 3; ++i) {
        helper.DokumentyDBOn(dqcaAll);
        helper.SQLTimer().Tick();
        helper.SQLTimer().Tick();
    }
    // Three requests with only two ticks after each have not opened the query; the twenty ticks
    // below then open it exactly once.
    QCOMPARE(opened, 0);
    for (int i = 0; i < 20; ++i)
        helper.SQLTimer().Tick();
    QCOMPARE(opened, 1);
    QVERIFY(!helper.SQLTimer().Enabled());
    // After opening, the timer stops, and the busy cursor was switched on and off once.
    QCOMPARE(cursor, (QList<bool>{true, false}));
    QVERIFY(helper.UQDokumenty().Active());
    // Asked again while open: the rows are read again, the query is not opened anew.
    fDM->UConn().Execute(QStringLiteral("INSERT INTO DokumentNew (DokIdPlat) VALUES (1)"));
    helper.DokumentyDBOn(dqcaAll);
    for (int i = 0; i < 10; ++i)
        helper.SQLTimer().Tick();
    QCOMPARE(opened, 1);
    // The row inserted above is the seventh, and it is counted without a new opening.
    QCOMPARE(helper.UQDokumenty().RecordCount(), qsizetype(7));
    // The archive request replaces a documents request still waiting.
    helper.DokumentyDBOff();
    helper.DokumentyDBOn(dqcaAll);
    helper.DokumentyArchDBOn();
    for (int i = 0; i < 10; ++i)
        helper.SQLTimer().Tick();
    QCOMPARE(opened, 1);
    // Only the archive query opens; the documents query stays closed, and AfterOpen does not fire
    // again.
    QVERIFY(!helper.UQDokumenty().Active());
    QVERIFY(helper.UQDokumentyArch().Active());
}

void TestDokumentyDBHelper::UnsupportedCaseIsRefusedOnce()
{
    TDokumentyDBHelperDM helper(*fDM);
    helper.DokumentyDBOn(dqcaNonArch);
    try {
        helper.DokumentyDBOn(dqcaNone);
        QFAIL("no case refused");
    } catch (const std::exception& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Nieobsłużony typ trybu wyboru dokumentów"));
    }
    // A refused case still becomes the current case, so the same call again returns without
    // throwing.
    QCOMPARE(helper.DokumentyQuerryCase(), dqcaNone);
    helper.DokumentyDBOn(dqcaNone);
    // dqcaForPlatnik is refused the same way, and also stays set.
    QVERIFY_THROWS_EXCEPTION(std::exception, helper.DokumentyDBOn(dqcaForPlatnik));
    QCOMPARE(helper.DokumentyQuerryCase(), dqcaForPlatnik);
    helper.DokumentyDBOn(dqcaForPlatnik);
    // Back to a case it knows, it opens as usual.
    helper.DokumentyDBOn(dqcaArch);
    for (int i = 0; i < 10; ++i)
        helper.SQLTimer().Tick();
    QVERIFY(helper.UQDokumenty().Active());
    QCOMPARE(helper.UQDokumenty().RecordCount(), qsizetype(0));
}

void TestDokumentyDBHelper::OpeningFailureIsShownAndTheCursorComesBack()
{
    TScriptedPresenter presenter;
    TDokumentyDBHelperDM helper(*fDM);
    QList<bool> cursor;
    helper.SetBusyCursor([&](bool busy) { cursor << busy; });
    // The connection is dropped before the request, so the opening fails on a timer tick.
    fDM->DBDisconnect();
    helper.DokumentyDBOn(dqcaAll);
    for (int i = 0; i < 10; ++i)
        helper.SQLTimer().Tick();
    // The failure does not reach the caller as an exception: the cursor still switches back, and
    // the presenter records one shown message with the no-connection text.
    QCOMPARE(cursor, (QList<bool>{true, false}));
    QVERIFY(!helper.UQDokumenty().Active());
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fContent,
             QStringLiteral("Brak połączenia z bazą danych, nie można wykonać polecenia SQL."));
}

void TestDokumentyDBHelper::ArchiveListsAllTaxpayersAndTellsTheFrame()
{
    ArchiveDocuments(QStringLiteral("1, 2, 4, 5"));
    // An archived document whose taxpayer and person rows are gone still shows.
    fDM->UConn().Execute(QStringLiteral("INSERT INTO DokumentNew (DokIdPlat, DokIdOsoba1, DokArch) VALUES (0, 77, 1)"));
    TDokumentyDBHelperDM helper(*fDM);
    QList<bool> events;
    // The observer hears true when the archive query opens and false when it closes, never at
    // request time.
    helper.SetArchQueryObserver([&](bool opened) { events << opened; });
    helper.DokumentyArchDBOn();
    QVERIFY(events.isEmpty());
    QTRY_VERIFY(helper.UQDokumentyArch().Active());
    QCOMPARE(events, QList<bool>{true});
    TDBQuery& arch = helper.UQDokumentyArch();
    // Doc 7 comes first. Because its taxpayer and person rows are missing, its joined name is NULL
    // and its NIP reads as an empty string.
    QCOMPARE(Ids(arch), (QList<qint64>{7, 2, 1, 4, 5}));
    arch.First();
    QVERIFY(arch.IsNull(QStringLiteral("PlatNazwImieNazwa")));
    QCOMPARE(arch.AsString(QStringLiteral("OsobaNIPTrim")), QString());
    arch.Next();
    QCOMPARE(arch.AsString(QStringLiteral("PlatNazwImieNazwa")), QStringLiteral("Firma 1"));
    QCOMPARE(arch.AsString(QStringLiteral("OsobaPelnaNazwa")), QStringLiteral("Firma 1 Sp. z o.o."));
    QVERIFY(arch.AsBoolean(QStringLiteral("DokArch")));
    helper.DokumentyArchDBOff();
    QCOMPARE(events, (QList<bool>{true, false}));
    // A second Off on a closed archive sends no event.
    helper.DokumentyArchDBOff();
    QCOMPARE(events.size(), 2);
    // Refreshing a closed archive opens it.
    helper.DokumentyArchRefresh();
    QCOMPARE(events, (QList<bool>{true, false, true}));
}

void TestDokumentyDBHelper::ArchiveOpensOnTheRequestedDocument_data()
{
    QTest::addColumn<int>("jump");
    QTest::addColumn<int>("expected");
    // -1 asks for no jump. The archive rows run 2, 1, 4 here, so 2 is the first row, and a jump to
    // 3, which is not archived, also lands there.
    QTest::newRow("none asked") << -1 << 2;
    QTest::newRow("a later row") << 4 << 4;
    QTest::newRow("not archived") << 3 << 2;
}

void TestDokumentyDBHelper::ArchiveOpensOnTheRequestedDocument()
{
    QFETCH(int, jump);
    QFETCH(int, expected);
    ArchiveDocuments(QStringLiteral("1, 2, 4"));
    TDokumentyDBHelperDM helper(*fDM);
    // gIdDokArchJump2 starts at -1 on a new helper.
    QCOMPARE(helper.gIdDokArchJump2, -1);
    helper.gIdDokArchJump2 = jump;
    helper.DokumentyArchDBOn();
    for (int i = 0; i < 10; ++i)
        helper.SQLTimer().Tick();
    QCOMPARE(helper.UQDokumentyArch().AsInteger(QStringLiteral("idDok")), expected);
    // A refresh keeps the row, also after rows before it went away.
    fDM->UConn().Execute(QStringLiteral("UPDATE DokumentNew SET DokArch = 0 WHERE idDok = 2"));
    helper.DokumentyArchDBOn();
    for (int i = 0; i < 10; ++i)
        helper.SQLTimer().Tick();
    QCOMPARE(helper.UQDokumentyArch().AsInteger(QStringLiteral("idDok")), expected == 2 ? 1 : expected);
}

void TestDokumentyDBHelper::EmptyArchiveRefreshesQuietly()
{
    TDokumentyDBHelperDM helper(*fDM);
    // Refreshing a closed, empty archive opens it, and a second refresh on the empty result does
    // not fail.
    helper.DokumentyArchRefresh();
    QVERIFY(helper.UQDokumentyArch().Active());
    QVERIFY(helper.UQDokumentyArch().IsEmpty());
    helper.DokumentyArchRefresh();
    QVERIFY(helper.UQDokumentyArch().IsEmpty());
    // An empty result has RecNo -1 and is at Eof, so reading a field then throws EKLDBError.
    QCOMPARE(helper.UQDokumentyArch().RecNo(), qsizetype(-1));
    QVERIFY(helper.UQDokumentyArch().Eof());
    QVERIFY_THROWS_EXCEPTION(EKLDBError, (void)helper.UQDokumentyArch().AsInteger(QStringLiteral("idDok")));
}

void TestDokumentyDBHelper::WorkQueryWritesNullAndReadsItBack()
{
    TDokumentyDBHelperDM helper(*fDM);
    TDBQuery& wrk = helper.UQWrk();
    // The sending columns as a sending writes them: the time only for a completed sending.
    wrk.SetSQL(QStringLiteral("UPDATE DokumentNew SET DokPodpisany = ?1, DokBramkaTest = ?2, DokWyslanyId = ?3, "
                              "DokWyslany = ?4, DokWyslanyData = ?5, DokWyslanyStatusHttp = ?6, "
                              "DokWyslanyStatusHttpOpis = ?7, DokWyslanyStatus = ?8, DokWyslanyStatusOpis = ?9 "
                              "WHERE idDok = ?10"));
    const QString injected = QStringLiteral("x'; DELETE FROM DokumentNew; --");
    // Parameters bind by position, and a QDateTime QVariant with no value writes NULL. The
    // injected text is stored as plain data, so all 6 rows remain.
    wrk.SetParams({true, false, injected, false, QVariant(QMetaType(QMetaType::QDateTime)), 400,
                   QStringLiteral("Bad Request"), QStringLiteral("120"), QStringLiteral("Komunikat błędu: ąę"), 3});
    // ExecSQL returns the number of affected rows and leaves the query inactive.
    QCOMPARE(wrk.ExecSQL(), 1);
    QVERIFY(!wrk.Active());
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentNew")), 6);
    wrk.SetSQL(QStringLiteral("SELECT * FROM DokumentNew WHERE idDok = ?1"));
    wrk.SetParams({3});
    wrk.Open();
    QCOMPARE(wrk.RecordCount(), qsizetype(1));
    QVERIFY(wrk.IsNull(QStringLiteral("DokWyslanyData")));
    // A NULL date reads back as an invalid QDateTime.
    QVERIFY(!wrk.AsDateTime(QStringLiteral("DokWyslanyData")).isValid());
    QCOMPARE(wrk.AsString(QStringLiteral("DokWyslanyId")), injected);
    QCOMPARE(wrk.AsString(QStringLiteral("DokWyslanyStatusOpis")), QStringLiteral("Komunikat błędu: ąę"));
    QVERIFY(wrk.AsBoolean(QStringLiteral("DokPodpisany")));
    QCOMPARE(wrk.AsInteger(QStringLiteral("DokWyslanyStatusHttp")), 400);
    // An empty text stays apart from a NULL one.
    QVERIFY(wrk.IsNull(QStringLiteral("DokPotwierdzonyStatus")));
    wrk.SetSQL(QStringLiteral("UPDATE DokumentNew SET DokPotwierdzonyStatus = ?1 WHERE idDok = 3"));
    wrk.SetParams({QStringLiteral("")});
    QCOMPARE(wrk.ExecSQL(), 1);
    wrk.SetSQL(QStringLiteral("SELECT DokPotwierdzonyStatus FROM DokumentNew WHERE idDok = 3"));
    wrk.Open();
    QVERIFY(!wrk.IsNull(QStringLiteral("DokPotwierdzonyStatus")));
    // After an empty string is written, the column is no longer NULL, yet it reads as an empty
    // QString.
    QCOMPARE(wrk.AsString(QStringLiteral("DokPotwierdzonyStatus")), QString());
}

void TestDokumentyDBHelper::DeleteRemovesDocumentsWithTheirAttachments()
{
    // Attachments go from 6 to 7 here. Deleting docs 2 and 5 removes one and two of them, which
    // leaves 4 documents and 4 attachments.
    fDM->UConn().Execute(QStringLiteral("INSERT INTO DokumentZalacznik (ZalIdDok, ZalSymbolNazwa) VALUES (5, 'XMLUPO')"));
    TDokumentyDBHelperDM helper(*fDM);
    QString error;
    QVERIFY2(helper.DeleteDocs(QStringLiteral("2,5"), error), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentNew WHERE idDok IN (2, 5)")), 0);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentZalacznik WHERE ZalIdDok IN (2, 5)")), 0);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentNew")), 4);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentZalacznik")), 4);
    // Ids that are not there any more change nothing and are no error.
    QVERIFY(helper.DeleteDocs(QStringLiteral("2"), error));
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentNew")), 4);
}

void TestDokumentyDBHelper::DeleteIsAllOrNothing()
{
    // The engine refuses the second statement for one of the documents.
    fDM->UConn().Execute(QStringLiteral("CREATE TRIGGER KeepFive BEFORE DELETE ON DokumentNew WHEN old.idDok = 5 "
                                        "BEGIN SELECT RAISE(ABORT, 'dokument zablokowany'); END"));
    TDokumentyDBHelperDM helper(*fDM);
    QString error;
    // Both counts stay at 6, so doc 2's attachment comes back too: the deletes in both tables roll
    // back together. The error text carries the trigger's message.
    QVERIFY(!helper.DeleteDocs(QStringLiteral("2, 5"), error));
    QVERIFY2(error.contains(QStringLiteral("dokument zablokowany")), qPrintable(error));
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentNew")), 6);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentZalacznik")), 6);
    // The connection is usable afterwards, with no transaction left open.
    QVERIFY2(helper.DeleteDocs(QStringLiteral("2"), error), qPrintable(error));
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentNew")), 5);
}

void TestDokumentyDBHelper::UnArchiveBringsDocumentsBack()
{
    ArchiveDocuments(QStringLiteral("1, 3, 6"));
    TDokumentyDBHelperDM helper(*fDM);
    QString error;
    // Blanks around ids are accepted. Afterwards only 1 is archived, and group_concat of that
    // single id reads back as 1.
    QVERIFY2(helper.UnArchiveDocs(QStringLiteral(" 3 , 6"), error), qPrintable(error));
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT group_concat(idDok) FROM DokumentNew WHERE DokArch = 1")), 1);
    fDM->UConn().Execute(QStringLiteral("CREATE TRIGGER KeepArch BEFORE UPDATE ON DokumentNew WHEN old.idDok = 1 "
                                        "BEGIN SELECT RAISE(ABORT, 'zablokowany'); END"));
    // The trigger fires only for row 1, so archiving doc 6 again still works.
    ArchiveDocuments(QStringLiteral("6"));
    // Doc 6 stays archived when doc 1 fails, leaving 2 archived rows.
    QVERIFY(!helper.UnArchiveDocs(QStringLiteral("6,1"), error));
    QVERIFY(error.contains(QStringLiteral("zablokowany")));
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentNew WHERE DokArch = 1")), 2);
}

void TestDokumentyDBHelper::DocumentListOnlyTakesNumbers_data()
{
    QTest::addColumn<QString>("list");
    // Each list is refused by both calls, with an error and no row changed. Unlike " 3 , 6", these
    // hold empty items, other characters or no ids at all.
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << "  ";
    QTest::newRow("statement smuggled in") << "1); DELETE FROM DokumentZalacznik; --";
    QTest::newRow("condition smuggled in") << "1) OR (1=1";
    QTest::newRow("empty item") << "1,,2";
    QTest::newRow("trailing comma") << "1,2,";
    QTest::newRow("decimal") << "1.5";
}

void TestDokumentyDBHelper::DocumentListOnlyTakesNumbers()
{
    QFETCH(QString, list);
    TDokumentyDBHelperDM helper(*fDM);
    QString error;
    QVERIFY(!helper.DeleteDocs(list, error));
    QVERIFY(!error.isEmpty());
    error.clear();
    QVERIFY(!helper.UnArchiveDocs(list, error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentNew")), 6);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentZalacznik")), 6);
}

void TestDokumentyDBHelper::LongDocumentListIsHandledWhole()
{
    // More ids than the engine binds in one statement.
    QStringList ids;
    // 1199 ids from 1200 down, skipping 4. Ids above 6 do not exist and cause no error, so only
    // doc 4 and its attachment remain.
    for (int id = 1200; id >= 1; --id)
        if (id != 4)
            ids << QString::number(id);
    TDokumentyDBHelperDM helper(*fDM);
    QString error;
    QVERIFY2(helper.DeleteDocs(ids.join(u','), error), qPrintable(error));
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT group_concat(idDok) FROM DokumentNew")), 4);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT group_concat(ZalIdDok) FROM DokumentZalacznik")), 4);
}

void TestDokumentyDBHelper::ClosedConnectionIsRefused()
{
    TDokumentyDBHelperDM helper(*fDM);
    fDM->DBDisconnect();
    // With the connection closed, GetPlatnikDocs and GetDocAttachements throw EKLDBNoConnError,
    // while DeleteDocs returns false and puts the message in its error text.
    QVERIFY_THROWS_EXCEPTION(EKLDBNoConnError, helper.GetPlatnikDocs(0));
    QVERIFY(!helper.UQWrk().Active());
    QByteArray file("stale");
    QVERIFY_THROWS_EXCEPTION(EKLDBNoConnError, helper.GetDocAttachements(file, QStringLiteral("XMLOryginal"), 1));
    QString error;
    QVERIFY(!helper.DeleteDocs(QStringLiteral("1"), error));
    QCOMPARE(error, QStringLiteral("Brak połączenia z bazą danych, nie można wykonać polecenia SQL."));
    // None of these calls reconnects.
    QVERIFY(!fDM->IsConnected());
}

void TestDokumentyDBHelper::OpenTransactionIsNotJoined()
{
    TDokumentyDBHelperDM helper(*fDM);
    // An outer transaction is open on the same connection, with one update pending.
    TSqlTransaction outer(fDM->UConn());
    fDM->UConn().Execute(QStringLiteral("UPDATE DokumentNew SET DokOkres = 'x' WHERE idDok = 1"));
    QString error;
    // DeleteDocs refuses rather than joining the outer transaction and deletes nothing. It also
    // leaves that transaction open, so the outer commit still saves the update.
    QVERIFY(!helper.DeleteDocs(QStringLiteral("2"), error));
    QVERIFY(!error.isEmpty());
    // The other transaction's work is still there to commit.
    outer.Commit();
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentNew WHERE DokOkres = 'x'")), 1);
    QCOMPARE(Count(*fDM, QStringLiteral("SELECT count(*) FROM DokumentNew")), 6);
}

QTEST_GUILESS_MAIN(TestDokumentyDBHelper)
#include "TestDokumentyDBHelper.moc"
