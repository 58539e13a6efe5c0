/*
 * Fits text and file paths into a pixel width by cutting characters and adding "...", measuring
 * with Qt font metrics. It also finds a picture by name in a picture list.
 */
#include "foundation/ui/KalderFunParmsUi.h"

#include <QFont>
#include <QFontMetrics>

#include <algorithm>

namespace {

const QString Ellipsis = QStringLiteral("...");

} // namespace

QString ShortenTextToWidth(const QString& text, const QFontMetrics& canvas, int width)
{
    QString result = text;
    // Stops at the empty text, which a width below zero would never let through.
    while (!result.isEmpty() && canvas.horizontalAdvance(result) > width)
        result.chop(1);
    // Nothing was cut, so the original text comes back without "...".
    if (result.size() == text.size())
        return text;
    // A text cut down to "Abcde" before it fits comes back as "Abcd...".
    result.chop(1);
    return result + Ellipsis;
}

QString EllipsisTextForFont(const QString& text, const QFont& font, int width)
{
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    QString result;
    // When the first character plus "..." fits, the ellipsis is appended and characters are
    // removed one at a time just before it until the whole fits: "Hello..." becomes "Hell...".
    if (metrics.horizontalAdvance(text.left(1) + Ellipsis) < width) {
        result = text + Ellipsis;
        while (!result.isEmpty() && metrics.horizontalAdvance(result) > width) {
            if (result.size() >= 4)
                result.remove(result.size() - 4, 1);
            else
                result.chop(1);
        }
    } else {
        // Even one character and "..." is too wide, so that text is cut from its end, possibly to
        // nothing.
        result = text.left(1) + Ellipsis;
        while (!result.isEmpty() && metrics.horizontalAdvance(result) > width)
            result.chop(1);
    }
    return result;
}

QString EllipsisPathForFont(const QString& path, const QFont& font, int width)
{
    const QFontMetrics metrics(font);
    // Splits at the last separator of either kind, and the last segment keeps that separator:
    // "/home/u/file.mdb" splits into "/home/u" and "/file.mdb".
    const qsizetype split = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString lastSegment = split < 0 ? path : path.mid(split);
    QString folder = split < 0 ? QString() : path.left(split);
    // The room left for the folder is measured with four dots, one more than the ellipsis added,
    // before the extra character chopped from the cut folder below.
    const int room = width - metrics.horizontalAdvance(QStringLiteral("....") + lastSegment);
    bool cut = false;
    while (!folder.isEmpty() && metrics.horizontalAdvance(folder) > room) {
        folder.chop(1);
        cut = true;
    }
    if (!cut)
        return path;
    folder.chop(1);
    return folder + Ellipsis + lastSegment;
}

int TLibControls::GetPictureIdx(const TPngImageCollection* collection, const QString& name, bool caseSensitive,
                                int startIndex)
{
    if (!collection)
        return -1;
    const Qt::CaseSensitivity sensitivity = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // A negative startIndex starts from the first item.
    for (qsizetype i = std::max(startIndex, 0); i < collection->size(); ++i)
        if (collection->at(i).Name.compare(name, sensitivity) == 0)
            return int(i);
    return -1;
}
