// Validates a generated JPK_V7M (2) file of 1 MiB and one of the given size against the official
// schema and reports the peak memory of each; the validation streams the document, so the big
// file must not need noticeably more memory than the small one.
//   BenchXmlValidator [size in MiB, default 512] [work folder, default the temporary folder]
// Each validation runs in a child process of its own, so its peak resident memory is its own.
// Exits with 1 when a file is not found valid or the big file needs more than MaxGrowthKiB more.
#include "benchmarks/BenchSupport.h"
#include "foundation/KalderXmlValidator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr long MaxGrowthKiB = 32 * 1024;

QString SchemasDir()
{
    return QDir::cleanPath(QStringLiteral(VANTOR_SHARED_DIR "/schemas"));
}

// A valid JPK_V7M of about the given size: the schema check must get through all of it.
void GenerateValidJPK(const QString& fileName, qint64 size)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(fileName));
    QByteArray chunk =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<JPK xmlns=\"http://crd.gov.pl/wzor/2021/12/27/11148/\">\n  <Naglowek>\n"
        "    <KodFormularza kodSystemowy=\"JPK_V7M (2)\" wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza>\n"
        "    <WariantFormularza>2</WariantFormularza>\n    <DataWytworzeniaJPK>2022-02-10T09:30:47Z</DataWytworzeniaJPK>\n"
        "    <CelZlozenia poz=\"P_7\">1</CelZlozenia>\n    <KodUrzedu>1471</KodUrzedu>\n"
        "    <Rok>2022</Rok>\n    <Miesiac>1</Miesiac>\n  </Naglowek>\n"
        "  <Podmiot1 rola=\"Podatnik\"><OsobaNiefizyczna><NIP>5260250274</NIP><PelnaNazwa>Kalder S.A.</PelnaNazwa>"
        "<Email>biuro@example.pl</Email></OsobaNiefizyczna></Podmiot1>\n  <Ewidencja>\n";
    const QByteArray end = "    <SprzedazCtrl><LiczbaWierszySprzedazy>1</LiczbaWierszySprzedazy><PodatekNalezny>0.00</PodatekNalezny>"
                           "</SprzedazCtrl>\n    <ZakupCtrl><LiczbaWierszyZakupow>0</LiczbaWierszyZakupow>"
                           "<PodatekNaliczony>0.00</PodatekNaliczony></ZakupCtrl>\n  </Ewidencja>\n</JPK>\n";
    qint64 written = 0;
    qint64 row = 0;
    for (;;) {
        const QByteArray number = QByteArray::number(++row);
        const QByteArray line = "    <SprzedazWiersz><LpSprzedazy>" + number
                                + "</LpSprzedazy><NrKontrahenta>5260250274</NrKontrahenta><NazwaKontrahenta>Kontrahent "
                                + number + " sp. z o.o.</NazwaKontrahenta><DowodSprzedazy>FV/" + number
                                + "/2022</DowodSprzedazy><DataWystawienia>2022-01-05</DataWystawienia><K_19>"
                                + QByteArray::number(row % 100000) + ".00</K_19><K_20>23.00</K_20></SprzedazWiersz>\n";
        if (written + chunk.size() + line.size() + end.size() > size)
            break;
        chunk += line;
        if (chunk.size() > 1024 * 1024) {
            if (file.write(chunk) != chunk.size())
                qFatal("cannot write %s", qPrintable(fileName));
            written += chunk.size();
            chunk.clear();
        }
    }
    chunk += end;
    if (file.write(chunk) != chunk.size() || !file.flush())
        qFatal("cannot write %s", qPrintable(fileName));
}

int ValidateOne(const QString& fileName)
{
    TKLXMLSAXValidator validator;
    validator.SetCatalogFile(SchemasDir() + QStringLiteral("/catalog.xml"));
    QString sExc;
    const TKLXMLValidateResult result = validator.Validate(
        fileName, fsPath, SchemasDir() + QStringLiteral("/Schemat_JPK_V7M(2)_v1-0E.xsd"), fsPath, sExc);
    if (result != vrXMLValid) {
        std::fprintf(stderr, "result %d: %s\n", int(result), qPrintable(sExc));
        for (const auto& record : validator.ParseErrList()) {
            std::fprintf(stderr, "  %d:%d %s\n", record->Line, record->LinePos, qPrintable(record->ErrorMessage));
            break;
        }
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--validate"))
        return ValidateOne(arguments.at(2));

    const qint64 sizeMiB = arguments.size() > 1 ? arguments.at(1).toLongLong() : 512;
    QTemporaryDir work(arguments.size() > 2 ? arguments.at(2) + QStringLiteral("/bench-XXXXXX")
                                            : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (sizeMiB <= 0 || !work.isValid())
        qFatal("usage: BenchXmlValidator [size in MiB] [work folder]");
    const QString small = work.filePath(QStringLiteral("small.xml"));
    const QString big = work.filePath(QStringLiteral("big.xml"));
    GenerateValidJPK(small, 1024 * 1024);
    GenerateValidJPK(big, sizeMiB * 1024 * 1024);

    const QString self = app.applicationFilePath();
    const TRunFigures smallRun = RunChild({self, QStringLiteral("--validate"), small});
    const TRunFigures bigRun = RunChild({self, QStringLiteral("--validate"), big});
    std::printf("file        size MiB   seconds   MiB/s   peak KiB   valid\n");
    std::printf("small       %8.1f  %8.2f  %6.1f  %9ld   %s\n", 1.0, smallRun.Seconds, 1.0 / smallRun.Seconds,
                smallRun.PeakKiB, (smallRun.ExitCode == 0) ? "yes" : "NO");
    std::printf("big         %8.1f  %8.2f  %6.1f  %9ld   %s\n", double(sizeMiB), bigRun.Seconds,
                double(sizeMiB) / bigRun.Seconds, bigRun.PeakKiB, (bigRun.ExitCode == 0) ? "yes" : "NO");
    const long growth = bigRun.PeakKiB - smallRun.PeakKiB;
    std::printf("peak memory growth: %ld KiB (limit %ld KiB)\n", growth, MaxGrowthKiB);
    return (smallRun.ExitCode == 0) && (bigRun.ExitCode == 0) && growth <= MaxGrowthKiB ? 0 : 1;
}
