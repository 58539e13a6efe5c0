/*
 * Tests the TAppParams settings tree: how nodes, lists and list elements are added and found, how
 * stored text becomes typed values with hidden and changed flags, and how the tree loads from and
 * saves to either the current user's registry or an XML file. Each test builds its tree through
 * Add, SetName and the value setters, then drives GetFromSource and SaveToSource and checks the
 * raw registry values or file bytes those calls leave behind. The cipher is started once for the
 * whole run. Each test gets a fresh work folder and an emptied registry tree under the ParamsTest
 * key, so no test sees another's data.
 */
#include "foundation/KalderParams.h"

#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "platform/TRegistryStore.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace {

// Registry key that every registry test writes under; it lies below the ParamsTest key that init
// deletes before each test.
const QString BaseKey = QStringLiteral("SOFTWARE\\Kalder\\ParamsTest\\DEMO");

// Reads a raw registry string for the current user without going through TAppParams, so tests see
// exactly what a save wrote. An absent value yields the text <missing>, which keeps it apart from
// a value stored as an empty string.
QString RawRegValue(const QString& key, const QString& name)
{
    QString value;
    if (!TRegistryStore(rhCurrentUser).ReadValue(key, name, value))
        return QStringLiteral("<missing>");
    return value;
}

// A small tree of every kind of node the program declares, the way the program declares it.
std::unique_ptr<TAppParams> SampleTree(TAppParamsSource source, const QString& rootName, const QString& sourceName)
{
    auto params = std::make_unique<TAppParams>(source, rootName);
    params->SetSourceName(sourceName);
    // Node names such as Cert_Hash are the storage names, while SetName gives the dotted lookup
    // name, here CertHash, that ByName finds; later tests rely on the two differing.
    TAppParam* node = params->Add(QStringLiteral("Cert_Hash"), apntStr);
    node->SetName(QStringLiteral("CertHash"));
    node->SetAsString(QString());
    // DBConn is a plain node, so its children are stored one level down, under a DBConn subkey or
    // element.
    TAppParam* dbConn = params->Add(QStringLiteral("DBConn"), apntNode);
    node = params->Add(dbConn, QStringLiteral("DBFile"), apntStr);
    node->SetName(QStringLiteral("DBConn.DBFile"));
    node->SetAsString(QStringLiteral("/opt/Vantor/Vantor.mdb"));
    node = params->Add(dbConn, QStringLiteral("Port"), apntInt);
    node->SetName(QStringLiteral("DBConn.Port"));
    node->SetAsInteger(0);
    node = params->Add(dbConn, QStringLiteral("Password"), apntStr);
    node->SetName(QStringLiteral("DBConn.Password"));
    // Marked hidden, so saves write this value enciphered in round brackets, as the password tests
    // check.
    node->SetHidden(true);
    node->SetAsString(QStringLiteral("7096"));
    node = params->Add(QStringLiteral("Program_FirstRun"), apntBool);
    node->SetName(QStringLiteral("ProgramFirstRun"));
    node->SetAsBoolean(true);
    node = params->Add(QStringLiteral("Factor"), apntDouble);
    node->SetName(QStringLiteral("Factor"));
    node->SetAsDouble(1.005338078);
    node = params->Add(QStringLiteral("Since"), apntDate);
    node->SetName(QStringLiteral("Since"));
    node->SetAsDate(QDate(2025, 4, 28));
    // Gates is a list: the two values added to it form the template that each element copies when
    // Add is called with an id. No element exists yet.
    TAppParam* list = params->Add(QStringLiteral("Gates"), apntList);
    params->Add(list, QStringLiteral("Url"), apntStr)->SetName(QStringLiteral("Gates.Url"));
    params->Add(list, QStringLiteral("Port"), apntInt)->SetName(QStringLiteral("Gates.Port"));
    return params;
}

} // namespace

// Qt test object: initTestCase runs once before all slots, init runs before each test, and each
// _data slot feeds the test of the same name row by row.
class TestKalderParams : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void AddRejectsDuplicatePathsWithoutRegardToCase();
    void AddFollowsTheParentsType_data();
    void AddFollowsTheParentsType();
    void LookupsIgnoreCaseAndPreferTheListTemplate();
    void ListElementRepeatsTheTemplateOnce();
    void NewNodesCarryTheInitialValues();
    void StoredTextDecidesValueHiddenAndChanged_data();
    void StoredTextDecidesValueHiddenAndChanged();
    void ValuesBecomeTextInTheFixedFormat();
    void ConversionsRefuseUnsuitableNodes();
    void DateParseAcceptsTheSettingsForms_data();
    void DateParseAcceptsTheSettingsForms();
    void DateTimeParseTellsDateOnlyFromFailure();
    void SourceTypeMarksEveryValueChanged();
    void CopyFromMakesAnIndependentDeepCopy();

    void RegistryLoadKeepsDefaultsOfMissingValuesChanged();
    void RegistryStorageLocationsFollowThePaths();
    void HandTypedSecretIsStoredEnciphered();
    void HiddenValueFoundInClearIsEncipheredAtNextSave();
    void PlainValuesThatLookBracketedComeBackExactly_data();
    void PlainValuesThatLookBracketedComeBackExactly();
    void WholeRegistrySaveRemovesStrayKeysButKeepsOtherTrees();
    void FailedWholeRegistrySaveLeavesEverySetting();
    void ListElementsLoadOnlyFromIdNames();
    void EveryKindOfValueRoundTripsThroughBothSources_data();
    void EveryKindOfValueRoundTripsThroughBothSources();

    void XmlWholeSaveWritesTheBareDocument();
    void XmlSaveWithNothingChangedLeavesTheFileUntouched();
    void XmlChangedSaveOverUnreadableFileKeepsABackup_data();
    void XmlChangedSaveOverUnreadableFileKeepsABackup();
    void XmlElementIsFoundBelowAnExtraWrapper();
    void XmlEmptiedValueDoesNotReadBackItsOldText();
    void XmlLoadRejectsMalformedFilesAndStructuredValues_data();
    void XmlLoadRejectsMalformedFilesAndStructuredValues();

private:
    // Built in initTestCase and kept for the whole run; init asks it for a new work folder before
    // every test.
    std::optional<TTestEnvironment> fEnvironment;
    // Work folder of the current test, replaced in init.
    QString fFolder;
};

void TestKalderParams::initTestCase()
{
    fEnvironment.emplace();
    // Starts the cipher that hidden values need. cleanupTestCase stops it, and one test stops and
    // restarts it in between.
    KalderCypherInit();
    // Process-wide switches set before any tree is built; the path expectations in the tests below
    // all use backslash separators.
    RegRootIsCurrentUser = true;
    PathDotSeparator = false;
}

