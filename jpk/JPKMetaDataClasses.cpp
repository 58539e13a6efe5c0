/*
 * Packs a JPK XML document for upload and describes the package. ZipJPK streams the document into
 * a one-entry ZIP through a libzip function source that reads a Qt device. SplitIntoParts
 * describes the archive as consecutive byte ranges (TFilePart) without copying it. TScrambler
 * encrypts each range with AES-256-CBC into files in a private temporary folder and wraps the key
 * with RSA. TJPKMetadata then builds the InitUpload document from a SAX scan of the JPK, a SHA-256
 * of the JPK and an MD5 of each encrypted part. Order matters: SetParamsAES must come before
 * Encrypt2AES or Encrypt2RSA, and Build expects the encrypted parts.
 */
#include "jpk/JPKMetaDataClasses.h"

#include "foundation/KalderBaseXml.h"
#include "foundation/KalderFunParms.h"
#include "foundation/LibXmlHandles.h"
#include "foundation/Params.h"
#include "jpk/LibZipHandles.h"
#include "platform/OpenSslHandles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>

#include <libxml/SAX2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace {

// Every stream is worked through in pieces of this size, whatever the size of the JPK.
constexpr qint64 ChunkSize = 1024 * 1024;
// Used to size the cipher's output buffer: one update can emit up to a block more than it was
// given.
constexpr int AESBlockSize = 16;
// The key is made of ASCII digits handed to the cipher as raw bytes, so 32 digits give the 32
// bytes of an AES-256 key.
constexpr int AESKeyDigits = 32;
// Sixteen digit bytes fill exactly one AES block, the IV length of CBC.
constexpr int AESIVDigits = 16;

QString NativeName(const QString& fileName)
{
    return QDir::toNativeSeparators(fileName);
}

