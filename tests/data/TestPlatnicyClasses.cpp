/*
 * Tests the taxpayer record and the free helpers the register relies on. They cover the TPlatnik
 * selection record, the text checks the editors apply to NIP, PESEL, REGON and postal codes, NIP
 * stripping, postal-code dashing, and address and note formatting. They also cover
 * CheckRequiredFields on a TPlatnikRow. Most cases are data-driven: a slot named X_data adds rows
 * of inputs and expected results, and slot X runs once per row, fetching the row with QFETCH. The
 * slots share no state, each building its own inputs.
 */
#include "data/PlatnicyClasses.h"

#include <QTest>

// Qt Test runs every private slot as a test case, in declaration order, and pairs each X_data slot
// with the slot X that consumes its rows.
class TestPlatnicyClasses : public QObject
{
    Q_OBJECT

private slots:
    void NewTaxpayerRecordIsEmpty();
    void IdentifierTextsFollowTheEditorRules_data();
    void IdentifierTextsFollowTheEditorRules();
    void NIPIsMatchedWithoutSeparators_data();
    void NIPIsMatchedWithoutSeparators();
    void FiveCharacterPostalCodeGetsADash_data();
    void FiveCharacterPostalCodeGetsADash();
    void AddressJoinsCodeTownAndStreet_data();
    void AddressJoinsCodeTownAndStreet();
    void NoteIsShownTrimmedInBrackets_data();
    void NoteIsShownTrimmedInBrackets();
    void RequiredFieldsDependOnThePersonKind_data();
    void RequiredFieldsDependOnThePersonKind();
    void CheckedRowDropsTheFieldsOfTheOtherKind();
};

// Clear must reset every field the setters can change, so each of ID, NIP, text and PESEL is
// filled before clearing and checked after.
void TestPlatnicyClasses::NewTaxpayerRecordIsEmpty()
{
    TPlatnik platnik;
    // A default-constructed record starts with ID 0, the same value Clear returns it to.
    QCOMPARE(platnik.PlatnikID(), 0);
    platnik.SetPlatnikID(7);
    platnik.SetPlatnikNIP(QStringLiteral("5260250274"));
    platnik.SetPlatnikStr(QStringLiteral("Firma [uwaga]"));
    platnik.SetPlatnikPESEL(QStringLiteral("44051401359"));
    platnik.Clear();
    QCOMPARE(platnik.PlatnikID(), 0);
    QVERIFY(platnik.PlatnikNIP().isEmpty());
    QVERIFY(platnik.PlatnikStr().isEmpty());
    QVERIFY(platnik.PlatnikPESEL().isEmpty());
}

// Only the shape of each text is checked, meaning its characters and length. NIP takes digits with
// dashes but not blanks or a letter prefix. PESEL passes at eleven digits but not twelve, nor with
// a letter or dash. REGON passes at nine or fourteen digits but not fifteen, nor with a dash. A
// postal code needs digits around its dash.
void TestPlatnicyClasses::IdentifierTextsFollowTheEditorRules_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    // The published numbers carry valid check digits; the same numbers with a wrong last digit
    // are accepted too, because the register takes the numbers as the user has them on paper
    // and computes no check digit.
    QTest::newRow("NIP of the Ministry of Finance") << "NIP" << "5260250274" << true;
    QTest::newRow("NIP with dashes") << "NIP" << "526-025-02-74" << true;
    QTest::newRow("NIP wrong check digit") << "NIP" << "5260250275" << true;
    QTest::newRow("NIP with blanks") << "NIP" << "526 025 02 74" << false;
    QTest::newRow("NIP with country prefix") << "NIP" << "PL5260250274" << false;
    // An empty NIP passes the text check; whether a NIP must be present is decided by
    // CheckRequiredFields.
    QTest::newRow("NIP empty") << "NIP" << "" << true;
    QTest::newRow("PESEL published example") << "PESEL" << "44051401359" << true;
    QTest::newRow("PESEL wrong check digit") << "PESEL" << "44051401358" << true;
    QTest::newRow("PESEL twelve digits") << "PESEL" << "440514013590" << false;
    QTest::newRow("PESEL with a letter") << "PESEL" << "4405140135O" << false;
    QTest::newRow("PESEL with a dash") << "PESEL" << "440514-0135" << false;
    QTest::newRow("REGON nine digits") << "REGON" << "123456785" << true;
    QTest::newRow("REGON fourteen digits") << "REGON" << "12345678512347" << true;
    QTest::newRow("REGON wrong check digit") << "REGON" << "123456786" << true;
    QTest::newRow("REGON fifteen digits") << "REGON" << "123456785123470" << false;
    QTest::newRow("REGON with a dash") << "REGON" << "123-456-785" << false;
    QTest::newRow("postal code with dash") << "Kod" << "00-950" << true;
    QTest::newRow("postal code with a letter") << "Kod" << "00-95O" << false;
}

