/*
 * Tests TPlatnicyDBHelperDM, the data module behind the taxpayer register, against a real
 * password-protected database file. initTestCase initialises the cypher and program parameters and
 * builds a template database once. init copies that template into a fresh folder per case, points
 * the DBConn settings at the copy, connects a TDM and opens the register through the module's
 * deferred timer. Every case therefore starts with the three template taxpayers (idPlat 1 to 3),
 * three Osoba rows and six documents. Writes beside the module go through separate connections
 * (AddPlatnik, ExecuteOn, Snapshot, Value), so the module sees them only after it re-reads.
 * TScriptedPresenter captures the messages the module shows and answers them with scripted
 * buttons, while TRecordingScreen records the busy-cursor and data-change callbacks.
 */
#include "data/PlatnicyDBHelper.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "platform/SQLCipherDB.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTest>

namespace {

// Every case opens its database copy and each side connection with this password.
const QString Password = QStringLiteral("7096");

// Records what the data module asks of the screen.
struct TRecordingScreen
{
    // Both callbacks capture this, so the screen must outlive the helper's use of them or be
    // unhooked; SelectedTaxpayerComesFromTheSetting clears them before its local screen ends.
    explicit TRecordingScreen(TPlatnicyDBHelperDM& helper)
    {
        helper.SetBusyCursor([this](bool busy) {
            Busy << busy;
            // Depth rises on busy and falls on idle, so a balanced sequence ends at 0, while Busy
            // keeps the order in which the calls came.
            Depth += busy ? 1 : -1;
        });
        // Counts every notification that the module's data changed.
        helper.SetDataObserver([this] { ++Changes; });
    }
    QList<bool> Busy;
    int Depth = 0;
    int Changes = 0;
};

// Looks up a program setting by name; a missing name aborts the whole run with qFatal rather than
// failing one case.
TAppParam& Param(const QString& name)
{
    TAppParam* param = AppParams->ByName(name);
    if (!param)
        qFatal("missing setting");
    return *param;
}

}  // namespace

class TestPlatnicyDBHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void RegisterOpensAfterItsWaitWithoutArchivedTaxpayers();
    void RegisterThatCannotOpenSaysWhy();
    void ReopeningKeepsTheCurrentTaxpayer();
    void RefreshReadsOnlyTheCurrentRow();
    void NewTaxpayerIsSavedWithItsPerson();
    void NewTaxpayerGetsOrSharesAPerson_data();
    void NewTaxpayerGetsOrSharesAPerson();
    void EditIsSavedToBothTables();
    void PostGuardKeepsAChangedRowUntilSavedOrCancelled();
    void NothingIsWrittenInsideAnotherTransaction_data();
    void NothingIsWrittenInsideAnotherTransaction();
    void FailedSaveLeavesTheDatabaseAsItWas_data();
    void FailedSaveLeavesTheDatabaseAsItWas();
    void DeleteRemovesThePersonWithItsLastTaxpayer_data();
    void DeleteRemovesThePersonWithItsLastTaxpayer();
    void DeleteRefusedWhileTheTaxpayerHasDocuments();
    void DeletingTheSelectedTaxpayerIsReported();
    void SelectedTaxpayerComesFromTheSetting();
    void FindWhereNIPLooksAtOtherPersonsOfTheSameKind_data();
    void FindWhereNIPLooksAtOtherPersonsOfTheSameKind();
    void PersonValuesAreCopiedByColumnName();
    void DocumentsAreCountedWithOrWithoutArchived_data();
    void DocumentsAreCountedWithOrWithoutArchived();
    void LastIdsAreReadAsText();
    void FilterMatchesTheTypedTextLiterally_data();
    void FilterMatchesTheTypedTextLiterally();
    void SortOrderFollowsTheIndexFieldNames();
    void NIPIsShownByTheMaskSetting();

private:
    // Opens the register as the taxpayers window does, through the data module's timer.
    void OpenRegister(TPlatnicyDBHelperDM& helper);
    // A taxpayer with a person of its own and no documents, written beside the module.
    int AddPlatnik(const QString& name, const QString& nip, const QString& kind = OsobaNiefizyczna,
                   int idOsoba = 0);
    // Every taxpayer and person row as text, to compare the database before and after.
    [[nodiscard]] QStringList Snapshot() const;
    // Runs sql with id bound to ?1 on a separate connection and returns the first column of the
    // first row as text. A null reads as "NULL" and no match as "<no row>", so a missing row can
    // be told from an empty value.
    [[nodiscard]] QString Value(const QString& sql, qint64 id) const;
    // Display names of the rows the helper holds, in its current sort order and filter.
    [[nodiscard]] QStringList Names(const TPlatnicyDBHelperDM& helper) const;

    std::unique_ptr<TTestEnvironment> fEnv;
    // Built once; every case works on a copy of it.
    QString fTemplateFile;
    QString fDBFile;
    // Numbers the per-case folders so each case works on a fresh copy of the template.
    int fCase = 0;
    std::unique_ptr<TDM> fDM;
    // Built on fDM, so it must be destroyed before fDM; cleanup keeps that order.
    std::unique_ptr<TPlatnicyDBHelperDM> fHelper;
};

// Cypher and parameters are set up before any TDM connects. The template is created once at the
// current schema version, so each case only copies a file.
void TestPlatnicyDBHelper::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    KalderCypherInit();
    InitKalderFunParms(fEnv->NewFolder(QStringLiteral("program")) + QStringLiteral("/Vantor"), 104);
    ParamsInit();
    // Three companies, each with two documents.
    fTemplateFile = fEnv->NewFolder(QStringLiteral("template")) + QStringLiteral("/Vantor.mdb");
    CreateTestDatabase(fTemplateFile, Password, TDM::DBCurrentVersion);
}

void TestPlatnicyDBHelper::cleanupTestCase()
{
    // Torn down in reverse order of initialisation.
    ParamsDone();
    KalderCypherDone();
}

// TDM takes its file and password from the DBConn settings, so they are set before DBConnect. The
// selection is reset to 0 and the NIP mask to its dashed form because cases change both.
void TestPlatnicyDBHelper::init()
{
    const QString folder = fEnv->NewFolder(QStringLiteral("case%1").arg(++fCase));
    fDBFile = folder + QStringLiteral("/Vantor.mdb");
    Param(QStringLiteral("DBConn.DBFile")).SetAsString(fDBFile);
    Param(QStringLiteral("DBConn.Password")).SetAsString(Password);
    Param(QStringLiteral("Platnicy.Selected")).SetAsInteger(0);
    Param(QStringLiteral("Format.NIP")).SetAsString(QStringLiteral("###-###-##-##"));
    QVERIFY(QFile::copy(fTemplateFile, fDBFile));
    fDM = std::make_unique<TDM>();
    QString details;
    QCOMPARE(int(fDM->DBConnect(true, details)), int(dbcrOk));
    fHelper = std::make_unique<TPlatnicyDBHelperDM>(*fDM);
    // Every case starts with the register open on the template rows.
    OpenRegister(*fHelper);
}

