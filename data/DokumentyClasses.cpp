/*
 * Loads documents and their JPK and UPO files from database rows and runs the per-document
 * operations on them: signing and sending, asking for the receipt (UPO), printing receipts,
 * deleting, cancelling the sending data and archiving. TDokument holds one row's columns plus the
 * two files as bytes, and its status text, grid pictures and allowed actions all derive from
 * DokStatusEx, which is computed from the sending and confirmation fields. TDokumenty is filled
 * from the helper module's shared work query, either by GetFromDB or by the GetSelected functions.
 * Each operation walks the list in order, writes each outcome back through that same query and
 * marks the grid row with the same index. The progress window, the UPO printer and the busy cursor
 * are process-wide hooks set through the Install and Set functions; without them progress and
 * cursor are skipped, and printing throws.
 */
#include "data/DokumentyClasses.h"
#include "data/DataBase.h"
#include "data/DokumentyDBHelper.h"
#include "foundation/KalderAlerts.h"
#include "foundation/KalderBaseXml.h"
#include "jpk/KLJPK.h"
#include "platform/SQLCipherHandle.h"

#include <QBuffer>
#include <QDate>
#include <QLocale>

namespace {

// Line break used in every multi-line text built here; GetStatusOpis turns it back into
// StatusSeparator when a one-line description is needed.
const QString CrLf = QStringLiteral("\r\n");
const QString StatusSeparator = QStringLiteral(" || ");

// Sending times below this count as never set (the day 1000 days after the zero date of the
// stored format).
const QDateTime EarliestSendingTime(QDate(1902, 9, 26), QTime(0, 0));

// " (text)." after a status when the text is there.
QString WithDetail(const QString& value, const QString& detail)
{
    // For example, WithDetail("200", "OK") gives "200 (OK).", while an empty detail gives "200"
    // with no brackets and no period.
    return detail.isEmpty() ? value : value + QStringLiteral(" (") + detail + QStringLiteral(").");
}

}  // namespace

// An invalid (null) date gives empty text, so an unset date prints as nothing. Otherwise the fixed
// pattern yields a 24-hour time after the date, such as a value of the form 2024-03-05 14:07:09.
QString DokDateTimeText(const QDateTime& value)
{
    if (!value.isValid())
        return QString();
    return QLocale(QLocale::Polish).toString(value, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The parser is made once per document and reused by every TryGet call, each of which reloads it
// from fJPK.
TDokument::TDokument() : fJPKXml(std::make_unique<TKLBaseXml>()) {}

TDokument::~TDokument() = default;

// Copies the row fields and both files but not the parser; the target keeps its own, which is
// harmless because every header read reloads it from fJPK. Copying onto itself returns at once.
void TDokument::CopyFrom(const TDokument& pSource)
{
    if (&pSource == this)
        return;
    fJPK = pSource.fJPK;
    fUPO = pSource.fUPO;
    fPlatNazwImieNazwa = pSource.fPlatNazwImieNazwa;
    fOsobaNIP = pSource.fOsobaNIP;
    fOsobaImiePierwsze = pSource.fOsobaImiePierwsze;
    fOsobaNazwisko = pSource.fOsobaNazwisko;
    fIdDok = pSource.fIdDok;
    fDokKodFormularza = pSource.fDokKodFormularza;
    fDokKolejnaWersja = pSource.fDokKolejnaWersja;
    fDokOkres = pSource.fDokOkres;
    fDokCelZlozenia = pSource.fDokCelZlozenia;
    fDokPodpisany = pSource.fDokPodpisany;
    fDokBramkaTest = pSource.fDokBramkaTest;
    fDokWyslany = pSource.fDokWyslany;
    fDokWyslanyId = pSource.fDokWyslanyId;
    fDokWyslanyData = pSource.fDokWyslanyData;
    fDokWyslanyStatusHttp = pSource.fDokWyslanyStatusHttp;
    fDokWyslanyStatusHttpOpis = pSource.fDokWyslanyStatusHttpOpis;
    fDokWyslanyStatus = pSource.fDokWyslanyStatus;
    fDokWyslanyStatusOpis = pSource.fDokWyslanyStatusOpis;
    fDokPotwierdzony = pSource.fDokPotwierdzony;
    fDokPotwierdzonyData = pSource.fDokPotwierdzonyData;
    fDokPotwierdzonyStatusHttp = pSource.fDokPotwierdzonyStatusHttp;
    fDokPotwierdzonyStatusHttpOpis = pSource.fDokPotwierdzonyStatusHttpOpis;
    fDokPotwierdzonyStatus = pSource.fDokPotwierdzonyStatus;
    fDokPotwierdzonyStatusOpis = pSource.fDokPotwierdzonyStatusOpis;
    fDokArch = pSource.fDokArch;
}

// The column names must match the query's select list. With bOsoba false the person fields keep
// their earlier values and the query need not supply OsobaNIPTrim and the other person columns.
// Integer columns are narrowed to int.
void TDokument::GetFromDBRow(const TDBQuery& DataSet, bool bOsoba)
{
    if (bOsoba) {
        fOsobaNIP = DataSet.AsString(QStringLiteral("OsobaNIPTrim"));
        fPlatNazwImieNazwa = DataSet.AsString(QStringLiteral("PlatNazwImieNazwa"));
        fOsobaImiePierwsze = DataSet.AsString(QStringLiteral("OsobaImiePierwsze"));
        fOsobaNazwisko = DataSet.AsString(QStringLiteral("OsobaNazwisko"));
    }
    fIdDok = int(DataSet.AsInteger(QStringLiteral("idDok")));
    fDokKodFormularza = DataSet.AsString(QStringLiteral("DokKodFormularza"));
    fDokKolejnaWersja = int(DataSet.AsInteger(QStringLiteral("DokKolejnaWersja")));
    fDokOkres = DataSet.AsString(QStringLiteral("DokOkres"));
    fDokCelZlozenia = DataSet.AsString(QStringLiteral("DokCelZlozenia"));
    fDokPodpisany = DataSet.AsBoolean(QStringLiteral("DokPodpisany"));
    fDokBramkaTest = DataSet.AsBoolean(QStringLiteral("DokBramkaTest"));
    fDokWyslany = DataSet.AsBoolean(QStringLiteral("DokWyslany"));
    fDokWyslanyId = DataSet.AsString(QStringLiteral("DokWyslanyId"));
    fDokWyslanyData = DataSet.AsDateTime(QStringLiteral("DokWyslanyData"));
    fDokWyslanyStatusHttp = int(DataSet.AsInteger(QStringLiteral("DokWyslanyStatusHttp")));
    fDokWyslanyStatusHttpOpis = DataSet.AsString(QStringLiteral("DokWyslanyStatusHttpOpis"));
    fDokWyslanyStatus = DataSet.AsString(QStringLiteral("DokWyslanyStatus"));
    fDokWyslanyStatusOpis = DataSet.AsString(QStringLiteral("DokWyslanyStatusOpis"));
    fDokPotwierdzony = DataSet.AsBoolean(QStringLiteral("DokPotwierdzony"));
    fDokPotwierdzonyData = DataSet.AsDateTime(QStringLiteral("DokPotwierdzonyData"));
    fDokPotwierdzonyStatusHttp = int(DataSet.AsInteger(QStringLiteral("DokPotwierdzonyStatusHttp")));
    fDokPotwierdzonyStatusHttpOpis = DataSet.AsString(QStringLiteral("DokPotwierdzonyStatusHttpOpis"));
    fDokPotwierdzonyStatus = DataSet.AsString(QStringLiteral("DokPotwierdzonyStatus"));
    fDokPotwierdzonyStatusOpis = DataSet.AsString(QStringLiteral("DokPotwierdzonyStatusOpis"));
    fDokArch = DataSet.AsBoolean(QStringLiteral("DokArch"));
}

// Reads the attachment by symbol for fIdDok, so fIdDok must already be set (by GetFromDBRow or
// CopyFrom). Only the original-XML and UPO symbols land in a field; bytes of any other symbol are
// fetched and dropped.
void TDokument::GetAttachementFromDB(TDokumentyDBHelperDM& dm, const QString& sSymbol)
{
    QByteArray file;
    dm.GetDocAttachements(file, sSymbol, fIdDok);
    if (sSymbol == DokZalXMLOryginal)
        fJPK = file;
    else if (sSymbol == DokZalXMLUPO)
        fUPO = file;
}

// Parses fJPK afresh on every call. The path names elements from the root, separated by
// backslashes. An empty attribute asks for the element's text; otherwise the attribute's value is
// returned. Every failure gives false with an empty value: an empty file, a buffer that will not
// open, a missing node or attribute, or a std::exception while parsing.
bool TDokument::TryGetHeaderValue(const QString& path, const QString& attribute, QString& value)
{
    value.clear();
    try {
        if (fJPK.isEmpty())
            return false;
        QBuffer stream(&fJPK);
        if (!stream.open(QIODevice::ReadOnly))
            return false;
        fJPKXml->LoadFromStream(stream);
        const xmlNode* node = FindNodeByPath(fJPKXml->Root(), path);
        if (node == nullptr)
            return false;
        if (attribute.isEmpty()) {
            value = NodeText(node);
            return true;
        }
        const QByteArray name = attribute.toUtf8();
        // xmlGetProp returns null when the element has no such attribute, which the check below
        // turns into false.
        const TXmlCharHandle text(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name.constData())));
        if (!text)
            return false;
        value = QString::fromUtf8(reinterpret_cast<const char*>(text.get()));
        return true;
    } catch (const std::exception&) {
        value.clear();
        return false;
    }
}

