/*
 * Builds an upload package by hand for gateway tests. Make writes the JPK, zips it with the zip
 * tool and cuts the archive into parts. Each part is AES-256-CBC encrypted with one random key and
 * IV, and the key is RSA-wrapped for the gateway certificate. It then writes an InitUpload
 * document describing the plain JPK, the encryption and every part's length and MD5. SampleJpk
 * makes a JPK_VAT-like document of a chosen size to feed it. All failures end the test program
 * through Fail.
 */
#include "tests/support/TestUploadPackage.h"

#include "platform/OpenSslHandles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QXmlStreamWriter>

#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace {

[[noreturn]] void Fail(const QString& what)
{
    qFatal("test upload package: %s", qPrintable(what));
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read %1").arg(path));
    return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        Fail(QStringLiteral("cannot write %1").arg(path));
}

// Each byte is an ASCII digit, so a key or IV made here is printable text of the requested length.
QByteArray Digits(int count)
{
    QByteArray digits;
    for (int i = 0; i < count; ++i)
        digits.append(char('0' + QRandomGenerator::global()->bounded(10)));
    return digits;
}

QByteArray Encrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& iv)
{
    TEvpCipherCtxHandle context(EVP_CIPHER_CTX_new());
    // PKCS#7 padding, the EVP default, adds 1 to 16 bytes, so 32 extra bytes leave room for the
    // final block.
    QByteArray out(plain.size() + 32, '\0');
    int first = 0;
    int last = 0;
    if (!context
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                              reinterpret_cast<const unsigned char*>(iv.constData())) != 1
        || EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &first,
                             reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + first, &last) != 1)
        Fail(QStringLiteral("AES: %1").arg(OpenSslErrorText()));
    // The result is exactly the update output plus the final padded block. For example, 4096 plain
    // bytes give 4112, and 1808 give 1824.
    out.resize(first + last);
    return out;
}

QByteArray WrapKey(const QByteArray& key, const QByteArray& certPem)
{
    TBioHandle bio(BIO_new_mem_buf(certPem.constData(), int(certPem.size())));
    TX509Handle cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    EVP_PKEY* publicKey = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    TEvpPkeyCtxHandle context(publicKey ? EVP_PKEY_CTX_new(publicKey, nullptr) : nullptr);
    // The first EVP_PKEY_encrypt call with a null output only reports the buffer size. The second
    // call writes the data and sets the actual length.
    size_t length = 0;
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_encrypt(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(key.constData()),
                            size_t(key.size())) != 1)
        Fail(QStringLiteral("RSA: %1").arg(OpenSslErrorText()));
    QByteArray wrapped(qsizetype(length), '\0');
    if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(wrapped.data()), &length,
                         reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size())) != 1)
        Fail(QStringLiteral("RSA: %1").arg(OpenSslErrorText()));
    wrapped.resize(qsizetype(length));
    return wrapped;
}

}  // namespace