// Reads a byte range of a file as a device of its own, so a part of the archive can be read
// like a file without being copied out of it.
class TFileRangeDevice : public QIODevice
{
public:
    // Offset and size are only checked against the file when the device is opened.
    TFileRangeDevice(const QString& fileName, qint64 offset, qint64 size)
        : fFile(fileName), fOffset(offset), fSize(size)
    {
    }
    bool open(OpenMode mode) override
    {
        // Only read-only opening is accepted, with or without Unbuffered. Opening unbuffered sends
        // every read straight to readData, with no second buffer over the QFile's.
        if ((mode & ~QIODevice::Unbuffered) != QIODevice::ReadOnly || !fFile.open(QIODevice::ReadOnly))
            return false;
        // For example, a range at offset 2 MiB of size 1 MiB needs a file of at least 3 MiB,
        // otherwise reads would end early.
        if (fFile.size() < fOffset + fSize) {
            fFile.close();
            setErrorString(QStringLiteral("plik jest krótszy niż część"));
            return false;
        }
        return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    void close() override
    {
        fFile.close();
        QIODevice::close();
    }
    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override { return fSize; }
    [[nodiscard]] QString FileErrorString() const { return fFile.errorString(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // pos() counts from the start of the range. With size 1000 and pos 900, a request for 1
        // MiB returns at most 100 bytes.
        const qint64 left = fSize - pos();
        if (left <= 0)
            return 0;
        // The file is re-seeked on each read, so a seek on this device only has to move pos().
        if (!fFile.seek(fOffset + pos()))
            return -1;
        return fFile.read(data, std::min(maxSize, left));
    }
    // Writing is refused; the device is read-only.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile fFile;
    qint64 fOffset;
    qint64 fSize;
};

// Reads the device from its start to its end in pieces; a short or failed read throws.
template <class TConsume>
void ReadWhole(QIODevice& stream, const QString& what, TConsume consume)
{
    if (!stream.isOpen() || !stream.isReadable())
        throw EKLPackageError(QStringLiteral("Strumień %1 nie jest otwarty do odczytu.").arg(what));
    // Rewinding lets one device be read again from its start. Build relies on this, because
    // ReadFormCode and then ComputeStreamHash read the same XMLStream.
    if (!stream.isSequential() && !stream.seek(0))
        throw EKLPackageError(QStringLiteral("Nie można przewinąć strumienia %1: %2").arg(what, stream.errorString()));
    // A sequential device has no known size, so its total cannot be checked at the end.
    const qint64 expected = stream.isSequential() ? -1 : stream.size();
    QByteArray buffer(ChunkSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = stream.read(buffer.data(), buffer.size());
        if (got < 0)
            throw EKLPackageError(QStringLiteral("Błąd odczytu %1: %2").arg(what, stream.errorString()));
        if (got == 0)
            break;
        consume(buffer.constData(), got);
        total += got;
    }
    // Catches a file that changed length while being read, or a device whose size() disagrees with
    // what it delivers.
    if (expected >= 0 && total != expected)
        throw EKLPackageError(QStringLiteral("Odczytano %1 z %2 bajtów %3.").arg(total).arg(expected).arg(what));
}

// Uniform over the ten digits: bytes of 250 and above are thrown away, so every digit keeps
// exactly 25 of the 250 bytes that count.
QByteArray RandomDigits(int count)
{
    // Example: byte 249 gives '9', byte 250 is discarded. Reading stops as soon as count digits
    // are collected, even in the middle of a pool.
    QByteArray digits;
    digits.reserve(count);
    unsigned char pool[64];
    while (digits.size() < count) {
        if (RAND_bytes(pool, int(sizeof pool)) != 1)
            throw EKLPackageError(QStringLiteral("Generator liczb losowych zawiódł: ") + OpenSslErrorText());
        for (const unsigned char byte : pool) {
            if (byte < 250 && digits.size() < count)
                digits.append(char('0' + byte % 10));
        }
    }
    // The pool held the bytes the secret digits came from, so it is wiped before it goes out of
    // scope.
    OPENSSL_cleanse(pool, sizeof pool);
    return digits;
}

void WriteAll(QFile& file, const unsigned char* data, int size)
{
    // A zero-length write is skipped; otherwise a short write throws.
    if (size > 0 && file.write(reinterpret_cast<const char*>(data), size) != size)
        throw EKLPackageError(QStringLiteral("Błąd zapisu pliku %1: %2").arg(NativeName(file.fileName()), file.errorString()));
}

// Encrypts one part with AES-256-CBC into a new file, streaming in chunks.
void EncryptPart(const TFilePart& source, const QString& targetFileName, const QByteArray& key, const QByteArray& iv)
{
    std::unique_ptr<QIODevice> input = source.OpenStream();
    QFile output(targetFileName);
    // NewOnly makes opening fail if the file already exists, so an earlier part is never
    // overwritten.
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw EKLPackageError(QStringLiteral("Nie można utworzyć pliku %1: %2").arg(NativeName(targetFileName), output.errorString()));
    // Padding is on (PKCS#7), so the ciphertext is always longer than the input. A 1 MiB part
    // becomes 1 MiB + 16 bytes, and an empty part becomes 16 bytes.
    TEvpCipherCtxHandle ctx(EVP_CIPHER_CTX_new());
    if (!ctx
        || EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(key.constData()),
                               reinterpret_cast<const unsigned char*>(iv.constData()), nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 1) != 1)
        throw EKLPackageError(QStringLiteral("Błąd przygotowania szyfrowania AES: ") + OpenSslErrorText());
    // Each update gets at most ChunkSize bytes and may emit up to one block more; the final call
    // emits at most one block.
    QByteArray encrypted(ChunkSize + AESBlockSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(encrypted.data());
    ReadWhole(*input, source.PartName(), [&](const char* data, qint64 size) {
        int outSize = 0;
        // The int cast holds because ReadWhole never hands over more than ChunkSize bytes at once.
        if (EVP_EncryptUpdate(ctx.get(), out, &outSize, reinterpret_cast<const unsigned char*>(data), int(size)) != 1)
            throw EKLPackageError(QStringLiteral("Błąd szyfrowania AES: ") + OpenSslErrorText());
        WriteAll(output, out, outSize);
    });
    int outSize = 0;
    // Emits the last block, which carries the padding; leaving it out would truncate the
    // ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), out, &outSize) != 1)
        throw EKLPackageError(QStringLiteral("Błąd szyfrowania AES: ") + OpenSslErrorText());
    WriteAll(output, out, outSize);
    // Flushing here turns a buffered write error into an exception, rather than letting it be lost
    // in close().
    if (!output.flush())
        throw EKLPackageError(QStringLiteral("Błąd zapisu pliku %1: %2").arg(NativeName(targetFileName), output.errorString()));
    output.close();
}

// Feeds libzip from a Qt device, so the JPK never has to be in memory as a whole.
struct TZipDeviceSource
{
    // Not owned; it must outlive the zip_close that reads it.
    QIODevice* fDevice = nullptr;
    // -1 means unknown (sequential device), which turns off the check for an early end.
    qint64 fSize = -1;
    // Bytes delivered since the last open or seek. A zero read before fSize is reached counts as
    // an error.
    qint64 fRead = 0;
    // libzip reads this back through ZIP_SOURCE_ERROR after a callback returns -1.
    zip_error_t fError{};
};

// libzip drives the source through this single callback, one command at a time.
zip_int64_t ZipDeviceCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* source = static_cast<TZipDeviceSource*>(userdata);
    QIODevice& device = *source->fDevice;
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // Rewinds so the entry always starts at the beginning of the JPK, wherever the device was
        // left.
        if (!device.isSequential() && !device.seek(0)) {
            zip_error_set(&source->fError, ZIP_ER_SEEK, EIO);
            return -1;
        }
        source->fRead = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // The request is capped at INT_MAX per call; libzip keeps asking until it gets 0.
        const qint64 got = device.read(static_cast<char*>(data), qint64(std::min<zip_uint64_t>(len, INT_MAX)));
        // A stream that ends before its declared size is reported as a read error, rather than
        // being zipped short.
        if (got < 0 || (got == 0 && source->fSize >= 0 && source->fRead != source->fSize)) {
            zip_error_set(&source->fError, ZIP_ER_READ, EIO);
            return -1;
        }
        source->fRead += got;
        return got;
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // The entry gets the time of packing as its modification time.
        st->mtime = std::time(nullptr);
        st->valid |= ZIP_STAT_MTIME;
        // The size is announced only when known; for a sequential device libzip works without it.
        if (source->fSize >= 0) {
            st->size = zip_uint64_t(source->fSize);
            st->valid |= ZIP_STAT_SIZE;
        }
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->fError, data, len);
    case ZIP_SOURCE_SEEK: {
        // libzip turns the seek request into an absolute offset measured from the current position
        // or the size, and checks its range.
        const zip_int64_t offset = zip_source_seek_compute_offset(zip_uint64_t(device.pos()), zip_uint64_t(device.size()),
                                                                  data, len, &source->fError);
        if (offset < 0)
            return -1;
        if (!device.seek(offset)) {
            zip_error_set(&source->fError, ZIP_ER_SEEK, EIO);
            return -1;
        }
        // Keeps the early-end check right after a seek: the bytes before offset count as already
        // read.
        source->fRead = offset;
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return device.pos();
    case ZIP_SOURCE_SUPPORTS:
        // Without SEEK and TELL in its list, a sequential device is read once, front to back.
        if (device.isSequential())
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&source->fError, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

QString ZipErrorText(zip_error_t* error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

// What the scan takes from the first KodFormularza: its text and two unprefixed attributes.
struct TJPKFormCode
{
    bool fFound = false;
    QString fText;
    QString fSystemCode;
    QString fSchemaVersion;
};

// What the scan of a JPK has found so far; the parser reaches it through its _private pointer.
// The device, read errors and refused entities are kept by the shared outside-XML state.
struct TFormCodeScan : TXmlDeviceParse
{
    // Filled in by the SAX callbacks; fFound stays false when the element never appears.
    TJPKFormCode fFormCode;
    bool fInCode = false;
    // Number of open elements nested inside KodFormularza, so that the element's own end tag can
    // be recognised.
    int fDepth = 0;
    // Only the first error of level ERROR or worse is kept; fErrorLine is the line it reports.
    QString fFirstError;
    int fErrorLine = 0;
};

TFormCodeScan& ScanOf(void* parserContext)
{
    // _private holds a TXmlDeviceParse pointer, so it is cast back to that type before going down
    // to TFormCodeScan; this keeps the base-to-derived adjustment right.
    return *static_cast<TFormCodeScan*>(static_cast<TXmlDeviceParse*>(static_cast<xmlParserCtxt*>(parserContext)->_private));
}

QString Utf8Text(const xmlChar* begin, const xmlChar* end)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(begin), qsizetype(end - begin));
}

void ScanStartElement(void* parserContext, const xmlChar* localName, const xmlChar*, const xmlChar*, int,
                      const xmlChar**, int attributeCount, int, const xmlChar** attributes)
{
    TFormCodeScan& scan = ScanOf(parserContext);
    if (scan.fInCode) {
        ++scan.fDepth;
        return;
    }
    // The match is on local name alone, so any namespace or prefix matches. Once one KodFormularza
    // is found, later ones are ignored.
    if (scan.fFormCode.fFound || xmlStrcmp(localName, BAD_CAST "KodFormularza") != 0)
        return;
    scan.fFormCode.fFound = true;
    scan.fInCode = true;
    scan.fDepth = 0;
    // Five pointers per attribute: local name, prefix, URI, value start, value end.
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar* const* attribute = attributes + 5 * i;
        // A prefixed attribute is skipped; only the unqualified kodSystemowy and wersjaSchemy
        // count.
        if (attribute[1] != nullptr)
            continue;
        if (xmlStrcmp(attribute[0], BAD_CAST "kodSystemowy") == 0)
            scan.fFormCode.fSystemCode = Utf8Text(attribute[3], attribute[4]);
        else if (xmlStrcmp(attribute[0], BAD_CAST "wersjaSchemy") == 0)
            scan.fFormCode.fSchemaVersion = Utf8Text(attribute[3], attribute[4]);
    }
}