// KodFormularza is the element's text; KodSystemowy and WersjaSchemy below read attributes of the
// same element.
bool TDokument::TryGetKodFormularza(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Naglowek\\KodFormularza"), QString(), value);
}

bool TDokument::TryGetKodSystemowy(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Naglowek\\KodFormularza"), QStringLiteral("kodSystemowy"), value);
}

bool TDokument::TryGetWersjaSchemy(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Naglowek\\KodFormularza"), QStringLiteral("wersjaSchemy"), value);
}

bool TDokument::TryGetWariantFormularza(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Naglowek\\WariantFormularza"), QString(), value);
}

bool TDokument::TryGetDataOd(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Naglowek\\DataOd"), QString(), value);
}

bool TDokument::TryGetDataDo(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Naglowek\\DataDo"), QString(), value);
}

bool TDokument::TryGetRok(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Naglowek\\Rok"), QString(), value);
}

bool TDokument::TryGetMiesiac(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Naglowek\\Miesiac"), QString(), value);
}

bool TDokument::TryGetPodmNIP(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Podmiot1\\NIP"), QString(), value);
}

bool TDokument::TryGetPodmPelnaNazwa(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Podmiot1\\PelnaNazwa"), QString(), value);
}

bool TDokument::TryGetPodmImie(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Podmiot1\\ImiePierwsze"), QString(), value);
}

bool TDokument::TryGetPodmNazwisko(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Podmiot1\\Nazwisko"), QString(), value);
}

bool TDokument::TryGetPodmEmail(QString& value)
{
    return TryGetHeaderValue(QStringLiteral("Podmiot1\\Email"), QString(), value);
}

// The helper reduces the sending flag and both pairs of HTTP and gateway statuses to one code. The
// status name, page, pictures and action set all branch on it, so changing any of these fields
// changes all of them together.
int TDokument::DokStatusEx() const
{
    return TDokumentHelper::GetDokStatusEx(fDokWyslany, fDokWyslanyStatusHttp, fDokWyslanyStatus,
                                           fDokPotwierdzonyStatusHttp, fDokPotwierdzonyStatus);
}

QString TDokument::OTLStatusName() const
{
    return DokStatusName(DokStatusEx());
}

int TDokument::OTLPageNum() const
{
    return DokStatusPage(DokStatusEx());
}

// "1" maps to the submission name and "2" to the correction name; any other value, including an
// empty one, gives the NA name.
QString TDokument::OTLCelZlozenia() const
{
    if (fDokCelZlozenia == QStringLiteral("1"))
        return DokCelZlozeniaZlozenie;
    if (fDokCelZlozenia == QStringLiteral("2"))
        return DokCelZlozeniaKorekta;
    return DokNameNA;
}

QString TDokument::StatusTitle() const
{
    return OTLStatusName();
}

// Balloon text for a grid row: five sections joined by a blank line (two CrLf). The sending
// section shows only a "no attempt" line while its HTTP status is 0, which is the value
// FillSendResult starts from and Anuluj writes back.
QString TDokument::StatusDetails() const
{
    const QString dokument = QStringLiteral("*** Dokument ***") + CrLf + QStringLiteral("    Kod systemowy: ")
                             + fDokKodFormularza + CrLf + QStringLiteral("    Okres: ") + fDokOkres
                             + QStringLiteral(" (") + fDokCelZlozenia + QStringLiteral(")") + CrLf
                             + QStringLiteral("    Cel złożenia: ") + OTLCelZlozenia().toLower() + CrLf
                             + QStringLiteral("    Id bazodanowy: ") + QString::number(fIdDok);
    const QString podmiot = QStringLiteral("*** Podmiot ***") + CrLf + QStringLiteral("    Nazwa: ")
                            + fPlatNazwImieNazwa + CrLf + QStringLiteral("    NIP: ") + fOsobaNIP;
    const QString podpis = QStringLiteral("*** Podpis ***") + CrLf + QStringLiteral("    Podpisany: ")
                           + (fDokPodpisany ? QStringLiteral("TAK") : QStringLiteral("NIE"));

    QString wysylka = QStringLiteral("*** Wysyłka ***") + CrLf;
    if (fDokWyslanyStatusHttp == 0) {
        wysylka += QStringLiteral("    Wysłany: brak próby wysyłki");
    } else {
        wysylka += QStringLiteral("    Wysłany: ") + (fDokWyslany ? QStringLiteral("TAK") : QStringLiteral("NIE"))
                   + CrLf;
        wysylka += QStringLiteral("    Serwer docelowy: ")
                   + (fDokBramkaTest ? QStringLiteral("serwer testowy")
                                     : QStringLiteral("serwer ministerstwa finansów"))
                   + CrLf;
        // The date is printed only when it is valid and later than EarliestSendingTime; otherwise
        // the label stays and its value is empty.
        wysylka += QStringLiteral("    Data: ")
                   + (fDokWyslanyData.isValid() && fDokWyslanyData > EarliestSendingTime
                          ? DokDateTimeText(fDokWyslanyData)
                          : QString())
                   + CrLf;
        wysylka += QStringLiteral("    Nr ref.: ") + fDokWyslanyId + CrLf;
        wysylka += QStringLiteral("    Status wysyłki (http): ")
                   + WithDetail(QString::number(fDokWyslanyStatusHttp), fDokWyslanyStatusHttpOpis) + CrLf;
        wysylka += QStringLiteral("    Status wysyłki (jpk): ") + WithDetail(fDokWyslanyStatus, fDokWyslanyStatusOpis)
                   + CrLf;
    }

    QString potwierdzenie = QStringLiteral("*** Potwierdzenie ***") + CrLf;
    // As with sending, an HTTP status of 0 means no receipt request was recorded.
    if (fDokPotwierdzonyStatusHttp == 0) {
        potwierdzenie += QStringLiteral("    Wysłany: brak próby pobrania UPO");
    } else {
        // Once a document is confirmed, its gateway status picks the wording: a receipt code, an
        // error code, or neither. Both lists are matched case-sensitively.
        if (!fDokPotwierdzony)
            potwierdzenie += QStringLiteral("    Potwierdzony: NIE");
        else if (GatewayStatusUPOCodes().contains(fDokPotwierdzonyStatus, Qt::CaseSensitive))
            potwierdzenie += QStringLiteral("    Potwierdzony: TAK (pobrano UPO)");
        else if (GatewayStatusErrorCodes().contains(fDokPotwierdzonyStatus, Qt::CaseSensitive))
            potwierdzenie += QStringLiteral("    Potwierdzony: TAK (dokument uznano za błędny)");
        else
            potwierdzenie += QStringLiteral("    Potwierdzony: TAK (nierozpoznany status potwierdzenia)");
        potwierdzenie += CrLf;
        // Unlike the sending date, this date has no earliest-time check; an invalid date simply
        // prints as empty.
        potwierdzenie += QStringLiteral("    Data: ") + DokDateTimeText(fDokPotwierdzonyData) + CrLf;
        potwierdzenie += QStringLiteral("    Status potwierdzenia (http): ")
                         + WithDetail(QString::number(fDokPotwierdzonyStatusHttp), fDokPotwierdzonyStatusHttpOpis)
                         + CrLf;
        potwierdzenie += QStringLiteral("    Status potwierdzenia (jpk): ")
                         + WithDetail(fDokPotwierdzonyStatus, fDokPotwierdzonyStatusOpis) + CrLf;
    }
    const QString sectionBreak = CrLf + CrLf;
    return dokument + sectionBreak + podmiot + sectionBreak + podpis + sectionBreak + wysylka + sectionBreak
           + potwierdzenie;
}

