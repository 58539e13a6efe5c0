/*
 * Checks the JPK reader TKLXMLJPK and the functions around it: loading from files and streams with
 * their result codes and Polish error texts, reading the header (form code, variant, purpose,
 * period) and the taxpayer block, building the TXMLInfo summary text, validating against XSD
 * schemas and picking a schema file for a form. Helpers in the anonymous namespace build small JPK
 * documents from XML fragments, and LoadText pushes those bytes through a QBuffer into
 * LoadFromStream. Most tests are data-driven: each _data slot fills rows that the slot of the same
 * name reads with QFETCH. initTestCase must run first, because it sets up the program folder and
 * calls InitJPKClasses, which DoneJPKClasses undoes at the end.
 */
#include "jpk/JPKXml.h"
#include "foundation/KalderFunParms.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// Joins a name onto the test data folder. VANTOR_TEST_DATA is pasted next to the "/" literal, so
// it must expand to a string literal for the concatenation to compile.
QString DataFile(const QString& name)
{
    return QStringLiteral(VANTOR_TEST_DATA "/") + name;
}

// The shared test schemas live in a lower-case "schemas" folder under SharedDir. That folder is
// separate from the program folder's "Schemas", which is where GetSchemaFilePath points.
QString SchemaFile(const QString& name)
{
    return SharedDir() + QStringLiteral("/schemas/") + name;
}

// Line separator of the reader's ShortDescription, a line feed before a carriage return. Every
// expected description below is joined with it, so changing it breaks all of those comparisons.
const QString Break = QStringLiteral("\n\r");

// A small JPK in a namespace of its own: the header elements given, then the taxpayer block.
QByteArray Jpk(const QString& header, const QString& payer)
{
    // Header and payer are inserted as raw XML with no escaping, so callers must pass well-formed
    // fragments. An empty payer leaves the JPK with no Podmiot1 block.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JPK xmlns=\"urn:vantor:jpk\"><Naglowek>%1</Naglowek>%2</JPK>")
        .arg(header, payer)
        .toUtf8();
}

// QString::arg fills the lowest placeholder numbers first: arg(code) fills both %1, arg(variant)
// then fills %2, and the last call fills %3 and %4. For "JPK_FA" and 1 the system code becomes
// "JPK_FA (1)", and the schema version is always "1-0".
QString Header(const QString& code, int variant, const QString& purpose, const QString& period)
{
    return QStringLiteral("<KodFormularza kodSystemowy=\"%1 (%2)\" wersjaSchemy=\"1-0\">%1</KodFormularza>"
                          "<WariantFormularza>%2</WariantFormularza>%3"
                          "<DataWytworzeniaJPK>2020-02-03T04:05:06</DataWytworzeniaJPK>%4")
        .arg(code)
        .arg(variant)
        .arg(purpose, period);
}

// Wraps a purpose number. When the element must be absent altogether, the tests pass a plain empty
// string instead of calling this.
QString Purpose(const QString& number)
{
    return QStringLiteral("<CelZlozenia>%1</CelZlozenia>").arg(number);
}

// The reader turns this into "2020/01": the month is zero-padded and joined to the year with a
// slash.
const QString MonthPeriod = QStringLiteral("<Rok>2020</Rok><Miesiac>1</Miesiac>");
// A non-natural person given by NIP and full name. In ValidJpk it loads with code 0, and its name
// fills the "Płatnik:" line of the summary.
const QString LegalPayer = QStringLiteral(
    "<Podmiot1><OsobaNiefizyczna><NIP>5260250274</NIP><PelnaNazwa>Kalder S.A.</PelnaNazwa></OsobaNiefizyczna></Podmiot1>");

// JPK_FA variant 1 with purpose 1, which for this form means first filing. Every required header
// field is present, so a load gives code 0.
QByteArray ValidJpk()
{
    return Jpk(Header(QStringLiteral("JPK_FA"), 1, Purpose(QStringLiteral("1")), MonthPeriod), LegalPayer);
}

// The text is taken by value because QBuffer needs a non-const QByteArray. The buffer lives only
// for this call, so the reader has to finish with the stream inside LoadFromStream.
quint8 LoadText(TKLXMLJPK& reader, QByteArray text)
{
    QBuffer stream(&text);
    stream.open(QIODevice::ReadOnly);
    return reader.LoadFromStream(&stream);
}

} // namespace

// Qt runs the private slots in declaration order, each *_data slot just before its test, with
// initTestCase first and cleanupTestCase last.
class TestJPKXml : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void OfficialFilesGiveTheirHeader_data();
    void OfficialFilesGiveTheirHeader();
    void FileLoadCodes_data();
    void FileLoadCodes();
    void StreamLoadCodes_data();
    void StreamLoadCodes();
    void StreamIsReadFromItsStartInItsOwnEncoding();
    void PurposeOfFiling_data();
    void PurposeOfFiling();
    void Period_data();
    void Period();
    void TaxpayerForms_data();
    void TaxpayerForms();
    void DescriptionFromTheSummary_data();
    void DescriptionFromTheSummary();
    void ValidationKeepsItsResultUntilClear();
    void ReaderIsReusedAfterAFailedLoad();
    void SchemaFileOfAForm_data();
    void SchemaFileOfAForm();
    void FileIsValidatedAgainstTheSchemaOfItsForm();

