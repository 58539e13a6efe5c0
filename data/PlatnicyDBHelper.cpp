/*
 * Keeps the taxpayer register in memory and writes it back over TDM's connection. ReadAll loads
 * every non-archived taxpayer with its person into fRows. fView holds the indexes of the rows that
 * pass the filter, in the order of the index field names, and fRecNo is the cursor into fView.
 * Edit and DBPlatnikInsert work on fEditBuffer; Post copies it into fRows and queues a
 * TPendingUpdate, and DBPlatnikApply or DBPlatnikDelete replay the queue in one transaction and
 * then read everything back. Changed tells the observer after each change of state, and opening is
 * deferred through the timer with the busy cursor shown.
 */
#include "data/PlatnicyDBHelper.h"
#include "foundation/KalderAlerts.h"
#include "foundation/KalderClasses.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "platform/SQLCipherDB.h"
#include "platform/SQLCipherHandle.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString Title = QStringLiteral("Vantor");
const QString CrLf = QStringLiteral("\r\n");

// Only rows whose PlatArch equals the value bound to ?1 are read, and every caller here binds
// false. The inner join leaves out any taxpayer whose PlatidOsoba matches no person. Refresh
// appends a condition on idPlat and ReadAll appends the ordering, so the WHERE clause has to stay
// last.
const QString PlatnikSelect = QStringLiteral(
    "SELECT PlatnikNew.idPlat, PlatnikNew.PlatWybrany, PlatnikNew.PlatNazwImieNazwa, PlatnikNew.PlatUlica,"
    " PlatnikNew.PlatKod, PlatnikNew.PlatMiejsce, PlatnikNew.PlatidOsoba, PlatnikNew.PlatInfo, PlatnikNew.PlatArch,"
    " Osoba.idOsoba, Osoba.OsobaImiePierwsze, Osoba.OsobaNazwisko, Osoba.OsobaPelnaNazwa, Osoba.OsobaNIP,"
    " Osoba.OsobaNIPTrim, Osoba.OsobaDataUrodzenia, Osoba.OsobaPesel, Osoba.OsobaRegon, Osoba.OsobaSymbolNazwa"
    " FROM PlatnikNew INNER JOIN Osoba ON PlatnikNew.PlatidOsoba = Osoba.idOsoba"
    " WHERE PlatnikNew.PlatArch = ?1");
// Rows come in database order by id, and Rebuild's stable sort keeps that order among rows whose
// sort keys tie.
const QString PlatnikOrder = QStringLiteral(" ORDER BY PlatnikNew.idPlat ASC");

// The columns a person's value may be copied from; the name becomes part of the SQL text, so
// only these are accepted.
const QStringList OsobaColumns = {
    QStringLiteral("idOsoba"),           QStringLiteral("OsobaidPlat"),        QStringLiteral("OsobaSymbolNazwa"),
    QStringLiteral("OsobaNIP"),          QStringLiteral("OsobaNIPTrim"),       QStringLiteral("OsobaImiePierwsze"),
    QStringLiteral("OsobaNazwisko"),     QStringLiteral("OsobaPelnaNazwa"),    QStringLiteral("OsobaDataUrodzenia"),
    QStringLiteral("OsobaPesel"),        QStringLiteral("OsobaRegon"),         QStringLiteral("OsobaMiejsceUrodzenia"),
    QStringLiteral("OsobaImieOjca"),     QStringLiteral("OsobaImieMatki"),
};

// Columns are read by position, so these indexes follow the column order of PlatnikSelect: 0 to 8
// are taxpayer columns and 9 to 18 are person columns.
TPlatnikRow ReadRow(const TSqlStatement& q)
{
    TPlatnikRow row;
    row.idPlat = int(q.Int(0));
    row.PlatWybrany = q.Bool(1);
    row.PlatNazwImieNazwa = q.Text(2);
    row.PlatUlica = q.Text(3);
    row.PlatKod = q.Text(4);
    row.PlatMiejsce = q.Text(5);
    row.PlatidOsoba = int(q.Int(6));
    row.PlatInfo = q.Text(7);
    row.PlatArch = q.Bool(8);
    row.idOsoba = int(q.Int(9));
    row.OsobaImiePierwsze = q.Text(10);
    row.OsobaNazwisko = q.Text(11);
    row.OsobaPelnaNazwa = q.Text(12);
    row.OsobaNIP = q.Text(13);
    row.OsobaNIPTrim = q.Text(14);
    row.OsobaDataUrodzenia = q.DateTime(15);
    row.OsobaPesel = q.Text(16);
    row.OsobaRegon = q.Text(17);
    row.OsobaSymbolNazwa = q.Text(18);
    return row;
}

// Looks up an application setting by name. A missing parameter list or a missing setting throws
// instead of returning null, so callers can use the result directly.
TAppParam* Setting(const QString& name)
{
    TAppParam* param = AppParams ? AppParams->ByName(name) : nullptr;
    if (!param)
        throw EKLAPPError(QStringLiteral("Brak ustawienia %1.").arg(name));
    return param;
}

// A three-way comparison for Rebuild's sort, chosen by the type of the first value. Integers and
// booleans compare as numbers and dates by time. Everything else compares as case-insensitive
// text, so "abc" and "ABC" tie.
int CompareValues(const QVariant& a, const QVariant& b)
{
    switch (a.typeId()) {
    case QMetaType::Int:
    case QMetaType::Bool:
        return a.toInt() < b.toInt() ? -1 : (a.toInt() > b.toInt() ? 1 : 0);
    case QMetaType::QDateTime: {
        const QDateTime x = a.toDateTime();
        const QDateTime y = b.toDateTime();
        // An empty date sorts first.
        if (!x.isValid() || !y.isValid())
            return int(x.isValid()) - int(y.isValid());
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    default:
        return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
    }
}

QString ErrorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

}  // namespace

