/*
 * Checks the TDokumentHelper status rules and the DokStatusName and DokStatusPage lookups with Qt
 * Test data tables: each _data slot lists rows of inputs with the expected result, and its partner
 * slot fetches one row at a time and compares. GetDokStatusEx folds the recorded sending and
 * receipt answers into one signed status code, and its results agree with the sending and receipt
 * code lists that the next two slot pairs check on their own. Every lookup needs
 * DokumentyClassesBaseInit to have run, so initTestCase starts the module and cleanupTestCase
 * stops it. The last slot checks that calls made while the module is stopped are refused.
 */
#include "data/DokumentyClassesBase.h"

#include <QTest>

// Qt Test runs the private slots in the order they are declared, so StatusIsRefusedBeforeStartUp
// runs last and starts the module again before cleanupTestCase stops it.
class TestDokumentyClassesBase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void StatusFollowsTheRecordedAnswers_data();
    void StatusFollowsTheRecordedAnswers();
    void SendingCodeReadsAgainstTheSendingLists_data();
    void SendingCodeReadsAgainstTheSendingLists();
    void ReceiptCodeReadsAgainstTheReceiptLists_data();
    void ReceiptCodeReadsAgainstTheReceiptLists();
    void StatusDescriptionJoinsTheGivenParts_data();
    void StatusDescriptionJoinsTheGivenParts();
    void EveryStatusHasItsNameAndPage_data();
    void EveryStatusHasItsNameAndPage();
    void StatusIsRefusedBeforeStartUp();
};

void TestDokumentyClassesBase::initTestCase()
{
    // Every status call below depends on this start; without it they throw, as the last slot
    // shows.
    DokumentyClassesBaseInit();
}

void TestDokumentyClassesBase::cleanupTestCase()
{
    DokumentyClassesBaseDone();
}

void TestDokumentyClassesBase::StatusFollowsTheRecordedAnswers_data()
{
    QTest::addColumn<bool>("wyslany");
    QTest::addColumn<int>("wyslanyHttp");
    QTest::addColumn<QString>("wyslanyStatus");
    QTest::addColumn<int>("potwierdzonyHttp");
    QTest::addColumn<QString>("potwierdzonyStatus");
    // expected is one of the codes that EveryStatusHasItsNameAndPage names. An unsent document
    // with a listed error code already lands on -202, which is a page 2 code.
    QTest::addColumn<int>("expected");

    // Not sent: the sending's HTTP status and gateway code decide.
    QTest::newRow("never tried") << false << 0 << "" << 0 << "" << 100;
    // Negative HTTP values are not server answers: -1 gives -101, and -2 gets its own -102.
    QTest::newRow("failure inside the program") << false << -1 << "" << 0 << "" << -101;
    QTest::newRow("value -2 found in the file") << false << -2 << "" << 0 << "" << -102;
    // 403 and the whole 500 to 599 range give -101, while 499, 600, and a 200 without the sent
    // flag fall to -103.
    QTest::newRow("403") << false << 403 << "" << 0 << "" << -101;
    QTest::newRow("500") << false << 500 << "" << 0 << "" << -101;
    QTest::newRow("599") << false << 599 << "" << 0 << "" << -101;
    QTest::newRow("600") << false << 600 << "" << 0 << "" << -103;
    QTest::newRow("499") << false << 499 << "" << 0 << "" << -103;
    QTest::newRow("200 but not completed") << false << 200 << "" << 0 << "" << -103;
    // For HTTP 400 the sending code decides. No code, a warning-list code or non-numeric text
    // gives -101. An error-list code gives -202, and a number on neither list gives -103.
    QTest::newRow("400 without code") << false << 400 << "" << 0 << "" << -101;
    QTest::newRow("400 warning 120") << false << 400 << "120" << 0 << "" << -101;
    QTest::newRow("400 warning 160") << false << 400 << "160" << 0 << "" << -101;
    QTest::newRow("400 bad file 140") << false << 400 << "140" << 0 << "" << -202;
    QTest::newRow("400 bad file 99") << false << 400 << "99" << 0 << "" << -202;
    QTest::newRow("400 code not a number") << false << 400 << "InvalidRequest" << 0 << "" << -101;
    QTest::newRow("400 unknown code 999") << false << 400 << "999" << 0 << "" << -103;
    // The trailing blank keeps 140 from matching the error list, yet the code is not read as text
    // either: the result is the unknown-code -103, not -202 or -101.
    QTest::newRow("400 code with a blank is no list member") << false << 400 << "140 " << 0 << "" << -103;
    // The receipt columns do not matter before the sending is complete.
    QTest::newRow("not sent, receipt 200 recorded") << false << 0 << "" << 200 << "200" << 100;

    // Sent: the receipt query's HTTP status and gateway code decide.
    QTest::newRow("sent, never asked") << true << 200 << "" << 0 << "" << 200;
    // Once sent, a receipt HTTP of -1, 400 or 503 gives -201 and 404 gives -203. HTTP 0 leaves the
    // plain 200.
    QTest::newRow("sent, query failed inside") << true << 200 << "" << -1 << "" << -201;
    QTest::newRow("sent, query 400") << true << 200 << "" << 400 << "" << -201;
    QTest::newRow("sent, query 503") << true << 200 << "" << 503 << "" << -201;
    QTest::newRow("sent, query 404") << true << 200 << "" << 404 << "" << -203;
    // With receipt HTTP 200 the receipt code decides: 200 gives 301, a wait code gives -201, and a
    // rejection gives -302. Anything else, including empty or text, gives -203.
    QTest::newRow("sent, receipt 200") << true << 200 << "" << 200 << "200" << 301;
    QTest::newRow("sent, waiting 302") << true << 200 << "" << 200 << "302" << -201;
    QTest::newRow("sent, waiting 120") << true << 200 << "" << 200 << "120" << -201;
    QTest::newRow("sent, rejected 404") << true << 200 << "" << 200 << "404" << -302;
    QTest::newRow("sent, rejected 110") << true << 200 << "" << 200 << "110" << -302;
    QTest::newRow("sent, unknown 777") << true << 200 << "" << 200 << "777" << -203;
    QTest::newRow("sent, empty code") << true << 200 << "" << 200 << "" << -203;
    QTest::newRow("sent, code not a number") << true << 200 << "" << 200 << "OK" << -203;
    // A sending HTTP of 400 on a sent document turns a receipt of 200 into -302, so the sending
    // column still counts after sending.
    QTest::newRow("sent with 400 recorded, receipt 200") << true << 400 << "" << 200 << "200" << -302;
}