// Statuses not listed here, such as the unrecognised ones, start with an empty set before the
// test-gateway rule is applied.
TDokActionSet TDokument::DokActionsSet() const
{
    TDokActionSet actions;
    switch (DokStatusEx()) {
    case DokStatusNowe:
    case DokStatusNowePonowne:
        actions = {doacPodpiszIWyslij, doacUsun};
        break;
    case DokStatusWyslane:
    case DokStatusWyslaneCzeka:
        actions = {doacPotwierdz};
        break;
    case DokStatusPotwierdzone:
        actions = {doacDrukujUPO, doacDoArchiwum};
        break;
    case DokStatusNoweBledne:
    case DokStatusWyslaneBledne:
    case DokStatusPotwierdzoneBledne:
        actions = {doacUsun};
        break;
    default:
        break;
    }
    // Test sendings leave no trace at the ministry: they may be dropped or repeated, never archived.
    if (fDokBramkaTest) {
        // Applied after the switch, so a test document can be deleted and cancelled in every
        // status, including unrecognised ones.
        actions.Include(doacUsun);
        actions.Include(doacAnuluj);
        actions.Exclude(doacDoArchiwum);
    }
    return actions;
}

// Picture for the sending column. The first argument picks the test or the production set of
// pictures, and -1 means no picture for a status not listed.
int TDokument::WyslImage() const
{
    switch (DokStatusEx()) {
    case DokStatusNowe:
        return DokImage(fDokBramkaTest, dieToDo);
    case DokStatusNowePonowne:
        return DokImage(fDokBramkaTest, dieWait);
    case DokStatusNoweBledne:
    case DokStatusWyslaneBledne:
        return DokImage(fDokBramkaTest, dieError);
    case DokStatusNoweNierozpoznane:
        return DokImage(fDokBramkaTest, dieUnknown);
    case DokStatusWyslane:
    case DokStatusWyslaneCzeka:
    case DokStatusWyslaneNierozpoznane:
    case DokStatusPotwierdzone:
    case DokStatusPotwierdzoneBledne:
        return DokImage(fDokBramkaTest, dieDone);
    default:
        return -1;
    }
}

// Picture for the confirmation column. A sent document that has not yet been asked about still
// shows to-do, and the waiting status shows the wait picture.
int TDokument::PotwImage() const
{
    switch (DokStatusEx()) {
    case DokStatusNowe:
    case DokStatusNowePonowne:
    case DokStatusNoweNierozpoznane:
    case DokStatusWyslane:
        return DokImage(fDokBramkaTest, dieToDo);
    case DokStatusWyslaneCzeka:
        return DokImage(fDokBramkaTest, dieWait);
    case DokStatusWyslaneNierozpoznane:
        return DokImage(fDokBramkaTest, dieUnknown);
    case DokStatusPotwierdzone:
        return DokImage(fDokBramkaTest, dieDone);
    case DokStatusPotwierdzoneBledne:
        return DokImage(fDokBramkaTest, dieError);
    default:
        return -1;
    }
}

// Uses the confirmation texts once any confirmation was recorded (the confirmed flag is set or the
// HTTP status is non-zero), and the sending texts otherwise. Line breaks are then replaced by
// StatusSeparator so the result fits on one line.
QString TDokument::GetStatusOpis() const
{
    QString opis;
    if (fDokPotwierdzony || fDokPotwierdzonyStatusHttp != 0)
        opis = TDokumentHelper::GetDokStatusDescr(fDokPotwierdzonyStatusHttpOpis, fDokPotwierdzonyStatus,
                                                  fDokPotwierdzonyStatusOpis, StatusSeparator);
    else
        opis = TDokumentHelper::GetDokStatusDescr(fDokWyslanyStatusHttpOpis, fDokWyslanyStatus,
                                                  fDokWyslanyStatusOpis, StatusSeparator);
    return opis.replace(CrLf, StatusSeparator);
}