void TestKalderParams::init()
{
    fFolder = fEnvironment->NewFolder(QStringLiteral("work"));
    // Deleting the whole ParamsTest key removes both the DEMO tree and the OTHER sibling that one
    // test writes, so every test starts with no stored settings.
    TRegistryStore(rhCurrentUser).DeleteKey(QStringLiteral("SOFTWARE\\Kalder\\ParamsTest"));
}

void TestKalderParams::cleanupTestCase()
{
    // Pairs with KalderCypherInit in initTestCase.
    KalderCypherDone();
}

void TestKalderParams::AddRejectsDuplicatePathsWithoutRegardToCase()
{
    TAppParams params(apstReg, QString());
    TAppParam* dbConn = params.Add(QStringLiteral("DBConn"), apntNode);
    // The path joins node names from the root with backslashes.
    QCOMPARE(params.Add(dbConn, QStringLiteral("Port"), apntInt)->Path(), QStringLiteral("\\DBConn\\Port"));
    // The second name differs only in case, and Add must still refuse it, raising EKLAPPError with
    // the message below.
    for (const QString& name : {QStringLiteral("Port"), QStringLiteral("port")}) {
        try {
            params.Add(dbConn, name, apntStr);
            QFAIL("a second node with the same path was added");
        } catch (const EKLAPPError& e) {
            QCOMPARE(e.Message(), QStringLiteral("Duplicate path."));
        }
    }
    // After both refusals only the first Port child remains.
    QCOMPARE(dbConn->Childs()->Count(), 1);
}

void TestKalderParams::AddFollowsTheParentsType_data()
{
    QTest::addColumn<int>("parentType");
    QTest::addColumn<int>("nodeType");
    QTest::addColumn<QString>("error");  // empty: added; "nil": nothing added, no error

    QTest::newRow("node takes a list") << int(apntNode) << int(apntList) << QString();
    QTest::newRow("list takes a value") << int(apntList) << int(apntInt) << QString();
    // A none type is dropped silently: Add returns null instead of raising.
    QTest::newRow("list ignores none") << int(apntList) << int(apntNone) << QStringLiteral("nil");
    QTest::newRow("list refuses a node") << int(apntList) << int(apntNode) << QStringLiteral("List can not be structured.");
    QTest::newRow("list refuses a list") << int(apntList) << int(apntList) << QStringLiteral("List can not be structured.");
    // Elements must be added through the id overload, so the name overload refuses them even on a
    // list.
    QTest::newRow("list refuses an element") << int(apntList) << int(apntElementNode)
                                             << QStringLiteral("Wrong function call for adding Element\".");
    QTest::newRow("element takes a value") << int(apntElementNode) << int(apntStr) << QString();
    QTest::newRow("element ignores none") << int(apntElementNode) << int(apntNone) << QStringLiteral("nil");
    // An element may hold values but no nested element.
    QTest::newRow("element refuses an element") << int(apntElementNode) << int(apntElementNode)
                                                << QStringLiteral("List can not be structured.");
    QTest::newRow("value refuses anything") << int(apntStr) << int(apntInt)
                                            << QStringLiteral("You can add Param to Nodes, Lists and Elements olny.");
}

void TestKalderParams::AddFollowsTheParentsType()
{
    QFETCH(int, parentType);
    QFETCH(int, nodeType);
    QFETCH(QString, error);
    TAppParams params(apstReg, QString());
    TAppParam* parent = nullptr;
    // An element can only be made through its list, and the list needs a template value first so
    // the element has something to copy.
    if (parentType == apntElementNode) {
        TAppParam* list = params.Add(QStringLiteral("L"), apntList);
        params.Add(list, QStringLiteral("V"), apntInt);
        parent = params.Add(list, 1, apntElementNode);
    } else {
        parent = params.Add(QStringLiteral("P"), TAppParamsNodeType(parentType));
    }
    try {
        TAppParam* added = params.Add(parent, QStringLiteral("N"), TAppParamsNodeType(nodeType));
        // Reached only when Add returned. A row that expects a message fails here, because nothing
        // was raised.
        QVERIFY2(error.isEmpty() || error == QStringLiteral("nil"), "no error was raised");
        if (error == QStringLiteral("nil")) {
            QVERIFY(!added);
        } else {
            QVERIFY(added);
            QCOMPARE(added->NodeType(), TAppParamsNodeType(nodeType));
            QCOMPARE(added->Path(), parent->Path() + QStringLiteral("\\N"));
        }
    } catch (const EKLAPPError& e) {
        // Reached only when Add raised. The message must match the row's, so a raise on a row
        // whose column is empty or nil fails too.
        QCOMPARE(e.Message(), error);
    }
}

void TestKalderParams::LookupsIgnoreCaseAndPreferTheListTemplate()
{
    auto params = SampleTree(apstReg, QString(), BaseKey);
    // Lookup by dotted name ignores case and returns the node whose Name keeps the declared
    // spelling.
    TAppParam* dbFile = params->ByName(QStringLiteral("dbconn.dbfile"));
    QVERIFY(dbFile);
    QCOMPARE(dbFile->Name(), QStringLiteral("DBConn.DBFile"));
    // ByPath takes backslash paths of node names, also without regard to case, and lands on the
    // same node as the name lookup.
    QCOMPARE(params->ByPath(QStringLiteral("\\DBCONN\\port")), params->ByName(QStringLiteral("DBConn.Port")));
    QVERIFY(!params->ByName(QStringLiteral("DBConn.Missing")));

    TAppParam* list = params->ByName(QStringLiteral("Gates"));
    TAppParam* element = params->Add(list, 4, apntElementNode);
    // With an element present, both the template and the element copy carry the name Gates.Url;
    // ByName returns the template, which is the list's first child.
    TAppParam* templateUrl = list->Childs()->GetItem(0);
    QCOMPARE(params->ByName(QStringLiteral("gates.url")), templateUrl);
    // ByNameId narrows to the copy in element 4, whose path puts id4 between the list and the
    // value.
    TAppParam* elementUrl = params->ByNameId(QStringLiteral("GATES.URL"), 4);
    QVERIFY(elementUrl);
    QCOMPARE(elementUrl->Path(), QStringLiteral("\\Gates\\id4\\Url"));
    QCOMPARE(elementUrl, element->Childs()->GetItem(0));
    // No element 5 exists, so the id lookup gives null rather than falling back to the template.
    QVERIFY(!params->ByNameId(QStringLiteral("Gates.Url"), 5));
}