void TestDokumentyClassesBase::StatusFollowsTheRecordedAnswers()
{
    QFETCH(bool, wyslany);
    QFETCH(int, wyslanyHttp);
    QFETCH(QString, wyslanyStatus);
    QFETCH(int, potwierdzonyHttp);
    QFETCH(QString, potwierdzonyStatus);
    QFETCH(int, expected);
    QCOMPARE(TDokumentHelper::GetDokStatusEx(wyslany, wyslanyHttp, wyslanyStatus, potwierdzonyHttp,
                                             potwierdzonyStatus),
             expected);
}

void TestDokumentyClassesBase::SendingCodeReadsAgainstTheSendingLists_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("expected");
    // Empty gives doJsEmpty, and anything that is not a whole number gives doJsDescr. A whole
    // number outside both lists gives doJsUnknown, even a negative one.
    QTest::newRow("empty") << "" << int(doJsEmpty);
    QTest::newRow("text") << "Bad Request" << int(doJsDescr);
    QTest::newRow("decimal") << "1.5" << int(doJsDescr);
    const QStringList warnings = {"110", "111", "112", "113", "114", "115", "120", "130",
                                  "135", "136", "137", "138", "139", "160"};
    for (const QString& code : warnings)
        QTest::newRow(qPrintable(QStringLiteral("warning ") + code)) << code << int(doJsWarrning);
    const QStringList errors = {"99", "100", "101", "140", "141", "150", "170"};
    for (const QString& code : errors)
        QTest::newRow(qPrintable(QStringLiteral("error ") + code)) << code << int(doJsError);
    // 200 belongs to the receipt lists only, so the sending lookup does not know it.
    QTest::newRow("receipt code 200") << "200" << int(doJsUnknown);
    // 0120 has the value 120, a warning, yet it reads as unknown: the match is on the text, not on
    // the value.
    QTest::newRow("leading zero") << "0120" << int(doJsUnknown);
    QTest::newRow("negative") << "-1" << int(doJsUnknown);
}

void TestDokumentyClassesBase::SendingCodeReadsAgainstTheSendingLists()
{
    QFETCH(QString, code);
    QFETCH(int, expected);
    QCOMPARE(int(TDokumentHelper::GetDokWyslanyStatusJs(code)), expected);
}

void TestDokumentyClassesBase::ReceiptCodeReadsAgainstTheReceiptLists_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("expected");
    QTest::newRow("empty") << "" << int(doJsEmpty);
    QTest::newRow("text") << "Processing" << int(doJsDescr);
    QTest::newRow("ready") << "200" << int(doJsOK);
    // 100 and 101 are sending errors but receipt waits, and 110 is a sending warning but a receipt
    // rejection. Each lookup keeps its own lists.
    for (const char* code : {"100", "101", "102", "120", "301", "302", "303"})
        QTest::newRow(qPrintable(QStringLiteral("wait ") + QLatin1String(code))) << code << int(doJsWarrning);
    for (const char* code : {"110", "300", "401", "403", "404", "405", "406", "407", "408", "409", "410", "411",
                             "412", "413", "414", "415", "417", "418", "419", "420", "422", "423", "424", "425",
                             "426"})
        QTest::newRow(qPrintable(QStringLiteral("rejected ") + QLatin1String(code))) << code << int(doJsError);
    // The rejection list skips 416 and 421, so they read as unknown; sending error 140 is unknown
    // here as well.
    QTest::newRow("416 is not in the list") << "416" << int(doJsUnknown);
    QTest::newRow("421 is not in the list") << "421" << int(doJsUnknown);
    QTest::newRow("sending error 140") << "140" << int(doJsUnknown);
}

