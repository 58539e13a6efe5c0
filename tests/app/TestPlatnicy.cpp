/*
 * Qt Test suite that drives the taxpayer (Płatnicy) MDI window against a fresh encrypted copy of a
 * template database for every test. initTestCase builds the template once. init copies it, points
 * the settings at the copy, connects a TDM and wraps it in a TPlatnicyDBHelperDM, installs a
 * TFrameRecorder as the main form object to catch window messages, and shows a QMdiArea; cleanup
 * tears these down in reverse. Each test opens the window through OpenWindow, drives widgets by
 * object name with QTest, and checks the outcome in the file through separate SQL connections, in
 * the settings and in the recorded frame messages, while a TScriptedPresenter answers and records
 * message boxes.
 */
#include "app/Platnicy.h"

#include "app/AppMessages.h"
#include "app/AppSetup.h"
#include "app/Main.h"
#include "data/DataBase.h"
#include "data/PlatnicyDBHelper.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "platform/SQLCipherDB.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace {

// Used to create the template and to open every copy, so CountRows, Value, ExecuteOn and the
// connection in init all depend on it matching.
const QString Password = QStringLiteral("hasło bazy");

// Stands in for the frame: records every message the window addresses to it.
class TFrameRecorder : public QObject
{
public:
    // Each entry is (event type, WParam) in arrival order; OpenWindow clears the list so counts
    // only cover what a test itself caused.
    QList<QPair<int, qintptr>> Messages;
    // Matches type and WParam exactly, so UM_PLATNIKEDIT with 0 (sent after starting an insert)
    // and with 1 (sent after returning to browsing) are counted apart.
    [[nodiscard]] int Count(QEvent::Type type, qintptr wParam) const
    {
        return int(Messages.count(QPair<int, qintptr>(int(type), wParam)));
    }

protected:
    // Window messages are recorded and reported as handled; every other event goes to QObject so
    // the recorder behaves as a plain object otherwise.
    bool event(QEvent* event) override
    {
        if (TKLWindowMessage::IsWindowMessage(event)) {
            Messages.append({int(event->type()), static_cast<const TKLWindowMessage&>(*event).WParam()});
            return true;
        }
        return QObject::event(event);
    }
};

// Aborts the whole run on an undeclared or misspelled setting instead of returning null, so
// callers can chain SetAs…/As… directly.
TAppParam& Param(const QString& name)
{
    TAppParam* param = AppParams->ByName(name);
    if (!param)
        qFatal("setting %s is not declared", qPrintable(name));
    return *param;
}

} // namespace

// Each slot is one Qt Test case; init and cleanup wrap every case and every data row, so no case
// sees another's database file, settings or window.
class TestPlatnicy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void OpensOnTheSelectedTaxpayer();
    void ChoosingWritesTheSettingAndTellsTheFrame();
    void NaturalPersonNeedsItsNamesAndIsSavedWithADigitsOnlyNIP();
    // Qt Test runs the _data function first and then the test once per newRow, each time between
    // its own init and cleanup.
    void NIPOfAnExistingCompanyOffersItsData_data();
    void NIPOfAnExistingCompanyOffersItsData();
    void EditIsSavedAndLeavingAChangedRowStaysGuarded();
    void ClosingWhileEditingIsRefusedUntilCancelled();
    void TaxpayerWithDocumentsIsNotDeleted_data();
    void TaxpayerWithDocumentsIsNotDeleted();
    void SelectedTaxpayerIsNotDeletedBesideTheDocumentsWindow();
    void DeleteAsksAndNoKeepsTheSelection();
    void DeletingTheOnlyTaxpayerClearsTheSelection();
    void FilterNarrowsTheListAndIsRemembered();
    void StoredFilterIsAppliedOnOpening();
    void SortingByNameDescendingThenNoneRestoresTheIdOrder();
    void FullDatabaseBlocksOnlyAdding_data();
    void FullDatabaseBlocksOnlyAdding();
    void ImportedTaxpayersShowAndAnotherDatabaseClosesTheWindow();
    void FrameOpensOneWindowAndLocksItsToolbarWhileAdding();

private:
    void OpenWindow();
    template <class T>
    [[nodiscard]] T* Widget(const QString& name) const
    {
        // findChild searches all descendants, so widgets nested in layouts or panels are found by
        // object name; a missing name stops the run instead of returning null.
        auto* widget = fWindow->findChild<T*>(name);
        if (!widget)
            qFatal("no widget %s", qPrintable(name));
        return widget;
    }
    // The taxpayer list; rows are read through its model, so they reflect the current filter and
    // sort order.
    [[nodiscard]] QTableView* Grid() const { return Widget<QTableView>(QStringLiteral("XDBGridPlatnicy")); }
    [[nodiscard]] QPushButton* Button(const QString& name) const { return Widget<QPushButton>(name); }
    [[nodiscard]] QLineEdit* Edit(const QString& name) const { return Widget<QLineEdit>(name); }
    void ClickRow(int row) const;
    [[nodiscard]] QStringList ShownNames() const;
    [[nodiscard]] QString Value(const QString& sql) const;
    // Counts through its own connection to the file rather than through fDM, so it shows what the
    // window actually wrote.
    [[nodiscard]] qint64 Rows(const QString& table) const { return CountRows(fDBFile, Password, table); }
    // A taxpayer with a person of its own and no documents.
    int AddPlatnik(const QString& name, const QString& info);

    // Owns the temporary folders holding the template and the per-case copies.
    std::unique_ptr<TTestEnvironment> fEnv;
    QString fTemplateFile;
    QString fDBFile;
    // Increased in init so the cases get folders "case1", "case2" and so on.
    int fCase = 0;
    // Created in init and destroyed in cleanup after fHelper, which was built from *fDM.
    std::unique_ptr<TDM> fDM;
    std::unique_ptr<TPlatnicyDBHelperDM> fHelper;
    std::unique_ptr<TFrameRecorder> fFrame;
    std::unique_ptr<QMdiArea> fArea;
    // Not owned: once added, the subwindow belongs to fArea or the frame; tests set it to nullptr
    // after closing the window so it is not used again.
    TPlatnicyMDIModule* fWindow = nullptr;
    // Counts busy-cursor switch-offs reported by the helper; OpenWindow waits until it reaches 1.
    int fOpenings = 0;
};

