/*
 * Tests the image draw hook, which installs its own application style and greys out pictures for
 * the disabled state. DisabledImage turns each visible pixel into its channel average lightened
 * toward white (white once above 248), keeps transparency, and makes an opaque picture's
 * background transparent. The tests call DisabledImage directly and also ask QIcon for Disabled
 * and Normal pixmaps through the installed style.
 */
#include "foundation/ui/ImageDrawHook.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

class TestImageDrawHook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void DisabledPixelsBecomeLighterGrey_data();
    void DisabledPixelsBecomeLighterGrey();
    void DisabledIconIsGreyAndLighterThanEnabled();
    void OpaquePictureLosesItsBackground();
    void EnabledIconIsLeftAsItIs();
};

void TestImageDrawHook::initTestCase()
{
    // Installed once before any icon is drawn; the icon tests depend on the application style
    // being replaced.
    InstallImageDrawHook();
    QVERIFY(qobject_cast<TKLImageDrawStyle*>(QApplication::style()) != nullptr);
}

void TestImageDrawHook::DisabledPixelsBecomeLighterGrey_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("grey");
    // g = (R + G + B) / 3, then g + (255 - g) * 64 / 255, above 248 white.
    QTest::newRow("white stays white") << QColor(255, 255, 255) << 255;
    QTest::newRow("black becomes 64") << QColor(0, 0, 0) << 64;
    QTest::newRow("mid grey 128 becomes 159") << QColor(128, 128, 128) << 159;
    QTest::newRow("orange averages 100, becomes 138") << QColor(200, 100, 0) << 138;
    // 246 + 9 * 64 / 255 = 248 in integer division, not above 248, so it stays; 247 + 8 * 64 / 255
    // = 249, which turns white.
    QTest::newRow("246 lands on 248 and stays") << QColor(246, 246, 246) << 248;
    QTest::newRow("247 lands above 248, becomes white") << QColor(247, 247, 247) << 255;
}

void TestImageDrawHook::DisabledPixelsBecomeLighterGrey()
{
    QFETCH(QColor, colour);
    QFETCH(int, grey);
    // A transparent corner keeps the picture's own transparency in charge.
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(colour);
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    // Pixel (2,2) is checked, away from the transparent corner, whose alpha must stay 0.
    const QImage disabled = DisabledImage(image);
    QCOMPARE(disabled.size(), image.size());
    const QRgb pixel = disabled.pixel(2, 2);
    QCOMPARE(qRed(pixel), grey);
    QCOMPARE(qGreen(pixel), grey);
    QCOMPARE(qBlue(pixel), grey);
    QCOMPARE(qAlpha(pixel), 255);
    QCOMPARE(qAlpha(disabled.pixel(0, 0)), 0);
}

void TestImageDrawHook::DisabledIconIsGreyAndLighterThanEnabled()
{
    // A coloured square on a transparent ground, asked of the icon the way toolbar buttons ask it.
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    {
        // The painter lives in its own scope so it has finished before the pixmap goes into the
        // icon.
        QPainter painter(&picture);
        painter.fillRect(4, 4, 8, 8, QColor(30, 90, 200));
    }
    const QIcon icon(picture);
    const QImage enabled = icon.pixmap(QSize(16, 16), QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage disabled = icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(disabled.size(), enabled.size());
    int compared = 0;
    for (int y = 0; y < disabled.height(); ++y) {
        for (int x = 0; x < disabled.width(); ++x) {
            const QRgb before = enabled.pixel(x, y);
            const QRgb after = disabled.pixel(x, y);
            QCOMPARE(qAlpha(after), qAlpha(before));
            if (qAlpha(before) == 0)
                continue;
            QCOMPARE(qRed(after), qGreen(after));
            QCOMPARE(qGreen(after), qBlue(after));
            // Lighter is measured with qGray, so a greyed pixel must gain brightness, not just
            // lose colour.
            QVERIFY(qGray(after) > qGray(before));
            ++compared;
        }
    }
    // The 8×8 square gives 64 opaque pixels; the transparent rest is skipped.
    QCOMPARE(compared, 64);
    // (30 + 90 + 200) / 3 = 106, lightened to 106 + 149 * 64 / 255 = 143.
    QCOMPARE(qRed(disabled.pixel(8, 8)), 143);
}

void TestImageDrawHook::OpaquePictureLosesItsBackground()
{
    // RGB32 has no alpha, so any transparency in the result must come from DisabledImage itself.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 255));
    image.setPixel(3, 3, qRgb(0, 0, 0));
    const QImage disabled = DisabledImage(image);
    QVERIFY(disabled.hasAlphaChannel());
    // Both corners carry the fill colour and come out transparent, while the single black pixel
    // stays opaque and becomes 64, as in the black row above.
    QCOMPARE(qAlpha(disabled.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(disabled.pixel(7, 7)), 0);
    QCOMPARE(disabled.pixel(3, 3), qRgba(64, 64, 64, 255));
}

void TestImageDrawHook::EnabledIconIsLeftAsItIs()
{
    QPixmap picture(8, 8);
    picture.fill(QColor(200, 20, 20));
    const QIcon icon(picture);
    // In Normal mode the installed style must pass the picture through with its colour unchanged.
    const QImage enabled = icon.pixmap(QSize(8, 8), QIcon::Normal).toImage();
    QCOMPARE(QColor(enabled.pixel(4, 4)), QColor(200, 20, 20));
}

// The GUI application is needed because the hook replaces the application style and pixmaps are
// painted.
QTEST_MAIN(TestImageDrawHook)
#include "TestImageDrawHook.moc"
