/*
 * Tests the JPK upload package: hashing a stream, splitting a zip archive into numbered parts,
 * drawing the AES key and IV, encrypting the parts, wrapping the key with a gateway certificate
 * and building the InitUpload metadata document. Each test gets a fresh TTestEnvironment in init,
 * and that environment's "tmp" folder is exported as TMPDIR. Every temporary file the package code
 * makes can therefore be listed, and each must be gone once the parts list is cleared. Results are
 * read back with outside tools (openssl, unzip and xmllint) run through Run. The calls follow this
 * order: SetParamsAES, then PackJPK or SplitIntoParts with Encrypt2AES, then Encrypt2RSA, then
 * TJPKMetadata::Build.
 */
#include "jpk/JPKMetaDataClasses.h"
#include "foundation/KalderFunParms.h"
#include "foundation/Params.h"
#include "tests/support/TestPki.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QXmlStreamReader>

class TestJPKMetaDataClasses : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void StreamHashMatchesKnownVectors_data();
    void StreamHashMatchesKnownVectors();
    void SplitCutsTheArchiveIntoNumberedParts_data();
    void SplitCutsTheArchiveIntoNumberedParts();
    void KeysAreFreshDigitsForEverySending();
    void EncryptedPartsArePaddedToTheBlock_data();
    void EncryptedPartsArePaddedToTheBlock();
    void PackageReversesToTheOriginalJPK_data();
    void PackageReversesToTheOriginalJPK();
    void FailedPackLeavesNoFilesAndNoParts();
    void InitUploadValidatesAndDescribesTheFiles();
    void WrapFollowsTheSelectedGateway();
    void NamespaceComesFromTheSetting();
    void InitUploadRefusesJPKItCannotDescribe_data();
    void InitUploadRefusesJPKItCannotDescribe();

private:
    // Made fresh for each test and holds the folders the test creates; cleanup drops it after
    // TMPDIR is unset.
    std::unique_ptr<TTestEnvironment> fEnv;
    // The folder exported as TMPDIR; tests compare its listing with an empty list to show that the
    // package code removed its files.
    QString fTempDir;
};

namespace {

// Outcome of one tool run; ExitCode stays -1 when the process did not exit normally.
struct TToolResult
{
    int ExitCode = -1;
    QByteArray Output;
    QByteArray Errors;
};

// Starts program with args, writes input to its standard input and closes that channel so a tool
// reading stdin sees the end, then waits up to five minutes. Each environment entry is
// "NAME=value", split at the first '=' so a value may hold further '=' signs, and is added on top
// of the system environment. A program that cannot start within 30 seconds aborts the whole test
// run through qFatal.
TToolResult Run(const QString& program, const QStringList& args, const QByteArray& input = {},
                const QStringList& environment = {})
{
    QProcess process;
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(env);
    }
    process.start(program, args);
    if (!process.waitForStarted(30000))
        qFatal("cannot start %s", qPrintable(program));
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(300000);
    // A crashed process reports -1 here instead of an exit code.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// A JPK-shaped file of about the given size; its rows vary, so it does not shrink to nothing.
QByteArray MakeJPK(qsizetype approximateSize, quint32 seed = 7)
{
    // The fixed seed gives the same bytes on every run for the same size and seed.
    QRandomGenerator random(seed);
    QByteArray jpk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<JPK xmlns=\"http://jpk.mf.gov.pl/wzor/2017/11/13/1113/\">\n"
                     "  <Naglowek>\n"
                     "    <KodFormularza kodSystemowy=\"JPK_VAT (3)\" wersjaSchemy=\"1-1\">JPK_VAT</KodFormularza>\n"
                     "    <WariantFormularza>3</WariantFormularza>\n"
                     "  </Naglowek>\n";
    int row = 0;
    // Rows are appended until the size is reached, so the result exceeds approximateSize by at
    // most one row.
    while (jpk.size() < approximateSize) {
        jpk += "  <SprzedazWiersz><LpSprzedazy>" + QByteArray::number(++row) + "</LpSprzedazy><NrKontrahenta>"
               + QByteArray::number(random.bounded(1000000000u)) + "</NrKontrahenta><K_19>"
               + QByteArray::number(random.bounded(100000u)) + "." + QByteArray::number(random.bounded(100u))
               + "</K_19></SprzedazWiersz>\n";
    }
    jpk += "</JPK>\n";
    return jpk;
}

// Creates or truncates fileName and sets its length to size, so a new file reads as zeros. The
// tests also use it to shrink an archive that has already been split.
void MakeSparseFile(const QString& fileName, qint64 size)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        qFatal("cannot make %s", qPrintable(fileName));
}