void TestPlatnicy::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    KalderCypherInit();
    InitKalderFunParms(fEnv->NewFolder(QStringLiteral("program")) + QStringLiteral("/Vantor"));
    ParamsInit();
    // Three companies, each with two documents.
    fTemplateFile = fEnv->NewFolder(QStringLiteral("template")) + QStringLiteral("/Vantor.mdb");
    // Built once and copied per case, so each test starts from the same three companies with two
    // documents each without rebuilding the encrypted file.
    CreateTestDatabase(fTemplateFile, Password, TDM::DBCurrentVersion);
}

void TestPlatnicy::init()
{
    // A new folder per case is required because QFile::copy does not overwrite an existing file.
    fDBFile = fEnv->NewFolder(QStringLiteral("case%1").arg(++fCase)) + QStringLiteral("/Vantor.mdb");
    QVERIFY(QFile::copy(fTemplateFile, fDBFile));
    // The settings survive between cases, so the file, password, selected taxpayer and filter are
    // reset here before the data module connects.
    Param(QStringLiteral("DBConn.DBFile")).SetAsString(fDBFile);
    Param(QStringLiteral("DBConn.Password")).SetAsString(Password);
    Param(QStringLiteral("Platnicy.Selected")).SetAsInteger(0);
    Param(QStringLiteral("Platnicy.Filter")).SetAsString(QString());
    // Global flag read by the delete check; only
    // SelectedTaxpayerIsNotDeletedBesideTheDocumentsWindow sets it to true.
    DocumentsWindowOpen = false;
    fDM = std::make_unique<TDM>();
    QString details;
    QCOMPARE(int(fDM->DBConnect(true, details)), int(dbcrOk));
    // One MiB, far below the 1.9 GB limit tested in FullDatabaseBlocksOnlyAdding, so adding is
    // allowed in every other case.
    DBFileSize = 1024 * 1024;
    fHelper = std::make_unique<TPlatnicyDBHelperDM>(*fDM);
    fOpenings = 0;
    // Only the switch back to a normal cursor counts, so one busy period (true then false) adds 1.
    fHelper->SetBusyCursor([this](bool busy) {
        if (!busy)
            ++fOpenings;
    });
    fFrame = std::make_unique<TFrameRecorder>();
    // Messages the window posts to the frame reach the recorder instead of a real main window.
    SetMainFormObject(fFrame.get());
    fArea = std::make_unique<QMdiArea>();
    // The grid needs on-screen rows and header sections so ClickRow and the header clicks have
    // real rectangles to hit.
    fArea->resize(1400, 900);
    fArea->show();
}

void TestPlatnicy::cleanup()
{
    // Destroying the area destroys the window first, while the helper, the recorder and the data
    // module it uses still exist.
    fArea.reset();
    fWindow = nullptr;
    // Delivers messages posted while the window was being destroyed while the recorder still
    // exists.
    QCoreApplication::sendPostedEvents();
    fFrame.reset();
    fHelper.reset();
    fDM.reset();
    DocumentsWindowOpen = false;
}

void TestPlatnicy::cleanupTestCase()
{
    ParamsDone();
    KalderCypherDone();
}

void TestPlatnicy::OpenWindow()
{
    // Built over the shared helper; setActiveSubWindow below takes a QMdiSubWindow, so the module
    // is itself a subwindow and is added without a wrapper.
    auto window = std::make_unique<TPlatnicyMDIModule>(*fHelper);
    fWindow = window.get();
    // Ownership passes to the area; fWindow remains only as a non-owning pointer.
    fArea->addSubWindow(window.release());
    fWindow->show();
    fArea->setActiveSubWindow(fWindow);
    // The window opens the register after its own wait, the data module reads it once more after its.
    QTRY_VERIFY(fHelper->IsOpen());
    QTRY_COMPARE(fOpenings, 1);
    // Flushes the messages the opening posted and drops them, so tests count only messages caused
    // by their own steps.
    QCoreApplication::sendPostedEvents();
    fFrame->Messages.clear();
}

void TestPlatnicy::ClickRow(int row) const
{
    // Clicks the centre of the name cell with a real mouse event so the window's own row-change
    // handling runs, including the guard against leaving an edited row, which setting the current
    // index directly would not exercise.
    const QModelIndex index = Grid()->model()->index(row, TPlatnicyTableModel::colNazwa);
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, Grid()->visualRect(index).center());
}

QStringList TestPlatnicy::ShownNames() const
{
    // Names in view order, so filtering and sorting both show in the result.
    QStringList names;
    const QAbstractItemModel* model = Grid()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, TPlatnicyTableModel::colNazwa).data().toString();
    return names;
}

QString TestPlatnicy::Value(const QString& sql) const
{
    // A separate connection per call, so each read sees the file as it is now.
    TSqlConnection conn;
    conn.Open(fDBFile, Password);
    TSqlStatement query(conn, sql);
    // "<no row>", "NULL" and the text itself keep a missing row, an SQL NULL and an empty string
    // apart; ClosingWhileEditingIsRefusedUntilCancelled expects "NULL" while
    // EditIsSavedAndLeavingAChangedRowStaysGuarded expects an empty string.
    if (!query.Next())
        return QStringLiteral("<no row>");
    return query.IsNull(0) ? QStringLiteral("NULL") : query.Text(0);
}

int TestPlatnicy::AddPlatnik(const QString& name, const QString& info)
{
    TSqlConnection conn;
    conn.Open(fDBFile, Password);
    // Every added person gets the same non-natural-person symbol and NIP; only the full name
    // varies.
    TSqlStatement osoba(conn, QStringLiteral("INSERT INTO Osoba (OsobaSymbolNazwa, OsobaNIP, OsobaNIPTrim,"
                                             " OsobaPelnaNazwa) VALUES ('OSNIEFIZ', '111-222-33-44', '1112223344', ?1)"));
    osoba.Bind(1, name);
    osoba.Execute();
    TSqlStatement platnik(conn, QStringLiteral("INSERT INTO PlatnikNew (PlatNazwImieNazwa, PlatInfo, PlatidOsoba)"
                                               " VALUES (?1, ?2, ?3)"));
    platnik.Bind(1, name);
    platnik.Bind(2, info);
    // The id of the Osoba row just inserted links the taxpayer to it; read before the second
    // insert changes LastInsertId.
    platnik.Bind(3, conn.LastInsertId());
    platnik.Execute();
    // After the PlatnikNew insert LastInsertId is the new idPlat; the open window does not show
    // the row until it reloads.
    return int(conn.LastInsertId());
}

