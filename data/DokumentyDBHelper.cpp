/*
 * Loads query results into in-memory tables and drives the document lists from them. TDBQuery
 * reads every row of its SQL at once, each non-null cell as bytes, and appends named calculated
 * columns. It keeps a list of visible rows; for a detail query, that list holds only the rows
 * whose detail field matches the master's current row. Moving, opening, closing or refreshing a
 * master refilters its details down the chain. TDokumentyDBHelperDM owns the document query with
 * its attachment and person details, plus the archive query and a work query. It opens them from a
 * timer's event and keeps the cursor on the same document across refreshes. Unarchiving and
 * deleting take a comma list of ids and run in one transaction, in slices of at most 500 ids per
 * statement.
 */
#include "data/DokumentyDBHelper.h"
#include "data/DataBase.h"
#include "data/DokumentyClassesBase.h"
#include "foundation/KalderAlerts.h"
#include "foundation/KalderFunParms.h"

#include <QVariant>


namespace {

// SQLite of SQLCipher 3.4 takes at most 999 bound values in one statement.
constexpr qsizetype MaxIdsPerStatement = 500;

// The three document texts differ only in the DokArch filter; SetDokumentyQuerryCase swaps between
// them.
const QString SqlDokumentyAll =
    QStringLiteral(" SELECT * FROM   DokumentNew ORDER BY   DokumentNew.idDok ASC;");
const QString SqlDokumentyNonArch =
    QStringLiteral(" SELECT * FROM   DokumentNew WHERE   DokumentNew.DokArch = 0 ORDER BY   DokumentNew.idDok ASC;");
const QString SqlDokumentyArch =
    QStringLiteral(" SELECT * FROM   DokumentNew WHERE   DokumentNew.DokArch = 1 ORDER BY   DokumentNew.idDok ASC;");
const QString SqlZalaczniki =
    QStringLiteral(" SELECT   DokumentZalacznik.idZal, DokumentZalacznik.ZalIdDok, DokumentZalacznik.ZalSymbolNazwa "
                   "FROM DokumentZalacznik  ORDER BY DokumentZalacznik.idZal ASC;");
const QString SqlOsoby = QStringLiteral(
    " SELECT  Osoba.idOsoba, Symbol.SymbolNazwa, Symbol.SymbolOpis, Osoba.OsobaNIP, Osoba.OsobaNIPTrim, "
    "Osoba.OsobaPelnaNazwa, Osoba.OsobaImiePierwsze, Osoba.OsobaNazwisko, Osoba.OsobaDataUrodzenia, "
    "Osoba.OsobaMiejsceUrodzenia, Osoba.OsobaPesel, Osoba.OsobaRegon, Osoba.OsobaImieOjca, Osoba.OsobaImieMatki "
    "FROM Osoba INNER JOIN Symbol ON Osoba.OsobaSymbolNazwa = Symbol.SymbolNazwa;");
// Both joins are LEFT, so an archived document stays listed even without a payer or person. Rows
// are sorted by payer, newest document first.
const QString SqlDokumentyArchiwum = QStringLiteral(
    "SELECT T1.DokIdPlat, T3.OsobaNIPTrim, T2.PlatNazwImieNazwa, T1.DokIdOsoba1, T3.OsobaImiePierwsze, "
    "T3.OsobaNazwisko, T3.OsobaPelnaNazwa, T1.idDok, T1.DokKodFormularza, T1.DokOkres, T1.DokKolejnaWersja, "
    "T1.DokCelZlozenia, T1.DokPodpisany, T1.DokBramkaTest, T1.DokWyslany, T1.DokWyslanyId, T1.DokWyslanyData, "
    "T1.DokWyslanyStatusHttp, T1.DokWyslanyStatusHttpOpis, T1.DokWyslanyStatus, T1.DokWyslanyStatusOpis, "
    "T1.DokPotwierdzony, T1.DokPotwierdzonyData, T1.DokPotwierdzonyStatusHttp, T1.DokPotwierdzonyStatusHttpOpis, "
    "T1.DokPotwierdzonyStatus, T1.DokPotwierdzonyStatusOpis, T1.DokArch FROM (DokumentNew T1 LEFT JOIN PlatnikNew "
    "T2 ON T1.DokIdPlat = T2.IdPlat) LEFT JOIN Osoba T3 ON T1.DokIdOsoba1 = T3.IdOsoba WHERE T1.dokArch = 1 "
    "ORDER BY T1.DokIdPlat ASC, T1.idDok DESC;");
// Serves only as a head: GetPlatnikDocs appends one of the two WHERE texts below, then the order
// and a semicolon.
const QString SqlPlatnikDocs = QStringLiteral(
    " SELECT DokumentNew.idDok, PlatnikNew.PlatNazwImieNazwa, Osoba.OsobaNIPTrim, Osoba.OsobaImiePierwsze, "
    "Osoba.OsobaNazwisko, DokumentNew.DokKodFormularza, DokumentNew.DokKolejnaWersja, DokumentNew.DokOkres, "
    "DokumentNew.DokCelZlozenia, DokumentNew.DokPodpisany, DokumentNew.DokBramkaTest, DokumentNew.DokWyslany, "
    "DokumentNew.DokWyslanyId, DokumentNew.DokWyslanyData, DokumentNew.DokWyslanyStatusHttp, "
    "DokumentNew.DokWyslanyStatusHttpOpis, DokumentNew.DokWyslanyStatus, DokumentNew.DokWyslanyStatusOpis, "
    "DokumentNew.DokPotwierdzony, DokumentNew.DokPotwierdzonyData, DokumentNew.DokPotwierdzonyStatusHttp, "
    "DokumentNew.DokPotwierdzonyStatusHttpOpis, DokumentNew.DokPotwierdzonystatus, "
    "DokumentNew.DokPotwierdzonyStatusOpis, DokumentNew.DokPotwierdzonyKod,  DokumentNew.DokArch FROM (DokumentNew "
    "INNER JOIN PlatnikNew ON DokumentNew.DokIdPlat = PlatnikNew.idPlat) LEFT JOIN Osoba ON PlatnikNew.PlatidOsoba "
    "= Osoba.idOsoba");
// GetPlatnikDocs binds ?1 to the payer id.
const QString SqlPlatnikDocsForPlatnik =
    QStringLiteral(" WHERE ((DokumentNew.DokIdPlat=?1) and (DokumentNew.DokArch = 0))");
const QString SqlPlatnikDocsAll = QStringLiteral(" WHERE (DokumentNew.DokArch = 0)");
const QString SqlPlatnikDocsOrder = QStringLiteral(" ORDER BY DokumentNew.idDok DESC");
const QString SqlDocAttachement =
    QStringLiteral(" SELECT ZalPlik FROM DokumentZalacznik WHERE (((DokumentZalacznik.ZalIdDok)=?1) AND "
                   "((DokumentZalacznik.ZalSymbolNazwa)=?2))");

// Field lookups ignore case, so this also matches columns named IdDok.
const QString DokIdField = QStringLiteral("idDok");

// "?1, ?2, ..." for count values.
QString Placeholders(qsizetype count)
{
    // The marks are one-based, to match the Bind indexes used with them. Count 3 gives "?1, ?2,
    // ?3".
    QStringList marks;
    for (qsizetype i = 1; i <= count; ++i)
        marks << QStringLiteral("?%1").arg(i);
    return marks.join(QStringLiteral(", "));
}

// Runs "<head> (?1, ...);" over the ids in slices the engine accepts.
void ExecuteForIds(TSqlConnection& connection, const QString& head, const QList<qint64>& ids)
{
    // With 1,200 ids this runs three statements, of 500, 500 and 200 values.
    for (qsizetype from = 0; from < ids.size(); from += MaxIdsPerStatement) {
        const QList<qint64> slice = ids.mid(from, MaxIdsPerStatement);
        // The text is built per slice because the last slice can have fewer marks.
        TSqlStatement statement(connection, head + QStringLiteral(" (") + Placeholders(slice.size()) + QStringLiteral(");"));
        for (qsizetype i = 0; i < slice.size(); ++i)
            statement.Bind(int(i + 1), slice.at(i));
        statement.Execute();
    }
}

}  // namespace

