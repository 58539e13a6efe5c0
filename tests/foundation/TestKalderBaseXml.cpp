/*
 * Exercises TKLBaseXml, the TKLXml document type and the free path helpers against libxml2 trees
 * and Qt's own XML reader. Documents are created with New or loaded from strings, files and
 * QIODevices. They are then inspected through Root, Text and XML, or written back and compared
 * byte for byte with the input. Failures are driven through a QIODevice whose byte budget runs out
 * and through a local QTcpServer that would see any network fetch; error paths must surface as
 * EKLXmlError, and several checks require that a failed load or New leaves Root null. The path
 * tests depend on the global PathDotSeparator, which initTestCase switches off for the whole run.
 */
#include "foundation/KalderBaseXml.h"
#include "foundation/KalderFunParms.h"
#include "jpk/JPKClasses.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QTcpServer>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// Joins a fixture name to the test data folder, which the build passes in as the VANTOR_TEST_DATA
// string literal; the two literals concatenate at compile time.
QString FixturePath(const QString& name)
{
    return QStringLiteral(VANTOR_TEST_DATA "/") + name;
}

// Returns the whole file for byte comparisons. An unreadable file ends the test process through
// qFatal, since no comparison would mean anything without it.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Reads the concatenated text of a node and its descendants into the handle holding the string
// libxml2 allocates. A null result becomes a null QString, which compares equal to an empty
// expected value.
QString ContentOf(const xmlNode* node)
{
    TXmlCharHandle text(xmlNodeGetContent(node));
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text.get())) : QString();
}

// A device that accepts or hands out only a given number of bytes and then fails, as a full disk
// or a broken network share does.
class TFailingDevice : public QIODevice
{
public:
    // Reads and writes both draw on the single budget in fLeft, and reads also stop at the end of
    // the content. With 10007 bytes of content and a budget of 5000, reads hand out the first 5000
    // bytes and then fail.
    TFailingDevice(QByteArray content, qint64 bytesBeforeFailure)
        : fContent(std::move(content)), fLeft(bytesBeforeFailure)
    {
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Once the budget is spent, every further read fails with -1 and sets the error string,
        // which the loader is expected to pass into its exception message.
        if (fLeft <= 0) {
            setErrorString(QStringLiteral("urządzenie uszkodzone"));
            return -1;
        }
        // Takes the smallest of the request, the budget and the unread content, so reaching the
        // content end returns 0 (end of data) rather than failing, as long as budget remains.
        const qint64 count = std::min({maxSize, fLeft, qint64(fContent.size()) - fRead});
        memcpy(data, fContent.constData() + fRead, size_t(count));
        fRead += count;
        fLeft -= count;
        return count;
    }
    qint64 writeData(const char*, qint64 maxSize) override
    {
        // A write is all or nothing: one that exceeds the remaining budget fails without spending
        // any of it, and accepted bytes are simply discarded.
        if (maxSize > fLeft) {
            setErrorString(QStringLiteral("brak miejsca na dysku"));
            return -1;
        }
        fLeft -= maxSize;
        return maxSize;
    }

private:
    QByteArray fContent;
    // Bytes still allowed before the device starts failing, shared by reads and writes.
    qint64 fLeft;
    // Offset of the next byte of fContent to hand out.
    qint64 fRead = 0;
};

} // namespace