TTestUploadPackage TTestUploadPackage::Make(const QString& folder, const QString& fileName, const QByteArray& jpk,
                                            qint64 partSize, const QByteArray& gatewayCertPem)
{
    TTestUploadPackage package;
    const QDir dir(folder);
    package.JpkPath = dir.filePath(fileName);
    WriteAll(package.JpkPath, jpk);
    const QString archivePath = dir.filePath(fileName + QStringLiteral(".zip"));
    // The old archive is removed first because zip adds to an existing archive instead of
    // replacing it.
    QFile::remove(archivePath);
    QProcess zip;
    // -j stores only the file name, so the archive entry is named like the JPK. -X leaves out
    // extra file attributes, and -4 sets the compression level.
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-4"), QStringLiteral("-X"), QStringLiteral("-j"),
                                      archivePath, package.JpkPath});
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        Fail(QStringLiteral("zip failed: %1").arg(QString::fromUtf8(zip.readAllStandardError())));
    const QByteArray archive = ReadAll(archivePath);

    // 32 bytes matches the AES-256 key length and 16 bytes the AES block and IV length.
    const QByteArray key = Digits(32);
    const QByteArray iv = Digits(16);
    QList<QByteArray> md5s;
    QList<qint64> lengths;
    // One more part than whole parts fit. For example, 10000 archive bytes with partSize 4096 give
    // count 3: 4096, 4096 and 1808 bytes. An exact multiple gives a last part with no archive
    // bytes, which encrypts to one 16-byte padding block.
    const qint64 count = archive.size() / partSize + 1;
    for (qint64 i = 0; i < count; ++i) {
        // Part numbers are 1-based and padded to three digits, for example "<name>.zip.001.aes".
        const QString name = QStringLiteral("%1.zip.%2.aes").arg(fileName).arg(i + 1, 3, 10, QLatin1Char('0'));
        // Every part is encrypted on its own from the same key and IV, so each part can be
        // decrypted separately.
        const QByteArray encrypted = Encrypt(archive.mid(i * partSize, partSize), key, iv);
        package.PartNames.append(name);
        package.PartPaths.append(dir.filePath(name));
        WriteAll(package.PartPaths.last(), encrypted);
        // The MD5 and length are taken from the encrypted bytes as written to disk.
        md5s.append(QCryptographicHash::hash(encrypted, QCryptographicHash::Md5).toBase64());
        lengths.append(encrypted.size());
    }

    QXmlStreamWriter xml(&package.InitUpload);
    // The second argument marks the document as standalone.
    xml.writeStartDocument(QStringLiteral("1.0"), true);
    xml.writeDefaultNamespace(QStringLiteral("http://e-dokumenty.mf.gov.pl"));
    xml.writeStartElement(QStringLiteral("InitUpload"));
    xml.writeTextElement(QStringLiteral("DocumentType"), QStringLiteral("JPK"));
    xml.writeTextElement(QStringLiteral("Version"), QStringLiteral("01.02.01.20160617"));
    xml.writeStartElement(QStringLiteral("EncryptionKey"));
    xml.writeAttribute(QStringLiteral("algorithm"), QStringLiteral("RSA"));
    xml.writeAttribute(QStringLiteral("mode"), QStringLiteral("ECB"));
    xml.writeAttribute(QStringLiteral("padding"), QStringLiteral("PKCS#1"));
    xml.writeAttribute(QStringLiteral("encoding"), QStringLiteral("Base64"));
    xml.writeCharacters(QString::fromLatin1(WrapKey(key, gatewayCertPem).toBase64()));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("DocumentList"));
    xml.writeStartElement(QStringLiteral("Document"));
    xml.writeStartElement(QStringLiteral("FormCode"));
    xml.writeAttribute(QStringLiteral("systemCode"), QStringLiteral("JPK_VAT (3)"));
    xml.writeAttribute(QStringLiteral("schemaVersion"), QStringLiteral("1-1"));
    xml.writeCharacters(QStringLiteral("JPK_VAT"));
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("FileName"), fileName);
    // The document-level length and SHA-256 describe the plain JPK, not the archive or the
    // encrypted parts.
    xml.writeTextElement(QStringLiteral("ContentLength"), QString::number(jpk.size()));
    xml.writeStartElement(QStringLiteral("HashValue"));
    xml.writeAttribute(QStringLiteral("algorithm"), QStringLiteral("SHA-256"));
    xml.writeAttribute(QStringLiteral("encoding"), QStringLiteral("Base64"));
    xml.writeCharacters(QString::fromLatin1(QCryptographicHash::hash(jpk, QCryptographicHash::Sha256).toBase64()));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("FileSignatureList"));
    xml.writeAttribute(QStringLiteral("filesNumber"), QString::number(count));
    xml.writeStartElement(QStringLiteral("Packaging"));
    // The attributes that follow go on this empty SplitZip element. The next writeEndElement
    // closes Packaging, since an empty element needs no end.
    xml.writeEmptyElement(QStringLiteral("SplitZip"));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("split"));
    xml.writeAttribute(QStringLiteral("mode"), QStringLiteral("zip"));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("Encryption"));
    xml.writeStartElement(QStringLiteral("AES"));
    xml.writeAttribute(QStringLiteral("size"), QStringLiteral("256"));
    xml.writeAttribute(QStringLiteral("block"), QStringLiteral("16"));
    xml.writeAttribute(QStringLiteral("mode"), QStringLiteral("CBC"));
    xml.writeAttribute(QStringLiteral("padding"), QStringLiteral("PKCS#7"));
    xml.writeStartElement(QStringLiteral("IV"));
    xml.writeAttribute(QStringLiteral("bytes"), QStringLiteral("16"));
    xml.writeAttribute(QStringLiteral("encoding"), QStringLiteral("Base64"));
    xml.writeCharacters(QString::fromLatin1(iv.toBase64()));
    xml.writeEndElement();
    // These two calls close AES and then Encryption, leaving FileSignatureList open for the part
    // entries.
    xml.writeEndElement();
    xml.writeEndElement();
    for (qint64 i = 0; i < count; ++i) {
        xml.writeStartElement(QStringLiteral("FileSignature"));
        xml.writeTextElement(QStringLiteral("OrdinalNumber"), QString::number(i + 1));
        xml.writeTextElement(QStringLiteral("FileName"), package.PartNames[i]);
        xml.writeTextElement(QStringLiteral("ContentLength"), QString::number(lengths[i]));
        xml.writeStartElement(QStringLiteral("HashValue"));
        xml.writeAttribute(QStringLiteral("algorithm"), QStringLiteral("MD5"));
        xml.writeAttribute(QStringLiteral("encoding"), QStringLiteral("Base64"));
        xml.writeCharacters(QString::fromLatin1(md5s[i]));
        xml.writeEndElement();
        xml.writeEndElement();
    }
    // writeEndDocument closes the elements still open: FileSignatureList, Document, DocumentList
    // and InitUpload.
    xml.writeEndDocument();
    return package;
}

QByteArray SampleJpk(qint64 approximateSize)
{
    QByteArray jpk = QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<JPK xmlns=\"http://jpk.mf.gov.pl/wzor/2017/11/13/1113/\">\n"
        "<Naglowek><KodFormularza kodSystemowy=\"JPK_VAT (3)\" wersjaSchemy=\"1-1\">JPK_VAT</KodFormularza>"
        "<WariantFormularza>3</WariantFormularza><DataOd>2026-11-01</DataOd><DataDo>2026-11-30</DataDo></Naglowek>\n"
        "<Podmiot1><PelnaNazwa>Przedsiębiorstwo Żółć Sp. z o.o.</PelnaNazwa></Podmiot1>\n");
    // Rows are appended until the byte size reaches approximateSize. The result overshoots by up
    // to one row plus the closing tag, and Polish letters count as several UTF-8 bytes.
    for (int row = 1; jpk.size() < approximateSize; ++row)
        jpk += QStringLiteral("<SprzedazWiersz><LpSprzedazy>%1</LpSprzedazy><NazwaKontrahenta>Kontrahent źdźbło %1</NazwaKontrahenta>"
                              "<K_19>%2.00</K_19></SprzedazWiersz>\n")
                   .arg(row)
                   .arg(row * 37 % 10007)
                   .toUtf8();
    jpk += "</JPK>\n";
    return jpk;
}
