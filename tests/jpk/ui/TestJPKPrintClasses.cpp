/*
 * Tests the JPK print manager, which turns queued receipt XML (UPO) into printable documents.
 * AddToDataListUPO parses a receipt and queues a copy, PreparedAdd merges the queue into the print
 * data and hands it to the print engine, and Print or PreparedPreview render through the report
 * presenter. initTestCase installs a PDF-writing presenter for the whole run. init then builds
 * fresh parameters, printer, templates and print classes for every test in a new folder, and
 * cleanup tears the print classes and printer down in reverse order. Results are checked both in
 * the built XML tree and in the text of the PDF pages.
 */
#include "jpk/ui/JPKPrintClasses.h"

#include "foundation/KalderAlerts.h"
#include "foundation/KalderBaseXml.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/KalderPrintParams.h"
#include "foundation/Params.h"
#include "foundation/ui/KalderPrinter.h"
#include "foundation/ui/KalderReport.h"
#include "foundation/ui/KalderReportPreview.h"
#include "platform/TRegistryStore.h"
#include "tests/support/TestPdfPresenter.h"
#include "tests/support/TestPdf.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QTest>

#include <optional>

namespace {


// Reads a file from the test data folder by bare name.
QByteArray Fixture(const char* name)
{
    return FileBytes(QStringLiteral(VANTOR_TEST_DATA "/") + QLatin1String(name));
}

// Returns the text at a backslash-separated path below start, or an empty string when the path is
// not found. An empty element and a missing one therefore look the same.
QString ChildText(xmlNode* start, const QString& path)
{
    const xmlNode* node = FindNodeByPath(start, path);
    return node != nullptr ? NodeText(node) : QString();
}

// Lists direct element children only, skipping text, whitespace and comment nodes.
QList<xmlNode*> ChildElements(const xmlNode* node)
{
    QList<xmlNode*> children;
    for (xmlNode* child = node->children; child != nullptr; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            children.append(child);
    return children;
}

// The expanded text expected in the missing-template error box, compared word for word.
const QString MissingTemplateDetails = QStringLiteral(
    "Najprawdopodobniej brak odpowiedniego szablonu dokumentu. Np. chcesz wydrukować deklarację PIT-11, której kod "
    "formularza (PIT-11) czy wariant formularza (19) nie ma odpowiednika wśród szablonów dostępnych do wydruku.");

} // namespace

class TestJPKPrintClasses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void ReceiptWithPolishLettersPrintsToPdf();
    void PrintDataCarriesLabelAndHeader_data();
    void PrintDataCarriesLabelAndHeader();
    void ReceiptsCollectIntoOneReport();
    void InvalidReceiptRaisesAndQueuesNothing_data();
    void InvalidReceiptRaisesAndQueuesNothing();
    void ReceiptWithoutTemplateIsShownAndOthersPrint();
    void ShowingWithoutClearingIsRefused();
    void QueueIsMergedAndAnEmptyQueueKeepsThePrintData();
    void DataAndDefinitionFilesArePrinted();
    void SettingsAreSavedAtShutdownOnlyWhereSetUp_data();
    void SettingsAreSavedAtShutdownOnlyWhereSetUp();
    void PrintObjectCopyStandsAlone();

private:
    void AddReceipt(const QByteArray& receipt, const QString& name = QStringLiteral("Kowalski Jan"));

    // Held in an optional so it is created in initTestCase and outlives every test. Each init
    // makes a new folder inside it.
    std::optional<TTestEnvironment> fEnvironment;
    QString fFolder;
    // Counts previews and preview pages and writes prints to PdfFile. It is reset in init so
    // counts start at zero in each test.
    TPdfReportPresenter fPresenter;
    // The presenter that was active before this run, put back in cleanupTestCase.
    TKLReportPresenter* fPreviousPresenter = nullptr;
};

void TestJPKPrintClasses::initTestCase()
{
    fEnvironment.emplace();
    KalderCypherInit();
    fPreviousPresenter = InstallReportPresenter(&fPresenter);
}