TPlatnicyDBHelperDM::TPlatnicyDBHelperDM(TDM& dm)
    : fDM(dm), fSQLTimer(std::make_unique<TKLTimer>(10)), fPlatnik(std::make_unique<TPlatnik>())
{
}

TPlatnicyDBHelperDM::~TPlatnicyDBHelperDM() = default;

void TPlatnicyDBHelperDM::SetBusyCursor(std::function<void(bool busy)> busyCursor)
{
    fBusyCursor = std::move(busyCursor);
}

void TPlatnicyDBHelperDM::SetDataObserver(std::function<void()> observer)
{
    fDataObserver = std::move(observer);
}

// ---- Opening and reading ---------------------------------------------------------------------

void TPlatnicyDBHelperDM::PlatnikDBOn(TPlatnikQuerryCase eQuerryCase)
{
    // For pqcaNone the method returns here and nothing is scheduled. Any other case, including a
    // repeat of the same one, schedules an opening or a reread.
    if (eQuerryCase != fPlatnikQuerryCase)
        SetPlatnikQuerryCase(eQuerryCase);
    if (fPlatnikQuerryCase == pqcaNone)
        return;
    // The read runs from the timer's callback rather than at once. The callback sets kltifEnd on
    // the timer before it calls OpenTick.
    fSQLTimer->Run(50, kltifWaitFor, [this](TKLTimer& sender) {
        sender.SetFlag(kltifEnd);
        OpenTick();
    });
}

// Reads the whole register the first time and refreshes it after that, with the busy cursor shown
// around the read. Errors are shown to the user instead of propagating, so the cursor is taken
// back on both paths.
void TPlatnicyDBHelperDM::OpenTick()
{
    if (fBusyCursor)
        fBusyCursor(true);
    try {
        if (fOpen)
            RefreshAll();
        else
            ReadAll();
    } catch (const std::exception& e) {
        // Nothing may leave a timer's event; the user still has to learn why the list stayed empty.
        ShowTaskMessage(QStringLiteral("Błąd"), ErrorText(e), QString(), Title, 0, kmiError);
    }
    if (fBusyCursor)
        fBusyCursor(false);
}

// Rows load into a local list first, so a failed read leaves fRows, the view and the cursor as
// they were. While the read runs, fOpening makes State report pdsOpening; it is reset on success
// and on failure.
void TPlatnicyDBHelperDM::ReadAll()
{
    fOpening = true;
    QList<TPlatnikRow> rows;
    try {
        fDM.EnsureConnected(true);
        TSqlStatement query(fDM.UConn(), PlatnikSelect + PlatnikOrder);
        query.Bind(1, false);
        while (query.Next())
            rows << ReadRow(query);
    } catch (...) {
        fOpening = false;
        throw;
    }
    fOpening = false;
    const bool wasOpen = fOpen;
    // The current row's id is taken before fRows is replaced, so the cursor can return to the same
    // taxpayer after the reload. On a first opening the cursor starts at position 0.
    const int currentId = wasOpen && fRecNo >= 0 ? Current().idPlat : 0;
    fRows = rows;
    // Any change posted but not yet applied is discarded, because the rows now come from the
    // database.
    fPending.clear();
    fOpen = true;
    fState = pdsBrowse;
    Rebuild();
    fRecNo = fView.isEmpty() ? -1 : 0;
    if (currentId != 0)
        Locate(currentId);
    Changed();
}

// An edit or insert in progress is cancelled, then everything is read again. ReadAll also drops
// posted changes that were not yet applied.
void TPlatnicyDBHelperDM::RefreshAll()
{
    if (fState == pdsEdit || fState == pdsInsert)
        Cancel();
    ReadAll();
}

// Rereads only the current row, by its id, and leaves the other rows as they were. It does nothing
// while the register is closed, empty or being edited.
void TPlatnicyDBHelperDM::Refresh()
{
    if (!fOpen || fState != pdsBrowse || fRecNo < 0)
        return;
    const qsizetype index = fView.at(fRecNo);
    const int idPlat = fRows.at(index).idPlat;
    fDM.EnsureConnected(true);
    TSqlStatement query(fDM.UConn(), PlatnikSelect + QStringLiteral(" AND PlatnikNew.idPlat = ?2"));
    query.Bind(1, false);
    query.Bind(2, idPlat);
    if (query.Next())
        fRows[index] = ReadRow(query);
    else
        fRows.removeAt(index);  // another workstation deleted it
    Rebuild();
    // When the row is gone or filtered out, the cursor keeps its position, clamped to the view.
    // Removing the last of 3 visible rows moves fRecNo from 2 to 1.
    if (!Locate(idPlat))
        fRecNo = fView.isEmpty() ? -1 : std::min(fRecNo, fView.size() - 1);
    Changed();
}

// Closes the register: it stops the timer, drops all rows, the queued changes and the cursor, and
// tells the observer.
void TPlatnicyDBHelperDM::PlatnikDBOff()
{
    fSQLTimer->SetEnabled(false);
    fOpen = false;
    fState = pdsInactive;
    fRows.clear();
    fView.clear();
    fPending.clear();
    fRecNo = -1;
    Changed();
}