// kind picks the check; any kind other than NIP, PESEL and REGON falls through to the postal-code
// check, which is where the rows tagged Kod land.
void TestPlatnicyClasses::IdentifierTextsFollowTheEditorRules()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    if (kind == QLatin1String("NIP"))
        QCOMPARE(IsNIPText(text), accepted);
    else if (kind == QLatin1String("PESEL"))
        QCOMPARE(IsPESELText(text), accepted);
    else if (kind == QLatin1String("REGON"))
        QCOMPARE(IsREGONText(text), accepted);
    else
        QCOMPARE(IsPlatKodText(text), accepted);
}

// Dashes and blanks are stripped wherever they stand, including leading and trailing blanks; a
// text made only of separators gives an empty string.
void TestPlatnicyClasses::NIPIsMatchedWithoutSeparators_data()
{
    QTest::addColumn<QString>("nip");
    QTest::addColumn<QString>("expected");
    QTest::newRow("dashes and a blank") << "526-025-02 74" << "5260250274";
    QTest::newRow("blanks around") << "  5260250274 " << "5260250274";
    QTest::newRow("plain") << "5260250274" << "5260250274";
    // Only separators in, so nothing is left.
    QTest::newRow("only separators") << "- -" << "";
}

void TestPlatnicyClasses::NIPIsMatchedWithoutSeparators()
{
    QFETCH(QString, nip);
    QFETCH(QString, expected);
    QCOMPARE(NIPWithoutSeparators(nip), expected);
}

// PlatKodWithDash inserts a dash after the second character only for a five-character code without
// one: "00950" becomes "00-950". "0095-" is five characters but already holds a dash, so it stays
// as it is. Four or six characters and the empty string also come back untouched.
void TestPlatnicyClasses::FiveCharacterPostalCodeGetsADash_data()
{
    QTest::addColumn<QString>("kod");
    QTest::addColumn<QString>("expected");
    QTest::newRow("five digits") << "00950" << "00-950";
    QTest::newRow("already with dash") << "00-950" << "00-950";
    QTest::newRow("five with dash elsewhere") << "0095-" << "0095-";
    QTest::newRow("four digits") << "0095" << "0095";
    QTest::newRow("six digits") << "009500" << "009500";
    QTest::newRow("empty") << "" << "";
}

void TestPlatnicyClasses::FiveCharacterPostalCodeGetsADash()
{
    QFETCH(QString, kod);
    QFETCH(QString, expected);
    QCOMPARE(PlatKodWithDash(kod), expected);
}

// PlatAdres joins "code town, street", trimming each part and leaving out empty ones. With no code
// and no town only the trimmed street remains. With a code and no town the comma follows the code
// directly. A code with a trailing blank still gives one blank before the town, and a town already
// ending in a comma does not get a second one.
void TestPlatnicyClasses::AddressJoinsCodeTownAndStreet_data()
{
    QTest::addColumn<QString>("kod");
    QTest::addColumn<QString>("miejsce");
    QTest::addColumn<QString>("ulica");
    QTest::addColumn<QString>("expected");
    QTest::newRow("everything") << "00-950" << "Warszawa" << "Prosta 1" << "00-950 Warszawa, Prosta 1";
    QTest::newRow("street only") << "" << "" << "  Prosta 1 " << "Prosta 1";
    QTest::newRow("town only") << "" << "Kraków" << "Długa 2" << "Kraków, Długa 2";
    QTest::newRow("code only") << "31-000" << "" << "Długa 2" << "31-000, Długa 2";
    QTest::newRow("double blank inside") << "31-000 " << "Kraków" << "Długa 2" << "31-000 Kraków, Długa 2";
    QTest::newRow("town with a trailing comma") << "" << "Kraków," << "Długa 2" << "Kraków, Długa 2";
    // All three parts empty give an empty address, with no stray comma.
    QTest::newRow("nothing") << "" << "" << "" << "";
}

void TestPlatnicyClasses::AddressJoinsCodeTownAndStreet()
{
    QFETCH(QString, kod);
    QFETCH(QString, miejsce);
    QFETCH(QString, ulica);
    QFETCH(QString, expected);
    QCOMPARE(PlatAdres(kod, miejsce, ulica), expected);
}

// The note is trimmed and wrapped as " [note]" with a leading blank, so it can be appended
// straight after a name. An empty or blank-only note gives an empty string and adds nothing.
void TestPlatnicyClasses::NoteIsShownTrimmedInBrackets_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blanks around") << "  biuro Kraków  " << " [biuro Kraków]";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blanks only") << "   " << "";
}

void TestPlatnicyClasses::NoteIsShownTrimmedInBrackets()
{
    QFETCH(QString, info);
    QFETCH(QString, expected);
    QCOMPARE(PlatInfoInBrackets(info), expected);
}