void TestPlatnicy::OpensOnTheSelectedTaxpayer()
{
    // Ids 1 to 3 are listed in id order, so id 2 is expected at row 1.
    Param(QStringLiteral("Platnicy.Selected")).SetAsInteger(2);
    OpenWindow();
    QCOMPARE(fWindow->windowTitle(), QStringLiteral("Płatnicy"));
    QCOMPARE(fWindow->idOkna, idPlatnicy);
    QCOMPARE(ShownNames(), (QStringList{QStringLiteral("Firma 1"), QStringLiteral("Firma 2"), QStringLiteral("Firma 3")}));
    // The window makes the selected taxpayer the current row when it opens.
    QCOMPARE(Grid()->currentIndex().row(), 1);
    const QAbstractItemModel* model = Grid()->model();
    QCOMPARE(model->index(1, TPlatnicyTableModel::colWybrany).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(model->index(0, TPlatnicyTableModel::colWybrany).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // The NIP as it was typed while "Format.NIPUnformatted" is on.
    QCOMPARE(model->index(1, TPlatnicyTableModel::colNIP).data().toString(), QStringLiteral("525-000-00-02"));
    QCOMPARE(model->headerData(TPlatnicyTableModel::colNazwa, Qt::Horizontal).toString(),
             QStringLiteral("Nazwisko, imię / Nazwa"));
    // A company: its full name shows, the natural person's fields do not.
    QCOMPARE(Edit(QStringLiteral("DENazwa"))->text(), QStringLiteral("Firma 2 Sp. z o.o."));
    QCOMPARE(Edit(QStringLiteral("DENIP"))->text(), QStringLiteral("525-000-00-02"));
    QVERIFY(!Edit(QStringLiteral("DENazwa"))->isHidden());
    QVERIFY(Edit(QStringLiteral("DEImie"))->isHidden());
    QCOMPARE(Widget<QComboBox>(QStringLiteral("DEComboRodzajOsoby"))->currentText(), QStringLiteral("Osoba niefizyczna"));
    QVERIFY(!Widget<QComboBox>(QStringLiteral("DEComboRodzajOsoby"))->isEnabled());
    QVERIFY(!Button(QStringLiteral("ZapiszDBBtn"))->isEnabled());
    QVERIFY(!Button(QStringLiteral("AnulujDBBtn"))->isEnabled());
    QVERIFY(Button(QStringLiteral("WybierzDBBtn"))->isEnabled());
    QVERIFY(Button(QStringLiteral("UsunDBBtn"))->isEnabled());
    QVERIFY(Button(QStringLiteral("NowyDBBtn"))->isEnabled());
}

void TestPlatnicy::ChoosingWritesTheSettingAndTellsTheFrame()
{
    TScriptedPresenter presenter;
    Param(QStringLiteral("Platnicy.Selected")).SetAsInteger(1);
    OpenWindow();
    ClickRow(2);
    // A click only moves the current row: the helper is on id 3 while the stored choice is still
    // 1.
    QCOMPARE(fHelper->Current().idPlat, 3);
    QCOMPARE(Param(QStringLiteral("Platnicy.Selected")).AsInteger(), 1);
    Button(QStringLiteral("WybierzDBBtn"))->click();
    QCOMPARE(Param(QStringLiteral("Platnicy.Selected")).AsInteger(), 3);
    QCOMPARE(fHelper->Platnik().PlatnikID(), 3);
    // The chosen taxpayer's NIP is kept as digits only, unlike the dashed form the grid shows.
    QCOMPARE(fHelper->Platnik().PlatnikNIP(), QStringLiteral("525000003"));
    // QTRY because the message to the frame is posted and arrives only when events are processed.
    QTRY_COMPARE(fFrame->Count(UM_SELECTPLATNIK, 0), 1);
    QCOMPARE(Grid()->model()->index(2, TPlatnicyTableModel::colWybrany).data(Qt::CheckStateRole).toInt(),
             int(Qt::Checked));
    QCOMPARE(Grid()->model()->index(0, TPlatnicyTableModel::colWybrany).data(Qt::CheckStateRole).toInt(),
             int(Qt::Unchecked));

    // A double click on another row (its first press moves there) chooses it.
    ClickRow(0);
    const QModelIndex first = Grid()->model()->index(0, TPlatnicyTableModel::colNazwa);
    QTest::mouseDClick(Grid()->viewport(), Qt::LeftButton, {}, Grid()->visualRect(first).center());
    QCOMPARE(Param(QStringLiteral("Platnicy.Selected")).AsInteger(), 1);
    QTRY_COMPARE(fFrame->Count(UM_SELECTPLATNIK, 0), 2);
    // Choosing never asks anything.
    QVERIFY(presenter.Shown().isEmpty());
}

void TestPlatnicy::NaturalPersonNeedsItsNamesAndIsSavedWithADigitsOnlyNIP()
{
    TScriptedPresenter presenter;
    OpenWindow();
    auto* kind = Widget<QComboBox>(QStringLiteral("DEComboRodzajOsoby"));
    auto* born = Widget<QDateEdit>(QStringLiteral("DEDataUr"));
    Button(QStringLiteral("NowyDBBtn"))->click();
    // Entering insert mode tells the frame with WParam 0.
    QTRY_COMPARE(fFrame->Count(UM_PLATNIKEDIT, 0), 1);
    QCOMPARE(fHelper->State(), pdsInsert);
    // While inserting, the list, the filter and choosing or adding again are locked so the new row
    // cannot be left.
    QVERIFY(!Grid()->isEnabled());
    QVERIFY(!Edit(QStringLiteral("EdFilter"))->isEnabled());
    QVERIFY(!Button(QStringLiteral("WybierzDBBtn"))->isEnabled());
    QVERIFY(!Button(QStringLiteral("NowyDBBtn"))->isEnabled());
    QVERIFY(kind->isEnabled());
    QVERIFY(!born->isEnabled());
    QCOMPARE(kind->currentText(), QStringLiteral("Osoba niefizyczna"));

    // Index 0 is the natural-person kind: the first and last name fields replace the company name
    // and the birth date becomes editable.
    kind->setCurrentIndex(0);
    QVERIFY(!Edit(QStringLiteral("DEImie"))->isHidden());
    QVERIFY(Edit(QStringLiteral("DENazwa"))->isHidden());
    QVERIFY(born->isEnabled());
    // A new natural person starts with today's date as birth date.
    QCOMPARE(born->date(), QDate::currentDate());

    QTest::keyClicks(Edit(QStringLiteral("DENazwisko")), QStringLiteral("Kowalski"));
    QTest::keyClicks(Edit(QStringLiteral("DENIP")), QStringLiteral("123-456-32-18"));
    QTest::keyClicks(Edit(QStringLiteral("DEPlatNazwImieNazwa")), QStringLiteral("Kowalski Jan"));
    QTest::keyClicks(Edit(QStringLiteral("DEKod")), QStringLiteral("00950"));
    QTest::keyClicks(Edit(QStringLiteral("DEMiejsce")), QStringLiteral("Warszawa"));
    // Letters are not taken by the PESEL editor.
    QTest::keyClicks(Edit(QStringLiteral("DEPESEL")), QStringLiteral("8x0101123456789"));
    // Of "8x0101123456789" the letter is dropped and only the first eleven digits are kept.
    QCOMPARE(Edit(QStringLiteral("DEPESEL"))->text(), QStringLiteral("80101123456"));

    // The answer is queued before the click because the warning box is shown synchronously during
    // the save.
    presenter.AnswerButton(QStringLiteral("OK"));
    Button(QStringLiteral("ZapiszDBBtn"))->click();
    // The first name is still empty, so the save is refused with one warning, the row stays in
    // insert mode and nothing is written (still 3 taxpayers).
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().last().fInstruction, QStringLiteral("Uwaga"));
    QCOMPARE(presenter.Shown().last().fContent,
             QStringLiteral("Musisz wypełnić pola wymagane.\r\nUzupełnij dane, lub anuluj zmiany."));
    QCOMPARE(presenter.Shown().last().fIcon, kmiWarning);
    QCOMPARE(presenter.Shown().last().fTitle, QStringLiteral("Vantor"));
    QCOMPARE(fHelper->State(), pdsInsert);
    QVERIFY(Button(QStringLiteral("ZapiszDBBtn"))->isEnabled());
    QCOMPARE(Rows(QStringLiteral("PlatnikNew")), 3);

    QTest::keyClicks(Edit(QStringLiteral("DEImie")), QStringLiteral("Jan"));
    Button(QStringLiteral("ZapiszDBBtn"))->click();
    QCOMPARE(fHelper->State(), pdsBrowse);
    // The save adds a taxpayer row and a person row of its own, so both counts go from 3 to 4.
    QCOMPARE(Rows(QStringLiteral("PlatnikNew")), 4);
    QCOMPARE(Rows(QStringLiteral("Osoba")), 4);
    const QString person = QStringLiteral(" FROM Osoba WHERE idOsoba = (SELECT PlatidOsoba FROM PlatnikNew"
                                          " WHERE PlatNazwImieNazwa = 'Kowalski Jan')");
    // The person keeps the NIP as typed and a digits-only copy, which the lookup by NIP in the
    // next test relies on.
    QCOMPARE(Value(QStringLiteral("SELECT OsobaNIPTrim") + person), QStringLiteral("1234563218"));
    QCOMPARE(Value(QStringLiteral("SELECT OsobaNIP") + person), QStringLiteral("123-456-32-18"));
    // Natural persons are saved with OSFIZ, unlike the OSNIEFIZ that AddPlatnik gives companies.
    QCOMPARE(Value(QStringLiteral("SELECT OsobaSymbolNazwa") + person), QStringLiteral("OSFIZ"));
    QCOMPARE(Value(QStringLiteral("SELECT OsobaPesel") + person), QStringLiteral("80101123456"));
    QCOMPARE(SqlDateTimeFromText(Value(QStringLiteral("SELECT OsobaDataUrodzenia") + person)).date(),
             QDate::currentDate());
    // The post code is stored with its dash: "00950" typed becomes "00-950".
    QCOMPARE(Value(QStringLiteral("SELECT PlatKod FROM PlatnikNew WHERE PlatNazwImieNazwa = 'Kowalski Jan'")),
             QStringLiteral("00-950"));
    // Back to browsing on the new taxpayer, the last row, and the frame's toolbar comes back.
    QTRY_COMPARE(fFrame->Count(UM_PLATNIKEDIT, 1), 1);
    QVERIFY(Grid()->isEnabled());
    QVERIFY(Edit(QStringLiteral("EdFilter"))->isEnabled());
    QVERIFY(!kind->isEnabled());
    // The new taxpayer has the highest id, so in id order it lands on the last row, index 3.
    QCOMPARE(Grid()->currentIndex().row(), 3);
    QCOMPARE(fHelper->Current().PlatNazwImieNazwa, QStringLiteral("Kowalski Jan"));
    QVERIFY(Button(QStringLiteral("WybierzDBBtn"))->isEnabled());
    QCOMPARE(presenter.Unexpected(), QStringList());
}

void TestPlatnicy::NIPOfAnExistingCompanyOffersItsData_data()
{
    QTest::addColumn<QString>("nip");
    QTest::addColumn<QString>("answer");
    // Dashed and digits-only input both find the company; the third row refuses the offer with the
    // same NIP.
    QTest::newRow("with dashes, taken") << QStringLiteral("525-000-00-02") << QStringLiteral("Tak");
    QTest::newRow("digits only, taken") << QStringLiteral("5250000002") << QStringLiteral("Tak");
    QTest::newRow("refused") << QStringLiteral("5250000002") << QStringLiteral("Nie");
}

void TestPlatnicy::NIPOfAnExistingCompanyOffersItsData()
{
    QFETCH(QString, nip);
    QFETCH(QString, answer);
    TScriptedPresenter presenter;
    OpenWindow();
    const QString regonOfFirma2 = QStringLiteral("123456785");
    // Gives company 2's person a digits-only NIP and a REGON, so the lookup has something to match
    // and to copy.
    ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE Osoba SET OsobaNIPTrim = '5250000002', OsobaRegon = '123456785'"
                                                " WHERE OsobaNIP = '525-000-00-02'"));
    const QString idOsobaOfFirma2 = Value(QStringLiteral("SELECT PlatidOsoba FROM PlatnikNew WHERE idPlat = 2"));

    Button(QStringLiteral("NowyDBBtn"))->click();
    QTest::keyClicks(Edit(QStringLiteral("DENIP")), nip);
    // Queued before Return, which starts the NIP lookup and asks synchronously.
    presenter.AnswerButton(answer);
    QTest::keyClick(Edit(QStringLiteral("DENIP")), Qt::Key_Return);
    QCOMPARE(presenter.Shown().size(), 1);
    const TKLMessage& question = presenter.Shown().first();
    QCOMPARE(question.fInstruction,
             QStringLiteral("Podany NIP występuje już w bazie danych.\r\nCzy uzupełnić dane osobowe danymi z bazy?"));
    QCOMPARE(question.fContent, QStringLiteral("Znaleziono w bazie NIP: ") + nip
                                    + QStringLiteral("\r\nMożesz użyć danych z bazy do wypełnienia pól, lub odmówić i "
                                                     "samodzielnie wypełnić pola."));
    QCOMPARE(question.fTitle, QStringLiteral("Wykryto NIP w bazie danych"));
    QCOMPARE(question.fIcon, kmiQuestion);
    // The same two-button set as the delete confirmation, answered with "Tak" or "Nie".
    QCOMPARE(question.fButtonSet, 2);

    const bool taken = answer == QStringLiteral("Tak");
    QCOMPARE(Edit(QStringLiteral("DENazwa"))->text(), taken ? QStringLiteral("Firma 2 Sp. z o.o.") : QString());
    QCOMPARE(Edit(QStringLiteral("DEREGON"))->text(), taken ? regonOfFirma2 : QString());
    // Refused, the company name stays empty and must be typed for the save to pass.
    if (!taken)
        QTest::keyClicks(Edit(QStringLiteral("DENazwa")), QStringLiteral("Nowa firma"));
    QTest::keyClicks(Edit(QStringLiteral("DEPlatNazwImieNazwa")), QStringLiteral("Oddzial"));
    Button(QStringLiteral("ZapiszDBBtn"))->click();
    QCOMPARE(fHelper->State(), pdsBrowse);
    QCOMPARE(Rows(QStringLiteral("PlatnikNew")), 4);
    // Taken: the new taxpayer shares the company's person; refused: it has a person of its own.
    QCOMPARE(Rows(QStringLiteral("Osoba")), taken ? 3 : 4);
    const QString linked = Value(QStringLiteral("SELECT PlatidOsoba FROM PlatnikNew WHERE PlatNazwImieNazwa = 'Oddzial'"));
    QCOMPARE(linked == idOsobaOfFirma2, taken);
    QCOMPARE(presenter.Unexpected(), QStringList());
}

