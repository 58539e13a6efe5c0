/*
 * Exercises the JPK import record TJPKFile, its list TFilesList ordered by TFilesComparer, and the
 * renaming done by AddPrefixToFileName, each against real files. initTestCase brings up the test
 * environment, the cypher, the function parameters and the application parameters before any case
 * runs, and cleanupTestCase takes the parameters and cypher down in reverse order. Each case that
 * touches disk takes a fresh folder whose name carries the next value of fCase, so cases and data
 * rows never see each other's files. Names lists a folder sorted by name, and the list-reading
 * case pairs records with expected rows by that order.
 */
#include "data/ImportClasses.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

namespace {

// Folder of the fixture files, given by the build through the VANTOR_TEST_DATA macro; files are
// copied out of it, never written in it.
const QString DataDir = QStringLiteral(VANTOR_TEST_DATA);

// The names in the folder, sorted.
QStringList Names(const QString& folder)
{
    // Only plain files, sorted with QDir::Name and without IgnoreCase, so the order is
    // case-sensitive: "WhitespaceAndPolish.xml" comes before "notatka.txt" because uppercase
    // letters sort before lowercase ones.
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

}  // namespace

class TestImportClasses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void NewRecordHasNoDecisions();
    void FolderFilesAreReadIntoTheList();
    void RecordsAreEqualOnlyToThemselves();
    void NonOwningListLeavesTheRecordsToTheOwner();
    void PrefixIsAddedToTheFileName_data();
    void PrefixIsAddedToTheFileName();
    void AllNamesTakenLeaveTheFileAlone();

private:
    std::unique_ptr<TTestEnvironment> fEnv;
    // Bumped each time a folder is made, so every case and every data row gets a new folder name.
    int fCase = 0;
};

void TestImportClasses::initTestCase()
{
    fEnv = std::make_unique<TTestEnvironment>();
    KalderCypherInit();
    // The program path is built inside a fresh folder of the test environment.
    InitKalderFunParms(fEnv->NewFolder(QStringLiteral("program")) + QStringLiteral("/Vantor"), 104);
    ParamsInit();
}

void TestImportClasses::cleanupTestCase()
{
    ParamsDone();
    KalderCypherDone();
}

// A default record has had no load attempt (result -1, no file name) and carries no taxpayer, skip
// flags or bad flags; the icon fields start at 4 and 10 rather than zero.
void TestImportClasses::NewRecordHasNoDecisions()
{
    const TJPKFile file;
    QCOMPARE(file.XML.LoadFromFileResult(), -1);
    QVERIFY(file.XML.XMLFileName().isEmpty());
    QCOMPARE(file.ID_Platnik, 0);
    QVERIFY(!file.PlatnicySkip);
    QVERIFY(!file.DokumentySkip);
    QCOMPARE(file.InfoIcoPlatnicy, 4);
    QCOMPARE(file.InfoIcoDokumenty, 10);
    QVERIFY(!file.IsBadPlat);
    QVERIFY(!file.IsBadDocs);
    QCOMPARE(file.Wersja, 0);
}

void TestImportClasses::FolderFilesAreReadIntoTheList()
{
    // A folder as the user picks it: two JPK files, one with schema errors (still a JPK), one that
    // is not well-formed, an XML file that is no JPK, and a text file.
    const QString folder = fEnv->NewFolder(QStringLiteral("import%1").arg(++fCase));
    for (const char* name : {"JPK_V7M2_Valid.xml", "JPK_FA4_Valid.xml", "JPK_V7M2_SchemaErrors.xml",
                             "NotWellFormed.xml", "WhitespaceAndPolish.xml"})
        QVERIFY(QFile::copy(DataDir + u'/' + QLatin1String(name), folder + u'/' + QLatin1String(name)));
    QVERIFY(WriteFile(folder + QStringLiteral("/notatka.txt"), "nie JPK"));

    // An owning list: each record is moved in as a unique_ptr and the list frees it.
    TFilesList list(TFilesComparer(), true);
    for (const QString& name : Names(folder)) {
        auto file = std::make_unique<TJPKFile>();
        (void)file->XML.LoadFromFile(folder + u'/' + name);
        list.Add(std::move(file));
    }
    // Every file is added whatever its load result, the text file included, so six records for six
    // files.
    QCOMPARE(list.Count(), qsizetype(6));
    struct TExpected
    {
        QString Name;
        int Load;
        QString Kod;
        QString NIP;
        QString Okres;
        int Cel;
    };
    // Rows follow the order of Names. The file with schema errors still loads with 0 and carries
    // its header values, while the two files that are not XML share load code 2 and the
    // well-formed XML that is no JPK gets 3; only loaded JPK files report a purpose of 1.
    const QList<TExpected> expected = {
        {QStringLiteral("JPK_FA4_Valid.xml"), 0, QStringLiteral("JPK_FA"), QStringLiteral("5260250274"),
         QStringLiteral("22-03-01/22-03-31"), 1},
        {QStringLiteral("JPK_V7M2_SchemaErrors.xml"), 0, QStringLiteral("JPK_VAT"), QStringLiteral("12345"),
         QStringLiteral("2022/13"), 1},
        {QStringLiteral("JPK_V7M2_Valid.xml"), 0, QStringLiteral("JPK_VAT"), QStringLiteral("5260250274"),
         QStringLiteral("2022/01"), 1},
        {QStringLiteral("NotWellFormed.xml"), 2, QString(), QString(), QString(), 0},
        {QStringLiteral("WhitespaceAndPolish.xml"), 3, QString(), QString(), QString(), 0},
        {QStringLiteral("notatka.txt"), 2, QString(), QString(), QString(), 0},
    };
    for (qsizetype i = 0; i < list.Count(); ++i) {
        const TJPKFile* file = list.GetItem(i);
        const TExpected& want = expected.at(i);
        QCOMPARE(file->XML.XMLFileName(), folder + u'/' + want.Name);
        QCOMPARE(file->XML.LoadFromFileResult(), want.Load);
        QCOMPARE(file->XML.KodFormularza(), want.Kod);
        QCOMPARE(file->XML.Podmiot1().NIP, want.NIP);
        QCOMPARE(file->XML.OkresDekl(), want.Okres);
        QCOMPARE(file->XML.CelZlozeniaInt(), want.Cel);
    }
    // Index 2 is "JPK_V7M2_Valid.xml" in that order; the Polish letters of the name must survive
    // the read.
    QCOMPARE(list.GetItem(2)->XML.Podmiot1().NazwImieNazwa, QStringLiteral("Żółta Łódź Sp. z o.o."));
    // Index 0 is the FA4 file, whose subject carries an address.
    QCOMPARE(list.GetItem(0)->XML.Podmiot1().Miejscowosc, QStringLiteral("Warszawa"));
}