// A natural person (OSFIZ) needs first name, surname and NIP. A company (OSNIEFIZ) needs full name
// and NIP. A full name alone does not satisfy a natural person, and first name with surname does
// not satisfy a company.
void TestPlatnicyClasses::RequiredFieldsDependOnThePersonKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("imie");
    QTest::addColumn<QString>("nazwisko");
    QTest::addColumn<QString>("pelnaNazwa");
    QTest::addColumn<QString>("nip");
    QTest::addColumn<bool>("passes");
    QTest::newRow("natural person complete") << "OSFIZ" << "Jan" << "Kowalski" << "" << "526-025-02-74" << true;
    QTest::newRow("natural person without first name") << "OSFIZ" << "" << "Kowalski" << "" << "5260250274" << false;
    QTest::newRow("natural person without surname") << "OSFIZ" << "Jan" << "" << "" << "5260250274" << false;
    QTest::newRow("natural person without NIP") << "OSFIZ" << "Jan" << "Kowalski" << "" << "" << false;
    QTest::newRow("natural person with only a full name") << "OSFIZ" << "" << "" << "Firma" << "5260250274" << false;
    QTest::newRow("company complete") << "OSNIEFIZ" << "" << "" << "Firma Sp. z o.o." << "5260250274" << true;
    QTest::newRow("company without full name") << "OSNIEFIZ" << "Jan" << "Kowalski" << "" << "5260250274" << false;
    QTest::newRow("company without NIP") << "OSNIEFIZ" << "" << "" << "Firma" << "" << false;
    // Only "OSNIEFIZ" asks for the company fields; any other kind is checked as a natural person.
    QTest::newRow("no kind checked as natural person") << "" << "Jan" << "Kowalski" << "" << "5260250274" << true;
}

// The row is filled field by field as the editor would leave it before the check.
void TestPlatnicyClasses::RequiredFieldsDependOnThePersonKind()
{
    QFETCH(QString, kind);
    QFETCH(QString, imie);
    QFETCH(QString, nazwisko);
    QFETCH(QString, pelnaNazwa);
    QFETCH(QString, nip);
    QFETCH(bool, passes);
    TPlatnikRow row;
    row.OsobaSymbolNazwa = kind;
    row.OsobaImiePierwsze = imie;
    row.OsobaNazwisko = nazwisko;
    row.OsobaPelnaNazwa = pelnaNazwa;
    row.OsobaNIP = nip;
    // A copy taken before the check proves a failing check leaves the row exactly as given.
    const TPlatnikRow before = row;
    // On success CheckRequiredFields fills OsobaNIPTrim with the NIP stripped of separators. Every
    // passing row here carries the same NIP, dashed or not, so the result is always the same ten
    // digits.
    QCOMPARE(CheckRequiredFields(row), passes);
    if (!passes)
        QCOMPARE(row, before);
    else
        QCOMPARE(row.OsobaNIPTrim, QStringLiteral("5260250274"));
}

// A passing check also clears the fields of the other kind of person. For a natural person the
// full name and REGON go while PESEL stays; for a company the first name, surname and PESEL go
// while REGON stays.
void TestPlatnicyClasses::CheckedRowDropsTheFieldsOfTheOtherKind()
{
    TPlatnikRow fizyczna;
    fizyczna.OsobaSymbolNazwa = OsobaFizyczna;
    fizyczna.OsobaImiePierwsze = QStringLiteral("Jan");
    fizyczna.OsobaNazwisko = QStringLiteral("Kowalski");
    fizyczna.OsobaPesel = QStringLiteral("44051401359");
    fizyczna.OsobaPelnaNazwa = QStringLiteral("pozostałość");
    fizyczna.OsobaRegon = QStringLiteral("123456785");
    fizyczna.OsobaNIP = QStringLiteral("526-025-02-74");
    QVERIFY(CheckRequiredFields(fizyczna));
    QCOMPARE(fizyczna.OsobaPesel, QStringLiteral("44051401359"));
    QVERIFY(fizyczna.OsobaPelnaNazwa.isEmpty());
    QVERIFY(fizyczna.OsobaRegon.isEmpty());

    // The company starts as a copy of the checked natural person, so its first name, surname and
    // PESEL are still set and only this second check can clear them.
    TPlatnikRow firma = fizyczna;
    firma.OsobaSymbolNazwa = OsobaNiefizyczna;
    firma.OsobaPelnaNazwa = QStringLiteral("Firma Sp. z o.o.");
    firma.OsobaRegon = QStringLiteral("123456785");
    QVERIFY(CheckRequiredFields(firma));
    QCOMPARE(firma.OsobaRegon, QStringLiteral("123456785"));
    QVERIFY(firma.OsobaImiePierwsze.isEmpty());
    QVERIFY(firma.OsobaNazwisko.isEmpty());
    QVERIFY(firma.OsobaPesel.isEmpty());
}

QTEST_GUILESS_MAIN(TestPlatnicyClasses)
#include "TestPlatnicyClasses.moc"
