/*
 * Tests the text-fitting helpers ShortenTextToWidth, EllipsisTextForFont and EllipsisPathForFont,
 * and the name lookup TLibControls::GetPictureIdx. Every width is measured with the same font that
 * the helpers receive, so expected results are derived at run time from the font actually
 * installed rather than from fixed pixel counts. The helpers are expected to differ at the edges:
 * ShortenTextToWidth always keeps "...", while EllipsisTextForFont may cut the dots themselves or
 * return nothing. The path helper is expected to keep the file name whole and shorten only the
 * folder part.
 */
#include "foundation/ui/KalderFunParmsUi.h"

#include <QFont>
#include <QFontMetrics>
#include <QtTest>

namespace {

QFont TestFont()
{
    // A pixel size instead of a point size keeps the measured widths independent of the screen's
    // resolution.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    return font;
}

int Width(const QString& text)
{
    return QFontMetrics(TestFont()).horizontalAdvance(text);
}

// The expectations below are stated as what fits, measured here one candidate at a time.
QString LongestFittingWithEllipsis(const QString& text, int width)
{
    // Prefixes are tried from the whole text down to one character, and the first one that fits
    // with "..." appended is returned. An empty string is returned when no prefix fits, for
    // example at width 0.
    for (qsizetype n = text.size(); n > 0; --n)
        if (Width(text.left(n) + QStringLiteral("...")) <= width)
            return text.left(n) + QStringLiteral("...");
    return QString();
}

// Non-ASCII letters make sure widths are measured per character and not per byte.
const QString Sample = QStringLiteral("Zażółć gęślą jaźń, Wrocław");

} // namespace

class TestKalderFunParmsUi : public QObject
{
    Q_OBJECT
private slots:
    void ShortenTextToWidthCutsTheEnd_data();
    void ShortenTextToWidthCutsTheEnd();
    void EllipsisTextForFontKeepsTheLongestFittingStart_data();
    void EllipsisTextForFontKeepsTheLongestFittingStart();
    void EllipsisPathForFontKeepsTheFileName();
    void GetPictureIdxFindsByName_data();
    void GetPictureIdxFindsByName();
};

void TestKalderFunParmsUi::ShortenTextToWidthCutsTheEnd_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");
    // The boundary is inclusive: a width exactly equal to the text's width returns the whole text
    // with no dots.
    QTest::newRow("fits exactly") << Width(Sample) << Sample;
    QTest::newRow("wide") << Width(Sample) + 100 << Sample;
    // Fits up to "Zażółć gęślą", then one character more goes for the dots.
    QTest::newRow("cut") << Width(QStringLiteral("Zażółć gęślą")) << QStringLiteral("Zażółć gęśl...");
    // Even at width 0 or a negative width, ShortenTextToWidth returns the three dots alone;
    // EllipsisTextForFont returns an empty string in that case.
    QTest::newRow("nothing fits") << 0 << QStringLiteral("...");
    QTest::newRow("negative width") << -5 << QStringLiteral("...");
}

void TestKalderFunParmsUi::ShortenTextToWidthCutsTheEnd()
{
    QFETCH(int, width);
    QFETCH(QString, expected);
    QCOMPARE(ShortenTextToWidth(Sample, QFontMetrics(TestFont()), width), expected);
}

void TestKalderFunParmsUi::EllipsisTextForFontKeepsTheLongestFittingStart_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");
    QTest::newRow("fits") << Width(Sample) << Sample;
    // How many letters fit beside the dots at the width of the first 13 characters depends on
    // glyph widths, so the expected string is computed by the helper above.
    const int half = Width(Sample.left(13));
    QTest::newRow("half") << half << LongestFittingWithEllipsis(Sample, half);
    const int small = Width(QStringLiteral("Za..."));
    // A width exactly equal to that of "Za..." keeps two letters and all three dots.
    QTest::newRow("two letters") << small << QStringLiteral("Za...");
    // Narrower than "Z...": the dots themselves are cut.
    QTest::newRow("too narrow for one letter") << Width(QStringLiteral("Z..")) << QStringLiteral("Z..");
    QTest::newRow("nothing fits") << 0 << QString();
}