void TestPlatnicyDBHelper::cleanup()
{
    fHelper.reset();
    fDM.reset();
}

// PlatnikDBOn only starts the module's timer; QTRY_VERIFY spins the event loop until the register
// reports open, up to the Qt Test default timeout.
void TestPlatnicyDBHelper::OpenRegister(TPlatnicyDBHelperDM& helper)
{
    helper.PlatnikDBOn(pqcaAll);
    QTRY_VERIFY(helper.IsOpen());
}

// Writes on its own connection, so the helper does not see the new taxpayer until RefreshAll. With
// idOsoba 0 a new company person is added with the NIP, its stripped form and the name as full
// name. Otherwise the taxpayer joins the given person and nip is not used. Returns the new idPlat.
int TestPlatnicyDBHelper::AddPlatnik(const QString& name, const QString& nip, const QString& kind, int idOsoba)
{
    TSqlConnection conn;
    conn.Open(fDBFile, Password);
    if (idOsoba == 0) {
        TSqlStatement osoba(conn, QStringLiteral("INSERT INTO Osoba (OsobaSymbolNazwa, OsobaNIP, OsobaNIPTrim,"
                                                 " OsobaPelnaNazwa) VALUES (?1, ?2, ?3, ?4)"));
        osoba.Bind(1, kind);
        osoba.Bind(2, nip);
        osoba.Bind(3, NIPWithoutSeparators(nip));
        osoba.Bind(4, name);
        osoba.Execute();
        // Read before the taxpayer insert, which replaces LastInsertId.
        idOsoba = int(conn.LastInsertId());
    }
    TSqlStatement platnik(conn,
                          QStringLiteral("INSERT INTO PlatnikNew (PlatNazwImieNazwa, PlatidOsoba) VALUES (?1, ?2)"));
    platnik.Bind(1, name);
    platnik.Bind(2, idOsoba);
    platnik.Execute();
    return int(conn.LastInsertId());
}

// Each table is ordered by its first column so two snapshots of equal data compare equal. Nulls
// are spelt "NULL" to tell them from empty text.
QStringList TestPlatnicyDBHelper::Snapshot() const
{
    TSqlConnection conn;
    conn.Open(fDBFile, Password);
    QStringList rows;
    for (const QString& table : {QStringLiteral("PlatnikNew"), QStringLiteral("Osoba")}) {
        TSqlStatement query(conn, QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(table));
        while (query.Next()) {
            QStringList values;
            for (int i = 0; i < query.ColumnCount(); ++i)
                values << (query.IsNull(i) ? QStringLiteral("NULL") : query.Text(i));
            // The table name prefix keeps a taxpayer row from matching a person row with the same
            // values.
            rows << table + QLatin1Char(':') + values.join(QLatin1Char('|'));
        }
    }
    return rows;
}

QString TestPlatnicyDBHelper::Value(const QString& sql, qint64 id) const
{
    TSqlConnection conn;
    conn.Open(fDBFile, Password);
    TSqlStatement query(conn, sql);
    query.Bind(1, id);
    if (!query.Next())
        return QStringLiteral("<no row>");
    return query.IsNull(0) ? QStringLiteral("NULL") : query.Text(0);
}

QStringList TestPlatnicyDBHelper::Names(const TPlatnicyDBHelperDM& helper) const
{
    QStringList names;
    for (qsizetype i = 0; i < helper.RecordCount(); ++i)
        names << helper.Row(i).PlatNazwImieNazwa;
    return names;
}

// Taxpayer 2 is archived in the file before a fresh helper opens, so the list must hold only
// companies 1 and 3.
void TestPlatnicyDBHelper::RegisterOpensAfterItsWaitWithoutArchivedTaxpayers()
{
    ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE PlatnikNew SET PlatArch = 1 WHERE idPlat = 2"));
    TPlatnicyDBHelperDM helper(*fDM);
    TRecordingScreen screen(helper);
    // The query case is recorded at once; a later call replaces it.
    helper.PlatnikDBOn(pqcaNone);
    QCOMPARE(helper.PlatnikQuerryCase(), pqcaNone);
    helper.PlatnikDBOn(pqcaAll);
    QCOMPARE(helper.PlatnikQuerryCase(), pqcaAll);
    // Deferred, so the window paints first.
    QVERIFY(!helper.IsOpen());
    QCOMPARE(helper.State(), pdsInactive);
    QTRY_VERIFY(helper.IsOpen());
    // One busy-on and one busy-off wrap the deferred load, leaving Depth balanced.
    QCOMPARE(screen.Busy, (QList<bool>{true, false}));
    QCOMPARE(screen.Depth, 0);
    QVERIFY(screen.Changes > 0);
    QCOMPARE(helper.State(), pdsBrowse);
    QCOMPARE(Names(helper), (QStringList{QStringLiteral("Firma 1"), QStringLiteral("Firma 3")}));
    // After loading, the first row is current.
    QCOMPARE(helper.RecNo(), 0);

    // Closing drops the rows and returns the state to inactive.
    helper.PlatnikDBOff();
    QVERIFY(!helper.IsOpen());
    QCOMPARE(helper.RecordCount(), 0);
    QCOMPARE(helper.State(), pdsInactive);
}

// The setting points at a missing file and this TDM never connects, so the deferred open fails.
// The module shows one error message and still pairs busy-on with busy-off.
void TestPlatnicyDBHelper::RegisterThatCannotOpenSaysWhy()
{
    Param(QStringLiteral("DBConn.DBFile")).SetAsString(fDBFile + QStringLiteral(".missing"));
    TDM closed;
    TPlatnicyDBHelperDM helper(closed);
    TRecordingScreen screen(helper);
    TScriptedPresenter presenter;
    // Scripts the button that answers the message the module will show.
    presenter.AnswerButton(QStringLiteral("OK"));
    helper.PlatnikDBOn(pqcaAll);
    QTRY_COMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fInstruction, QStringLiteral("Błąd"));
    QVERIFY(!presenter.Shown().first().fContent.isEmpty());
    QCOMPARE(presenter.Shown().first().fIcon, kmiError);
    QCOMPARE(screen.Busy, (QList<bool>{true, false}));
    QCOMPARE(screen.Depth, 0);
    QVERIFY(!helper.IsOpen());
    QCOMPARE(helper.State(), pdsInactive);
}