void TestJPKPrintClasses::init()
{
    fFolder = fEnvironment->NewFolder(QStringLiteral("Vantor"));
    // Clears stored settings so a value saved by one test, such as the font in the settings test,
    // cannot reach the next.
    TRegistryStore(rhCurrentUser).DeleteKey(QStringLiteral("SOFTWARE\\Kalder"));
    // The 104 passed here appears as "Vantor104" in the registry key read by the settings test.
    InitKalderFunParms(fFolder + QStringLiteral("/Vantor"), 104);
    InitKalderPrint();
    // The program's own templates, laid out as the install step puts them beside the program.
    QVERIFY(QDir(fFolder).mkpath(QStringLiteral("print")));
    // The print classes look for printdefs.xml and printdata.xml in the print folder beside the
    // program folder.
    for (const char* name : {"printdefs.xml", "printdata.xml"})
        QVERIFY(QFile::copy(QStringLiteral(VANTOR_TEMPLATES_DIR "/print/") + QLatin1String(name),
                            fFolder + QStringLiteral("/print/") + QLatin1String(name)));
    fPresenter = TPdfReportPresenter();
    fPresenter.PdfFile = fFolder + QStringLiteral("/wydruk.pdf");
    InitKalderPrinter();
    // Set to -1 so every print goes to fPresenter instead of to a configured printer.
    GlobalPrinter->SetSelectedPrinterIdx(-1);
    // Reset so shutdown saves no settings unless a test opts in.
    InstalledHere = false;
    // Runs last because it uses the parameters, print settings and printer set up above.
    InitJPKPrintClasses();
}

void TestJPKPrintClasses::cleanup()
{
    DoneJPKPrintClasses();
    DoneKalderPrinter();
}

void TestJPKPrintClasses::cleanupTestCase()
{
    InstallReportPresenter(fPreviousPresenter);
    KalderCypherDone();
}

// The tax number, document kind and period are fixed; the label lines checked later are built from
// them.
void TestJPKPrintClasses::AddReceipt(const QByteArray& receipt, const QString& name)
{
    JPKPrintManager->AddToDataListUPO(receipt, name, QStringLiteral("5260250274"), QStringLiteral("JPK_VAT"),
                                      QStringLiteral("17-01-01/17-01-31"));
}

void TestJPKPrintClasses::ReceiptWithPolishLettersPrintsToPdf()
{
    TJPKPrintManager& manager = *JPKPrintManager;
    manager.Clear();
    // A name with Polish letters and typographic quotes checks that non-ASCII text reaches the PDF
    // unchanged.
    AddReceipt(Fixture("UpoJpkVat.xml"), QStringLiteral("Biuro Rachunkowe „Żółta Gęś” Sp. z o.o."));
    manager.PreparedAdd();
    QCOMPARE(manager.DocsCount(), 1);
    QCOMPARE(manager.PagesCount(), 1);
    manager.Print();

    const QStringList pages = PdfPages(fPresenter.PdfFile);
    QCOMPARE(pages.size(), 1);
    const QString& page = pages.first();
    for (const QString& expected :
         {QStringLiteral("Płatnik : Biuro Rachunkowe „Żółta Gęś” Sp. z o.o."), QStringLiteral("Nr Ident. : 5260250274"),
          QStringLiteral("Dokument : JPK_VAT za 17-01-01/17-01-31"), QStringLiteral("URZĘDOWE POŚWIADCZENIE ODBIORU"),
          QStringLiteral("Nazwa podmiotu przyjmującego dokument:"), QStringLiteral("Ministerstwo Finansów"),
          QStringLiteral("a4d3a5e80d7a2c1e0000004d2b1f9c07"), QStringLiteral("2017-02-20T10:15:44.5541837+01:00"),
          QStringLiteral("Zm9yIHRlc3RzIG9ubHk6IG5vdCBhIHJlYWwgaGFzaA=="), QStringLiteral("JPK_VAT(3)_v1-1.xsd"),
          QStringLiteral("1471")})
        QVERIFY2(page.contains(expected), qPrintable(expected + QStringLiteral(" missing from: ") + page));
    // The header only selects the template; the receipt's own elements are what is printed.
    QVERIFY(!page.contains(QStringLiteral("UPO")));
}