void TestPlatnicy::EditIsSavedAndLeavingAChangedRowStaysGuarded()
{
    TScriptedPresenter presenter;
    // Selected id 1 opens on row 0, so the typing below edits that taxpayer.
    Param(QStringLiteral("Platnicy.Selected")).SetAsInteger(1);
    OpenWindow();
    QTest::keyClicks(Edit(QStringLiteral("DEUlica")), QStringLiteral("Prosta 1"));
    QTest::keyClicks(Edit(QStringLiteral("DEKod")), QStringLiteral("00950"));
    // Typing into a detail field starts editing by itself, without a button, and locks deleting
    // until it is saved or cancelled.
    QCOMPARE(fHelper->State(), pdsEdit);
    QVERIFY(Button(QStringLiteral("ZapiszDBBtn"))->isEnabled());
    QVERIFY(!Button(QStringLiteral("UsunDBBtn"))->isEnabled());

    // Moving to another taxpayer first is refused by the guard; the row keeps its changes.
    presenter.AnswerButton(QStringLiteral("OK"));
    ClickRow(2);
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().last().fInstruction,
             QStringLiteral("Nie można przejść do kolejnego płatnika bez zapisania lub anulowania wprowadzonych zmian."));
    QCOMPARE(fHelper->State(), pdsEdit);
    // The refused move leaves the current row at 0.
    QCOMPARE(Grid()->currentIndex().row(), 0);

    Button(QStringLiteral("ZapiszDBBtn"))->click();
    QCOMPARE(fHelper->State(), pdsBrowse);
    QCOMPARE(Value(QStringLiteral("SELECT PlatUlica FROM PlatnikNew WHERE idPlat = 1")), QStringLiteral("Prosta 1"));
    QCOMPARE(Value(QStringLiteral("SELECT PlatKod FROM PlatnikNew WHERE idPlat = 1")), QStringLiteral("00-950"));
    // The address column joins the post code and the street with ", ".
    QCOMPARE(Grid()->model()->index(0, TPlatnicyTableModel::colAdres).data().toString(),
             QStringLiteral("00-950, Prosta 1"));

    // After a save the guard holds again: a second change cannot be left unsaved either.
    ClickRow(0);
    QTest::keyClicks(Edit(QStringLiteral("DEMiejsce")), QStringLiteral("Lodz"));
    presenter.AnswerButton(QStringLiteral("OK"));
    ClickRow(1);
    // The second refusal is the second box in total, proving the guard holds again after a save.
    QCOMPARE(presenter.Shown().size(), 2);
    QCOMPARE(fHelper->State(), pdsEdit);
    Button(QStringLiteral("AnulujDBBtn"))->click();
    // An empty string, not "NULL", so the cancelled "Lodz" never reached the file.
    QCOMPARE(Value(QStringLiteral("SELECT PlatMiejsce FROM PlatnikNew WHERE idPlat = 1")), QString());
    QCOMPARE(presenter.Unexpected(), QStringList());
}