// QTest runs the private slots in declaration order, with initTestCase first and each _data slot
// feeding the slot of the same name row by row.
class TestKalderBaseXml : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void NewDeclaresUtf8StandaloneWithTheRootElement();
    void NewPutsTheRootIntoItsNamespace_data();
    void NewPutsTheRootIntoItsNamespace();
    void NewRefusesBadElementNames_data();
    void NewRefusesBadElementNames();
    void FileRoundTripKeepsEveryByte();
    void StringRoundTripKeepsWhitespaceAndPolishLetters();
    void StreamHonoursDeclaredAndGivenEncodings();
    void SavedDocumentKeepsItsDeclaredEncoding();
    void MalformedDocumentsReportTheParserMessageAndLine_data();
    void MalformedDocumentsReportTheParserMessageAndLine();
    void FailedLoadLeavesNoDocument();
    void MissingFileIsReportedWithItsName();
    void EntityDeclarationsAreRefusedWithoutFetching_data();
    void EntityDeclarationsAreRefusedWithoutFetching();
    void ExternalDtdIsNeitherFetchedNorNeeded();
    void ReadAndWriteFailuresAreReported();
    void SaveToFileLeavesTheOldFileWhenWritingFails();
    void JpkDocumentBehavesAsTheBase();

    void LocalNodeNameDropsThePrefix_data();
    void LocalNodeNameDropsThePrefix();
    void NodeMatchesAttributeReadsTheFirstFilterItem_data();
    void NodeMatchesAttributeReadsTheFirstFilterItem();
    void FindNodeByPathWalksFromTheStart_data();
    void FindNodeByPathWalksFromTheStart();
    void FindNodeByPathSplitsAtTheDotWhileSwitchedOn();
    void SetNodeByPathCreatesOnceAndThenChanges();
    void SetNodeByPathCreatesElementsInTheirNamespaces();

private:
    // Supplies the scratch folders the file tests write into, through NewFolder and Root.
    TTestEnvironment fEnvironment;
};

// PathDotSeparator is a global, so its value here holds for every later test; only
// FindNodeByPathSplitsAtTheDotWhileSwitchedOn switches it on, and only around one call.
void TestKalderBaseXml::initTestCase()
{
    // As in the running program: only the backslash separates path segments.
    PathDotSeparator = false;
}

// An empty object has no root and no text. New builds a UTF-8 standalone declaration plus an empty
// root, which XML returns as two lines, and Clear returns the object to the empty state.
void TestKalderBaseXml::NewDeclaresUtf8StandaloneWithTheRootElement()
{
    TKLBaseXml xml;
    QVERIFY(xml.Root() == nullptr);
    QVERIFY(xml.Text().isEmpty());
    xml.New(QStringLiteral("application"));
    QVERIFY(xml.Text().startsWith(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>")));
    QCOMPARE(xml.XML(), QStringList({QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"),
                                     QStringLiteral("<application/>")}));
    QVERIFY(xml.Root() != nullptr);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(xml.Root()->name)), QByteArray("application"));

    xml.Clear();
    QVERIFY(xml.Root() == nullptr);
    QVERIFY(xml.XML().isEmpty());
}

// The rows cover a default namespace, a prefixed name whose prefix must be declared for the given
// URI, and an element with no namespace at all.
void TestKalderBaseXml::NewPutsTheRootIntoItsNamespace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("default namespace") << "InitUpload" << "http://e-dokumenty.mf.gov.pl" << "";
    QTest::newRow("prefixed") << "tns:JPK" << "http://jpk.mf.gov.pl/wzor/2022/02/17/02171/" << "tns";
    QTest::newRow("no namespace") << "application" << "" << "";
}

void TestKalderBaseXml::NewPutsTheRootIntoItsNamespace()
{
    QFETCH(QString, name);
    QFETCH(QString, uri);
    QFETCH(QString, prefix);
    TKLBaseXml xml;
    // New takes the namespace URI separately; the prefix, if any, comes from the qualified name
    // itself.
    xml.New(name, uri);
    // Qt's own parser reads what we wrote, so a wrong declaration cannot hide behind our reader.
    QXmlStreamReader reader(xml.Text());
    QCOMPARE(reader.readNext(), QXmlStreamReader::StartDocument);
    QCOMPARE(reader.documentEncoding().toString(), QStringLiteral("UTF-8"));
    QVERIFY(reader.isStandaloneDocument());
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.qualifiedName().toString(), name);
    QCOMPARE(reader.namespaceUri().toString(), uri);
    QCOMPARE(reader.prefix().toString(), prefix);
}

// Each row is a name that is not a valid element name, or a prefix with no namespace URI to bind
// it to.
void TestKalderBaseXml::NewRefusesBadElementNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("uri");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("starts with a digit") << "1abc" << "";
    QTest::newRow("blank inside") << "a b" << "";
    QTest::newRow("prefix without namespace") << "ds:Signature" << "";
}

