/*
 * Loads one JPK document from a file or a stream and, when it is a JPK, reads its header and
 * taxpayer block into the object's fields. The fields are then copied into the TXMLInfo record,
 * which builds the names, identifiers and description shown for the document. A load runs Clear,
 * then the document parse, then LoadLoaded, which calls IsJPK and SetFields; SetFields calls
 * ClearFields, ReadFields and, only for a complete header, SetInfoFromFile. Exceptions become load
 * codes with a message in fLastErrStr. Validation runs separately on the loaded text, and a table
 * maps a form, system code, variant and version to its schema file.
 */
#include "jpk/JPKXml.h"

#include "foundation/KalderFunParms.h"

#include <QDate>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>

namespace {

// Line breaks of the description are line feed then carriage return, the order the screens and
// stored descriptions have always had.
const QString DescriptionBreak = QStringLiteral("\n\r");

// Both the load methods and LoadLoaded start their fLastErrStr messages with these prefixes, so
// each message names the method that failed.
const QString FromFilePrefix = QStringLiteral("Nieudane wywołanie metody .LoadFromFile : ");
const QString FromStreamPrefix = QStringLiteral("Nieudane wywołanie metody .LoadFromStream : ");

// Raised by a header value the reader cannot use (a number or date that does not parse): the
// fields read so far are then dropped.
class EKLJPKField : public Exception
{
public:
    using Exception::Exception;
};

// A field is looked for below the start element; "required" fails the header when it is missing
// or, with nonEmpty, when its text is empty. Returns whether the requirement holds.
bool ReadField(xmlNode* start, const QString& path, QString& value, bool required, bool nonEmpty)
{
    // A missing node leaves value untouched and passes only when not required. An empty text fails
    // only when both required and nonEmpty are set: with required true and nonEmpty false, an
    // empty element still returns true.
    const xmlNode* node = FindNodeByPath(start, path);
    if (node == nullptr)
        return !required;
    value = NodeText(node);
    return !(required && nonEmpty && value.isEmpty());
}

// The text is trimmed before parsing, so " 3 " gives 3 while an empty text throws. The EKLJPKField
// thrown here is caught in SetFields, which then clears every field read so far.
int NumberOf(const QString& text, const QString& field)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    if (!ok)
        throw EKLJPKField(QStringLiteral("Wartość pola %1 nie jest liczbą: „%2”.").arg(field, text));
    return number;
}

// Reads a yyyy-MM-dd date and writes it as yy-MM-dd, dropping the century; the period text is
// built from these shortened dates.
QString ShortDate(const QString& text, const QString& field)
{
    const QDate date = QDate::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        throw EKLJPKField(QStringLiteral("Wartość pola %1 nie jest datą: „%2”.").arg(field, text));
    return date.toString(QStringLiteral("yy-MM-dd"));
}

// Tells a missing attribute (present false, empty string) apart from one whose value is empty
// (present true), which ReadFields needs for wersjaSchemy and kodSystemowy.
QString AttributeText(const xmlNode* node, const char* name, bool& present)
{
    TXmlCharHandle value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
    present = value != nullptr;
    return present ? QString::fromUtf8(reinterpret_cast<const char*>(value.get())) : QString();
}

// A domestic person gets "Nazwisko ImiePierwsze", and a foreign person gets it only when
// foreignIsPerson is set. A legal entity gets PelnaNazwa, and any other Typ leaves NazwImieNazwa
// as it was.
void SetDisplayName(TPodmiotInfo& subject, bool foreignIsPerson)
{
    if (subject.Typ == ptOsobaFizyczna || (foreignIsPerson && subject.Typ == ptOsobaFizycznaZagraniczna))
        subject.NazwImieNazwa = subject.Nazwisko + QLatin1Char(' ') + subject.ImiePierwsze;
    else if (subject.Typ == ptOsobaNiefizyczna)
        subject.NazwImieNazwa = subject.PelnaNazwa;
}