private:
    // Owns the temporary folders the tests create. It is kept for the whole run, so the program
    // folder and the written files outlive each test function.
    std::unique_ptr<TTestEnvironment> fEnv;
    // Root given to InitKalderFunParms. SchemaFileOfAForm expects schema paths under its "Schemas"
    // subfolder.
    QString fProgramFolder;
};

void TestJPKXml::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    fProgramFolder = fEnv->NewFolder(QStringLiteral("program"));
    // Only the "Vantor" path is passed, yet the schema paths checked later sit directly under
    // fProgramFolder. So the schema folder is resolved from the folder that contains this path.
    InitKalderFunParms(fProgramFolder + QStringLiteral("/Vantor"), 104);
    // Must be called before any reader is used; cleanupTestCase pairs it with DoneJPKClasses.
    InitJPKClasses();
}

void TestJPKXml::cleanupTestCase()
{
    DoneJPKClasses();
}

// Two sample files of different forms. The V7M file gives its period from year and month as
// "2022/01"; the FA file gives it from start and end dates as "22-03-01/22-03-31". The creation
// time comes back exactly as written, with or without the trailing Z. A file load puts a "Plik:"
// line with the bare file name before the payer line.
void TestJPKXml::OfficialFilesGiveTheirHeader_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("header");  // code, system code, version, creation, period
    QTest::addColumn<int>("variant");
    QTest::addColumn<QStringList>("payer");   // NIP, name, street, house, flat, town, postcode
    QTest::addColumn<QString>("description");
    QTest::newRow("JPK_V7M(2)") << "JPK_V7M2_Valid.xml"
                                << QStringList{"JPK_VAT", "JPK_V7M (2)", "1-0E", "2022-02-10T09:30:47Z", "2022/01"} << 2
                                << QStringList{"5260250274", "Żółta Łódź Sp. z o.o.", "", "", "", "", ""}
                                << "Plik: JPK_V7M2_Valid.xml" + Break + "Płatnik: Żółta Łódź Sp. z o.o." + Break
                                       + "Nr ident.: 5260250274 (NIP)" + Break
                                       + "JPK_VAT za okres: 2022/01 (złożenie deklaracji)";
    QTest::newRow("JPK_FA(4)") << "JPK_FA4_Valid.xml"
                               << QStringList{"JPK_FA", "JPK_FA (4)", "1-0", "2022-04-01T10:00:00", "22-03-01/22-03-31"} << 4
                               << QStringList{"5260250274", "Biuro Rachunkowe Kalder", "Świętokrzyska", "12", "3",
                                              "Warszawa", "00-916"}
                               << "Plik: JPK_FA4_Valid.xml" + Break + "Płatnik: Biuro Rachunkowe Kalder" + Break
                                      + "Nr ident.: 5260250274 (NIP)" + Break
                                      + "JPK_FA za okres: 22-03-01/22-03-31 (złożenie deklaracji)";
}

// Checks everything a good file load sets: the result code, an empty error text, the header
// fields, the purpose, the taxpayer, and the DocumentInfo summary copied from them.
void TestJPKXml::OfficialFilesGiveTheirHeader()
{
    QFETCH(QString, file);
    QFETCH(QStringList, header);
    QFETCH(int, variant);
    QFETCH(QStringList, payer);
    QFETCH(QString, description);
    TKLXMLJPK reader;
    // A reader that has loaded nothing reports -1, which tells "never loaded" apart from the 0 of
    // a successful load.
    QCOMPARE(reader.LoadFromFileResult(), -1);
    QCOMPARE(reader.LoadFromFile(DataFile(file)), TKLXMLJPK::LoadOk);
    QCOMPARE(reader.LoadFromFileResult(), 0);
    QCOMPARE(reader.LastErrStr(), QString());
    QVERIFY(reader.IsJPK());
    QCOMPARE((QStringList{reader.KodFormularza(), reader.KodSystemowy(), reader.WersjaSchemy(), reader.DataWytworzenia(),
                          reader.OkresDekl()}),
             header);
    QCOMPARE(reader.WariantFormularza(), variant);
    // Both files carry purpose 1, which means first filing both for V7M variant 2 and for JPK_FA
    // (see PurposeOfFiling).
    QCOMPARE(reader.CelZlozenia(), czZlozenie);
    QCOMPARE(reader.CelZlozeniaInt(), 1);
    const TPodmiotInfo& p = reader.Podmiot1();
    QCOMPARE((QStringList{p.NIP, p.NazwImieNazwa, p.Ulica, p.NrDomu, p.NrLokalu, p.Miejscowosc, p.KodPocztowy}), payer);
    // These files give the taxpayer's fields without a person-kind block. The type therefore stays
    // ptBrak, while the identifier number is still taken from the NIP.
    QCOMPARE(p.Typ, ptBrak);
    QCOMPARE(p.Numer, p.NIP);
    QVERIFY(p.NumerIsNIP);
    // These files fill only the first taxpayer; Podmiot2 stays empty.
    QCOMPARE(reader.Podmiot2().NIP, QString());

    const TXMLInfo& info = reader.DocumentInfo();
    QCOMPARE(info.ShortDescription, description);
    QCOMPARE(info.XMLFileName, DataFile(file));
    QVERIFY(!info.fromDB);
    QCOMPARE(info.JPKDokKodFormularza, header.at(0));
    QCOMPARE(info.JPKDokOkres, header.at(4));
    QCOMPARE(info.JPKPlat.NIP, payer.at(0));
    QCOMPARE(info.JPKDokPod.NazwImieNazwa, payer.at(1));
    // The database identifiers stay -1 because the document did not come from the database.
    QCOMPARE(info.JPKidDok, -1);
    QCOMPARE(info.JPKWyslanyStatus, -1);
}

