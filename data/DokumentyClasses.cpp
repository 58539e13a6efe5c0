#include "data/DokumentyClasses.h"
#include "data/DokumentyDBHelper.h"
#include "foundation/KalderBaseXml.h"
#include "jpk/KLJPK.h"

#include <QBuffer>
#include <QDate>
#include <QLocale>

namespace {

const QString CrLf = QStringLiteral("\r\n");
const QString StatusSeparator = QStringLiteral(" || ");

// Sending times below this count as never set (the day 1000 days after the zero date of the
// stored format).
const QDateTime EarliestSendingTime(QDate(1902, 9, 26), QTime(0, 0));

// " (text)." after a status when the text is there.
QString WithDetail(const QString& value, const QString& detail)
{
    return detail.isEmpty() ? value : value + QStringLiteral(" (") + detail + QStringLiteral(").");
}

}  // namespace

QString DokDateTimeText(const QDateTime& value)
{
    if (!value.isValid())
        return QString();
    return QLocale(QLocale::Polish).toString(value, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

TDokument::TDokument() : fJPKXml(std::make_unique<TKLBaseXml>()) {}

TDokument::~TDokument() = default;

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

void TDokument::GetAttachementFromDB(TDokumentyDBHelperDM& dm, const QString& sSymbol)
{
    QByteArray file;
    dm.GetDocAttachements(file, sSymbol, fIdDok);
    if (sSymbol == DokZalXMLOryginal)
        fJPK = file;
    else if (sSymbol == DokZalXMLUPO)
        fUPO = file;
}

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
    if (fDokPotwierdzonyStatusHttp == 0) {
        potwierdzenie += QStringLiteral("    Wysłany: brak próby pobrania UPO");
    } else {
        if (!fDokPotwierdzony)
            potwierdzenie += QStringLiteral("    Potwierdzony: NIE");
        else if (GatewayStatusUPOCodes().contains(fDokPotwierdzonyStatus, Qt::CaseSensitive))
            potwierdzenie += QStringLiteral("    Potwierdzony: TAK (pobrano UPO)");
        else if (GatewayStatusErrorCodes().contains(fDokPotwierdzonyStatus, Qt::CaseSensitive))
            potwierdzenie += QStringLiteral("    Potwierdzony: TAK (dokument uznano za błędny)");
        else
            potwierdzenie += QStringLiteral("    Potwierdzony: TAK (nierozpoznany status potwierdzenia)");
        potwierdzenie += CrLf;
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
        actions.Include(doacUsun);
        actions.Include(doacAnuluj);
        actions.Exclude(doacDoArchiwum);
    }
    return actions;
}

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