void TestKalderBaseXml::NewRefusesBadElementNames()
{
    QFETCH(QString, name);
    QFETCH(QString, uri);
    TKLBaseXml xml;
    // A document exists first, so the check below proves a refused New discards it rather than
    // merely creating nothing.
    xml.New(QStringLiteral("old"));
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, xml.New(name, uri));
    QVERIFY(xml.Root() == nullptr);
}

void TestKalderBaseXml::FileRoundTripKeepsEveryByte()
{
    const QString source = FixturePath(QStringLiteral("WhitespaceAndPolish.xml"));
    // Writes into a fresh folder, so no file left from an earlier run can take part in the
    // comparison.
    const QString target = fEnvironment.NewFolder(QStringLiteral("roundtrip")) + QStringLiteral("/copy.xml");
    TKLBaseXml xml;
    xml.LoadFromFile(source);
    xml.SaveToFile(target);
    // Compares whole files, so the declaration, line ends, whitespace and character encoding must
    // all survive load and save unchanged.
    QCOMPARE(ReadAll(target), ReadAll(source));
}

void TestKalderBaseXml::StringRoundTripKeepsWhitespaceAndPolishLetters()
{
    // The fixture is decoded as UTF-8 here, so Text must give back the same characters after
    // LoadFromString.
    const QString text = QString::fromUtf8(ReadAll(FixturePath(QStringLiteral("WhitespaceAndPolish.xml"))));
    TKLBaseXml xml;
    xml.LoadFromString(text);
    QCOMPARE(xml.Text(), text);
    // xmlFirstElementChild skips the whitespace text nodes between elements, so this is the root's
    // first element and then that element's first element child.
    xmlNode* naglowek = xmlFirstElementChild(xml.Root());
    xmlNode* nazwa = xmlFirstElementChild(naglowek);
    // Leading and trailing blanks in element text are kept, not trimmed.
    QCOMPARE(ContentOf(nazwa), QStringLiteral("  Zażółć gęślą jaźń  "));
    // The expected text has its entities decoded; bare < and & cannot stand in XML text, so the
    // file holds them escaped.
    QCOMPARE(ContentOf(xmlNextElementSibling(nazwa)), QStringLiteral("a < b && c"));
}

void TestKalderBaseXml::StreamHonoursDeclaredAndGivenEncodings()
{
    // "Zażółć" in windows-1250: the bytes a JPK file from an older accounting program carries.
    const QByteArray word("Za\xBF\xF3\xB3\xE6");
    // Only the declaration tells the parser how to decode these bytes.
    QByteArray declared = "<?xml version=\"1.0\" encoding=\"windows-1250\"?><a>" + word + "</a>";
    QBuffer declaredStream(&declared);
    QVERIFY(declaredStream.open(QIODevice::ReadOnly));
    TKLBaseXml xml;
    xml.LoadFromStream(declaredStream);
    QCOMPARE(ContentOf(xml.Root()), QStringLiteral("Zażółć"));

    QByteArray undeclared = "<a>" + word + "</a>";
    QBuffer undeclaredStream(&undeclared);
    QVERIFY(undeclaredStream.open(QIODevice::ReadOnly));
    // With no declaration, the encoding passed to LoadFromStream decides.
    xml.LoadFromStream(undeclaredStream, QStringLiteral("windows-1250"));
    QCOMPARE(ContentOf(xml.Root()), QStringLiteral("Zażółć"));

    // A text's declaration names the encoding of bytes it no longer has.
    xml.LoadFromString(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1250\"?><a>Zażółć</a>"));
    QCOMPARE(ContentOf(xml.Root()), QStringLiteral("Zażółć"));

    // A new QBuffer over the same bytes, since the earlier one was read to its end.
    QBuffer again(&undeclared);
    QVERIFY(again.open(QIODevice::ReadOnly));
    // An unknown encoding name is an error, not a silent fallback.
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, xml.LoadFromStream(again, QStringLiteral("no-such-encoding")));
}