void ScanEndElement(void* parserContext, const xmlChar*, const xmlChar*, const xmlChar*)
{
    TFormCodeScan& scan = ScanOf(parserContext);
    // Example: <KodFormularza><a/></KodFormularza>. Start a sets depth 1; end a finds 1 and lowers
    // it to 0; the closing tag finds 0 and leaves the code. fFound prevents any later re-entry.
    if (scan.fInCode && scan.fDepth-- == 0)
        scan.fInCode = false;
}

// Text may arrive in several calls and also from nested elements or CDATA; all of it is appended
// while inside the code.
void ScanCharacters(void* parserContext, const xmlChar* text, int len)
{
    TFormCodeScan& scan = ScanOf(parserContext);
    if (scan.fInCode)
        scan.fFormCode.fText += Utf8Text(text, text + len);
}

void ScanError(void* parserContext, xmlError* error)
{
    TFormCodeScan& scan = ScanOf(parserContext);
    // Warnings are ignored, and later errors do not replace the first, so the message points at
    // the earliest problem.
    if (error == nullptr || error->level < XML_ERR_ERROR || !scan.fFirstError.isEmpty())
        return;
    scan.fFirstError = QString::fromUtf8(error->message).trimmed();
    scan.fErrorLine = error->line;
}

// Reads the JPK as a stream of parser events without building a tree: the first KodFormularza
// in document order gives the form code, and the rest is read only to be sure the whole file is
// well-formed, with memory that does not grow with the file.
TJPKFormCode ReadFormCode(QIODevice& jpk)
{
    if (!jpk.isOpen() || !jpk.isReadable())
        throw EKLPackageError(QStringLiteral("Strumień pliku JPK nie jest otwarty do odczytu."));
    if (!jpk.isSequential() && !jpk.seek(0))
        throw EKLPackageError(QStringLiteral("Nie można przewinąć pliku JPK: ") + jpk.errorString());
    TFormCodeScan scan;
    scan.fStream = &jpk;
    xmlSAXHandler events{};
    // This marker makes libxml2 use the namespace-aware startElementNs and endElementNs callbacks
    // set below.
    events.initialized = XML_SAX2_MAGIC;
    events.startElementNs = ScanStartElement;
    events.endElementNs = ScanEndElement;
    events.characters = ScanCharacters;
    events.cdataBlock = ScanCharacters;
    // The same rule as for every other outside document: entities are refused where they are
    // declared, so none can read local files, reach the network or expand without bound.
    RefuseXmlEntities(events);
    events.serror = ScanError;
    // The scan is passed as the I/O context, as its TXmlDeviceParse base, so ReadXmlDevice pulls
    // the JPK from fStream in pieces.
    TXmlParserCtxtHandle parser(xmlCreateIOParserCtxt(&events, nullptr, ReadXmlDevice, nullptr,
                                                      static_cast<TXmlDeviceParse*>(&scan), XML_CHAR_ENCODING_NONE));
    if (!parser)
        throw EKLPackageError(QStringLiteral("Nie można przygotować odczytu pliku JPK."));
    // Outside files must not make us read local files or the network.
    xmlCtxtUseOptions(parser.get(), XML_PARSE_NONET);
    // Lets the SAX callbacks reach the scan through ScanOf.
    parser->_private = static_cast<TXmlDeviceParse*>(&scan);
    xmlParseDocument(parser.get());
    // No tree is built, but a document type declaration leaves a document behind for its DTD.
    const TXmlDocHandle leftover(parser->myDoc);
    parser->myDoc = nullptr;
    // A read error or a refused entity is reported ahead of the parser's own message.
    if (!scan.fReadError.isEmpty())
        throw EKLPackageError(QStringLiteral("Błąd odczytu pliku JPK: ") + scan.fReadError);
    if (!scan.fRefusedEntity.isEmpty())
        throw EKLPackageError(QStringLiteral("Plik JPK zawiera niedozwoloną deklarację encji „%1”.").arg(scan.fRefusedEntity));
    if (!scan.fFirstError.isEmpty())
        throw EKLPackageError(QStringLiteral("Plik JPK nie jest poprawnym dokumentem XML (wiersz %1: %2).")
                                  .arg(scan.fErrorLine)
                                  .arg(scan.fFirstError));
    // Covers a failed parse for which no error of level ERROR reached ScanError.
    if (!parser->wellFormed)
        throw EKLPackageError(QStringLiteral("Plik JPK nie jest poprawnym dokumentem XML."));
    if (!scan.fFormCode.fFound)
        throw EKLPackageError(QStringLiteral("Plik JPK nie zawiera elementu KodFormularza."));
    return scan.fFormCode;
}

