#pragma once
#include "foundation/KalderXmlValidator.h"
#include "jpk/JPKClasses.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <memory>

class QIODevice;

// Purpose of filing.
enum TCelZlozenia { czUndefined = 0, czZlozenie, czKorekta, czBrak };
// The kind of subject in a subject record (not the vocabulary type of JPKClasses).
enum TPodmiotTyp { ptBlad = 0, ptBrak, ptOsobaFizyczna, ptOsobaNiefizyczna, ptOsobaFizycznaZagraniczna };
// The kind of document being viewed.
enum TViewDocType { dvtNone = 0, dvtDoc, dvtSigned, dvtEnveloped, dvtInfo, dvtUPO };

// One subject of a document: the taxpayer or the subject the document is about.
struct TPodmiotInfo
{
    TPodmiotInfo();
    void Clear();

    TPodmiotTyp Typ;
    QString NIP;
    QString PESEL;
    QString REGON;
    QString IdZagr;
    TNrIdPodtZagr IdZagrRodz;
    QString NazwImieNazwa;
    QString Info;
    QString Numer;
    bool NumerIsNIP;
    QString PelnaNazwa;
    QString Nazwisko;
    QString ImiePierwsze;
    QString Ulica;
    QString NrDomu;
    QString NrLokalu;
    QString Miejscowosc;
    QString KodPocztowy;
    QString Poczta;
};

// What the program shows of a JPK file: its subjects, form, period, purpose and a short
// description, with the sending and receipt state of its document.
class TXMLInfo
{
public:
    TXMLInfo();
    void Clear();
    // Display names, shown identifiers and the description from the fields above them.
    void SetBasicFields();
    // The text without blanks and dashes.
    [[nodiscard]] static QString TrimmedNIP(const QString& sNIP);

    TViewDocType ViewDocType = dvtNone;
    QString ShortDescription;
    QString XMLFileName;
    QString DBFieldName;
    bool fromDB;
    bool fromArch;
    TPodmiotInfo JPKPlat;
    TPodmiotInfo JPKDokPod;
    int JPKidDok;
    int JPKidPlat;
    QString JPKDokKodFormularza;
    QString JPKDokOkres;
    TCelZlozenia JPKDokCelZlozenia;
    int JPKDokKolejnaWersja;
    bool JPKHasOriginal;
    bool JPKPodpisany;
    bool JPKWyslany;
    QDateTime JPKWyslanyData;  // null for none
    QString JPKWyslanyId;
    int JPKWyslanyStatus;
    QString JPKWyslanyStatusOpis;
    bool JPKPotwierdzony;
    QDateTime JPKPotwierdzonyData;  // null for none
    int JPKPotwierdzonyStatus;
    QString JPKPotwierdzonyStatusOpis;
    bool JPKDokBramkaTest;
};

// The name of the schema file of a form, "" for a form, variant or version without one. The texts
// are trimmed; of the system code only the part before its first blank counts.
[[nodiscard]] QString GetSchemaFileName(const QString& kodFormularza, const QString& kodSystemowy,
                                        const QString& wersjaSchemy, int wariantFormularza);
// The schema file in the "Schemas" folder of the program; the folder itself when the form has none.
[[nodiscard]] QString GetSchemaFilePath(const QString& kodFormularza, const QString& kodSystemowy,
                                        const QString& wersjaSchemy, int wariantFormularza);

// Reads one JPK file (from a file or from memory), tells whether it is a JPK at all, takes the
// fields the program files it by from its header and its taxpayer block, and validates it
// against a schema. No method throws: loads return their code with LastErrStr.
class TKLXMLJPK
{
public:
    // Load codes.
    static constexpr quint8 LoadOk = 0;
    static constexpr quint8 LoadNoInput = 1;
    static constexpr quint8 LoadException = 2;
    static constexpr quint8 LoadNotJPK = 3;
    static constexpr quint8 LoadHeaderIncomplete = 4;