// Fails every read once the given number of bytes has been handed out.
class TFailingBuffer : public QBuffer
{
public:
    TFailingBuffer(QByteArray* data, qint64 failAfter) : QBuffer(data), fFailAfter(failAfter) {}

protected:
    // Clipping maxSize stops a read exactly at fFailAfter, so everything before it is delivered
    // and the next read returns -1. Example: with fFailAfter 102400, pos 100000 and a request of
    // 16384, the read gives 2400 bytes and the read after it fails.
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (pos() >= fFailAfter)
            return -1;
        return QBuffer::readData(data, std::min(maxSize, fFailAfter - pos()));
    }

private:
    qint64 fFailAfter;
};

// Serialises the metadata document, or returns empty bytes when XML().Intf() is false. The tests
// treat empty bytes as "no document", after Clear or after a failed Build.
QByteArray DocumentBytes(TJPKMetadata& metadata)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (metadata.XML().Intf())
        metadata.XML().SaveToStream(buffer);
    return bytes;
}

// Returns only the names, not the paths, of every entry directly in dir, hidden ones included;
// subfolders are listed but not entered.
QStringList FilesBelow(const QString& dir)
{
    QStringList files;
    const auto entries = QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries)
        files << entry.fileName();
    return files;
}

} // namespace

void TestJPKMetaDataClasses::init()
{
    fEnv = std::make_unique<TTestEnvironment>();
    // Every temporary file of the package goes below the test's own folder, where it can be seen.
    fTempDir = fEnv->NewFolder(QStringLiteral("tmp"));
    // QDir::tempPath reads TMPDIR on Unix, so the package's temporary files land here.
    qputenv("TMPDIR", QFile::encodeName(fTempDir));
}

void TestJPKMetaDataClasses::cleanup()
{
    // AppParams is global; resetting it keeps a setting made in one test from reaching the next.
    AppParams.reset();
    qunsetenv("TMPDIR");
    fEnv.reset();
}

void TestJPKMetaDataClasses::StreamHashMatchesKnownVectors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    // Standard MD5 and SHA-256 vectors for the empty input and "abc", written as the Base64 of the
    // digest, which is the form ComputeStreamHash returns.
    QTest::newRow("MD5 empty") << QByteArray() << int(hkMD5) << "1B2M2Y8AsgTpgAmY7PhCfg==";
    QTest::newRow("MD5 abc") << QByteArray("abc") << int(hkMD5) << "kAFQmDzST7DWlj99KOF/cg==";
    QTest::newRow("SHA-256 empty") << QByteArray() << int(hkSHA256) << "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
    QTest::newRow("SHA-256 abc") << QByteArray("abc") << int(hkSHA256) << "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
    // Over several read pieces, checked against another implementation.
    const QByteArray big = MakeJPK(3 * 1024 * 1024 + 17);
    QTest::newRow("SHA-256 3 MiB") << big << int(hkSHA256)
                                   << QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toBase64());
}

void TestJPKMetaDataClasses::StreamHashMatchesKnownVectors()
{
    QFETCH(QByteArray, content);
    QFETCH(int, kind);
    QFETCH(QString, expected);
    QBuffer stream(&content);
    QVERIFY(stream.open(QIODevice::ReadOnly));
    stream.seek(stream.size());  // the hash covers the whole content wherever the stream stands
    QCOMPARE(ComputeStreamHash(stream, kind), expected);
}

void TestJPKMetaDataClasses::SplitCutsTheArchiveIntoNumberedParts_data()
{
    QTest::addColumn<qint64>("archiveSize");
    QTest::addColumn<qint64>("partSize");
    QTest::addColumn<QList<qint64>>("expectedSizes");
    QTest::addColumn<QString>("lastName");
    // 60 MiB.
    const qint64 defaultSize = 62914560;
    QTest::newRow("under one part") << qint64(1000) << defaultSize << QList<qint64>{1000} << "JPK_VAT.xml.zip.001";
    // An archive that fills its last part exactly still gets one more, empty part. The part count
    // is size / partSize + 1, and the last part holds the remainder. Example: 62914560 / 62914560
    // = 1, so the parts are 62914560 and 0 bytes.
    QTest::newRow("exactly one part") << defaultSize << defaultSize << QList<qint64>{defaultSize, 0} << "JPK_VAT.xml.zip.002";
    QTest::newRow("one byte over") << defaultSize + 1 << defaultSize << QList<qint64>{defaultSize, 1} << "JPK_VAT.xml.zip.002";
    QTest::newRow("empty archive") << qint64(0) << defaultSize << QList<qint64>{0} << "JPK_VAT.xml.zip.001";
    QList<qint64> ones(1000, 1);
    ones << 0;
    // 1000 one-byte parts plus the empty one make 1001; numbers are padded to three digits but not
    // cut, so the last name ends in ".1001".
    QTest::newRow("numbers past 999 keep all their digits") << qint64(1000) << qint64(1) << ones << "JPK_VAT.xml.zip.1001";
}

