#pragma once
#include <QImage>
#include <QList>
#include <QString>

class QFont;
class QFontMetrics;

// Text fitting and picture lookup for the screens; the measuring needs QtGui, so it lives beside
// the windows rather than with the rest of the utilities.

// Cuts the text's end until it fits width; a cut text loses one character more and gets "...".
[[nodiscard]] QString ShortenTextToWidth(const QString& text, const QFontMetrics& canvas, int width);
// The longest start of the text that fits width with "..." after it (the first character and
// "..." cut further when even that is too wide); a text that fits comes back whole.
[[nodiscard]] QString EllipsisTextForFont(const QString& text, const QFont& font, int width);
// Shortens the folder part of the path, keeping its last segment: /home/u/.../Vantor.mdb. A path
// that fits, or has no folder part, comes back whole.
[[nodiscard]] QString EllipsisPathForFont(const QString& path, const QFont& font, int width);

// One named picture of a collection (wallpapers, template pictures).
struct TPngImageItem
{
    QString Name;
    QImage Image;
};
using TPngImageCollection = QList<TPngImageItem>;

class TLibControls
{
public:
    // The index of the first item at or after startIndex named name; -1 when the collection is
    // missing, startIndex lies beyond its end or no item matches.
    [[nodiscard]] static int GetPictureIdx(const TPngImageCollection* collection, const QString& name,
                                           bool caseSensitive, int startIndex);
};
