/*
 * Text helpers of the taxpayer register: the column list the windows show, NIP and postal-code
 * normalising, the one-line address, the bracketed note, the character checks of the editors, and
 * the required-field check of a row. None of them touch the database; they work only on the
 * strings and the TPlatnikRow they are given.
 */
#include "data/PlatnicyClasses.h"

namespace {

// True when every character is a digit, or a '-' where one is allowed. An empty text also passes,
// so each check built on this accepts an empty field.
bool AllOf(const QString& text, bool allowDash)
{
    for (const QChar c : text) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digit && !(allowDash && c == QLatin1Char('-')))
            return false;
    }
    return true;
}

}  // namespace

TPlatnik::TPlatnik()
{
    Clear();
}

void TPlatnik::Clear()
{
    fPlatnikID = 0;
    fPlatnikNIP.clear();
    fPlatnikStr.clear();
    fPlatnikPESEL.clear();
}

// Built once on the first call and shared after that. Size is the editor's character limit, with 0
// meaning none. Calculated marks the fields that the data module computes from other columns.
const QList<TPlatnikField>& PlatnikFields()
{
    static const QList<TPlatnikField> fields = {
        {QStringLiteral("idPlat"), QStringLiteral("id"), 6, 0, false},
        {QStringLiteral("PlatWybrany"), QStringLiteral("Wybrany"), 5, 0, false},
        {QStringLiteral("PlatNazwImieNazwa"), QStringLiteral("Nazwisko, imię / Nazwa"), 33, 50, false},
        {QStringLiteral("PlatUlica"), QStringLiteral("Ulica"), 27, 50, false},
        {QStringLiteral("PlatKod"), QStringLiteral("Kod"), 6, 50, false},
        {QStringLiteral("PlatMiejsce"), QStringLiteral("Miejsce"), 24, 50, false},
        {QStringLiteral("PlatInfo"), QStringLiteral("Info"), 28, 50, false},
        {QStringLiteral("PlatWybranyCalc"), QString(), 0, 0, true},
        {QStringLiteral("PlatAdresCalc"), QString(), 60, 60, true},
        {QStringLiteral("PlatidOsoba"), QString(), 0, 0, false},
        {QStringLiteral("idOsoba"), QString(), 0, 0, false},
        {QStringLiteral("OsobaNIP"), QString(), 0, 255, false},
        {QStringLiteral("OsobaNIPTrim"), QString(), 0, 255, false},
        {QStringLiteral("OsobaNIPTrimCalc"), QString(), 0, 0, true},
        {QStringLiteral("OsobaImiePierwsze"), QStringLiteral("Imie"), 255, 255, false},
        {QStringLiteral("OsobaNazwisko"), QStringLiteral("Nazwisko"), 255, 255, false},
        {QStringLiteral("OsobaSymbolNazwa"), QStringLiteral("Rodzaj osoby"), 0, 0, false},
        {QStringLiteral("OsobaPesel"), QStringLiteral("PESEL"), 0, 11, false},
        {QStringLiteral("OsobaPelnaNazwa"), QStringLiteral("Nazwa pełna"), 255, 255, false},
        {QStringLiteral("OsobaRegon"), QStringLiteral("REGON"), 20, 14, false},
        {QStringLiteral("OsobaDataUrodzenia"), QStringLiteral("Data urodzenia"), 0, 0, false},
    };
    return fields;
}

QString NIPWithoutSeparators(const QString& nip)
{
    // The text is trimmed first, then every dash and blank is removed: " 123-456 78 90" becomes
    // "1234567890".
    QString trimmed = nip.trimmed();
    trimmed.remove(QLatin1Char('-'));
    trimmed.remove(QLatin1Char(' '));
    return trimmed;
}

QString PlatKodWithDash(const QString& kod)
{
    // "00950" becomes "00-950". A code of any other length, or one that already has a dash, is
    // returned unchanged.
    if (kod.size() == 5 && !kod.contains(QLatin1Char('-')))
        return kod.left(2) + QLatin1Char('-') + kod.mid(2);
    return kod;
}

QString PlatAdres(const QString& kod, const QString& miejsce, const QString& ulica)
{
    // When the code or the town is empty, trimming leaves one word. When both are empty the result
    // is just the trimmed street: code "", town "", street " Prosta 1" gives "Prosta 1".
    QString adres = (kod + QLatin1Char(' ') + miejsce).trimmed();
    adres.replace(QStringLiteral("  "), QStringLiteral(" "));
    if (adres.startsWith(QLatin1String(", ")))
        adres.remove(0, 2);
    if (adres.endsWith(QLatin1Char(',')))
        adres.chop(1);
    if (adres.isEmpty())
        return ulica.trimmed();
    return adres + QStringLiteral(", ") + ulica.trimmed();
}

QString PlatInfoInBrackets(const QString& info)
{
    const QString trimmed = info.trimmed();
    if (trimmed.isEmpty())
        return QString();
    return QStringLiteral(" [") + trimmed + QLatin1Char(']');
}

bool IsNIPText(const QString& text)
{
    return AllOf(text, true);
}

bool IsPESELText(const QString& text)
{
    // Up to 11 digits are accepted. Shorter text passes, because no exact length is required.
    return text.size() <= 11 && AllOf(text, false);
}

bool IsREGONText(const QString& text)
{
    return text.size() <= 14 && AllOf(text, false);
}

bool IsPlatKodText(const QString& text)
{
    return AllOf(text, true);
}

bool CheckRequiredFields(TPlatnikRow& row)
{
    // Any kind other than OsobaNiefizyczna is checked as a natural person, including an empty
    // kind.
    if (row.OsobaSymbolNazwa != OsobaNiefizyczna) {
        if (row.OsobaImiePierwsze.isEmpty() || row.OsobaNazwisko.isEmpty() || row.OsobaNIP.isEmpty())
            return false;
        row.OsobaNIPTrim = NIPWithoutSeparators(row.OsobaNIP);
        row.OsobaPelnaNazwa.clear();
        row.OsobaRegon.clear();
        return true;
    }
    if (row.OsobaPelnaNazwa.isEmpty() || row.OsobaNIP.isEmpty())
        return false;
    row.OsobaNIPTrim = NIPWithoutSeparators(row.OsobaNIP);
    row.OsobaImiePierwsze.clear();
    row.OsobaNazwisko.clear();
    row.OsobaPesel.clear();
    return true;
}