void TestPlatnicy::ClosingWhileEditingIsRefusedUntilCancelled()
{
    TScriptedPresenter presenter;
    OpenWindow();
    QTest::keyClicks(Edit(QStringLiteral("DEUlica")), QStringLiteral("Nowa"));
    presenter.AnswerButton(QStringLiteral("OK"));
    // close returns false while a change is pending, and no close message reaches the frame.
    QVERIFY(!fWindow->close());
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().last().fInstruction, QStringLiteral("Błąd! Nie można zamknąć modułu."));
    QCOMPARE(presenter.Shown().last().fContent,
             QStringLiteral("Baza danych w jest trybie INSERT, EDIT,\r\nczyli dodajesz lub edytujesz rekordy. \r\n"
                            "Wykonaj \"Zapisz\" lub \"Anuluj\"."));
    QCOMPARE(presenter.Shown().last().fTitle, QStringLiteral("Płatnicy"));
    QCOMPARE(presenter.Shown().last().fIcon, kmiError);
    // Posted messages are flushed first so a close message, had one been posted, would be counted.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(fFrame->Count(UM_WNDCLOSE, idPlatnicy), 0);

    Button(QStringLiteral("AnulujDBBtn"))->click();
    QCOMPARE(fHelper->State(), pdsBrowse);
    QCOMPARE(Edit(QStringLiteral("DEUlica"))->text(), QString());
    // Cancelling returns to browsing and tells the frame with WParam 1.
    QTRY_COMPARE(fFrame->Count(UM_PLATNIKEDIT, 1), 1);
    QVERIFY(fWindow->close());
    // After a successful close the window is not used again.
    fWindow = nullptr;
    QTRY_COMPARE(fFrame->Count(UM_WNDCLOSE, idPlatnicy), 1);
    QCOMPARE(presenter.Shown().size(), 1);
    // "NULL" shows that the typed "Nowa" was never written, not even as an empty value.
    QCOMPARE(Value(QStringLiteral("SELECT PlatUlica FROM PlatnikNew WHERE idPlat = 1")), QStringLiteral("NULL"));
}

