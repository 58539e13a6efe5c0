#pragma once
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QProxyStyle>

class QStyleOption;

// The program's one style: every other drawing goes to the platform's style, but a disabled
// picture (toolbar buttons, menus, lists) is drawn as a lightened grey picture instead of the
// platform's own disabled look, so that a disabled button still shows what it is.
class TKLImageDrawStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // Without a base, the platform's default style.
    explicit TKLImageDrawStyle(QStyle* base = nullptr);

    QPixmap generatedIconPixmap(QIcon::Mode iconMode, const QPixmap& pixmap, const QStyleOption* option) const override;
};

// Every pixel grey, g = (R + G + B) / 3 lightened by a quarter of its distance to white, near-white
// levels (above 248) white. The picture's transparency is kept; a picture without one loses its
// background, the colour of its top-left pixel.
[[nodiscard]] QImage DisabledImage(const QImage& image);

// Makes TKLImageDrawStyle the application's style; the application owns it from then on and frees
// it when it ends. Needs the application object and comes before the first window.
void InstallImageDrawHook();