// With a null text, the element gets no text child. The child takes the parent's namespace, so the
// whole document stays in one namespace.
xmlNode* AddElement(xmlNode* parent, const char* name, const QString& text = QString())
{
    const QByteArray value = text.toUtf8();
    // The text child escapes what it is given: no text of ours is read as markup.
    xmlNode* node = xmlNewTextChild(parent, parent->ns, BAD_CAST name,
                                    text.isNull() ? nullptr : BAD_CAST value.constData());
    if (!node)
        throw EKLPackageError(QStringLiteral("Brak pamięci na dokument InitUpload."));
    return node;
}

// The value is escaped by libxml2 when the document is written; a null value becomes an empty
// attribute.
void AddAttribute(xmlNode* node, const char* name, const QString& value)
{
    const QByteArray bytes = value.toUtf8();
    if (!xmlNewProp(node, BAD_CAST name, BAD_CAST bytes.constData()))
        throw EKLPackageError(QStringLiteral("Brak pamięci na dokument InitUpload."));
}

} // namespace

TFilePart::TFilePart(const QString& partName, const QString& fileName, qint64 offset, qint64 size)
    : fsPartName(partName), fFileName(fileName), fOffset(offset), fSize(size)
{
}

std::unique_ptr<QIODevice> TFilePart::OpenStream() const
{
    // Throws rather than returning null, so callers never check the pointer.
    auto device = std::make_unique<TFileRangeDevice>(fFileName, fOffset, fSize);
    if (!device->open(QIODevice::ReadOnly))
        throw EKLPackageError(QStringLiteral("Nie można otworzyć części %1 (%2): %3")
                                  .arg(fsPartName, NativeName(fFileName),
                                       device->errorString().isEmpty() ? device->FileErrorString() : device->errorString()));
    return device;
}

