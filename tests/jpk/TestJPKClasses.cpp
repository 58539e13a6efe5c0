/*
 * Checks the global enum-to-text dictionaries that InitJPKClasses creates and DoneJPKClasses
 * destroys. Each test runs between those two calls, which init and cleanup make, and reads the
 * dictionary pointers directly. The tests cover the full list of texts in member order, the lookup
 * from a text back to its member, the fallback to the first member for an unknown text, the "NONE"
 * name for values without a text, and the pointers being null after shutdown.
 */
#include "jpk/JPKClasses.h"

#include <QTest>

namespace {

// Collects the text of each member from TEnum<T>::Low() to High() inclusive, so the list follows
// member order and its length equals the member count.
template <class T>
QStringList NamesOf(const TKLJPKEnumDict<T>& dict)
{
    QStringList names;
    for (int ordinal = TEnum<T>::Low(); ordinal <= TEnum<T>::High(); ++ordinal)
        names.append(dict.Name(TEnum<T>::Cast(ordinal)));
    return names;
}

// Every text leads back to its own member.
template <class T>
bool RoundTrips(const TKLJPKEnumDict<T>& dict)
{
    // Stops at the first member whose text does not lead back to that member, so two members
    // sharing one text make the result false.
    for (int ordinal = TEnum<T>::Low(); ordinal <= TEnum<T>::High(); ++ordinal) {
        const T member = TEnum<T>::Cast(ordinal);
        if (dict.Enum(dict.Name(member)) != member)
            return false;
    }
    return true;
}

} // namespace

class TestJPKClasses : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void DictionariesHoldTheDisplayTexts_data();
    void DictionariesHoldTheDisplayTexts();
    void UnknownTextsGiveTheFirstMember();
    void MembersWithoutATextAreNamedNone();
    void DictionariesLiveFromStartUpToShutdown();
};

void TestJPKClasses::init()
{
    InitJPKClasses();
}

void TestJPKClasses::cleanup()
{
    DoneJPKClasses();
}

// Data functions run outside init and cleanup, so this one starts and stops the dictionaries
// itself. Each row stores plain copies of the texts and the round-trip result, which stay valid
// after DoneJPKClasses.
void TestJPKClasses::DictionariesHoldTheDisplayTexts_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("roundTrips");
    InitJPKClasses();
    QTest::newRow("SourceTypeNames") << NamesOf(*SourceTypeNames)
                                     << QStringList{"niezdefiniowany", "inny", "strumień", "string", "plik"}
                                     << RoundTrips(*SourceTypeNames);
    QTest::newRow("FrmTypeRootNames") << NamesOf(*FrmTypeRootNames)
                                      << QStringList{"niezdefiniowany", "inny", "deklaracja", "zgłoszenierej", "zgłoszenienip"}
                                      << RoundTrips(*FrmTypeRootNames);
    QTest::newRow("FrmTypePodtNames") << NamesOf(*FrmTypePodtNames)
                                      << QStringList{"niezdefiniowany", "inny", "P1", "P1P2", "P1P*"}
                                      << RoundTrips(*FrmTypePodtNames);
    QTest::newRow("PodmiotTypNames") << NamesOf(*PodmiotTypNames)
                                     << QStringList{"niezdefiniowany", "inny", "osoba fizyczna", "osoba niefizyczna",
                                                    "osoba fizyczna zagraniczna", "osoba niefizyczna zagraniczna"}
                                     << RoundTrips(*PodmiotTypNames);
    QTest::newRow("NrIdPodtNames") << NamesOf(*NrIdPodtNames) << QStringList{"niezdefiniowany", "inny", "NIP", "PESEL"}
                                   << RoundTrips(*NrIdPodtNames);
    // NrIdPodtZagrNames has no "inny" at index 1 and ends with "nierozpoznany", eight members in
    // all.
    QTest::newRow("NrIdPodtZagrNames")
        << NamesOf(*NrIdPodtZagrNames)
        << QStringList{"niezdefiniowany", "TIN", "numer ubezpieczeniowy", "paszport",
                       "urzędowy dokument potwierdzający tożsamość", "inny rodzaj identyfikacji podatkowej",
                       "inny dokument potwierdzający tożsamość", "nierozpoznany"}
        << RoundTrips(*NrIdPodtZagrNames);
    // NrIdPodtXNames joins the two: the four texts of NrIdPodtNames, then the six identifier texts
    // that NrIdPodtZagrNames holds between its first and last member, ten in all.
    QTest::newRow("NrIdPodtXNames")
        << NamesOf(*NrIdPodtXNames)
        << QStringList{"niezdefiniowany", "inny", "NIP", "PESEL", "TIN", "numer ubezpieczeniowy", "paszport",
                       "urzędowy dokument potwierdzający tożsamość", "inny rodzaj identyfikacji podatkowej",
                       "inny dokument potwierdzający tożsamość"}
        << RoundTrips(*NrIdPodtXNames);
    DoneJPKClasses();
}