// Exactly one of NIP, PESEL and IdZagr must be filled for Numer to be shown. For example, NIP and
// PESEL both filled gives filled == 2, so Numer is cleared and NumerIsNIP becomes false.
void SetShownNumber(TPodmiotInfo& subject)
{
    const int filled = int(!subject.NIP.isEmpty()) + int(!subject.PESEL.isEmpty()) + int(!subject.IdZagr.isEmpty());
    if (filled != 1) {
        subject.Numer.clear();
        subject.NumerIsNIP = false;
        return;
    }
    subject.NumerIsNIP = !subject.NIP.isEmpty();
    subject.Numer = !subject.NIP.isEmpty() ? subject.NIP : !subject.PESEL.isEmpty() ? subject.PESEL : subject.IdZagr;
}

QString FileNameOnly(const QString& path)
{
    // Takes the later of the two separator kinds, so "a\b/c.xml" gives "c.xml"; with no separator
    // lastIndexOf gives -1 and mid(0) returns the whole path.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

// A nullptr System or Version matches any value; Form, Variant and File are always compared or
// used.
struct TSchemaFileRow
{
    const char* Form;
    const char* System;   // nullptr: any
    int Variant;
    const char* Version;  // nullptr: any
    const char* File;
};

// GetSchemaFileName returns the file of the first matching row, so row order decides between
// overlapping rows; several variants can share one file, as JPK_EWP variants 2 and 3 do.
const TSchemaFileRow SchemaFiles[] = {
    {"JPK_EWP", nullptr, 1, "1-0", "Schemat_JPK_EWP(1)_v1-0.xsd"},
    {"JPK_EWP", nullptr, 2, "1-1", "Schemat_JPK_EWP(2)_v1-1.xsd"},
    {"JPK_EWP", nullptr, 3, "1-1", "Schemat_JPK_EWP(2)_v1-1.xsd"},
    {"JPK_FA", nullptr, 1, "1-0", "Schemat_JPK_FA(1)_v1-0.xsd"},
    {"JPK_FA", nullptr, 2, "1-0", "Schemat_JPK_FA(2)_v1-0.xsd"},
    {"JPK_FA", nullptr, 3, "1-0", "Schemat_JPK_FA(3)_v1-0.xsd"},
    {"JPK_FA", nullptr, 4, "1-0", "Schemat_JPK_FA(4)_v1-0.xsd"},
    {"JPK_KR", nullptr, 1, "1-0", "Schemat_JPK_KR(1)_v1-0.xsd"},
    {"JPK_MAG", nullptr, 1, "1-0", "Schemat_JPK_MAG(1)_v1-0.xsd"},
    {"JPK_PKPIR", nullptr, 1, "1-0", "Schemat_JPK_PKPIR(1)_v1-0.xsd"},
    {"JPK_PKPIR", nullptr, 2, "1-0", "Schemat_JPK_PKPIR(2)_v1-0.xsd"},
    {"JPK_VAT", "JPK_VAT", 1, nullptr, "Schemat_JPK_VAT(1)_v1-0.xsd"},
    {"JPK_VAT", "JPK_VAT", 2, nullptr, "Schemat_JPK_VAT(2)_v1-0.xsd"},
    {"JPK_VAT", "JPK_VAT", 3, "", "Schemat_JPK_VAT(3)_v1-0.xsd"},
    {"JPK_VAT", "JPK_VAT", 3, "1-0", "Schemat_JPK_VAT(3)_v1-0.xsd"},
    {"JPK_VAT", "JPK_VAT", 3, "1-1", "Schemat_JPK_VAT(3)_v1-1.xsd"},
    {"JPK_VAT", "JPK_V7K", 1, "1-1", "Schemat_JPK_V7K(1)_v1-1.xsd"},
    {"JPK_VAT", "JPK_V7K", 1, "1-2E", "Schemat_JPK_V7K(1)_v1-2E.xsd"},
    {"JPK_VAT", "JPK_V7K", 2, "1-0E", "Schemat_JPK_V7K(2)_v1-0E.xsd"},
    {"JPK_VAT", "JPK_V7M", 1, "1-1", "Schemat_JPK_V7M(1)_v1-1.xsd"},
    {"JPK_VAT", "JPK_V7M", 1, "1-2E", "Schemat_JPK_V7M(1)_v1-2E.xsd"},
    {"JPK_VAT", "JPK_V7M", 2, "1-0E", "Schemat_JPK_V7M(2)_v1-0E.xsd"},
    {"JPK_WB", nullptr, 1, "1-0", "Schemat_JPK_WB(1)_v1-0.xsd"},
};

} // namespace

