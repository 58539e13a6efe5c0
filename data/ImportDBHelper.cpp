/*
 * Does the import wizard's database work: it fills UQImport with the taxpayers matching a JPK
 * file's NIP, reads the selected taxpayer, and stores each file as a document with its XML
 * attachment. Lookups run on the shared work query fUQWrk, and each write closes fUQWrk before its
 * statement runs. SaveJPKFile reads the decision in InfoIcoDokumenty and, inside one transaction
 * per file, adds the file as a new document, as the next version, or in place of the last
 * version's documents. ImportDBOn only stores the case; the timer then opens or re-reads the
 * import query behind a busy cursor and shows any error as a message.
 */
#include "data/ImportDBHelper.h"
#include "data/DokumentyClasses.h"
#include "data/ImportClasses.h"
#include "foundation/KalderAlerts.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"

#include <QBuffer>
#include <QList>

namespace {

// Each taxpayer joined to its person, which carries the NIP the grid matches on. The three texts
// below add an order or a filter to it.
const QString SqlCandidates = QStringLiteral(
    " SELECT   PlatnikNew.idPlat,   PlatnikNew.PlatNazwImieNazwa,   PlatnikNew.PlatidOsoba,   Osoba.idOsoba,   "
    "Osoba.OsobaNIPTrim FROM   PlatnikNew INNER JOIN Osoba ON PlatnikNew.PlatidOsoba = Osoba.idOsoba");
const QString SqlCandidatesAll = SqlCandidates + QStringLiteral(" ORDER BY   PlatnikNew.idPlat ASC;");
const QString SqlCandidatesForNIP = SqlCandidates + QStringLiteral(" WHERE (Osoba.OsobaNIPTrim = ?1);");
// Used to blank the grid while keeping the same fields as the other candidate texts.
const QString SqlCandidatesNone = SqlCandidates + QStringLiteral(" WHERE (Osoba.idOsoba = 0);");
const QString SqlSelectedPlatnik = QStringLiteral(
    " SELECT   PlatnikNew.idPlat,   PlatnikNew.PlatNazwImieNazwa,   PlatnikNew.PlatidOsoba,   PlatnikNew.PlatInfo,   "
    "Osoba.idOsoba,   Osoba.OsobaNIPTrim,   Osoba.OsobaPesel FROM   PlatnikNew INNER JOIN Osoba ON "
    "PlatnikNew.PlatidOsoba = Osoba.idOsoba WHERE (PlatnikNew.idPlat = ?1);");
// The oldest taxpayer first, so the answer does not depend on how the engine walks its indexes.
const QString SqlidPlatByNIP = QStringLiteral(
    " SELECT PlatnikNew.idPlat FROM PlatnikNew INNER JOIN Osoba ON PlatnikNew.PlatidOsoba = Osoba.idOsoba "
    "WHERE (Osoba.OsobaNIPTrim = ?1) ORDER BY PlatnikNew.idPlat;");
const QString SqlidOsobaByidPlat = QStringLiteral("SELECT PlatidOsoba FROM PlatnikNew WHERE idPlat = ?1;");
// The parameters here are purpose as ?3 and period as ?4, the reverse of SqlDocKey, and
// GetDocsListFromDB binds them in this order.
const QString SqlDocsList = QStringLiteral(
    " SELECT   DokIdPlat,   DokKodFormularza,   DokOkres,   DokCelZlozenia,   DokWyslany FROM   DokumentNew  WHERE "
    "DokIdPlat = ?1 AND DokKodFormularza = ?2 AND DokCelZlozenia = ?3 AND DokOkres = ?4 ORDER BY DokWyslany DESC;");
// The key of a stored document: taxpayer, form code, period and purpose.
const QString SqlDocKey =
    QStringLiteral(" WHERE DokIdPlat = ?1 AND DokKodFormularza = ?2 AND DokOkres = ?3 AND DokCelZlozenia = ?4");
// Highest version first, so FirstInt reads the last version of the key, or 0 when the key has no
// document.
const QString SqlLastDocVer =
    QStringLiteral("SELECT DokKolejnaWersja FROM DokumentNew") + SqlDocKey + QStringLiteral(" ORDER BY DokKolejnaWersja DESC;");
const QString SqlIdDok =
    QStringLiteral("SELECT idDok FROM DokumentNew") + SqlDocKey + QStringLiteral(" AND DokKolejnaWersja = ?5;");
// Every document of one version, so a replacement can check each one for a receipt and drop each
// one's attachments.
const QString SqlDocsOfVersion = QStringLiteral("SELECT idDok, DokWyslany FROM DokumentNew") + SqlDocKey +
                                 QStringLiteral(" AND DokKolejnaWersja = ?5 ORDER BY idDok;");
// Removes every row of that key and version at once.
const QString SqlDeleteDoc =
    QStringLiteral("DELETE FROM DokumentNew") + SqlDocKey + QStringLiteral(" AND DokKolejnaWersja = ?5;");
const QString SqlDeleteDocZalacznik = QStringLiteral("DELETE FROM DokumentZalacznik WHERE ZalIdDok = ?1;");
// ?2 is bound twice, so OsobaNIPTrim and OsobaNIP get the same value.
const QString SqlAddNewOsoba =
    QStringLiteral("INSERT INTO Osoba   (OsobaSymbolNazwa,   OsobaNIPTrim,   OsobaNIP,   OsobaPelnaNazwa,   "
                   "OsobaRegon)VALUES(?1, ?2, ?2, ?3, ?4);");
const QString SqlAddNewPlatnik =
    QStringLiteral("INSERT INTO PlatnikNew   (PlatidOsoba,   PlatNazwImieNazwa,   PlatUlica,   PlatKod,   "
                   "PlatMiejsce)VALUES(?1, ?2, ?3, ?4, ?5);");
const QString SqlAddNewDoc =
    QStringLiteral("INSERT INTO DokumentNew   (DokIdPlat,   DokidOsoba1,   DokKodFormularza,   DokOkres,   "
                   "DokCelZlozenia,   DokKolejnaWersja)VALUES(?1, ?2, ?3, ?4, ?5, ?6);");
const QString SqlAddNewDocZalacznik =
    QStringLiteral("INSERT INTO DokumentZalacznik   (ZalIdDok,    ZalSymbolNazwa,    ZalPlikRozszerzenie,    ZalPlik) "
                   "VALUES(?1, ?2, ?3, ?4);");
// One statement: the engine writes it whole or not at all.
const QString SqlAddFileToDB =
    QStringLiteral("UPDATE DokumentZalacznik SET ZalPlik = ?1 WHERE idZal = (SELECT idZal FROM DokumentZalacznik "
                   "WHERE ZalIdDok = ?2 ORDER BY idZal LIMIT 1);");

const QString IdPlatField = QStringLiteral("idPlat");
// The width of the register's text columns.
constexpr qsizetype PlatnikTextWidth = 50;
const QString OsobaNiefizyczna = QStringLiteral("OSNIEFIZ");

// No AppParams or no such setting throws EKLAPPError.
int SelectedPlatnikSetting()
{
    const TAppParam* param = AppParams ? AppParams->ByName(QStringLiteral("Platnicy.Selected")) : nullptr;
    if (!param)
        throw EKLAPPError(QStringLiteral("Brak ustawienia Platnicy.Selected."));
    return param->AsInteger();
}

// The purpose is compared and stored as text: for example, 1 is bound as "1". Every key statement
// goes through this, so all of them compare it the same way.
QVariant Purpose(int DokCelZlozenia)
{
    return QString::number(DokCelZlozenia);
}

// The four key values in SqlDocKey's ?1..?4 order. Callers append the version as ?5 with <<.
QVariantList KeyParams(int DokIdPlat, const QString& DokKodFormularza, const QString& DokOkres, int DokCelZlozenia)
{
    return {DokIdPlat, DokKodFormularza, DokOkres, Purpose(DokCelZlozenia)};
}

// A text is stored as given, an empty one as empty text rather than as no value.
QVariant Text(const QString& text)
{
    // For example, QString() is bound as "", so the column gets empty text and not NULL.
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// An empty file is stored as empty content, not as a missing one.
QVariant Content(const QByteArray& bytes)
{
    // A null QByteArray is bound as an empty array in the same way.
    return bytes.isNull() ? QVariant(QByteArray("")) : QVariant(bytes);
}

}  // namespace

// The import query gets the unfiltered candidate text here but is opened only later, by
// GetSelectedPlatnik or the timer.
TImportDBHelperDM::TImportDBHelperDM(TDM& dm) : fDM(dm), fSQLTimer(int(SQLTimerTick)), fUQImport(dm), fUQWrk(dm)
{
    fUQImport.SetSQL(SqlCandidatesAll);
}

TImportDBHelperDM::~TImportDBHelperDM() = default;

void TImportDBHelperDM::SetBusyCursor(std::function<void(bool busy)> busyCursor)
{
    fBusyCursor = std::move(busyCursor);
}

void TImportDBHelperDM::SetDocsImportedObserver(std::function<void()> observer)
{
    fDocsImportedObserver = std::move(observer);
}

void TImportDBHelperDM::DocsImported()
{
    if (fDocsImportedObserver)
        fDocsImportedObserver();
}

TDM& TImportDBHelperDM::DM() const
{
    return fDM;
}

TDBQuery& TImportDBHelperDM::UQImport()
{
    return fUQImport;
}

TDBQuery& TImportDBHelperDM::UQWrk()
{
    return fUQWrk;
}

TKLTimer& TImportDBHelperDM::SQLTimer()
{
    return fSQLTimer;
}

TImportQuerryCase TImportDBHelperDM::ImportQuerryCase() const
{
    return fImportQuerryCase;
}

// Only the provider named "Access" is recognised; any other is dbpUnknown, which
// GetSelectedPlatnik refuses.
TDBProvider TImportDBHelperDM::GetDBProvider() const
{
    return TDM::DBProviderName(fDM.DBProvider()) == QStringLiteral("Access") ? dbpAccess : dbpUnknown;
}

// Replaces the query's text and parameters and opens it. It returns the row count and leaves the
// query open on its first row for the caller to read.
qsizetype TImportDBHelperDM::ExecWrkSQL(TDBQuery& query, const QString& sql, const QVariantList& params,
                                        bool forceConnection)
{
    fDM.EnsureConnected(forceConnection);
    query.SetSQL(sql);
    query.SetParams(params);
    query.Open();
    return query.RecordCount();
}

// Reads the field of the first row only. A missing row reads as 0, the same as a stored 0; for
// example, GetLastDocVer for a key with no document returns 0.
int TImportDBHelperDM::FirstInt(const QString& sql, const QVariantList& params, const QString& field)
{
    if (ExecWrkSQL(fUQWrk, sql, params, false) == 0)
        return 0;
    return int(fUQWrk.AsInteger(field));
}

// Closes the work query first, as every write here does, before the statement runs.
int TImportDBHelperDM::Insert(const QString& sql, const QVariantList& params)
{
    fUQWrk.Close();
    fDM.UniExecuteSQL(sql, params, false);
    // The id the engine gave this connection's insert; the highest id of the table may already
    // belong to another workstation's row.
    return int(fDM.UConn().LastInsertId());
}

// ---- Reads ------------------------------------------------------------------------------------

void TImportDBHelperDM::GetSelectedPlatnik()
{
    // Forces the connection and opens the import query if it is closed. The provider check comes
    // after that opening.
    fDM.EnsureConnected(true);
    if (!fUQImport.Active())
        fUQImport.Open();
    if (GetDBProvider() != dbpAccess)
        throw EKLDBError(QStringLiteral("Nieobsługiwany dostawca danych: %1").arg(TDM::DBProviderName(fDM.DBProvider())));
    try {
        // When no taxpayer has the selected id, name, NIP, PESEL and id are cleared.
        if (ExecWrkSQL(fUQWrk, SqlSelectedPlatnik, {SelectedPlatnikSetting()}, true) == 0) {
            fPlatnikNazwa.clear();
            fPlatnikNIP.clear();
            fPlatnikPESEL.clear();
            fPlatnikID = 0;
        } else {
            const QString info = fUQWrk.AsString(QStringLiteral("PlatInfo"));
            // For example, an info of " abc " becomes " [abc]" and is appended to the trimmed
            // name.
            fPlatnikInfo = info.isEmpty() ? QString() : QStringLiteral(" [") + info.trimmed() + QStringLiteral("]");
            fPlatnikNazwa = fUQWrk.AsString(QStringLiteral("PlatNazwImieNazwa")).trimmed() + fPlatnikInfo;
            fPlatnikNIP = TXMLInfo::TrimmedNIP(fUQWrk.AsString(QStringLiteral("OsobaNIPTrim")).trimmed());
            fPlatnikPESEL = fUQWrk.AsString(QStringLiteral("OsobaPesel"));
            fPlatnikID = int(fUQWrk.AsInteger(IdPlatField));
        }
    } catch (...) {
        fUQWrk.Close();
        throw;
    }
    fUQWrk.Close();
}

void TImportDBHelperDM::GetPlatnikForJPK(const QString& NIPfromXML)
{
    // Replaces the import query's text with the NIP filter. A taxpayer chosen earlier for this XML
    // becomes current; if it is not among the rows, the first row stays current.
    ExecWrkSQL(fUQImport, SqlCandidatesForNIP, {NIPfromXML}, false);
    if (SelectedPlatnikForXML > 0)
        fUQImport.Locate(IdPlatField, SelectedPlatnikForXML);
}

void TImportDBHelperDM::BlankPlatnicyGrid()
{
    ExecWrkSQL(fUQImport, SqlCandidatesNone, {}, false);
}

int TImportDBHelperDM::GetidPlatByNIP(const QString& NIP)
{
    return FirstInt(SqlidPlatByNIP, {NIP}, IdPlatField);
}

int TImportDBHelperDM::GetidOsobaByidPlat(int DokidPlat)
{
    return FirstInt(SqlidOsobaByidPlat, {DokidPlat}, QStringLiteral("PlatidOsoba"));
}

void TImportDBHelperDM::GetDocsListFromDB(int DokIdPlat, const QString& DokJPKKod, const QString& DokOkresDekl,
                                          int DokCelZlozenia)
{
    // Leaves the rows open in fUQWrk for the caller, sorted by DokWyslany descending.
    ExecWrkSQL(fUQWrk, SqlDocsList, {DokIdPlat, DokJPKKod, Purpose(DokCelZlozenia), DokOkresDekl}, false);
}

int TImportDBHelperDM::GetLastDocVer(int DokIdPlat, const QString& DokKodFormularza, const QString& DokOkres,
                                     int DokCelZlozenia)
{
    return FirstInt(SqlLastDocVer, KeyParams(DokIdPlat, DokKodFormularza, DokOkres, DokCelZlozenia),
                    QStringLiteral("DokKolejnaWersja"));
}

int TImportDBHelperDM::GetIdDok(int DokIdPlat, const QString& DokKodFormularza, const QString& DokOkres,
                                int DokCelZlozenia, int DokKolejnaWersja)
{
    return FirstInt(SqlIdDok, KeyParams(DokIdPlat, DokKodFormularza, DokOkres, DokCelZlozenia) << DokKolejnaWersja,
                    QStringLiteral("idDok"));
}

// ---- Writes -----------------------------------------------------------------------------------

int TImportDBHelperDM::AddNewOsoba(const QString& OsobaSymbolNazwa, const QString& OsobaNIPTrim,
                                   const QString& OsobaPelnaNazwa, const QString& OsobaRegon)
{
    // The new id is also kept in fLastidOsoba, as AddNewPlatnik and AddNewDoc keep theirs.
    fLastidOsoba = Insert(SqlAddNewOsoba, {Text(OsobaSymbolNazwa), Text(OsobaNIPTrim), Text(OsobaPelnaNazwa), Text(OsobaRegon)});
    return fLastidOsoba;
}

// For example, a 70-character name is stored as its first 50 characters, and so are street, postal
// code and town.
int TImportDBHelperDM::AddNewPlatnik(int PlatidOsoba, const QString& PlatNazwImieNazwa, const QString& PlatUlica,
                                     const QString& PlatKod, const QString& PlatMiejsce)
{
    // A company's full name is often longer than the register's display name may be; cut, it still
    // names the taxpayer, where the whole file would otherwise be refused.
    fLastidPlat = Insert(SqlAddNewPlatnik,
                         {PlatidOsoba, Text(PlatNazwImieNazwa.left(PlatnikTextWidth)), Text(PlatUlica.left(PlatnikTextWidth)),
                          Text(PlatKod.left(PlatnikTextWidth)), Text(PlatMiejsce.left(PlatnikTextWidth))});
    return fLastidPlat;
}

int TImportDBHelperDM::AddNewDoc(int DokIdPlat, int PlatidOsoba, const QString& DokKodFormularza,
                                 const QString& DokOkres, int DokCelZlozenia, int DokKolejnaWersja)
{
    fLastidDok = Insert(SqlAddNewDoc, {DokIdPlat, PlatidOsoba, Text(DokKodFormularza), Text(DokOkres),
                                       Purpose(DokCelZlozenia), DokKolejnaWersja});
    return fLastidDok;
}

int TImportDBHelperDM::AddNewDocZalacznik(int ZalIdDok, const QByteArray& XMLStream)
{
    // The content goes in with the row: a document that already has an attachment would otherwise
    // get the file written into its older one.
    return Insert(SqlAddNewDocZalacznik, {ZalIdDok, DokZalXMLOryginal, QStringLiteral("xml"), Content(XMLStream)});
}

void TImportDBHelperDM::AddFileToDB(const QByteArray& pFile, int ZalidDok)
{
    fUQWrk.Close();
    fDM.UniExecuteSQL(SqlAddFileToDB, {Content(pFile), ZalidDok}, false);
}

int TImportDBHelperDM::DeleteDoc(int DokIdPlat, const QString& DokKodFormularza, const QString& DokOkres,
                                 int DokCelZlozenia, int DokKolejnaWersja)
{
    fUQWrk.Close();
    return fDM.UniExecuteSQL(
        SqlDeleteDoc, KeyParams(DokIdPlat, DokKodFormularza, DokOkres, DokCelZlozenia) << DokKolejnaWersja, false);
}

int TImportDBHelperDM::DeleteDocZalacznik(int ZalIdDok)
{
    fUQWrk.Close();
    return fDM.UniExecuteSQL(SqlDeleteDocZalacznik, {ZalIdDok}, false);
}

// Returns the version the file was stored with. Nothing is written before both checks below pass.
int TImportDBHelperDM::SaveJPKFile(TJPKFile& JPKFile)
{
    const TKLXMLJPK& xml = JPKFile.XML;
    const int decision = JPKFile.InfoIcoDokumenty;
    const bool asNew = decision == Import_DokumentOK;
    // Only three decisions can be saved: new, replace or new version. The others, such as a skip,
    // a duplicate or an undecided file, throw.
    if (!asNew && decision != Import_DokumentOKZastap && decision != Import_DokumentOKWersja)
        throw EKLDBError(QStringLiteral("Nie podjęto decyzji, jak zapisać plik %1.").arg(xml.XMLFileName()));
    // Replace and new version build on the stored documents of an agreed taxpayer, so they need
    // its id.
    if (!asNew && JPKFile.ID_Platnik == 0)
        throw EKLDBError(
            QStringLiteral("Plik %1 nie ma uzgodnionego płatnika, nie można go zapisać jako nowej wersji ani "
                           "zastąpienia.")
                .arg(xml.XMLFileName()));
    const QString code = xml.KodFormularza();
    const QString period = xml.OkresDekl();
    const int purpose = xml.CelZlozeniaInt();
    const TPodmiotInfo& podmiot = xml.Podmiot1();

    // The attachment is the document as the XML wrapper writes it, not a byte copy of the file.
    QBuffer stream;
    // The document is serialised before the transaction starts, so the transaction holds no file
    // work.
    stream.open(QIODevice::WriteOnly);
    xml.Document().SaveToStream(stream);
    const QByteArray content = stream.data();

    fDM.EnsureConnected(false);
    // One file, one transaction: the write lock taken at its start also keeps another
    // workstation from giving the same key the same next version meanwhile.
    TSqlTransaction transaction(fDM.UConn());
    // A new document is always stored as version 0. Its taxpayer is the agreed one, else the
    // oldest with the file's NIP, else a person and taxpayer created from the file's subject.
    int idPlat = JPKFile.ID_Platnik;
    int idOsoba = 0;
    int version = 0;
    if (asNew) {
        if (idPlat == 0)
            idPlat = GetidPlatByNIP(podmiot.NIP);
        if (idPlat != 0) {
            idOsoba = GetidOsobaByidPlat(idPlat);
        } else {
            idOsoba = AddNewOsoba(OsobaNiefizyczna, podmiot.NIP, podmiot.PelnaNazwa, podmiot.REGON);
            idPlat = AddNewPlatnik(idOsoba, podmiot.NazwImieNazwa, podmiot.Ulica, podmiot.KodPocztowy,
                                   podmiot.Miejscowosc);
        }
    } else {
        idOsoba = GetidOsobaByidPlat(idPlat);
        // For example, with versions 0 and 1 stored, the last version is 1: a new version is
        // stored as 2, and a replacement reuses 1.
        version = GetLastDocVer(idPlat, code, period, purpose);
        if (decision == Import_DokumentOKWersja) {
            ++version;
        } else {
            // All documents of the last version are checked before any delete, so one sent
            // document stops the replacement with nothing removed.
            ExecWrkSQL(fUQWrk, SqlDocsOfVersion, KeyParams(idPlat, code, period, purpose) << version, false);
            QList<int> replaced;
            for (fUQWrk.First(); !fUQWrk.Eof(); fUQWrk.Next()) {
                // Its receipt is the proof of filing; the wizard never offers this, but another
                // workstation may have sent the document since.
                if (fUQWrk.AsBoolean(QStringLiteral("DokWyslany")))
                    throw EKLDBError(QStringLiteral("Dokument %1 za okres %2 (wersja %3) został już wysłany - nie "
                                                    "można go zastąpić.")
                                         .arg(code, period)
                                         .arg(version));
                replaced << int(fUQWrk.AsInteger(QStringLiteral("idDok")));
            }
            // Attachments go first, then the document rows of that version.
            for (const int idDok : std::as_const(replaced))
                DeleteDocZalacznik(idDok);
            DeleteDoc(idPlat, code, period, purpose, version);
        }
    }
    // The new row takes the version chosen above, and its attachment gets the serialised XML.
    const int idDok = AddNewDoc(idPlat, idOsoba, code, period, purpose, version);
    AddNewDocZalacznik(idDok, content);
    transaction.Commit();
    // Wersja is set only after the commit, so a file whose save failed keeps 0.
    JPKFile.Wersja = version;
    return version;
}

// ---- Query control ----------------------------------------------------------------------------

void TImportDBHelperDM::ImportDBOn(TImportQuerryCase eQuerryCase)
{
    if (eQuerryCase != fImportQuerryCase)
        fImportQuerryCase = eQuerryCase;
    // pqcaNone only stores the case; any other case schedules the opening after SQLOpenWait, and
    // the callback runs OpenImportQueryTimed.
    if (fImportQuerryCase != TImportQuerryCase::pqcaNone)
        fSQLTimer.Run(SQLOpenWait, kltifWaitFor, [this](TKLTimer& sender) { OpenImportQueryTimed(sender); });
}

void TImportDBHelperDM::OpenImportQueryTimed(TKLTimer& sender)
{
    sender.SetFlag(kltifEnd);
    // The busy cursor is taken back whether the refresh succeeded or a std::exception was caught
    // and shown.
    if (fBusyCursor)
        fBusyCursor(true);
    try {
        RefreshImportQuery();
    } catch (const std::exception& e) {
        // Nothing may leave a timer's event; the user still has to learn why the grid stayed empty.
        ShowTaskMessage(QStringLiteral("Błąd"), QString::fromUtf8(e.what()), QString(), QStringLiteral("Vantor"), 0,
                        kmiError);
    }
    if (fBusyCursor)
        fBusyCursor(false);
}

void TImportDBHelperDM::RefreshImportQuery()
{
    // The first call only opens the query. Later calls remember the current taxpayer, re-read the
    // rows and return to it; if it is gone, the first row stays current.
    if (!fUQImport.Active()) {
        fUQImport.Open();
        return;
    }
    const QVariant idPlat = fUQImport.RecNo() >= 0 ? QVariant(fUQImport.AsInteger(IdPlatField)) : QVariant();
    fUQImport.Refresh();
    if (idPlat.isValid())
        fUQImport.Locate(IdPlatField, idPlat);
}

// False with no current row. A single candidate counts as chosen; with more candidates, the
// current one must be the taxpayer selected for the XML.
bool TImportDBHelperDM::UQImportWybranyForXML() const
{
    if (!fUQImport.Active() || fUQImport.RecNo() < 0)
        return false;
    if (fUQImport.RecordCount() == 1)
        return true;
    return SelectedPlatnikForXML > 0 && fUQImport.AsInteger(IdPlatField) == SelectedPlatnikForXML;
}

bool TImportDBHelperDM::UQImportBeforePost()
{
    // The first call sets the flag and allows the post. While the flag stays set, each later call
    // warns and refuses.
    if (PostImportWithQuestion) {
        ShowTaskMessage(
            QStringLiteral("Nie można przejść do kolejnego płatnika bez zapisania lub anulowania wprowadzonych zmian."),
            QStringLiteral("Kliknij klawisz Zapisz lub Anuluj."), QString(), QString(), 0, kmiWarning);
        return false;
    }
    PostImportWithQuestion = true;
    return true;
}