// With taxpayer 2 current, reopening re-reads the changed name and puts the cursor back on idPlat
// 2, still the second row (RecNo 1).
void TestPlatnicyDBHelper::ReopeningKeepsTheCurrentTaxpayer()
{
    QVERIFY(fHelper->Locate(2));
    ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE PlatnikNew SET PlatNazwImieNazwa = 'Firma Dwa' WHERE idPlat = 2"));
    fHelper->PlatnikDBOn(pqcaAll);
    QTRY_COMPARE(fHelper->Current().PlatNazwImieNazwa, QStringLiteral("Firma Dwa"));
    QCOMPARE(fHelper->Current().idPlat, 2);
    QCOMPARE(fHelper->RecNo(), 1);
}

// Every name in the file gets " nowa", but Refresh re-reads only the current row, so only taxpayer
// 2 shows it. Once that row is deleted in the file, the next Refresh drops it from the list.
void TestPlatnicyDBHelper::RefreshReadsOnlyTheCurrentRow()
{
    QVERIFY(fHelper->Locate(2));
    ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE PlatnikNew SET PlatNazwImieNazwa = PlatNazwImieNazwa || ' nowa'"));
    fHelper->Refresh();
    QCOMPARE(Names(*fHelper),
             (QStringList{QStringLiteral("Firma 1"), QStringLiteral("Firma 2 nowa"), QStringLiteral("Firma 3")}));
    // A row another workstation deleted leaves the list.
    ExecuteOn(fDBFile, Password, QStringLiteral("DELETE FROM PlatnikNew WHERE idPlat = 2"));
    fHelper->Refresh();
    QCOMPARE(Names(*fHelper), (QStringList{QStringLiteral("Firma 1"), QStringLiteral("Firma 3")}));
}

void TestPlatnicyDBHelper::NewTaxpayerIsSavedWithItsPerson()
{
    // A deleted last row: the next id the database gives is not the highest id plus one.
    const int extra = AddPlatnik(QStringLiteral("Tymczasowy"), QStringLiteral("1111111111"));
    ExecuteOn(fDBFile, Password, QStringLiteral("DELETE FROM PlatnikNew WHERE idPlat = %1").arg(extra));
    TScriptedPresenter presenter;
    // Raised while editing, as the window does, then lowered before apply; a successful apply must
    // leave it down.
    fHelper->PostPlatnikWithQuestion = true;
    fHelper->DBPlatnikInsert();
    QCOMPARE(fHelper->State(), pdsInsert);
    TPlatnikRow& row = fHelper->EditBuffer();
    // The ids are proposed from the last ids, but the saved row must carry extra + 1, the next id
    // the database itself hands out after the deleted row.
    row.idPlat = fHelper->GetLastPlatnikID().toInt() + 1;
    row.idOsoba = fHelper->GetLastOsobaID().toInt() + 1;
    row.OsobaSymbolNazwa = OsobaFizyczna;
    row.PlatNazwImieNazwa = QStringLiteral("Kowalski Jan");
    row.OsobaImiePierwsze = QStringLiteral("Jan");
    row.OsobaNazwisko = QStringLiteral("Kowalski");
    row.OsobaNIP = QStringLiteral("526-025-02-74");
    row.OsobaPesel = QStringLiteral("44051401359");
    row.OsobaDataUrodzenia = QDateTime(QDate(1944, 5, 14), QTime(0, 0));
    // Five digits with no dash; the saved row comes back as "00-950".
    row.PlatKod = QStringLiteral("00950");
    row.PlatMiejsce = QStringLiteral("Warszawa");
    row.PlatUlica = QStringLiteral("Prosta 1");
    row.PlatInfo = QStringLiteral("biuro");
    // The check also fills OsobaNIPTrim, which the save writes.
    QVERIFY(CheckRequiredFields(row));
    // Asks apply to write a new Osoba row rather than look for an existing person by NIP.
    fHelper->SetNewOsoba = true;
    fHelper->PostPlatnikWithQuestion = false;
    fHelper->DBPlatnikApply();

    QVERIFY2(presenter.Shown().isEmpty(), qPrintable(presenter.Unexpected().join(QLatin1Char('\n'))));
    QVERIFY(!fHelper->PostPlatnikWithQuestion);
    QVERIFY(!fHelper->HasPendingUpdates());
    QCOMPARE(fHelper->State(), pdsBrowse);
    QCOMPARE(fHelper->RecordCount(), 4);
    const TPlatnikRow saved = fHelper->Current();
    QCOMPARE(saved.idPlat, extra + 1);
    QCOMPARE(saved.PlatNazwImieNazwa, QStringLiteral("Kowalski Jan"));
    QCOMPARE(saved.PlatKod, QStringLiteral("00-950"));
    // The taxpayer points at its person, and the file shows the person pointing back through
    // OsobaidPlat.
    QCOMPARE(saved.PlatidOsoba, saved.idOsoba);
    QCOMPARE(saved.OsobaNIPTrim, QStringLiteral("5260250274"));
    QCOMPARE(saved.OsobaDataUrodzenia.date(), QDate(1944, 5, 14));
    QCOMPARE(fHelper->PlatAdresCalc(saved), QStringLiteral("00-950 Warszawa, Prosta 1"));
    QCOMPARE(Value(QStringLiteral("SELECT OsobaidPlat FROM Osoba WHERE idOsoba = ?1"), saved.idOsoba),
             QString::number(saved.idPlat));
    QCOMPARE(Value(QStringLiteral("SELECT OsobaPesel FROM Osoba WHERE idOsoba = ?1"), saved.idOsoba),
             QStringLiteral("44051401359"));
    QCOMPARE(Value(QStringLiteral("SELECT PlatInfo FROM PlatnikNew WHERE idPlat = ?1"), saved.idPlat),
             QStringLiteral("biuro"));
    // Five persons: the template's three, the one AddPlatnik made for the deleted taxpayer (which
    // stays behind), and the new one.
    QCOMPARE(CountRows(fDBFile, Password, QStringLiteral("Osoba")), 5);
}

// Without SetNewOsoba, apply looks for a company person with the same stripped NIP. "525-000-001"
// finds template person 1 and "525000002" finds person 2. With no match, or with SetNewOsoba, a
// new person is written and gets id 4.
void TestPlatnicyDBHelper::NewTaxpayerGetsOrSharesAPerson_data()
{
    QTest::addColumn<bool>("setNewOsoba");
    QTest::addColumn<QString>("nip");
    QTest::addColumn<int>("expectedOsoba");  // 0 for a new person
    QTest::newRow("new person asked for") << true << "525-000-001" << 0;
    QTest::newRow("existing person of that NIP") << false << "525-000-001" << 1;
    QTest::newRow("existing person, NIP typed without dashes") << false << "525000002" << 2;
    // Linked to no person the taxpayer would be saved but never shown.
    QTest::newRow("no person of that NIP") << false << "5260250274" << 0;
}