void TestJPKPrintClasses::PrintDataCarriesLabelAndHeader_data()
{
    QTest::addColumn<QByteArray>("receipt");
    QTest::addColumn<QString>("receiptRoot");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QString>("variant");  // null: no variant element
    // The number of documents PreparedAdd should produce for the row: 0 when no template matches.
    QTest::addColumn<int>("printed");

    // The expected variant is the part of wersjaSchemy before the dot: "1.0" and "1.6" both give
    // 1. A receipt with no version attribute gets 6, and "10" or "" gives no variant, so nothing
    // prints.
    QTest::newRow("version 1.0") << QByteArray("<Potwierdzenie wersjaSchemy=\"1.0\"><NumerReferencyjny>R1"
                                               "</NumerReferencyjny></Potwierdzenie>")
                                 << "Potwierdzenie" << true << "1" << 1;
    QTest::newRow("gateway receipt in its namespace") << Fixture("UpoJpkVat.xml") << "Potwierdzenie" << true << "1"
                                                      << 1;
    QTest::newRow("no version") << QByteArray("<Potwierdzenie><NumerReferencyjny>R2</NumerReferencyjny>"
                                              "</Potwierdzenie>")
                                << "Potwierdzenie" << true << "6" << 1;
    QTest::newRow("version 10 without a dot") << QByteArray("<Potwierdzenie wersjaSchemy=\"10\"/>") << "Potwierdzenie"
                                              << true << QString() << 0;
    QTest::newRow("empty version") << QByteArray("<Potwierdzenie wersjaSchemy=\"\"/>") << "Potwierdzenie" << true
                                   << QString() << 0;
    QTest::newRow("receipt one level down") << QByteArray("<Odpowiedz><Potwierdzenie wersjaSchemy=\"1.6\">"
                                                          "<NumerReferencyjny>R3</NumerReferencyjny></Potwierdzenie>"
                                                          "</Odpowiedz>")
                                            << "Odpowiedz" << true << "1" << 1;
    // Without a Potwierdzenie element no header is added at all, and the receipt is still copied
    // in.
    QTest::newRow("no Potwierdzenie") << QByteArray("<Status><Kod>200</Kod></Status>") << "Status" << false
                                      << QString() << 0;
}

void TestJPKPrintClasses::PrintDataCarriesLabelAndHeader()
{
    QFETCH(QByteArray, receipt);
    QFETCH(QString, receiptRoot);
    QFETCH(bool, header);
    QFETCH(QString, variant);
    QFETCH(int, printed);
    TScriptedPresenter messages;
    TJPKPrintManager& manager = *JPKPrintManager;
    manager.Clear();
    AddReceipt(receipt);

    // The built tree is dokumenty, then one dokument per receipt, then a copy of the receipt's
    // root element.
    xmlNode* root = manager.ToPrintData().Src().Root();
    QCOMPARE(NodeName(root), QStringLiteral("dokumenty"));
    const QList<xmlNode*> documents = ChildElements(root);
    QCOMPARE(documents.size(), 1);
    QCOMPARE(NodeName(documents.first()), QStringLiteral("dokument"));
    const QList<xmlNode*> copied = ChildElements(documents.first());
    QCOMPARE(copied.size(), 1);
    // LocalNodeName drops the namespace prefix, so the namespaced fixture receipt matches too.
    QCOMPARE(LocalNodeName(NodeName(copied.first())), receiptRoot);

    // The label is appended to the receipt's root, after the receipt's own elements.
    const xmlNode* label = FindChildNode(copied.first(), QStringLiteral("Etykieta"), QString());
    QVERIFY(label != nullptr);
    const QList<xmlNode*> rootChildren = ChildElements(copied.first());
    const QStringList after = [&] {
        QStringList names;
        for (qsizetype i = rootChildren.indexOf(label) + 1; i < rootChildren.size(); ++i)
            names << NodeName(rootChildren.at(i));
        return names;
    }();
    // Only the header may follow the label, so the label is appended after the receipt's own
    // children.
    QVERIFY2(after.isEmpty() || after == QStringList{QStringLiteral("Naglowek")}, qPrintable(after.join(',')));
    QStringList labelTexts;
    for (const xmlNode* line : ChildElements(label))
        labelTexts << NodeName(line) + QLatin1Char('=') + NodeText(line);
    QCOMPARE(labelTexts, QStringList({QStringLiteral("Podmiot1=Płatnik : Kowalski Jan"),
                                      QStringLiteral("NrIdent=Nr Ident. : 5260250274"),
                                      QStringLiteral("Dokument=Dokument : JPK_VAT za 17-01-01/17-01-31")}));

    // This search reaches a Potwierdzenie nested below the root, as in the "receipt one level
    // down" row.
    xmlNode* confirmation = FindNodeByPath(root, QStringLiteral("Potwierdzenie"));
    xmlNode* headerNode = confirmation != nullptr ? FindChildNode(confirmation, QStringLiteral("Naglowek"), QString())
                                                  : nullptr;
    QCOMPARE(headerNode != nullptr, header);
    // The header under Potwierdzenie is the only Naglowek in the tree, or there is none.
    QVERIFY(FindNodeByPath(root, QStringLiteral("Naglowek")) == headerNode);
    if (header) {
        QCOMPARE(ChildText(headerNode, QStringLiteral("KodFormularza")), QStringLiteral("UPO"));
        const xmlNode* variantNode = FindNodeByPath(headerNode, QStringLiteral("WariantFormularza"));
        QCOMPARE(variantNode != nullptr, !variant.isNull());
        if (variantNode != nullptr)
            QCOMPARE(NodeText(variantNode), variant);
    }

    // The queue holds its own copy of the print data.
    QCOMPARE(manager.ToPrintDataList().Count(), 1);
    // Queue item and print data must serialize the same before PreparedAdd changes anything.
    QCOMPARE(manager.ToPrintDataList().GetItem(0)->Src().Text(), manager.ToPrintData().Src().Text());

    manager.PreparedAdd();
    QCOMPARE(manager.DocsCount(), printed);
    // A receipt the template cannot be chosen for is passed over without a word.
    QVERIFY(messages.Shown().isEmpty());
}