void TestJPKMetaDataClasses::SplitCutsTheArchiveIntoNumberedParts()
{
    QFETCH(qint64, archiveSize);
    QFETCH(qint64, partSize);
    QFETCH(QList<qint64>, expectedSizes);
    QFETCH(QString, lastName);
    const QString archive = fEnv->NewFolder(QStringLiteral("zip")) + QStringLiteral("/a.zip");
    MakeSparseFile(archive, archiveSize);
    TFileParts parts;
    SplitIntoParts(archive, parts, partSize, QStringLiteral("JPK_VAT.xml"));
    QCOMPARE(parts.Count(), expectedSizes.size());
    qint64 offset = 0;
    for (qsizetype i = 0; i < parts.Count(); ++i) {
        // Parts lie back to back: each Offset is the sum of the sizes before it, and OpenStream
        // exposes exactly Size bytes of the archive.
        QCOMPARE(parts[i].Size(), expectedSizes.at(i));
        QCOMPARE(parts[i].Offset(), offset);
        QCOMPARE(parts.IndexOf(&parts[i]), i);
        offset += parts[i].Size();
        QCOMPARE(parts[i].OpenStream()->size(), expectedSizes.at(i));
    }
    QCOMPARE(parts[0].PartName(), QStringLiteral("JPK_VAT.xml.zip.001"));
    QCOMPARE(parts[parts.Count() - 1].PartName(), lastName);
}

// SetParamsAES draws a 32-character key and a 16-character IV made only of ASCII digits,
// separately for each TScrambler and again on each call.
void TestJPKMetaDataClasses::KeysAreFreshDigitsForEverySending()
{
    TScrambler first;
    TScrambler second;
    first.SetParamsAES();
    second.SetParamsAES();
    const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    QCOMPARE(first.AESKey().size(), 32);
    QCOMPARE(first.AESIV().size(), 16);
    QVERIFY(digits.match(QString::fromLatin1(first.AESKey())).hasMatch());
    QVERIFY(digits.match(QString::fromLatin1(first.AESIV())).hasMatch());
    QVERIFY(first.AESKey() != second.AESKey());
    QVERIFY(first.AESIV() != second.AESIV());
    // Redrawing replaces the values instead of lengthening them.
    const QByteArray before = first.AESKey();
    first.SetParamsAES();
    QCOMPARE(first.AESKey().size(), 32);
    QVERIFY(first.AESKey() != before);

    // Every digit turns up at every position over many draws: no digit is left out.
    QList<QSet<char>> seen(32);
    for (int i = 0; i < 200; ++i) {
        TScrambler scrambler;
        scrambler.SetParamsAES();
        for (int j = 0; j < 32; ++j)
            seen[j].insert(scrambler.AESKey().at(j));
    }
    for (const QSet<char>& position : std::as_const(seen))
        QCOMPARE(position.size(), 10);
}

void TestJPKMetaDataClasses::EncryptedPartsArePaddedToTheBlock_data()
{
    QTest::addColumn<qint64>("archiveSize");
    QTest::addColumn<qint64>("partSize");
    QTest::addColumn<QList<qint64>>("expectedSizes");
    // Encryption rounds each part up to the 16-byte block: 1000 = 62·16 + 8 becomes 63·16 = 1008.
    QTest::newRow("1000 bytes") << qint64(1000) << qint64(62914560) << QList<qint64>{1008};
    // 64 bytes in 32-byte parts split into 32, 32 and an empty part. Each whole-block part gains a
    // full 16-byte block, giving 48 and 48, and the empty part becomes 16.
    QTest::newRow("a block multiple gets a whole padding block") << qint64(64) << qint64(32) << QList<qint64>{48, 48, 16};
}