void TestPlatnicyDBHelper::NewTaxpayerGetsOrSharesAPerson()
{
    QFETCH(bool, setNewOsoba);
    QFETCH(QString, nip);
    QFETCH(int, expectedOsoba);
    TScriptedPresenter presenter;
    fHelper->DBPlatnikInsert();
    TPlatnikRow& row = fHelper->EditBuffer();
    row.OsobaSymbolNazwa = OsobaNiefizyczna;
    row.PlatNazwImieNazwa = QStringLiteral("Oddział");
    row.OsobaPelnaNazwa = QStringLiteral("Firma Sp. z o.o.");
    row.OsobaNIP = nip;
    QVERIFY(CheckRequiredFields(row));
    fHelper->SetNewOsoba = setNewOsoba;
    fHelper->DBPlatnikApply();
    QVERIFY(presenter.Shown().isEmpty());
    const TPlatnikRow saved = fHelper->Current();
    QCOMPARE(saved.PlatNazwImieNazwa, QStringLiteral("Oddział"));
    QCOMPARE(fHelper->RecordCount(), 4);
    // A new person follows the template's three as id 4; a shared person leaves the count at
    // three.
    if (expectedOsoba == 0) {
        QCOMPARE(CountRows(fDBFile, Password, QStringLiteral("Osoba")), 4);
        QCOMPARE(saved.PlatidOsoba, 4);
    } else {
        QCOMPARE(CountRows(fDBFile, Password, QStringLiteral("Osoba")), 3);
        QCOMPARE(saved.PlatidOsoba, expectedOsoba);
    }
    // In every row the person's back link names the new taxpayer, even for a person that was
    // already linked to another one.
    QCOMPARE(Value(QStringLiteral("SELECT OsobaidPlat FROM Osoba WHERE idOsoba = ?1"), saved.PlatidOsoba),
             QString::number(saved.idPlat));
}

// Editing taxpayer 2 writes its fields to PlatnikNew and its person's fields to Osoba row 2. The
// postal code gains its dash, the NIP is stored stripped, REGON is kept, and the date of birth
// stays NULL for a company.
void TestPlatnicyDBHelper::EditIsSavedToBothTables()
{
    TScriptedPresenter presenter;
    fHelper->PostPlatnikWithQuestion = true;
    QVERIFY(fHelper->Locate(2));
    fHelper->Edit();
    QCOMPARE(fHelper->State(), pdsEdit);
    TPlatnikRow& row = fHelper->EditBuffer();
    row.PlatNazwImieNazwa = QStringLiteral("Firma Dwa");
    row.PlatKod = QStringLiteral("31000");
    row.OsobaNIP = QStringLiteral("525-000-00-99");
    row.OsobaRegon = QStringLiteral("123456785");
    // Not a natural person: a date of birth is never written for it.
    row.OsobaDataUrodzenia = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
    QVERIFY(CheckRequiredFields(row));
    fHelper->PostPlatnikWithQuestion = false;
    fHelper->DBPlatnikApply();
    QVERIFY2(presenter.Shown().isEmpty(), qPrintable(presenter.Unexpected().join(QLatin1Char('\n'))));
    QCOMPARE(fHelper->Current().idPlat, 2);
    QCOMPARE(fHelper->Current().PlatNazwImieNazwa, QStringLiteral("Firma Dwa"));
    QCOMPARE(Value(QStringLiteral("SELECT PlatKod FROM PlatnikNew WHERE idPlat = ?1"), 2), QStringLiteral("31-000"));
    QCOMPARE(Value(QStringLiteral("SELECT OsobaNIPTrim FROM Osoba WHERE idOsoba = ?1"), 2),
             QStringLiteral("5250000099"));
    QCOMPARE(Value(QStringLiteral("SELECT OsobaRegon FROM Osoba WHERE idOsoba = ?1"), 2), QStringLiteral("123456785"));
    QCOMPARE(Value(QStringLiteral("SELECT OsobaDataUrodzenia FROM Osoba WHERE idOsoba = ?1"), 2),
             QStringLiteral("NULL"));
    // Taxpayer 1 is read back to show the save touched no other row.
    QCOMPARE(Value(QStringLiteral("SELECT PlatNazwImieNazwa FROM PlatnikNew WHERE idPlat = ?1"), 1),
             QStringLiteral("Firma 1"));
}

// While a row is being edited, moving away is refused with a warning and nothing is posted. Cancel
// restores the stored values and lets the cursor move, and the snapshot proves nothing reached the
// file.
void TestPlatnicyDBHelper::PostGuardKeepsAChangedRowUntilSavedOrCancelled()
{
    const QStringList before = Snapshot();
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    fHelper->PostPlatnikWithQuestion = true;
    fHelper->Edit();
    fHelper->EditBuffer().PlatNazwImieNazwa = QStringLiteral("Zmieniona");
    // Refused: the cursor stays on row 0 and the state stays in edit.
    QVERIFY(!fHelper->MoveTo(1));
    QCOMPARE(presenter.Shown().size(), 1);
    const TKLMessage& message = presenter.Shown().first();
    QCOMPARE(message.fInstruction,
             QStringLiteral("Nie można przejść do kolejnego płatnika bez zapisania lub anulowania wprowadzonych zmian."));
    QCOMPARE(message.fContent, QStringLiteral("Kliknij klawisz Zapisz lub Anuluj."));
    QCOMPARE(message.fIcon, kmiWarning);
    QCOMPARE(message.fTitle, QStringLiteral("Vantor"));
    QCOMPARE(fHelper->State(), pdsEdit);
    QCOMPARE(fHelper->RecNo(), 0);
    QVERIFY(!fHelper->HasPendingUpdates());

    fHelper->Cancel();
    QCOMPARE(fHelper->State(), pdsBrowse);
    QCOMPARE(fHelper->Current().PlatNazwImieNazwa, QStringLiteral("Firma 1"));
    QVERIFY(fHelper->MoveTo(1));
    QCOMPARE(Snapshot(), before);
    QVERIFY(presenter.Unexpected().isEmpty());
}

// Save and delete each refuse with their own warning when the shared connection is already inside
// a transaction.
void TestPlatnicyDBHelper::NothingIsWrittenInsideAnotherTransaction_data()
{
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<QString>("expectedContent");
    QTest::newRow("save") << false
                          << "W chwili obecnej nie można zapisać płatnika w bazie danych.\r\nPonów próbę za chwilę.";
    QTest::newRow("delete") << true
                            << "W chwili obecnej nie można usunąć płatnika z bazy danych.\r\nPonów próbę za chwilę.";
}

