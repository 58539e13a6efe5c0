/*
 * Replaces the platform's disabled-icon look with a greyed copy of the picture itself. The proxy
 * style intercepts only pixmaps for the Disabled mode and hands them to DisabledImage; every other
 * mode goes on to the base style.
 */
#include "foundation/ui/ImageDrawHook.h"

#include <QApplication>
#include <QColor>

#include <memory>

namespace {

int DisabledGrey(QRgb pixel)
{
    int grey = (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3;
    // Adds 64/255 of the distance to white: a pixel of (100, 150, 200) averages 150 and becomes
    // 150 + 105 * 64 / 255 = 176.
    grey += (255 - grey) * 64 / 255;
    return grey > 248 ? 255 : grey;
}

} // namespace

TKLImageDrawStyle::TKLImageDrawStyle(QStyle* base)
    : QProxyStyle(base)
{
}

QPixmap TKLImageDrawStyle::generatedIconPixmap(QIcon::Mode iconMode, const QPixmap& pixmap,
                                               const QStyleOption* option) const
{
    if (iconMode != QIcon::Disabled || pixmap.isNull())
        return QProxyStyle::generatedIconPixmap(iconMode, pixmap, option);
    QPixmap result = QPixmap::fromImage(DisabledImage(pixmap.toImage()));
    // Keeps the source's pixel ratio, so a high-density icon is drawn at the same size as the
    // original.
    result.setDevicePixelRatio(pixmap.devicePixelRatio());
    return result;
}

QImage DisabledImage(const QImage& image)
{
    if (image.isNull())
        return QImage();
    const bool ownTransparency = image.hasAlphaChannel();
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    // -1 matches no grey level, so a picture with its own transparency loses no pixels.
    const int background = ownTransparency ? -1 : DisabledGrey(result.pixel(0, 0));
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const int grey = DisabledGrey(line[x]);
            // Any pixel whose grey equals the corner's grey turns transparent, wherever it lies in
            // the picture.
            const int alpha = grey == background ? 0 : qAlpha(line[x]);
            line[x] = qRgba(grey, grey, grey, alpha);
        }
    }
    return result;
}

void InstallImageDrawHook()
{
    auto style = std::make_unique<TKLImageDrawStyle>();
    QApplication::setStyle(style.release());  // the application frees its style
}