void TestJPKMetaDataClasses::EncryptedPartsArePaddedToTheBlock()
{
    QFETCH(qint64, archiveSize);
    QFETCH(qint64, partSize);
    QFETCH(QList<qint64>, expectedSizes);
    const QString archive = fEnv->NewFolder(QStringLiteral("zip")) + QStringLiteral("/a.zip");
    MakeSparseFile(archive, archiveSize);
    TFileParts zipParts;
    SplitIntoParts(archive, zipParts, partSize, QStringLiteral("JPK.xml"));
    TScrambler scrambler;
    // Encrypt2AES refuses to run before SetParamsAES has drawn a key and IV.
    QVERIFY_THROWS_EXCEPTION(EKLPackageError, scrambler.Encrypt2AES(zipParts, *std::make_unique<TFileParts>()));
    scrambler.SetParamsAES();
    TFileParts aesParts;
    scrambler.Encrypt2AES(zipParts, aesParts);
    QCOMPARE(aesParts.Count(), expectedSizes.size());
    for (qsizetype i = 0; i < aesParts.Count(); ++i) {
        QCOMPARE(aesParts[i].Size(), expectedSizes.at(i));
        QCOMPARE(QFileInfo(aesParts[i].FileName()).size(), expectedSizes.at(i));
        // Encrypted parts keep the order and names of the zip parts, with ".aes" added.
        QCOMPARE(aesParts[i].PartName(), zipParts[i].PartName() + QStringLiteral(".aes"));
        // Private to the user: the folder of the parts is 0700.
        QCOMPARE(QFileInfo(QFileInfo(aesParts[i].FileName()).path()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFileDevice::Permissions());
    }
    // Clearing the encrypted parts deletes their files and their folder, leaving TMPDIR empty.
    aesParts.Clear();
    QCOMPARE(FilesBelow(fTempDir), QStringList());
}

void TestJPKMetaDataClasses::PackageReversesToTheOriginalJPK_data()
{
    QTest::addColumn<QByteArray>("jpk");
    QTest::addColumn<qint64>("partSize");
    QTest::addColumn<bool>("exactMultiple");
    QTest::newRow("under one part") << MakeJPK(200 * 1024) << qint64(62914560) << false;
    QTest::newRow("several parts") << MakeJPK(400 * 1024) << qint64(16 * 1024) << false;
    // partSize 0 in this row is replaced below with a divisor of the real archive size.
    QTest::newRow("archive an exact multiple of the part") << MakeJPK(300 * 1024) << qint64(0) << true;
}

void TestJPKMetaDataClasses::PackageReversesToTheOriginalJPK()
{
    QFETCH(QByteArray, jpk);
    QFETCH(qint64, partSize);
    QFETCH(bool, exactMultiple);
    const QString work = fEnv->NewFolder(QStringLiteral("work"));
    QBuffer jpkStream(&jpk);
    QVERIFY(jpkStream.open(QIODevice::ReadOnly));
    // Zips the JPK once to learn the archive size, then uses archiveSize / d for the first d from
    // 5 down to 2 that divides it, or the whole size if none does. Example: a 3000-byte archive
    // takes d = 5 and 600-byte parts, which gives five full parts and an empty sixth.
    if (exactMultiple) {
        // Deflate is deterministic: the archive of the same bytes has the same size again.
        ZipJPK(jpkStream, QStringLiteral("JPK_VAT.xml"), work + QStringLiteral("/probe.zip"));
        const qint64 archiveSize = QFileInfo(work + QStringLiteral("/probe.zip")).size();
        partSize = archiveSize;
        for (qint64 divisor = 5; divisor >= 2; --divisor) {
            if (archiveSize % divisor == 0) {
                partSize = archiveSize / divisor;
                break;
            }
        }
    }

    // The gateway's key pair, made for this run, installed where the program looks for it.
    const TTestCertificate gateway = TTestCertificate::Make({});
    const QString programDir = fEnv->NewFolder(QStringLiteral("program"));
    QVERIFY(QDir(programDir).mkpath(QStringLiteral("Cert")));
    // The certificate goes where the program looks for gateway 0 below programDir; the private key
    // stays in the work folder for openssl.
    TTestCertificate::WriteFile(GatewayCertFileName(0, programDir), gateway.CertPem());
    const QString privateKey = work + QStringLiteral("/gateway.key");
    TTestCertificate::WriteFile(privateKey, gateway.KeyPem());

    TScrambler scrambler;
    scrambler.SetParamsAES();
    TFileParts aesParts;
    PackJPK(jpkStream, QStringLiteral("JPK_VAT.xml"), partSize, scrambler, aesParts);
    scrambler.Encrypt2RSA(GatewayCertFileName(0, programDir));
    // 344 Base64 characters carry 256 bytes, one RSA block holding the wrapped key.
    QCOMPARE(scrambler.EncodeAESKey().size(), 344);
    // Only the encrypted parts remain among the temporary files; the archive is gone.
    QCOMPARE(FilesBelow(fTempDir).size(), 1);
    QCOMPARE(FilesBelow(QFileInfo(aesParts[0].FileName()).path()).size(), aesParts.Count());

    // Reverse with the openssl and unzip tools only: unwrap the key, decrypt and join the parts.
    const TToolResult key = Run(QStringLiteral("openssl"),
                                {QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"), privateKey,
                                 QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:pkcs1")},
                                QByteArray::fromBase64(scrambler.EncodeAESKey().toLatin1()));
    // The PKCS#1 unwrap must give back exactly the 32 key bytes.
    QCOMPARE(key.ExitCode, 0);
    QCOMPARE(key.Output.size(), 32);
    const QByteArray iv = scrambler.AESIV();
    QByteArray archive;
    for (qsizetype i = 0; i < aesParts.Count(); ++i) {
        QCOMPARE(aesParts[i].PartName(), QStringLiteral("JPK_VAT.xml.zip.%1.aes").arg(i + 1, 3, 10, QLatin1Char('0')));
        QCOMPARE(aesParts[i].Size() % 16, 0);
        // Padding adds at most one block, so no encrypted part exceeds partSize + 16.
        QVERIFY(aesParts[i].Size() <= partSize + 16);
        const TToolResult plain = Run(QStringLiteral("openssl"),
                                      {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                                       QStringLiteral("-K"), QString::fromLatin1(key.Output.toHex()), QStringLiteral("-iv"),
                                       QString::fromLatin1(iv.toHex()), QStringLiteral("-in"), aesParts[i].FileName()});
        QCOMPARE(plain.ExitCode, 0);
        // Every part except the last must decrypt to exactly partSize bytes.
        if (i + 1 < aesParts.Count())
            QCOMPARE(plain.Output.size(), partSize);
        archive += plain.Output;
    }
    if (exactMultiple) {
        QVERIFY(aesParts.Count() >= 2);
        QCOMPARE(aesParts[aesParts.Count() - 1].Size(), 16);  // the empty last part: one padding block
        QCOMPARE(archive.size() % partSize, 0);
    } else if (partSize < archive.size()) {
        QVERIFY(aesParts.Count() > 2);
    } else {
        QCOMPARE(aesParts.Count(), 1);
    }
    const QString joined = work + QStringLiteral("/joined.zip");
    TTestCertificate::WriteFile(joined, archive);
    const TToolResult listing = Run(QStringLiteral("unzip"), {QStringLiteral("-Z"), QStringLiteral("-v"), joined});
    QCOMPARE(listing.ExitCode, 0);
    // The joined archive must be one deflated entry with no archive comment.
    QVERIFY2(listing.Output.contains("compression method:                             deflated"), listing.Output.constData());
    QVERIFY(listing.Output.contains("There is no zipfile comment."));
    const TToolResult names = Run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), joined});
    QCOMPARE(names.Output, QByteArray("JPK_VAT.xml\n"));
    const TToolResult content = Run(QStringLiteral("unzip"), {QStringLiteral("-p"), joined, QStringLiteral("JPK_VAT.xml")});
    QCOMPARE(content.ExitCode, 0);
    // A byte-for-byte match closes the round trip: zipping, splitting, encrypting, then
    // decrypting, joining and unzipping give back the JPK.
    QVERIFY(content.Output == jpk);

    aesParts.Clear();
    QCOMPARE(FilesBelow(fTempDir), QStringList());
}