// TFilesComparer compares by identity: two records loaded from the same file are still unequal,
// and Compare gives -1 in both directions.
void TestImportClasses::RecordsAreEqualOnlyToThemselves()
{
    TJPKFile first;
    TJPKFile second;
    QCOMPARE(first.XML.LoadFromFile(DataDir + QStringLiteral("/JPK_V7M2_Valid.xml")), quint8(0));
    QCOMPARE(second.XML.LoadFromFile(DataDir + QStringLiteral("/JPK_V7M2_Valid.xml")), quint8(0));
    const TFilesComparer comparer;
    QCOMPARE(comparer.Compare(first, first), 0);
    QCOMPARE(comparer.Compare(first, second), -1);
    QCOMPARE(comparer.Compare(second, first), -1);
    // Not owning, since both records live on the stack and must not be freed by the list.
    TFilesList list(comparer, false);
    list.Add(&first);
    QCOMPARE(list.IndexOf(&first), qsizetype(0));
    // The same file read twice is still another record.
    QCOMPARE(list.IndexOf(&second), qsizetype(-1));
    // Removing a record that is not in the list returns -1 and changes nothing.
    QCOMPARE(list.Remove(&second), qsizetype(-1));
    QCOMPARE(list.Count(), qsizetype(1));
}

// The records are created with new and handed to the owning list, which alone must free them.
void TestImportClasses::NonOwningListLeavesTheRecordsToTheOwner()
{
    // The wizard's second list: the records reaching the documents page, owned by the first one.
    auto owner = std::make_unique<TFilesList>(TFilesComparer(), true);
    QList<TJPKFile*> records;
    for (int i = 0; i < 3; ++i) {
        records << new TJPKFile;
        records.last()->ID_Platnik = i + 1;
        owner->Add(records.last());
    }
    {
        TFilesList docs(TFilesComparer(), false);
        docs.Add(records.at(0));
        docs.Add(records.at(2));
        // Remove returns the index the record had in this list: the third record was added second,
        // so 1.
        QCOMPARE(docs.Remove(records.at(2)), qsizetype(1));
        // Clearing a non-owning list and then destroying it at the end of the scope must leave
        // every record allocated.
        docs.Clear();
    }
    // Still alive and whole after the second list is gone (the sanitizer would see a free).
    QCOMPARE(owner->GetItem(2)->ID_Platnik, 3);
    QCOMPARE(owner->Remove(records.at(1)), qsizetype(1));
    QCOMPARE(owner->Count(), qsizetype(2));
    // After removing the middle record two remain, so index 2 is out of range and GetItem throws
    // std::out_of_range.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, (void)owner->GetItem(2));
    // Destroying the owner frees the records it still holds.
    owner.reset();
}