// ---- TDBQuery -------------------------------------------------------------------------------

TDBQuery::TDBQuery(TDM& dm) : fDM(dm) {}

// Unhooks from its own master and clears each detail's master pointer, so no query keeps pointing
// at this one.
TDBQuery::~TDBQuery()
{
    SetMaster(nullptr, QString(), QString());
    for (TDBQuery* detail : std::as_const(fDetails))
        detail->fMaster = nullptr;
}

void TDBQuery::SetSQL(const QString& sql)
{
    // Closing drops rows read with the old text. Parameters are cleared too, so SetParams has to
    // come after SetSQL.
    Close();
    fSQL = sql;
    fParams.clear();
}

QString TDBQuery::SQL() const
{
    return fSQL;
}

void TDBQuery::SetParams(const QVariantList& params)
{
    fParams = params;
}

void TDBQuery::Open()
{
    // Opening an open query does nothing; Refresh re-reads it.
    if (fActive)
        return;
    // A detail filters only once fActive is set, hence the order: Read, then the flag, then the
    // filter.
    Read();
    fActive = true;
    ApplyMasterFilter();
    if (AfterOpen)
        AfterOpen(*this);
    NotifyDetails();
}

void TDBQuery::Close()
{
    if (!fActive)
        return;
    // The SQL, parameters and calculated fields survive, so a later Open re-reads the same query.
    fActive = false;
    fFields.clear();
    fRows.clear();
    fVisible.clear();
    fCurrent = -1;
    fEof = true;
    if (AfterClose)
        AfterClose(*this);
    // Details of a closed master show no rows, because ApplyMasterFilter needs an active master.
    NotifyDetails();
}