void TestJPKPrintClasses::ReceiptsCollectIntoOneReport()
{
    TJPKPrintManager& manager = *JPKPrintManager;
    TKLReport& report = manager.KLPrnEngine().FrReport();
    // The document list's way: one report, each receipt prepared after the ones before.
    manager.Clear();
    report.Clear();
    // Starts the shared report so each later PreparedPreview without clearing appends its pages to
    // it.
    QVERIFY(report.PrepareReport(true));
    const QList<QPair<QByteArray, QString>> receipts{
        {Fixture("UpoJpkVat.xml"), QStringLiteral("Pierwszy Płatnik")},
        {QByteArray("<Potwierdzenie wersjaSchemy=\"1.0\"><NumerRef"), QStringLiteral("Zepsuty")},
        {Fixture("UpoJpkV7M.xml"), QStringLiteral("Trzecia Spółka")}};
    int failed = 0;
    int prepared = 0;
    for (const auto& [receipt, name] : receipts) {
        try {
            AddReceipt(receipt, name);
            manager.PreparedAdd();
            manager.PreparedPreview(
                [&prepared](TKLPrn*, TKLProgressType type, int progress) {
                    // Counts progress callbacks of type pgtCommand with value 103. The check below
                    // expects one for each receipt that was prepared.
                    if (type == pgtCommand && progress == 103)
                        ++prepared;
                },
                false, false);
            // The queue is emptied on both paths so the next receipt is not merged with the one
            // before.
            manager.ToPrintDataList().Clear();
        } catch (const EKLXmlError&) {
            ++failed;
            manager.ToPrintDataList().Clear();
        }
    }
    QCOMPARE(failed, 1);
    QCOMPARE(prepared, 2);
    // The false, false arguments prepare pages without showing them, so the presenter has seen no
    // preview yet.
    QCOMPARE(fPresenter.Previews, 0);
    QCOMPARE(report.PreparedPages().size(), 2);

    ReportPresenter().ShowPreview(report);
    QCOMPARE(fPresenter.PreviewPages, 2);
    QVERIFY(PrintReport(report));
    const QStringList pages = PdfPages(fPresenter.PdfFile);
    QCOMPARE(pages.size(), 2);
    QVERIFY2(pages.at(0).contains(QStringLiteral("Płatnik : Pierwszy Płatnik")), qPrintable(pages.at(0)));
    // Pages keep the input order, with the broken receipt skipped: the first page is the first
    // receipt, the second page is the third.
    QVERIFY(pages.at(0).contains(QStringLiteral("a4d3a5e80d7a2c1e0000004d2b1f9c07")));
    QVERIFY(!pages.at(0).contains(QStringLiteral("Trzecia")));
    QVERIFY2(pages.at(1).contains(QStringLiteral("Płatnik : Trzecia Spółka")), qPrintable(pages.at(1)));
    QVERIFY(pages.at(1).contains(QStringLiteral("44051401458")));
    QVERIFY(pages.at(1).contains(QStringLiteral("Schemat_JPK_V7M(1)_v1-2E.xsd")));

    // Both calls are needed to empty the prepared pages, the report pages and the queue.
    manager.ClearAfterPreparedPreview();
    manager.Clear();
    QVERIFY(report.PreparedPages().isEmpty());
    QVERIFY(report.Pages().isEmpty());
    QCOMPARE(manager.ToPrintDataList().Count(), 0);
}