    TKLXMLJPK();
    ~TKLXMLJPK();
    Q_DISABLE_COPY_MOVE(TKLXMLJPK)

    [[nodiscard]] quint8 LoadFromFile(const QString& sPath);
    // Reads the whole stream from its start, in the encoding the document declares.
    [[nodiscard]] quint8 LoadFromStream(QIODevice* pStream);
    // Reads the header of the loaded document again.
    bool RefreshFields();
    bool Clear();
    // Validates the loaded document's text against the schema; the result stays in Validity.
    TKLXMLValidateResult Validate(const QString& sSchema, TFileSource pSchemaSource);
    void SetInfoFromFile();

    [[nodiscard]] QString LastErrStr() const { return fLastErrStr; }
    [[nodiscard]] int LoadFromFileResult() const { return fLoadFromFileResult; }
    [[nodiscard]] QString XMLFileName() const { return fXMLFileName; }
    void SetXMLFileName(const QString& value);
    [[nodiscard]] QString DBFieldName() const { return fDBFieldName; }
    void SetDBFieldName(const QString& value);
    [[nodiscard]] TKLXml& Document() const { return *fDocument; }
    [[nodiscard]] TXMLInfo& DocumentInfo() const { return *fDocumentInfo; }
    [[nodiscard]] QString KodFormularza() const { return fKodFormularza; }
    [[nodiscard]] QString WersjaSchemy() const { return fWersjaSchemy; }
    [[nodiscard]] QString KodSystemowy() const { return fKodSystemowy; }
    [[nodiscard]] int WariantFormularza() const { return fWariantFormularza; }
    [[nodiscard]] QString DataWytworzenia() const { return fDataWytworzenia; }
    [[nodiscard]] const TPodmiotInfo& Podmiot1() const { return fPodmiot1; }
    [[nodiscard]] const TPodmiotInfo& Podmiot2() const { return fPodmiot2; }
    [[nodiscard]] QString OkresDekl() const { return fOkresDekl; }
    [[nodiscard]] TCelZlozenia CelZlozenia() const { return fCelZlozenia; }
    [[nodiscard]] int CelZlozeniaInt() const { return fCelZlozeniaInt; }
    [[nodiscard]] TKLXMLSAXValidator& ValidatorWrk() const { return *fValidatorWrk; }
    [[nodiscard]] TKLXMLValidateResult Validity() const { return fValidity; }
    [[nodiscard]] QString ValidityExc() const { return fValidityExc; }

    [[nodiscard]] bool IsEmptyDoc() const;
    // The root's name (with its prefix) contains "JPK", or a "JPK" element stands below it.
    [[nodiscard]] bool IsJPK() const;
    [[nodiscard]] const TKLObjectList<TKLXMLSAXParseError>& ValidityParseErrList() const;
    [[nodiscard]] int ValidityErrorsCount() const;
    [[nodiscard]] int ValidityFatalErrorsCount() const;
    [[nodiscard]] int ValidityWarningsCount() const;

private:
    [[nodiscard]] quint8 LoadLoaded(const QString& notJpkText, const QString& failurePrefix);
    bool SetFields();
    bool ClearFields();
    [[nodiscard]] bool ReadFields();

    QString fLastErrStr;
    int fLoadFromFileResult = -1;
    QString fXMLFileName;
    QString fDBFieldName;
    std::unique_ptr<TKLXml> fDocument;
    std::unique_ptr<TXMLInfo> fDocumentInfo;
    QString fKodFormularza;
    QString fWersjaSchemy;
    QString fKodSystemowy;
    int fWariantFormularza = 0;
    QString fDataWytworzenia;
    TPodmiotInfo fPodmiot1;
    TPodmiotInfo fPodmiot2;
    QString fOkresDekl;
    TCelZlozenia fCelZlozenia = czUndefined;
    int fCelZlozeniaInt = 0;
    std::unique_ptr<TKLXMLSAXValidator> fValidatorWrk;
    TKLXMLValidateResult fValidity = vrNone;
    QString fValidityExc;
};