// Covers each LoadFromFile code: 1 missing file, 2 XML that is not well-formed, 3 a root that is
// not a JPK, 4 a JPK whose header cannot be completed, and 0 a JPK found below another root.
void TestJPKXml::FileLoadCodes_data()
{
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("kodFormularza");
    QTest::addColumn<QString>("wersjaSchemy");
    const QString prefix = QStringLiteral("Nieudane wywołanie metody .LoadFromFile : ");
    // The %1 is replaced by the test's file path before comparing.
    QTest::newRow("no file") << QByteArray() << 1 << prefix + "Nie odnaleziono pliku %1" << "" << "";
    // The parser's own details follow "Błąd", so only the start of this text is checked.
    QTest::newRow("not well-formed") << QByteArray("<JPK><Naglowek></JPK>") << 2 << prefix + "Błąd" << "" << "";
    QTest::newRow("receipt") << QByteArray("<Potwierdzenie><NumerReferencyjny>1</NumerReferencyjny></Potwierdzenie>") << 3
                             << prefix + "Wczytany plik nie jest deklaracją" << "" << "";
    // A root in some other namespace is not taken as a JPK, even when it uses a jpk prefix.
    QTest::newRow("lower-case prefix") << QByteArray("<jpk:Plik xmlns:jpk=\"urn:x\"/>") << 3
                                       << prefix + "Wczytany plik nie jest deklaracją" << "" << "";
    // Without kodSystemowy the header is incomplete. The form code and schema version read before
    // the failure are still kept.
    QTest::newRow("no system code")
        << Jpk("<KodFormularza wersjaSchemy=\"1-0\">JPK_FA</KodFormularza><WariantFormularza>1</WariantFormularza>"
               "<DataWytworzeniaJPK>2020-01-01T00:00:00</DataWytworzeniaJPK>" + MonthPeriod,
               LegalPayer)
        << 4 << prefix + "Nie udało się ustawić pól obiektu" << "JPK_FA" << "1-0";
    // mid from "<JPK" drops the XML declaration, which cannot stand inside another element. The
    // reader then finds the JPK element two levels down and loads it with code 0.
    QTest::newRow("JPK below another root")
        << QByteArray("<Deklaracja><Zalacznik>") + ValidJpk().mid(ValidJpk().indexOf("<JPK")) + "</Zalacznik></Deklaracja>"
        << 0 << "" << "JPK_FA" << "1-0";
}

void TestJPKXml::FileLoadCodes()
{
    QFETCH(QByteArray, content);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, kodFormularza);
    QFETCH(QString, wersjaSchemy);
    const QString path = fEnv->NewFolder(QStringLiteral("load")) + QStringLiteral("/Plik.xml");
    // Empty content writes no file, so the "no file" row loads a path that does not exist.
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    TKLXMLJPK reader;
    // The code is returned as an enum and is also kept in LoadFromFileResult.
    QCOMPARE(int(reader.LoadFromFile(path)), code);
    QCOMPARE(reader.LoadFromFileResult(), code);
    // For code 2 the text carries parser details, so only its start is compared.
    if (code == 2)
        QVERIFY2(reader.LastErrStr().startsWith(message), qPrintable(reader.LastErrStr()));
    else
        QCOMPARE(reader.LastErrStr(), message.contains(QLatin1String("%1")) ? message.arg(path) : message);
    QCOMPARE(reader.KodFormularza(), kodFormularza);
    QCOMPARE(reader.WersjaSchemy(), wersjaSchemy);
    // The path is remembered even when the load fails.
    QCOMPARE(reader.XMLFileName(), path);
}

// Stream loads have their own prefix and texts. For code 2 the parser's message is appended after
// the prefix.
void TestJPKXml::StreamLoadCodes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString prefix = QStringLiteral("Nieudane wywołanie metody .LoadFromStream : ");
    QTest::newRow("empty stream") << QByteArray() << 1 << prefix + "nieustawiony lub pusty strumień wejściowy";
    // Bytes that do not start an XML document give code 2.
    QTest::newRow("not XML") << QByteArray("PK\x03\x04") << 2 << prefix;
    QTest::newRow("receipt") << QByteArray("<Potwierdzenie/>") << 3
                             << prefix + "Strumień wejściowy nie zawierał poprawnego pliku JPK";
    // A complete header with no Podmiot1 block fails with code 4.
    QTest::newRow("no taxpayer") << Jpk(Header(QStringLiteral("JPK_FA"), 1, Purpose(QStringLiteral("1")), MonthPeriod), "")
                                 << 4 << prefix + "Nie udało się ustawić pól obiektu";
    QTest::newRow("JPK") << ValidJpk() << 0 << "";
}