int TDokumentComparer::Compare(const TDokument& Left, const TDokument& Right) const
{
    return &Left == &Right ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// Document operations

namespace {

// Process-wide hooks shared by every document list; they stay null or empty until installed, and
// each use below checks them first.
TDokProgress* InstalledDokProgress = nullptr;
TDokUPOPrinter* InstalledDokUPOPrinter = nullptr;
std::function<void(bool)> DokBusyCursor;

const QString VantorTitle = QStringLiteral("Vantor");
const QString UwagaInstruction = QStringLiteral("Uwaga");

// Printing stops with a message before anything is prepared when no printer is installed.
TDokUPOPrinter& UPOPrinter()
{
    if (InstalledDokUPOPrinter == nullptr)
        throw Exception(QStringLiteral("Wydruk niemożliwy - nie ustawiono menedżera wydruku."));
    return *InstalledDokUPOPrinter;
}

// Callers pass a 1-based position, so the third of five documents reads "Dokument nr 3 z 5".
QString DokumentNrText(qsizetype position, qsizetype count)
{
    return QStringLiteral("Dokument nr %1 z %2").arg(position).arg(count);
}

// The busy cursor and the progress window around one operation; both are taken back when the
// frame ends, also after a failure.
class TDokOperationFrame
{
public:
    // The busy cursor is set first. The progress window is shown only when asked for and
    // installed, and a positive pauseMs is handed on to it.
    TDokOperationFrame(bool showProgress, const QString& title, int pauseMs) : fShowProgress(showProgress)
    {
        if (DokBusyCursor)
            DokBusyCursor(true);
        if (fShowProgress && InstalledDokProgress != nullptr) {
            InstalledDokProgress->Show(title);
            if (pauseMs > 0)
                InstalledDokProgress->Pause(pauseMs);
        }
    }
    // Runs during exception unwinding as well, so the window closes and the cursor comes back on
    // every exit. Callers call Close early only to hide the window before marking the failed row
    // and rethrowing.
    ~TDokOperationFrame()
    {
        Close();
        if (DokBusyCursor)
            DokBusyCursor(false);
    }
    Q_DISABLE_COPY_MOVE(TDokOperationFrame)

    void Progress(const QString& text) const
    {
        if (fShowProgress && InstalledDokProgress != nullptr)
            InstalledDokProgress->SetText(text);
    }
    // fClosed makes this safe to call twice, so the destructor after an early Close does not close
    // the window again.
    void Close()
    {
        if (!fClosed && fShowProgress && InstalledDokProgress != nullptr)
            InstalledDokProgress->Close();
        fClosed = true;
    }

private:
    bool fShowProgress;
    bool fClosed = false;
};

// Scrolls the row into view and repaints at once, so each change shows while the loop is still
// running. Row indexes equal list indexes because PokazDo builds the grid in list order.
void MarkRow(TDokActionGrid& pGrd, qsizetype row, int picture)
{
    pGrd.ScrollToRow(int(row));
    pGrd.SetPicture(int(row), picture);
    pGrd.Repaint();
}

// Binds SQL NULL unless the flag is set and the date is valid, so a document that was not sent or
// confirmed stores no date even when the field holds a value.
QVariant DateOrNull(bool isSet, const QDateTime& value)
{
    return isSet && value.isValid() ? QVariant(value) : QVariant();
}

// The message of a deletion or archiving that failed: named by the document's id once it was
// taken from the list, by its position before that.
void ShowOperationFailure(const TDokument* dok, qsizetype position, const QString& byId, const QString& byPosition,
                          const QString& details)
{
    // dok is non-null once it was taken from the list. The position is shown 1-based, so index 0
    // reads as document 1.
    const QString content = dok != nullptr ? byId.arg(dok->IdDok()) : byPosition.arg(position + 1);
    ShowTaskMessage(UwagaInstruction, content, details, VantorTitle, 0, kmiError);
}

}  // namespace

// Returns the previous hook so the caller can put it back; passing nullptr removes the progress
// window.
TDokProgress* InstallDokProgress(TDokProgress* progress)
{
    return std::exchange(InstalledDokProgress, progress);
}

TDokUPOPrinter* InstallDokUPOPrinter(TDokUPOPrinter* printer)
{
    return std::exchange(InstalledDokUPOPrinter, printer);
}

// An empty function turns the busy cursor off for every operation.
void SetDokBusyCursor(std::function<void(bool busy)> busyCursor)
{
    DokBusyCursor = std::move(busyCursor);
}

// Both gateway workers are created once here and reused for every document. The receipt addresses
// start at the library defaults until SetReceiptGatewayAddrs changes them.
TDokumenty::TDokumenty(TDokumentyDBHelperDM& dm)
    : TKLObjectList<TDokument>(TDokumentComparer(), true),
      fDM(dm),
      fSendJPKWrk(std::make_unique<TKLSendJPK>()),
      fGetUPOWrk(std::make_unique<TKLStatusWrk>()),
      fReceiptServerAddr(KLJPKDefaultServerAddr),
      fReceiptServerTestAddr(KLJPKDefaultServerTestAddr)
{
    Clear();
}

TDokumenty::~TDokumenty() = default;

void TDokumenty::SetReceiptGatewayAddrs(const QString& serverAddr, const QString& serverTestAddr)
{
    fReceiptServerAddr = serverAddr;
    fReceiptServerTestAddr = serverTestAddr;
}

// Resets the pending action and both workers' last request and response data before dropping the
// documents, so a refilled list starts with no leftover gateway state.
void TDokumenty::Clear()
{
    fDokAction = doacNone;
    fSendJPKWrk->ClearReqRespData();
    fGetUPOWrk->ClearReqRespData();
    TKLObjectList<TDokument>::Clear();
}

// The helper runs the payer's query into the shared work query, and each row is read with its
// person columns. The list is cleared only after the query ran, so a failing query leaves the old
// list in place. The query is closed on success and on failure alike, so the next user of the work
// query finds it closed.
void TDokumenty::GetFromDB(int idSelectedPlatnik)
{
    TDBQuery& query = fDM.UQWrk();
    fDM.GetPlatnikDocs(idSelectedPlatnik);
    TKLObjectList<TDokument>::Clear();
    try {
        for (query.First(); !query.Eof(); query.Next()) {
            auto dok = std::make_unique<TDokument>();
            dok->GetFromDBRow(query, true);
            Add(std::move(dok));
        }
    } catch (...) {
        query.Close();
        throw;
    }
    query.Close();
}

// Linear search returning the first document with the id, or nullptr when there is none.
TDokument* TDokumenty::ByIdDok(int iIdDok) const
{
    for (qsizetype i = 0; i < Count(); ++i)
        if (GetItem(i)->IdDok() == iIdDok)
            return GetItem(i);
    return nullptr;
}

// Rebuilds the grid with one row per document in list order; MarkRow and the balloon handler rely
// on row index equalling list index.
void TDokumenty::PokazDo(TDokActionGrid& pGrd) const
{
    pGrd.ClearAll();
    pGrd.SetRowCount(int(Count()));
    // Every row starts with the production still-to-do picture, whichever gateway it is for.
    for (qsizetype i = 0; i < Count(); ++i) {
        const TDokument& dok = *GetItem(i);
        pGrd.SetRow(int(i), dok.IdDok(), DokImage(false, dieToDo), dok.DokKodFormularza(), dok.DokOkres());
    }
}

// Rows outside the list get an empty title and text; the column plays no part.
void TDokumenty::GridActionsCellBalloonHandler(int ACol, int ARow, QString& ATitle, QString& AText) const
{
    Q_UNUSED(ACol)
    if (ARow >= 0 && ARow < Count()) {
        ATitle = GetItem(ARow)->StatusTitle();
        AText = GetItem(ARow)->StatusDetails();
    } else {
        ATitle.clear();
        AText.clear();
    }
}

// Starts by clearing every sending and confirmation field, so a new sending drops the earlier
// confirmation in memory, and then fills them from the sender's details. For example, a sending
// that reached the finish-upload step with an OK result is marked sent with the current time.
void FillSendResult(TDokument& dok, const TSendJPKDetails& details, bool bTest, const QString& sRefNo)
{
    dok.SetDokPodpisany(false);
    dok.SetDokBramkaTest(true);
    dok.SetDokWyslany(false);
    dok.SetDokWyslanyId(QString());
    dok.SetDokWyslanyData(QDateTime());
    dok.SetDokWyslanyStatusHttp(0);
    dok.SetDokWyslanyStatusHttpOpis(QString());
    dok.SetDokWyslanyStatus(QString());
    dok.SetDokWyslanyStatusOpis(QString());
    dok.SetDokPotwierdzony(false);
    dok.SetDokPotwierdzonyData(QDateTime());
    dok.SetDokPotwierdzonyStatusHttp(0);
    dok.SetDokPotwierdzonyStatusHttpOpis(QString());
    dok.SetDokPotwierdzonyStatus(QString());
    dok.SetDokPotwierdzonyStatusOpis(QString());

    // The document counts as signed once the signed InitUpload went out, or when its creation
    // ended while the sending still went on.
    dok.SetDokPodpisany(details.Step >= sjpksntInitUploadSignedStarted ||
                        (details.Step == sjpksntInitUploadCreatingFinished && details.SendResult == jpksrProcessing));
    if (details.Step == sjpksntFinishUploadFinished && details.SendResult == jpksrOK) {
        dok.SetDokWyslany(true);
        dok.SetDokWyslanyData(QDateTime::currentDateTime());
    }
    dok.SetDokBramkaTest(bTest);
    dok.SetDokWyslanyId(sRefNo);
    dok.SetDokWyslanyStatusHttp(details.StatusCode);

    const auto trimmedStart = [](const QString& text) {
        qsizetype start = 0;
        while (start < text.size() && (text.at(start) == u' ' || text.at(start) == u'\r' || text.at(start) == u'\n'))
            ++start;
        return text.mid(start);
    };
    // Three cases follow: an OK result keeps only the HTTP text; a server error answer (status
    // above 0) keeps the error code plus a list of messages numbered from 1; status -1 stands for
    // a failure on the sending side. Any other status records only the code.
    if (details.SendResult == jpksrOK) {
        dok.SetDokWyslanyStatusHttpOpis(details.StatusText);
    } else if (details.StatusCode > 0) {
        dok.SetDokWyslanyStatusHttpOpis(details.StatusText);
        dok.SetDokWyslanyStatus(details.ErrCode);
        QString opis;
        if (!details.ErrMessage.isEmpty())
            opis += CrLf + QStringLiteral("  Komunikat błędu: ") + details.ErrMessage;
        if (!details.ErrRequestId.isEmpty())
            opis += CrLf + QStringLiteral("  Id żądania (RequestId): ") + details.ErrRequestId;
        if (!details.ErrErrors.isEmpty()) {
            opis += CrLf + QStringLiteral("  Dodatkowa lista błędów:");
            for (qsizetype k = 0; k < details.ErrErrors.size(); ++k)
                opis += CrLf + QStringLiteral("    ") + QString::number(k + 1) + QStringLiteral(". ") +
                        details.ErrErrors.at(k);
        }
        dok.SetDokWyslanyStatusOpis(trimmedStart(opis));
    } else if (details.StatusCode == -1) {
        QString opis;
        if (!details.ErrExc.isEmpty())
            opis += CrLf + details.ErrExc;
        if (!details.StatusText.isEmpty())
            opis += CrLf + details.StatusText;
        opis += CrLf + QStringLiteral("[Informacje dodatkowe]") + CrLf + QStringLiteral("  Wynik wysyłki: ") +
                JPKSendResultNames().Name(details.SendResult) + CrLf + QStringLiteral("  Ostatni etap wysyłki: ") +
                SendJPKStepNames().Name(details.Step);
        dok.SetDokWyslanyStatusHttpOpis(trimmedStart(opis));
    }
}

// The progress window appears only for more than one document. For each document in turn: clear
// the worker, point the buffer at its JPK, send it, fill the fields, write them to the database
// and mark the row. The first exception stops the loop: earlier documents keep their written
// results, the current row is marked as an error, and the text is rethrown as Exception.
void TDokumenty::PodpiszIWyslij(TDokActionGrid& pGrd)
{
    TDokOperationFrame frame(Count() > 1, QStringLiteral("Podpis i wysyłka dokumentów"), 0);
    // One buffer serves every document; it shares the document's bytes instead of copying them.
    QByteArray jpk;
    QBuffer stream(&jpk);
    qsizetype i = 0;
    TDokument* dok = nullptr;
    try {
        for (i = 0; i < Count(); ++i) {
            dok = GetItem(i);
            fSendJPKWrk->ClearReqRespData();
            // The buffer must be closed before jpk is reassigned and then reopened, so that it
            // reads the new document's bytes from the start.
            stream.close();
            jpk = dok->JPK();
            if (!stream.open(QIODevice::ReadOnly))
                throw Exception(QStringLiteral("Nie można odczytać pliku JPK dokumentu %1.").arg(dok->IdDok()));
            QString sExc;
            // Every outcome, also a failure, is read from the sender's details.
            (void)fSendJPKWrk->SendJPK(&stream, dok->DokKodFormularza() + QStringLiteral(".xml"), sExc);
            // The signed InitUpload's reference number is stored whatever the outcome, and may be
            // empty when that step never ran.
            FillSendResult(*dok, fSendJPKWrk->SendDetails(), fSendJPKWrk->Params().TestServerUsed(),
                           fSendJPKWrk->InitUploadSignedWrk().Response().ReferenceNumber);
            // Written before the row is marked, so the picture never runs ahead of what the
            // database holds.
            WriteWysylka(*dok);
            frame.Progress(DokumentNrText(i + 1, Count()));
            MarkRow(pGrd, i, dok->WyslImage());
        }
    } catch (const std::exception& e) {
        frame.Close();
        if (dok != nullptr)
            MarkRow(pGrd, i, DokImage(dok->DokBramkaTest(), dieError));
        throw Exception(QString::fromUtf8(e.what()));
    }
}

// Updates only the sending-side columns of one document. The values are listed in the same order
// as the placeholders appear in the statement.
void TDokumenty::WriteWysylka(const TDokument& dok)
{
    TDBQuery& query = fDM.UQWrk();
    query.Close();
    query.SetSQL(QStringLiteral(
        "UPDATE DokumentNew SET DokPodpisany = :pDokPodpisany, DokBramkaTest = :pDokBramkaTest, "
        "DokWyslanyId = :pDokWyslanyId, DokWyslany = :pDokWyslany, DokWyslanyData = :pDokWyslanyData, "
        "DokWyslanyStatusHttp = :pDokWyslanyStatusHttp, DokWyslanyStatusHttpOpis = :pDokWyslanyStatusHttpOpis, "
        "DokWyslanyStatus = :pDokWyslanyStatus, DokWyslanyStatusOpis = :pDokWyslanyStatusOpis WHERE idDok = :pidDok"));
    query.SetParams({dok.DokPodpisany(), dok.DokBramkaTest(), dok.DokWyslanyId(), dok.DokWyslany(),
                     DateOrNull(dok.DokWyslany(), dok.DokWyslanyData()), dok.DokWyslanyStatusHttp(),
                     dok.DokWyslanyStatusHttpOpis(), dok.DokWyslanyStatus(), dok.DokWyslanyStatusOpis(), dok.IdDok()});
    query.ExecSQL();
}

// The picture follows the receipt request's HTTP status: 200 uses the confirmation picture derived
// from the gateway status; 400, 500 and -1 show an error; anything else, including 0, shows
// unknown. A failure stops the loop the same way as in PodpiszIWyslij.
void TDokumenty::Potwierdz(TDokActionGrid& pGrd)
{
    TDokOperationFrame frame(Count() > 1, QStringLiteral("Pobranie UPO"), PotwierdzPauseMs);
    qsizetype i = 0;
    TDokument* dok = nullptr;
    try {
        for (i = 0; i < Count(); ++i) {
            dok = GetItem(i);
            PotwierdzDokument(*dok);
            frame.Progress(DokumentNrText(i + 1, Count()));
            int picture = 0;
            switch (dok->DokPotwierdzonyStatusHttp()) {
            case 200:
                picture = dok->PotwImage();
                break;
            case 400:
            case 500:
            case -1:
                picture = DokImage(dok->DokBramkaTest(), dieError);
                break;
            default:
                picture = DokImage(dok->DokBramkaTest(), dieUnknown);
                break;
            }
            MarkRow(pGrd, i, picture);
        }
    } catch (const std::exception& e) {
        frame.Close();
        if (dok != nullptr)
            MarkRow(pGrd, i, DokImage(dok->DokBramkaTest(), dieError));
        throw Exception(QString::fromUtf8(e.what()));
    }
}

// Addresses are set on the worker only when they differ, and test mode follows the gateway the
// document was sent to. The confirmation fields and the UPO are cleared first, so each request
// starts from nothing.
void TDokumenty::PotwierdzDokument(TDokument& dok)
{
    TKLStatusWrk& wrk = *fGetUPOWrk;
    wrk.ClearReqRespData();
    if (wrk.ServerAddr() != fReceiptServerAddr)
        wrk.SetServerAddr(fReceiptServerAddr);
    if (wrk.ServerTestAddr() != fReceiptServerTestAddr)
        wrk.SetServerTestAddr(fReceiptServerTestAddr);
    wrk.SetTestMode(dok.DokBramkaTest());

    dok.SetUPO(QByteArray());
    dok.SetDokPotwierdzony(false);
    dok.SetDokPotwierdzonyData(QDateTime());
    dok.SetDokPotwierdzonyStatusHttp(0);
    dok.SetDokPotwierdzonyStatusHttpOpis(QString());
    dok.SetDokPotwierdzonyStatus(QString());
    dok.SetDokPotwierdzonyStatusOpis(QString());

    // Marks the document confirmed with the current time. It is used only for final answers: a
    // receipt, an error status, a 400 reply or an empty reference number. A pending code, a 500
    // reply or an exception leaves the document unconfirmed.
    const auto confirmNow = [&dok] {
        dok.SetDokPotwierdzony(true);
        dok.SetDokPotwierdzonyData(QDateTime::currentDateTime());
    };

    QString sExc;
    // ssrExc records -1 with the exception text but does not confirm; ssrNoRefNo does confirm.
    switch (wrk.SendStatusRequest(dok.DokWyslanyId(), sExc)) {
    case ssrNoRefNo:
        dok.SetDokPotwierdzonyStatusHttp(-1);
        confirmNow();
        dok.SetDokPotwierdzonyStatusHttpOpis(QStringLiteral("Błąd po stronie aplikacji: podano pusty numer referencyjny."));
        break;
    case ssrExc:
        dok.SetDokPotwierdzonyStatusHttp(-1);
        dok.SetDokPotwierdzonyStatusHttpOpis(
            QStringLiteral("Błąd po stronie aplikacji (nieprzewidziany wyjątek): ") + sExc + QStringLiteral("."));
        break;
    case ssrParseOk:
    case ssrParseErr: {
        // Both parse outcomes read the status and reason from the raw HTTP response, even when the
        // body could not be parsed.
        const THttpResponse& response = wrk.HttpSBB().LastResponse();
        const int status = response.StatusCode;
        dok.SetDokPotwierdzonyStatusHttp(status);
        dok.SetDokPotwierdzonyStatusHttpOpis(response.ReasonPhrase);
        if (status == 200) {
            const QString code = wrk.RespCode();
            dok.SetDokPotwierdzonyStatus(code);
            dok.SetDokPotwierdzonyStatusOpis(QStringLiteral("Kod statusu: ") + code + CrLf + QStringLiteral("Opis: ") +
                                             wrk.RespDescription() + CrLf + QStringLiteral("Szczegóły zdarzenia: ") +
                                             wrk.RespDetails() + CrLf + QStringLiteral("Znacznik czasu: ") +
                                             wrk.RespTimestamp());
            // A pending code keeps the status texts above but does not confirm the document.
            if (GatewayStatusPendingCodes().contains(code)) {
                // still being processed: nothing more to record
            } else if (GatewayStatusUPOCodes().contains(code)) {
                // The receipt text is kept as UTF-8 bytes, the form AttachementsAddFile stores.
                dok.SetUPO(wrk.RespUPO().toUtf8());
                confirmNow();
            } else if (GatewayStatusErrorCodes().contains(code)) {
                confirmNow();
            }
        } else if (status == 400) {
            confirmNow();
            QString opis = QStringLiteral("Komunikat błędu: ") + wrk.RespMessage() + CrLf +
                           QStringLiteral("Id błędnego żądania: ") + wrk.RespRequestId();
            const QStringList errors = wrk.RespErrors();
            if (!errors.isEmpty()) {
                opis += CrLf + QStringLiteral("Tablica błędów:");
                for (qsizetype k = 0; k < errors.size(); ++k)
                    opis += CrLf + QString::number(k) + QStringLiteral(". ") + errors.at(k) + QStringLiteral(".");
            }
            dok.SetDokPotwierdzonyStatusOpis(opis);
        } else if (status == 500) {
            dok.SetDokPotwierdzonyStatusOpis(QStringLiteral("Komunikat błędu: ") + wrk.RespMessage() + CrLf +
                                             QStringLiteral("Id błędnego żądania: ") + wrk.RespRequestId());
        } else {
            dok.SetDokPotwierdzonyStatusOpis(
                QStringLiteral("Serwer JPK zwrócił niespodziewany wynik komunikacji http (%1).").arg(status));
        }
        break;
    }
    }

    // Both database writes run for every outcome, so the stored UPO attachment is replaced even
    // when the new one is empty.
    WritePotwierdzenie(dok);
    AttachementsAddUPO(dok);
}

// DokPotwierdzonyKod is always written as 0, and the date is bound as NULL unless the document is
// confirmed.
void TDokumenty::WritePotwierdzenie(const TDokument& dok)
{
    TDBQuery& query = fDM.UQWrk();
    query.Close();
    query.SetSQL(QStringLiteral(
        "UPDATE DokumentNew SET DokPotwierdzony = :pDokPotwierdzony, DokPotwierdzonyData = :pDokPotwierdzonyData, "
        "DokPotwierdzonyStatusHttp = :pDokPotwierdzonyStatusHttp, "
        "DokPotwierdzonyStatusHttpOpis = :pDokPotwierdzonyStatusHttpOpis, "
        "DokPotwierdzonyStatus = :pDokPotwierdzonyStatus, DokPotwierdzonyStatusOpis = :pDokPotwierdzonyStatusOpis, "
        "DokPotwierdzonyKod = :pDokPotwierdzonyKod WHERE idDok = :pidDok"));
    query.SetParams({dok.DokPotwierdzony(), DateOrNull(dok.DokPotwierdzony(), dok.DokPotwierdzonyData()),
                     dok.DokPotwierdzonyStatusHttp(), dok.DokPotwierdzonyStatusHttpOpis(),
                     dok.DokPotwierdzonyStatus(), dok.DokPotwierdzonyStatusOpis(), 0, dok.IdDok()});
    query.ExecSQL();
}

// Deletes any earlier UPO attachment row of the document outside a transaction. It then inserts a
// new header row and takes its id inside a transaction, and AttachementsAddFile stores the bytes
// afterwards. When the insert does not report exactly one row, idZal stays -1, which matches no
// row, so no bytes are written.
void TDokumenty::AttachementsAddUPO(TDokument& pDok)
{
    TDBQuery& query = fDM.UQWrk();
    query.Close();
    query.SetSQL(QStringLiteral(
        "DELETE FROM DokumentZalacznik WHERE (ZalIdDok = :pIdDok) AND (ZalSymbolNazwa = :pSymbol)"));
    query.SetParams({pDok.IdDok(), DokZalXMLUPO});
    query.ExecSQL();

    TSqlConnection& connection = fDM.DM().UConn();
    qint64 idZal = -1;
    {
        TSqlTransaction transaction(connection);
        query.SetSQL(QStringLiteral("INSERT INTO DokumentZalacznik (ZalIdDok, ZalSymbolNazwa, ZalPlikRozszerzenie) "
                                    "VALUES(:pIdDok,:pSymbol,:pRozszerzenie);"));
        query.SetParams({pDok.IdDok(), DokZalXMLUPO, QStringLiteral("xml")});
        // The id is read before Commit, on the same connection that ran the insert.
        if (query.ExecSQL() == 1)
            idZal = connection.LastInsertId();
        transaction.Commit();
    }
    AttachementsAddFile(pDok, idZal);
}

// Writes the bytes only when exactly one attachment row has the id, and does so in its own
// transaction.
void TDokumenty::AttachementsAddFile(TDokument& pDok, qint64 idZal)
{
    TDBQuery& query = fDM.UQWrk();
    query.Close();
    query.SetSQL(QStringLiteral("SELECT idZal, ZalPlik FROM DokumentZalacznik WHERE (idZal=:pIdZal);"));
    query.SetParams({idZal});
    query.Open();
    const bool oneRow = query.RecordCount() == 1;
    query.Close();
    if (!oneRow)
        return;
    TSqlTransaction transaction(fDM.DM().UConn());
    query.SetSQL(QStringLiteral("UPDATE DokumentZalacznik SET ZalPlik = :pZalPlik WHERE idZal = :pIdZal"));
    // An empty receipt is stored as an empty file, not as a missing one.
    query.SetParams({QVariant(pDok.UPO().isNull() ? QByteArray("") : pDok.UPO()), idZal});
    query.ExecSQL();
    transaction.Commit();
}

void TDokumenty::DrukujUPO(TDokActionGrid& pGrd)
{
    DrukujUPOLista(&pGrd);
}

// An empty list does nothing. The grid overload has no such check and goes straight to
// DrukujUPOLista.
void TDokumenty::DrukujUPO()
{
    if (Count() == 0)
        return;
    DrukujUPOLista(nullptr);
}

// Builds one combined preview: each document's UPO is added, prepared and appended, and the whole
// result is shown once after the loop. A failure for one document is caught so the rest still
// print: its progress text gets " ... błąd" and its row is marked as an error.
void TDokumenty::DrukujUPOLista(TDokActionGrid* pGrd)
{
    // Printing from the list without a grid always shows the progress window.
    TDokOperationFrame frame(pGrd == nullptr || Count() > 1, QStringLiteral("Przygotowanie podglądu wydruku"),
                             DrukujPauseMs);
    TDokUPOPrinter& printer = UPOPrinter();
    // Starting at -1 means a failure in Clear or ClearReport, before the loop began, marks no row.
    qsizetype i = -1;
    try {
        printer.Clear();
        printer.ClearReport();
        for (i = 0; i < Count(); ++i) {
            const TDokument& dok = *GetItem(i);
            const QString progress = DokumentNrText(i + 1, Count());
            try {
                printer.AddToDataListUPO(dok.UPO(), dok.PlatNazwImieNazwa(), dok.OsobaNIP(), dok.DokKodFormularza(),
                                         dok.DokOkres());
                printer.PreparedAdd();
                printer.PreparedPreview(false, false);
                printer.ClearPrintDataList();
                frame.Progress(progress);
                if (pGrd != nullptr)
                    MarkRow(*pGrd, i, DokImage(false, dieDone));
            } catch (const std::exception&) {
                printer.ClearPrintDataList();
                frame.Progress(progress + QStringLiteral(" ... błąd"));
                if (pGrd != nullptr)
                    MarkRow(*pGrd, i, DokImage(false, dieError));
            }
        }
        // Reset so that a failure while showing the finished preview marks no row.
        i = -1;
        printer.ShowPreparedReport();
        printer.ClearAfterPreparedPreview();
        printer.Clear();
    } catch (const std::exception& e) {
        // Without a grid the original exception goes on unchanged. With a grid the progress window
        // is closed, the row that was being handled is marked, and the text is rethrown as
        // Exception.
        printer.ClearPrintDataList();
        printer.ClearAfterPreparedPreview();
        if (pGrd == nullptr) {
            printer.Clear();
            throw;
        }
        frame.Close();
        if (i >= 0 && i < Count())
            MarkRow(*pGrd, i, DokImage(false, dieError));
        throw Exception(QString::fromUtf8(e.what()));
    }
}

// Prints a single document with the busy cursor but no progress window; a null document throws
// before the printer is touched. The preview is prepared only when the data list got an entry.
void TDokumenty::DrukujUPO(TDokument* pDok)
{
    if (pDok == nullptr)
        throw Exception(QStringLiteral("Wydruk niemożliwy - nie ustawiono obiektu pDok."));
    TDokOperationFrame frame(false, QString(), 0);
    TDokUPOPrinter& printer = UPOPrinter();
    try {
        printer.Clear();
        printer.ClearReport();
        printer.AddToDataListUPO(pDok->UPO(), pDok->PlatNazwImieNazwa(), pDok->OsobaNIP(), pDok->DokKodFormularza(),
                                 pDok->DokOkres());
        if (printer.PrintDataCount() > 0) {
            printer.PreparedAdd();
            printer.PreparedPreview(true, true);
        }
        printer.Clear();
        printer.ClearAfterPreparedPreview();
    } catch (const std::exception& e) {
        printer.Clear();
        printer.ClearAfterPreparedPreview();
        throw Exception(QString::fromUtf8(e.what()));
    }
}

// Each document gets its own transaction: the connection is checked without being opened (the
// header's EnsureConnected refuses a closed one), the step runs and the transaction commits, then
// the row is marked done. The first failure stops the loop, and earlier documents stay committed.
// The row is marked as an error and onFailure receives the document, its index and the message.
// The exception is not passed on, and only std::exception is caught.
void TDokumenty::RunPerDocument(TDokActionGrid& pGrd, const QString& title,
                                const std::function<void(TDBQuery& query, const TDokument& dok)>& step,
                                const std::function<void(const TDokument* dok, qsizetype position,
                                                         const QString& error)>& onFailure)
{
    TDokOperationFrame frame(Count() > 1, title, ZmianyPauseMs);
    TDBQuery& query = fDM.UQWrk();
    qsizetype i = 0;
    const TDokument* dok = nullptr;
    try {
        for (i = 0; i < Count(); ++i) {
            // Reset before GetItem, so a failure there is reported by position and never under the
            // previous document's id.
            dok = nullptr;
            dok = GetItem(i);
            fDM.DM().EnsureConnected(false);
            TSqlTransaction transaction(fDM.DM().UConn());
            step(query, *dok);
            transaction.Commit();
            frame.Progress(DokumentNrText(i + 1, Count()));
            MarkRow(pGrd, i, DokImage(false, dieDone));
        }
        query.Close();
    } catch (const std::exception& e) {
        query.Close();
        frame.Close();
        // Guards the case where the loop finished and only the final Close threw, which leaves i
        // equal to Count.
        if (i < Count())
            MarkRow(pGrd, i, DokImage(false, dieError));
        if (onFailure)
            onFailure(dok, i, QString::fromUtf8(e.what()));
    }
}

// An empty list returns before any progress window appears. Attachments are deleted before the
// document row, both inside the same per-document transaction.
void TDokumenty::Usun(TDokActionGrid& pGrd)
{
    if (Count() == 0)
        return;
    RunPerDocument(
        pGrd, QStringLiteral("Usuwanie dokumentów"),
        [](TDBQuery& query, const TDokument& dok) {
            query.SetSQL(QStringLiteral("DELETE FROM DokumentZalacznik WHERE ZalIdDok = :pZalIdDok"));
            query.SetParams({dok.IdDok()});
            query.ExecSQL();
            query.SetSQL(QStringLiteral("DELETE FROM DokumentNew WHERE idDok = :pidDok"));
            query.SetParams({dok.IdDok()});
            query.ExecSQL();
        },
        [](const TDokument* dok, qsizetype position, const QString& error) {
            ShowOperationFailure(
                dok, position,
                QStringLiteral("Próba usunięcia dokumentu o identyfikatorze %1 wywołała nieprzewidziany wyjątek."),
                QStringLiteral("Próba usunięcia dokumentu nr %1 na liście dokumentów wywołała nieprzewidziany wyjątek."),
                error);
        });
}

// An open SQLite transaction (autocommit reports 0) makes the operation refuse outright, because
// each document below opens a transaction of its own and SQLite cannot begin one inside another.
void TDokumenty::Anuluj(TDokActionGrid& pGrd)
{
    TSqlConnection& connection = fDM.DM().UConn();
    if (connection.IsOpen() && sqlite3_get_autocommit(connection.Handle()) == 0) {
        ShowTaskMessage(UwagaInstruction,
                        QStringLiteral("Operacja nie może zostać wykonana w tej chwili, ponieważ jest już aktywna "
                                       "niedokończona transakcja."),
                        QString(), VantorTitle, 0, kmiError);
        return;
    }
    // A failure shows only in the row's picture.
    RunPerDocument(
        pGrd, QStringLiteral("Anulowanie informacji o wysyłce"),
        [](TDBQuery& query, const TDokument& dok) {
            // Removes only the UPO attachment and keeps the original JPK.
            query.SetSQL(QStringLiteral("DELETE FROM DokumentZalacznik WHERE ") +
                         QStringLiteral("(ZalIdDok = :pIdDok) AND (ZalSymbolNazwa = :pZalSymbol_UPO)"));
            query.SetParams({dok.IdDok(), DokZalXMLUPO});
            query.ExecSQL();
            // All sending and confirmation columns go back to their initial values: false flags,
            // NULL dates, zero codes, empty texts. Only the database changes, and the documents in
            // memory keep their values.
            query.SetSQL(
                QStringLiteral("UPDATE DokumentNew SET DokPodpisany = :pDokPodpisany, DokBramkaTest = :pDokBramkaTest, "
                               "DokWyslanyId = :pDokWyslanyId, DokWyslany = :pDokWyslany, "
                               "DokWyslanyData = :pDokWyslanyData, DokWyslanyStatusHttp = :pDokWyslanyStatusHttp, "
                               "DokWyslanyStatusHttpOpis = :pDokWyslanyStatusHttpOpis, "
                               "DokWyslanyStatus = :pDokWyslanyStatus, DokWyslanyStatusOpis = :pDokWyslanyStatusOpis, "
                               "DokPotwierdzony = :pDokPotwierdzony, DokPotwierdzonyData = :pDokPotwierdzonyData, "
                               "DokPotwierdzonyStatusHttp = :pDokPotwierdzonyStatusHttp, "
                               "DokPotwierdzonyStatusHttpOpis = :pDokPotwierdzonyStatusHttpOpis, "
                               "DokPotwierdzonyStatus = :pDokPotwierdzonyStatus, "
                               "DokPotwierdzonyStatusOpis = :pDokPotwierdzonyStatusOpis, "
                               "DokPotwierdzonyKod = :pDokPotwierdzonyKod WHERE ") +
                QStringLiteral("idDok = :pIdDok"));
            const QVariant noDate;
            // Seventeen values in placeholder order, the last one being the document id.
            query.SetParams({false, false, QString(), false, noDate, 0, QString(), QString(), QString(), false, noDate,
                             0, QString(), QString(), QString(), 0, dok.IdDok()});
            query.ExecSQL();
        },
        nullptr);
}

// Sets only the archive flag; the row and its attachments stay.
void TDokumenty::DoArchiwum(TDokActionGrid& pGrd)
{
    if (Count() == 0)
        return;
    RunPerDocument(
        pGrd, QStringLiteral("Przenoszenie dokumentów do archiwum"),
        [](TDBQuery& query, const TDokument& dok) {
            query.SetSQL(QStringLiteral("UPDATE DokumentNew SET DokArch = 1 WHERE idDok = :pidDok"));
            query.SetParams({dok.IdDok()});
            query.ExecSQL();
        },
        [](const TDokument* dok, qsizetype position, const QString& error) {
            ShowOperationFailure(
                dok, position,
                QStringLiteral("Próba przeniesienia do archiwum dokumentu o identyfikatorze %1 wywołała "
                               "nieprzewidziany wyjątek."),
                QStringLiteral("Próba przeniesienia do archiwum dokumentu nr %1 na liście dokumentów wywołała "
                               "nieprzewidziany wyjątek."),
                error);
        });
}

namespace {

// The row index is 0-based, while the error names it 1-based. The cursor walks from First with
// Next, so the cost grows with the row index.
void MoveToRow(TDBQuery& dataSet, qsizetype row)
{
    if (row < 0 || row >= dataSet.RecordCount())
        throw EKLDBError(QStringLiteral("Wybrany wiersz %1 nie istnieje.").arg(row + 1));
    dataSet.First();
    for (qsizetype k = 0; k < row; ++k)
        dataSet.Next();
}

// A document of the current row with the files the operation needs.
std::unique_ptr<TDokument> DokumentFromRow(TDBQuery& dataSet, TDokumentyDBHelperDM& dm, bool bJPK, bool bUPO)
{
    auto dok = std::make_unique<TDokument>();
    dok->GetFromDBRow(dataSet, true);
    if (bJPK)
        dok->GetAttachementFromDB(dm, DokZalXMLOryginal);
    // The UPO is loaded only for confirmed documents.
    if (bUPO && dok->DokPotwierdzony())
        dok->GetAttachementFromDB(dm, DokZalXMLUPO);
    return dok;
}

}  // namespace

// Null entries are skipped. Each copy reloads its files from the database by the copied id, and
// the UPO only when the document is confirmed. Any std::exception gives false.
bool GetSelectedOutlookDokumenty(const QList<const TDokument*>& selectedItems, TDokumenty& target)
{
    try {
        target.Clear();
        for (const TDokument* item : selectedItems) {
            if (item == nullptr)
                continue;
            auto dok = std::make_unique<TDokument>();
            dok->CopyFrom(*item);
            dok->GetAttachementFromDB(target.DBHelper(), DokZalXMLOryginal);
            if (item->DokPotwierdzony())
                dok->GetAttachementFromDB(target.DBHelper(), DokZalXMLUPO);
            target.Add(std::move(dok));
            return true;
        }
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// Acts only when exactly one row is selected; otherwise the list stays empty and the result is
// false. The dataset's cursor is left on the selected row.
bool GetSelectedGridDokument(TDBQuery& dataSet, const QList<qsizetype>& selectedRows, TDokumenty& target)
{
    try {
        target.Clear();
        if (selectedRows.size() == 1) {
            MoveToRow(dataSet, selectedRows.first());
            target.Add(DokumentFromRow(dataSet, target.DBHelper(), true, true));
        }
        return target.Count() > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Moves through the selected rows in the order given and then returns the cursor to the record it
// was on, found by its idDok. On any failure the list is cleared, so no partial selection is
// returned.
bool GetSelectedGridDokumenty(TDBQuery& dataSet, const QList<qsizetype>& selectedRows, TDokumenty& target, bool bJPK,
                              bool bUPO)
{
    try {
        target.Clear();
        if (!dataSet.Active() || selectedRows.isEmpty())
            return false;
        const QString idField = QStringLiteral("idDok");
        // A negative RecNo means there was no current record, so there is nothing to return to.
        const bool onRow = dataSet.RecNo() >= 0;
        const qint64 currentId = onRow ? dataSet.AsInteger(idField) : 0;
        for (const qsizetype row : selectedRows) {
            MoveToRow(dataSet, row);
            target.Add(DokumentFromRow(dataSet, target.DBHelper(), bJPK, bUPO));
        }
        if (onRow)
            dataSet.Locate(idField, currentId);
        return target.Count() > 0;
    } catch (const std::exception&) {
        target.Clear();
        return false;
    }
}