// fView stores indexes into fRows, not copies, so a row that Post writes into fRows is the one the
// view shows.
void TPlatnicyDBHelperDM::Rebuild()
{
    fView.clear();
    for (qsizetype i = 0; i < fRows.size(); ++i)
        if (RowPassesFilter(fRows.at(i)))
            fView << i;
    if (fIndexFieldNames.isEmpty())
        return;
    // Parses fIndexFieldNames as parts separated by ';', each a field name optionally followed by
    // DESC. For example, "PlatKod;idPlat DESC" gives the keys (PlatKod, ascending) and (idPlat,
    // descending).
    QList<QPair<QString, bool>> keys;
    for (const QString& part : fIndexFieldNames.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QStringList words = part.simplified().split(QLatin1Char(' '));
        bool descending = false;
        if (words.size() > 1 && words.last().compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0)
            descending = true;
        keys << qMakePair(words.first(), descending);
    }
    // Keys are compared in order and the first one that differs decides. Rows equal on every key
    // keep their fRows order, because the sort is stable.
    std::stable_sort(fView.begin(), fView.end(), [&](qsizetype a, qsizetype b) {
        for (const auto& key : std::as_const(keys)) {
            const int c = CompareValues(FieldValue(fRows.at(a), key.first), FieldValue(fRows.at(b), key.first));
            if (c != 0)
                return key.second ? c > 0 : c < 0;
        }
        return false;
    });
}

void TPlatnicyDBHelperDM::Changed()
{
    if (fDataObserver)
        fDataObserver();
}

// ---- Browsing and editing --------------------------------------------------------------------

bool TPlatnicyDBHelperDM::IsOpen() const
{
    return fOpen;
}

TPlatnikDataState TPlatnicyDBHelperDM::State() const
{
    // pdsOpening is reported only while ReadAll is reading; at other times the stored state is
    // returned.
    return fOpening ? pdsOpening : fState;
}

qsizetype TPlatnicyDBHelperDM::RecordCount() const
{
    return fView.size();
}

const TPlatnikRow& TPlatnicyDBHelperDM::Row(qsizetype index) const
{
    // The index is a position in the filtered, sorted view, not in fRows. An index out of range
    // throws.
    if (index < 0 || index >= fView.size())
        throw EKLDBError(QStringLiteral("Brak wiersza %1 na liście płatników.").arg(index));
    return fRows.at(fView.at(index));
}

qsizetype TPlatnicyDBHelperDM::RecNo() const
{
    return fRecNo;
}

const TPlatnikRow& TPlatnicyDBHelperDM::Current() const
{
    // During an edit or insert this returns the buffer, not the stored row, so callers see changes
    // that are not yet posted. In browse state with an empty view it throws.
    if (fState == pdsEdit || fState == pdsInsert)
        return fEditBuffer;
    if (fRecNo < 0)
        throw EKLDBError(QStringLiteral("Lista płatników jest pusta."));
    return Row(fRecNo);
}

bool TPlatnicyDBHelperDM::MoveTo(qsizetype index)
{
    // A position out of range returns false and leaves the state and the cursor untouched.
    if (index < 0 || index >= fView.size())
        return false;
    // Leaving a changed row posts it, as a grid does; the post guard may refuse.
    if ((fState == pdsEdit || fState == pdsInsert) && !Post())
        return false;
    fRecNo = index;
    Changed();
    return true;
}

// Searches the view only, so a row hidden by the filter is not found and false is returned.
bool TPlatnicyDBHelperDM::Locate(int idPlat)
{
    for (qsizetype i = 0; i < fView.size(); ++i) {
        if (fRows.at(fView.at(i)).idPlat == idPlat)
            return MoveTo(i);
    }
    return false;
}

// Copies the current row into fEditBuffer. Called again while editing or inserting, it does
// nothing and the buffer keeps its contents.
void TPlatnicyDBHelperDM::Edit()
{
    if (!fOpen)
        throw EKLDBError(QStringLiteral("Lista płatników nie jest otwarta."));
    if (fState != pdsBrowse)
        return;
    fEditBuffer = Current();
    fState = pdsEdit;
    Changed();
}

TPlatnikRow& TPlatnicyDBHelperDM::EditBuffer()
{
    if (fState != pdsEdit && fState != pdsInsert)
        throw EKLDBError(QStringLiteral("Płatnik nie jest edytowany ani dodawany."));
    return fEditBuffer;
}

void TPlatnicyDBHelperDM::DBPlatnikInsert()
{
    if (!fOpen)
        throw EKLDBError(QStringLiteral("Lista płatników nie jest otwarta."));
    // A change already being edited is posted first. If the post guard refuses, the insert does
    // not start; otherwise the new buffer is an empty row with idPlat 0.
    if ((fState == pdsEdit || fState == pdsInsert) && !Post())
        return;
    fEditBuffer = TPlatnikRow();
    fState = pdsInsert;
    Changed();
}

// The first post sets PostPlatnikWithQuestion and passes. Every later post is refused with a
// warning until DBPlatnikApply or DBPlatnikDelete clears the flag.
bool TPlatnicyDBHelperDM::BeforePost()
{
    if (PostPlatnikWithQuestion) {
        ShowTaskMessage(
            QStringLiteral("Nie można przejść do kolejnego płatnika bez zapisania lub anulowania wprowadzonych zmian."),
            QStringLiteral("Kliknij klawisz Zapisz lub Anuluj."), QString(), Title, 0, kmiWarning);
        return false;
    }
    PostPlatnikWithQuestion = true;
    return true;
}