void TestKalderBaseXml::SavedDocumentKeepsItsDeclaredEncoding()
{
    // Both line ends and the single-byte letters are part of the expected output, so saving must
    // keep the declared encoding, the declaration and the whitespace exactly.
    QByteArray input("<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<a>Za\xBF\xF3\xB3\xE6</a>\n");
    QBuffer in(&input);
    QVERIFY(in.open(QIODevice::ReadOnly));
    TKLBaseXml xml;
    xml.LoadFromStream(in);
    QByteArray output;
    QBuffer out(&output);
    QVERIFY(out.open(QIODevice::WriteOnly));
    xml.SaveToStream(out);
    QCOMPARE(output, input);
}

void TestKalderBaseXml::MalformedDocumentsReportTheParserMessageAndLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("parserWords");
    QTest::newRow("mismatched tag") << "<a>\n<b>\n</c>\n</a>" << "wiersz 3" << "mismatch";
    QTest::newRow("unclosed root") << "<a>\n<b/>\n" << "wiersz 3" << "Premature end";
    QTest::newRow("empty") << "" << "wiersz 1" << "empty";
    QTest::newRow("two roots") << "<a/>\n<b/>" << "wiersz 2" << "Extra content";
    QTest::newRow("undeclared prefix") << "<a>\n<x:b/>\n</a>" << "wiersz 2" << "prefix x";
}

void TestKalderBaseXml::MalformedDocumentsReportTheParserMessageAndLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QFETCH(QString, parserWords);
    TKLBaseXml xml;
    // The checks run inside the handler, which then returns. Falling out of the try means no
    // exception was thrown, which QFAIL then reports.
    try {
        xml.LoadFromString(text);
    } catch (const EKLXmlError& e) {
        QVERIFY2(e.Message().contains(line), qPrintable(e.Message()));
        // Compared without case, so capitalisation in the parser's wording does not matter.
        QVERIFY2(e.Message().contains(parserWords, Qt::CaseInsensitive), qPrintable(e.Message()));
        return;
    }
    QFAIL("a malformed document was accepted");
}

void TestKalderBaseXml::FailedLoadLeavesNoDocument()
{
    TKLBaseXml xml;
    xml.New(QStringLiteral("old"));
    // Loading over an existing document must fail without keeping either the old tree or a
    // half-parsed one, so both Root and Intf must be null afterwards.
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, xml.LoadFromString(QStringLiteral("<a><b></a>")));
    QVERIFY(xml.Root() == nullptr);
    QVERIFY(xml.Intf() == nullptr);
}

void TestKalderBaseXml::MissingFileIsReportedWithItsName()
{
    // A name under the test root that is never created, so the load must fail on opening.
    const QString missing = fEnvironment.Root() + QStringLiteral("/brak.xml");
    TKLBaseXml xml;
    try {
        xml.LoadFromFile(missing);
    } catch (const EKLXmlError& e) {
        // The full path, not just the file name, must appear in the message.
        QVERIFY2(e.Message().contains(missing), qPrintable(e.Message()));
        return;
    }
    QFAIL("a missing file was loaded");
}