TFileParts::TFileParts() = default;

TFileParts::~TFileParts() = default;

void TFileParts::Add(std::unique_ptr<TFilePart> part)
{
    fList.Add(std::move(part));
}

// Only files under the list's own folder are deleted. Archive ranges point into a file the list
// does not own. The trailing slash stops a sibling folder with the same prefix from matching. A
// negative count is treated as 0.
void TFileParts::Truncate(qsizetype count)
{
    const QString ownFolder = fFolder ? fFolder->path() + QLatin1Char('/') : QString();
    while (Count() > std::max<qsizetype>(count, 0)) {
        const TFilePart* last = fList.GetItem(Count() - 1);
        if (!ownFolder.isEmpty() && last->FileName().startsWith(ownFolder))
            QFile::remove(last->FileName());
        // The comparer compares identity, so exactly this part is removed even when names repeat.
        fList.Remove(last);
    }
}

void TFileParts::Clear()
{
    // Resetting the QTemporaryDir removes the folder and every file the list wrote into it.
    fList.Clear();
    fFolder.reset();
}

QString TFileParts::NewPartFileName()
{
    if (!fFolder) {
        // QTemporaryDir replaces XXXXXX with random characters, so each list gets its own folder.
        auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vantor-parts-XXXXXX"));
        if (!folder->isValid())
            throw EKLPackageError(QStringLiteral("Nie można utworzyć folderu tymczasowego: ") + folder->errorString());
        fFolder = std::move(folder);
    }
    // Named from Count()+1: with 0 parts this gives "part-0001". The part must be added before
    // asking again, otherwise the same name comes back and NewOnly makes the write fail.
    return fFolder->filePath(QStringLiteral("part-%1").arg(Count() + 1, 4, 10, QLatin1Char('0')));
}

TScrambler::TScrambler() = default;

TScrambler::~TScrambler()
{
    // The key and IV are wiped before their buffers are freed.
    OPENSSL_cleanse(fAESKey.data(), size_t(fAESKey.size()));
    OPENSSL_cleanse(fAESIV.data(), size_t(fAESIV.size()));
}

void TScrambler::SetParamsAES()
{
    // Each call makes a fresh key and IV; the previous key's bytes are wiped first.
    OPENSSL_cleanse(fAESKey.data(), size_t(fAESKey.size()));
    fAESKey = RandomDigits(AESKeyDigits);
    fAESIV = RandomDigits(AESIVDigits);
}