bool TDBQuery::Active() const
{
    return fActive;
}

int TDBQuery::ExecSQL()
{
    Close();
    fDM.EnsureConnected(false);
    TSqlStatement statement(fDM.UConn(), fSQL);
    for (qsizetype i = 0; i < fParams.size(); ++i)
        statement.Bind(int(i + 1), fParams.at(i));
    return statement.Execute();
}

void TDBQuery::Refresh()
{
    if (!fActive) {
        Open();
        return;
    }
    // Unlike Close followed by Open, this keeps the query active and fires neither AfterOpen nor
    // AfterClose. The cursor still returns to the first row.
    Read();
    ApplyMasterFilter();
    // The details re-read too: rows of theirs may have come or gone with the master's.
    for (TDBQuery* detail : std::as_const(fDetails))
        if (detail->fActive) {
            detail->Read();
            detail->ApplyMasterFilter();
        }
    NotifyDetails();
}

// Every non-null column comes back as bytes from Blob, whatever its declared type; the As*
// accessors convert later.
void TDBQuery::Read()
{
    fDM.EnsureConnected(false);
    TSqlStatement statement(fDM.UConn(), fSQL);
    for (qsizetype i = 0; i < fParams.size(); ++i)
        statement.Bind(int(i + 1), fParams.at(i));
    QStringList fields;
    for (int i = 0; i < statement.ColumnCount(); ++i)
        fields << statement.ColumnName(i);
    QList<QVariantList> rows;
    while (statement.Next()) {
        QVariantList row;
        row.reserve(fields.size() + fCalcFields.size());
        for (int i = 0; i < statement.ColumnCount(); ++i) {
            if (statement.IsNull(i)) {
                row << QVariant();
            } else {
                QByteArray bytes = statement.Blob(i);
                // An empty value is not NULL; a null QByteArray would lose that.
                if (bytes.isNull())
                    bytes = QByteArray("");
                row << QVariant(bytes);
            }
        }
        rows << row;
    }
    // Calculated names follow the table's columns, in the order AddCalcField was called.
    for (const TCalcField& calc : std::as_const(fCalcFields))
        fields << calc.Name;
    fFields = fields;
    fRows = rows;
    fVisible.clear();
    fCurrent = -1;
    fEof = true;
    // Each calculated field sees the row as read, through the usual accessors.
    try {
        for (qsizetype r = 0; r < fRows.size(); ++r) {
            // A one-row visible list points Cell and the As* accessors at row r. No calculated
            // value is appended yet, so a calculation that reads another calculated field gets
            // EKLDBError from Cell.
            fVisible = {r};
            fCurrent = 0;
            QVariantList values;
            for (const TCalcField& calc : std::as_const(fCalcFields))
                values << calc.Calc(*this);
            fRows[r] << values;
        }
    } catch (...) {
        // No row may be left without its calculated values.
        fRows.clear();
        fVisible.clear();
        fCurrent = -1;
        throw;
    }
    // Visibility is left empty; callers run ApplyMasterFilter next.
    fVisible.clear();
    fCurrent = -1;
}

