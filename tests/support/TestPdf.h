#pragma once
#include <QString>
#include <QStringList>

// The text of each page of a PDF file as poppler's pdftotext reads it, blanks and line ends folded
// into one blank; empty when the file cannot be read.
[[nodiscard]] QStringList PdfPages(const QString& file);