void TScrambler::SetParamsRSA()
{
    // The key goes in as raw bytes and comes out as Base64 text, which fEncodeAESKey stores.
    fRSACrypto.SetInputEncoding(pkeBinary);
    fRSACrypto.SetOutputEncoding(pkeBase64);
    fRSACrypto.Key().SetKeyContaineType(rsakctx509);
}

void TScrambler::Encrypt2AES(const TFileParts& ZipParts, TFileParts& AESParts)
{
    // Precondition: SetParamsAES has been called; otherwise there is nothing to encrypt with.
    if (fAESKey.size() != AESKeyDigits || fAESIV.size() != AESIVDigits)
        throw EKLPackageError(QStringLiteral("Nie wylosowano klucza AES."));
    // Remembered so that a failure removes only the parts this call added.
    const qsizetype countBefore = AESParts.Count();
    try {
        for (qsizetype i = 0; i < ZipParts.Count(); ++i) {
            const TFilePart& source = ZipParts[i];
            const QString partName = source.PartName() + QStringLiteral(".aes");
            const QString fileName = AESParts.NewPartFileName();
            EncryptPart(source, fileName, fAESKey, fAESIV);
            // Offset 0 and the size of the written file: the part is the whole ciphertext file.
            AESParts.Add(std::make_unique<TFilePart>(partName, fileName, 0, QFileInfo(fileName).size()));
        }
    } catch (...) {
        // Deletes the parts already written by this call, then rethrows the original exception.
        AESParts.Truncate(countBefore);
        throw;
    }
}

void TScrambler::Encrypt2RSA()
{
    // A missing parameter store and a missing setting both give the same error.
    const TAppParam* gate = AppParams ? AppParams->ByName(QStringLiteral("Gate.Selected")) : nullptr;
    if (!gate)
        throw EKLPackageError(QStringLiteral("Brak ustawienia Gate.Selected."));
    Encrypt2RSA(GatewayCertFileName(gate->AsInteger(), AppDir()));
}

void TScrambler::Encrypt2RSA(const QString& sCertFileName)
{
    // Only the key is checked, since only the key is wrapped.
    if (fAESKey.size() != AESKeyDigits)
        throw EKLPackageError(QStringLiteral("Nie wylosowano klucza AES."));
    SetParamsRSA();
    fEncodeAESKey = QString::fromLatin1(fRSACrypto.Encrypt(fAESKey, sCertFileName, true));
}