QString GetSchemaFileName(const QString& kodFormularza, const QString& kodSystemowy, const QString& wersjaSchemy,
                          int wariantFormularza)
{
    const QString form = kodFormularza.trimmed();
    // Only the part of the system code before its first blank is compared, so "JPK_V7M (2)" is
    // matched as "JPK_V7M".
    const QString system = kodSystemowy.trimmed().section(QLatin1Char(' '), 0, 0);
    const QString version = wersjaSchemy.trimmed();
    // For example, form "JPK_VAT", system "JPK_V7M (2)", variant 2 and version "1-0E" stop at the
    // row whose file is "Schemat_JPK_V7M(2)_v1-0E.xsd".
    for (const TSchemaFileRow& row : SchemaFiles) {
        if (form == QLatin1String(row.Form) && (row.System == nullptr || system == QLatin1String(row.System))
            && wariantFormularza == row.Variant && (row.Version == nullptr || version == QLatin1String(row.Version)))
            return QString::fromLatin1(row.File);
    }
    return QString();
}

QString GetSchemaFilePath(const QString& kodFormularza, const QString& kodSystemowy, const QString& wersjaSchemy,
                          int wariantFormularza)
{
    // When no row matches, the name is empty and the result is the Schemas folder path itself.
    return AppDir() + QStringLiteral("Schemas/")
           + GetSchemaFileName(kodFormularza, kodSystemowy, wersjaSchemy, wariantFormularza);
}

// ---- TPodmiotInfo ----------------------------------------------------------------------------

TPodmiotInfo::TPodmiotInfo()
{
    Clear();
}

void TPodmiotInfo::Clear()
{
    Typ = ptBrak;
    NIP.clear();
    PESEL.clear();
    REGON.clear();
    IdZagr.clear();
    IdZagrRodz = nipzNiezdef;
    NazwImieNazwa.clear();
    Info.clear();
    Numer.clear();
    // After Clear, NumerIsNIP is true even though Numer is empty; SetShownNumber sets it false
    // when the count of filled identifiers is not one.
    NumerIsNIP = true;
    PelnaNazwa.clear();
    Nazwisko.clear();
    ImiePierwsze.clear();
    Ulica.clear();
    NrDomu.clear();
    NrLokalu.clear();
    Miejscowosc.clear();
    KodPocztowy.clear();
    Poczta.clear();
}

// ---- TXMLInfo --------------------------------------------------------------------------------

TXMLInfo::TXMLInfo()
{
    Clear();
}

// Ids and statuses use -1 for "none". ViewDocType is not reset here, so it keeps its value across
// Clear.
void TXMLInfo::Clear()
{
    ShortDescription.clear();
    XMLFileName.clear();
    DBFieldName.clear();
    fromDB = false;
    fromArch = false;
    JPKPlat.Clear();
    JPKDokPod.Clear();
    JPKidDok = -1;
    JPKidPlat = -1;
    JPKDokKodFormularza.clear();
    JPKDokOkres.clear();
    JPKDokCelZlozenia = czUndefined;
    JPKDokKolejnaWersja = 0;
    JPKHasOriginal = false;
    JPKPodpisany = false;
    JPKWyslany = false;
    JPKWyslanyData = QDateTime();
    JPKWyslanyId.clear();
    JPKWyslanyStatus = -1;
    JPKWyslanyStatusOpis.clear();
    JPKPotwierdzony = false;
    JPKPotwierdzonyData = QDateTime();
    JPKPotwierdzonyStatus = -1;
    JPKPotwierdzonyStatusOpis.clear();
    JPKDokBramkaTest = false;
}

