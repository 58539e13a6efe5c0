/*
 * Runs pdftotext with "-" as output so the text comes on standard output, then splits it at form
 * feeds, one piece per page.
 */
#include "tests/support/TestPdf.h"

#include <QProcess>

QStringList PdfPages(const QString& file)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    QStringList pages = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\f'));
    // A trailing form feed leaves a blank last piece, which is dropped.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    for (QString& page : pages)
        page = page.simplified();
    return pages;
}
