/*
 * Tests TKLXMLSAXValidator, which checks an XML document, given as a file path or as text, against
 * an XSD schema given as a path or as an address. It reports a result code, a message in sExc, and
 * a list of parse errors with counts by kind. For the official schemas, xmllint running offline
 * with the shared catalog is checked first, and the validator has to agree with it. Other tests
 * cover request checks that fail before anything is read, broken schemas, catalog lookup of
 * imports, downloads from a local HTTPS server, and isolation from the network. The isolation
 * tests use local TCP listeners that must see no connection and check that libxml2's entity loader
 * is back in place. initTestCase writes Small.xsd once, and several tests share it.
 */
#include "foundation/KalderXmlValidator.h"
#include "platform/THttpClient.h"
#include "tests/support/TestHttpsServer.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <libxml/parser.h>

namespace {

QString DataFile(const QString& name)
{
    // VANTOR_TEST_DATA is a string literal joined with "/" at compile time.
    return QStringLiteral(VANTOR_TEST_DATA "/") + name;
}

QString SchemaFile(const QString& name)
{
    // The official schemas and catalog.xml are found under SharedDir.
    return SharedDir() + QStringLiteral("/schemas/") + name;
}

const QString V7MSchema = QStringLiteral("Schemat_JPK_V7M(2)_v1-0E.xsd");
const QString FASchema = QStringLiteral("Schemat_JPK_FA(4)_v1-0.xsd");

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // qFatal stops the whole run instead of failing a single test.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read a test file");
    return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure, just like an open that fails.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write a test file");
}

// xmllint, offline with the same catalog, is the outside judge of what is valid.
bool XmllintAccepts(const QString& document, const QString& schema)
{
    QProcess xmllint;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // XML_CATALOG_FILES points xmllint at the same catalog, and "--nonet" forbids network access,
    // so imports can only be resolved locally.
    environment.insert(QStringLiteral("XML_CATALOG_FILES"), SchemaFile(QStringLiteral("catalog.xml")));
    xmllint.setProcessEnvironment(environment);
    xmllint.start(QStringLiteral("xmllint"),
                  {QStringLiteral("--nonet"), QStringLiteral("--noout"), QStringLiteral("--schema"), schema, document});
    // Waits up to 60000 ms; a timeout aborts the run.
    if (!xmllint.waitForFinished(60000))
        qFatal("xmllint did not finish");
    // Only a normal exit with code 0 counts as accepted, so a crash counts as a rejection.
    return xmllint.exitStatus() == QProcess::NormalExit && xmllint.exitCode() == 0;
}

// Root Dokument in urn:vantor:test holding one or more decimal Kwota elements. Because
// elementFormDefault is qualified, the children must also be in the namespace, written as t:Kwota.
const QByteArray SmallSchema =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:vantor:test\"\n"
    "           xmlns:t=\"urn:vantor:test\" elementFormDefault=\"qualified\">\n"
    "  <xs:element name=\"Dokument\">\n"
    "    <xs:complexType>\n"
    "      <xs:sequence>\n"
    "        <xs:element name=\"Kwota\" type=\"xs:decimal\" maxOccurs=\"unbounded\"/>\n"
    "      </xs:sequence>\n"
    "    </xs:complexType>\n"
    "  </xs:element>\n"
    "</xs:schema>\n";

} // namespace

class TestKalderXmlValidator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void OfficialSchemasJudgeLikeXmllint_data();
    void OfficialSchemasJudgeLikeXmllint();
    void SchemaErrorsAreCollectedWithTheirPlace();
    void NotWellFormedDocumentGivesTheParserDescription();
    void WarningsAloneMakeTheDocumentInvalid();
    void DeclaredEncodingOfATextDoesNotApply();
    void RequestsAreCheckedBeforeAnythingIsRead_data();
    void RequestsAreCheckedBeforeAnythingIsRead();
    void BadSchemasAreReported_data();
    void BadSchemasAreReported();
    void CatalogAnswersTheImportsWithoutNetwork();
    void AddressesOutsideTheCatalogAreNeverFetched();
    void DocumentCannotReachOutside_data();
    void DocumentCannotReachOutside();
    void SchemaIsDownloadedFromAnAddress();
    void FailedDownloadsAreSchemaErrors();