// With no edit or insert in progress there is nothing to post, and the call succeeds. An edit
// overwrites the row at the cursor and an insert is appended to fRows. Either way the row is only
// queued for ApplyUpdates; nothing reaches the database yet.
bool TPlatnicyDBHelperDM::Post()
{
    if (fState != pdsEdit && fState != pdsInsert)
        return true;
    if (!BeforePost())
        return false;
    if (fState == pdsEdit) {
        const qsizetype index = fView.at(fRecNo);
        fRows[index] = fEditBuffer;
        fPending << TPendingUpdate{ukModify, fEditBuffer};
    } else {
        fRows << fEditBuffer;
        fPending << TPendingUpdate{ukInsert, fEditBuffer};
    }
    // An inserted row still carries idPlat 0, so Locate finds the first unsaved row in the view.
    // When the row is filtered out, the cursor is clamped: fRecNo -1 in a view of 4 rows becomes
    // 0.
    const int idPlat = fEditBuffer.idPlat;
    fState = pdsBrowse;
    Rebuild();
    if (!Locate(idPlat))
        fRecNo = fView.isEmpty() ? -1 : std::min(std::max<qsizetype>(fRecNo, 0), fView.size() - 1);
    Changed();
    return true;
}

// Only the buffer is dropped; changes already queued in fPending stay.
void TPlatnicyDBHelperDM::Cancel()
{
    if (fState != pdsEdit && fState != pdsInsert)
        return;
    fEditBuffer = TPlatnikRow();
    fState = pdsBrowse;
    Changed();
}

bool TPlatnicyDBHelperDM::HasPendingUpdates() const
{
    return !fPending.isEmpty();
}

void TPlatnicyDBHelperDM::SetIndexFieldNames(const QString& names)
{
    // Every name is checked against PlatnikFields before anything is stored, so an unknown name
    // throws while the old order is still in force. The check looks only at the first word of each
    // part, so a DESC suffix does not affect it.
    for (const QString& part : names.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = part.simplified().section(QLatin1Char(' '), 0, 0);
        const auto& fields = PlatnikFields();
        if (std::none_of(fields.cbegin(), fields.cend(), [&](const TPlatnikField& f) {
                return f.Name.compare(name, Qt::CaseInsensitive) == 0;
            }))
            throw EKLDBError(QStringLiteral("Nieznane pole listy płatników: %1").arg(name));
    }
    // The current row is remembered only in browse state, because otherwise Current would return
    // the edit buffer.
    const int currentId = fRecNo >= 0 && fState == pdsBrowse ? Current().idPlat : 0;
    fIndexFieldNames = names;
    Rebuild();
    if (currentId != 0)
        Locate(currentId);
    Changed();
}

// ---- Filter and calculated fields ------------------------------------------------------------

void TPlatnicyDBHelperDM::FilterChange(const QString& FilterText)
{
    const int currentId = fRecNo >= 0 && fState == pdsBrowse ? Current().idPlat : 0;
    // Other providers never had a filter expression: their register stays unfiltered.
    fFilterText = GetDBProvider() == dbpAccess ? FilterText : QString();
    Rebuild();
    // The cursor goes to the first row, then back to the previous taxpayer if that taxpayer still
    // passes the filter.
    fRecNo = fView.isEmpty() ? -1 : 0;
    if (currentId != 0)
        Locate(currentId);
    Changed();
}

bool TPlatnicyDBHelperDM::RowPassesFilter(const TPlatnikRow& row) const
{
    if (fFilterText.isEmpty())
        return true;
    // The typed text is matched literally: no character of it acts as a wildcard or quote.
    const auto has = [&](const QString& value) { return value.contains(fFilterText, Qt::CaseInsensitive); };
    // The id is matched as text, so the filter "12" matches taxpayers 12, 112 and 1203. The
    // address is matched in the combined form that PlatAdresCalc builds.
    return has(row.PlatNazwImieNazwa) || has(QString::number(row.idPlat)) || has(PlatAdresCalc(row))
           || has(row.PlatUlica) || has(row.OsobaNIPTrim) || has(row.PlatInfo);
}

// Maps a column name, compared case-insensitively, to the row's value, including the three
// calculated fields. An unknown name throws. The names are the same as those in PlatnikFields,
// which SetIndexFieldNames checks against.
QVariant TPlatnicyDBHelperDM::FieldValue(const TPlatnikRow& row, const QString& name) const
{
    const auto is = [&](const char* field) { return name.compare(QLatin1String(field), Qt::CaseInsensitive) == 0; };
    if (is("idPlat"))
        return row.idPlat;
    if (is("PlatWybrany"))
        return row.PlatWybrany;
    if (is("PlatNazwImieNazwa"))
        return row.PlatNazwImieNazwa;
    if (is("PlatUlica"))
        return row.PlatUlica;
    if (is("PlatKod"))
        return row.PlatKod;
    if (is("PlatMiejsce"))
        return row.PlatMiejsce;
    if (is("PlatInfo"))
        return row.PlatInfo;
    if (is("PlatWybranyCalc"))
        return PlatWybranyCalc(row);
    if (is("PlatAdresCalc"))
        return PlatAdresCalc(row);
    if (is("PlatidOsoba"))
        return row.PlatidOsoba;
    if (is("idOsoba"))
        return row.idOsoba;
    if (is("OsobaNIP"))
        return row.OsobaNIP;
    if (is("OsobaNIPTrim"))
        return row.OsobaNIPTrim;
    if (is("OsobaNIPTrimCalc"))
        return OsobaNIPTrimCalc(row);
    if (is("OsobaImiePierwsze"))
        return row.OsobaImiePierwsze;
    if (is("OsobaNazwisko"))
        return row.OsobaNazwisko;
    if (is("OsobaSymbolNazwa"))
        return row.OsobaSymbolNazwa;
    if (is("OsobaPesel"))
        return row.OsobaPesel;
    if (is("OsobaPelnaNazwa"))
        return row.OsobaPelnaNazwa;
    if (is("OsobaRegon"))
        return row.OsobaRegon;
    if (is("OsobaDataUrodzenia"))
        return row.OsobaDataUrodzenia;
    throw EKLDBError(QStringLiteral("Nieznane pole listy płatników: %1").arg(name));
}