QString TXMLInfo::TrimmedNIP(const QString& sNIP)
{
    QString text = sNIP;
    // Removes every whitespace character and dash, so "12-34 5" becomes "12345".
    static const QRegularExpression blanksAndDashes(QStringLiteral("[\\s-]"));
    return text.remove(blanksAndDashes);
}

void TXMLInfo::SetBasicFields()
{
    // Names and shown numbers are set first because the description below reads NazwImieNazwa and
    // Numer. A foreign person is named only for JPKDokPod. With Typ left at ptBrak, as ReadFields
    // leaves it, the names set while reading stay unchanged.
    SetDisplayName(JPKPlat, false);
    SetDisplayName(JPKDokPod, true);
    SetShownNumber(JPKPlat);
    SetShownNumber(JPKDokPod);

    QString description;
    if (!XMLFileName.isEmpty())
        description += QStringLiteral("Plik: ") + FileNameOnly(XMLFileName) + DescriptionBreak;
    description += QStringLiteral("Płatnik: ") + JPKPlat.NazwImieNazwa + DescriptionBreak;
    description += QStringLiteral("Nr ident.: ") + JPKPlat.Numer;
    // The label follows the first filled identifier in the order NIP, PESEL, IdZagr, even when
    // SetShownNumber cleared Numer because several were filled. With no NrIdPodtZagrNames the
    // foreign label is "NONE".
    if (!JPKPlat.NIP.isEmpty())
        description += QStringLiteral(" (NIP)");
    else if (!JPKPlat.PESEL.isEmpty())
        description += QStringLiteral(" (PESEL)");
    else if (!JPKPlat.IdZagr.isEmpty())
        description += QStringLiteral(" (%1)").arg(NrIdPodtZagrNames ? NrIdPodtZagrNames->Name(JPKPlat.IdZagrRodz)
                                                                     : QStringLiteral("NONE"));
    else
        description += QStringLiteral(" (nierozpoznany typ identyfikatora)");
    // The period line appears only with a form code, but the purpose text is always appended, so
    // without a form code it follows the identifier line.
    if (!JPKDokKodFormularza.isEmpty())
        description += DescriptionBreak + JPKDokKodFormularza + QStringLiteral(" za okres: ") + JPKDokOkres;
    switch (JPKDokCelZlozenia) {
    case czZlozenie:
        description += QStringLiteral(" (złożenie deklaracji)");
        break;
    case czKorekta:
        description += QStringLiteral(" (korekta deklaracji)");
        break;
    // czBrak and czUndefined both land here and get the same text.
    default:
        description += QStringLiteral(" (nieznany lub nierozpoznany cel złożenia)");
        break;
    }
    ShortDescription = description;
}

// ---- TKLXMLJPK -------------------------------------------------------------------------------

TKLXMLJPK::TKLXMLJPK()
    : fDocument(std::make_unique<TKLXml>()),
      fDocumentInfo(std::make_unique<TXMLInfo>()),
      fValidatorWrk(std::make_unique<TKLXMLSAXValidator>())
{
}

TKLXMLJPK::~TKLXMLJPK() = default;

void TKLXMLJPK::SetXMLFileName(const QString& value)
{
    fXMLFileName = value;
    fDocumentInfo->XMLFileName = value;
    // fromDB follows whichever of SetXMLFileName and SetDBFieldName was called last.
    fDocumentInfo->fromDB = false;
}