void TestDokumentyClassesBase::ReceiptCodeReadsAgainstTheReceiptLists()
{
    QFETCH(QString, code);
    QFETCH(int, expected);
    QCOMPARE(int(TDokumentHelper::GetDokPotwierdzonyStatusJs(code)), expected);
}

void TestDokumentyClassesBase::StatusDescriptionJoinsTheGivenParts_data()
{
    QTest::addColumn<QString>("s1");
    QTest::addColumn<QString>("s2");
    QTest::addColumn<QString>("s3");
    QTest::addColumn<QString>("expected");
    // Empty parts are skipped, and a second part of 0 counts as empty. The remaining parts are
    // joined with the given separator, so no parts give an empty string.
    QTest::newRow("code 0 dropped") << "Bad Request" << "0" << "" << "Bad Request";
    QTest::newRow("no first part") << "" << "120" << "Opis" << "120 || Opis";
    QTest::newRow("all three") << "Bad Request" << "120" << "Opis" << "Bad Request || 120 || Opis";
    QTest::newRow("only the third") << "" << "" << "Opis" << "Opis";
    QTest::newRow("first and third") << "OK" << "0" << "Opis" << "OK || Opis";
    QTest::newRow("nothing") << "" << "" << "" << "";
}

void TestDokumentyClassesBase::StatusDescriptionJoinsTheGivenParts()
{
    QFETCH(QString, s1);
    QFETCH(QString, s2);
    QFETCH(QString, s3);
    QFETCH(QString, expected);
    QCOMPARE(TDokumentHelper::GetDokStatusDescr(s1, s2, s3, QStringLiteral(" || ")), expected);
}

void TestDokumentyClassesBase::EveryStatusHasItsNameAndPage_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("name");
    // In every row the page is the hundreds digit of the code's absolute value: for example, -302
    // gives 302 and so page 3.
    QTest::newRow("100") << 100 << 1 << "Nowe (do podpisania i wysłania)";
    QTest::newRow("-101") << -101 << 1 << "Nowe (do ponownego podpisania i wysłania)";
    QTest::newRow("-102") << -102 << 1 << "Nowe (błędny dokument)";
    QTest::newRow("-103") << -103 << 1 << "Nowe (nierozpoznana odpowiedź serwera)";
    QTest::newRow("200") << 200 << 2 << "Wysłane (pobierz potwierdzenie)";
    QTest::newRow("-201") << -201 << 2 << "Wysłane (czeka na potwierdzenie)";
    QTest::newRow("-202") << -202 << 2 << "Wysłane (błędny JPK)";
    QTest::newRow("-203") << -203 << 2 << "Wysłane (nierozpoznana odpowiedź serwera)";
    QTest::newRow("301") << 301 << 3 << "Potwierdzone (wydrukuj UPO)";
    QTest::newRow("-302") << -302 << 3 << "Potwierdzone (błędny JPK)";
    // 300 has no name, yet it still maps to page 3; 0 maps to page 0.
    QTest::newRow("unknown 300") << 300 << 3 << "#NA";
    QTest::newRow("unknown 0") << 0 << 0 << "#NA";
}

void TestDokumentyClassesBase::EveryStatusHasItsNameAndPage()
{
    QFETCH(int, code);
    QFETCH(int, page);
    QFETCH(QString, name);
    QCOMPARE(DokStatusName(code), name);
    QCOMPARE(DokStatusPage(code), page);
}

void TestDokumentyClassesBase::StatusIsRefusedBeforeStartUp()
{
    // Once the module is stopped, both the status rule and the name lookup throw std::exception
    // instead of answering. Starting it again restores the normal -101 for 400 with warning 120
    // and leaves the module started for cleanupTestCase.
    DokumentyClassesBaseDone();
    QVERIFY_THROWS_EXCEPTION(std::exception, (void)TDokumentHelper::GetDokStatusEx(false, 400, "120", 0, QString()));
    QVERIFY_THROWS_EXCEPTION(std::exception, (void)DokStatusName(100));
    DokumentyClassesBaseInit();
    QCOMPARE(TDokumentHelper::GetDokStatusEx(false, 400, "120", 0, QString()), -101);
}

QTEST_GUILESS_MAIN(TestDokumentyClassesBase)
#include "TestDokumentyClassesBase.moc"