int TPlatnicyDBHelperDM::SelectedId() const
{
    // Returns the id kept in the setting Platnicy.Selected. A missing setting throws, and so does
    // PlatWybranyCalc or sorting on it.
    return Setting(QStringLiteral("Platnicy.Selected"))->AsInteger();
}

bool TPlatnicyDBHelperDM::PlatWybranyCalc(const TPlatnikRow& row) const
{
    return row.idPlat == SelectedId();
}

QString TPlatnicyDBHelperDM::PlatAdresCalc(const TPlatnikRow& row)
{
    return PlatAdres(row.PlatKod, row.PlatMiejsce, row.PlatUlica);
}

QString TPlatnicyDBHelperDM::OsobaNIPTrimCalc(const TPlatnikRow& row)
{
    // Returns the stripped NIP laid out by the mask in the setting Format.NIP.
    return FormatByMask(row.OsobaNIPTrim, Setting(QStringLiteral("Format.NIP"))->AsString());
}

// ---- Saving and deleting ---------------------------------------------------------------------

bool TPlatnicyDBHelperDM::InTransaction() const
{
    // sqlite3_get_autocommit returns 0 while a transaction is open on the handle. So this is true
    // only when a transaction on the shared connection has begun and not yet ended.
    return fDM.IsConnected() && sqlite3_get_autocommit(fDM.UConn().Handle()) == 0;
}

bool TPlatnicyDBHelperDM::RefusedInsideTransaction(const QString& what)
{
    // Another operation on the same connection is half-way: our commit or rollback would end it.
    if (!InTransaction())
        return false;
    ShowTaskMessage(QStringLiteral("Uwaga"), what + CrLf + QStringLiteral("Ponów próbę za chwilę."), QString(), Title, 0,
                    kmiWarning);
    return true;
}

// Runs after a failed write: the queue is emptied and the register is read again. If that read
// also fails, the register is closed rather than left showing rows the database did not take.
void TPlatnicyDBHelperDM::ReportFailure(const QString& content, const std::exception& e)
{
    // The transaction has rolled back; what is shown comes from the database again.
    fPending.clear();
    try {
        ReadAll();
    } catch (const std::exception&) {
        PlatnikDBOff();
    }
    ShowTaskMessage(QStringLiteral("Błąd"), content, ErrorText(e), Title, 0, kmiError);
}

// Writes every queued change in one transaction. An edit still open is posted first, so it is
// written too.
void TPlatnicyDBHelperDM::DBPlatnikApply()
{
    if (RefusedInsideTransaction(QStringLiteral("W chwili obecnej nie można zapisać płatnika w bazie danych.")))
        return;
    int appliedId = 0;
    try {
        fDM.EnsureConnected(true);
        TSqlTransaction transaction(fDM.UConn());
        if (fState == pdsEdit || fState == pdsInsert) {
            // The guard refused and said so; nothing is written.
            if (!Post()) {
                PostPlatnikWithQuestion = false;
                return;
            }
        }
        ApplyUpdates();
        // ApplyInsert writes the new id back into the queued row by reference, so after an insert
        // the last queued row already carries its database id.
        if (!fPending.isEmpty())
            appliedId = fPending.last().Row.idPlat;
        PostPlatnikWithQuestion = false;
        transaction.Commit();
    } catch (const std::exception& e) {
        PostPlatnikWithQuestion = false;
        ReportFailure(QStringLiteral("Podczas próby zapisu do bazy danych nastąpił wyjątek."), e);
        return;
    }
    fPending.clear();
    // The ids of new rows are the database's: read the rows back and stay on the saved one.
    try {
        ReadAll();
        if (appliedId != 0)
            Locate(appliedId);
    } catch (const std::exception& e) {
        ShowTaskMessage(QStringLiteral("Błąd"), ErrorText(e), QString(), Title, 0, kmiError);
    }
}