void TestKalderParams::ListElementRepeatsTheTemplateOnce()
{
    TAppParams params(apstReg, QString());
    TAppParam* list = params.Add(QStringLiteral("L"), apntList);
    TAppParam* value = params.Add(list, QStringLiteral("Count"), apntInt);
    value->SetName(QStringLiteral("L.Count"));
    // Set on the template so the test can show that the element copy does not take it.
    value->SetAsInteger(42);

    // Element 3 is named id3, and each of its children copies one template child and carries the
    // same id.
    TAppParam* element = params.Add(list, 3, apntElementNode);
    QCOMPARE(element->NodeName(), QStringLiteral("id3"));
    QCOMPARE(element->Id(), 3);
    QCOMPARE(element->Path(), QStringLiteral("\\L\\id3"));
    QCOMPARE(element->Childs()->Count(), 1);
    TAppParam* copy = element->Childs()->GetItem(0);
    QCOMPARE(copy->Id(), 3);
    QCOMPARE(copy->Name(), QStringLiteral("L.Count"));
    QCOMPARE(copy->AsInteger(), 0);  // the initial value, not the template's
    // Adding an id that already exists returns the existing element and adds nothing, so the list
    // keeps one element.
    QCOMPARE(params.Add(list, 3, apntElementNode), element);
    QCOMPARE(list->Elements()->Count(), 1);
    QCOMPARE(list->ElementById(3), element);

    // Both wrong uses of the id overload: adding an element under a value, and adding anything
    // other than an element to a list.
    for (const auto& [target, type, message] :
         {std::tuple{value, apntElementNode, QStringLiteral("Wrong function call for adding to List.")},
          std::tuple{list, apntInt, QStringLiteral("You can add to List only Element.")}}) {
        try {
            params.Add(target, 1, type);
            QFAIL("an element was added where none may be");
        } catch (const EKLAPPError& e) {
            QCOMPARE(e.Message(), message);
        }
    }
}

void TestKalderParams::NewNodesCarryTheInitialValues()
{
    TAppParams params(apstReg, QString());
    TAppParam* text = params.Add(QStringLiteral("Upgrade"), apntStr);
    // A new string node holds the text #NA, not an empty string, and is marked changed, so a first
    // save writes it.
    QCOMPARE(text->AsString(), QStringLiteral("#NA"));
    QCOMPARE(text->Text(), QStringLiteral("#NA"));
    QVERIFY(text->Changed());
    // The other value types start at zero, false or the fixed first date checked here.
    QCOMPARE(params.Add(QStringLiteral("I"), apntInt)->AsInteger(), 0);
    QCOMPARE(params.Add(QStringLiteral("D"), apntDouble)->AsDouble(), 0.0);
    QCOMPARE(params.Add(QStringLiteral("T"), apntDate)->AsDate(), QDate(2000, 1, 1));
    QCOMPARE(params.Add(QStringLiteral("B"), apntBool)->AsBoolean(), false);
    // A node's lookup name starts as the last segment of a node name that holds separators.
    QCOMPARE(params.Add(QStringLiteral("images\\directory"), apntStr)->Name(), QStringLiteral("directory"));
}

void TestKalderParams::StoredTextDecidesValueHiddenAndChanged_data()
{
    QTest::addColumn<int>("nodeType");
    QTest::addColumn<bool>("declaredHidden");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("changed");

    // Round brackets around cipher text are the stored form of a hidden value; the row text is
    // built with the cipher call that loading is expected to reverse.
    const QString abc = QLatin1Char('(') + KalderCypher::AesCbcEncrypt(QStringLiteral("abc"), QString(), QString())
                        + QLatin1Char(')');
    QTest::newRow("enciphered") << int(apntStr) << false << abc << "abc" << true << false;
    // Angle brackets mark a secret typed in by hand. The value is taken in clear and marked hidden
    // and changed, so the next save enciphers it.
    QTest::newRow("hand-typed") << int(apntStr) << false << "<abc>" << "abc" << true << true;
    QTest::newRow("plain") << int(apntStr) << false << "abc" << "abc" << false << false;
    // A node declared hidden but stored in clear is also marked changed, for the same reason.
    QTest::newRow("hidden found in clear") << int(apntStr) << true << "abc" << "abc" << true << true;
    QTest::newRow("hidden enciphered") << int(apntStr) << true << abc << "abc" << true << false;
    QTest::newRow("integer") << int(apntInt) << false << "25" << "25" << false << false;
    // Text that is not an integer, or is empty, leaves the default 7 in place and marks the node
    // changed, so a save overwrites the bad text.
    QTest::newRow("integer not a number") << int(apntInt) << false << "x25" << "7" << false << true;
    QTest::newRow("integer empty") << int(apntInt) << false << "" << "7" << false << true;
    QTest::newRow("double comma") << int(apntDouble) << false << "12,5" << "12,5" << false << false;
    // Double text is read with either a dot or a comma and is given back by AsString with a comma.
    QTest::newRow("double dot") << int(apntDouble) << false << "12.5" << "12,5" << false << false;
    // Boolean words from the accepted lists are matched without regard to case, and 0 reads as
    // false. An unknown word keeps the default true and marks the node changed.
    QTest::newRow("boolean Tak") << int(apntBool) << false << "Tak" << "True" << false << false;
    QTest::newRow("boolean fałsz") << int(apntBool) << false << "FAŁSZ" << "False" << false << false;
    QTest::newRow("boolean number") << int(apntBool) << false << "0" << "False" << false << false;
    QTest::newRow("boolean unknown word") << int(apntBool) << false << "Maybe" << "True" << false << true;
    QTest::newRow("date") << int(apntDate) << false << "28.04.2025" << "28.04.2025" << false << false;
    // Dates stored in ISO form are accepted and shown back in the day.month.year form.
    QTest::newRow("date iso") << int(apntDate) << false << "2025-04-28" << "28.04.2025" << false << false;
}

void TestKalderParams::StoredTextDecidesValueHiddenAndChanged()
{
    QFETCH(int, nodeType);
    QFETCH(bool, declaredHidden);
    QFETCH(QString, stored);
    QFETCH(QString, value);
    QFETCH(bool, hidden);
    QFETCH(bool, changed);
    TAppParams params(apstReg, QString());
    TAppParam* node = params.Add(QStringLiteral("N"), TAppParamsNodeType(nodeType));
    node->SetHidden(declaredHidden);
    // A default that differs from every stored row, so that a kept default shows.
    switch (nodeType) {
    case apntInt:
        node->SetAsInteger(7);
        break;
    case apntBool:
        node->SetAsBoolean(true);
        break;
    default:
        node->SetAsString(QStringLiteral("default"));
        break;
    }
    // SetStoredText takes raw stored text the way a load would. Text keeps that raw text even
    // where the value falls back to the default.
    node->SetStoredText(stored);
    QCOMPARE(node->AsString(), value);
    QCOMPARE(node->Text(), stored);
    QCOMPARE(node->Hidden(), hidden);
    QCOMPARE(node->Changed(), changed);
}