void TDBQuery::ApplyMasterFilter()
{
    fVisible.clear();
    if (fMaster == nullptr) {
        for (qsizetype r = 0; r < fRows.size(); ++r)
            fVisible << r;
    } else if (fActive && fMaster->fActive && fMaster->RecNo() >= 0 && fMaster->HasField(fMasterField)) {
        const int detailIndex = FieldIndex(fDetailField);
        const QVariant& key = fMaster->Cell(fMasterField);
        if (detailIndex >= 0 && key.isValid()) {
            for (qsizetype r = 0; r < fRows.size(); ++r) {
                const QVariant& value = fRows.at(r).at(detailIndex);
                // Both cells hold bytes from Read and compare by their text. A null on either side
                // matches nothing.
                if (value.isValid() && value.toString() == key.toString())
                    fVisible << r;
            }
        }
    }
    // The cursor lands on the first visible row, or on -1 with Eof set when there is none.
    fCurrent = fVisible.isEmpty() ? -1 : 0;
    fEof = fVisible.isEmpty();
}

void TDBQuery::NotifyDetails()
{
    // Recursion carries each change down a chain of details.
    for (TDBQuery* detail : std::as_const(fDetails)) {
        detail->ApplyMasterFilter();
        detail->NotifyDetails();
    }
}

qsizetype TDBQuery::RecordCount() const
{
    return fVisible.size();
}

bool TDBQuery::IsEmpty() const
{
    return fVisible.isEmpty();
}

qsizetype TDBQuery::RecNo() const
{
    return fCurrent;
}

void TDBQuery::First()
{
    fCurrent = fVisible.isEmpty() ? -1 : 0;
    fEof = fVisible.isEmpty();
    NotifyDetails();
}

void TDBQuery::Next()
{
    // A query with no current row never moves.
    if (fCurrent < 0)
        return;
    if (fCurrent + 1 < fVisible.size()) {
        ++fCurrent;
        NotifyDetails();
    } else {
        // Stepping past the last row only sets Eof. The cursor stays on the last row and the
        // details are not refiltered.
        fEof = true;
    }
}

bool TDBQuery::Eof() const
{
    return fEof;
}

// Searches only visible rows, comparing text as the master filter does. On a miss, the cursor and
// Eof stay as they were.
bool TDBQuery::Locate(const QString& field, const QVariant& value)
{
    const int index = FieldIndex(field);
    if (index < 0 || !value.isValid())
        return false;
    const QString wanted = value.toString();
    for (qsizetype i = 0; i < fVisible.size(); ++i) {
        const QVariant& cell = fRows.at(fVisible.at(i)).at(index);
        if (cell.isValid() && cell.toString() == wanted) {
            fCurrent = i;
            fEof = false;
            NotifyDetails();
            return true;
        }
    }
    return false;
}

QStringList TDBQuery::FieldNames() const
{
    return fFields;
}