private:
    // Created in initTestCase; fFolder is the folder that holds Small.xsd.
    std::unique_ptr<TTestEnvironment> fEnv;
    QString fFolder;
};

void TestKalderXmlValidator::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    fFolder = fEnv->NewFolder(QStringLiteral("schemas"));
    WriteAll(fFolder + QStringLiteral("/Small.xsd"), SmallSchema);
    // Without the official schemas the comparisons with xmllint cannot run, so the run fails here
    // first.
    QVERIFY2(QFile::exists(SchemaFile(V7MSchema)), "the official schemas are missing");
}

void TestKalderXmlValidator::OfficialSchemasJudgeLikeXmllint_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("schema");
    // The expected result is stored as an int and compared with the result code cast to int.
    QTest::addColumn<int>("expected");
    QTest::newRow("JPK_V7M(2)") << "JPK_V7M2_Valid.xml" << V7MSchema << int(vrXMLValid);
    QTest::newRow("JPK_FA(4)") << "JPK_FA4_Valid.xml" << FASchema << int(vrXMLValid);
    QTest::newRow("JPK_V7M(2) breaking its schema") << "JPK_V7M2_SchemaErrors.xml" << V7MSchema << int(vrXMLInv);
    QTest::newRow("JPK_FA(4) against the JPK_V7M(2) schema") << "JPK_FA4_Valid.xml" << V7MSchema << int(vrXMLInv);
}

void TestKalderXmlValidator::OfficialSchemasJudgeLikeXmllint()
{
    QFETCH(QString, document);
    QFETCH(QString, schema);
    QFETCH(int, expected);
    // xmllint must agree with the expected outcome, so each row checks its data file as well as
    // the validator.
    QCOMPARE(XmllintAccepts(DataFile(document), SchemaFile(schema)), expected == vrXMLValid);

    TKLXMLSAXValidator validator;
    // Pre-filled so the test shows that Validate empties sExc both on success and when the
    // document breaks the schema.
    QString sExc = QStringLiteral("stale");
    QCOMPARE(int(validator.Validate(DataFile(document), fsPath, SchemaFile(schema), fsPath, sExc)), expected);
    QCOMPARE(sExc, QString());
    // The error list is empty exactly when the document is valid.
    QCOMPARE(validator.ParseErrList().Count() == 0, expected == vrXMLValid);

    // The same document given as text.
    QCOMPARE(int(validator.Validate(QString::fromUtf8(ReadAll(DataFile(document))), fsString, SchemaFile(schema), fsPath,
                                    sExc)),
             expected);
}

void TestKalderXmlValidator::SchemaErrorsAreCollectedWithTheirPlace()
{
    TKLXMLSAXValidator validator;
    QString sExc;
    QCOMPARE(validator.Validate(DataFile(QStringLiteral("JPK_V7M2_SchemaErrors.xml")), fsPath, SchemaFile(V7MSchema),
                                fsPath, sExc),
             vrXMLInv);
    QCOMPARE(sExc, QString());
    // The data file breaks its schema in two places: two errors, no fatal errors and no warnings.
    QCOMPARE(validator.ErrorsCount(), 2);
    QCOMPARE(validator.FatalErrorsCount(), 0);
    QCOMPARE(validator.WarningsCount(), 0);
    // Entries follow their order in the document: the month error comes first, then the NIP error.
    const TKLXMLSAXParseError* month = validator.ParseErrList().GetItem(0);
    const TKLXMLSAXParseError* nip = validator.ParseErrList().GetItem(1);
    QCOMPARE(month->ErrorType, speError);
    QCOMPARE(month->Line, 11);
    QVERIFY(month->LinePos > 0);
    QVERIFY2(month->ErrorMessage.contains(QLatin1String("Miesiac")) && month->ErrorMessage.contains(QLatin1String("13")),
             qPrintable(month->ErrorMessage));
    // Each entry also carries libxml2's positive error code.
    QVERIFY(month->ErrorCode > 0);
    QCOMPARE(nip->Line, 15);
    QVERIFY2(nip->ErrorMessage.contains(QLatin1String("12345")), qPrintable(nip->ErrorMessage));

    // A valid document afterwards starts from an empty list.
    QCOMPARE(validator.Validate(DataFile(QStringLiteral("JPK_V7M2_Valid.xml")), fsPath, SchemaFile(V7MSchema), fsPath, sExc),
             vrXMLValid);
    // The earlier errors must not carry over into this result.
    QCOMPARE(validator.ParseErrList().Count(), 0);
}