// Every kind of entity declaration is refused: external by file or HTTP, a parameter entity
// pulling in a DTD, nested expansion, an unparsed NDATA entity, and a plain internal text entity.
// The %1 in the HTTP rows is later replaced by the port of a local listening server.
void TestKalderBaseXml::EntityDeclarationsAreRefusedWithoutFetching_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("entity");
    QTest::newRow("external file") << "<?xml version=\"1.0\"?>\n<!DOCTYPE a [\n<!ENTITY xxe SYSTEM \"file:///etc/passwd\">\n]>\n<a>&xxe;</a>"
                                   << "xxe";
    QTest::newRow("external http") << "<!DOCTYPE a [<!ENTITY web SYSTEM \"http://127.0.0.1:%1/secret\">]>\n<a>&web;</a>"
                                   << "web";
    QTest::newRow("parameter entity over http")
        << "<!DOCTYPE a [<!ENTITY % dtd SYSTEM \"http://127.0.0.1:%1/evil.dtd\"> %dtd;]>\n<a/>" << "dtd";
    // Builds nine levels, each referring ten times to the level below. Level 1 refers to lol,
    // because the empty argument leaves &lol;. Fully expanded, lol9 would be 10^9 copies of the
    // word.
    QString laughs = QStringLiteral("<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n");
    for (int level = 1; level <= 9; ++level)
        laughs += QStringLiteral("<!ENTITY lol%1 \"%2\">\n").arg(level).arg(
            QStringLiteral("&lol%1;").arg(level == 1 ? QString() : QString::number(level - 1)).repeated(10));
    laughs += QStringLiteral("]>\n<lolz>&lol9;</lolz>");
    QTest::newRow("billion laughs") << laughs << "lol";
    // This entity is declared but never referenced in content, so the refusal must come from the
    // declaration itself.
    QTest::newRow("unparsed external")
        << "<!DOCTYPE a [<!NOTATION gif SYSTEM \"image/gif\"><!ENTITY logo SYSTEM \"http://127.0.0.1:%1/logo.gif\" NDATA gif>]>\n<a/>"
        << "logo";
    // An internal entity with no external source is refused just like the external ones.
    QTest::newRow("internal text") << "<!DOCTYPE a [<!ENTITY firma \"Kalder\">]><a>&firma;</a>" << "firma";
}

void TestKalderBaseXml::EntityDeclarationsAreRefusedWithoutFetching()
{
    QFETCH(QString, text);
    QFETCH(QString, entity);
    // The server only listens and never accepts, so any connection the parser made would wait in
    // its queue for the check at the end.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Only the rows naming an HTTP URL carry %1; calling arg on the others would print a warning
    // and change nothing.
    if (text.contains(QLatin1String("%1")))
        text = text.arg(server.serverPort());
    TKLBaseXml xml;
    try {
        xml.LoadFromString(text);
        QFAIL("a document declaring entities was accepted");
    } catch (const EKLXmlError& e) {
        // The message must name the refused entity inside the „…” quotes the loader uses.
        QVERIFY2(e.Message().contains(QStringLiteral("„%1”").arg(entity)), qPrintable(e.Message()));
        // root: would only turn up if the referenced local file had been read into the document or
        // the message.
        QVERIFY(!e.Message().contains(QLatin1String("root:")));
    }
    QVERIFY(xml.Root() == nullptr);
    // A timeout of 0 checks for a pending connection without waiting. LoadFromString is
    // synchronous, so any fetch would already have connected by now.
    QVERIFY2(!server.waitForNewConnection(0), "the parser went to the network");
}

// A DOCTYPE that only points to an external DTD is accepted: the document parses without the DTD,
// and the server sees no connection.
void TestKalderBaseXml::ExternalDtdIsNeitherFetchedNorNeeded()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString text = QStringLiteral("<!DOCTYPE a SYSTEM \"http://127.0.0.1:%1/a.dtd\">\n<a x=\"1\">tekst</a>")
                             .arg(server.serverPort());
    TKLBaseXml xml;
    xml.LoadFromString(text);
    QCOMPARE(ContentOf(xml.Root()), QStringLiteral("tekst"));
    QVERIFY2(!server.waitForNewConnection(0), "the parser fetched the DTD");
}

// First comes a read that breaks after 5000 of 10007 bytes, then a write into a device that takes
// only 1000 bytes. In both cases the device's error string must reach the exception message.
void TestKalderBaseXml::ReadAndWriteFailuresAreReported()
{
    TKLBaseXml xml;
    TFailingDevice reader(QByteArray("<a>") + QByteArray(10000, 'x') + QByteArray("</a>"), 5000);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    try {
        xml.LoadFromStream(reader);
        QFAIL("a broken read was accepted");
    } catch (const EKLXmlError& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("urządzenie uszkodzone")), qPrintable(e.Message()));
    }

    xml.New(QStringLiteral("a"));
    // With all-or-nothing writes, 100000 bytes of text cannot fit into the writer's 1000-byte
    // budget, so some write must fail whatever chunk size the saver uses.
    xmlNodeSetContent(xml.Root(), reinterpret_cast<const xmlChar*>(QByteArray(100000, 'y').constData()));
    TFailingDevice writer(QByteArray(), 1000);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    try {
        xml.SaveToStream(writer);
        QFAIL("a broken write was reported as success");
    } catch (const EKLXmlError& e) {
        QVERIFY2(e.Message().contains(QStringLiteral("brak miejsca na dysku")), qPrintable(e.Message()));
    }

    // Saving an object that holds no document throws.
    TKLBaseXml empty;
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, empty.SaveToStream(buffer));
}