void TestKalderFunParmsUi::EllipsisTextForFontKeepsTheLongestFittingStart()
{
    QFETCH(int, width);
    QFETCH(QString, expected);
    const QString result = EllipsisTextForFont(Sample, TestFont(), width);
    QCOMPARE(result, expected);
    // Every result must fit within the given width, with a negative width counted as 0.
    QVERIFY(Width(result) <= std::max(width, 0));
}

void TestKalderFunParmsUi::EllipsisPathForFontKeepsTheFileName()
{
    const QString path = QStringLiteral("/home/biuro/Dokumenty/Archiwum bazy/Vantor_2025-04-28.mdb");
    // A path that fits comes back unchanged.
    QCOMPARE(EllipsisPathForFont(path, TestFont(), Width(path) + 50), path);
    // A bare file name has no folder part to cut, so it is returned whole even though it is far
    // wider than 5 pixels.
    QCOMPARE(EllipsisPathForFont(QStringLiteral("Vantor.mdb"), TestFont(), 5), QStringLiteral("Vantor.mdb"));

    // The width gives room for 16 characters of the folder plus "..../" and the file name. That is
    // one dot more than the ".../" the result is expected to use.
    const int width = Width(QStringLiteral("/home/biuro/Doku")) + Width(QStringLiteral("..../Vantor_2025-04-28.mdb"));
    const QString shortened = EllipsisPathForFont(path, TestFont(), width);
    QVERIFY2(shortened.endsWith(QStringLiteral(".../Vantor_2025-04-28.mdb")), qPrintable(shortened));
    const QString folderPart = shortened.chopped(QStringLiteral(".../Vantor_2025-04-28.mdb").size());
    QVERIFY(path.startsWith(folderPart));
    QVERIFY(Width(shortened) <= width);
    // "/home/biuro/Dok" has 15 characters, so at least 14 characters of the folder must survive.
    QVERIFY(folderPart.size() >= QStringLiteral("/home/biuro/Dok").size() - 1);
}

// The collection holds "Wallpaper.1080p" twice, at indexes 1 and 3. A search from start 0 finds 1,
// a start of 2 finds 3, and a start of 4 equals the size, giving -1. A case-insensitive search
// finds index 2.
void TestKalderFunParmsUi::GetPictureIdxFindsByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("expected");
    QTest::newRow("first match") << "Wallpaper.1080p" << true << 0 << 1;
    QTest::newRow("without case") << "WALLPAPER.1440P" << false << 0 << 2;
    QTest::newRow("case must match") << "WALLPAPER.1440P" << true << 0 << -1;
    QTest::newRow("from the start index") << "Wallpaper.1080p" << true << 2 << 3;
    QTest::newRow("start beyond the end") << "Wallpaper.1080p" << true << 4 << -1;
    QTest::newRow("missing") << "Wallpaper.2160p" << false << 0 << -1;
}

void TestKalderFunParmsUi::GetPictureIdxFindsByName()
{
    QFETCH(QString, name);
    QFETCH(bool, caseSensitive);
    QFETCH(int, start);
    QFETCH(int, expected);
    const TPngImageCollection pictures{{QStringLiteral("Logo"), QImage()},
                                       {QStringLiteral("Wallpaper.1080p"), QImage()},
                                       {QStringLiteral("Wallpaper.1440p"), QImage()},
                                       {QStringLiteral("Wallpaper.1080p"), QImage()}};
    QCOMPARE(TLibControls::GetPictureIdx(&pictures, name, caseSensitive, start), expected);
    // A null collection gives -1 for every row.
    QCOMPARE(TLibControls::GetPictureIdx(nullptr, name, caseSensitive, start), -1);
}

QTEST_MAIN(TestKalderFunParmsUi)
#include "TestKalderFunParmsUi.moc"