void TestJPKMetaDataClasses::FailedPackLeavesNoFilesAndNoParts()
{
    QByteArray jpk = MakeJPK(300 * 1024);
    TScrambler scrambler;
    scrambler.SetParamsAES();
    TFileParts aesParts;
    {
        // Reads fail after 100 KiB of the 300 KiB JPK, partway through packing into 4096-byte
        // parts.
        TFailingBuffer failing(&jpk, 100 * 1024);
        QVERIFY(failing.open(QIODevice::ReadOnly));
        QVERIFY_THROWS_EXCEPTION(EKLPackageError, PackJPK(failing, QString(), 4096, scrambler, aesParts));
    }
    // A failed PackJPK leaves the output list empty and removes whatever it had written.
    QCOMPARE(aesParts.Count(), 0);
    QCOMPARE(FilesBelow(fTempDir), QStringList());

    // A part that vanishes before it is encrypted: the parts already written go too.
    const QString archive = fEnv->NewFolder(QStringLiteral("zip")) + QStringLiteral("/a.zip");
    // 10000 bytes in 4096-byte parts give parts of 4096, 4096 and 1808. Shrinking the archive to
    // 5000 bytes then leaves only 904 bytes of the second part and none of the third.
    MakeSparseFile(archive, 10000);
    TFileParts zipParts;
    SplitIntoParts(archive, zipParts, 4096, QStringLiteral("JPK.xml"));
    MakeSparseFile(archive, 5000);
    QVERIFY_THROWS_EXCEPTION(EKLPackageError, scrambler.Encrypt2AES(zipParts, aesParts));
    QCOMPARE(aesParts.Count(), 0);
    // At most one entry may remain in TMPDIR until the list is cleared, after which none does.
    QVERIFY(FilesBelow(fTempDir).size() <= 1);
    aesParts.Clear();
    QCOMPARE(FilesBelow(fTempDir), QStringList());
}