// Deletes the current taxpayer at once, in its own transaction, without going through Post.
void TPlatnicyDBHelperDM::DBPlatnikDelete()
{
    if (RefusedInsideTransaction(QStringLiteral("W chwili obecnej nie można usunąć płatnika z bazy danych.")))
        return;
    try {
        fDM.EnsureConnected(true);
        TSqlTransaction transaction(fDM.UConn());
        // While the flag is set, BeforePost refuses any post, so no change can be posted during
        // the delete.
        PostPlatnikWithQuestion = true;
        if (fState == pdsInsert) {
            // Deleting a row not saved yet only drops it.
            Cancel();
            PostPlatnikWithQuestion = false;
            transaction.Commit();
            return;
        }
        // An edit in progress is abandoned, and the stored row is deleted, not the edited one.
        if (fState == pdsEdit)
            Cancel();
        const TPlatnikRow row = Current();
        // The id is compared as text with the setting's string form: idPlat 7 matches "7".
        DeletedIsSelected = QString::number(row.idPlat) == Setting(QStringLiteral("Platnicy.Selected"))->AsString();
        // The delete is queued and applied at once, then the queue is emptied, so it never waits
        // for DBPlatnikApply.
        fPending << TPendingUpdate{ukDelete, row};
        ApplyUpdates();
        fPending.clear();
        PostPlatnikWithQuestion = false;
        transaction.Commit();
    } catch (const std::exception& e) {
        // Nothing was deleted, so the selection stands.
        DeletedIsSelected = false;
        ReportFailure(QStringLiteral("Podczas próby usunięcia płatnika nastąpił wyjątek."), e);
        return;
    }
    // After the reread the cursor keeps its position, clamped to the shorter view: deleting the
    // last of 5 rows, at position 4, leaves the cursor at position 3.
    const qsizetype recNo = fRecNo;
    try {
        ReadAll();
        fRecNo = fView.isEmpty() ? -1 : std::min(std::max<qsizetype>(recNo, 0), fView.size() - 1);
        Changed();
    } catch (const std::exception& e) {
        ShowTaskMessage(QStringLiteral("Błąd"), ErrorText(e), QString(), Title, 0, kmiError);
    }
}

// Replays the queue in the order the changes were posted. The first failing statement throws out
// of the loop, and the remaining entries are not written.
void TPlatnicyDBHelperDM::ApplyUpdates()
{
    for (TPendingUpdate& update : fPending) {
        switch (update.Kind) {
        case ukInsert:
            ApplyInsert(update.Row);
            break;
        case ukModify:
            ApplyModify(update.Row);
            break;
        case ukDelete:
            ApplyDelete(update.Row);
            break;
        }
    }
}

// Updates one person from the row, with numbered placeholders built from the column list, so the
// id's placeholder comes after the last column. With the owner and a natural person, 10 columns
// are set and idOsoba is ?11. Without the owner and for any other kind, 8 columns are set and
// idOsoba is ?9.
void TPlatnicyDBHelperDM::WriteOsoba(const TPlatnikRow& row, int idOsoba, bool withOwner)
{
    QList<QPair<QString, QVariant>> columns;
    if (withOwner)
        columns << qMakePair(QStringLiteral("OsobaidPlat"), QVariant(row.idPlat));
    columns << qMakePair(QStringLiteral("OsobaImiePierwsze"), QVariant(row.OsobaImiePierwsze))
            << qMakePair(QStringLiteral("OsobaNazwisko"), QVariant(row.OsobaNazwisko))
            << qMakePair(QStringLiteral("OsobaPelnaNazwa"), QVariant(row.OsobaPelnaNazwa))
            << qMakePair(QStringLiteral("OsobaNIP"), QVariant(row.OsobaNIP))
            << qMakePair(QStringLiteral("OsobaNIPTrim"), QVariant(row.OsobaNIPTrim))
            << qMakePair(QStringLiteral("OsobaSymbolNazwa"), QVariant(row.OsobaSymbolNazwa));
    // A date of birth belongs to natural persons only; a person of another kind keeps what it has.
    if (row.OsobaSymbolNazwa == OsobaFizyczna)
        columns << qMakePair(QStringLiteral("OsobaDataUrodzenia"), QVariant(row.OsobaDataUrodzenia));
    columns << qMakePair(QStringLiteral("OsobaPesel"), QVariant(row.OsobaPesel))
            << qMakePair(QStringLiteral("OsobaRegon"), QVariant(row.OsobaRegon));
    QStringList sets;
    for (qsizetype i = 0; i < columns.size(); ++i)
        sets << QStringLiteral("%1 = ?%2").arg(columns.at(i).first).arg(i + 1);
    TSqlStatement update(fDM.UConn(), QStringLiteral("UPDATE Osoba SET %1 WHERE idOsoba = ?%2")
                                          .arg(sets.join(QStringLiteral(", ")))
                                          .arg(columns.size() + 1));
    for (qsizetype i = 0; i < columns.size(); ++i)
        update.Bind(int(i + 1), columns.at(i).second);
    update.Bind(int(columns.size() + 1), idOsoba);
    // If the update matches no person it throws, so the whole save fails instead of leaving a
    // taxpayer that points at a missing person.
    if (update.Execute() == 0)
        throw EKLDBError(QStringLiteral("Brak w bazie danych osoby o identyfikatorze %1.").arg(idOsoba));
}