void TestKalderBaseXml::SaveToFileLeavesTheOldFileWhenWritingFails()
{
    const QString folder = fEnvironment.NewFolder(QStringLiteral("save"));
    const QString target = folder + QStringLiteral("/Vantor.xml");
    TKLBaseXml xml;
    xml.New(QStringLiteral("application"));
    xml.SaveToFile(target);
    const QByteArray saved = ReadAll(target);
    QVERIFY(saved.contains("<application/>"));

    // Two failed saves follow the good one: one into a folder that does not exist, and one of an
    // empty object over the saved file.
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, xml.SaveToFile(folder + QStringLiteral("/missing/Vantor.xml")));
    TKLBaseXml empty;
    // This save targets the existing file, so the comparison below shows that a failed save leaves
    // the old content in place.
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, empty.SaveToFile(target));
    QCOMPARE(ReadAll(target), saved);
}

void TestKalderBaseXml::JpkDocumentBehavesAsTheBase()
{
    // TKLXml is loaded and serialised through the same calls as TKLBaseXml. value(1) is the second
    // line of XML, the root after the declaration, and it yields an empty string if that line is
    // missing.
    TKLXml xml;
    xml.LoadFromString(QStringLiteral("<JPK><Naglowek/></JPK>"));
    QCOMPARE(xml.XML().value(1), QStringLiteral("<JPK><Naglowek/></JPK>"));
}

// Only the part before the first colon is dropped, so a second colon stays in the local name.
void TestKalderBaseXml::LocalNodeNameDropsThePrefix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("local");
    QTest::newRow("prefixed") << "ds:Signature" << "Signature";
    QTest::newRow("plain") << "Signature" << "Signature";
    QTest::newRow("two colons") << "a:b:c" << "b:c";
}

void TestKalderBaseXml::LocalNodeNameDropsThePrefix()
{
    QFETCH(QString, name);
    QFETCH(QString, local);
    QCOMPARE(LocalNodeName(name), local);
}

// The root below carries three attributes, one of them prefixed. An empty filter matches anything,
// Name= matches any value, and a name without = matches nothing. Names and values compare with
// case. Only the first item counts, commas and blanks both separate items, and leading separators
// are skipped. A prefixed attribute must be named with its prefix.
void TestKalderBaseXml::NodeMatchesAttributeReadsTheFirstFilterItem_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("matches");
    QTest::newRow("no filter") << "" << true;
    QTest::newRow("same value") << "KodFormularza=JPK_V7M" << true;
    QTest::newRow("other value") << "KodFormularza=JPK_FA" << false;
    QTest::newRow("any value") << "KodFormularza=" << true;
    QTest::newRow("name only") << "KodFormularza" << false;
    QTest::newRow("case differs") << "kodFormularza=JPK_V7M" << false;
    QTest::newRow("value case differs") << "KodFormularza=jpk_v7m" << false;
    QTest::newRow("missing attribute") << "wariant=1" << false;
    QTest::newRow("only the first item counts") << "KodFormularza=JPK_V7M,wersja=9" << true;
    QTest::newRow("blank separates too") << "wersja=9 KodFormularza=JPK_V7M" << false;
    QTest::newRow("leading separators") << " ,KodFormularza=JPK_V7M" << true;
    QTest::newRow("prefixed attribute") << "xsi:type=Pelny" << true;
    QTest::newRow("prefixed attribute without prefix") << "type=Pelny" << false;
}

void TestKalderBaseXml::NodeMatchesAttributeReadsTheFirstFilterItem()
{
    QFETCH(QString, filter);
    QFETCH(bool, matches);
    TKLBaseXml xml;
    xml.LoadFromString(QStringLiteral(
        "<form xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" KodFormularza=\"JPK_V7M\" "
        "wersja=\"1-0\" xsi:type=\"Pelny\"/>"));
    QCOMPARE(NodeMatchesAttribute(xml.Root(), filter), matches);
}