void TestKalderParams::ValuesBecomeTextInTheFixedFormat()
{
    TAppParams params(apstReg, QString());
    TAppParam* number = params.Add(QStringLiteral("D"), apntDouble);
    // Doubles are formatted with a comma and no digit grouping: 1234567.25 becomes 1234567,25.
    number->SetAsDouble(1234567.25);
    QCOMPARE(number->AsString(), QStringLiteral("1234567,25"));
    // Parsing accepts a dot even though output uses a comma.
    number->SetAsString(QStringLiteral("0.5"));
    QCOMPARE(number->AsDouble(), 0.5);
    TAppParam* date = params.Add(QStringLiteral("T"), apntDate);
    // The initial date shows as 1.01.2000: day without a leading zero, month with two digits,
    // four-digit year.
    QCOMPARE(date->AsString(), QStringLiteral("1.01.2000"));
    // Slash dates read day first, so 5/6/2024 is the fifth of June.
    date->SetAsString(QStringLiteral("5/6/2024"));
    QCOMPARE(date->AsDate(), QDate(2024, 6, 5));
    TAppParam* flag = params.Add(QStringLiteral("B"), apntBool);
    // A boolean set from an integer keeps only true or false: 2 is stored as true and reads back
    // as 1.
    flag->SetAsInteger(2);
    QCOMPARE(flag->AsString(), QStringLiteral("True"));
    QCOMPARE(flag->AsInteger(), 1);
    TAppParam* whole = params.Add(QStringLiteral("I"), apntInt);
    whole->SetAsString(QStringLiteral("-15"));
    QCOMPARE(whole->AsString(), QStringLiteral("-15"));
    // With the flag cleared, a failed parse changes nothing visible: the value stays -15 and
    // changed stays false, while Text still records the rejected word.
    whole->SetChanged(false);
    whole->SetAsString(QStringLiteral("fifteen"));
    QCOMPARE(whole->AsInteger(), -15);
    QVERIFY(!whole->Changed());
    QCOMPARE(whole->Text(), QStringLiteral("fifteen"));
}

void TestKalderParams::ConversionsRefuseUnsuitableNodes()
{
    TAppParams params(apstReg, QString());
    TAppParam* number = params.Add(QStringLiteral("I"), apntInt);
    // Reading an integer node as a boolean gives false for 2 and true for 1.
    number->SetAsInteger(2);
    QVERIFY(!number->AsBoolean());
    number->SetAsInteger(1);
    QVERIFY(number->AsBoolean());

    TAppParam* text = params.Add(QStringLiteral("S"), apntStr);
    // A string node reads as a boolean when its text is one of the accepted true or false words;
    // any other word raises.
    text->SetAsString(QStringLiteral("Prawda"));
    QVERIFY(text->AsBoolean());
    text->SetAsString(QStringLiteral("Maybe"));
    try {
        (void)text->AsBoolean();
        QFAIL("a word outside both lists was read as a boolean");
    } catch (const Exception& e) {
        // Messages are compared word for word, so any change to their wording breaks these checks.
        QCOMPARE(e.Message(), QStringLiteral("Błąd konwersji StrToBool dla łańcucha: 'Maybe'"));
    }
    try {
        (void)text->AsInteger();
        QFAIL("a string node was read as an integer");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), QStringLiteral("Błąd odczytu - typ noda (Ord(TAppParamsNodeType)=2) nie nadaje się do "
                                             "konwersji na typ całkowity."));
    }
    try {
        (void)params.Add(QStringLiteral("D"), apntDouble)->AsBoolean();
        QFAIL("a double node was read as a boolean");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), QStringLiteral("Błąd odczytu - typ noda (Ord(TAppParamsNodeType)=4) nie nadaje się do "
                                             "konwersji na typ logiczny."));
    }
}

void TestKalderParams::DateParseAcceptsTheSettingsForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("expected");  // null: does not parse

    // The current year is read at run time, so the two-digit window rows hold in any year.
    const int thisYear = QDate::currentDate().year();
    QTest::newRow("short date") << "1.01.2000" << QDate(2000, 1, 1);
    QTest::newRow("short date two digits") << "05.11.2019" << QDate(2019, 11, 5);
    QTest::newRow("two-digit year of this century") << "28.04.25" << QDate(2025, 4, 28);
    // The window starts 65 years back: the year just inside it and the one just before it.
    QTest::newRow("window start") << QStringLiteral("1.02.%1").arg((thisYear - 65) % 100, 2, 10, QLatin1Char('0'))
                                  << QDate(thisYear - 65, 2, 1);
    // For a current year Y the two-digit window runs from Y-65 to Y+34. The row above writes the
    // last two digits of Y-65 and expects Y-65 itself; this row writes those of Y-66, one year
    // before the window, and expects Y+34, a hundred years later.
    QTest::newRow("before the window") << QStringLiteral("1.02.%1").arg((thisYear - 66) % 100, 2, 10, QLatin1Char('0'))
                                       << QDate(thisYear + 34, 2, 1);
    QTest::newRow("dashes day first") << "28-04-2025" << QDate(2025, 4, 28);
    QTest::newRow("iso") << "2025-04-28" << QDate(2025, 4, 28);
    QTest::newRow("slashes year first") << "2025/04/28" << QDate(2025, 4, 28);
    // With a two-digit first part and dashes, the first part is taken as the day and the last as
    // the year, so 25-04-28 is 25 April 2028.
    QTest::newRow("ambiguous reads day first") << "25-04-28" << QDate(2028, 4, 25);
    // Here the first part, 99, is read as the year, giving 1999.
    QTest::newRow("year first two digits") << "99-12-31" << QDate(1999, 12, 31);
    // Parts that name no real day or month, too few parts, words and empty text all fail rather
    // than roll over or guess.
    QTest::newRow("no such day") << "31.02.2025" << QDate();
    QTest::newRow("month 13") << "2025-13-01" << QDate();
    QTest::newRow("two parts") << "28.04" << QDate();
    QTest::newRow("words") << "yesterday" << QDate();
    QTest::newRow("empty") << "" << QDate();
}

void TestKalderParams::DateParseAcceptsTheSettingsForms()
{
    QFETCH(QString, text);
    QFETCH(QDate, expected);
    QDate date;
    // The return value must match whether a date is expected; the date itself is checked only on
    // success.
    QCOMPARE(TryParseDate(text, date), expected.isValid());
    if (expected.isValid())
        QCOMPARE(date, expected);
}

void TestKalderParams::DateTimeParseTellsDateOnlyFromFailure()
{
    QDateTime value;
    QVERIFY(TryParseDateTime(QStringLiteral("28.04.2025 13:05:09"), value));
    QCOMPARE(value, QDateTime(QDate(2025, 4, 28), QTime(13, 5, 9)));
    QVERIFY(TryParseDateTime(QStringLiteral("2025-04-28 7:30"), value));
    QCOMPARE(value, QDateTime(QDate(2025, 4, 28), QTime(7, 30)));
    // Date-only text returns false yet still fills value with that date at midnight, so callers
    // can tell a bare date from text that does not parse.
    QVERIFY(!TryParseDateTime(QStringLiteral("28.04.2025"), value));
    QCOMPARE(value, QDateTime(QDate(2025, 4, 28), QTime(0, 0)));
    // An hour out of range also returns false with the date at midnight, so only the time part is
    // dropped.
    QVERIFY(!TryParseDateTime(QStringLiteral("28.04.2025 25:00"), value));
    QCOMPARE(value, QDateTime(QDate(2025, 4, 28), QTime(0, 0)));
    // When the date part fails, value is left null.
    QVERIFY(!TryParseDateTime(QStringLiteral("soon 13:00"), value));
    QVERIFY(value.isNull());
}