// Mirrors FileLoadCodes for streams. A stream load sets no file name, and its summary has no
// "Plik:" line, so it starts with the payer.
void TestJPKXml::StreamLoadCodes()
{
    QFETCH(QByteArray, content);
    QFETCH(int, code);
    QFETCH(QString, message);
    TKLXMLJPK reader;
    QCOMPARE(int(LoadText(reader, content)), code);
    // The parser must add a message after the prefix, not leave the bare prefix.
    if (code == 2)
        QVERIFY2(reader.LastErrStr().startsWith(message) && reader.LastErrStr().size() > message.size(),
                 qPrintable(reader.LastErrStr()));
    else
        QCOMPARE(reader.LastErrStr(), message);
    QCOMPARE(reader.XMLFileName(), QString());
    if (code == 0)
        QVERIFY2(reader.DocumentInfo().ShortDescription.startsWith(QStringLiteral("Płatnik: Kalder S.A.") + Break),
                 qPrintable(reader.DocumentInfo().ShortDescription));
}

// Two stream rules are checked. A null stream gives LoadNoInput, and the reader rewinds to the
// start and decodes by the encoding declared in the XML rather than as UTF-8.
void TestJPKXml::StreamIsReadFromItsStartInItsOwnEncoding()
{
    TKLXMLJPK reader;
    QCOMPARE(reader.LoadFromStream(nullptr), TKLXMLJPK::LoadNoInput);

    QByteArray text = ValidJpk();
    // The declaration now names windows-1250, so the name bytes below only read correctly when
    // that encoding is honoured.
    text.replace("encoding=\"UTF-8\"", "encoding=\"windows-1250\"");
    // The literal is split before "d" because d is a hex digit and would otherwise be swallowed by
    // the preceding \x escape.
    text.replace("Kalder S.A.", "\xAF\xF3\xB3ta \xA3\xF3" "d\x9F");
    QBuffer stream(&text);
    QVERIFY(stream.open(QIODevice::ReadOnly));
    // The position is left at the end, so a reader that read from the current position would get
    // nothing and fail.
    QVERIFY(stream.seek(text.size()));
    QCOMPARE(reader.LoadFromStream(&stream), TKLXMLJPK::LoadOk);
    // The full name of a non-natural person is read into PelnaNazwa.
    QCOMPARE(reader.Podmiot1().PelnaNazwa, QStringLiteral("Żółta Łódź"));
}

// The rows trace the purpose rules. JPK_VAT variant 3 reads 0 as first filing, 1 to 999 as
// correction, and 1000 as undefined. Every other form and variant reads 1 as first filing, 2 as
// correction, and anything else as undefined. No element at all gives czBrak.
void TestJPKXml::PurposeOfFiling_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("purpose");
    QTest::addColumn<int>("expected");
    QTest::newRow("VAT variant 3, first filing") << "JPK_VAT" << 3 << Purpose("0") << int(czZlozenie);
    QTest::newRow("VAT variant 3, correction") << "JPK_VAT" << 3 << Purpose("1") << int(czKorekta);
    QTest::newRow("VAT variant 3, correction 999") << "JPK_VAT" << 3 << Purpose("999") << int(czKorekta);
    QTest::newRow("VAT variant 3, 1000") << "JPK_VAT" << 3 << Purpose("1000") << int(czUndefined);
    // Only variant 3 of JPK_VAT uses the 0 and 1–999 scale. Variant 2 treats 1 as first filing,
    // like the other forms.
    QTest::newRow("VAT variant 2 counts as the others") << "JPK_VAT" << 2 << Purpose("1") << int(czZlozenie);
    QTest::newRow("FA first filing") << "JPK_FA" << 4 << Purpose("1") << int(czZlozenie);
    QTest::newRow("FA correction") << "JPK_FA" << 4 << Purpose("2") << int(czKorekta);
    QTest::newRow("FA 0") << "JPK_FA" << 4 << Purpose("0") << int(czUndefined);
    QTest::newRow("FA 3 is no purpose") << "JPK_FA" << 4 << Purpose("3") << int(czUndefined);
    QTest::newRow("FA 5") << "JPK_FA" << 4 << Purpose("5") << int(czUndefined);
    // A plain empty string rather than Purpose(""), so no CelZlozenia element is written at all.
    QTest::newRow("none given") << "JPK_FA" << 4 << "" << int(czBrak);
}

void TestJPKXml::PurposeOfFiling()
{
    QFETCH(QString, code);
    QFETCH(int, variant);
    QFETCH(QString, purpose);
    QFETCH(int, expected);
    TKLXMLJPK reader;
    QCOMPARE(LoadText(reader, Jpk(Header(code, variant, purpose, MonthPeriod), LegalPayer)), TKLXMLJPK::LoadOk);
    QCOMPARE(int(reader.CelZlozenia()), expected);
    // The integer form is the enum value itself, and the summary holds the same value.
    QCOMPARE(reader.CelZlozeniaInt(), expected);
    QCOMPARE(int(reader.DocumentInfo().JPKDokCelZlozenia), expected);
}

