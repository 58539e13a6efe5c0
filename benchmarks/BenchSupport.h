#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// What one child process took: its wall time, its own peak resident memory and its exit code.
struct TRunFigures
{
    double Seconds = 0;
    long PeakKiB = 0;
    int ExitCode = 0;
};

// Starts a program and waits for it; a benchmark runs each side in a child of its own so that
// the peak memory measured is that side's alone. A child that cannot start or does not end
// normally stops the benchmark.
[[nodiscard]] TRunFigures RunChild(const QStringList& command);
// The same, and a child that exits with an error stops the benchmark too.
TRunFigures RunChildOrDie(const QStringList& command);

// A JPK_VAT-shaped file of about the given size with varying rows, so it compresses like a real
// one; returns its SHA-256.
QByteArray GenerateJPK(const QString& fileName, qint64 size);