void TestKalderParams::SourceTypeMarksEveryValueChanged()
{
    auto params = SampleTree(apstReg, QString(), BaseKey);
    TAppParam* list = params->ByName(QStringLiteral("Gates"));
    // An element is added so the check also covers values inside list elements.
    params->Add(list, 2, apntElementNode);
    // Clears changed on every node, walking both the named children and the list elements.
    std::function<void(TAppParam*)> clear = [&clear](TAppParam* node) {
        node->SetChanged(false);
        for (const TAppParamsList* children : {node->Childs(), node->Elements()}) {
            if (children)
                for (const auto& child : *children)
                    clear(child.get());
        }
    };
    clear(params->Root());
    QVERIFY(!params->AnyChanged());
    // Switching the source type marks every value changed, element copies included, so the next
    // save writes the whole tree to the new kind of source.
    params->SetSourceType(apstXML);
    QVERIFY(params->ByName(QStringLiteral("DBConn.Port"))->Changed());
    QVERIFY(params->ByNameId(QStringLiteral("Gates.Port"), 2)->Changed());
}

void TestKalderParams::CopyFromMakesAnIndependentDeepCopy()
{
    auto source = SampleTree(apstReg, QString(), BaseKey);
    TAppParam* element = source->Add(source->ByName(QStringLiteral("Gates")), 9, apntElementNode);
    // The element's second child is its copy of Gates.Port.
    element->Childs()->GetItem(1)->SetAsInteger(443);
    // Cleared so the copy can be seen carrying the flag over.
    source->ByName(QStringLiteral("DBConn.Port"))->SetChanged(false);

    TAppParams copy(apstReg, QStringLiteral("other"));
    copy.CopyFrom(*source);
    TAppParam* port = copy.ByName(QStringLiteral("DBConn.Port"));
    QVERIFY(port);
    // Distinct pointers show that the nodes were copied, not shared.
    QVERIFY(port != source->ByName(QStringLiteral("DBConn.Port")));
    QCOMPARE(port->Path(), QStringLiteral("\\DBConn\\Port"));
    QVERIFY(!port->Changed());
    QVERIFY(copy.ByName(QStringLiteral("DBConn.Password"))->Hidden());
    QCOMPARE(copy.ByNameId(QStringLiteral("Gates.Port"), 9)->AsInteger(), 443);
    // Changing the copy leaves the source at its default of 0.
    port->SetAsInteger(5);
    QCOMPARE(source->ByName(QStringLiteral("DBConn.Port"))->AsInteger(), 0);
}

void TestKalderParams::RegistryLoadKeepsDefaultsOfMissingValuesChanged()
{
    // Only Cert_Hash exists in the store before the load.
    TRegistryStore(rhCurrentUser).WriteValue(BaseKey, QStringLiteral("Cert_Hash"), QStringLiteral("AB12"));
    auto params = SampleTree(apstReg, QString(), BaseKey);
    QVERIFY(params->SourceExist());
    params->GetFromSource();
    TAppParam* hash = params->ByName(QStringLiteral("CertHash"));
    QCOMPARE(hash->AsString(), QStringLiteral("AB12"));
    // A value found in the store loads unchanged; one missing from it keeps its default and stays
    // marked changed.
    QVERIFY(!hash->Changed());
    QVERIFY(params->ByName(QStringLiteral("DBConn.Port"))->Changed());

    // A partial save writes the changed values and clears their flags, so the defaults now appear
    // in the registry: Port as 0, the boolean as True.
    params->SaveToSource(false);
    QVERIFY(!params->AnyChanged());
    QCOMPARE(RawRegValue(BaseKey + QStringLiteral("\\DBConn"), QStringLiteral("Port")), QStringLiteral("0"));
    QCOMPARE(RawRegValue(BaseKey, QStringLiteral("Program_FirstRun")), QStringLiteral("True"));

    // A key that was never written makes SourceExist false.
    auto missing = SampleTree(apstReg, QString(), BaseKey + QStringLiteral("X"));
    QVERIFY(!missing->SourceExist());
}

void TestKalderParams::RegistryStorageLocationsFollowThePaths()
{
    TAppParams engine(apstReg, QStringLiteral("application"));
    engine.SetSourceName(BaseKey);
    TAppParam* group = engine.Add(QStringLiteral("klprintengine"), apntNode);
    // A node name holding a backslash becomes a deeper subkey: images under klprintengine, with
    // directory as the value name.
    engine.Add(group, QStringLiteral("images\\directory"), apntStr)->SetAsString(QStringLiteral("/opt/Vantor/Images"));
    engine.SaveToSource(false);
    QCOMPARE(RawRegValue(BaseKey + QStringLiteral("\\klprintengine\\images"), QStringLiteral("directory")),
             QStringLiteral("/opt/Vantor/Images"));

    auto params = SampleTree(apstReg, QString(), BaseKey);
    // The element's first child is its copy of Gates.Url.
    params->Add(params->ByName(QStringLiteral("Gates")), 3, apntElementNode)->Childs()->GetItem(0)->SetAsString(
        QStringLiteral("https://example.invalid/"));
    params->SaveToSource(false);
    // An empty string is written as an empty value, not skipped.
    QCOMPARE(RawRegValue(BaseKey, QStringLiteral("Cert_Hash")), QString());
    QCOMPARE(RawRegValue(BaseKey + QStringLiteral("\\Gates\\id3"), QStringLiteral("Url")),
             QStringLiteral("https://example.invalid/"));
    // List template values are not stored under the list key; only element copies are, under their
    // id subkeys.
    QCOMPARE(RawRegValue(BaseKey + QStringLiteral("\\Gates"), QStringLiteral("Url")), QStringLiteral("<missing>"));
    // Values are stored as text in the same form AsString gives: the double with a comma, the date
    // as day.month.year.
    QCOMPARE(RawRegValue(BaseKey, QStringLiteral("Factor")), QStringLiteral("1,005338078"));
    QCOMPARE(RawRegValue(BaseKey, QStringLiteral("Since")), QStringLiteral("28.04.2025"));
}