// Dates give "yy-mm-dd/yy-mm-dd": 2017-01-01 to 2017-01-31 becomes "17-01-01/17-01-31". Year and
// month give "yyyy/mm". The cleared column says whether the failed load also emptied the fields
// read before the failure.
void TestJPKXml::Period_data()
{
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("purpose");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("cleared");
    const QString purpose = Purpose(QStringLiteral("1"));
    const QString dates = QStringLiteral("<DataOd>2017-01-01</DataOd><DataDo>2017-01-31</DataDo>");
    QTest::newRow("dates") << dates << purpose << 0 << "17-01-01/17-01-31" << false;
    QTest::newRow("year and month") << MonthPeriod << purpose << 0 << "2020/01" << false;
    // When both forms are present, the dates win.
    QTest::newRow("dates before year") << dates + MonthPeriod << purpose << 0 << "17-01-01/17-01-31" << false;
    // A missing period fails the header but keeps what was read.
    QTest::newRow("start date only") << "<DataOd>2017-01-01</DataOd>" << purpose << 4 << "" << false;
    QTest::newRow("no period") << "" << purpose << 4 << "" << false;
    // A value that cannot be read drops every field read so far.
    QTest::newRow("date that is none") << "<DataOd>2017-02-30</DataOd><DataDo>2017-03-31</DataDo>" << purpose << 4 << ""
                                       << true;
    QTest::newRow("month in words") << "<Rok>2020</Rok><Miesiac>styczeń</Miesiac>" << purpose << 4 << "" << true;
    QTest::newRow("purpose in words") << MonthPeriod << Purpose(QStringLiteral("korekta")) << 4 << "" << true;
}

// Each row loads through a stream. The form code and NIP show whether earlier fields survived the
// failure.
void TestJPKXml::Period()
{
    QFETCH(QString, period);
    QFETCH(QString, purpose);
    QFETCH(int, code);
    QFETCH(QString, expected);
    QFETCH(bool, cleared);
    TKLXMLJPK reader;
    QCOMPARE(int(LoadText(reader, Jpk(Header(QStringLiteral("JPK_FA"), 1, purpose, period), LegalPayer))), code);
    QCOMPARE(reader.OkresDekl(), expected);
    QCOMPARE(reader.KodFormularza(), cleared ? QString() : QStringLiteral("JPK_FA"));
    QCOMPARE(reader.Podmiot1().NIP, cleared ? QString() : QStringLiteral("5260250274"));
}

