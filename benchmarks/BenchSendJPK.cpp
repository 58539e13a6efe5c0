// Sends a generated JPK file through TKLSendJPK to the loopback gateway, which reassembles it and
// checks its SHA-256, and packs the same file alone; reports both times and the peak memory of
// the sending.
//   BenchSendJPK [size in MiB, default 1024] [work folder, default the temporary folder]
// The packing and the sending each run in a child process of their own, so the peak resident
// memory is theirs; the gateway runs in this process.
#include "benchmarks/BenchSupport.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "jpk/KLJPK.h"
#include "jpk/KLJPKInitUpload.h"
#include "platform/TCertStore.h"
#include "tests/support/LoopbackGateway.h"
#include "tests/support/TestPki.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The program's start-up for a child: its folder (with the gateway certificate) and settings.
void StartProgram(const QString& programDir)
{
    InitKalderFunParms(QDir(programDir).filePath(QStringLiteral("Vantor")), ProgramVersionNumber());
    ParamsInit();
}

int Pack(const QString& programDir, const QString& jpkFileName)
{
    StartProgram(programDir);
    QFile jpk(jpkFileName);
    if (!jpk.open(QIODevice::ReadOnly))
        return 2;
    TKLInitUploadWrk worker;
    QString sExc;
    if (worker.JPK().LoadFromStream(&jpk, QStringLiteral("JPK_VAT.xml"), sExc) != 0 || worker.CreateInitUpload(sExc) != 0) {
        std::fprintf(stderr, "packing failed: %s\n", qPrintable(sExc));
        return 1;
    }
    return 0;
}

int Send(const QString& programDir, const QString& jpkFileName, const QString& baseUrl, const QString& caFile,
         const QString& certHash)
{
    StartProgram(programDir);
    QFile jpk(jpkFileName);
    if (!jpk.open(QIODevice::ReadOnly))
        return 2;
    TKLSendJPK sender;
    sender.Params().SetServerTestAddr(baseUrl);
    sender.Params().SetHttpCaFile(caFile);
    sender.Params().CertHash = certHash;
    QString sExc;
    const TJPKSendResult result = sender.SendJPK(&jpk, QStringLiteral("JPK_VAT.xml"), sExc);
    std::printf("sending: %s, %lld parts\n", qPrintable(TSendJPKDetails::SendResult2Str(result)),
                static_cast<long long>(sender.PutBlobWrk().PartsToSendCount()));
    if (result != jpksrOK) {
        std::fprintf(stderr, "%s\n", qPrintable(sender.SendDetails().Details2String()));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--pack"))
        return Pack(args.at(2), args.at(3));
    if (args.size() == 7 && args.at(1) == QLatin1String("--send"))
        return Send(args.at(2), args.at(3), args.at(4), args.at(5), args.at(6));

    const qint64 sizeMiB = args.size() > 1 ? args.at(1).toLongLong() : 1024;
    const QString base = args.size() > 2 ? args.at(2) : QDir::tempPath();
    QTemporaryDir work(base + QStringLiteral("/vantor-bench-XXXXXX"));
    if (sizeMiB <= 0 || !work.isValid())
        qFatal("usage: BenchSendJPK [size in MiB] [work folder]");
    // Settings, certificate store and temporary files of this process and its children stay in
    // the work folder, never in the user's own.
    for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "VANTOR_REGISTRY_DIR"}) {
        const QString folder = work.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(folder);
        qputenv(name, QFile::encodeName(folder));
    }
    const QString programDir = work.filePath(QStringLiteral("program"));
    QDir().mkpath(programDir);

    TLoopbackGateway gateway;
    gateway.SetKeepJpk(false);
    gateway.InstallGatewayCert(programDir);
    const TTestChain chain = TTestChain::Make();
    gateway.SetTrustedSignerCa(chain.Root.CertPem() + chain.Intermediate.CertPem());
    QDir().mkpath(TCertStore::StoreFolder(QStringLiteral("MY")));
    TTestCertificate::WriteFile(TCertStore::StoreFolder(QStringLiteral("MY")) + QStringLiteral("/podpis.p12"),
                                chain.Leaf.Pkcs12(QString()));
    gateway.Start();

    const QString jpk = work.filePath(QStringLiteral("JPK_VAT.xml"));
    const QByteArray sha = GenerateJPK(jpk, sizeMiB * 1024 * 1024);
    const qint64 size = QFileInfo(jpk).size();
    std::printf("JPK file: %lld bytes\n", static_cast<long long>(size));

    const QString self = QCoreApplication::applicationFilePath();
    const TRunFigures pack = RunChildOrDie({self, QStringLiteral("--pack"), programDir, jpk});
    const TRunFigures send = RunChildOrDie({self, QStringLiteral("--send"), programDir, jpk, gateway.BaseUrl(), gateway.CaFile(),
                                       QString::fromLatin1(chain.Leaf.Sha1Hex())});
    const TLoopbackGateway::TUpload upload = gateway.LastUpload();
    if (!upload.Finished || upload.Length != size || upload.Sha256 != sha)
        qFatal("the gateway did not reassemble the JPK");
    std::printf("packing alone (zip, split, AES, InitUpload): %.2f s, peak memory %.1f MiB\n", pack.Seconds, pack.PeakKiB / 1024.0);
    std::printf("sending (packing, signing, InitUploadSigned, the parts, FinishUpload): %.2f s, peak memory %.1f MiB\n",
                send.Seconds, send.PeakKiB / 1024.0);
    std::printf("the gateway reassembled %lld bytes with the document's SHA-256\n", static_cast<long long>(upload.Length));
    const bool ok = send.PeakKiB < 128 * 1024;
    std::printf("%s (peak memory target: under 128 MiB)\n", ok ? "within target" : "OUTSIDE TARGET");
    return ok ? 0 : 1;
}
