/*
 * Starts child programs and measures them, and writes synthetic JPK input files. RunChild copies
 * the command into an argument vector, starts the program with posix_spawnp, which searches PATH
 * and passes on this process's environment, and waits for it with wait4, so the resource figures
 * belong to that child alone. RunChildOrDie adds an exit-code check on top of RunChild.
 * GenerateJPK writes a header, numbered sale rows and a closing tag in pieces of about 1 MiB,
 * hashing each piece as it goes, so the caller gets the SHA-256 without reading the file back.
 */
#include "benchmarks/BenchSupport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

TRunFigures RunChild(const QStringList& command)
{
    // Filled completely before argv takes pointers into the buffers, and kept alive until the
    // child has started.
    std::vector<QByteArray> storage;
    for (const QString& part : command)
        storage.push_back(part.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& part : storage)
        argv.push_back(part.data());
    // posix_spawnp needs the argument vector to end with a null pointer.
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        qFatal("cannot start %s", argv[0]);
    int status = 0;
    rusage usage{};
    // A child that ends by a signal, not by exiting, counts as a failure just like a failed wait;
    // ru_maxrss is the child's peak resident size, in kilobytes on Linux.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        qFatal("%s failed", argv[0]);
    // The time covers starting the child as well as its run.
    return {double(timer.nsecsElapsed()) / 1e9, usage.ru_maxrss, WEXITSTATUS(status)};
}

TRunFigures RunChildOrDie(const QStringList& command)
{
    const TRunFigures figures = RunChild(command);
    if (figures.ExitCode != 0)
        qFatal("%s %s failed", qPrintable(command.value(0)), qPrintable(command.value(1)));
    return figures;
}

QByteArray GenerateJPK(const QString& fileName, qint64 size)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(fileName));
    QCryptographicHash sha(QCryptographicHash::Sha256);
    const auto put = [&](const QByteArray& bytes) {
        sha.addData(bytes);
        if (file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(fileName));
    };
    // A fixed seed makes every run write the same rows, so file sizes and compression ratios
    // repeat from run to run.
    QRandomGenerator random(2016);
    QByteArray chunk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<JPK xmlns=\"http://jpk.mf.gov.pl/wzor/2017/11/13/1113/\">\n  <Naglowek>\n"
                       "    <KodFormularza kodSystemowy=\"JPK_VAT (3)\" wersjaSchemy=\"1-1\">JPK_VAT</KodFormularza>\n"
                       "  </Naglowek>\n";
    const QByteArray end = "</JPK>\n";
    qint64 written = 0;
    // A row is added only while that row (taken as at most 400 bytes) and the closing tag would
    // still fit, so the file stays just under size; for size 1048576 the loop stops once written
    // plus buffered bytes reach 1048576 - 407.
    for (qint64 row = 1; written + chunk.size() + 400 + end.size() < size; ++row) {
        chunk += "  <SprzedazWiersz><LpSprzedazy>" + QByteArray::number(row) + "</LpSprzedazy><NrKontrahenta>"
                 + QByteArray::number(random.bounded(1000000000u)) + "</NrKontrahenta><NazwaKontrahenta>Kontrahent "
                 + QByteArray::number(random.bounded(5000u)) + " sp. z o.o.</NazwaKontrahenta><DowodSprzedazy>FV/"
                 + QByteArray::number(row) + "/2016</DowodSprzedazy><K_19>" + QByteArray::number(random.bounded(100000u))
                 + "." + QByteArray::number(random.bounded(100u)) + "</K_19></SprzedazWiersz>\n";
        // Flushing past 1 MiB keeps memory small whatever size is asked for.
        if (chunk.size() > 1024 * 1024) {
            put(chunk);
            written += chunk.size();
            chunk.clear();
        }
    }
    put(chunk + end);
    return sha.result();
}
