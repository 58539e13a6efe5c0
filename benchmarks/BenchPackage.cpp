// Packs a generated JPK file (zip, split, AES) and, over the same file, runs `zip -4` followed by
// `openssl enc -aes-256-cbc`; reports the time ratio and the peak memory of both.
//   BenchPackage [size in MiB, default 1024] [work folder, default the temporary folder]
// Each side runs in a child process of its own, so its peak resident memory is its own.
#include "benchmarks/BenchSupport.h"
#include "jpk/JPKMetaDataClasses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr qint64 PartSize = 62914560;

// With withDocument the InitUpload document is built too: the JPK is read once more for its form
// code and SHA-256, and every part for its MD5.
int Pack(const QString& jpkFileName, bool withDocument)
{
    QFile jpk(jpkFileName);
    if (!jpk.open(QIODevice::ReadOnly))
        return 2;
    try {
        TScrambler scrambler;
        scrambler.SetParamsAES();
        TFileParts parts;
        PackJPK(jpk, QStringLiteral("JPK_VAT.xml"), PartSize, scrambler, parts);
        if (withDocument) {
            TJPKMetadata metadata;
            metadata.Build(parts, jpk, QString(344, QLatin1Char('A')), QString::fromLatin1(scrambler.AESIV().toBase64()),
                           QString::number(parts.Count()), QStringLiteral("JPK_VAT.xml"));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--pack"))
        return Pack(args.at(2), false);
    if (args.size() == 3 && args.at(1) == QLatin1String("--document"))
        return Pack(args.at(2), true);

    const qint64 sizeMiB = args.size() > 1 ? args.at(1).toLongLong() : 1024;
    const QString base = args.size() > 2 ? args.at(2) : QDir::tempPath();
    QTemporaryDir work(base + QStringLiteral("/vantor-bench-XXXXXX"));
    if (sizeMiB <= 0 || !work.isValid())
        qFatal("usage: BenchPackage [size in MiB] [work folder]");
    // Our package's temporary files go where the tools write theirs.
    qputenv("TMPDIR", QFile::encodeName(work.path()));
    const QString jpk = work.filePath(QStringLiteral("JPK_VAT.xml"));
    (void)GenerateJPK(jpk, sizeMiB * 1024 * 1024);
    std::printf("JPK file: %lld bytes\n", static_cast<long long>(QFileInfo(jpk).size()));

    const QString zipFile = work.filePath(QStringLiteral("cli.zip"));
    const QStringList zipCommand{QStringLiteral("zip"), QStringLiteral("-4"), QStringLiteral("-q"), QStringLiteral("-j"),
                                 zipFile, jpk};
    const QStringList encCommand{QStringLiteral("openssl"), QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"),
                                 QStringLiteral("-K"), QString(64, QLatin1Char('3')), QStringLiteral("-iv"),
                                 QString(32, QLatin1Char('3')), QStringLiteral("-in"), zipFile, QStringLiteral("-out"),
                                 work.filePath(QStringLiteral("cli.zip.aes"))};
    const QStringList packCommand{QCoreApplication::applicationFilePath(), QStringLiteral("--pack"), jpk};

    // Two rounds, alternating, best time of each side: the first read of the file warms the cache.
    TRunFigures best[2] = {{1e300, 0}, {1e300, 0}};
    for (int round = 0; round < 2; ++round) {
        QFile::remove(zipFile);
        const TRunFigures zipRun = RunChildOrDie(zipCommand);
        const TRunFigures encRun = RunChildOrDie(encCommand);
        const TRunFigures tools{zipRun.Seconds + encRun.Seconds, std::max(zipRun.PeakKiB, encRun.PeakKiB)};
        const TRunFigures ours = RunChildOrDie(packCommand);
        std::printf("round %d: tools %.2f s (zip %.2f s, openssl %.2f s), package %.2f s\n", round + 1, tools.Seconds,
                    zipRun.Seconds, encRun.Seconds, ours.Seconds);
        if (tools.Seconds < best[0].Seconds)
            best[0].Seconds = tools.Seconds;
        best[0].PeakKiB = std::max(best[0].PeakKiB, tools.PeakKiB);
        if (ours.Seconds < best[1].Seconds)
            best[1].Seconds = ours.Seconds;
        best[1].PeakKiB = std::max(best[1].PeakKiB, ours.PeakKiB);
    }
    std::printf("archive: %lld bytes\n", static_cast<long long>(QFileInfo(zipFile).size()));
    std::printf("zip -4 + openssl enc: %.2f s, peak memory %.1f MiB\n", best[0].Seconds, best[0].PeakKiB / 1024.0);
    std::printf("package:              %.2f s, peak memory %.1f MiB\n", best[1].Seconds, best[1].PeakKiB / 1024.0);
    const TRunFigures document = RunChildOrDie({QCoreApplication::applicationFilePath(), QStringLiteral("--document"), jpk});
    std::printf("package + InitUpload document (for information): %.2f s, peak memory %.1f MiB\n", document.Seconds,
                document.PeakKiB / 1024.0);
    const double ratio = best[1].Seconds / best[0].Seconds;
    std::printf("time ratio package / tools: %.2f (target at most 1.20)\n", ratio);
    const bool ok = ratio <= 1.2 && best[1].PeakKiB < 64 * 1024 && document.PeakKiB < 64 * 1024;
    std::printf("%s\n", ok ? "within target" : "OUTSIDE TARGET");
    return ok ? 0 : 1;
}
