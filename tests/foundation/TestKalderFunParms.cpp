#include "foundation/KalderFunParms.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

void WriteTextFile(const QString& fileName, const QByteArray& content)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Runs the start-up for a program file in a fresh program folder with the given ini content
// (no ini file when the content is null).
QString StartProgram(const TTestEnvironment& env, const QString& exeName, const QByteArray& ini = QByteArray(),
                     int version = 104)
{
    const QString folder = env.NewFolder(QStringLiteral("prog"));
    if (!ini.isNull()) {
        QFileInfo program(folder + QLatin1Char('/') + exeName);
        WriteTextFile(folder + QLatin1Char('/') + program.completeBaseName() + QStringLiteral(".ini"), ini);
    }
    InitKalderFunParms(folder + QLatin1Char('/') + exeName, version);
    return folder;
}

} // namespace

class TestKalderFunParms : public QObject
{
    Q_OBJECT
private slots:
    void ParamHelpersRefuseToWorkBeforeStartUp();
    void StartUpNamesFilesAfterTheProgram_data();
    void StartUpNamesFilesAfterTheProgram();
    void StartUpResetsTheSwitches();
    void ProfileComesFromTheIniFile_data();
    void ProfileComesFromTheIniFile();
    void BuiltVersionGivesTheProductKey();
    void IniValuesFollowTheValueConventions_data();
    void IniValuesFollowTheValueConventions();
    void ValueFormsAreRecognised_data();
    void ValueFormsAreRecognised();
    void PathRoutinesFollowTheDotSwitch_data();
    void PathRoutinesFollowTheDotSwitch();
    void ReadRegValueTellsMissingKeysFromMissingValues();
    void ReadRegValueIfExistsGivesTheRawText();
    void ParamValuesLiveUnderTheBaseKeyOfTheChosenRoot();
    void ParamSubKeysAndKeyTrees();
    void ParamBatchLandsWholeOrNotAtAll();

private:
    TTestEnvironment fEnv;
};

void TestKalderFunParms::ParamHelpersRefuseToWorkBeforeStartUp()
{
    QString value;
    QVERIFY_THROWS_EXCEPTION(EKLAPPError, (void)ReadParamRegValue(QStringLiteral("Cert_Hash"), value));
    QVERIFY_THROWS_EXCEPTION(EKLAPPError, WriteParamRegValue(QStringLiteral("Cert_Hash"), QStringLiteral("x")));
    QVERIFY_THROWS_EXCEPTION(EKLAPPError, DeleteParamRegKeyTree(QStringLiteral("SOFTWARE")));
    QVERIFY(!QFile::exists(TRegistryStore(rhCurrentUser).FileName()));
    QVERIFY(!QFile::exists(TRegistryStore(rhLocalMachine).FileName()));
}

void TestKalderFunParms::StartUpNamesFilesAfterTheProgram_data()
{
    QTest::addColumn<QString>("exeName");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("productKey");
    QTest::newRow("Linux program") << "Vantor" << "Vantor.ini" << "Vantor.log" << "Vantor.xml"
                                   << "SOFTWARE\\Kalder\\Vantor104\\";
    QTest::newRow("Windows name") << "Vantor.exe" << "Vantor.ini" << "Vantor.log" << "Vantor.xml"
                                  << "SOFTWARE\\Kalder\\Vantor104\\";
    QTest::newRow("copy under another name") << "Other.exe" << "Other.ini" << "Other.log" << "Other.xml"
                                             << "SOFTWARE\\Kalder\\Other104\\";
    QTest::newRow("upper-case extension") << "VANTOR.EXE" << "VANTOR.ini" << "VANTOR.log" << "VANTOR.xml"
                                          << "SOFTWARE\\Kalder\\VANTOR104\\";
    QTest::newRow("only the last extension") << "vantor.app.bin" << "vantor.app.ini" << "vantor.app.log"
                                             << "vantor.app.xml" << "SOFTWARE\\Kalder\\vantor.app104\\";
    QTest::newRow("program named like its ini") << "Vantor.ini" << "Vantor.ini.ini" << "Vantor.log"
                                                << "Vantor.xml" << "SOFTWARE\\Kalder\\Vantor104\\";
    QTest::newRow("program named like its xml") << "Vantor.xml" << "Vantor.ini" << "Vantor.log"
                                                << "Vantor.xml.xml" << "SOFTWARE\\Kalder\\Vantor104\\";
}