void TestPlatnicy::TaxpayerWithDocumentsIsNotDeleted_data()
{
    QTest::addColumn<bool>("archived");
    QTest::newRow("current documents") << false;
    // Archived documents still belong to the taxpayer and block deleting just as current ones do.
    QTest::newRow("archived documents only") << true;
}

void TestPlatnicy::TaxpayerWithDocumentsIsNotDeleted()
{
    QFETCH(bool, archived);
    if (archived)
        ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE DokumentNew SET DokArch = 1 WHERE DokIdPlat = 2"));
    // The padded info shows trimmed in brackets in the refusal text: "Firma 2 [biuro]".
    ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE PlatnikNew SET PlatInfo = '  biuro ' WHERE idPlat = 2"));
    TScriptedPresenter presenter;
    OpenWindow();
    ClickRow(1);
    // OK closes the warning; the taxpayer with documents is never asked about, so the count stays
    // 3.
    presenter.AnswerButton(QStringLiteral("OK"));
    Button(QStringLiteral("UsunDBBtn"))->click();
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().last().fInstruction, QStringLiteral("Uwaga"));
    QCOMPARE(presenter.Shown().last().fContent,
             QStringLiteral("Nie można usunąć płatnika: \r\n  * Nazwa: Firma 2 [biuro]\r\n  * Id: 2\r\n\r\n"
                            "ponieważ w bazie danych znajdują się jego dokumenty."));
    QCOMPARE(presenter.Shown().last().fIcon, kmiWarning);
    QCOMPARE(Rows(QStringLiteral("PlatnikNew")), 3);
    QCOMPARE(presenter.Unexpected(), QStringList());
}

void TestPlatnicy::SelectedTaxpayerIsNotDeletedBesideTheDocumentsWindow()
{
    const int id = AddPlatnik(QStringLiteral("Bez dokumentów"), QString());
    Param(QStringLiteral("Platnicy.Selected")).SetAsInteger(id);
    // With the documents window open, the selected taxpayer cannot be deleted even though it has
    // no documents.
    DocumentsWindowOpen = true;
    TScriptedPresenter presenter;
    OpenWindow();
    QCOMPARE(fHelper->Current().idPlat, id);
    presenter.AnswerButton(QStringLiteral("OK"));
    Button(QStringLiteral("UsunDBBtn"))->click();
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().last().fContent,
             QStringLiteral("Do usunięcia wybranego płatnika wymagane jest zamknięcie modułu Dokumenty i/lub Wysyłki."));
    QCOMPARE(Rows(QStringLiteral("PlatnikNew")), 4);

    // Another taxpayer may go while the documents window shows the selected one.
    const int other = AddPlatnik(QStringLiteral("Inny"), QString());
    // The refresh makes the second added row visible so Locate can move the helper onto it.
    Button(QStringLiteral("RefreshDBButton"))->click();
    QVERIFY(fHelper->Locate(other));
    // "Tak" answers the confirmation for the other taxpayer, which is deleted: the count goes from
    // 5 back to 4 and the selection stays on id.
    presenter.AnswerButton(QStringLiteral("Tak"));
    Button(QStringLiteral("UsunDBBtn"))->click();
    QCOMPARE(presenter.Shown().size(), 2);
    QCOMPARE(Rows(QStringLiteral("PlatnikNew")), 4);
    QCOMPARE(Param(QStringLiteral("Platnicy.Selected")).AsInteger(), id);
    QCOMPARE(presenter.Unexpected(), QStringList());
}