void ZipJPK(QIODevice& JPKStream, const QString& sEntryName, const QString& sArchiveFileName)
{
    if (!JPKStream.isOpen() || !JPKStream.isReadable())
        throw EKLPackageError(QStringLiteral("Strumień pliku JPK nie jest otwarty do odczytu."));
    TZipDeviceSource sourceState;
    sourceState.fDevice = &JPKStream;
    sourceState.fSize = JPKStream.isSequential() ? -1 : JPKStream.size();
    // Initialised first, because every exit below finalises it.
    zip_error_init(&sourceState.fError);

    int errorCode = 0;
    // ZIP_TRUNCATE makes an existing file at this path be replaced.
    TZipHandle archive(zip_open(QFile::encodeName(sArchiveFileName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        const QString text = ZipErrorText(&error);
        zip_error_fini(&error);
        // Each error structure is finalised on every throwing path as well.
        zip_error_fini(&sourceState.fError);
        throw EKLPackageError(QStringLiteral("Nie można utworzyć archiwum %1: %2").arg(NativeName(sArchiveFileName), text));
    }
    // Closes the archive handle, deletes the unfinished file and throws; it never returns.
    auto fail = [&](const QString& what) {
        const QString text = what + QString::fromLocal8Bit(zip_strerror(archive.get()));
        archive.reset();
        zip_error_fini(&sourceState.fError);
        QFile::remove(sArchiveFileName);
        throw EKLPackageError(text);
    };
    zip_error_t sourceError;
    zip_error_init(&sourceError);
    // libzip reads the JPK only during zip_close, so sourceState and JPKStream must stay alive
    // until then.
    TZipSourceHandle source(zip_source_function_create(ZipDeviceCallback, &sourceState, &sourceError));
    if (!source) {
        const QString text = ZipErrorText(&sourceError);
        zip_error_fini(&sourceError);
        fail(QStringLiteral("Nie można przygotować archiwum: ") + text + QStringLiteral(" "));
    }
    zip_error_fini(&sourceError);
    const QByteArray entryName = sEntryName.toUtf8();
    const zip_int64_t index = zip_file_add(archive.get(), entryName.constData(), source.get(), ZIP_FL_ENC_UTF_8);
    if (index < 0)
        fail(QStringLiteral("Nie można dodać pliku do archiwum: "));
    // After a successful zip_file_add the archive owns the source. Had the add failed, the handle
    // above would still free it.
    source.release();  // the archive frees the source from here on
    // Deflate at level 4 trades speed for size.
    if (zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 4) != 0)
        fail(QStringLiteral("Nie można ustawić kompresji archiwum: "));
    if (zip_close(archive.get()) != 0)
        fail(QStringLiteral("Błąd zapisu archiwum %1: ").arg(NativeName(sArchiveFileName)));
    // zip_close freed the archive on success; releasing the handle prevents a second free.
    archive.release();  // zip_close freed it
    zip_error_fini(&sourceState.fError);
}

// Example: a 2500-byte archive with PartSize 1000 gives n=2 and parts at offsets 0, 1000 and 2000
// of sizes 1000, 1000 and 500. A 2000-byte archive gives a third part of size 0. An empty archive
// gives one empty part.
void SplitIntoParts(const QString& sArchiveFileName, TFileParts& Parts, qint64 PartSize, const QString& sBaseName)
{
    if (PartSize <= 0)
        throw EKLPackageError(QStringLiteral("Nieprawidłowy rozmiar części archiwum (%1).").arg(PartSize));
    const QFileInfo info(sArchiveFileName);
    if (!info.isFile())
        throw EKLPackageError(QStringLiteral("Brak pliku archiwum %1.").arg(NativeName(sArchiveFileName)));
    const qint64 size = info.size();
    const qint64 n = size / PartSize;
    for (qint64 i = 1; i <= n + 1; ++i) {
        const qint64 offset = (i - 1) * PartSize;
        // Three digits with zero padding (.zip.001); from part 1000 on the number simply grows
        // wider.
        const QString name = sBaseName + QStringLiteral(".zip.") + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        // Each part points into the archive by its absolute path; no bytes are copied.
        Parts.Add(std::make_unique<TFilePart>(name, info.absoluteFilePath(), offset, std::min(PartSize, size - offset)));
    }
}

void PackJPK(QIODevice& JPKStream, const QString& sFileName, qint64 PartSize, TScrambler& Scrambler,
             TFileParts& AESParts)
{
    // An empty file name falls back to JPK.xml as the entry name.
    const QString entryName = sFileName.isEmpty() ? QStringLiteral("JPK.xml") : sFileName;
    // The folder and its archive are removed when the function returns or throws. zipParts points
    // into it and dies with it; the AES parts are separate files and survive.
    const QTemporaryDir archiveFolder(QDir::tempPath() + QStringLiteral("/vantor-zip-XXXXXX"));
    if (!archiveFolder.isValid())
        throw EKLPackageError(QStringLiteral("Nie można utworzyć folderu tymczasowego: ") + archiveFolder.errorString());
    const QString archiveFileName = archiveFolder.filePath(QStringLiteral("package.zip"));
    ZipJPK(JPKStream, entryName, archiveFileName);
    TFileParts zipParts;
    SplitIntoParts(archiveFileName, zipParts, PartSize, entryName);
    Scrambler.Encrypt2AES(zipParts, AESParts);
}

QString ComputeStreamHash(QIODevice& Stream, int Kind)
{
    const EVP_MD* md = nullptr;
    // Kind is an int, so any value other than the two THashKind values is rejected at run time.
    switch (Kind) {
    case hkMD5:
        md = EVP_md5();
        break;
    case hkSHA256:
        md = EVP_sha256();
        break;
    default:
        throw EKLPackageError(QStringLiteral("Nieznany rodzaj skrótu (%1).").arg(Kind));
    }
    TEvpMdCtxHandle ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1)
        throw EKLPackageError(QStringLiteral("Błąd przygotowania skrótu: ") + OpenSslErrorText());
    ReadWhole(Stream, QStringLiteral("do obliczenia skrótu"), [&](const char* data, qint64 size) {
        if (EVP_DigestUpdate(ctx.get(), data, size_t(size)) != 1)
            throw EKLPackageError(QStringLiteral("Błąd obliczania skrótu: ") + OpenSslErrorText());
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digestSize) != 1)
        throw EKLPackageError(QStringLiteral("Błąd obliczania skrótu: ") + OpenSslErrorText());
    // The raw digest is Base64-encoded: 24 characters for MD5, 44 for SHA-256.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(digestSize)).toBase64());
}