void TestKalderXmlValidator::NotWellFormedDocumentGivesTheParserDescription()
{
    TKLXMLSAXValidator validator;
    QString sExc;
    QCOMPARE(validator.Validate(DataFile(QStringLiteral("NotWellFormed.xml")), fsPath, SchemaFile(V7MSchema), fsPath, sExc),
             vrXMLErr);
    // A document that is not well formed gives vrXMLErr rather than vrXMLInv, and sExc carries the
    // parser's own description.
    QVERIFY2(sExc.contains(QLatin1String("Opening and ending tag mismatch")), qPrintable(sExc));
    QVERIFY(validator.FatalErrorsCount() >= 1);
    const TKLXMLSAXParseError* first = validator.ParseErrList().GetItem(0);
    QCOMPARE(first->ErrorType, speFatalErr);
    QCOMPARE(first->Line, 5);
}

void TestKalderXmlValidator::WarningsAloneMakeTheDocumentInvalid()
{
    TKLXMLSAXValidator validator;
    QString sExc;
    // A version the parser does not know is only warned about.
    const QString text = QStringLiteral("<?xml version=\"1.1\"?><t:Dokument xmlns:t=\"urn:vantor:test\"><t:Kwota>1</t:Kwota></t:Dokument>");
    // Any entry in the list makes the document invalid, even a warning alone, while sExc stays
    // empty.
    QCOMPARE(validator.Validate(text, fsString, fFolder + QStringLiteral("/Small.xsd"), fsPath, sExc), vrXMLInv);
    QCOMPARE(sExc, QString());
    QCOMPARE(validator.WarningsCount(), 1);
    QCOMPARE(validator.ErrorsCount() + validator.FatalErrorsCount(), 0);
    // The warning is recorded with the type speIgnWarn.
    QCOMPARE(validator.ParseErrList().GetItem(0)->ErrorType, speIgnWarn);
}

void TestKalderXmlValidator::DeclaredEncodingOfATextDoesNotApply()
{
    QString text = QString::fromUtf8(ReadAll(DataFile(QStringLiteral("JPK_V7M2_Valid.xml"))));
    // Only the declared encoding changes; the text itself is still Unicode.
    text.replace(QLatin1String("encoding=\"UTF-8\""), QLatin1String("encoding=\"windows-1250\""));
    // Makes sure the non-ASCII sample is present, so the test really exercises encoding.
    QVERIFY(text.contains(QStringLiteral("Żółta Łódź")));
    TKLXMLSAXValidator validator;
    QString sExc;
    // Text given as a QString is valid whatever encoding it declares.
    QCOMPARE(validator.Validate(text, fsString, SchemaFile(V7MSchema), fsPath, sExc), vrXMLValid);

    // A file is read in the encoding it declares.
    const QString file = fEnv->NewFolder(QStringLiteral("cp1250")) + QStringLiteral("/V7M.xml");
    QByteArray bytes = ReadAll(DataFile(QStringLiteral("JPK_V7M2_Valid.xml")));
    bytes.replace("encoding=\"UTF-8\"", "encoding=\"windows-1250\"");
    bytes.replace(QStringLiteral("Żółta Łódź").toUtf8(), QByteArray("\xAF\xF3\xB3ta \xA3\xF3" "d\x9F"));
    WriteAll(file, bytes);
    // The rewritten file declares the other encoding and is still valid.
    QCOMPARE(validator.Validate(file, fsPath, SchemaFile(V7MSchema), fsPath, sExc), vrXMLValid);
}