// Inserts a taxpayer with a placeholder PlatInfo to get its id from the connection, links it to a
// person, then writes the real values. The id is stored into the queued row by reference.
void TPlatnicyDBHelperDM::ApplyInsert(TPlatnikRow& row)
{
    TSqlConnection& conn = fDM.UConn();
    {
        TSqlStatement insert(conn, QStringLiteral("INSERT INTO PlatnikNew (PlatInfo) VALUES (?1)"));
        insert.Bind(1, QStringLiteral("-"));
        insert.Execute();
    }
    row.idPlat = int(conn.LastInsertId());
    int idOsoba = 0;
    // Unless SetNewOsoba is set, an existing person with the same stripped NIP is reused, the one
    // with the lowest id. That person is then shared by several taxpayers.
    if (!SetNewOsoba) {
        TSqlStatement find(conn,
                           QStringLiteral("SELECT idOsoba FROM Osoba WHERE OsobaNIPTrim = ?1 ORDER BY idOsoba LIMIT 1"));
        find.Bind(1, NIPWithoutSeparators(row.OsobaNIP));
        if (find.Next())
            idOsoba = int(find.Int(0));
    }
    // Without a person of that NIP the taxpayer gets one of its own: linked to none it would
    // never show in the register.
    if (idOsoba == 0) {
        TSqlStatement insert(conn, QStringLiteral("INSERT INTO Osoba (OsobaNIPTrim) VALUES (?1)"));
        insert.Bind(1, QStringLiteral("-"));
        insert.Execute();
        idOsoba = int(conn.LastInsertId());
    }
    row.idOsoba = idOsoba;
    row.PlatidOsoba = idOsoba;
    TSqlStatement update(conn, QStringLiteral("UPDATE PlatnikNew SET PlatidOsoba = ?1, PlatNazwImieNazwa = ?2,"
                                              " PlatUlica = ?3, PlatKod = ?4, PlatMiejsce = ?5, PlatInfo = ?6"
                                              " WHERE idPlat = ?7"));
    update.Bind(1, idOsoba);
    update.Bind(2, row.PlatNazwImieNazwa);
    update.Bind(3, row.PlatUlica);
    // The postal code is stored with its dash: "00950" is written as "00-950".
    update.Bind(4, PlatKodWithDash(row.PlatKod));
    update.Bind(5, row.PlatMiejsce);
    update.Bind(6, row.PlatInfo);
    update.Bind(7, row.idPlat);
    update.Execute();
    // withOwner sets the person's OsobaidPlat to this taxpayer, even when the person was reused
    // from another taxpayer.
    WriteOsoba(row, idOsoba, true);
}

// Updates the taxpayer and its person from the posted row. Neither the taxpayer's PlatidOsoba nor
// the person's OsobaidPlat is changed.
void TPlatnicyDBHelperDM::ApplyModify(const TPlatnikRow& row)
{
    TSqlStatement update(fDM.UConn(), QStringLiteral("UPDATE PlatnikNew SET PlatNazwImieNazwa = ?1, PlatUlica = ?2,"
                                                     " PlatKod = ?3, PlatMiejsce = ?4, PlatInfo = ?5"
                                                     " WHERE idPlat = ?6"));
    update.Bind(1, row.PlatNazwImieNazwa);
    update.Bind(2, row.PlatUlica);
    update.Bind(3, PlatKodWithDash(row.PlatKod));
    update.Bind(4, row.PlatMiejsce);
    update.Bind(5, row.PlatInfo);
    update.Bind(6, row.idPlat);
    // A save that found no row would otherwise pass for a saved one.
    if (update.Execute() == 0)
        throw EKLDBError(QStringLiteral("Brak w bazie danych płatnika o identyfikatorze %1.").arg(row.idPlat));
    WriteOsoba(row, row.PlatidOsoba, false);
}

void TPlatnicyDBHelperDM::ApplyDelete(const TPlatnikRow& row)
{
    TSqlConnection& conn = fDM.UConn();
    {
        // Checked again inside the transaction: another workstation may have imported documents
        // since the window asked, and they must not be left without their taxpayer.
        TSqlStatement docs(conn, QStringLiteral("SELECT idDok FROM DokumentNew WHERE DokIdPlat = ?1 LIMIT 1"));
        docs.Bind(1, row.idPlat);
        if (docs.Next())
            throw EKLDBError(
                QStringLiteral("Nie można usunąć płatnika, ponieważ w bazie danych znajdują się jego dokumenty."));
    }
    qint64 users = 0;
    {
        TSqlStatement count(conn, QStringLiteral("SELECT count(*) FROM PlatnikNew WHERE PlatidOsoba = ?1"));
        count.Bind(1, row.idOsoba);
        if (count.Next())
            users = count.Int(0);
    }
    // The person is deleted only when this taxpayer is its only user. A person shared through a
    // reused NIP stays for the other taxpayers, and a count of 0 also leaves it.
    if (users == 1) {
        TSqlStatement deleteOsoba(conn, QStringLiteral("DELETE FROM Osoba WHERE idOsoba = ?1"));
        deleteOsoba.Bind(1, row.idOsoba);
        deleteOsoba.Execute();
    }
    TSqlStatement deletePlatnik(conn, QStringLiteral("DELETE FROM PlatnikNew WHERE idPlat = ?1"));
    deletePlatnik.Bind(1, row.idPlat);
    deletePlatnik.Execute();
}

// ---- Questions the window asks ---------------------------------------------------------------

