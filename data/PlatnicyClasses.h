#pragma once
#include <QDateTime>
#include <QList>
#include <QString>

// The selected taxpayer as the frame and the other windows read it.
class TPlatnik
{
public:
    TPlatnik();
    void Clear();

    [[nodiscard]] int PlatnikID() const { return fPlatnikID; }
    void SetPlatnikID(int value) { fPlatnikID = value; }
    // The NIP without "-" and blanks.
    [[nodiscard]] QString PlatnikNIP() const { return fPlatnikNIP; }
    void SetPlatnikNIP(const QString& value) { fPlatnikNIP = value; }
    // The display name followed by the note in brackets.
    [[nodiscard]] QString PlatnikStr() const { return fPlatnikStr; }
    void SetPlatnikStr(const QString& value) { fPlatnikStr = value; }
    [[nodiscard]] QString PlatnikPESEL() const { return fPlatnikPESEL; }
    void SetPlatnikPESEL(const QString& value) { fPlatnikPESEL = value; }

private:
    int fPlatnikID = 0;
    QString fPlatnikNIP;
    QString fPlatnikStr;
    QString fPlatnikPESEL;
};

// The person kinds of the Symbol table.
inline const QString OsobaFizyczna = QStringLiteral("OSFIZ");
inline const QString OsobaNiefizyczna = QStringLiteral("OSNIEFIZ");

// One row of the taxpayer register: the taxpayer with its person. A NULL column reads as 0,
// empty text, False or an invalid date.
struct TPlatnikRow
{
    int idPlat = 0;
    bool PlatWybrany = false;
    QString PlatNazwImieNazwa;
    QString PlatUlica;
    QString PlatKod;
    QString PlatMiejsce;
    int PlatidOsoba = 0;
    QString PlatInfo;
    bool PlatArch = false;
    int idOsoba = 0;
    QString OsobaImiePierwsze;
    QString OsobaNazwisko;
    QString OsobaPelnaNazwa;
    QString OsobaNIP;
    QString OsobaNIPTrim;
    QDateTime OsobaDataUrodzenia;
    QString OsobaPesel;
    QString OsobaRegon;
    QString OsobaSymbolNazwa;

    friend bool operator==(const TPlatnikRow&, const TPlatnikRow&) = default;
};

// A column of the register as the windows show it: its label, display width and, for text, the
// most characters its editor takes (0 for no limit).
struct TPlatnikField
{
    QString Name;
    QString Label;
    int DisplayWidth = 0;
    int Size = 0;
    bool Calculated = false;
};

[[nodiscard]] const QList<TPlatnikField>& PlatnikFields();

// A NIP as the program matches it: without any "-" and blank.
[[nodiscard]] QString NIPWithoutSeparators(const QString& nip);
// A postal code of five characters without "-" gets one after its second character.
[[nodiscard]] QString PlatKodWithDash(const QString& kod);
// Postal code, town and street in one line: "00-950 Warszawa, Prosta 1".
[[nodiscard]] QString PlatAdres(const QString& kod, const QString& miejsce, const QString& ulica);
// " [note]" with the note trimmed, empty for an empty note.
[[nodiscard]] QString PlatInfoInBrackets(const QString& info);

// What the taxpayer editors accept; no check digit is computed for any of the numbers.
[[nodiscard]] bool IsNIPText(const QString& text);
[[nodiscard]] bool IsPESELText(const QString& text);
[[nodiscard]] bool IsREGONText(const QString& text);
[[nodiscard]] bool IsPlatKodText(const QString& text);

// The message shown when CheckRequiredFields fails.
inline const QString RequiredFieldsMissingText =
    QStringLiteral("Musisz wypełnić pola wymagane.\r\nUzupełnij dane, lub anuluj zmiany.");

// A natural person needs first name, surname and NIP, any other person its full name and NIP.
// When they are there the stripped NIP is set and the fields of the other kind are emptied;
// otherwise the row is left as it was.
[[nodiscard]] bool CheckRequiredFields(TPlatnikRow& row);