void TestKalderParams::HandTypedSecretIsStoredEnciphered()
{
    // Angle brackets mark a secret typed into the registry by hand.
    TRegistryStore(rhCurrentUser).WriteValue(BaseKey + QStringLiteral("\\DBConn"), QStringLiteral("Password"),
                                             QStringLiteral("<secret>"));
    auto params = SampleTree(apstReg, QString(), BaseKey);
    params->GetFromSource();
    TAppParam* password = params->ByName(QStringLiteral("DBConn.Password"));
    QCOMPARE(password->AsString(), QStringLiteral("secret"));
    // Changed is set, so the next save replaces the clear text.
    QVERIFY(password->Changed());
    params->SaveToSource(false);

    const QString stored = RawRegValue(BaseKey + QStringLiteral("\\DBConn"), QStringLiteral("Password"));
    // The saved form must be base64 inside round brackets.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^\\(([A-Za-z0-9+/]+=*)\\)$")).match(stored);
    QVERIFY2(match.hasMatch(), qPrintable(stored));
    // A six-character secret pads to one 16-byte AES block, so the decoded payload is exactly 16
    // bytes.
    QCOMPARE(QByteArray::fromBase64(match.captured(1).toLatin1()).size(), 16);
    QCOMPARE(KalderCypher::AesCbcDecrypt(match.captured(1), QString(), QString()), QStringLiteral("secret"));

    // A second load of the enciphered text gives the clear value without marking it changed.
    auto reread = SampleTree(apstReg, QString(), BaseKey);
    reread->GetFromSource();
    QCOMPARE(reread->ByName(QStringLiteral("DBConn.Password"))->AsString(), QStringLiteral("secret"));
    QVERIFY(!reread->ByName(QStringLiteral("DBConn.Password"))->Changed());
}

void TestKalderParams::HiddenValueFoundInClearIsEncipheredAtNextSave()
{
    TRegistryStore(rhCurrentUser).WriteValue(BaseKey + QStringLiteral("\\DBConn"), QStringLiteral("Password"),
                                             QStringLiteral("open sesame"));
    auto params = SampleTree(apstReg, QString(), BaseKey);
    params->GetFromSource();
    // Clear text in a hidden value is read as it stands.
    QCOMPARE(params->ByName(QStringLiteral("DBConn.Password"))->AsString(), QStringLiteral("open sesame"));
    // The next partial save writes it in round brackets, and the stored text no longer holds any
    // word of it.
    params->SaveToSource(false);
    const QString stored = RawRegValue(BaseKey + QStringLiteral("\\DBConn"), QStringLiteral("Password"));
    QVERIFY2(stored.startsWith(QLatin1Char('(')) && stored.endsWith(QLatin1Char(')')), qPrintable(stored));
    QVERIFY(!stored.contains(QStringLiteral("sesame")));
}

void TestKalderParams::PlainValuesThatLookBracketedComeBackExactly_data()
{
    QTest::addColumn<QString>("value");
    // Each row is a plain value whose brackets must not be taken for the enciphered or hand-typed
    // forms when it is loaded again.
    QTest::newRow("round") << "(draft)";
    QTest::newRow("angle") << "<html>";
    QTest::newRow("empty round") << "()";
    QTest::newRow("empty angle") << "<>";
    QTest::newRow("blanks inside") << "( a b )";
    QTest::newRow("base64 inside") << "(QUJD)";
    QTest::newRow("half bracketed") << "(draft";
}

void TestKalderParams::PlainValuesThatLookBracketedComeBackExactly()
{
    QFETCH(QString, value);
    // The same value is checked against both sources.
    for (const TAppParamsSource source : {apstReg, apstXML}) {
        const QString name = source == apstReg ? BaseKey : fFolder + QStringLiteral("/Vantor.xml");
        auto params = SampleTree(source, QStringLiteral("application"), name);
        params->ByName(QStringLiteral("CertHash"))->SetAsString(value);
        // Whole save; a fresh tree then reads it back and must give the exact text.
        params->SaveToSource(true);
        auto reread = SampleTree(source, QStringLiteral("application"), name);
        reread->GetFromSource();
        QCOMPARE(reread->ByName(QStringLiteral("CertHash"))->AsString(), value);
    }
}

void TestKalderParams::WholeRegistrySaveRemovesStrayKeysButKeepsOtherTrees()
{
    TRegistryStore store(rhCurrentUser);
    // Sets up a stray value and an undeclared deep key below BaseKey, a subtree stored in a
    // different case, and a sibling tree beside BaseKey.
    store.WriteValue(BaseKey, QStringLiteral("Stray"), QStringLiteral("1"));
    store.WriteValue(BaseKey + QStringLiteral("\\Old\\Deep"), QStringLiteral("Value"), QStringLiteral("2"));
    store.WriteValue(BaseKey + QStringLiteral("\\KLPrintEngine\\font"), QStringLiteral("name"), QStringLiteral("Arial"));
    store.WriteValue(QStringLiteral("SOFTWARE\\Kalder\\ParamsTest\\OTHER"), QStringLiteral("Keep"), QStringLiteral("3"));

    auto params = SampleTree(apstReg, QString(), BaseKey);
    // The kept subkey is named in lower case while the stored key is KLPrintEngine, so the match
    // ignores case.
    params->SetKeptSubKeys({QStringLiteral("klprintengine")});
    // Loaded first, so the whole save that follows writes the loaded values back.
    params->GetFromSource();
    params->SaveToSource(true);

    // The whole save removed the stray value and the undeclared Old key with its children, kept
    // the listed subtree, and left the sibling OTHER tree alone.
    QCOMPARE(RawRegValue(BaseKey, QStringLiteral("Stray")), QStringLiteral("<missing>"));
    QVERIFY(!store.KeyExists(BaseKey + QStringLiteral("\\Old")));
    QCOMPARE(RawRegValue(BaseKey + QStringLiteral("\\klprintengine\\font"), QStringLiteral("name")),
             QStringLiteral("Arial"));
    QCOMPARE(RawRegValue(QStringLiteral("SOFTWARE\\Kalder\\ParamsTest\\OTHER"), QStringLiteral("Keep")),
             QStringLiteral("3"));
    QCOMPARE(RawRegValue(BaseKey + QStringLiteral("\\DBConn"), QStringLiteral("Port")), QStringLiteral("0"));
    QVERIFY(!params->AnyChanged());
}