void TestJPKMetaDataClasses::InitUploadValidatesAndDescribesTheFiles()
{
    QByteArray jpk = MakeJPK(120 * 1024);
    QBuffer jpkStream(&jpk);
    QVERIFY(jpkStream.open(QIODevice::ReadOnly));
    TScrambler scrambler;
    scrambler.SetParamsAES();
    TFileParts aesParts;
    PackJPK(jpkStream, QStringLiteral("JPK_VAT.xml"), 2048, scrambler, aesParts);
    // The key is wrapped with a certificate from the shared test data.
    scrambler.Encrypt2RSA(SharedDir() + QStringLiteral("/gateway-certs/JPKMFKlucz.(T).pem"));
    // The IV goes into the document as Base64 text.
    const QString ivText = QString::fromLatin1(scrambler.AESIV().toBase64());

    TJPKMetadata metadata;
    QCOMPARE(metadata.Namespace(), QStringLiteral("http://e-dokumenty.mf.gov.pl"));
    // Build takes the encrypted parts, the original JPK stream, the wrapped key, the IV text, the
    // part count as text and the JPK file name.
    metadata.Build(aesParts, jpkStream, scrambler.EncodeAESKey(), ivText, QString::number(aesParts.Count()),
                   QStringLiteral("JPK_VAT.xml"));
    const QByteArray document = DocumentBytes(metadata);
    QVERIFY(document.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));

    const QString docFile = fEnv->NewFolder(QStringLiteral("doc")) + QStringLiteral("/InitUpload.xml");
    TTestCertificate::WriteFile(docFile, document);
    const TToolResult validation = Run(QStringLiteral("xmllint"),
                                       {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"),
                                        SharedDir() + QStringLiteral("/schemas/initupload.xsd"), docFile},
                                       {}, {QStringLiteral("XML_CATALOG_FILES=") + SharedDir() + QStringLiteral("/schemas/catalog.xml")});
    QVERIFY2(validation.ExitCode == 0, validation.Errors.constData());

    // Read the document back and hold every figure against the files themselves.
    QXmlStreamReader xml(document);
    // Walks the document with the element path as a stack. Text and attributes outside
    // FileSignature are stored under keys like "A/B/C" or "A/B/C@attr". The children of each
    // FileSignature go into that signature's own map, keyed by element name.
    QStringList path;
    QMap<QString, QString> values;
    QList<QMap<QString, QString>> signatures;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // Every element, not only the root, must lie in the document's namespace.
            QCOMPARE(xml.namespaceUri().toString(), QStringLiteral("http://e-dokumenty.mf.gov.pl"));
            path << xml.name().toString();
            if (xml.name() == QLatin1String("FileSignature"))
                signatures.emplaceBack();
            for (const QXmlStreamAttribute& attribute : xml.attributes())
                values[path.join(QLatin1Char('/')) + QLatin1Char('@') + attribute.name().toString()] = attribute.value().toString();
        } else if (xml.isEndElement()) {
            path.removeLast();
        } else if (xml.isCharacters() && !xml.isWhitespace()) {
            if (path.contains(QStringLiteral("FileSignature")))
                signatures.last()[path.last()] = xml.text().toString();
            else
                values[path.join(QLatin1Char('/'))] = xml.text().toString();
        }
    }
    QVERIFY(!xml.hasError());
    const QString doc = QStringLiteral("InitUpload/DocumentList/Document/");
    QCOMPARE(values.value(QStringLiteral("InitUpload/EncryptionKey")), scrambler.EncodeAESKey());
    QCOMPARE(values.value(doc + QStringLiteral("FormCode")), QStringLiteral("JPK_VAT"));
    // systemCode and schemaVersion are copied from the KodFormularza attributes in the JPK header.
    QCOMPARE(values.value(doc + QStringLiteral("FormCode@systemCode")), QStringLiteral("JPK_VAT (3)"));
    QCOMPARE(values.value(doc + QStringLiteral("FormCode@schemaVersion")), QStringLiteral("1-1"));
    QCOMPARE(values.value(doc + QStringLiteral("FileName")), QStringLiteral("JPK_VAT.xml"));
    // ContentLength and HashValue describe the original JPK: its byte count and the Base64 of its
    // SHA-256.
    QCOMPARE(values.value(doc + QStringLiteral("ContentLength")), QString::number(jpk.size()));
    QCOMPARE(values.value(doc + QStringLiteral("HashValue")),
             QString::fromLatin1(QCryptographicHash::hash(jpk, QCryptographicHash::Sha256).toBase64()));
    QCOMPARE(values.value(doc + QStringLiteral("FileSignatureList/Encryption/AES/IV")), ivText);
    QCOMPARE(QByteArray::fromBase64(ivText.toLatin1()), scrambler.AESIV());
    QCOMPARE(values.value(doc + QStringLiteral("FileSignatureList@filesNumber")), QString::number(aesParts.Count()));
    // 120 KiB of JPK in 2048-byte parts must give more than two parts, so the per-part checks
    // cover several signatures.
    QVERIFY(aesParts.Count() > 2);
    QCOMPARE(signatures.size(), aesParts.Count());
    // Each signature describes one encrypted file as written: its 1-based number, part name, size
    // on disk and the Base64 of its MD5.
    for (qsizetype i = 0; i < signatures.size(); ++i) {
        const QByteArray written = FileBytes(aesParts[i].FileName());
        QCOMPARE(signatures[i].value(QStringLiteral("OrdinalNumber")), QString::number(i + 1));
        QCOMPARE(signatures[i].value(QStringLiteral("FileName")), aesParts[i].PartName());
        QCOMPARE(signatures[i].value(QStringLiteral("ContentLength")), QString::number(written.size()));
        QCOMPARE(signatures[i].value(QStringLiteral("HashValue")),
                 QString::fromLatin1(QCryptographicHash::hash(written, QCryptographicHash::Md5).toBase64()));
    }

    // Another namespace setting puts the whole document there.
    metadata.SetNamespace(QStringLiteral("http://example.invalid/gateway"));
    metadata.Build(aesParts, jpkStream, scrambler.EncodeAESKey(), ivText, QStringLiteral("1"), QStringLiteral("JPK_VAT.xml"));
    QVERIFY(DocumentBytes(metadata).contains("<InitUpload xmlns=\"http://example.invalid/gateway\">"));
    // Clear drops the document, so DocumentBytes finds no XML and returns empty bytes.
    metadata.Clear();
    QVERIFY(DocumentBytes(metadata).isEmpty());
}