void TestKalderFunParms::StartUpNamesFilesAfterTheProgram()
{
    QFETCH(QString, exeName);
    QFETCH(QString, ini);
    QFETCH(QString, log);
    QFETCH(QString, xml);
    QFETCH(QString, productKey);
    const QString folder = StartProgram(fEnv, exeName);
    const QString dir = QDir(folder).absolutePath() + QLatin1Char('/');
    QCOMPARE(AppDir(), dir);
    QCOMPARE(AppExeName(), exeName);
    QCOMPARE(AppIniFile(), dir + ini);
    QCOMPARE(AppLogFile(), dir + log);
    QCOMPARE(AppXmlFile(), dir + xml);
    QCOMPARE(RegProductKey(), productKey);
    QCOMPARE(RegBaseKey(), productKey + QStringLiteral("DEMO"));
}

void TestKalderFunParms::StartUpResetsTheSwitches()
{
    RegRootIsCurrentUser = true;
    PathDotSeparator = false;
    StartProgram(fEnv, QStringLiteral("Vantor"));
    QVERIFY(!RegRootIsCurrentUser);
    QVERIFY(PathDotSeparator);
    QCOMPARE(ParamRegHive(), rhLocalMachine);
}

void TestKalderFunParms::ProfileComesFromTheIniFile_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("baseKey");
    QTest::newRow("no ini file") << QByteArray() << "SOFTWARE\\Kalder\\Vantor104\\DEMO";
    QTest::newRow("no profile") << QByteArray("[Program]\nOther=1\n") << "SOFTWARE\\Kalder\\Vantor104\\DEMO";
    QTest::newRow("empty profile") << QByteArray("[Program]\nProfil=\n") << "SOFTWARE\\Kalder\\Vantor104\\DEMO";
    QTest::newRow("named profile") << QByteArray("[program]\nPROFIL = Biuro \n") << "SOFTWARE\\Kalder\\Vantor104\\Biuro";
    QTest::newRow("hand-typed profile") << QByteArray("[Program]\nProfil=<Biuro2>\n")
                                        << "SOFTWARE\\Kalder\\Vantor104\\Biuro2";
    QTest::newRow("profile of another section") << QByteArray("[Upgrade]\nProfil=Old\n")
                                                << "SOFTWARE\\Kalder\\Vantor104\\DEMO";
}

void TestKalderFunParms::ProfileComesFromTheIniFile()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, baseKey);
    StartProgram(fEnv, QStringLiteral("Vantor"), ini);
    QCOMPARE(RegBaseKey(), baseKey);
}

void TestKalderFunParms::BuiltVersionGivesTheProductKey()
{
    QCOMPARE(ProgramVersionNumber(), VANTOR_VERSION_MAJOR * 100 + VANTOR_VERSION_MINOR);
    const QString folder = fEnv.NewFolder(QStringLiteral("prog"));
    InitKalderFunParms(folder + QStringLiteral("/Vantor"));
    QCOMPARE(RegProductKey(), QStringLiteral("SOFTWARE\\Kalder\\Vantor%1\\").arg(ProgramVersionNumber()));
}

void TestKalderFunParms::IniValuesFollowTheValueConventions_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Plain" << "" << "text";
    QTest::newRow("hand-typed") << "Hand" << "" << "clear text";
    QTest::newRow("one bracket only") << "Half" << "" << "<half";
    QTest::newRow("missing gives default") << "Missing" << "def" << "def";
    QTest::newRow("hand-typed default") << "Missing" << "<def>" << "def";
}

void TestKalderFunParms::IniValuesFollowTheValueConventions()
{
    QFETCH(QString, key);
    QFETCH(QString, defaultValue);
    QFETCH(QString, expected);
    StartProgram(fEnv, QStringLiteral("Vantor"), "[Program]\nPlain=text\nHand=<clear text>\nHalf=<half\n");
    QCOMPARE(ReadIniValue(QStringLiteral("Program"), key, defaultValue), expected);
    // The same file named explicitly.
    QCOMPARE(ReadIniValue(QStringLiteral("Program"), key, defaultValue, AppIniFile()), expected);
}