void TPlatnicyDBHelperDM::GetSelectedPlatnik()
{
    // Opens the register first when it is closed.
    if (!fOpen)
        ReadAll();
    // For any provider other than dbpAccess this throws instead of reading.
    if (GetDBProvider() != dbpAccess)
        throw EKLDBError(QStringLiteral("Puste polecenie SQL."));
    fDM.EnsureConnected(true);
    TSqlStatement query(fDM.UConn(),
                        QStringLiteral("SELECT PlatnikNew.idPlat, PlatnikNew.PlatNazwImieNazwa, PlatnikNew.PlatidOsoba,"
                                       " PlatnikNew.PlatInfo, Osoba.idOsoba, Osoba.OsobaNIPTrim, Osoba.OsobaPesel"
                                       " FROM PlatnikNew INNER JOIN Osoba ON PlatnikNew.PlatidOsoba = Osoba.idOsoba"
                                       " WHERE PlatnikNew.idPlat = ?1"));
    query.Bind(1, SelectedId());
    // A selected id that matches no taxpayer, such as 0 or a deleted taxpayer, clears the cached
    // TPlatnik.
    if (!query.Next()) {
        fPlatnik->Clear();
        return;
    }
    fPlatnikInfo = PlatInfoInBrackets(query.Text(3));
    // The display string is the trimmed name followed by the bracketed note: name "Firma " with
    // note "biuro" gives "Firma [biuro]".
    fPlatnik->SetPlatnikStr(query.Text(1).trimmed() + fPlatnikInfo);
    fPlatnik->SetPlatnikNIP(NIPWithoutSeparators(query.Text(5)));
    fPlatnik->SetPlatnikPESEL(query.Text(6));
    fPlatnik->SetPlatnikID(int(query.Int(0)));
}

void TPlatnicyDBHelperDM::SelectPlatnik(int idPlat)
{
    // The choice is stored in the setting first, so that GetSelectedPlatnik reads it back; then
    // the observer is told.
    Setting(QStringLiteral("Platnicy.Selected"))->SetAsInteger(idPlat);
    GetSelectedPlatnik();
    Changed();
}

TDBProvider TPlatnicyDBHelperDM::GetDBProvider() const
{
    // Every provider other than dbpAccess is reported as dbpUnknown.
    return fDM.DBProvider() == dbpAccess ? dbpAccess : dbpUnknown;
}

qint64 TPlatnicyDBHelperDM::LastId(const QString& sql)
{
    fDM.EnsureConnected(true);
    TSqlStatement query(fDM.UConn(), sql);
    // Returns the first column of the first row, or 0 when the query returns no row.
    return query.Next() ? query.Int(0) : 0;
}

// Returns the highest taxpayer id as text, or "0" for an empty table. Any error gives an empty
// string.
QString TPlatnicyDBHelperDM::GetLastPlatnikID()
{
    try {
        return QString::number(LastId(QStringLiteral("SELECT idPlat FROM PlatnikNew ORDER BY idPlat DESC LIMIT 1")));
    } catch (const std::exception&) {
        return QString();
    }
}

QString TPlatnicyDBHelperDM::GetLastOsobaID()
{
    try {
        return QString::number(LastId(QStringLiteral("SELECT idOsoba FROM Osoba ORDER BY idOsoba DESC LIMIT 1")));
    } catch (const std::exception&) {
        return QString();
    }
}

// Returns the lowest id of another person (not idOsoba) of the same kind with this NIP, or 0 when
// there is none. The NIP is compared to OsobaNIPTrim exactly as given, so it must already be
// stripped.
int TPlatnicyDBHelperDM::FindWhereNIP(const QString& RodzajOsoby, int idOsoba, const QString& NIP)
{
    fDM.EnsureConnected(true);
    TSqlStatement query(fDM.UConn(), QStringLiteral("SELECT idOsoba FROM Osoba WHERE OsobaNIPTrim = ?1"
                                                    " AND idOsoba <> ?2 AND OsobaSymbolNazwa = ?3"
                                                    " ORDER BY idOsoba"));
    query.Bind(1, NIP);
    query.Bind(2, idOsoba);
    query.Bind(3, RodzajOsoby);
    return query.Next() ? int(query.Int(0)) : 0;
}

// OsobaItem is matched case-insensitively against OsobaColumns, and the listed spelling is put
// into the SQL. A NULL value and a missing person both give an empty string.
QString TPlatnicyDBHelperDM::GetDataFromidOsoba(int idOsoba, const QString& OsobaItem)
{
    const auto column = std::find_if(OsobaColumns.cbegin(), OsobaColumns.cend(), [&](const QString& name) {
        return name.compare(OsobaItem, Qt::CaseInsensitive) == 0;
    });
    if (column == OsobaColumns.cend())
        throw EKLDBError(QStringLiteral("Nieznana kolumna tabeli Osoba: %1").arg(OsobaItem));
    fDM.EnsureConnected(true);
    TSqlStatement query(fDM.UConn(), QStringLiteral("SELECT %1 FROM Osoba WHERE idOsoba = ?1 AND %1 IS NOT NULL")
                                         .arg(*column));
    query.Bind(1, idOsoba);
    return query.Next() ? query.Text(0) : QString();
}

// With bCheckArch any document of the taxpayer counts, archived ones included. Without it, only
// documents whose DokArch is false count. Other providers throw.
bool TPlatnicyDBHelperDM::PlatnikHasDocs(int idPlat, bool bCheckArch)
{
    if (fDM.DBProvider() != dbpAccess)
        throw Exception(QStringLiteral("PlatnikHasDeclarations: Nieobsługiwany dostawca (Ord(TDBProvider)=%1)")
                            .arg(int(fDM.DBProvider())));
    fDM.EnsureConnected(true);
    TSqlStatement query(fDM.UConn(),
                        bCheckArch ? QStringLiteral("SELECT idDok FROM DokumentNew WHERE DokIdPlat = ?1 LIMIT 1")
                                   : QStringLiteral("SELECT idDok FROM DokumentNew WHERE DokIdPlat = ?1"
                                                    " AND DokArch = ?2 LIMIT 1"));
    query.Bind(1, idPlat);
    if (!bCheckArch)
        query.Bind(2, false);
    return query.Next();
}
