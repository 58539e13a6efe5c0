/*
 * Checks the about box: the HTML version line built from a version string with dots or commas, the
 * letter that stands for a release number, and the dialog's title, size, flags, label text and OK
 * button. The data slots feed rows to AboutVersionHtml and ReleaseLetter. The box test shows a
 * real TAboutBox and closes it with a mouse click.
 */
#include "app/About.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

class TestAbout : public QObject
{
    Q_OBJECT
private slots:
    void VersionLine_data();
    void VersionLine();
    void ReleaseLetters_data();
    void ReleaseLetters();
    void BoxShowsTheProgramVersionAndClosesOnOk();
};

void TestAbout::VersionLine_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("expected");
    QTest::newRow("1.9.2.15") << "1.9.2.15" << "<B>Vantor</B> w. 1.09b</B>&nbsp;(build 015)";
    QTest::newRow("commas count as dots") << "2,10,1,7" << "<B>Vantor</B> w. 2.10a</B>&nbsp;(build 007)";
    QTest::newRow("four-digit build in full") << "1.9.2.5120" << "<B>Vantor</B> w. 1.09b</B>&nbsp;(build 5120)";
    // Release numbers outside 1 to 25 get # instead of a letter, as both 0 and 26 show.
    QTest::newRow("release 0 has no letter") << "3.1.0.1" << "<B>Vantor</B> w. 3.01#</B>&nbsp;(build 001)";
    QTest::newRow("release 26 has no letter") << "3.1.26.1" << "<B>Vantor</B> w. 3.01#</B>&nbsp;(build 001)";
    // Anything but exactly four numeric parts falls back to the plain line, with the string
    // exactly as it was read.
    QTest::newRow("three parts as read") << "1.9.2" << "<B>Wersja</B> 1.9.2";
    QTest::newRow("five parts as read") << "1.9.2.1.1" << "<B>Wersja</B> 1.9.2.1.1";
    QTest::newRow("a part not a number") << "1.x.2.1" << "<B>Wersja</B> 1.x.2.1";
    QTest::newRow("no version") << "" << "<B>Wersja</B> ";
}

void TestAbout::VersionLine()
{
    QFETCH(QString, version);
    QFETCH(QString, expected);
    QCOMPARE(AboutVersionHtml(version), expected);
}

void TestAbout::ReleaseLetters_data()
{
    QTest::addColumn<int>("release");
    QTest::addColumn<QString>("letter");
    // ReleaseLetter maps 1 to a and 25 to y. Zero, 26 and negative numbers all give #.
    QTest::newRow("1") << 1 << "a";
    QTest::newRow("25") << 25 << "y";
    QTest::newRow("0") << 0 << "#";
    QTest::newRow("26") << 26 << "#";
    QTest::newRow("-1") << -1 << "#";
}

void TestAbout::ReleaseLetters()
{
    QFETCH(int, release);
    QFETCH(QString, letter);
    QCOMPARE(ReleaseLetter(release), letter);
}

void TestAbout::BoxShowsTheProgramVersionAndClosesOnOk()
{
    TAboutBox box;
    QCOMPARE(box.windowTitle(), QStringLiteral(" O programie ... "));
    QCOMPARE(box.size(), QSize(337, 317));
    QVERIFY(box.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(box.isModal());
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    // This program file carries the project's version with build 0.
    const auto* label = box.findChild<QLabel*>(QStringLiteral("AboutHTMLabel"));
    QVERIFY(label);
    // The expected prefix rebuilds the same rule from the project's version macros, with build 0
    // padded to 000. Adding 96 to the release gives the lowercase letter code, so 1 becomes a and
    // 25 becomes y.
    const QString expected = QStringLiteral("<B>Vantor</B> w. %1.%2%3</B>&nbsp;(build 000)")
                                 .arg(VANTOR_VERSION_MAJOR)
                                 .arg(VANTOR_VERSION_MINOR, 2, 10, QLatin1Char('0'))
                                 .arg(VANTOR_VERSION_PATCH >= 1 && VANTOR_VERSION_PATCH <= 25
                                          ? QString(QChar(char16_t(96 + VANTOR_VERSION_PATCH)))
                                          : QStringLiteral("#"));
    QVERIFY2(label->text().startsWith(expected), qPrintable(label->text()));
    QVERIFY(label->text().contains(QStringLiteral("Wysyłka plików JPK")));
    QVERIFY(label->text().contains(QStringLiteral("<A HREF=\"https://www.kalder.pl\">")));

    auto* ok = box.findChild<QPushButton*>(QStringLiteral("OKBtn"));
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());
    QTest::mouseClick(ok, Qt::LeftButton);
    // Polls the event loop until the box is hidden, then checks that the click accepted it.
    QTRY_VERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
}

QTEST_MAIN(TestAbout)
#include "TestAbout.moc"