void TestJPKClasses::DictionariesHoldTheDisplayTexts()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    QFETCH(bool, roundTrips);
    QCOMPARE(names, expected);
    QVERIFY(roundTrips);
}

// Enum matches whole texts exactly, letter case included; lowercase "nip", "Paszport" and an empty
// string all fall back to the first member of their type.
void TestJPKClasses::UnknownTextsGiveTheFirstMember()
{
    // Texts are compared exactly: only "NIP" is the NIP.
    QCOMPARE(NrIdPodtNames->Enum(QStringLiteral("nip")), nipNiezdef);
    // The exact text finds its member, so the fallback above comes from letter case alone.
    QCOMPARE(NrIdPodtNames->Enum(QStringLiteral("NIP")), nipNIP);
    QCOMPARE(NrIdPodtZagrNames->Enum(QStringLiteral("Paszport")), nipzNiezdef);
    QCOMPARE(SourceTypeNames->Enum(QString()), stNiezdef);
    QCOMPARE(FrmTypeRootNames->Enum(QString()), edftrNiezdef);
    QCOMPARE(FrmTypePodtNames->Enum(QString()), edftpNiezdef);
    QCOMPARE(PodmiotTypNames->Enum(QString()), JPKClasses::ptNiezdef);
    QCOMPARE(NrIdPodtNames->Enum(QString()), nipNiezdef);
    QCOMPARE(NrIdPodtZagrNames->Enum(QString()), nipzNiezdef);
    QCOMPARE(NrIdPodtXNames->Enum(QString()), nipxNiezdef);
}

// Name returns "NONE" for any value with no text, whether the value lies past High() or past the
// end of a shorter text list.
void TestJPKClasses::MembersWithoutATextAreNamedNone()
{
    // Values past the last member that the type can still hold.
    QCOMPARE(SourceTypeNames->Name(static_cast<TSourceType>(7)), QStringLiteral("NONE"));
    QCOMPARE(NrIdPodtXNames->Name(static_cast<TNrIdPodtX>(12)), QStringLiteral("NONE"));
    // A dictionary given fewer texts than members names the rest "NONE" too.
    const TKLJPKEnumDict<TNrIdPodt> partial(QStringList{QStringLiteral("brak"), QStringLiteral("inny")});
    QCOMPARE(partial.Name(nipPESEL), QStringLiteral("NONE"));
    QCOMPARE(partial.Name(nipInny), QStringLiteral("inny"));
    // A member whose text is missing cannot be found by text either: "PESEL" falls back to the
    // first member.
    QCOMPARE(partial.Enum(QStringLiteral("PESEL")), nipNiezdef);
}

// The pointers are non-null between the two calls and all null after DoneJPKClasses. cleanup then
// calls DoneJPKClasses a second time on the emptied state.
void TestJPKClasses::DictionariesLiveFromStartUpToShutdown()
{
    QVERIFY(SourceTypeNames && FrmTypeRootNames && FrmTypePodtNames && PodmiotTypNames && NrIdPodtNames
            && NrIdPodtZagrNames && NrIdPodtXNames);
    DoneJPKClasses();
    QVERIFY(!SourceTypeNames && !FrmTypeRootNames && !FrmTypePodtNames && !PodmiotTypNames && !NrIdPodtNames
            && !NrIdPodtZagrNames && !NrIdPodtXNames);
}

// Runs the tests without a GUI application object; the moc include supplies the meta-object code
// for the class declared in this source file.
QTEST_GUILESS_MAIN(TestJPKClasses)
#include "TestJPKClasses.moc"