// Taxpayer block shapes and their codes. A natural person's name is built as surname, a space,
// then first name; a missing first name leaves the trailing space and fails with 4. Both the
// identifier block and bare fields inside Podmiot1 are accepted. A Polish address needs a NrDomu
// element, though an empty one is enough, and a foreign address needs a town. Fields read before a
// failure are kept.
void TestJPKXml::TaxpayerForms_data()
{
    QTest::addColumn<QString>("payer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("regon");
    QTest::addColumn<QString>("town");
    QTest::newRow("person") << "<Podmiot1><OsobaFizyczna><NIP>5260250274</NIP><ImiePierwsze>Jan</ImiePierwsze>"
                               "<Nazwisko>Kowalski</Nazwisko></OsobaFizyczna></Podmiot1>"
                            << 0 << "Kowalski Jan" << "" << "";
    QTest::newRow("person without first name") << "<Podmiot1><OsobaFizyczna><NIP>5260250274</NIP>"
                                                  "<Nazwisko>Kowalski</Nazwisko></OsobaFizyczna></Podmiot1>"
                                               << 4 << "Kowalski " << "" << "";
    QTest::newRow("legal person without name") << "<Podmiot1><OsobaNiefizyczna><NIP>5260250274</NIP></OsobaNiefizyczna></Podmiot1>"
                                               << 4 << "" << "" << "";
    QTest::newRow("identifier block") << "<Podmiot1><IdentyfikatorPodmiotu><NIP>5260250274</NIP><PelnaNazwa>Firma</PelnaNazwa>"
                                         "<REGON>012345678</REGON></IdentyfikatorPodmiotu></Podmiot1>"
                                      << 0 << "Firma" << "012345678" << "";
    QTest::newRow("fields in the block itself") << "<Podmiot1><NIP>5260250274</NIP><PelnaNazwa>Firma</PelnaNazwa></Podmiot1>"
                                                << 0 << "Firma" << "" << "";
    // An empty NIP fails the load, yet the name is still read.
    QTest::newRow("empty NIP") << "<Podmiot1><NIP></NIP><PelnaNazwa>Firma</PelnaNazwa></Podmiot1>" << 4 << "Firma" << ""
                               << "";
    // A missing NrDomu gives code 4 even though the town was read and kept.
    QTest::newRow("Polish address without house number")
        << "<Podmiot1><NIP>5260250274</NIP><PelnaNazwa>Firma</PelnaNazwa><AdresPodmiotu><Miejscowosc>Kraków</Miejscowosc>"
           "<KodPocztowy>30-001</KodPocztowy></AdresPodmiotu></Podmiot1>"
        << 4 << "Firma" << "" << "Kraków";
    // An empty NrDomu element is enough to pass the check that fails the previous row.
    QTest::newRow("Polish address with an empty house number")
        << "<Podmiot1><NIP>5260250274</NIP><PelnaNazwa>Firma</PelnaNazwa><AdresPodmiotu><NrDomu/><Miejscowosc>Kraków</Miejscowosc>"
           "<KodPocztowy>30-001</KodPocztowy></AdresPodmiotu></Podmiot1>"
        << 0 << "Firma" << "" << "Kraków";
    QTest::newRow("foreign address") << "<Podmiot1><NIP>5260250274</NIP><PelnaNazwa>Firma</PelnaNazwa><AdresPodmiotu2>"
                                        "<Miejscowosc>Berlin</Miejscowosc></AdresPodmiotu2></Podmiot1>"
                                     << 0 << "Firma" << "" << "Berlin";
    QTest::newRow("foreign address without town") << "<Podmiot1><NIP>5260250274</NIP><PelnaNazwa>Firma</PelnaNazwa>"
                                                     "<AdresPodmiotu2><Ulica>Unter den Linden</Ulica></AdresPodmiotu2></Podmiot1>"
                                                  << 4 << "Firma" << "" << "";
}

// Loads a complete header with the row's payer block, so the code depends only on that block.
void TestJPKXml::TaxpayerForms()
{
    QFETCH(QString, payer);
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(QString, regon);
    QFETCH(QString, town);
    TKLXMLJPK reader;
    QCOMPARE(int(LoadText(reader, Jpk(Header(QStringLiteral("JPK_FA"), 1, Purpose(QStringLiteral("1")), MonthPeriod), payer))),
             code);
    QCOMPARE(reader.Podmiot1().NazwImieNazwa, name);
    QCOMPARE(reader.Podmiot1().REGON, regon);
    QCOMPARE(reader.Podmiot1().Miejscowosc, town);
    // The summary is filled only from a complete header.
    QCOMPARE(reader.DocumentInfo().ShortDescription.isEmpty(), code != 0);
}

// How the "Nr ident." line picks an identifier. A NIP alone is shown as NIP, a PESEL alone as
// PESEL, and a foreign id of kind nipzPsp as a passport. With both NIP and PESEL the number is
// left empty behind the NIP label; with none, the type is named as unrecognised. czBrak and
// czUndefined share one "unknown purpose" text.
void TestJPKXml::DescriptionFromTheSummary_data()
{
    QTest::addColumn<QString>("nip");
    QTest::addColumn<QString>("pesel");
    QTest::addColumn<QString>("foreign");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("purpose");
    QTest::addColumn<QString>("expected");
    const QString payer = QStringLiteral("Płatnik: Nowak Anna") + Break + QStringLiteral("Nr ident.: ");
    const QString form = Break + QStringLiteral("JPK_WB za okres: 2020/01");
    QTest::newRow("NIP only") << "5260250274" << "" << "" << 0 << int(czZlozenie)
                              << payer + "5260250274 (NIP)" + form + " (złożenie deklaracji)";
    QTest::newRow("PESEL") << "" << "85010112345" << "" << 0 << int(czKorekta)
                           << payer + "85010112345 (PESEL)" + form + " (korekta deklaracji)";
    QTest::newRow("passport") << "" << "" << "AB123" << int(nipzPsp) << int(czBrak)
                              << payer + "AB123 (paszport)" + form + " (nieznany lub nierozpoznany cel złożenia)";
    QTest::newRow("two identifiers") << "5260250274" << "85010112345" << "" << 0 << int(czZlozenie)
                                     << payer + " (NIP)" + form + " (złożenie deklaracji)";
    QTest::newRow("no identifier") << "" << "" << "" << 0 << int(czUndefined)
                                   << payer + " (nierozpoznany typ identyfikatora)" + form
                                          + " (nieznany lub nierozpoznany cel złożenia)";
}

// Builds a summary without a reader: the fields are set by hand, and SetBasicFields composes the
// name and description from them.
void TestJPKXml::DescriptionFromTheSummary()
{
    QFETCH(QString, nip);
    QFETCH(QString, pesel);
    QFETCH(QString, foreign);
    QFETCH(int, kind);
    QFETCH(int, purpose);
    QFETCH(QString, expected);
    TXMLInfo info;
    info.JPKPlat.Typ = ptOsobaFizyczna;
    info.JPKPlat.Nazwisko = QStringLiteral("Nowak");
    info.JPKPlat.ImiePierwsze = QStringLiteral("Anna");
    info.JPKPlat.NIP = nip;
    info.JPKPlat.PESEL = pesel;
    info.JPKPlat.IdZagr = foreign;
    info.JPKPlat.IdZagrRodz = TNrIdPodtZagr(kind);
    // The document's subject is a copy of the payer with a different type; its composed name is
    // checked too.
    info.JPKDokPod = info.JPKPlat;
    info.JPKDokPod.Typ = ptOsobaFizycznaZagraniczna;
    info.JPKDokKodFormularza = QStringLiteral("JPK_WB");
    info.JPKDokOkres = QStringLiteral("2020/01");
    info.JPKDokCelZlozenia = TCelZlozenia(purpose);
    // Recomputes NazwImieNazwa, NumerIsNIP and ShortDescription from the fields set above.
    info.SetBasicFields();
    QCOMPARE(info.ShortDescription, expected);
    QCOMPARE(info.JPKDokPod.NazwImieNazwa, QStringLiteral("Nowak Anna"));
    // NumerIsNIP is true only when the NIP is the sole identifier, matching the rows above.
    QCOMPARE(info.JPKPlat.NumerIsNIP, !nip.isEmpty() && pesel.isEmpty());

    // Without a form code the description ends after the identifier, then names the purpose.
    info.JPKDokKodFormularza.clear();
    info.SetBasicFields();
    QVERIFY(!info.ShortDescription.contains(QLatin1String("za okres")));
    // TrimmedNIP removes spaces and dashes wherever they are: " 526-025 02-74 " becomes
    // "5260250274".
    QCOMPARE(TXMLInfo::TrimmedNIP(QStringLiteral(" 526-025 02-74 ")), QStringLiteral("5260250274"));
}

// Validation state belongs to the loaded document. Loading resets it to vrNone, Validate stores
// the outcome and the error list, and Clear wipes both along with the document.
void TestJPKXml::ValidationKeepsItsResultUntilClear()
{
    TKLXMLJPK reader;
    // The catalog must be set on the validator before Validate is called.
    reader.ValidatorWrk().SetCatalogFile(SchemaFile(QStringLiteral("catalog.xml")));
    const QString schema = SchemaFile(QStringLiteral("Schemat_JPK_V7M(2)_v1-0E.xsd"));
    // With nothing loaded there is no text to validate. This gives vrXMLErr and the "empty text"
    // message rather than a schema result.
    QCOMPARE(reader.Validate(schema, fsPath), vrXMLErr);
    QCOMPARE(reader.ValidityExc(), QStringLiteral("Wskazany tekst jest pusty."));

    QCOMPARE(reader.LoadFromFile(DataFile(QStringLiteral("JPK_V7M2_SchemaErrors.xml"))), TKLXMLJPK::LoadOk);
    QCOMPARE(reader.Validity(), vrNone);
    QCOMPARE(reader.Validate(schema, fsPath), vrXMLInv);
    QCOMPARE(reader.Validity(), vrXMLInv);
    // The sample file has two schema errors, and neither is fatal or a warning.
    QCOMPARE(reader.ValidityErrorsCount(), 2);
    QCOMPARE(reader.ValidityParseErrList().GetItem(1)->Line, 15);
    QCOMPARE(reader.ValidityFatalErrorsCount() + reader.ValidityWarningsCount(), 0);

    QVERIFY(reader.Clear());
    QCOMPARE(reader.Validity(), vrNone);
    QCOMPARE(reader.ValidityParseErrList().Count(), 0);
    QVERIFY(reader.IsEmptyDoc());

    // After Clear, the same reader validates another file cleanly and leaves no exception text.
    QCOMPARE(reader.LoadFromFile(DataFile(QStringLiteral("JPK_V7M2_Valid.xml"))), TKLXMLJPK::LoadOk);
    QCOMPARE(reader.Validate(schema, fsPath), vrXMLValid);
    QCOMPARE(reader.ValidityExc(), QString());
}

// A failed load must leave nothing of the previous document: the fields, the summary and the
// database marker are all reset.
void TestJPKXml::ReaderIsReusedAfterAFailedLoad()
{
    TKLXMLJPK reader;
    QCOMPARE(reader.LoadFromFile(DataFile(QStringLiteral("JPK_FA4_Valid.xml"))), TKLXMLJPK::LoadOk);
    // Naming a database field marks the document as coming from the database.
    reader.SetDBFieldName(QStringLiteral("Dokument"));
    QVERIFY(reader.DocumentInfo().fromDB);
    QCOMPARE(reader.DocumentInfo().DBFieldName, QStringLiteral("Dokument"));

    // The missing file gives LoadNoInput, and the reader is emptied before the call returns.
    QCOMPARE(reader.LoadFromFile(DataFile(QStringLiteral("Brak.xml"))), TKLXMLJPK::LoadNoInput);
    QCOMPARE(reader.KodFormularza(), QString());
    QCOMPARE(reader.Podmiot1().Miejscowosc, QString());
    QCOMPARE(reader.DocumentInfo().ShortDescription, QString());
    QVERIFY(!reader.DocumentInfo().fromDB);
    QVERIFY(reader.IsEmptyDoc());
    QVERIFY(!reader.IsJPK());
    // RefreshFields fails on an empty document and succeeds once a new file is loaded.
    QVERIFY(!reader.RefreshFields());

    QCOMPARE(reader.LoadFromFile(DataFile(QStringLiteral("JPK_V7M2_Valid.xml"))), TKLXMLJPK::LoadOk);
    QVERIFY(reader.RefreshFields());
    QCOMPARE(reader.OkresDekl(), QStringLiteral("2022/01"));
}

// Schema names come from form code, system code, version and variant. The rows show that a V7M
// version must match exactly and that surrounding spaces are trimmed. JPK_FA variant 4 ignores the
// system code. JPK_VAT variant 3 with no version falls back to v1-0, and variant 1 takes v1-0 for
// any version. JPK_EWP variant 3 maps to a file named with (2). The form code is compared
// case-sensitively, and no match gives an empty name.
void TestJPKXml::SchemaFileOfAForm_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("expected");
    QTest::newRow("JPK_V7M (2)") << "JPK_VAT" << "JPK_V7M (2)" << "1-0E" << 2 << "Schemat_JPK_V7M(2)_v1-0E.xsd";
    QTest::newRow("JPK_V7M (2) version 1-1") << "JPK_VAT" << "JPK_V7M (2)" << "1-1" << 2 << "";
    QTest::newRow("JPK_V7K (1) 1-2E") << "JPK_VAT" << "JPK_V7K (1)" << "1-2E" << 1 << "Schemat_JPK_V7K(1)_v1-2E.xsd";
    QTest::newRow("texts trimmed") << " JPK_FA " << " JPK_FA (4)" << " 1-0 " << 4 << "Schemat_JPK_FA(4)_v1-0.xsd";
    QTest::newRow("JPK_FA any system code") << "JPK_FA" << "" << "1-0" << 4 << "Schemat_JPK_FA(4)_v1-0.xsd";
    QTest::newRow("JPK_FA (5)") << "JPK_FA" << "JPK_FA (5)" << "1-0" << 5 << "";
    QTest::newRow("JPK_VAT (3) no version") << "JPK_VAT" << "JPK_VAT (3)" << "" << 3 << "Schemat_JPK_VAT(3)_v1-0.xsd";
    QTest::newRow("JPK_VAT (3) 1-1") << "JPK_VAT" << "JPK_VAT (3)" << "1-1" << 3 << "Schemat_JPK_VAT(3)_v1-1.xsd";
    QTest::newRow("JPK_VAT (1) any version") << "JPK_VAT" << "JPK_VAT (1)" << "9-9" << 1 << "Schemat_JPK_VAT(1)_v1-0.xsd";
    QTest::newRow("JPK_EWP (3)") << "JPK_EWP" << "JPK_EWP (3)" << "1-1" << 3 << "Schemat_JPK_EWP(2)_v1-1.xsd";
    QTest::newRow("case counts") << "jpk_wb" << "JPK_WB (1)" << "1-0" << 1 << "";
    QTest::newRow("JPK_WB") << "JPK_WB" << "JPK_WB (1)" << "1-0" << 1 << "Schemat_JPK_WB(1)_v1-0.xsd";
}