void TestPlatnicy::DeleteAsksAndNoKeepsTheSelection()
{
    // The info " biuro " shows trimmed in brackets in the confirmation text.
    const int id = AddPlatnik(QStringLiteral("Bez dokumentów"), QStringLiteral(" biuro "));
    Param(QStringLiteral("Platnicy.Selected")).SetAsInteger(id);
    TScriptedPresenter presenter;
    OpenWindow();
    QCOMPARE(fHelper->Current().idPlat, id);

    presenter.AnswerButton(QStringLiteral("Nie"));
    Button(QStringLiteral("UsunDBBtn"))->click();
    QCOMPARE(presenter.Shown().size(), 1);
    QCOMPARE(presenter.Shown().last().fContent,
             QStringLiteral("Czy na pewno chcesz usunąć płatnika: \r\nBez dokumentów [biuro] ?"));
    QCOMPARE(presenter.Shown().last().fButtonSet, 2);
    QCOMPARE(presenter.Shown().last().fIcon, kmiQuestion);
    QCOMPARE(Rows(QStringLiteral("PlatnikNew")), 4);
    QCOMPARE(Param(QStringLiteral("Platnicy.Selected")).AsInteger(), id);
    // Flushed so a message wrongly posted by the refused delete would be counted.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(fFrame->Count(UM_SELECTPLATNIK, 0), 0);

    // Yes deletes; the deleted one was selected, so the taxpayer now current is chosen.
    presenter.AnswerButton(QStringLiteral("Tak"));
    Button(QStringLiteral("UsunDBBtn"))->click();
    QCOMPARE(Rows(QStringLiteral("PlatnikNew")), 3);
    // The taxpayer's own person row is deleted with it, so persons also drop from 4 to 3.
    QCOMPARE(Rows(QStringLiteral("Osoba")), 3);
    // The added taxpayer was the last row; after its deletion the current row becomes id 3, which
    // is then chosen and sent to the frame.
    QCOMPARE(Param(QStringLiteral("Platnicy.Selected")).AsInteger(), 3);
    QCOMPARE(fHelper->Platnik().PlatnikID(), 3);
    QTRY_COMPARE(fFrame->Count(UM_SELECTPLATNIK, 0), 1);
    QCOMPARE(presenter.Unexpected(), QStringList());
}

void TestPlatnicy::DeletingTheOnlyTaxpayerClearsTheSelection()
{
    // Attachments and documents go first so nothing blocks deleting the last taxpayer.
    ExecuteOn(fDBFile, Password, QStringLiteral("DELETE FROM DokumentZalacznik"));
    ExecuteOn(fDBFile, Password, QStringLiteral("DELETE FROM DokumentNew"));
    ExecuteOn(fDBFile, Password, QStringLiteral("DELETE FROM PlatnikNew WHERE idPlat <> 1"));
    Param(QStringLiteral("Platnicy.Selected")).SetAsInteger(1);
    TScriptedPresenter presenter;
    OpenWindow();
    QCOMPARE(ShownNames(), QStringList{QStringLiteral("Firma 1")});
    presenter.AnswerButton(QStringLiteral("Tak"));
    Button(QStringLiteral("UsunDBBtn"))->click();
    QCOMPARE(Rows(QStringLiteral("PlatnikNew")), 0);
    // With no taxpayer left the choice falls to 0 and the frame is still told.
    QCOMPARE(Param(QStringLiteral("Platnicy.Selected")).AsInteger(), 0);
    QCOMPARE(fHelper->Platnik().PlatnikID(), 0);
    QTRY_COMPARE(fFrame->Count(UM_SELECTPLATNIK, 0), 1);
    // An empty list leaves only adding possible.
    QVERIFY(!Button(QStringLiteral("WybierzDBBtn"))->isEnabled());
    QVERIFY(!Button(QStringLiteral("UsunDBBtn"))->isEnabled());
    QVERIFY(Button(QStringLiteral("NowyDBBtn"))->isEnabled());
    QCOMPARE(presenter.Unexpected(), QStringList());
}

void TestPlatnicy::FilterNarrowsTheListAndIsRemembered()
{
    OpenWindow();
    auto* info = Widget<QLabel>(QStringLiteral("ActiveFilterInfoLbl"));
    QVERIFY(info->isHidden());
    // Lower-case "firma 2" matches "Firma 2", so the filter ignores case; the typed text is also
    // stored in the setting.
    QTest::keyClicks(Edit(QStringLiteral("EdFilter")), QStringLiteral("firma 2"));
    QCOMPARE(ShownNames(), QStringList{QStringLiteral("Firma 2")});
    QVERIFY(!info->isHidden());
    QCOMPARE(Param(QStringLiteral("Platnicy.Filter")).AsString(), QStringLiteral("firma 2"));

    // Clearing the filter empties the field, shows all three rows again, hides the notice and
    // clears the setting.
    Widget<QToolButton>(QStringLiteral("FilterClearBtn"))->click();
    QCOMPARE(Edit(QStringLiteral("EdFilter"))->text(), QString());
    QCOMPARE(ShownNames().size(), 3);
    QVERIFY(info->isHidden());
    QCOMPARE(Param(QStringLiteral("Platnicy.Filter")).AsString(), QString());
}

void TestPlatnicy::StoredFilterIsAppliedOnOpening()
{
    // A filter stored before opening is put into the field and applied to the first load.
    Param(QStringLiteral("Platnicy.Filter")).SetAsString(QStringLiteral("3"));
    OpenWindow();
    QCOMPARE(Edit(QStringLiteral("EdFilter"))->text(), QStringLiteral("3"));
    QCOMPARE(ShownNames(), QStringList{QStringLiteral("Firma 3")});
    QVERIFY(!Widget<QLabel>(QStringLiteral("ActiveFilterInfoLbl"))->isHidden());
}

void TestPlatnicy::SortingByNameDescendingThenNoneRestoresTheIdOrder()
{
    // The names are chosen so id order (Beta, alfa, Celina) differs from both sorted orders, and
    // "alfa" before "Beta" shows the name sort ignores case.
    ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE PlatnikNew SET PlatNazwImieNazwa = 'Beta' WHERE idPlat = 1"));
    ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE PlatnikNew SET PlatNazwImieNazwa = 'alfa' WHERE idPlat = 2"));
    ExecuteOn(fDBFile, Password, QStringLiteral("UPDATE PlatnikNew SET PlatNazwImieNazwa = 'Celina' WHERE idPlat = 3"));
    OpenWindow();
    QHeaderView* header = Grid()->horizontalHeader();
    // A point 10 pixels inside the name column's header section, at half the header's height.
    const QPoint title(header->sectionViewportPosition(TPlatnicyTableModel::colNazwa) + 10, header->height() / 2);

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
    QCOMPARE(fHelper->IndexFieldNames(), QStringLiteral("PlatNazwImieNazwa ASC"));
    QCOMPARE(ShownNames(), (QStringList{QStringLiteral("alfa"), QStringLiteral("Beta"), QStringLiteral("Celina")}));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
    QCOMPARE(fHelper->IndexFieldNames(), QStringLiteral("PlatNazwImieNazwa DESC"));
    QCOMPARE(ShownNames(), (QStringList{QStringLiteral("Celina"), QStringLiteral("Beta"), QStringLiteral("alfa")}));
    // The third click drops the name sort and falls back to idPlat ASC, restoring the id order.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
    QCOMPARE(fHelper->IndexFieldNames(), QStringLiteral("idPlat ASC"));
    QCOMPARE(ShownNames(), (QStringList{QStringLiteral("Beta"), QStringLiteral("alfa"), QStringLiteral("Celina")}));
}

