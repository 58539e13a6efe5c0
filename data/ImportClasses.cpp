#include "data/ImportClasses.h"

#include <QFile>
#include <QFileInfo>

TJPKFile::TJPKFile() = default;

TJPKFile::~TJPKFile() = default;

void TJPKFile::AddPrefixToFileName(const QString& Prefix)
{
    const QFileInfo info(XML.XMLFileName());
    const QString name = info.fileName();
    // The extension runs from the last dot, so "a." has one (".") and "a" has none.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString ext = dot >= 0 ? name.mid(dot) : QString();
    if (name.isEmpty() || ext.isEmpty())
        return;
    if (name.startsWith(Prefix, Qt::CaseSensitive))
        return;
    const QString folder = info.path() + u'/';
    const QString base = name.left(dot);
    QFile file(info.filePath());
    // QFile::rename never replaces an existing file, so a name taken meanwhile by someone else
    // only moves us on to the next candidate.
    if (!QFileInfo::exists(folder + Prefix + name) && file.rename(folder + Prefix + name))
        return;
    for (int i = 1; i <= 99; ++i) {
        const QString candidate =
            folder + Prefix + base + u'.' + QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')) + ext;
        if (QFileInfo::exists(candidate))
            continue;
        if (file.rename(candidate))
            return;
    }
}

int TFilesComparer::Compare(const TJPKFile& Left, const TJPKFile& Right) const
{
    return &Left == &Right ? 0 : -1;
}

TFilesList::TFilesList(const TFilesComparer& comparer, bool ownsObjects)
    : TKLObjectList<TJPKFile>(
          [comparer](const TJPKFile& left, const TJPKFile& right) { return comparer.Compare(left, right); },
          ownsObjects)
{
}