void TestKalderXmlValidator::RequestsAreCheckedBeforeAnythingIsRead_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("fileSource");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<int>("schemaSource");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("message");
    const QString valid = DataFile(QStringLiteral("JPK_V7M2_Valid.xml"));
    const QString schema = SchemaFile(V7MSchema);
    // The messages show the source's number in TFileSource, so these texts depend on the order of
    // that enum.
    QTest::newRow("schema as text") << valid << int(fsPath) << schema << int(fsString) << int(vrXSDErr)
                                    << "Błędne źródło schemy (Ord(pSchemaSource)=4).";
    QTest::newRow("schema without source") << valid << int(fsPath) << schema << int(fsNone) << int(vrXSDErr)
                                           << "Błędne źródło schemy (Ord(pSchemaSource)=0).";
    QTest::newRow("document from an address") << valid << int(fsURL) << schema << int(fsPath) << int(vrXMLErr)
                                               << "Błędne źródło pliku (Ord(pFileSource)=1).";
    QTest::newRow("document from a stream") << valid << int(fsStream) << schema << int(fsPath) << int(vrXMLErr)
                                            << "Błędne źródło pliku (Ord(pFileSource)=3).";
    // A schema path ending in a separator, a slash or a backslash, counts as having no file name.
    QTest::newRow("schema folder only") << valid << int(fsPath) << SharedDir() + QStringLiteral("/schemas/") << int(fsPath)
                                        << int(vrXSDErr) << "Nie podano nazwy pliku schemy.";
    QTest::newRow("schema folder with a backslash") << valid << int(fsPath) << SharedDir() + QStringLiteral("/schemas\\")
                                                    << int(fsPath) << int(vrXSDErr) << "Nie podano nazwy pliku schemy.";
    // Missing files are named in the message.
    QTest::newRow("missing schema") << valid << int(fsPath) << QStringLiteral("/nie/ma/Brak.xsd") << int(fsPath)
                                    << int(vrXSDErr) << "Wskazany plik schemy nie istnieje (plik: /nie/ma/Brak.xsd).";
    QTest::newRow("missing document") << QStringLiteral("/nie/ma/Brak.xml") << int(fsPath) << schema << int(fsPath)
                                      << int(vrXMLErr) << "Wskazany plik .xml nie istnieje (plik: /nie/ma/Brak.xml).";
    // Empty text is refused before the schema is touched.
    QTest::newRow("empty text") << QString() << int(fsString) << schema << int(fsPath) << int(vrXMLErr)
                                << "Wskazany tekst jest pusty.";
}

void TestKalderXmlValidator::RequestsAreCheckedBeforeAnythingIsRead()
{
    QFETCH(QString, file);
    QFETCH(int, fileSource);
    QFETCH(QString, schema);
    QFETCH(int, schemaSource);
    QFETCH(int, expected);
    QFETCH(QString, message);
    TKLXMLSAXValidator validator;
    QString sExc;
    // Fills the error list with two errors first, so the row can show that an early refusal leaves
    // them alone.
    QCOMPARE(validator.Validate(DataFile(QStringLiteral("JPK_V7M2_SchemaErrors.xml")), fsPath, SchemaFile(V7MSchema),
                                fsPath, sExc),
             vrXMLInv);
    QCOMPARE(int(validator.Validate(file, TFileSource(fileSource), schema, TFileSource(schemaSource), sExc)), expected);
    QCOMPARE(sExc, message);
    // A validation that ends before the document is read leaves the last messages in place.
    QCOMPARE(validator.ErrorsCount(), 2);
    // ClearOutput empties the list on request.
    validator.ClearOutput();
    QCOMPARE(validator.ParseErrList().Count(), 0);
}

void TestKalderXmlValidator::BadSchemasAreReported_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("message");
    // Text that is not XML and a DTD that declares an entity both give the same read error.
    QTest::newRow("not XML") << QByteArray("to nie jest schema <") << int(vrXSDErr) << "Błąd odczytu pliku schemy.";
    QTest::newRow("entity declaration")
        << QByteArray("<!DOCTYPE xs:schema [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\"/>")
        << int(vrXSDErr) << "Błąd odczytu pliku schemy.";
    // The schema root must have a non-empty targetNamespace; both a missing and an empty one are
    // refused.
    QTest::newRow("no target namespace")
        << QByteArray("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"a\"/></xs:schema>")
        << int(vrXSDErr) << "Root pliku schemy nie zawiera atrybutu targetNamespace.";
    QTest::newRow("empty target namespace")
        << QByteArray("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"\"/>") << int(vrXSDErr)
        << "Root pliku schemy nie zawiera atrybutu targetNamespace.";
    // Found in any letter case; the schema compiler ignores the misspelt attribute.
    QTest::newRow("TargetNamespace in other case")
        << QByteArray("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" TargetNamespace=\"urn:t\">"
                      "<xs:element name=\"a\"/></xs:schema>")
        << int(vrXMLValid) << "";
    // A reference to a type that does not exist gets past the checks but fails in the schema
    // compiler. The result is vrXSDInv, and the compiler's message names the type.
    QTest::newRow("unknown type")
        << QByteArray("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\">"
                      "<xs:element name=\"a\" type=\"xs:brak\"/></xs:schema>")
        << int(vrXSDInv) << "brak";
}

