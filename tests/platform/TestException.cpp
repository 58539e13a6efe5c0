/*
 * Checks that Exception keeps a Polish message intact both through Message and as the UTF-8 bytes
 * of what(), and that an EKLFunError can be caught through a reference to Exception with its text
 * kept.
 */
#include "platform/Exception.h"
#include "foundation/KalderFunParms.h"

#include <QTest>

class TestException : public QObject
{
    Q_OBJECT
private slots:
    void MessageKeepsPolishLettersThroughWhat();
    void ProgramExceptionsAreCaughtAsTheBase();
};

void TestException::MessageKeepsPolishLettersThroughWhat()
{
    const QString text = QStringLiteral("Błąd zapisu pliku: źdźbło");
    const Exception e(text);
    QCOMPARE(QString::fromUtf8(e.what()), text);
    QCOMPARE(e.Message(), text);
}

void TestException::ProgramExceptionsAreCaughtAsTheBase()
{
    try {
        throw EKLFunError(QStringLiteral("Cancel"));
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), QStringLiteral("Cancel"));
        return;
    }
    QFAIL("EKLFunError was not caught as Exception");
}

QTEST_GUILESS_MAIN(TestException)
#include "TestException.moc"