void TestKalderFunParms::ValueFormsAreRecognised_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enciphered");
    QTest::addColumn<bool>("handTyped");
    QTest::newRow("round brackets") << "(abc)" << true << false;
    QTest::newRow("empty round brackets") << "()" << true << false;
    QTest::newRow("angle brackets") << "<abc>" << false << true;
    QTest::newRow("plain") << "abc" << false << false;
    QTest::newRow("opening only") << "(abc" << false << false;
    QTest::newRow("mixed") << "(abc>" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void TestKalderFunParms::ValueFormsAreRecognised()
{
    QFETCH(QString, text);
    QFETCH(bool, enciphered);
    QFETCH(bool, handTyped);
    QCOMPARE(IsEncipheredValue(text), enciphered);
    QCOMPARE(IsHandTypedValue(text), handTyped);
}

void TestKalderFunParms::PathRoutinesFollowTheDotSwitch_data()
{
    QTest::addColumn<bool>("dot");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("withoutFirst");
    QTest::addColumn<bool>("hasSeparator");
    // With the dot off only the backslash counts.
    QTest::newRow("off: two segments") << false << "DBConn\\Port" << "Port" << "\\DBConn" << "DBConn" << "Port" << true;
    QTest::newRow("off: three segments") << false << "a\\b\\c" << "c" << "\\a\\b" << "a" << "b\\c" << true;
    QTest::newRow("off: one segment") << false << "Cert_Hash" << "Cert_Hash" << "" << "" << "Cert_Hash" << false;
    QTest::newRow("off: leading separator") << false << "\\DBConn\\Port" << "Port" << "\\DBConn" << "" << "DBConn\\Port" << true;
    QTest::newRow("off: dot is text") << false << "DBConn.Port" << "DBConn.Port" << "" << "" << "DBConn.Port" << false;
    QTest::newRow("off: empty") << false << "" << "" << "" << "" << "" << false;
    // With the dot on, LastPathSegment and ParentPath split at the dot only; the others at the
    // backslash, or at the dot when there is none.
    QTest::newRow("on: dotted") << true << "DBConn.Port" << "Port" << ".DBConn" << "DBConn" << "Port" << true;
    QTest::newRow("on: three dotted") << true << "a.b.c" << "c" << ".a.b" << "a" << "b.c" << true;
    QTest::newRow("on: backslash first") << true << "a.b\\c.d" << "d" << ".a.b\\c" << "a.b" << "c.d" << true;
    QTest::newRow("on: backslash only") << true << "a\\b" << "a\\b" << "" << "a" << "b" << true;
    QTest::newRow("on: one segment") << true << "Cert_Hash" << "Cert_Hash" << "" << "" << "Cert_Hash" << false;
}

void TestKalderFunParms::PathRoutinesFollowTheDotSwitch()
{
    QFETCH(bool, dot);
    QFETCH(QString, path);
    QFETCH(QString, last);
    QFETCH(QString, parent);
    QFETCH(QString, first);
    QFETCH(QString, withoutFirst);
    QFETCH(bool, hasSeparator);
    PathDotSeparator = dot;
    QCOMPARE(LastPathSegment(path), last);
    QCOMPARE(ParentPath(path), parent);
    QCOMPARE(FirstPathSegment(path), first);
    QCOMPARE(PathWithoutFirstSegment(path), withoutFirst);
    QCOMPARE(HasPathSeparator(path), hasSeparator);
    QCOMPARE(JoinPathSegments(QStringLiteral("a"), QStringLiteral("b")), dot ? QStringLiteral("a.b") : QStringLiteral("a\\b"));
    PathDotSeparator = true;
}