void TestPlatnicyDBHelper::NothingIsWrittenInsideAnotherTransaction()
{
    QFETCH(bool, deleting);
    QFETCH(QString, expectedContent);
    // A taxpayer without documents, so the delete would otherwise go through.
    const int idPlat = AddPlatnik(QStringLiteral("Bez dokumentów"), QStringLiteral("1111111111"));
    fHelper->RefreshAll();
    QVERIFY(fHelper->Locate(idPlat));
    const QStringList before = Snapshot();
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    {
        // The document operations hold a transaction on the same connection.
        TSqlTransaction documents(fDM->UConn());
        if (deleting) {
            fHelper->DBPlatnikDelete();
        } else {
            fHelper->Edit();
            fHelper->EditBuffer().PlatNazwImieNazwa = QStringLiteral("Zmieniona");
            fHelper->DBPlatnikApply();
            // A refused save keeps the edit open for another try.
            QCOMPARE(fHelper->State(), pdsEdit);
        }
        // Rolled back so the outer transaction itself leaves nothing behind either.
        documents.Rollback();
    }
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fInstruction, QStringLiteral("Uwaga"));
    QCOMPARE(presenter.Shown().first().fContent, expectedContent);
    QCOMPARE(presenter.Shown().first().fIcon, kmiWarning);
    QCOMPARE(Snapshot(), before);
    // The template's three taxpayers plus the one added here are all still listed.
    QCOMPARE(fHelper->RecordCount(), 4);
}

void TestPlatnicyDBHelper::FailedSaveLeavesTheDatabaseAsItWas_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("new taxpayer, name too long") << "insert";
    QTest::newRow("edit, person's full name too long") << "edit";
    QTest::newRow("edit of a taxpayer deleted elsewhere") << "gone";
}

// In each row one step of the save fails after an earlier step has already written, or the target
// row is missing. The whole save must roll back: the file is unchanged, one error with details is
// shown, and the register is back in browse state, re-read from the file.
void TestPlatnicyDBHelper::FailedSaveLeavesTheDatabaseAsItWas()
{
    QFETCH(QString, what);
    if (what == QLatin1String("gone"))
        ExecuteOn(fDBFile, Password, QStringLiteral("DELETE FROM PlatnikNew WHERE idPlat = 1"));
    const QStringList before = Snapshot();
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    if (what == QLatin1String("insert")) {
        fHelper->DBPlatnikInsert();
        TPlatnikRow& row = fHelper->EditBuffer();
        row.OsobaSymbolNazwa = OsobaNiefizyczna;
        // The person is written before the taxpayer's name fails its size check.
        row.PlatNazwImieNazwa = QString(51, QLatin1Char('x'));
        row.OsobaPelnaNazwa = QStringLiteral("Firma");
        row.OsobaNIP = QStringLiteral("5260250274");
        QVERIFY(CheckRequiredFields(row));
        fHelper->SetNewOsoba = true;
    } else {
        fHelper->Edit();
        TPlatnikRow& row = fHelper->EditBuffer();
        // The taxpayer row is written before the person's update fails.
        row.PlatNazwImieNazwa = QStringLiteral("Zmieniona");
        if (what == QLatin1String("edit"))
            row.OsobaPelnaNazwa = QString(256, QLatin1Char('x'));
    }
    fHelper->DBPlatnikApply();

    QCOMPARE(Snapshot(), before);
    QCOMPARE(presenter.Shown().size(), 1);
    const TKLMessage& message = presenter.Shown().first();
    QCOMPARE(message.fInstruction, QStringLiteral("Błąd"));
    QCOMPARE(message.fContent, QStringLiteral("Podczas próby zapisu do bazy danych nastąpił wyjątek."));
    QVERIFY(!message.fExpandedText.isEmpty());
    QCOMPARE(message.fIcon, kmiError);
    QVERIFY(!fHelper->PostPlatnikWithQuestion);
    QVERIFY(!fHelper->HasPendingUpdates());
    QCOMPARE(fHelper->State(), pdsBrowse);
    // The register shows the database again, not the failed change.
    QVERIFY(!Names(*fHelper).contains(QStringLiteral("Zmieniona")));
    // The template's three taxpayers, or two when taxpayer 1 was deleted beforehand.
    QCOMPARE(fHelper->RecordCount(), what == QLatin1String("gone") ? 2 : 3);
    QVERIFY(fDM->UConn().IsOpen());

    // The same connection saves again afterwards.
    presenter.AnswerButton(QStringLiteral("OK"));
    fHelper->Edit();
    fHelper->EditBuffer().PlatInfo = QStringLiteral("po błędzie");
    fHelper->DBPlatnikApply();
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(fHelper->Current().PlatInfo, QStringLiteral("po błędzie"));
}

void TestPlatnicyDBHelper::DeleteRemovesThePersonWithItsLastTaxpayer_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("person of its own") << false;
    QTest::newRow("person shared with another taxpayer") << true;
}

// A deleted taxpayer's person goes with it only when no other taxpayer links to it. A shared
// person stays, and its other taxpayer keeps the list at four rows against three.
void TestPlatnicyDBHelper::DeleteRemovesThePersonWithItsLastTaxpayer()
{
    QFETCH(bool, shared);
    const int first = AddPlatnik(QStringLiteral("Oddział A"), QStringLiteral("1111111111"));
    const int idOsoba = Value(QStringLiteral("SELECT PlatidOsoba FROM PlatnikNew WHERE idPlat = ?1"), first).toInt();
    if (shared)
        AddPlatnik(QStringLiteral("Oddział B"), QString(), OsobaNiefizyczna, idOsoba);
    fHelper->RefreshAll();
    QVERIFY(fHelper->Locate(first));
    TScriptedPresenter presenter;
    fHelper->DBPlatnikDelete();
    QVERIFY2(presenter.Shown().isEmpty(), qPrintable(presenter.Unexpected().join(QLatin1Char('\n'))));
    QVERIFY(!fHelper->PostPlatnikWithQuestion);
    QVERIFY(!fHelper->DeletedIsSelected);
    QCOMPARE(Value(QStringLiteral("SELECT idPlat FROM PlatnikNew WHERE idPlat = ?1"), first),
             QStringLiteral("<no row>"));
    QCOMPARE(Value(QStringLiteral("SELECT idOsoba FROM Osoba WHERE idOsoba = ?1"), idOsoba),
             shared ? QString::number(idOsoba) : QStringLiteral("<no row>"));
    QCOMPARE(fHelper->RecordCount(), shared ? 4 : 3);
    QVERIFY(!Names(*fHelper).contains(QStringLiteral("Oddział A")));
}