void TestKalderXmlValidator::BadSchemasAreReported()
{
    QFETCH(QByteArray, schema);
    QFETCH(int, expected);
    QFETCH(QString, message);
    const QString path = fEnv->NewFolder(QStringLiteral("bad")) + QStringLiteral("/Bad.xsd");
    WriteAll(path, schema);
    TKLXMLSAXValidator validator;
    QString sExc;
    // The document is trivial; only the schema decides the outcome.
    QCOMPARE(int(validator.Validate(QStringLiteral("<a/>"), fsString, path, fsPath, sExc)), expected);
    // Messages from the schema compiler are checked only for a fragment; the validator's own
    // messages must match exactly.
    if (expected != vrXSDInv)
        QCOMPARE(sExc, message);
    else
        QVERIFY2(sExc.contains(message), qPrintable(sExc));
}

void TestKalderXmlValidator::CatalogAnswersTheImportsWithoutNetwork()
{
    // The loader is saved so the test can confirm that the validator puts it back.
    const xmlExternalEntityLoader before = xmlGetExternalEntityLoader();
    // The official schema alone in a folder, without its catalog: its import cannot be had.
    const QString folder = fEnv->NewFolder(QStringLiteral("alone"));
    // Without the catalog the copied schema's import cannot be resolved offline, which gives
    // vrXSDInv.
    QVERIFY(QFile::copy(SchemaFile(V7MSchema), folder + QStringLiteral("/") + V7MSchema));
    TKLXMLSAXValidator validator;
    QString sExc;
    const QString document = DataFile(QStringLiteral("JPK_V7M2_Valid.xml"));
    QCOMPARE(validator.Validate(document, fsPath, folder + QStringLiteral("/") + V7MSchema, fsPath, sExc), vrXSDInv);
    // The message names the import address that could not be read.
    QVERIFY2(sExc.contains(QLatin1String("http://crd.gov.pl/xml/schematy/dziedzinowe/mf/2021/06/08/eD/DefinicjeTypy/"
                                         "StrukturyDanych_v8-0E.xsd")),
             qPrintable(sExc));

    // The catalog named by the caller answers them from the local files.
    validator.SetCatalogFile(SchemaFile(QStringLiteral("catalog.xml")));
    QCOMPARE(validator.Validate(document, fsPath, folder + QStringLiteral("/") + V7MSchema, fsPath, sExc), vrXMLValid);

    // A catalog that cannot be found is a schema failure, not a silent fetch.
    validator.SetCatalogFile(folder + QStringLiteral("/brak.xml"));
    QCOMPARE(validator.Validate(document, fsPath, SchemaFile(V7MSchema), fsPath, sExc), vrXSDErr);
    // The message names the catalog file that was not found.
    QVERIFY2(sExc.contains(QLatin1String("brak.xml")), qPrintable(sExc));

    // libxml2's own loader is back in place afterwards.
    QVERIFY(xmlGetExternalEntityLoader() == before);
}

void TestKalderXmlValidator::AddressesOutsideTheCatalogAreNeverFetched()
{
    // Any attempt to fetch from this listener's port would show up as a pending connection.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const xmlExternalEntityLoader before = xmlGetExternalEntityLoader();
    const QString schema = fEnv->NewFolder(QStringLiteral("remote")) + QStringLiteral("/Remote.xsd");
    WriteAll(schema, QStringLiteral("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\">"
                                    "<xs:import namespace=\"urn:vantor:test\" schemaLocation=\"http://127.0.0.1:%1/Small.xsd\"/>"
                                    "<xs:include schemaLocation=\"ftp://127.0.0.1:%1/Inny.xsd\"/>"
                                    "<xs:element name=\"a\" xmlns:s=\"urn:vantor:test\" type=\"s:Brak\"/></xs:schema>")
                         .arg(server.serverPort())
                         .toUtf8());
    TKLXMLSAXValidator validator;
    validator.SetCatalogFile(SchemaFile(QStringLiteral("catalog.xml")));
    QString sExc;
    // Both the http import and the ftp include point outside the catalog, so they stay unresolved
    // and s:Brak is unknown, which gives vrXSDInv.
    QCOMPARE(validator.Validate(QStringLiteral("<a xmlns=\"urn:t\"/>"), fsString, schema, fsPath, sExc), vrXSDInv);
    QVERIFY2(sExc.contains(QStringLiteral("http://127.0.0.1:%1/Small.xsd").arg(server.serverPort())), qPrintable(sExc));
    // A timeout of 0 checks, without waiting, whether anything connected.
    QVERIFY2(!server.waitForNewConnection(0), "the schema compiler went to the network");
    QVERIFY(xmlGetExternalEntityLoader() == before);
}