void TestJPKPrintClasses::InvalidReceiptRaisesAndQueuesNothing_data()
{
    QTest::addColumn<QByteArray>("receipt");
    QTest::newRow("empty, no receipt came") << QByteArray();
    QTest::newRow("not XML") << QByteArray("Brak UPO");
    QTest::newRow("cut short") << Fixture("UpoJpkVat.xml").left(200);
    // A receipt declaring an external entity must be refused, not resolved into the element text.
    QTest::newRow("external entity") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE Potwierdzenie ["
                                                   "<!ENTITY plik SYSTEM \"file:///etc/passwd\">]>"
                                                   "<Potwierdzenie wersjaSchemy=\"1.0\"><NumerReferencyjny>&plik;"
                                                   "</NumerReferencyjny></Potwierdzenie>");
    // Nested entity definitions must be refused as well.
    QTest::newRow("entity expansion") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE Potwierdzenie ["
                                                    "<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
                                                    "<Potwierdzenie wersjaSchemy=\"1.0\"><NumerReferencyjny>&b;"
                                                    "</NumerReferencyjny></Potwierdzenie>");
}

void TestJPKPrintClasses::InvalidReceiptRaisesAndQueuesNothing()
{
    QFETCH(QByteArray, receipt);
    TJPKPrintManager& manager = *JPKPrintManager;
    manager.Clear();
    // A good receipt is queued first to show that a rejected receipt leaves the queue as it was.
    AddReceipt(Fixture("UpoJpkV7M.xml"));
    try {
        AddReceipt(receipt);
        QFAIL("the receipt was taken");
    } catch (const EKLXmlError& e) {
        QVERIFY(!QString::fromUtf8(e.what()).isEmpty());
        QVERIFY(!QString::fromUtf8(e.what()).contains(QStringLiteral("root:")));
    }
    // The receipt queued before is still there and still prints.
    QCOMPARE(manager.ToPrintDataList().Count(), 1);
    manager.PreparedAdd();
    QCOMPARE(manager.DocsCount(), 1);
}

void TestJPKPrintClasses::ReceiptWithoutTemplateIsShownAndOthersPrint()
{
    TScriptedPresenter messages;
    // Scripts the answer to the single message box expected below.
    messages.AnswerButton(QStringLiteral("OK"));
    TJPKPrintManager& manager = *JPKPrintManager;
    manager.Clear();
    AddReceipt(Fixture("UpoJpkVat.xml"), QStringLiteral("Pierwszy"));
    // Version 3.0 has no template, so PreparedAdd reports it as "UPO (3)", form code and variant,
    // in one error box and goes on with the rest.
    AddReceipt(QByteArray("<Potwierdzenie wersjaSchemy=\"3.0\"><NumerReferencyjny>NOWA-WERSJA</NumerReferencyjny>"
                          "</Potwierdzenie>"),
               QStringLiteral("Nowa Wersja"));
    AddReceipt(Fixture("UpoJpkV7M.xml"), QStringLiteral("Trzeci"));
    manager.PreparedAdd();

    QCOMPARE(messages.Shown().size(), 1);
    QVERIFY(messages.Unexpected().isEmpty());
    const TKLMessage& message = messages.Shown().first();
    QCOMPARE(message.fInstruction, QStringLiteral("Wydruk lub podgląd dokumentu"));
    QCOMPARE(message.fContent,
             QStringLiteral("Wydruk niemożliwy lub niepełny - brak definicji szblonu dla niektórych deklaracji: UPO (3)"));
    QCOMPARE(message.fExpandedText, MissingTemplateDetails);
    // The title must be the default title that MakeTaskMessage builds for these arguments.
    QCOMPARE(message.fTitle, MakeTaskMessage(QString(), QString(), QString(), QString(), 0, 1, 0).fTitle);
    QCOMPARE(message.fButtonSet, 0);
    QCOMPARE(message.fIcon, kmiError);
    QCOMPARE(message.fAutoCloseTimeout, 0);

    // The preview goes on with the receipts that have a template.
    QCOMPARE(manager.DocsCount(), 2);
    manager.PreparedPreview(TKLProgressEvent(), true, true);
    QCOMPARE(fPresenter.Previews, 1);
    QCOMPARE(fPresenter.PreviewPages, 2);
}