void TestJPKXml::SchemaFileOfAForm()
{
    QFETCH(QString, form);
    QFETCH(QString, system);
    QFETCH(QString, version);
    QFETCH(int, variant);
    QFETCH(QString, expected);
    QCOMPARE(GetSchemaFileName(form, system, version, variant), expected);
    // The path is always the program folder's "Schemas" plus the name, so an unknown form gives a
    // path ending in "/Schemas/".
    QCOMPARE(GetSchemaFilePath(form, system, version, variant), fProgramFolder + QStringLiteral("/Schemas/") + expected);
}

// Ties the pieces together: each sample file is validated against the schema that
// GetSchemaFilePath picks from its own header fields.
void TestJPKXml::FileIsValidatedAgainstTheSchemaOfItsForm()
{
    // The program folder's "Schemas" as the install step fills it, with the catalog beside them.
    const QString schemas = fProgramFolder + QStringLiteral("/Schemas");
    QVERIFY(QDir().mkpath(schemas));
    const QStringList files = QDir(SharedDir() + QStringLiteral("/schemas")).entryList(QDir::Files);
    // QFile::copy will not overwrite, so files already in place are accepted as they are.
    for (const QString& name : files)
        QVERIFY(QFile::exists(schemas + QLatin1Char('/') + name) || QFile::copy(SharedDir() + QStringLiteral("/schemas/") + name, schemas + QLatin1Char('/') + name));

    TKLXMLJPK reader;
    // One reader serves both files; each load resets the validation state (see
    // ValidationKeepsItsResultUntilClear).
    for (const QString& name : {QStringLiteral("JPK_V7M2_Valid.xml"), QStringLiteral("JPK_FA4_Valid.xml")}) {
        QCOMPARE(reader.LoadFromFile(DataFile(name)), TKLXMLJPK::LoadOk);
        const QString schema = GetSchemaFilePath(reader.KodFormularza(), reader.KodSystemowy(), reader.WersjaSchemy(),
                                                 reader.WariantFormularza());
        QCOMPARE(reader.Validate(schema, fsPath), vrXMLValid);
    }

    // A form without a schema names only the folder.
    QCOMPARE(LoadText(reader, Jpk(Header(QStringLiteral("JPK_INNY"), 1, Purpose(QStringLiteral("1")), MonthPeriod), LegalPayer)),
             TKLXMLJPK::LoadOk);
    // The folder-only path has no file name, and Validate reports this as vrXSDErr with the "no
    // schema file name" text.
    QCOMPARE(reader.Validate(GetSchemaFilePath(reader.KodFormularza(), reader.KodSystemowy(), reader.WersjaSchemy(),
                                               reader.WariantFormularza()),
                             fsPath),
             vrXSDErr);
    QCOMPARE(reader.ValidityExc(), QStringLiteral("Nie podano nazwy pliku schemy."));
}

// Builds main around a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestJPKXml)
#include "TestJPKXml.moc"