void TestKalderXmlValidator::DocumentCannotReachOutside_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    // A document that declares an entity is refused with a fatal error.
    QTest::newRow("external entity")
        << "<!DOCTYPE t:Dokument [<!ENTITY e SYSTEM \"http://127.0.0.1:%1/e\">]>"
           "<t:Dokument xmlns:t=\"urn:vantor:test\"><t:Kwota>&e;</t:Kwota></t:Dokument>"
        << int(vrXMLErr);
    // Internal entities are refused as well. The "%1" is only in a comment, so that every row has
    // a placeholder for arg.
    QTest::newRow("nested internal entities")
        << "<!DOCTYPE t:Dokument [<!ENTITY a \"1\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
           "<t:Dokument xmlns:t=\"urn:vantor:test\"><t:Kwota>&b;</t:Kwota></t:Dokument><!-- %1 -->"
        << int(vrXMLErr);
    // An external DTD and a schemaLocation hint are both ignored: nothing is fetched and the
    // document is valid against Small.xsd.
    QTest::newRow("external DTD")
        << "<!DOCTYPE t:Dokument SYSTEM \"http://127.0.0.1:%1/d.dtd\">"
           "<t:Dokument xmlns:t=\"urn:vantor:test\"><t:Kwota>1</t:Kwota></t:Dokument>"
        << int(vrXMLValid);
    QTest::newRow("schema location hint")
        << "<t:Dokument xmlns:t=\"urn:vantor:test\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:schemaLocation=\"urn:vantor:test http://127.0.0.1:%1/Inny.xsd\"><t:Kwota>1</t:Kwota></t:Dokument>"
        << int(vrXMLValid);
}

void TestKalderXmlValidator::DocumentCannotReachOutside()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    TKLXMLSAXValidator validator;
    QString sExc;
    QCOMPARE(int(validator.Validate(text.arg(server.serverPort()), fsString, fFolder + QStringLiteral("/Small.xsd"), fsPath,
                                    sExc)),
             expected);
    if (expected == vrXMLErr) {
        // Each refused row has the entity refusal message and exactly one fatal error.
        QVERIFY2(sExc.contains(QLatin1String("Niedozwolona deklaracja encji")), qPrintable(sExc));
        QCOMPARE(validator.FatalErrorsCount(), 1);
    }
    QVERIFY2(!server.waitForNewConnection(0), "the document reached the network");
}