// A path may start with the start node's name or below it, and elements between named segments may
// be skipped. A single name is searched depth first and may be the start itself. Names compare
// with case, and the filter applies to the last segment. A prefixed segment must match its prefix
// exactly, while an unprefixed one matches any prefix and takes the first in document order. Text
// nodes never match.
void TestKalderBaseXml::FindNodeByPathWalksFromTheStart_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("found");
    const QString settings = QStringLiteral(
        "<application><Archive><AllowDocDelete>1</AllowDocDelete></Archive></application>");
    QTest::newRow("path naming the start") << settings << "application\\Archive\\AllowDocDelete" << "" << "1";
    QTest::newRow("path below the start") << settings << "Archive\\AllowDocDelete" << "" << "1";
    QTest::newRow("single name below") << settings << "AllowDocDelete" << "" << "1";
    QTest::newRow("missing") << settings << "Archive\\Missing" << "" << "";
    QTest::newRow("case differs") << settings << "archive\\AllowDocDelete" << "" << "";
    QTest::newRow("wrapped middle element")
        << "<application><Extra><Archive><AllowDocDelete>2</AllowDocDelete></Archive></Extra></application>"
        << "application\\Archive\\AllowDocDelete" << "" << "2";
    const QString forms = QStringLiteral(
        "<root><forms><form KodFormularza=\"Y\">first</form><form KodFormularza=\"X\">second</form></forms></root>");
    QTest::newRow("filter on the last segment") << forms << "forms\\form" << "KodFormularza=X" << "second";
    QTest::newRow("filter matching none") << forms << "forms\\form" << "KodFormularza=Z" << "";
    QTest::newRow("single name with filter") << forms << "form" << "KodFormularza=X" << "second";
    // The c inside b is found before b's sibling c, so the search descends into a child before
    // moving on.
    QTest::newRow("depth first, parent before sibling")
        << "<a><b><c>inner</c></b><c>outer</c></a>" << "c" << "" << "inner";
    QTest::newRow("single name is the start") << "<a x=\"1\">self</a>" << "a" << "x=1" << "self";
    const QString signature = QStringLiteral(
        "<root xmlns:xa=\"urn:a\" xmlns:ds=\"urn:d\"><xa:Signature>xa</xa:Signature><ds:Signature>ds</ds:Signature></root>");
    QTest::newRow("prefix must match exactly") << signature << "root\\ds:Signature" << "" << "ds";
    QTest::newRow("single prefixed name") << signature << "ds:Signature" << "" << "ds";
    // xa:Signature comes first in the document, so it wins over ds:Signature.
    QTest::newRow("no prefix matches any prefix") << signature << "root\\Signature" << "" << "xa";
    QTest::newRow("prefixed start named in the path")
        << "<tns:JPK xmlns:tns=\"urn:jpk\"><tns:Naglowek><tns:KodFormularza>JPK_V7M</tns:KodFormularza></tns:Naglowek></tns:JPK>"
        << "tns:JPK\\tns:Naglowek\\KodFormularza" << "" << "JPK_V7M";
    // text here names an element, not the text node under b, so nothing is found.
    QTest::newRow("text nodes are no elements") << "<a><b>text</b></a>" << "b\\text" << "" << "";
}

void TestKalderBaseXml::FindNodeByPathWalksFromTheStart()
{
    QFETCH(QString, document);
    QFETCH(QString, path);
    QFETCH(QString, filter);
    QFETCH(QString, found);
    TKLBaseXml xml;
    xml.LoadFromString(document);
    const xmlNode* node = FindNodeByPath(xml.Root(), path, filter);
    QCOMPARE(node ? NodeText(node) : QString(), found);
    // Makes a found element with empty text fail the test, since the QCOMPARE above cannot tell it
    // from no match.
    QVERIFY(found.isEmpty() == (node == nullptr));
}