void TKLXMLJPK::SetDBFieldName(const QString& value)
{
    fDBFieldName = value;
    fDocumentInfo->DBFieldName = value;
    fDocumentInfo->fromDB = true;
}

bool TKLXMLJPK::IsEmptyDoc() const
{
    return fDocument->Root() == nullptr;
}

bool TKLXMLJPK::IsJPK() const
{
    xmlNode* root = fDocument->Root();
    if (root == nullptr)
        return false;
    // The root name check comes first; the path search is the fallback for roots whose name lacks
    // "JPK".
    if (NodeName(root).contains(QLatin1String("JPK")))
        return true;
    return FindNodeByPath(root, QStringLiteral("JPK")) != nullptr;
}

const TKLObjectList<TKLXMLSAXParseError>& TKLXMLJPK::ValidityParseErrList() const
{
    return fValidatorWrk->ParseErrList();
}

int TKLXMLJPK::ValidityErrorsCount() const
{
    return fValidatorWrk->ErrorsCount();
}

int TKLXMLJPK::ValidityFatalErrorsCount() const
{
    return fValidatorWrk->FatalErrorsCount();
}

int TKLXMLJPK::ValidityWarningsCount() const
{
    return fValidatorWrk->WarningsCount();
}

// Resets the document, its info, the fields and the validator output. fLoadFromFileResult -1 means
// no load has been tried. SetXMLFileName with an empty name also clears fromDB. Any std::exception
// turns into a false return with a message.
bool TKLXMLJPK::Clear()
{
    try {
        fDocument->Clear();
        fDocumentInfo->Clear();
        fLastErrStr.clear();
        fLoadFromFileResult = -1;
        SetXMLFileName(QString());
        ClearFields();
        fValidity = vrNone;
        fValidityExc.clear();
        fValidatorWrk->ClearOutput();
        return true;
    } catch (const std::exception& e) {
        fLastErrStr = QStringLiteral("Nieudane wywołanie metody .Clear : ") + QString::fromUtf8(e.what());
        return false;
    }
}

quint8 TKLXMLJPK::LoadFromFile(const QString& sPath)
{
    try {
        // Clear comes first so a failed load leaves no fields of an earlier document. The path is
        // then stored, so it stays known even when the load fails.
        Clear();
        SetXMLFileName(sPath);
        // A missing path or one that is not a regular file gives LoadNoInput without any parse
        // attempt. Parse exceptions fall to the catch and give LoadException.
        if (!QFileInfo(sPath).isFile()) {
            fLastErrStr = FromFilePrefix + QStringLiteral("Nie odnaleziono pliku ") + sPath;
            fLoadFromFileResult = LoadNoInput;
            return LoadNoInput;
        }
        fDocument->LoadFromFile(sPath);
        fLoadFromFileResult = LoadLoaded(QStringLiteral("Wczytany plik nie jest deklaracją"), FromFilePrefix);
    } catch (const std::exception& e) {
        fLastErrStr = FromFilePrefix + QString::fromUtf8(e.what());
        fLoadFromFileResult = LoadException;
    }
    return quint8(fLoadFromFileResult);
}

quint8 TKLXMLJPK::LoadFromStream(QIODevice* pStream)
{
    try {
        Clear();
        // A null, closed or empty stream gives LoadNoInput.
        if (pStream == nullptr || !pStream->isOpen() || pStream->size() <= 0) {
            fLastErrStr = FromStreamPrefix + QStringLiteral("nieustawiony lub pusty strumień wejściowy");
            fLoadFromFileResult = LoadNoInput;
            return LoadNoInput;
        }
        // Rewinding lets a stream that was already read, or written, be loaded whole from its
        // start.
        if (!pStream->seek(0))
            throw EKLXmlError(QStringLiteral("Nie można przewinąć strumienia wejściowego na początek."));
        fDocument->LoadFromStream(*pStream);
        fLoadFromFileResult =
            LoadLoaded(QStringLiteral("Strumień wejściowy nie zawierał poprawnego pliku JPK"), FromStreamPrefix);
    } catch (const std::exception& e) {
        fLastErrStr = FromStreamPrefix + QString::fromUtf8(e.what());
        fLoadFromFileResult = LoadException;
    }
    return quint8(fLoadFromFileResult);
}