void TestKalderXmlValidator::SchemaIsDownloadedFromAnAddress()
{
    // Handlers are registered before Start.
    TTestHttpsServer server;
    server.Http().Get("/Small.xsd", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(SmallSchema.constData(), size_t(SmallSchema.size()), "application/xml");
    });
    // The official schema is read once and captured by value for its handler.
    const QByteArray official = ReadAll(SchemaFile(V7MSchema));
    server.Http().Get("/V7M.xsd", [official](const httplib::Request&, httplib::Response& response) {
        response.set_content(official.constData(), size_t(official.size()), "application/xml");
    });
    // Served schema whose import points at the local Small.xsd through a file URL.
    const QString localImport = QStringLiteral("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\">"
                                               "<xs:import namespace=\"urn:vantor:test\" schemaLocation=\"%1\"/>"
                                               "<xs:element name=\"a\"/></xs:schema>")
                                    .arg(QUrl::fromLocalFile(fFolder + QStringLiteral("/Small.xsd")).toString());
    server.Http().Get("/Lokalny.xsd", [localImport](const httplib::Request&, httplib::Response& response) {
        response.set_content(localImport.toStdString(), "application/xml");
    });
    server.Start();
    TKLXMLSAXValidator validator;
    // Adds the test server's CA, so the client accepts its certificate.
    validator.HttpClient().SetExtraCaFile(server.CaFile());
    QString sExc;
    // A schema from the web reads no file of this machine but what the catalog names.
    QCOMPARE(validator.Validate(QStringLiteral("<a xmlns=\"urn:t\"/>"), fsString, server.BaseUrl() + QStringLiteral("/Lokalny.xsd"),
                                fsURL, sExc),
             vrXSDInv);
    // The file URL is not read, and the message names the address that was read.
    QVERIFY2(sExc.contains(QStringLiteral("odczytywany: file://") + fFolder + QStringLiteral("/Small.xsd")), qPrintable(sExc));
    // "x" is not a decimal, so the downloaded Small.xsd yields exactly one error.
    QCOMPARE(validator.Validate(QStringLiteral("<t:Dokument xmlns:t=\"urn:vantor:test\"><t:Kwota>x</t:Kwota></t:Dokument>"),
                                fsString, server.BaseUrl() + QStringLiteral("/Small.xsd"), fsURL, sExc),
             vrXMLInv);
    QCOMPARE(validator.ErrorsCount(), 1);

    // A downloaded schema's imports come from the catalog, never from the web.
    validator.SetCatalogFile(SchemaFile(QStringLiteral("catalog.xml")));
    // The downloaded V7M schema's imports are resolved from the catalog.
    QCOMPARE(validator.Validate(DataFile(QStringLiteral("JPK_V7M2_Valid.xml")), fsPath,
                                server.BaseUrl() + QStringLiteral("/V7M.xsd"), fsURL, sExc),
             vrXMLValid);
}

void TestKalderXmlValidator::FailedDownloadsAreSchemaErrors()
{
    TTestHttpsServer server;
    server.Http().Get("/Wielka.xsd", [](const httplib::Request&, httplib::Response& response) {
        // The body is one byte over MaxSchemaDownloadSize.
        response.set_content(std::string(size_t(TKLXMLSAXValidator::MaxSchemaDownloadSize) + 1, ' '), "application/xml");
    });
    server.Start();
    TKLXMLSAXValidator validator;
    validator.HttpClient().SetExtraCaFile(server.CaFile());
    QString sExc;
    // No handler is registered for Brak.xsd, so the server answers 404, and the client's message
    // is nested inside the validator's message.
    QCOMPARE(validator.Validate(QStringLiteral("<a/>"), fsString, server.BaseUrl() + QStringLiteral("/Brak.xsd"), fsURL, sExc),
             vrXSDErr);
    QCOMPARE(sExc, QStringLiteral("Nieudana próba pobrania pliku schemy (Próba pobrania pliku nie powiodła się "
                                  "(http = 404: Not Found).)."));

    // A body over the size limit ends the download with an exception, and its text is wrapped in
    // the same message.
    QCOMPARE(validator.Validate(QStringLiteral("<a/>"), fsString, server.BaseUrl() + QStringLiteral("/Wielka.xsd"), fsURL,
                                sExc),
             vrXSDErr);
    QVERIFY2(sExc.startsWith(QStringLiteral("Nieudana próba pobrania pliku schemy (Próba pobrania pliku wywołała wyjątek: ")),
             qPrintable(sExc));

    // Nobody listens on a port just given back.
    quint16 port = 0;
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // The port is read while the listener is open; it is closed when the block ends.
        port = closed.serverPort();
    }
    const QString address = QStringLiteral("https://127.0.0.1:%1/Small.xsd").arg(port);
    // A refused connection is a schema error whose message names the address.
    QCOMPARE(validator.Validate(QStringLiteral("<a/>"), fsString, address, fsURL, sExc), vrXSDErr);
    QVERIFY2(sExc.startsWith(QStringLiteral("Nieudana próba pobrania pliku schemy (Błąd połączenia (socket error) podczas "
                                            "próby pobrania pliku (adres: %1): ")
                                 .arg(address)),
             qPrintable(sExc));
}

QTEST_GUILESS_MAIN(TestKalderXmlValidator)
#include "TestKalderXmlValidator.moc"