void TestKalderFunParms::ReadRegValueTellsMissingKeysFromMissingValues()
{
    StartProgram(fEnv, QStringLiteral("Vantor"));
    PathDotSeparator = false;
    const QString prefix = QStringLiteral("SOFTWARE\\Kalder\\Vantor103\\Stary");
    TRegistryStore store(rhCurrentUser);
    store.WriteValue(prefix, QStringLiteral("Program_Dir"), QStringLiteral("/opt/old/"));
    store.WriteValue(prefix, QStringLiteral("Empty"), QString());
    store.WriteValue(prefix + QStringLiteral("\\DBConn"), QStringLiteral("DBFile"), QStringLiteral("<clear.db>"));

    QCOMPARE(ReadRegValue(rhCurrentUser, prefix, QStringLiteral("Program_Dir"), QStringLiteral("d")), QStringLiteral("/opt/old/"));
    QCOMPARE(ReadRegValue(rhCurrentUser, prefix, QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
    QCOMPARE(ReadRegValue(rhCurrentUser, prefix, QStringLiteral("Empty"), QStringLiteral("d")), QStringLiteral("d"));
    QCOMPARE(ReadRegValue(rhCurrentUser, prefix, QStringLiteral("dbconn\\dbfile")), QStringLiteral("clear.db"));
    QCOMPARE(ReadRegValue(rhCurrentUser, prefix, QStringLiteral("NoKey\\Value"), QStringLiteral("d")), QStringLiteral("Err"));
    QCOMPARE(ReadRegValue(rhLocalMachine, prefix, QStringLiteral("Program_Dir"), QStringLiteral("d")), QStringLiteral("Err"));
    PathDotSeparator = true;
}

void TestKalderFunParms::ReadRegValueIfExistsGivesTheRawText()
{
    StartProgram(fEnv, QStringLiteral("Vantor"));
    PathDotSeparator = false;
    const QString prefix = QStringLiteral("SOFTWARE\\Kalder\\Vantor103\\Stary");
    TRegistryStore store(rhCurrentUser);
    store.WriteValue(prefix + QStringLiteral("\\Cert"), QStringLiteral("Hash"), QStringLiteral("<raw>"));
    store.WriteValue(prefix, QStringLiteral("Empty"), QString());

    QString value;
    QVERIFY(ReadRegValueIfExists(rhCurrentUser, prefix, QStringLiteral("Cert\\Hash"), value));
    QCOMPARE(value, QStringLiteral("<raw>"));
    QVERIFY(ReadRegValueIfExists(rhCurrentUser, prefix, QStringLiteral("Empty"), value));
    QCOMPARE(value, QString());
    QVERIFY(!ReadRegValueIfExists(rhCurrentUser, prefix, QStringLiteral("Missing"), value));
    QVERIFY(!ReadRegValueIfExists(rhCurrentUser, prefix, QStringLiteral("NoKey\\Hash"), value));
    PathDotSeparator = true;
}

void TestKalderFunParms::ParamValuesLiveUnderTheBaseKeyOfTheChosenRoot()
{
    StartProgram(fEnv, QStringLiteral("Vantor"), "[Program]\nProfil=Biuro\n");
    RegRootIsCurrentUser = true;
    PathDotSeparator = false;

    QVERIFY(!ParamRegKeyExists());
    QVERIFY(WriteParamRegValue(QStringLiteral("Cert_Hash"), QStringLiteral("abc")));
    QVERIFY(WriteParamRegValue(QStringLiteral("DBConn\\Port"), QStringLiteral("3050")));
    QVERIFY(ParamRegKeyExists());

    // Checked through the store itself: Cert_Hash has no parent path, so it lies in the base key.
    const TRegistryTree tree = TRegistryStore(rhCurrentUser).Load();
    QString value;
    QVERIFY(tree.ReadValue(QStringLiteral("SOFTWARE\\Kalder\\Vantor104\\Biuro"), QStringLiteral("Cert_Hash"), value));
    QCOMPARE(value, QStringLiteral("abc"));
    QVERIFY(tree.ReadValue(QStringLiteral("SOFTWARE\\Kalder\\Vantor104\\Biuro\\DBConn"), QStringLiteral("Port"), value));
    QCOMPARE(value, QStringLiteral("3050"));

    QVERIFY(ReadParamRegValue(QStringLiteral("dbconn\\port"), value));
    QCOMPARE(value, QStringLiteral("3050"));
    QVERIFY(!ReadParamRegValue(QStringLiteral("DBConn\\Missing"), value));
    QVERIFY(!ReadParamRegValue(QStringLiteral("NoKey\\Port"), value));
    QVERIFY(!WriteParamRegValue(QStringLiteral("Bad\nKey\\Value"), QStringLiteral("x")));

    // The other root sees none of it.
    RegRootIsCurrentUser = false;
    QVERIFY(!ParamRegKeyExists());
    QVERIFY(!ReadParamRegValue(QStringLiteral("Cert_Hash"), value));
    QVERIFY(WriteParamRegValue(QStringLiteral("Cert_Hash"), QStringLiteral("machine")));
    QVERIFY(TRegistryStore(rhLocalMachine).ReadValue(RegBaseKey(), QStringLiteral("Cert_Hash"), value));
    QCOMPARE(value, QStringLiteral("machine"));
    RegRootIsCurrentUser = true;
    QVERIFY(ReadParamRegValue(QStringLiteral("Cert_Hash"), value));
    QCOMPARE(value, QStringLiteral("abc"));
    PathDotSeparator = true;
}

void TestKalderFunParms::ParamSubKeysAndKeyTrees()
{
    StartProgram(fEnv, QStringLiteral("Vantor"));
    RegRootIsCurrentUser = true;
    PathDotSeparator = false;
    for (const char* path : {"Lista\\id2\\Name", "Lista\\id10\\Name", "Lista\\id1\\Deep\\X", "Other\\Keep", "Top"})
        QVERIFY(WriteParamRegValue(QLatin1String(path), QStringLiteral("v")));

    QCOMPARE(GetParamRegSubKeys(QStringLiteral("Lista")),
             (QStringList{QStringLiteral("id1"), QStringLiteral("id10"), QStringLiteral("id2")}));
    QCOMPARE(GetParamRegSubKeys(QStringLiteral("Missing")), QStringList());
    QVERIFY(ParamRegKeyExists(QStringLiteral("Lista\\id1\\Deep")));

    QVERIFY(DeleteParamRegKeyTree(QStringLiteral("Lista\\id1")));
    QCOMPARE(GetParamRegSubKeys(QStringLiteral("Lista")), (QStringList{QStringLiteral("id10"), QStringLiteral("id2")}));
    QVERIFY(!ParamRegKeyExists(QStringLiteral("Lista\\id1\\Deep")));
    QVERIFY(DeleteParamRegKeyTree(QStringLiteral("Lista\\id1")));  // the parent still opens
    QVERIFY(!DeleteParamRegKeyTree(QStringLiteral("NoParent\\Key")));

    QVERIFY(DeleteParamRegKeyTree(QString()));
    QVERIFY(!ParamRegKeyExists());
    QVERIFY(TRegistryStore(rhCurrentUser).KeyExists(RegProductKey()));
    QString value;
    QVERIFY(!ReadParamRegValue(QStringLiteral("Other\\Keep"), value));
    PathDotSeparator = true;
}

void TestKalderFunParms::ParamBatchLandsWholeOrNotAtAll()
{
    StartProgram(fEnv, QStringLiteral("Vantor"));
    RegRootIsCurrentUser = true;
    PathDotSeparator = false;
    QVERIFY(WriteParamRegValue(QStringLiteral("Old\\Value"), QStringLiteral("old")));
    QVERIFY(WriteParamRegValue(QStringLiteral("Cert_Hash"), QStringLiteral("before")));

    try {
        TParamRegBatch batch;
        QVERIFY(batch.DeleteParamRegKeyTree(QString()));
        QVERIFY(batch.WriteParamRegValue(QStringLiteral("Cert_Hash"), QStringLiteral("half-saved")));
        throw EKLAPPError(QStringLiteral("save broke off"));
    } catch (const EKLAPPError&) {
    }
    QString value;
    QVERIFY(ReadParamRegValue(QStringLiteral("Old\\Value"), value));
    QVERIFY(ReadParamRegValue(QStringLiteral("Cert_Hash"), value));
    QCOMPARE(value, QStringLiteral("before"));

    {
        TParamRegBatch batch;
        QVERIFY(batch.DeleteParamRegKeyTree(QString()));
        QVERIFY(!batch.ParamRegKeyExists());
        QVERIFY(batch.WriteParamRegValue(QStringLiteral("Cert_Hash"), QStringLiteral("after")));
        QVERIFY(batch.WriteParamRegValue(QStringLiteral("Lista\\id1\\Name"), QStringLiteral("n")));
        QVERIFY(batch.ReadParamRegValue(QStringLiteral("Cert_Hash"), value));
        QCOMPARE(value, QStringLiteral("after"));
        QCOMPARE(batch.GetParamRegSubKeys(QStringLiteral("Lista")), QStringList{QStringLiteral("id1")});
        // Nothing reaches the file before the commit.
        QVERIFY(ReadParamRegValue(QStringLiteral("Old\\Value"), value));
        batch.Commit();
    }
    QVERIFY(!ReadParamRegValue(QStringLiteral("Old\\Value"), value));
    QVERIFY(ReadParamRegValue(QStringLiteral("Cert_Hash"), value));
    QCOMPARE(value, QStringLiteral("after"));
    QCOMPARE(GetParamRegSubKeys(QString()), (QStringList{QStringLiteral("Lista")}));
    PathDotSeparator = true;
}

QTEST_GUILESS_MAIN(TestKalderFunParms)
#include "TestKalderFunParms.moc"