void TestKalderParams::FailedWholeRegistrySaveLeavesEverySetting()
{
    auto params = SampleTree(apstReg, QString(), BaseKey);
    // A first whole save puts the tree in the store, so there is a state to compare against.
    params->SaveToSource(true);
    // The current-user store is backed by this file; its bytes before and after show whether any
    // write reached it.
    const QString hiveFile = TRegistryStore(rhCurrentUser).FileName();
    const QByteArray before = FileBytes(hiveFile);
    QVERIFY(!before.isEmpty());

    // Without the cipher's key the hidden password cannot be written, half way through the tree.
    params->ByName(QStringLiteral("CertHash"))->SetAsString(QStringLiteral("new"));
    // Stopping the cipher makes the hidden password impossible to write.
    KalderCypherDone();
    bool raised = false;
    try {
        params->SaveToSource(true);
    } catch (const EKLAPPError&) {
        raised = true;
    }
    // Restarted before any check, because a failing QVERIFY returns from the test and would leave
    // the cipher stopped for the tests that follow.
    KalderCypherInit();
    QVERIFY(raised);
    // The file bytes are unchanged, so the failed save wrote nothing rather than half the tree,
    // and CertHash stays marked changed.
    QCOMPARE(FileBytes(hiveFile), before);
    QVERIFY(params->ByName(QStringLiteral("CertHash"))->Changed());
}

void TestKalderParams::ListElementsLoadOnlyFromIdNames()
{
    TRegistryStore store(rhCurrentUser);
    // Keys id1 and id12 are elements; item1, idx and a bare id are not.
    for (const QString& key : {QStringLiteral("id1"), QStringLiteral("id12"), QStringLiteral("item1"),
                               QStringLiteral("idx"), QStringLiteral("id")})
        store.WriteValue(BaseKey + QStringLiteral("\\Gates\\") + key, QStringLiteral("Port"), QStringLiteral("80"));
    const QString xmlFile = fFolder + QStringLiteral("/lists.xml");
    // The XML file uses the same names, with item1 placed between the two ids.
    QVERIFY(WriteFile(xmlFile, "<application><Gates><id1><Port>80</Port></id1><item1><Port>1</Port></item1>"
                               "<id12><Port>80</Port></id12><idx/><id/></Gates></application>"));

    for (const auto& [source, name] : {std::pair{apstReg, BaseKey}, std::pair{apstXML, xmlFile}}) {
        auto params = SampleTree(source, QStringLiteral("application"), name);
        params->GetFromSource();
        const TAppParam* list = params->ByName(QStringLiteral("Gates"));
        // Only the two names of id followed by digits load, in the order 1 then 12, and their
        // values come in unchanged.
        QCOMPARE(list->Elements()->Count(), 2);
        QCOMPARE(list->Elements()->GetItem(0)->Id(), 1);
        QCOMPARE(list->Elements()->GetItem(1)->Id(), 12);
        QCOMPARE(params->ByNameId(QStringLiteral("Gates.Port"), 12)->AsInteger(), 80);
        QVERIFY(!params->ByNameId(QStringLiteral("Gates.Port"), 12)->Changed());
    }
}

void TestKalderParams::EveryKindOfValueRoundTripsThroughBothSources_data()
{
    QTest::addColumn<int>("source");
    QTest::newRow("registry") << int(apstReg);
    QTest::newRow("xml") << int(apstXML);
}

void TestKalderParams::EveryKindOfValueRoundTripsThroughBothSources()
{
    QFETCH(int, source);
    const QString name = source == apstReg ? BaseKey : fFolder + QStringLiteral("/Vantor.xml");
    auto params = SampleTree(TAppParamsSource(source), QStringLiteral("application"), name);
    // The values stress each type: a path with non-ASCII letters, negative numbers, a hidden value
    // with a space and a non-ASCII letter, false, a small negative double, a date, and XML special
    // characters in a list element.
    params->ByName(QStringLiteral("DBConn.DBFile"))->SetAsString(QStringLiteral("/srv/Żółć Vantor/baza.mdb"));
    params->ByName(QStringLiteral("DBConn.Port"))->SetAsInteger(-3306);
    params->ByName(QStringLiteral("DBConn.Password"))->SetAsString(QStringLiteral("hasło 7096"));
    params->ByName(QStringLiteral("ProgramFirstRun"))->SetAsBoolean(false);
    params->ByName(QStringLiteral("Factor"))->SetAsDouble(-0.000125);
    params->ByName(QStringLiteral("Since"))->SetAsDate(QDate(1999, 12, 31));
    TAppParam* list = params->ByName(QStringLiteral("Gates"));
    params->Add(list, 7, apntElementNode);
    params->ByNameId(QStringLiteral("Gates.Url"), 7)->SetAsString(QStringLiteral("a&b<c>"));
    params->ByNameId(QStringLiteral("Gates.Port"), 7)->SetAsInteger(8443);
    params->SaveToSource(true);
    // A whole save clears every changed flag.
    QVERIFY(!params->AnyChanged());

    auto reread = SampleTree(TAppParamsSource(source), QStringLiteral("application"), name);
    QVERIFY(reread->SourceExist());
    reread->GetFromSource();
    QCOMPARE(reread->ByName(QStringLiteral("DBConn.DBFile"))->AsString(), QStringLiteral("/srv/Żółć Vantor/baza.mdb"));
    QCOMPARE(reread->ByName(QStringLiteral("DBConn.Port"))->AsInteger(), -3306);
    QCOMPARE(reread->ByName(QStringLiteral("DBConn.Password"))->AsString(), QStringLiteral("hasło 7096"));
    QCOMPARE(reread->ByName(QStringLiteral("ProgramFirstRun"))->AsBoolean(), false);
    QCOMPARE(reread->ByName(QStringLiteral("Factor"))->AsDouble(), -0.000125);
    QCOMPARE(reread->ByName(QStringLiteral("Since"))->AsDate(), QDate(1999, 12, 31));
    QCOMPARE(reread->ByNameId(QStringLiteral("Gates.Url"), 7)->AsString(), QStringLiteral("a&b<c>"));
    QCOMPARE(reread->ByNameId(QStringLiteral("Gates.Port"), 7)->AsInteger(), 8443);
    // Every value was found in the source, so the reread tree has nothing changed.
    QVERIFY(!reread->AnyChanged());
}

void TestKalderParams::XmlWholeSaveWritesTheBareDocument()
{
    const QString fileName = fFolder + QStringLiteral("/Vantor.xml");
    TAppParams params(apstXML, QStringLiteral("application"));
    params.SetSourceName(fileName);
    TAppParam* archive = params.Add(QStringLiteral("Archive"), apntNode);
    TAppParam* allow = params.Add(archive, QStringLiteral("AllowDocDelete"), apntInt);
    allow->SetName(QStringLiteral("Archive.AllowDocDelete"));
    allow->SetAsInteger(0);
    // Before saving, the file does not exist.
    QVERIFY(!params.SourceExist());
    params.SaveToSource(true);
    // Written as a bare document: the declaration line, no indenting, and one trailing newline.
    QCOMPARE(FileBytes(fileName), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                             "<application><Archive><AllowDocDelete>0</AllowDocDelete></Archive>"
                                             "</application>\n"));
    QVERIFY(params.SourceExist());
}