// Each row gives the files present, the file to rename, the prefix, and the sorted names expected
// afterwards. When the prefixed name is taken, a two-digit number starting at 01 goes before the
// last extension.
void TestImportClasses::PrefixIsAddedToTheFileName_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("free name") << QStringList{QStringLiteral("jpk.xml")} << QStringLiteral("jpk.xml")
                               << QStringLiteral("_done_") << QStringList{QStringLiteral("_done_jpk.xml")};
    // "_done_jpk.xml" is taken, so jpk.xml becomes "_done_jpk.01.xml" and the existing file keeps
    // its name.
    QTest::newRow("name taken") << QStringList{QStringLiteral("jpk.xml"), QStringLiteral("_done_jpk.xml")}
                                << QStringLiteral("jpk.xml") << QStringLiteral("_done_")
                                << QStringList{QStringLiteral("_done_jpk.01.xml"), QStringLiteral("_done_jpk.xml")};
    QTest::newRow("two names taken")
        << QStringList{QStringLiteral("a.xml"), QStringLiteral("_error_a.xml"), QStringLiteral("_error_a.01.xml")}
        << QStringLiteral("a.xml") << QStringLiteral("_error_")
        << QStringList{QStringLiteral("_error_a.01.xml"), QStringLiteral("_error_a.02.xml"),
                       QStringLiteral("_error_a.xml")};
    // A name that already starts with the prefix is left as it is.
    QTest::newRow("prefix already there") << QStringList{QStringLiteral("_error_a.xml")}
                                          << QStringLiteral("_error_a.xml") << QStringLiteral("_error_")
                                          << QStringList{QStringLiteral("_error_a.xml")};
    // The prefix check is case-sensitive: "_DONE_" is not "_done_", so the prefix is added once
    // more.
    QTest::newRow("prefix of another case")
        << QStringList{QStringLiteral("_DONE_a.xml")} << QStringLiteral("_DONE_a.xml") << QStringLiteral("_done_")
        << QStringList{QStringLiteral("_done__DONE_a.xml")};
    // A name without a dot is not renamed.
    QTest::newRow("no extension") << QStringList{QStringLiteral("a")} << QStringLiteral("a")
                                  << QStringLiteral("_error_") << QStringList{QStringLiteral("a")};
    // Only the text after the last dot counts as the extension, and its case is kept: a.b.XML
    // becomes "_done_a.b.01.XML".
    QTest::newRow("extension from the last dot")
        << QStringList{QStringLiteral("a.b.XML"), QStringLiteral("_done_a.b.XML")} << QStringLiteral("a.b.XML")
        << QStringLiteral("_done_")
        << QStringList{QStringLiteral("_done_a.b.01.XML"), QStringLiteral("_done_a.b.XML")};
    // A file that does not exist gives no error and creates nothing.
    QTest::newRow("file gone") << QStringList{} << QStringLiteral("gone.xml") << QStringLiteral("_done_")
                               << QStringList{};
}

void TestImportClasses::PrefixIsAddedToTheFileName()
{
    QFETCH(QStringList, present);
    QFETCH(QString, file);
    QFETCH(QString, prefix);
    QFETCH(QStringList, after);
    const QString folder = fEnv->NewFolder(QStringLiteral("rename%1").arg(++fCase));
    // Each file holds its own name as content, so any overwrite shows up in the check below.
    for (const QString& name : std::as_const(present))
        QVERIFY(WriteFile(folder + u'/' + name, name.toUtf8()));
    TJPKFile record;
    // The name is set without loading, so renaming does not depend on the file being a JPK.
    record.XML.SetXMLFileName(folder + u'/' + file);
    record.AddPrefixToFileName(prefix);
    QCOMPARE(Names(folder), after);
    // The record still names the file as it was loaded.
    QCOMPARE(record.XML.XMLFileName(), folder + u'/' + file);
    // No file was overwritten: each one still holds its own name as content.
    for (const QString& name : std::as_const(present))
        if (name != file)
            QCOMPARE(FileBytes(folder + u'/' + name), name.toUtf8());
}

void TestImportClasses::AllNamesTakenLeaveTheFileAlone()
{
    // Here "_done_a.xml" and every numbered name from 01 to 99 are taken, so no free name is left
    // for a.xml.
    const QString folder = fEnv->NewFolder(QStringLiteral("full%1").arg(++fCase));
    QVERIFY(WriteFile(folder + QStringLiteral("/a.xml"), "a"));
    QVERIFY(WriteFile(folder + QStringLiteral("/_done_a.xml"), "x"));
    // The number is padded to two digits: 7 gives "_done_a.07.xml".
    for (int i = 1; i <= 99; ++i)
        QVERIFY(WriteFile(folder + QStringLiteral("/_done_a.%1.xml").arg(i, 2, 10, QLatin1Char('0')), "x"));
    TJPKFile record;
    record.XML.SetXMLFileName(folder + QStringLiteral("/a.xml"));
    record.AddPrefixToFileName(QStringLiteral("_done_"));
    QCOMPARE(FileBytes(folder + QStringLiteral("/a.xml")), QByteArray("a"));
    // Nothing was renamed: a.xml, "_done_a.xml" and the 99 numbered names make 101.
    QCOMPARE(Names(folder).size(), 101);
    // One name freed in the middle is the one taken.
    QVERIFY(QFile::remove(folder + QStringLiteral("/_done_a.42.xml")));
    // The record still names a.xml, so the second call renames that same file.
    record.AddPrefixToFileName(QStringLiteral("_done_"));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/a.xml")));
    QCOMPARE(FileBytes(folder + QStringLiteral("/_done_a.42.xml")), QByteArray("a"));
}

QTEST_GUILESS_MAIN(TestImportClasses)
#include "TestImportClasses.moc"