void TestJPKPrintClasses::ShowingWithoutClearingIsRefused()
{
    TJPKPrintManager& manager = *JPKPrintManager;
    manager.Clear();
    AddReceipt(Fixture("UpoJpkVat.xml"));
    manager.PreparedAdd();
    // Not clearing while asking to show is an unhandled combination: it throws before anything is
    // prepared or shown.
    try {
        manager.PreparedPreview(TKLProgressEvent(), false, true);
        QFAIL("no exception");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(),
                 QStringLiteral("Nieobsłużona konfiguracja wartości parametrów procedury TJPKPrintManager.PreparedPreview."));
    }
    QCOMPARE(fPresenter.Previews, 0);
    QVERIFY(manager.KLPrnEngine().FrReport().PreparedPages().isEmpty());

    manager.PreparedPreview(TKLProgressEvent(), true, true);
    QCOMPARE(fPresenter.Previews, 1);
    QCOMPARE(fPresenter.PreviewPages, 1);
    // Prepared without clearing, a second time: the pages add up, nothing is shown.
    manager.PreparedPreview(TKLProgressEvent(), false, false);
    QCOMPARE(fPresenter.Previews, 1);
    QCOMPARE(manager.KLPrnEngine().FrReport().PreparedPages().size(), 2);
}

void TestJPKPrintClasses::QueueIsMergedAndAnEmptyQueueKeepsThePrintData()
{
    TJPKPrintManager& manager = *JPKPrintManager;
    manager.Clear();
    AddReceipt(Fixture("UpoJpkVat.xml"), QStringLiteral("Pierwszy"));
    AddReceipt(Fixture("UpoJpkV7M.xml"), QStringLiteral("Drugi"));
    manager.PreparedAdd();

    xmlNode* root = manager.ToPrintData().Src().Root();
    QCOMPARE(NodeName(root), QStringLiteral("dokumenty"));
    const QList<xmlNode*> documents = ChildElements(root);
    QCOMPARE(documents.size(), 2);
    QCOMPARE(ChildText(documents.at(0), QStringLiteral("Etykieta\\Podmiot1")), QStringLiteral("Płatnik : Pierwszy"));
    QCOMPARE(ChildText(documents.at(1), QStringLiteral("Etykieta\\Podmiot1")), QStringLiteral("Płatnik : Drugi"));
    QCOMPARE(manager.DocsCount(), 2);
    QCOMPARE(manager.PagesCount(), 2);
    const QString engineData = manager.KLPrnEngine().DataXML().Text();
    QCOMPARE(engineData, manager.ToPrintData().Src().Text());

    // An empty queue hands the engine the print data of the last merge again.
    manager.Clear();
    manager.PreparedAdd();
    QCOMPARE(manager.KLPrnEngine().DataXML().Text(), engineData);
    QCOMPARE(manager.DocsCount(), 2);
}

