/*
 * Looks up one value in an ini file by a plain line scan: the file is read whole as UTF-8 with a
 * leading BOM dropped, and each trimmed line is taken as a comment, a section header or a
 * key=value pair. The anonymous helpers shape the found value, or the default when nothing
 * matches, on the way out.
 */
#include "platform/TIniReader.h"

#include <QFile>
#include <QStringList>

namespace {

QString Limited(const QString& text)
{
    return text.left(IniValueMaxLength);
}

QString Unquoted(const QString& text)
{
    // Only a pair of matching quotes is removed: "ab" gives ab, but "ab' and a lone quote come
    // back unchanged.
    if (text.size() >= 2) {
        const QChar first = text.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && text.back() == first)
            return text.mid(1, text.size() - 2);
    }
    return text;
}

QString WithoutTrailingBlanks(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

} // namespace

QString ReadIniString(const QString& fileName, const QString& section, const QString& key,
                      const QString& defaultValue)
{
    const QString fallback = Limited(WithoutTrailingBlanks(defaultValue));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    QString content = QString::fromUtf8(file.readAll());
    if (content.startsWith(QChar(0xfeff)))
        content.remove(0, 1);

    const QString wantedSection = section.trimmed().toCaseFolded();
    const QString wantedKey = key.trimmed().toCaseFolded();
    bool inSection = false;
    const QStringList lines = content.split(QLatin1Char('\n'));
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        // A header without a closing bracket takes the rest of the line as its name. A section
        // named again later is searched again, and keys before any header are never matched.
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inSection = name.toCaseFolded() == wantedSection;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        if (line.left(equals).trimmed().toCaseFolded() != wantedKey)
            continue;
        return Limited(Unquoted(line.mid(equals + 1).trimmed()));
    }
    return fallback;
}