TJPKMetadata::TJPKMetadata()
{
    // Leading and trailing blanks are trimmed; a blank setting keeps DefaultNamespace.
    const TAppParam* setting = AppParams ? AppParams->ByName(NamespaceSetting) : nullptr;
    if (setting && !setting->AsString().trimmed().isEmpty())
        fNamespace = setting->AsString().trimmed();
    Clear();
}

void TJPKMetadata::Clear()
{
    fXMl.Clear();
}

void TJPKMetadata::Build(const TFileParts& Parts, QIODevice& XMLStream, const QString& nEncryptionKey,
                         const QString& nIV, const QString& nfilesNumber, const QString& sFileName)
{
    // The old document is dropped first, so a failure never leaves it behind.
    Clear();
    try {
        // The JPK is checked before any node is built: a malformed file or one without
        // KodFormularza fails first.
        const TJPKFormCode formCode = ReadFormCode(XMLStream);
        fXMl.New(QStringLiteral("InitUpload"), fNamespace);
        xmlNode* root = fXMl.Root();
        AddElement(root, "DocumentType", QStringLiteral("JPK"));
        AddElement(root, "Version", QStringLiteral("01.02.01.20160617"));
        xmlNode* key = AddElement(root, "EncryptionKey", nEncryptionKey);
        AddAttribute(key, "algorithm", QStringLiteral("RSA"));
        AddAttribute(key, "mode", QStringLiteral("ECB"));
        AddAttribute(key, "padding", QStringLiteral("PKCS#1"));
        AddAttribute(key, "encoding", QStringLiteral("Base64"));
        xmlNode* document = AddElement(AddElement(root, "DocumentList"), "Document");
        xmlNode* formCodeNode = AddElement(document, "FormCode", formCode.fText);
        AddAttribute(formCodeNode, "systemCode", formCode.fSystemCode);
        AddAttribute(formCodeNode, "schemaVersion", formCode.fSchemaVersion);
        AddElement(document, "FileName", sFileName);
        // The announced length is the device's size in bytes, the same count the hash below reads
        // and checks.
        AddElement(document, "ContentLength", QString::number(XMLStream.size()));
        // ComputeStreamHash rewinds the stream, so the scan above having reached its end does not
        // matter.
        xmlNode* hash = AddElement(document, "HashValue", ComputeStreamHash(XMLStream, hkSHA256));
        AddAttribute(hash, "algorithm", QStringLiteral("SHA-256"));
        AddAttribute(hash, "encoding", QStringLiteral("Base64"));
        xmlNode* list = AddElement(document, "FileSignatureList");
        AddAttribute(list, "filesNumber", nfilesNumber);
        xmlNode* splitZip = AddElement(AddElement(list, "Packaging"), "SplitZip");
        AddAttribute(splitZip, "type", QStringLiteral("split"));
        AddAttribute(splitZip, "mode", QStringLiteral("zip"));
        xmlNode* aes = AddElement(AddElement(list, "Encryption"), "AES");
        AddAttribute(aes, "size", QStringLiteral("256"));
        AddAttribute(aes, "block", QStringLiteral("16"));
        AddAttribute(aes, "mode", QStringLiteral("CBC"));
        AddAttribute(aes, "padding", QStringLiteral("PKCS#7"));
        xmlNode* iv = AddElement(aes, "IV", nIV);
        AddAttribute(iv, "bytes", QStringLiteral("16"));
        AddAttribute(iv, "encoding", QStringLiteral("Base64"));
        // Ordinal numbers start at 1 and follow the order of Parts.
        for (qsizetype i = 0; i < Parts.Count(); ++i)
            BuildFileSignature(list, int(i + 1), Parts[i]);
    } catch (...) {
        // Any failure leaves the document empty before the exception goes on.
        Clear();
        throw;
    }
}

void TJPKMetadata::BuildFileSignature(xmlNode* pRef, int i, const TFilePart& CurrentPart)
{
    // The part is opened before anything is appended, so a part that cannot be opened adds no
    // half-built FileSignature.
    std::unique_ptr<QIODevice> stream = CurrentPart.OpenStream();
    xmlNode* signature = AddElement(pRef, "FileSignature");
    AddElement(signature, "OrdinalNumber", QString::number(i));
    AddElement(signature, "FileName", CurrentPart.PartName());
    // Size() equals the number of bytes hashed, because ReadWhole throws if the device delivers
    // any other count.
    AddElement(signature, "ContentLength", QString::number(CurrentPart.Size()));
    xmlNode* hash = AddElement(signature, "HashValue", ComputeStreamHash(*stream, hkMD5));
    AddAttribute(hash, "algorithm", QStringLiteral("MD5"));
    AddAttribute(hash, "encoding", QStringLiteral("Base64"));
}