// Returns LoadNotJPK before any field is read when IsJPK fails, and LoadHeaderIncomplete when
// SetFields reports a missing or empty required field.
quint8 TKLXMLJPK::LoadLoaded(const QString& notJpkText, const QString& failurePrefix)
{
    if (!IsJPK()) {
        fLastErrStr = failurePrefix + notJpkText;
        return LoadNotJPK;
    }
    if (!SetFields()) {
        fLastErrStr = failurePrefix + QStringLiteral("Nie udało się ustawić pól obiektu");
        return LoadHeaderIncomplete;
    }
    return LoadOk;
}

bool TKLXMLJPK::RefreshFields()
{
    return SetFields();
}

bool TKLXMLJPK::ClearFields()
{
    try {
        fKodFormularza.clear();
        fWersjaSchemy.clear();
        fKodSystemowy.clear();
        fWariantFormularza = 0;
        fDataWytworzenia.clear();
        fPodmiot1.Clear();
        fPodmiot2.Clear();
        fOkresDekl.clear();
        fCelZlozenia = czUndefined;
        fCelZlozeniaInt = 0;
        fValidity = vrNone;
        fValidityExc.clear();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Fields are cleared before reading so no value of an earlier document survives. A header that is
// only incomplete keeps the fields it did read but returns false and leaves DocumentInfo
// untouched. A value that does not parse clears every field.
bool TKLXMLJPK::SetFields()
{
    fLastErrStr.clear();
    if (IsEmptyDoc() || !IsJPK()) {
        ClearFields();
        return false;
    }
    if (!ClearFields())
        return false;
    try {
        const bool complete = ReadFields();
        if (complete)
            SetInfoFromFile();
        return complete;
    } catch (const EKLJPKField&) {
        ClearFields();
        return false;
    }
}

bool TKLXMLJPK::ReadFields()
{
    xmlNode* root = fDocument->Root();
    // result only accumulates failures, so reading goes on after a missing field and fills as many
    // fields as it can.
    bool result = true;

    // kodSystemowy is read only when wersjaSchemy is present; a missing wersjaSchemy already fails
    // the header.
    if (const xmlNode* code = FindNodeByPath(root, QStringLiteral("Naglowek\\KodFormularza"))) {
        fKodFormularza = NodeText(code);
        bool present = false;
        fWersjaSchemy = AttributeText(code, "wersjaSchemy", present);
        if (!present) {
            result = false;
        } else {
            fKodSystemowy = AttributeText(code, "kodSystemowy", present);
            result = result && present;
        }
        result = result && !fKodFormularza.isEmpty();
    } else {
        result = false;
    }

    QString variant;
    // WariantFormularza must be present and non-empty. A text that is not a number throws instead
    // of returning false.
    if (ReadField(root, QStringLiteral("Naglowek\\WariantFormularza"), variant, true, true))
        fWariantFormularza = NumberOf(variant, QStringLiteral("WariantFormularza"));
    else
        result = false;

    if (!ReadField(root, QStringLiteral("Naglowek\\DataWytworzeniaJPK"), fDataWytworzenia, true, true))
        result = false;

    // The taxpayer, in the first of its forms the file has.
    TPodmiotInfo& payer = fPodmiot1;
    // The taxpayer block is taken in this order: OsobaNiefizyczna, OsobaFizyczna,
    // IdentyfikatorPodmiotu, then Podmiot1 itself. Typ is never set here, so it stays ptBrak.
    if (xmlNode* legal = FindNodeByPath(root, QStringLiteral("JPK\\Podmiot1\\OsobaNiefizyczna"))) {
        // ReadField stands before && result so it still runs after an earlier failure; written the
        // other way round, short-circuiting would skip it.
        result = ReadField(legal, QStringLiteral("NIP"), payer.NIP, true, true) && result;
        payer.Numer = payer.NIP;
        payer.NumerIsNIP = true;
        result = ReadField(legal, QStringLiteral("PelnaNazwa"), payer.PelnaNazwa, true, true) && result;
        payer.NazwImieNazwa = payer.PelnaNazwa;
    } else if (xmlNode* person = FindNodeByPath(root, QStringLiteral("JPK\\Podmiot1\\OsobaFizyczna"))) {
        result = ReadField(person, QStringLiteral("NIP"), payer.NIP, true, true) && result;
        payer.Numer = payer.NIP;
        payer.NumerIsNIP = true;
        result = ReadField(person, QStringLiteral("ImiePierwsze"), payer.ImiePierwsze, true, true) && result;
        result = ReadField(person, QStringLiteral("Nazwisko"), payer.Nazwisko, true, true) && result;
        payer.NazwImieNazwa = payer.Nazwisko + QLatin1Char(' ') + payer.ImiePierwsze;
    } else {
        xmlNode* block = FindNodeByPath(root, QStringLiteral("JPK\\Podmiot1\\IdentyfikatorPodmiotu"));
        if (block == nullptr)
            block = FindNodeByPath(root, QStringLiteral("JPK\\Podmiot1"));
        if (block != nullptr) {
            result = ReadField(block, QStringLiteral("NIP"), payer.NIP, true, true) && result;
            payer.Numer = payer.NIP;
            payer.NumerIsNIP = true;
            result = ReadField(block, QStringLiteral("PelnaNazwa"), payer.PelnaNazwa, true, true) && result;
            payer.NazwImieNazwa = payer.PelnaNazwa;
            ReadField(block, QStringLiteral("REGON"), payer.REGON, false, false);
        } else {
            result = false;
        }
    }

    // A domestic address must contain NrDomu, Miejscowosc and KodPocztowy, though each may be
    // empty. A foreign address needs only Miejscowosc, and a file with no address block does not
    // fail.
    if (xmlNode* address = FindNodeByPath(root, QStringLiteral("JPK\\Podmiot1\\AdresPodmiotu"))) {
        ReadField(address, QStringLiteral("Ulica"), payer.Ulica, false, false);
        ReadField(address, QStringLiteral("NrLokalu"), payer.NrLokalu, false, false);
        ReadField(address, QStringLiteral("Poczta"), payer.Poczta, false, false);
        result = ReadField(address, QStringLiteral("NrDomu"), payer.NrDomu, true, false) && result;
        result = ReadField(address, QStringLiteral("Miejscowosc"), payer.Miejscowosc, true, false) && result;
        result = ReadField(address, QStringLiteral("KodPocztowy"), payer.KodPocztowy, true, false) && result;
    } else if (xmlNode* foreign = FindNodeByPath(root, QStringLiteral("JPK\\Podmiot1\\AdresPodmiotu2"))) {
        ReadField(foreign, QStringLiteral("KodPocztowy"), payer.KodPocztowy, false, false);
        ReadField(foreign, QStringLiteral("Ulica"), payer.Ulica, false, false);
        ReadField(foreign, QStringLiteral("NrDomu"), payer.NrDomu, false, false);
        ReadField(foreign, QStringLiteral("NrLokalu"), payer.NrLokalu, false, false);
        result = ReadField(foreign, QStringLiteral("Miejscowosc"), payer.Miejscowosc, true, false) && result;
    }

    const xmlNode* dateFrom = FindNodeByPath(root, QStringLiteral("JPK\\Naglowek\\DataOd"));
    const xmlNode* dateTo = FindNodeByPath(root, QStringLiteral("JPK\\Naglowek\\DataDo"));
    const xmlNode* year = FindNodeByPath(root, QStringLiteral("JPK\\Naglowek\\Rok"));
    const xmlNode* month = FindNodeByPath(root, QStringLiteral("JPK\\Naglowek\\Miesiac"));
    // Both DataOd and DataDo give "yy-MM-dd/yy-MM-dd". Otherwise Rok and Miesiac give Rok, a slash
    // and the month padded to two digits (Miesiac "3" becomes "03"). Only one of DataOd and DataDo
    // falls through to Rok and Miesiac.
    if (dateFrom != nullptr && dateTo != nullptr) {
        fOkresDekl = ShortDate(NodeText(dateFrom), QStringLiteral("DataOd")) + QLatin1Char('/')
                     + ShortDate(NodeText(dateTo), QStringLiteral("DataDo"));
    } else if (year != nullptr && month != nullptr) {
        fOkresDekl = NodeText(year) + QLatin1Char('/')
                     + QStringLiteral("%1").arg(NumberOf(NodeText(month), QStringLiteral("Miesiac")), 2, 10, QLatin1Char('0'));
    }
    if (fOkresDekl.isEmpty())
        result = false;

    // A number that names no purpose is kept as an unknown purpose: the number itself would be
    // no member of the type, and the import stores the ordinal with the document.
    if (const xmlNode* purpose = FindNodeByPath(root, QStringLiteral("JPK\\Naglowek\\CelZlozenia"))) {
        const int number = NumberOf(NodeText(purpose), QStringLiteral("CelZlozenia"));
        // VAT forms with a variant above 2 use 0 for a filing and 1 to 999 for a correction; all
        // other forms use 1 and 2. For example, a value of 1 gives czKorekta for variant 3 but
        // czZlozenie for variant 2. A missing element gives czBrak without failing the header.
        if (fKodFormularza.contains(QLatin1String("VAT")) && fWariantFormularza > 2)
            fCelZlozenia = number == 0 ? czZlozenie : number >= 1 && number <= 999 ? czKorekta : czUndefined;
        else
            fCelZlozenia = number == 1 ? czZlozenie : number == 2 ? czKorekta : czUndefined;
    } else {
        fCelZlozenia = czBrak;
    }
    // This holds the enum ordinal, not the number in the file: a correction written as 1 is stored
    // as 2, the ordinal of czKorekta.
    fCelZlozeniaInt = int(fCelZlozenia);
    return result;
}

void TKLXMLJPK::SetInfoFromFile()
{
    fDocumentInfo->JPKDokKodFormularza = fKodFormularza;
    // Both subjects of the info record are copied from fPodmiot1; fPodmiot2 is not read here, and
    // SetBasicFields then builds the names and description from these copies.
    fDocumentInfo->JPKPlat = fPodmiot1;
    fDocumentInfo->JPKDokPod = fPodmiot1;
    fDocumentInfo->JPKDokOkres = fOkresDekl;
    fDocumentInfo->JPKDokCelZlozenia = fCelZlozenia;
    fDocumentInfo->SetBasicFields();
}

TKLXMLValidateResult TKLXMLJPK::Validate(const QString& sSchema, TFileSource pSchemaSource)
{
    try {
        // Validates the text of the loaded document passed as a string. The validator fills
        // fValidityExc itself, and any exception it throws becomes vrExc with a message.
        fValidity = fValidatorWrk->Validate(fDocument->Text(), fsString, sSchema, pSchemaSource, fValidityExc);
    } catch (const std::exception& e) {
        fValidity = vrExc;
        fValidityExc = QStringLiteral("Próba sprawdzenia poprawności pliku .xml zakończyła się wyjątkiem: %1.")
                           .arg(QString::fromUtf8(e.what()));
    }
    return fValidity;
}