void TestJPKMetaDataClasses::WrapFollowsTheSelectedGateway()
{
    const QString programDir = fEnv->NewFolder(QStringLiteral("program"));
    InitKalderFunParms(programDir + QStringLiteral("/Vantor"));
    AppParams = std::make_unique<TAppParams>(apstReg, QString());
    DeclareParams(*AppParams, AppParamDefaults());
    TScrambler scrambler;
    scrambler.SetParamsAES();
    // Without a file name, Encrypt2RSA looks for certificates in a "Cert" folder of programDir,
    // which does not exist yet.
    QVERIFY_THROWS_EXCEPTION(EKLRSAError, scrambler.Encrypt2RSA());  // no "Cert" folder

    QVERIFY(QDir(programDir).mkpath(QStringLiteral("Cert")));
    const QString keys = fEnv->NewFolder(QStringLiteral("keys"));
    // One key pair per gate: the certificate goes to Cert as JPKMFKlucz.(gate).pem, and the
    // private key is kept apart in keys.
    for (const QString& gate : {QStringLiteral("T"), QStringLiteral("P")}) {
        const TTestCertificate certificate = TTestCertificate::Make({});
        TTestCertificate::WriteFile(programDir + QStringLiteral("/Cert/JPKMFKlucz.(%1).pem").arg(gate), certificate.CertPem());
        TTestCertificate::WriteFile(keys + QStringLiteral("/%1.key").arg(gate), certificate.KeyPem());
    }
    // Decrypts the current wrapped key with one gate's private key; the test expects empty output
    // when the key belongs to the other gate.
    auto unwrap = [&](const QString& gate) {
        return Run(QStringLiteral("openssl"),
                   {QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"),
                    keys + QStringLiteral("/%1.key").arg(gate), QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:pkcs1")},
                   QByteArray::fromBase64(scrambler.EncodeAESKey().toLatin1()))
            .Output;
    };
    TAppParam* selected = AppParams->ByName(QStringLiteral("Gate.Selected"));
    QVERIFY(selected);
    // Gate.Selected starts at 0, which wraps with the "(T)" certificate. Value 1 uses "(P)", and
    // value 2 makes Encrypt2RSA throw EKLRSAError.
    QCOMPARE(selected->AsInteger(), 0);
    scrambler.Encrypt2RSA();
    QCOMPARE(unwrap(QStringLiteral("T")), scrambler.AESKey());
    QVERIFY(unwrap(QStringLiteral("P")).isEmpty());

    selected->SetAsInteger(1);
    scrambler.Encrypt2RSA();
    QCOMPARE(unwrap(QStringLiteral("P")), scrambler.AESKey());
    QVERIFY(unwrap(QStringLiteral("T")).isEmpty());

    selected->SetAsInteger(2);
    QVERIFY_THROWS_EXCEPTION(EKLRSAError, scrambler.Encrypt2RSA());
    // The key was wrapped in memory: nothing was written beside the certificates.
    QCOMPARE(FilesBelow(programDir + QStringLiteral("/Cert")),
             QStringList({QStringLiteral("JPKMFKlucz.(P).pem"), QStringLiteral("JPKMFKlucz.(T).pem")}));
    QCOMPARE(FilesBelow(fTempDir), QStringList());
}

void TestJPKMetaDataClasses::NamespaceComesFromTheSetting()
{
    // With no AppParams set, Namespace gives the built-in default.
    QCOMPARE(TJPKMetadata().Namespace(), QStringLiteral("http://e-dokumenty.mf.gov.pl"));
    AppParams = std::make_unique<TAppParams>(apstReg, QString());
    DeclareParams(*AppParams, {{QStringLiteral("Gate\\Namespace"), QStringLiteral("Gate.Namespace"), apntStr,
                                QStringLiteral("http://test-e-dokumenty.example/ns")}});
    QCOMPARE(TJPKMetadata().Namespace(), QStringLiteral("http://test-e-dokumenty.example/ns"));
    // An empty setting falls back to the same default rather than giving an empty namespace.
    AppParams->ByName(QStringLiteral("Gate.Namespace"))->SetAsString(QString());
    QCOMPARE(TJPKMetadata().Namespace(), QStringLiteral("http://e-dokumenty.mf.gov.pl"));
}

void TestJPKMetaDataClasses::InitUploadRefusesJPKItCannotDescribe_data()
{
    QTest::addColumn<QByteArray>("jpk");
    QTest::addColumn<QString>("expectedText");
    // Build must refuse each row with EKLPackageError, and the row's expected text must appear in
    // the message.
    QTest::newRow("no KodFormularza") << QByteArray("<?xml version=\"1.0\"?><JPK><Naglowek/></JPK>")
                                      << QStringLiteral("nie zawiera elementu KodFormularza");
    // The header is complete but a later element is left open, so Build must read the whole JPK
    // rather than stop after the header.
    QTest::newRow("not well-formed after the header")
        << QByteArray("<JPK><Naglowek><KodFormularza kodSystemowy=\"A\" wersjaSchemy=\"1\">A</KodFormularza></Naglowek><Wiersz></JPK>")
        << QStringLiteral("nie jest poprawnym dokumentem XML");
    // Any entity declaration is refused and named in the message, whether it points at an outside
    // file or, in the next row, expands inside an attribute. The name given is the first entity
    // declared.
    QTest::newRow("entity pointing at a local file")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE JPK [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                      "<JPK><KodFormularza kodSystemowy=\"A\" wersjaSchemy=\"1\">&x;</KodFormularza></JPK>")
        << QStringLiteral("niedozwoloną deklarację encji „x”");
    QTest::newRow("nested entities in an attribute")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE JPK [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                      "<JPK><KodFormularza kodSystemowy=\"&b;\" wersjaSchemy=\"1\">A</KodFormularza></JPK>")
        << QStringLiteral("niedozwoloną deklarację encji „a”");
    // Empty input counts as a document that is not well-formed.
    QTest::newRow("empty") << QByteArray() << QStringLiteral("nie jest poprawnym dokumentem XML");
}

void TestJPKMetaDataClasses::InitUploadRefusesJPKItCannotDescribe()
{
    QFETCH(QByteArray, jpk);
    QFETCH(QString, expectedText);
    QBuffer stream(&jpk);
    QVERIFY(stream.open(QIODevice::ReadOnly));
    TFileParts noParts;
    TJPKMetadata metadata;
    // A document from an earlier build does not survive a failed one.
    QByteArray good = MakeJPK(1000);
    QBuffer goodStream(&good);
    QVERIFY(goodStream.open(QIODevice::ReadOnly));
    metadata.Build(noParts, goodStream, QStringLiteral("k"), QStringLiteral("iv"), QStringLiteral("0"), QStringLiteral("JPK.xml"));
    QVERIFY(!DocumentBytes(metadata).isEmpty());
    try {
        metadata.Build(noParts, stream, QStringLiteral("k"), QStringLiteral("iv"), QStringLiteral("0"), QStringLiteral("JPK.xml"));
        QFAIL("the JPK was described");
    } catch (const EKLPackageError& e) {
        QVERIFY2(e.Message().contains(expectedText), qPrintable(e.Message()));
    }
    QVERIFY(DocumentBytes(metadata).isEmpty());
}

QTEST_GUILESS_MAIN(TestJPKMetaDataClasses)
#include "TestJPKMetaDataClasses.moc"