void TestJPKPrintClasses::DataAndDefinitionFilesArePrinted()
{
    TJPKPrintManager& manager = *JPKPrintManager;
    // The default data file is the specimen shipped with the templates.
    manager.PrintPreview(QString());
    QCOMPARE(fPresenter.Previews, 1);
    QCOMPARE(fPresenter.PreviewPages, 1);

    // A bare name lies in the engine's files folder; a full name is taken as it is.
    manager.Clear();
    AddReceipt(Fixture("UpoJpkV7M.xml"), QStringLiteral("Zapisany Płatnik"));
    // Saved into the print folder so the bare name odebrane.xml passed to Print resolves there.
    manager.ToPrintData().Src().SaveToFile(fFolder + QStringLiteral("/print/odebrane.xml"));
    QVERIFY(QFile::copy(fFolder + QStringLiteral("/print/printdefs.xml"), fFolder + QStringLiteral("/szablony.xml")));
    manager.Print(QStringLiteral("odebrane.xml"), fFolder + QStringLiteral("/szablony.xml"));
    QStringList pages = PdfPages(fPresenter.PdfFile);
    QCOMPARE(pages.size(), 1);
    QVERIFY2(pages.first().contains(QStringLiteral("Płatnik : Zapisany Płatnik")), qPrintable(pages.first()));

    // Without a data file the print data built here is printed.
    QVERIFY(QFile::remove(fPresenter.PdfFile));
    // The queue still holds the receipt added above, yet the print below has one page naming only
    // this receipt.
    AddReceipt(Fixture("UpoJpkVat.xml"), QStringLiteral("Ostatni"));
    manager.PrintPreview();
    QCOMPARE(fPresenter.Previews, 2);
    manager.Print();
    pages = PdfPages(fPresenter.PdfFile);
    QCOMPARE(pages.size(), 1);
    QVERIFY(pages.first().contains(QStringLiteral("Płatnik : Ostatni")));

    // A bare name with no such file in the print folder throws.
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, manager.Print(QStringLiteral("brak.xml")));
    manager.GetDefaultDefs();
    QVERIFY(manager.KLPrnEngine().DefsXML().Root() != nullptr);
}

void TestJPKPrintClasses::SettingsAreSavedAtShutdownOnlyWhereSetUp_data()
{
    QTest::addColumn<bool>("installedHere");
    QTest::newRow("set up here") << true;
    QTest::newRow("never set up here") << false;
}

void TestJPKPrintClasses::SettingsAreSavedAtShutdownOnlyWhereSetUp()
{
    QFETCH(bool, installedHere);
    const QString key = QStringLiteral("SOFTWARE\\Kalder\\Vantor104\\DEMO\\klprintengine\\font");
    // Save is off, so only InstalledHere decides whether shutdown writes the settings.
    QVERIFY(!PrintEngineParams->ByName(QStringLiteral("Save"))->AsBoolean());
    PrintEngineParams->ByName(QStringLiteral("Font.Name"))->SetAsString(QStringLiteral("Verdana"));
    InstalledHere = installedHere;
    // Shutdown frees the manager, the parameters and the picture cache, and resets their globals
    // to null.
    DoneJPKPrintClasses();
    QVERIFY(!JPKPrintManager && !PrintEngineParams && !PictureCache);

    QString stored;
    // ReadValue returns false when nothing was stored, which is what the row that was never set up
    // expects.
    QCOMPARE(TRegistryStore(rhCurrentUser).ReadValue(key, QStringLiteral("name"), stored), installedHere);
    if (installedHere)
        QCOMPARE(stored, QStringLiteral("Verdana"));

    // The next run reads what was saved.
    InitJPKPrintClasses();
    QCOMPARE(PrintEngineParams->ByName(QStringLiteral("Font.Name"))->AsString(),
             installedHere ? QStringLiteral("Verdana") : QStringLiteral("Arial"));
}

void TestJPKPrintClasses::PrintObjectCopyStandsAlone()
{
    TJPKPrintObject source;
    source.SetId(7);
    source.Src().LoadFromString(QStringLiteral("<a><b>Źródło</b></a>"));
    TJPKPrintObject copy;
    copy.CopyFrom(source);
    QCOMPARE(copy.Id(), 7);
    QCOMPARE(copy.Src().Text(), source.Src().Text());
    // Changing the source after CopyFrom must leave the copy untouched, so the copy holds its own
    // XML tree.
    SetNodeText(FindNodeByPath(source.Src().Root(), QStringLiteral("b")), QStringLiteral("zmienione"));
    QCOMPARE(ChildText(copy.Src().Root(), QStringLiteral("b")), QStringLiteral("Źródło"));

    // Objects are told apart by identity, not by content.
    TJPKPrintObjectsList list;
    // IndexOf finds only the very object added to the list; an object outside it gives -1.
    list.Add(std::make_unique<TJPKPrintObject>());
    QCOMPARE(list.IndexOf(&copy), -1);
    QCOMPARE(list.IndexOf(list.GetItem(0)), 0);

    TJPKPrintObject empty;
    // Copying from an object with no loaded XML throws.
    QVERIFY_THROWS_EXCEPTION(EKLXmlError, copy.CopyFrom(empty));
}

QTEST_MAIN(TestJPKPrintClasses)
#include "TestJPKPrintClasses.moc"