void TestPlatnicyDBHelper::DeleteRefusedWhileTheTaxpayerHasDocuments()
{
    // The window asks first; this guards against documents imported elsewhere since.
    const QStringList before = Snapshot();
    // Taxpayer 1 is made the selection so the case also shows that a refused delete does not
    // report the selected taxpayer as deleted.
    Param(QStringLiteral("Platnicy.Selected")).SetAsInteger(1);
    TScriptedPresenter presenter;
    presenter.AnswerButton(QStringLiteral("OK"));
    QVERIFY(fHelper->Locate(1));
    fHelper->DBPlatnikDelete();
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().first().fInstruction, QStringLiteral("Błąd"));
    QCOMPARE(presenter.Shown().first().fContent, QStringLiteral("Podczas próby usunięcia płatnika nastąpił wyjątek."));
    // The details name the documents that block the delete.
    QVERIFY(presenter.Shown().first().fExpandedText.contains(QStringLiteral("dokumenty")));
    QCOMPARE(Snapshot(), before);
    // All six template documents are still there.
    QCOMPARE(CountRows(fDBFile, Password, QStringLiteral("DokumentNew")), 6);
    QVERIFY(!fHelper->DeletedIsSelected);
    QCOMPARE(fHelper->RecordCount(), 3);
}

// DeletedIsSelected is set only when the deleted taxpayer is the one SelectPlatnik chose; deleting
// another leaves it false.
void TestPlatnicyDBHelper::DeletingTheSelectedTaxpayerIsReported()
{
    const int selected = AddPlatnik(QStringLiteral("Wybrany"), QStringLiteral("1111111111"));
    const int other = AddPlatnik(QStringLiteral("Inny"), QStringLiteral("2222222222"));
    fHelper->RefreshAll();
    fHelper->SelectPlatnik(selected);
    TScriptedPresenter presenter;
    QVERIFY(fHelper->Locate(other));
    fHelper->DBPlatnikDelete();
    QVERIFY(!fHelper->DeletedIsSelected);
    QVERIFY(fHelper->Locate(selected));
    fHelper->DBPlatnikDelete();
    QVERIFY(fHelper->DeletedIsSelected);
    QVERIFY(presenter.Shown().isEmpty());
    QCOMPARE(Names(*fHelper),
             (QStringList{QStringLiteral("Firma 1"), QStringLiteral("Firma 2"), QStringLiteral("Firma 3")}));
    // The selection still names the deleted taxpayer until the window chooses again.
    fHelper->GetSelectedPlatnik();
    // No taxpayer has the stored id any more, so the record comes back empty.
    QCOMPARE(fHelper->Platnik().PlatnikID(), 0);
}

// Written straight into the file: the NIP is stored untrimmed in both NIP columns, and the name
// and note are padded with blanks. The selected record must therefore show the trimmed name, the
// note in brackets, the NIP without separators and the PESEL.
void TestPlatnicyDBHelper::SelectedTaxpayerComesFromTheSetting()
{
    TSqlConnection conn;
    conn.Open(fDBFile, Password);
    {
        TSqlStatement osoba(conn, QStringLiteral("INSERT INTO Osoba (OsobaSymbolNazwa, OsobaNIP, OsobaNIPTrim,"
                                                 " OsobaPesel) VALUES ('OSFIZ', ?1, ?1, ?2)"));
        osoba.Bind(1, QStringLiteral("526-025-02 74"));
        osoba.Bind(2, QStringLiteral("44051401359"));
        osoba.Execute();
    }
    const qint64 idOsoba = conn.LastInsertId();
    {
        TSqlStatement platnik(conn, QStringLiteral("INSERT INTO PlatnikNew (PlatNazwImieNazwa, PlatInfo, PlatidOsoba)"
                                                   " VALUES (?1, ?2, ?3)"));
        platnik.Bind(1, QStringLiteral(" Kowalski Jan "));
        platnik.Bind(2, QStringLiteral("  biuro Kraków "));
        platnik.Bind(3, idOsoba);
        platnik.Execute();
    }
    const int idPlat = int(conn.LastInsertId());
    fHelper->RefreshAll();

    TRecordingScreen screen(*fHelper);
    // Selecting stores the id in Platnicy.Selected, fills the record and notifies the observer.
    fHelper->SelectPlatnik(idPlat);
    QVERIFY(screen.Changes > 0);
    QCOMPARE(Param(QStringLiteral("Platnicy.Selected")).AsInteger(), idPlat);
    QCOMPARE(fHelper->Platnik().PlatnikID(), idPlat);
    QCOMPARE(fHelper->Platnik().PlatnikStr(), QStringLiteral("Kowalski Jan [biuro Kraków]"));
    QCOMPARE(fHelper->Platnik().PlatnikNIP(), QStringLiteral("5260250274"));
    QCOMPARE(fHelper->Platnik().PlatnikPESEL(), QStringLiteral("44051401359"));
    QCOMPARE(fHelper->PlatnikInfo(), QStringLiteral(" [biuro Kraków]"));
    // Only the selected taxpayer's row reports itself as chosen.
    for (qsizetype i = 0; i < fHelper->RecordCount(); ++i)
        QCOMPARE(fHelper->PlatWybranyCalc(fHelper->Row(i)), fHelper->Row(i).idPlat == idPlat);

    // No taxpayer of that id: the record empties, the note stays as it was.
    fHelper->SelectPlatnik(0);
    QCOMPARE(fHelper->Platnik().PlatnikID(), 0);
    QVERIFY(fHelper->Platnik().PlatnikStr().isEmpty());
    QVERIFY(fHelper->Platnik().PlatnikNIP().isEmpty());
    QVERIFY(fHelper->Platnik().PlatnikPESEL().isEmpty());
    QCOMPARE(fHelper->PlatnikInfo(), QStringLiteral(" [biuro Kraków]"));

    // Read when the register was never opened.
    Param(QStringLiteral("Platnicy.Selected")).SetAsInteger(2);
    // A helper whose register was never opened still fills the record from the setting.
    TPlatnicyDBHelperDM fresh(*fDM);
    fresh.GetSelectedPlatnik();
    QCOMPARE(fresh.Platnik().PlatnikStr(), QStringLiteral("Firma 2"));
    // The record carries the stripped NIP stored for person 2 in the template.
    QCOMPARE(fresh.Platnik().PlatnikNIP(), QStringLiteral("525000002"));
    QVERIFY(fresh.PlatnikInfo().isEmpty());
    // Unhooked because the lambdas point at the local screen, which ends with this function while
    // fHelper lives until cleanup.
    fHelper->SetBusyCursor(nullptr);
    fHelper->SetDataObserver(nullptr);
}