void TestKalderBaseXml::FindNodeByPathSplitsAtTheDotWhileSwitchedOn()
{
    TKLBaseXml xml;
    xml.LoadFromString(QStringLiteral("<application><Archive><AllowDocDelete>1</AllowDocDelete></Archive></application>"));
    PathDotSeparator = true;
    const xmlNode* withDot = FindNodeByPath(xml.Root(), QStringLiteral("Archive.AllowDocDelete"));
    // The switch is restored before any check, so a failing check cannot leave the dot separator
    // on for later tests.
    PathDotSeparator = false;
    const xmlNode* withoutDot = FindNodeByPath(xml.Root(), QStringLiteral("Archive.AllowDocDelete"));
    QVERIFY(withDot != nullptr);
    QCOMPARE(NodeText(withDot), QStringLiteral("1"));
    QVERIFY(withoutDot == nullptr);
}

// The first call creates a and b. The second finds the same b and only replaces its text, so no
// second b appears. A path starting with the root's own name reaches that same b.
void TestKalderBaseXml::SetNodeByPathCreatesOnceAndThenChanges()
{
    TKLBaseXml xml;
    xml.New(QStringLiteral("application"));
    xmlNode* first = SetNodeByPath(xml.Root(), QStringLiteral("a\\b"), QStringLiteral("1"));
    QCOMPARE(xml.XML().value(1), QStringLiteral("<application><a><b>1</b></a></application>"));
    xmlNode* second = SetNodeByPath(xml.Root(), QStringLiteral("a\\b"), QStringLiteral("2"));
    QCOMPARE(second, first);
    QCOMPARE(xml.XML().value(1), QStringLiteral("<application><a><b>2</b></a></application>"));
    // An empty text leaves the element as it is; markup characters stay characters.
    SetNodeByPath(xml.Root(), QStringLiteral("application\\a\\b"), QString());
    SetNodeByPath(xml.Root(), QStringLiteral("a\\c"), QStringLiteral("x < y & \"z\""));
    QCOMPARE(xml.XML().value(1),
             QStringLiteral("<application><a><b>2</b><c>x &lt; y &amp; \"z\"</c></a></application>"));
    // Reading back decodes the escapes, so the text round-trips as given.
    QCOMPARE(NodeText(FindNodeByPath(xml.Root(), QStringLiteral("c"))), QStringLiteral("x < y & \"z\""));

    // A segment that is not a valid name, or one whose prefix is declared nowhere in scope, throws
    // instead of creating an element.
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, SetNodeByPath(xml.Root(), QStringLiteral("a\\1b"), QStringLiteral("1")));
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, SetNodeByPath(xml.Root(), QStringLiteral("a\\q:b"), QStringLiteral("1")));
}

// Unprefixed segments are created in the root's default namespace urn:init, and ds: resolves to
// the namespace declared on the root. Qt's reader then checks each element's URI and that the text
// parses without error.
void TestKalderBaseXml::SetNodeByPathCreatesElementsInTheirNamespaces()
{
    TKLBaseXml xml;
    xml.New(QStringLiteral("InitUpload"), QStringLiteral("urn:init"));
    // Declares the ds prefix on the root only, so it is in scope for everything created below.
    xmlNewNs(xml.Root(), reinterpret_cast<const xmlChar*>("urn:ds"), reinterpret_cast<const xmlChar*>("ds"));
    SetNodeByPath(xml.Root(), QStringLiteral("DocumentType"), QStringLiteral("JPK"));
    SetNodeByPath(xml.Root(), QStringLiteral("ds:Signature\\ds:Value"), QStringLiteral("abc"));

    QXmlStreamReader reader(xml.Text());
    QStringList seen;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            seen << reader.namespaceUri().toString() + QLatin1Char(' ') + reader.name().toString();
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(seen, QStringList({"urn:init InitUpload", "urn:init DocumentType", "urn:ds Signature", "urn:ds Value"}));
}

// Runs the tests without a GUI application object; the moc output for the Q_OBJECT class in this
// file is included at the end.
QTEST_GUILESS_MAIN(TestKalderBaseXml)
#include "TestKalderBaseXml.moc"