void TestPlatnicy::FullDatabaseBlocksOnlyAdding_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<bool>("canAdd");
    // 1.9 × 1024³ = 2040109465.6, so 2040109465 is the last size allowed and 2040109466 the first
    // one blocked.
    QTest::newRow("one byte below 1.9 GB") << quint64(2040109465ULL) << true;
    QTest::newRow("1.9 GB") << quint64(2040109466ULL) << false;
    QTest::newRow("over 2 GB") << quint64(2147483649ULL) << false;
}

void TestPlatnicy::FullDatabaseBlocksOnlyAdding()
{
    QFETCH(quint64, size);
    QFETCH(bool, canAdd);
    // Set before the window opens so the size is already in force when it sets up its buttons.
    DBFileSize = size;
    TScriptedPresenter presenter;
    OpenWindow();
    QCOMPARE(Button(QStringLiteral("NowyDBBtn"))->isEnabled(), canAdd);
    // Triggering the action directly checks that the block is not only a disabled button: with a
    // full file the state stays browse.
    Widget<QAction>(QStringLiteral("ActPlatnikNowy"))->trigger();
    QCOMPARE(fHelper->State(), canAdd ? pdsInsert : pdsBrowse);
    // The insert is cancelled so the edit below starts from browsing in both rows.
    if (canAdd)
        Button(QStringLiteral("AnulujDBBtn"))->click();
    // Editing, choosing and deleting stay possible.
    QVERIFY(Button(QStringLiteral("WybierzDBBtn"))->isEnabled());
    QVERIFY(Button(QStringLiteral("UsunDBBtn"))->isEnabled());
    QTest::keyClicks(Edit(QStringLiteral("DEUlica")), QStringLiteral("Dluga 5"));
    Button(QStringLiteral("ZapiszDBBtn"))->click();
    QCOMPARE(Value(QStringLiteral("SELECT count(*) FROM PlatnikNew WHERE PlatUlica = 'Dluga 5'")), QStringLiteral("1"));
    // Neither the blocked add nor the edit shows any box.
    QVERIFY(presenter.Shown().isEmpty());
}

void TestPlatnicy::ImportedTaxpayersShowAndAnotherDatabaseClosesTheWindow()
{
    OpenWindow();
    // Written behind the helper's back; only UM_DOCSIMPORTED makes the window reload, which the
    // QTRY waits for.
    AddPlatnik(QStringLiteral("Z importu"), QString());
    PostWindowMessage(fWindow, UM_DOCSIMPORTED);
    QTRY_COMPARE(ShownNames().size(), 4);
    QCOMPARE(ShownNames().last(), QStringLiteral("Z importu"));

    // Other messages of the frame change nothing here.
    PostWindowMessage(fWindow, UM_DOCSREFRESH);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(fFrame->Count(UM_WNDCLOSE, idPlatnicy), 0);

    // A change of database file makes the window close itself, and it tells the frame with its id.
    PostWindowMessage(fWindow, UM_DBFILECHANGE);
    QTRY_COMPARE(fFrame->Count(UM_WNDCLOSE, idPlatnicy), 1);
    // The window is closing, so it is not used again.
    fWindow = nullptr;
}

void TestPlatnicy::FrameOpensOneWindowAndLocksItsToolbarWhileAdding()
{
    TScriptedPresenter presenter;
    // Cleared before RunProgramSetup, which must succeed before the frame is built.
    InstalledHere = false;
    QVERIFY(RunProgramSetup());
    TMainForm frame(*fDM, *fHelper);
    // The frame creates the window through this factory, over the same helper the test inspects.
    frame.RegisterModuleWindow(idPlatnicy, [this] { return std::make_unique<TPlatnicyMDIModule>(*fHelper); });
    frame.show();
    frame.OtworzOkno(idPlatnicy, true);
    // The frame owns the window; the test only keeps a pointer to drive its widgets.
    fWindow = dynamic_cast<TPlatnicyMDIModule*>(frame.ModuleWindow(idPlatnicy));
    QVERIFY(fWindow);
    QTRY_VERIFY(fHelper->IsOpen());
    QTRY_COMPARE(fOpenings, 1);
    // Asked again, the frame keeps the one window it has.
    frame.OtworzOkno(idPlatnicy, true);
    QCOMPARE(frame.MdiArea()->subWindowList().size(), 1);

    auto* toolbar = frame.findChild<QToolBar*>(QStringLiteral("TlbMain"));
    QVERIFY(toolbar);
    // Flushes the opening's messages so the toolbar state is checked after the frame has handled
    // them.
    QCoreApplication::sendPostedEvents();
    QVERIFY(toolbar->isEnabled());
    Button(QStringLiteral("NowyDBBtn"))->click();
    // Starting an insert locks the frame's main toolbar and cancelling unlocks it; QTRY because
    // both changes come through posted messages.
    QTRY_VERIFY(!toolbar->isEnabled());
    Button(QStringLiteral("AnulujDBBtn"))->click();
    QTRY_VERIFY(toolbar->isEnabled());

    // The frame shows the chosen taxpayer in its status bar.
    auto* chosen = frame.findChild<QLabel*>(QStringLiteral("LblWybranyPlatnik"));
    QVERIFY(chosen);
    ClickRow(1);
    Button(QStringLiteral("WybierzDBBtn"))->click();
    // Row 1 is "Firma 2"; the status bar text only has to start with the name.
    QTRY_VERIFY(chosen->text().startsWith(QStringLiteral("Firma 2")));

    QVERIFY(fWindow->close());
    fWindow = nullptr;
    // After the close the frame no longer reports a window for idPlatnicy.
    QTRY_VERIFY(!frame.JestOkno(idPlatnicy));
    QCOMPARE(presenter.Unexpected(), QStringList());
}

// QTEST_MAIN creates the application and runs every private slot; the .moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestPlatnicy)
#include "TestPlatnicy.moc"