// FindWhereNIP returns the id of a person of the given kind with that stripped NIP, other than
// self, or 0 when there is none. In the quote row the whole text is taken as the NIP, so no person
// matches.
void TestPlatnicyDBHelper::FindWhereNIPLooksAtOtherPersonsOfTheSameKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("self");
    QTest::addColumn<QString>("nip");
    QTest::addColumn<int>("expected");
    QTest::newRow("another company") << "OSNIEFIZ" << 0 << "525000001" << 1;
    QTest::newRow("the person being edited") << "OSNIEFIZ" << 1 << "525000001" << 0;
    QTest::newRow("a person of the other kind") << "OSFIZ" << 0 << "525000001" << 0;
    QTest::newRow("unknown NIP") << "OSNIEFIZ" << 0 << "5260250274" << 0;
    QTest::newRow("quote in the text") << "OSNIEFIZ" << 0 << "525000001' OR '1'='1" << 0;
}

void TestPlatnicyDBHelper::FindWhereNIPLooksAtOtherPersonsOfTheSameKind()
{
    QFETCH(QString, kind);
    QFETCH(int, self);
    QFETCH(QString, nip);
    QFETCH(int, expected);
    QCOMPARE(fHelper->FindWhereNIP(kind, self, nip), expected);
}

// GetDataFromidOsoba returns one column of one person as text, and an empty string for a null or
// an unknown id. The Osoba count staying at three shows the statement appended to the column name
// never ran.
void TestPlatnicyDBHelper::PersonValuesAreCopiedByColumnName()
{
    ExecuteOn(fDBFile, Password,
              QStringLiteral("UPDATE Osoba SET OsobaRegon = '123456785', OsobaDataUrodzenia = '1944-05-14T00:00:00.000'"
                             " WHERE idOsoba = 2"));
    QCOMPARE(fHelper->GetDataFromidOsoba(2, QStringLiteral("OsobaPelnaNazwa")), QStringLiteral("Firma 2 Sp. z o.o."));
    QCOMPARE(fHelper->GetDataFromidOsoba(2, QStringLiteral("OsobaRegon")), QStringLiteral("123456785"));
    // Dates come back as text and are parsed with SqlDateTimeFromText.
    QCOMPARE(SqlDateTimeFromText(fHelper->GetDataFromidOsoba(2, QStringLiteral("OsobaDataUrodzenia"))).date(),
             QDate(1944, 5, 14));
    QVERIFY(fHelper->GetDataFromidOsoba(2, QStringLiteral("OsobaPesel")).isEmpty());
    QVERIFY(fHelper->GetDataFromidOsoba(99, QStringLiteral("OsobaPelnaNazwa")).isEmpty());
    // The name goes into the statement, so nothing but a column of Osoba is taken.
    QVERIFY_THROWS_EXCEPTION(EKLDBError, (void)fHelper->GetDataFromidOsoba(2, QStringLiteral("PlatInfo")));
    QVERIFY_THROWS_EXCEPTION(
        EKLDBError, (void)fHelper->GetDataFromidOsoba(2, QStringLiteral("OsobaNIP FROM Osoba; DELETE FROM Osoba; --")));
    QCOMPARE(CountRows(fDBFile, Password, QStringLiteral("Osoba")), 3);
}

// Taxpayer 1's documents are all archived first, so it has documents only when archived ones
// count. Taxpayer 2 keeps documents in use, and 99 has none.
void TestPlatnicyDBHelper::DocumentsAreCountedWithOrWithoutArchived_data()
{
    QTest::addColumn<int>("idPlat");
    QTest::addColumn<bool>("checkArch");
    QTest::addColumn<bool>("expected");
    QTest::newRow("only archived documents, archived counted") << 1 << true << true;
    QTest::newRow("only archived documents, archived not counted") << 1 << false << false;
    QTest::newRow("documents in use") << 2 << false << true;
    QTest::newRow("no documents") << 99 << true << false;
}

void TestPlatnicyDBHelper::DocumentsAreCountedWithOrWithoutArchived()
{
    QFETCH(int, idPlat);
    QFETCH(bool, checkArch);
    QFETCH(bool, expected);
    ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE DokumentNew SET DokArch = 1 WHERE DokIdPlat = 1"));
    QCOMPARE(fHelper->PlatnikHasDocs(idPlat, checkArch), expected);

    // Any provider but the file database makes the check throw; the provider is set back
    // afterwards so the TDM is left as it was.
    fDM->SetDBProvider(dbpMySQL);
    try {
        (void)fHelper->PlatnikHasDocs(idPlat, checkArch);
        QFAIL("another provider was accepted");
    } catch (const Exception& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("PlatnikHasDeclarations: Nieobsługiwany dostawca (Ord(TDBProvider)=2)"));
    }
    fDM->SetDBProvider(dbpAccess);
}

// The last ids come back as text: "3" for the template, "0" for empty tables, and an empty string
// when the TDM never connected.
void TestPlatnicyDBHelper::LastIdsAreReadAsText()
{
    QCOMPARE(fHelper->GetLastPlatnikID(), QStringLiteral("3"));
    QCOMPARE(fHelper->GetLastOsobaID(), QStringLiteral("3"));
    ExecuteOn(fDBFile, Password, QStringLiteral("DELETE FROM PlatnikNew"));
    ExecuteOn(fDBFile, Password, QStringLiteral("DELETE FROM Osoba"));
    QCOMPARE(fHelper->GetLastPlatnikID(), QStringLiteral("0"));
    QCOMPARE(fHelper->GetLastOsobaID(), QStringLiteral("0"));

    // A database that cannot be reached gives no id at all.
    Param(QStringLiteral("DBConn.DBFile")).SetAsString(fDBFile + QStringLiteral(".missing"));
    TDM closed;
    TPlatnicyDBHelperDM helper(closed);
    QCOMPARE(helper.GetLastPlatnikID(), QString());
    QCOMPARE(helper.GetLastOsobaID(), QString());
}