bool TDBQuery::HasField(const QString& field) const
{
    return FieldIndex(field) >= 0;
}

int TDBQuery::FieldIndex(const QString& field) const
{
    // The search is linear and ignores case; the first of two columns with the same name wins.
    for (qsizetype i = 0; i < fFields.size(); ++i)
        if (fFields.at(i).compare(field, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// Throws EKLDBError when the field is missing, when there is no current row, or when a calculated
// column is not yet filled for this row.
const QVariant& TDBQuery::Cell(const QString& field) const
{
    const int index = FieldIndex(field);
    if (index < 0)
        throw EKLDBError(QStringLiteral("Brak pola %1 w zbiorze danych.").arg(field));
    if (fCurrent < 0 || fCurrent >= fVisible.size())
        throw EKLDBError(QStringLiteral("Zbiór danych nie ma bieżącego rekordu (pole %1).").arg(field));
    const QVariantList& row = fRows.at(fVisible.at(fCurrent));
    if (index >= row.size())
        throw EKLDBError(QStringLiteral("Pole %1 nie zostało jeszcze wyliczone.").arg(field));
    return row.at(index);
}

bool TDBQuery::IsNull(const QString& field) const
{
    return !Cell(field).isValid();
}

qint64 TDBQuery::AsInteger(const QString& field) const
{
    const QVariant& cell = Cell(field);
    if (!cell.isValid())
        return 0;
    if (cell.typeId() == QMetaType::QByteArray) {
        const QByteArray text = cell.toByteArray().trimmed();
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (ok)
            return value;
        const double real = text.toDouble(&ok);
        return ok ? qint64(real) : 0;
    }
    // Calculated values, such as DokStatusEx's int, convert directly.
    return cell.toLongLong();
}

QString TDBQuery::AsString(const QString& field) const
{
    const QVariant& cell = Cell(field);
    if (!cell.isValid())
        return QString();
    // Stored bytes are read as UTF-8.
    if (cell.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(cell.toByteArray());
    return cell.toString();
}

bool TDBQuery::AsBoolean(const QString& field) const
{
    // Null and non-numeric text both count as false.
    return AsInteger(field) != 0;
}

QDateTime TDBQuery::AsDateTime(const QString& field) const
{
    if (IsNull(field))
        return QDateTime();
    // A null cell gives an invalid QDateTime; text goes through SqlDateTimeFromText.
    return SqlDateTimeFromText(AsString(field));
}

QByteArray TDBQuery::AsBytes(const QString& field) const
{
    const QVariant& cell = Cell(field);
    return cell.isValid() ? cell.toByteArray() : QByteArray();
}

void TDBQuery::AddCalcField(const QString& name, std::function<QVariant(const TDBQuery& row)> calc)
{
    // Takes effect on the next Read. Calculated fields survive SetSQL and Close.
    fCalcFields << TCalcField{name, std::move(calc)};
}

void TDBQuery::SetMaster(TDBQuery* master, const QString& masterField, const QString& detailField)
{
    // Leaving the old master's list first keeps a query from being a detail of two masters.
    if (fMaster != nullptr)
        fMaster->fDetails.removeAll(this);
    fMaster = master;
    fMasterField = masterField;
    fDetailField = detailField;
    if (fMaster != nullptr)
        fMaster->fDetails << this;
    // Refiltering at once lets a detail attached to an open master show matching rows without
    // being reopened.
    ApplyMasterFilter();
}

// ---- TDokumentyDBHelperDM -------------------------------------------------------------------

TDokumentyDBHelperDM::TDokumentyDBHelperDM(TDM& dm)
    : fDM(dm),
      fSQLTimer(int(SQLTimerTick)),
      fUQDokumenty(dm),
      fUQZalaczniki(dm),
      fUQWrk(dm),
      fUQOsoby(dm),
      fUQDokumentyArch(dm)
{
    // Worked out per row from the sent flag, both HTTP codes and both status texts. A null HTTP
    // code counts as 0 through AsInteger.
    fUQDokumenty.AddCalcField(QStringLiteral("DokStatusEx"), [](const TDBQuery& row) {
        return QVariant(TDokumentHelper::GetDokStatusEx(
            row.AsBoolean(QStringLiteral("DokWyslany")), int(row.AsInteger(QStringLiteral("DokWyslanyStatusHttp"))),
            row.AsString(QStringLiteral("DokWyslanyStatus")),
            int(row.AsInteger(QStringLiteral("DokPotwierdzonyStatusHttp"))),
            row.AsString(QStringLiteral("DokPotwierdzonyStatus"))));
    });
    fUQDokumenty.SetSQL(SqlDokumentyNonArch);
    SetDetailTexts();
    fUQDokumentyArch.SetSQL(SqlDokumentyArchiwum);
    // The observer hears true after every open of the archive query and false after every close.
    fUQDokumentyArch.AfterOpen = [this](TDBQuery&) {
        if (fArchQueryObserver)
            fArchQueryObserver(true);
    };
    fUQDokumentyArch.AfterClose = [this](TDBQuery&) {
        if (fArchQueryObserver)
            fArchQueryObserver(false);
    };
}

TDokumentyDBHelperDM::~TDokumentyDBHelperDM() = default;

// Because SetSQL closes each detail, every call leaves attachments and persons closed until
// DoOnDokumentyDBOn opens them.
void TDokumentyDBHelperDM::SetDetailTexts()
{
    fUQZalaczniki.SetSQL(SqlZalaczniki);
    fUQZalaczniki.SetMaster(&fUQDokumenty, DokIdField, QStringLiteral("ZalIdDok"));
    fUQOsoby.SetSQL(SqlOsoby);
    fUQOsoby.SetMaster(&fUQDokumenty, QStringLiteral("DokIdOsoba1"), QStringLiteral("idOsoba"));
}

void TDokumentyDBHelperDM::SetArchQueryObserver(std::function<void(bool opened)> observer)
{
    fArchQueryObserver = std::move(observer);
}

void TDokumentyDBHelperDM::SetBusyCursor(std::function<void(bool busy)> busyCursor)
{
    fBusyCursor = std::move(busyCursor);
}

TDM& TDokumentyDBHelperDM::DM() const
{
    return fDM;
}

TDBQuery& TDokumentyDBHelperDM::UQDokumenty()
{
    return fUQDokumenty;
}

TDBQuery& TDokumentyDBHelperDM::UQZalaczniki()
{
    return fUQZalaczniki;
}

TDBQuery& TDokumentyDBHelperDM::UQOsoby()
{
    return fUQOsoby;
}

TDBQuery& TDokumentyDBHelperDM::UQDokumentyArch()
{
    return fUQDokumentyArch;
}

TDBQuery& TDokumentyDBHelperDM::UQWrk()
{
    return fUQWrk;
}

TKLTimer& TDokumentyDBHelperDM::SQLTimer()
{
    return fSQLTimer;
}

TDokumentyQuerryCase TDokumentyDBHelperDM::DokumentyQuerryCase() const
{
    return fDokumentyQuerryCase;
}

void TDokumentyDBHelperDM::SetDokumentyQuerryCase(TDokumentyQuerryCase value)
{
    // Setting the same case again does nothing, so an open list is not closed.
    if (value == fDokumentyQuerryCase)
        return;
    fDokumentyQuerryCase = value;
    switch (value) {
    case dqcaAll:
        fUQDokumenty.SetSQL(SqlDokumentyAll);
        break;
    case dqcaNonArch:
        fUQDokumenty.SetSQL(SqlDokumentyNonArch);
        break;
    case dqcaArch:
        fUQDokumenty.SetSQL(SqlDokumentyArch);
        break;
    default:
        throw Exception(QStringLiteral("Nieobsłużony typ trybu wyboru dokumentów"));
    }
    SetDetailTexts();
}

void TDokumentyDBHelperDM::DokumentyDBOn(TDokumentyQuerryCase eQuerryCase)
{
    if (eQuerryCase != fDokumentyQuerryCase)
        SetDokumentyQuerryCase(eQuerryCase);
    // Opening is deferred to the timer. With dqcaNone nothing is scheduled.
    if (fDokumentyQuerryCase != dqcaNone)
        fSQLTimer.Run(SQLOpenWait, kltifWaitFor, [this](TKLTimer& sender) { OnDokumentyDBOnTimerTick(sender); });
}

void TDokumentyDBHelperDM::DokumentyDBOff()
{
    // The work and archive queries stay open.
    fUQDokumenty.Close();
    fUQZalaczniki.Close();
    fUQOsoby.Close();
}

void TDokumentyDBHelperDM::DokumentyRefresh()
{
    // Refresh moves the cursor to the first row, so the current document id is saved first and
    // looked up again afterwards. If that document is gone, the first row stays current.
    const QVariant idDok = fUQDokumenty.RecNo() >= 0 ? QVariant(fUQDokumenty.AsInteger(DokIdField)) : QVariant();
    fUQDokumenty.Refresh();
    if (idDok.isValid())
        fUQDokumenty.Locate(DokIdField, idDok);
}

void TDokumentyDBHelperDM::DokumentyArchDBOn()
{
    fSQLTimer.Run(SQLOpenWait, kltifWaitFor, [this](TKLTimer& sender) { OnDokumentyArchDBOnTimerTick(sender); });
}

void TDokumentyDBHelperDM::DokumentyArchDBOff()
{
    fUQDokumentyArch.Close();
}

void TDokumentyDBHelperDM::DokumentyArchRefresh()
{
    if (!fUQDokumentyArch.Active()) {
        fUQDokumentyArch.Open();
        return;
    }
    // With an empty list, -1 is looked up like any other id; when nothing matches, the cursor
    // stays on the first row.
    const qint64 idDok = fUQDokumentyArch.IsEmpty() ? -1 : fUQDokumentyArch.AsInteger(DokIdField);
    fUQDokumentyArch.Refresh();
    fUQDokumentyArch.Locate(DokIdField, idDok);
}

void TDokumentyDBHelperDM::OnDokumentyDBOnTimerTick(TKLTimer& sender)
{
    RunDeferred(sender, [this] { DoOnDokumentyDBOn(); });
}

void TDokumentyDBHelperDM::OnDokumentyArchDBOnTimerTick(TKLTimer& sender)
{
    RunDeferred(sender, [this] { DoOnDokumentyArchDBOn(); });
}

void TDokumentyDBHelperDM::RunDeferred(TKLTimer& sender, const std::function<void()>& opening)
{
    // The busy cursor is lifted both after a normal return and after a caught std::exception.
    sender.SetFlag(kltifEnd);
    if (fBusyCursor)
        fBusyCursor(true);
    try {
        opening();
    } catch (const std::exception& e) {
        // Nothing may leave a timer's event; the user still has to learn why the list stayed empty.
        ShowTaskMessage(QStringLiteral("Błąd"), QString::fromUtf8(e.what()), QString(), QStringLiteral("Vantor"), 0,
                        kmiError);
    }
    if (fBusyCursor)
        fBusyCursor(false);
}

void TDokumentyDBHelperDM::DoOnDokumentyDBOn()
{
    // A second DBOn while the list is open only refreshes it, keeping the current document.
    if (fUQDokumenty.Active()) {
        DokumentyRefresh();
        return;
    }
    // The master opens first, so each detail filters against the master's first row as it opens.
    fUQDokumenty.Open();
    fUQZalaczniki.Open();
    fUQOsoby.Open();
}

void TDokumentyDBHelperDM::DoOnDokumentyArchDBOn()
{
    if (fUQDokumentyArch.Active()) {
        DokumentyArchRefresh();
        return;
    }
    fUQDokumentyArch.Open();
    // Moves the cursor to gIdDokArchJump2 unless the list is empty or the first row already holds
    // it.
    if (!fUQDokumentyArch.IsEmpty() && fUQDokumentyArch.AsInteger(DokIdField) != gIdDokArchJump2)
        fUQDokumentyArch.Locate(DokIdField, gIdDokArchJump2);
}

void TDokumentyDBHelperDM::GetPlatnikDocs(int idPlat)
{
    fUQWrk.Close();
    QString sql = SqlPlatnikDocs;
    QVariantList params;
    // An idPlat of 0 lists non-archived documents of every payer. Any other value lists only that
    // payer's, bound as ?1.
    if (idPlat != 0) {
        sql += SqlPlatnikDocsForPlatnik;
        params << idPlat;
    } else {
        sql += SqlPlatnikDocsAll;
    }
    fUQWrk.SetSQL(sql + SqlPlatnikDocsOrder + QStringLiteral(";"));
    fUQWrk.SetParams(params);
    fUQWrk.Open();
}

void TDokumentyDBHelperDM::GetDocAttachements(QByteArray& pFile, const QString& sSymbol, int idDok)
{
    // Clearing first means pFile stays empty when nothing matches the document and symbol; only
    // the first match is taken.
    pFile.clear();
    fDM.EnsureConnected(false);
    TSqlStatement query(fDM.UConn(), SqlDocAttachement);
    query.Bind(1, idDok);
    query.Bind(2, sSymbol);
    if (query.Next())
        pFile = query.Blob(0);
}

bool TDokumentyDBHelperDM::UnArchiveDocs(const QString& sDocsLst, QString& sErrDet)
{
    try {
        fUQWrk.Close();
        // Parsing happens before the transaction opens, so a malformed list reaches no statement.
        const QList<qint64> ids = ParseDocIdList(sDocsLst);
        fDM.EnsureConnected(false);
        TSqlTransaction transaction(fDM.UConn());
        // If any slice throws, the throw comes before Commit, and sErrDet gets the message.
        ExecuteForIds(fDM.UConn(), QStringLiteral("UPDATE DokumentNew SET DokArch = 0 WHERE idDok IN"), ids);
        transaction.Commit();
        return true;
    } catch (const std::exception& e) {
        sErrDet = QString::fromUtf8(e.what());
        return false;
    }
}

bool TDokumentyDBHelperDM::DeleteDocs(const QString& sDocsLst, QString& sErrDet)
{
    try {
        fUQWrk.Close();
        const QList<qint64> ids = ParseDocIdList(sDocsLst);
        fDM.EnsureConnected(false);
        TSqlTransaction transaction(fDM.UConn());
        // Attachments are removed before their documents, inside the same transaction.
        ExecuteForIds(fDM.UConn(), QStringLiteral("DELETE FROM DokumentZalacznik WHERE ZalIdDok IN"), ids);
        ExecuteForIds(fDM.UConn(), QStringLiteral("DELETE FROM DokumentNew WHERE idDok IN"), ids);
        transaction.Commit();
        return true;
    } catch (const std::exception& e) {
        sErrDet = QString::fromUtf8(e.what());
        return false;
    }
}

// Splits on commas and needs every trimmed item to be a base-10 integer. "3, 7,9" gives 3, 7 and
// 9, while "3,,7", "3;7" or a blank list throws. Duplicates are kept.
QList<qint64> ParseDocIdList(const QString& sDocsLst)
{
    if (sDocsLst.trimmed().isEmpty())
        throw EKLDBError(QStringLiteral("Lista dokumentów jest pusta."));
    QList<qint64> ids;
    const QStringList items = sDocsLst.split(u',');
    for (const QString& item : items) {
        bool ok = false;
        const qint64 id = item.trimmed().toLongLong(&ok, 10);
        if (!ok)
            throw EKLDBError(
                QStringLiteral("Niepoprawny identyfikator dokumentu na liście dokumentów: \"%1\".").arg(item.trimmed()));
        ids << id;
    }
    return ids;
}