void TestKalderParams::XmlSaveWithNothingChangedLeavesTheFileUntouched()
{
    const QString fileName = fFolder + QStringLiteral("/Vantor.xml");
    // A layout the program would not write itself, so any rewrite would show.
    const QByteArray content("<?xml version=\"1.0\"?>\n<application>\n  <Archive>\n    <AllowDocDelete>1</AllowDocDelete>"
                             "\n  </Archive>\n</application>\n");
    QVERIFY(WriteFile(fileName, content));
    // Backdated by three days, so any write would move the modification time.
    const QDateTime stamp = QDateTime::currentDateTime().addDays(-3);
    {
        // setFileTime needs an open file; the block closes it before the tree reads the file.
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    TAppParams params(apstXML, QStringLiteral("application"));
    params.SetSourceName(fileName);
    TAppParam* allow = params.Add(params.Add(QStringLiteral("Archive"), apntNode), QStringLiteral("AllowDocDelete"), apntInt);
    // This default differs from the file's 1, so the load must overwrite it and leave it
    // unchanged.
    allow->SetAsInteger(0);
    params.GetFromSource();
    QCOMPARE(allow->AsInteger(), 1);
    // Nothing differs from the file, so the partial save must leave both its bytes and its time
    // alone.
    params.SaveToSource(false);
    QCOMPARE(FileBytes(fileName), content);
    // Compared in whole seconds, dropping any finer part the file system keeps.
    QCOMPARE(QFileInfo(fileName).lastModified().toSecsSinceEpoch(), stamp.toSecsSinceEpoch());

    // Once a value really changes, the partial save rewrites the file.
    allow->SetAsInteger(0);
    params.SaveToSource(false);
    QVERIFY(FileBytes(fileName).contains("<AllowDocDelete>0</AllowDocDelete>"));
}

void TestKalderParams::XmlChangedSaveOverUnreadableFileKeepsABackup_data()
{
    QTest::addColumn<QByteArray>("content");  // null: no file
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not xml") << QByteArray("Archive=1\n");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("cut short") << QByteArray("<application><Archive><AllowDocDelete>1</Allow");
}

void TestKalderParams::XmlChangedSaveOverUnreadableFileKeepsABackup()
{
    QFETCH(QByteArray, content);
    const QString fileName = fFolder + QStringLiteral("/Vantor.xml");
    if (!content.isNull())
        QVERIFY(WriteFile(fileName, content));
    auto params = SampleTree(apstXML, QStringLiteral("application"), fileName);
    // Clears changed on the named children only; SampleTree makes no list elements, so nothing is
    // missed.
    std::function<void(TAppParam*)> clear = [&clear](TAppParam* node) {
        node->SetChanged(false);
        if (node->Childs())
            for (const auto& child : *node->Childs())
                clear(child.get());
    };
    clear(params->Root());
    // Only Port is changed, so a partial save writes only it.
    params->ByName(QStringLiteral("DBConn.Port"))->SetAsInteger(5);
    params->SaveToSource(false);

    // With nothing readable to merge into, the partial save writes a new document that holds only
    // the changed value.
    QCOMPARE(FileBytes(fileName), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                             "<application><DBConn><Port>5</Port></DBConn></application>\n"));
    // Any old content is kept in a backup whose name is the file's base name, an underscore, and
    // more text.
    const QStringList backups = QDir(fFolder).entryList({QStringLiteral("Vantor_*.xml")}, QDir::Files);
    // A missing file leaves nothing to back up.
    if (content.isNull()) {
        QVERIFY(backups.isEmpty());
    } else {
        QCOMPARE(backups.size(), 1);
        QCOMPARE(FileBytes(fFolder + QLatin1Char('/') + backups.first()), content);
    }
}

void TestKalderParams::XmlElementIsFoundBelowAnExtraWrapper()
{
    const QString fileName = fFolder + QStringLiteral("/Vantor.xml");
    // Archive sits under an extra Wrapper element, not directly under the root.
    QVERIFY(WriteFile(fileName, "<application><Wrapper><Archive><AllowDocDelete>1</AllowDocDelete></Archive>"
                                "</Wrapper></application>"));
    TAppParams params(apstXML, QStringLiteral("application"));
    params.SetSourceName(fileName);
    TAppParam* allow = params.Add(params.Add(QStringLiteral("Archive"), apntNode), QStringLiteral("AllowDocDelete"), apntInt);
    params.GetFromSource();
    // The load still finds it and takes its value without marking it changed.
    QCOMPARE(allow->AsInteger(), 1);
    QVERIFY(!allow->Changed());
}

void TestKalderParams::XmlEmptiedValueDoesNotReadBackItsOldText()
{
    const QString fileName = fFolder + QStringLiteral("/Vantor.xml");
    auto params = SampleTree(apstXML, QStringLiteral("application"), fileName);
    params->ByName(QStringLiteral("DBConn.DBFile"))->SetAsString(QStringLiteral("/old/Vantor.mdb"));
    params->SaveToSource(true);
    // Emptied, then saved partially over the file that held the old path.
    params->ByName(QStringLiteral("DBConn.DBFile"))->SetAsString(QString());
    params->SaveToSource(false);
    auto reread = SampleTree(apstXML, QStringLiteral("application"), fileName);
    reread->GetFromSource();
    // The reread gives an empty string, neither the old text nor the SampleTree default.
    QCOMPARE(reread->ByName(QStringLiteral("DBConn.DBFile"))->AsString(), QString());
}

void TestKalderParams::XmlLoadRejectsMalformedFilesAndStructuredValues_data()
{
    QTest::addColumn<QByteArray>("content");
    // The rows are text that is not XML, an unclosed document, a value element that holds child
    // elements, and a document declaring an external entity used inside a value.
    QTest::newRow("not xml") << QByteArray("Archive=1");
    QTest::newRow("unclosed") << QByteArray("<application><Archive>");
    QTest::newRow("value holding elements") << QByteArray("<application><Cert_Hash><a>1</a></Cert_Hash></application>");
    QTest::newRow("external entity") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE application [<!ENTITY x SYSTEM "
                                                   "\"file:///etc/passwd\">]><application><Cert_Hash>&x;</Cert_Hash>"
                                                   "</application>");
}

void TestKalderParams::XmlLoadRejectsMalformedFilesAndStructuredValues()
{
    QFETCH(QByteArray, content);
    const QString fileName = fFolder + QStringLiteral("/Vantor.xml");
    QVERIFY(WriteFile(fileName, content));
    auto params = SampleTree(apstXML, QStringLiteral("application"), fileName);
    try {
        // Each row must raise EKLXmlError with a message.
        params->GetFromSource();
        QFAIL("a file that holds no settings was loaded");
    } catch (const EKLXmlError& e) {
        QVERIFY(!e.Message().isEmpty());
    }
    // After the failed load, CertHash must not hold text pulled in through the entity.
    QVERIFY(!params->ByName(QStringLiteral("CertHash"))->AsString().contains(QStringLiteral("root")));
}

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TestKalderParams)
#include "TestKalderParams.moc"