// The filter is matched as a literal, case-insensitive substring across name, NIP, joined address,
// note and id. % and _ match only themselves, other special characters match only rows that
// contain them, and Polish letters match in either case.
void TestPlatnicyDBHelper::FilterMatchesTheTypedTextLiterally_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    const QString zysk = QStringLiteral("Zysk 100%");
    const QString handel = QStringLiteral("a_b Handel");
    const QString obrien = QStringLiteral("O'Brien");
    const QString lodz = QStringLiteral("Łódź Sp");
    QTest::newRow("percent") << "%" << QStringList{zysk};
    QTest::newRow("underscore") << "_" << QStringList{handel};
    QTest::newRow("quote") << "'" << QStringList{obrien};
    QTest::newRow("double quote") << "\"" << QStringList{};
    QTest::newRow("asterisk") << "*" << QStringList{};
    QTest::newRow("question mark") << "?" << QStringList{};
    QTest::newRow("backslash") << "\\" << QStringList{};
    QTest::newRow("Polish letters in another case") << "łÓDŹ" << QStringList{lodz};
    QTest::newRow("name in lower case")
        << "firma" << QStringList{QStringLiteral("Firma 1"), QStringLiteral("Firma 2"), QStringLiteral("Firma 3")};
    QTest::newRow("NIP") << "525000002" << QStringList{QStringLiteral("Firma 2")};
    // Matched against the address joined as PlatAdres builds it, not against the separate columns.
    QTest::newRow("address") << "00-950 warszawa, PROSTA" << QStringList{obrien};
    QTest::newRow("street") << "prosta" << QStringList{obrien};
    QTest::newRow("note") << "gdańsk" << QStringList{handel};
    // Only the fourth added taxpayer has idPlat 7, and no other shown field contains a 7.
    QTest::newRow("id") << "7" << QStringList{lodz};
}

void TestPlatnicyDBHelper::FilterMatchesTheTypedTextLiterally()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    {
        TSqlConnection conn;
        conn.Open(fDBFile, Password);
        const QList<QStringList> rows = {
            {QStringLiteral("Zysk 100%"), QString(), QString(), QString(), QString()},
            {QStringLiteral("a_b Handel"), QString(), QString(), QString(), QStringLiteral("Oddział Gdańsk")},
            {QStringLiteral("O'Brien"), QStringLiteral("00-950"), QStringLiteral("Warszawa"), QStringLiteral("Prosta 1"),
             QString()},
            {QStringLiteral("Łódź Sp"), QString(), QString(), QString(), QString()},
        };
        int n = 0;
        for (const QStringList& row : rows) {
            TSqlStatement osoba(conn, QStringLiteral("INSERT INTO Osoba (OsobaSymbolNazwa, OsobaNIPTrim) VALUES (?1, ?2)"));
            osoba.Bind(1, OsobaNiefizyczna);
            // Each person gets a ten-character NIP of one repeated digit, '1' to '4', so none of
            // them matches the NIP and id rows.
            osoba.Bind(2, QString(10, QLatin1Char(char('1' + n++))));
            osoba.Execute();
            TSqlStatement platnik(conn, QStringLiteral("INSERT INTO PlatnikNew (PlatNazwImieNazwa, PlatKod, PlatMiejsce,"
                                                       " PlatUlica, PlatInfo, PlatidOsoba) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
            for (int i = 0; i < row.size(); ++i)
                platnik.Bind(i + 1, row.at(i));
            // Links to the person just inserted; it is read before the taxpayer insert changes
            // LastInsertId.
            platnik.Bind(6, conn.LastInsertId());
            platnik.Execute();
        }
        // The four additions follow the template's three, so the last one is id 7, the id the "id"
        // row searches for.
        QCOMPARE(conn.LastInsertId(), 7);
    }
    fHelper->RefreshAll();
    QCOMPARE(fHelper->RecordCount(), 7);

    fHelper->FilterChange(filter);
    QVERIFY(fHelper->Filtered());
    QCOMPARE(Names(*fHelper), expected);
    // An empty result leaves no current row (-1); otherwise the first match is current.
    QCOMPARE(fHelper->RecNo(), expected.isEmpty() ? -1 : 0);
    fHelper->FilterChange(QString());
    QVERIFY(!fHelper->Filtered());
    QCOMPARE(fHelper->RecordCount(), 7);
    // Filtering changed only what is shown; the file still holds all seven taxpayers.
    QCOMPARE(CountRows(fDBFile, Password, QStringLiteral("PlatnikNew")), 7);
}

// SetIndexFieldNames re-sorts the held rows and keeps the current taxpayer, and a calculated field
// can serve as the key. An empty string returns to the default order. A text that is not a field
// list throws EKLDBError and keeps the earlier empty setting.
void TestPlatnicyDBHelper::SortOrderFollowsTheIndexFieldNames()
{
    QVERIFY(fHelper->Locate(2));
    fHelper->SetIndexFieldNames(QStringLiteral("PlatNazwImieNazwa DESC"));
    QCOMPARE(Names(*fHelper),
             (QStringList{QStringLiteral("Firma 3"), QStringLiteral("Firma 2"), QStringLiteral("Firma 1")}));
    QCOMPARE(fHelper->Current().idPlat, 2);
    fHelper->SetIndexFieldNames(QStringLiteral("OsobaNIPTrimCalc ASC"));
    QCOMPARE(Names(*fHelper),
             (QStringList{QStringLiteral("Firma 1"), QStringLiteral("Firma 2"), QStringLiteral("Firma 3")}));
    fHelper->SetIndexFieldNames(QStringLiteral("PlatNazwImieNazwa DESC"));
    fHelper->SetIndexFieldNames(QString());
    QCOMPARE(Names(*fHelper),
             (QStringList{QStringLiteral("Firma 1"), QStringLiteral("Firma 2"), QStringLiteral("Firma 3")}));
    QVERIFY_THROWS_EXCEPTION(EKLDBError, fHelper->SetIndexFieldNames(QStringLiteral("idPlat; DROP TABLE Osoba")));
    QCOMPARE(fHelper->IndexFieldNames(), QString());
}

// OsobaNIPTrimCalc formats the stored digits with the Format.NIP mask read at each call, so a
// changed setting shows without re-reading rows. FieldValue gives the same text by field name.
void TestPlatnicyDBHelper::NIPIsShownByTheMaskSetting()
{
    // Person 1 is given ten digits so every mask position is filled.
    ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE Osoba SET OsobaNIPTrim = '5260250274' WHERE idOsoba = 1"));
    fHelper->RefreshAll();
    QCOMPARE(fHelper->OsobaNIPTrimCalc(fHelper->Row(0)), QStringLiteral("526-025-02-74"));
    Param(QStringLiteral("Format.NIP")).SetAsString(QStringLiteral("### ### ## ##"));
    QCOMPARE(fHelper->OsobaNIPTrimCalc(fHelper->Row(0)), QStringLiteral("526 025 02 74"));
    QCOMPARE(fHelper->FieldValue(fHelper->Row(0), QStringLiteral("OsobaNIPTrimCalc")).toString(),
             QStringLiteral("526 025 02 74"));
}

QTEST_GUILESS_MAIN(TestPlatnicyDBHelper)
#include "TestPlatnicyDBHelper.moc"
