/*
 * Provides a loopback HTTPS server for tests that plays the document upload gateway, checks every
 * step of the client's upload, and can inject faults. The flow is InitUploadSigned, then one PUT
 * per part, then FinishUpload, then Status polls. HandleInitUpload validates the signed XML with
 * xmlsec1 and its schema with xmllint, unwraps the AES key with the gateway's own RSA key, and
 * stores a TSession under a new reference number. HandleBlob saves each part after checking its
 * token, headers, length and MD5. HandleFinish decrypts and joins the parts, then checks the ZIP,
 * entry name, length and SHA-256. Sessions, the log, the settings and the faults live in members
 * guarded by fMutex, and handlers copy them out before doing slow work.
 */
#include "tests/support/LoopbackGateway.h"

#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QXmlStreamReader>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>

namespace {

// Namespace URI that the root and every read field of the InitUpload document must carry.
const QString GatewayNs = QStringLiteral("http://e-dokumenty.mf.gov.pl");
// Elements of this namespace form the enveloped signature, which is cut out before the schema
// check.
const QString DsigNs = QStringLiteral("http://www.w3.org/2000/09/xmldsig#");
// Read and decrypt block size for part files and unzip output: 1 MiB.
constexpr qint64 Chunk = 1024 * 1024;

// Returns 2*bytes lowercase hex characters, for example 16 for RandomHex(8). Lowercase hex keeps
// reference numbers inside the [0-9a-f]+ capture of the blob route.
QString RandomHex(int bytes)
{
    QByteArray raw(bytes, '\0');
    // Fills whole 32-bit words only, so callers pass a multiple of 4.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}

// Compact JSON with no whitespace, used for every JSON answer and fault body.
QByteArray JsonBytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Runs one of the command-line tools that check what the program produced independently of it.
int RunTool(const QString& program, const QStringList& arguments, QByteArray& output)
{
    QProcess process;
    // stderr is merged into stdout, so the caller's failure message carries the tool's
    // diagnostics.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        output = "cannot start " + program.toUtf8();
        return -1;
    }
    // Closing stdin keeps a tool that reads standard input from waiting for data that never comes.
    process.closeWriteChannel();
    // A hung tool is killed after 60 seconds and reported as -1, like a start failure or a crash,
    // so only a normal exit returns a real exit code.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        output = program.toUtf8() + " did not finish";
        return -1;
    }
    output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Values pulled from the InitUpload document. A Length of -1 means the element was never seen.
struct TDocumentFacts
{
    QString EncryptionKey;
    QString Iv;
    QString FileName;
    qint64 Length = -1;
    QString Sha256;
    struct TSignaturePart
    {
        int Ordinal = 0;
        QString FileName;
        qint64 Length = -1;
        QString Md5;
    };
    // Parts in document order. CheckInitUpload sorts them by Ordinal later.
    QList<TSignaturePart> Parts;
    qsizetype SignatureStart = -1;   // character offsets of the ds:Signature element
    qsizetype SignatureEnd = -1;
    // Set when SignedInfo has a Reference with an empty URI attribute, which is how an enveloped
    // signature points at the whole document.
    bool WholeDocumentReference = false;
};

// Reads the facts the gateway needs from the InitUpload document (namespaces checked, so a
// look-alike element in another namespace is not taken).
QString ReadFacts(const QString& text, TDocumentFacts& facts)
{
    QXmlStreamReader reader(text);
    // Local names of the open elements from the root down. The joined form, such as
    // "InitUpload/DocumentList/Document/FileName", picks the field to read.
    QStringList path;
    // Collects one FileSignature's children and is appended to facts.Parts when that element
    // closes.
    TDocumentFacts::TSignaturePart part;
    // Nesting depth inside the ds:Signature element. While it is above zero, nothing is read as a
    // document field.
    int signatureDepth = 0;
    while (!reader.atEnd()) {
        // Offset taken before readNext, so the signature's opening "<" can be searched for
        // backwards from it.
        const qsizetype before = reader.characterOffset();
        reader.readNext();
        if (reader.isStartElement()) {
            const QString name = reader.name().toString();
            const QString ns = reader.namespaceUri().toString();
            // The first start element must be InitUpload in the gateway namespace, otherwise
            // parsing stops at once.
            if (path.isEmpty() && (name != u"InitUpload" || ns != GatewayNs))
                return QStringLiteral("root element is not InitUpload of %1").arg(GatewayNs);
            // Only a signature that is a direct child of the root counts. A second such signature
            // is refused rather than letting one replace the other.
            if (ns == DsigNs && name == u"Signature" && path.size() == 1 && signatureDepth == 0) {
                if (facts.SignatureStart >= 0)
                    return QStringLiteral("more than one signature");
                // The reader may already have taken the tag's "<" when it ended the text before.
                facts.SignatureStart = text.lastIndexOf(u'<', before);
                // The Signature element itself is depth 1, so its end tag brings the depth back to
                // 0.
                signatureDepth = 1;
            } else if (signatureDepth > 0) {
                ++signatureDepth;
                // path.last() is still the parent here, because the current name is appended only
                // afterwards.
                if (ns == DsigNs && name == u"Reference" && path.last() == u"SignedInfo"
                    && reader.attributes().hasAttribute(QStringLiteral("URI"))
                    && reader.attributes().value(QStringLiteral("URI")).isEmpty())
                    facts.WholeDocumentReference = true;
            }
            path.append(name);
            // Signature content and elements of other namespaces stay on the path but are never
            // read as fields. Their end tags pop them again.
            if (signatureDepth > 0 || ns != GatewayNs)
                continue;
            const QString joined = path.join(u'/');
            if (joined == u"InitUpload/EncryptionKey")
                facts.EncryptionKey = reader.readElementText();
            else if (joined == u"InitUpload/DocumentList/Document/FileName")
                facts.FileName = reader.readElementText();
            else if (joined == u"InitUpload/DocumentList/Document/ContentLength")
                facts.Length = reader.readElementText().toLongLong();
            else if (joined == u"InitUpload/DocumentList/Document/HashValue")
                facts.Sha256 = reader.readElementText();
            else if (joined == u"InitUpload/DocumentList/Document/FileSignatureList/Encryption/AES/IV")
                facts.Iv = reader.readElementText();
            else if (joined == u"InitUpload/DocumentList/Document/FileSignatureList/FileSignature")
                part = {};
            else if (joined.startsWith(u"InitUpload/DocumentList/Document/FileSignatureList/FileSignature/")) {
                // readElementText leaves the reader on the end element, so the check further down
                // pops the path itself. The matching end tag is never returned by readNext.
                const QString value = reader.readElementText();
                if (name == u"OrdinalNumber")
                    part.Ordinal = value.toInt();
                else if (name == u"FileName")
                    part.FileName = value;
                else if (name == u"ContentLength")
                    part.Length = value.toLongLong();
                else if (name == u"HashValue")
                    part.Md5 = value;
            }
            // Covers the fields consumed with readElementText. Containers such as FileSignature
            // stay open until their own end tag.
            if (reader.isEndElement())
                path.removeLast();
        } else if (reader.isEndElement()) {
            // characterOffset is just past the closing tag here, so [SignatureStart, SignatureEnd)
            // spans the whole element in the same QString.
            if (signatureDepth > 0 && --signatureDepth == 0)
                facts.SignatureEnd = reader.characterOffset();
            // The path is checked before popping, so this fires on the FileSignature end tag with
            // all its children gathered.
            if (path.join(u'/') == u"InitUpload/DocumentList/Document/FileSignatureList/FileSignature")
                facts.Parts.append(part);
            if (!path.isEmpty())
                path.removeLast();
        }
    }
    // A well-formed prefix followed by broken XML still fails here, even after fields were taken.
    if (reader.hasError())
        return QStringLiteral("not well-formed XML: %1").arg(reader.errorString());
    return QString();
}

// Decrypts the wrapped AES key with PKCS#1 v1.5 padding. It returns an empty array and sets
// problem on any OpenSSL failure.
QByteArray RsaUnwrap(EVP_PKEY* key, const QByteArray& wrapped, QString& problem)
{
    TEvpPkeyCtxHandle context(EVP_PKEY_CTX_new(key, nullptr));
    size_t length = 0;
    // The first decrypt call passes no output buffer and only asks OpenSSL for the largest
    // possible plaintext length.
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_decrypt(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(wrapped.constData()),
                            size_t(wrapped.size())) != 1) {
        problem = QStringLiteral("the key cannot be unwrapped: %1").arg(OpenSslErrorText());
        return QByteArray();
    }
    QByteArray plain(qsizetype(length), '\0');
    if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                         reinterpret_cast<const unsigned char*>(wrapped.constData()), size_t(wrapped.size())) != 1) {
        problem = QStringLiteral("the key cannot be unwrapped: %1").arg(OpenSslErrorText());
        return QByteArray();
    }
    // The second call reports the real plaintext length, which is shorter than the maximum because
    // of the padding, so the buffer is trimmed to it.
    plain.resize(qsizetype(length));
    return plain;
}

// Decrypts one part file and appends it to the archive: every part is encrypted on its own,
// from the same key and IV, with its own padding.
QString DecryptPart(const QString& partPath, const QByteArray& key, const QByteArray& iv, QFile& archive)
{
    QFile part(partPath);
    if (!part.open(QIODevice::ReadOnly))
        return QStringLiteral("part %1 cannot be read").arg(partPath);
    // Each part gets a fresh CBC context started from the same key and IV, so each is decrypted as
    // its own stream.
    TEvpCipherCtxHandle context(EVP_CIPHER_CTX_new());
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.constData()),
                                       reinterpret_cast<const unsigned char*>(iv.constData())) != 1)
        return QStringLiteral("AES context: %1").arg(OpenSslErrorText());
    QByteArray in;
    // DecryptUpdate may emit up to one block more than it is given, so 32 bytes of slack over
    // Chunk are enough.
    QByteArray out(Chunk + 32, '\0');
    while (!(in = part.read(Chunk)).isEmpty()) {
        int written = 0;
        if (EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                              reinterpret_cast<const unsigned char*>(in.constData()), int(in.size())) != 1)
            return QStringLiteral("AES decryption: %1").arg(OpenSslErrorText());
        if (archive.write(out.constData(), written) != written)
            return QStringLiteral("archive cannot be written");
    }
    int written = 0;
    // DecryptFinal checks and strips the PKCS#7 padding at the end of this part. A wrong key
    // usually shows up here as bad padding.
    if (EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written) != 1)
        return QStringLiteral("part %1: bad padding or wrong key (%2)").arg(QFileInfo(partPath).fileName(), OpenSslErrorText());
    if (archive.write(out.constData(), written) != written)
        return QStringLiteral("archive cannot be written");
    return QString();
}

}  // namespace

// Sets up the temporary folder and the gateway's certificate, then registers the routes. The
// server does not listen until Start.
TLoopbackGateway::TLoopbackGateway()
    : fServer(std::make_unique<TTestHttpsServer>())
{
    // Part files, archives and tool inputs are all written under fDir, so the gateway cannot run
    // without it.
    if (!fDir.isValid())
        qFatal("loopback gateway: no temporary folder");
    TTestCertOptions options;
    options.CommonName = QStringLiteral("Loopback JPK gateway");
    options.Organization = QStringLiteral("Ministerstwo Finansów (test)");
    // The key of this certificate unwraps the AES key the client encrypts for the gateway.
    fGatewayKey = TTestCertificate::Make(options);
    Register();
}

// Stopping is set under the lock and waiters are woken before the server stops, so a handler
// stalled in ApplyFault returns at once instead of waiting out the stall limit.
TLoopbackGateway::~TLoopbackGateway()
{
    {
        std::lock_guard lock(fMutex);
        fStopping = true;
    }
    fStallRelease.notify_all();
    fServer->Stop();
}

void TLoopbackGateway::Start()
{
    fServer->Start();
}

QString TLoopbackGateway::BaseUrl() const
{
    return fServer->BaseUrl();
}

QString TLoopbackGateway::CaFile() const
{
    return fServer->CaFile();
}

QByteArray TLoopbackGateway::GatewayCertPem() const
{
    return fGatewayKey.CertPem();
}

void TLoopbackGateway::InstallGatewayCert(const QString& programDir) const
{
    // Writes the same gateway certificate under both file names in the program's Cert folder, so
    // either name yields this gateway's key.
    const QString certDir = QDir(programDir).filePath(QStringLiteral("Cert"));
    if (!QDir().mkpath(certDir))
        qFatal("loopback gateway: cannot create the Cert folder");
    TTestCertificate::WriteFile(QDir(certDir).filePath(QStringLiteral("JPKMFKlucz.(T).pem")), GatewayCertPem());
    TTestCertificate::WriteFile(QDir(certDir).filePath(QStringLiteral("JPKMFKlucz.(P).pem")), GatewayCertPem());
}

void TLoopbackGateway::SetTrustedSignerCa(const QByteArray& pem)
{
    std::lock_guard lock(fMutex);
    fTrustedSignerCa = pem;
}

void TLoopbackGateway::SetSignatureRequired(bool required)
{
    std::lock_guard lock(fMutex);
    fSignatureRequired = required;
}

void TLoopbackGateway::SetKeepJpk(bool keep)
{
    std::lock_guard lock(fMutex);
    fKeepJpk = keep;
}

// Bounds a stall to 1..600 seconds. For example 0 becomes 1 and 1000 becomes 600.
void TLoopbackGateway::SetStallLimitSec(int seconds)
{
    std::lock_guard lock(fMutex);
    fStallLimitSec = std::clamp(seconds, 1, 600);
}

// Number of Status answers with code 120 a finished session gets before the code 200 answer.
// Negative counts become 0.
void TLoopbackGateway::SetPendingStatusAnswers(int count)
{
    std::lock_guard lock(fMutex);
    fPendingStatusAnswers = std::max(0, count);
}

void TLoopbackGateway::SetInitUploadFault(const TFault& fault)
{
    std::lock_guard lock(fMutex);
    fInitUploadFault = fault;
}

void TLoopbackGateway::SetBlobFault(const TFault& fault)
{
    std::lock_guard lock(fMutex);
    fBlobFault = fault;
}

void TLoopbackGateway::SetFinishFault(const TFault& fault)
{
    std::lock_guard lock(fMutex);
    fFinishFault = fault;
}

void TLoopbackGateway::SetStatusFault(const TFault& fault)
{
    std::lock_guard lock(fMutex);
    fStatusFault = fault;
}

// Resets every endpoint fault and the answer editor. Bumping fStallGeneration frees handlers
// already stalled, and the notify comes after the lock is released.
void TLoopbackGateway::ClearFaults()
{
    {
        std::lock_guard lock(fMutex);
        fInitUploadFault = fBlobFault = fFinishFault = fStatusFault = TFault();
        fInitUploadEditor = nullptr;
        ++fStallGeneration;
    }
    fStallRelease.notify_all();
}

// The editor changes only the JSON sent back for InitUpload, not the stored session. A test can
// use it to give the client wrong instructions.
void TLoopbackGateway::SetInitUploadAnswerEditor(std::function<void(QJsonObject&)> editor)
{
    std::lock_guard lock(fMutex);
    fInitUploadEditor = std::move(editor);
}

QList<TLoopbackGateway::TLogEntry> TLoopbackGateway::Log() const
{
    std::lock_guard lock(fMutex);
    return fLog;
}

void TLoopbackGateway::ClearLog()
{
    std::lock_guard lock(fMutex);
    fLog.clear();
}

// Returns a default TUpload when no InitUpload has succeeded yet or the last session is gone.
TLoopbackGateway::TUpload TLoopbackGateway::LastUpload() const
{
    std::lock_guard lock(fMutex);
    return fSessions.value(fLastReference).Upload;
}

// Builds the acknowledgement XML for a stored session. An unknown reference gives an empty string.
QString TLoopbackGateway::UpoFor(const QString& referenceNumber) const
{
    std::lock_guard lock(fMutex);
    const auto it = fSessions.constFind(referenceNumber);
    return it == fSessions.constEnd() ? QString() : MakeUpo(*it);
}

// Builds a fault that answers with the given status and JSON body. AtPart is left at its default.
TLoopbackGateway::TFault TLoopbackGateway::JsonError(int status, const QJsonObject& body)
{
    TFault fault;
    fault.Kind = TFaultKind::Answer;
    fault.Status = status;
    fault.Body = JsonBytes(body);
    return fault;
}

// Builds a fault shaped like a storage error, meant for the blob endpoint. atPart picks which PUT
// since the last InitUpload it hits, counting from 0.
TLoopbackGateway::TFault TLoopbackGateway::BlobXmlError(int status, const QString& code, const QString& message, int atPart)
{
    TFault fault;
    fault.Kind = TFaultKind::Answer;
    fault.Status = status;
    fault.ContentType = "application/xml";
    // Like the storage service, the error document starts with a byte-order mark.
    fault.Body = QByteArray("\xEF\xBB\xBF")
        + QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>%1</Code><Message>%2</Message></Error>")
              .arg(code.toHtmlEscaped(), message.toHtmlEscaped())
              .toUtf8();
    fault.AtPart = atPart;
    return fault;
}

// Builds a fault that sends a 200 header and then breaks the connection partway through the body.
TLoopbackGateway::TFault TLoopbackGateway::Drop(int atPart)
{
    TFault fault;
    fault.Kind = TFaultKind::Drop;
    fault.AtPart = atPart;
    return fault;
}

// Builds a fault that holds the request until the stall limit, ClearFaults or destruction, and
// then answers 504.
TLoopbackGateway::TFault TLoopbackGateway::Stall(int atPart)
{
    TFault fault;
    fault.Kind = TFaultKind::Stall;
    fault.AtPart = atPart;
    return fault;
}

// Builds a fault that sends only a status. ApplyFault sets no content for an empty body.
TLoopbackGateway::TFault TLoopbackGateway::Bare(int status, int atPart)
{
    TFault fault;
    fault.Kind = TFaultKind::Answer;
    fault.Status = status;
    fault.AtPart = atPart;
    return fault;
}

void TLoopbackGateway::Register()
{
    auto& http = fServer->Http();
    // Only POST reaches InitUploadSigned. Other methods on these paths are left to the server's
    // default handling.
    http.Post("/api/Storage/InitUploadSigned",
              [this](const httplib::Request& req, httplib::Response& res) { HandleInitUpload(req, res); });
    // The PUT route hands over a ContentReader, so HandleBlob can stream large parts instead of
    // receiving the whole body at once. Capture 1 is the reference number and capture 2 is the
    // blob name.
    http.Put(R"(/blob/([0-9a-f]+)/([^/]+))",
             [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                 HandleBlob(req, res, reader);
             });
    http.Post("/api/Storage/FinishUpload",
              [this](const httplib::Request& req, httplib::Response& res) { HandleFinish(req, res); });
    // The optional suffix lets a status request without a reference reach HandleStatus, which then
    // answers 400.
    http.Get(R"(/api/Storage/Status(/.*)?)",
             [this](const httplib::Request& req, httplib::Response& res) { HandleStatus(req, res); });
}

// Turns a request into a log entry. Path and Query are split at the first "?", and the query stays
// percent-encoded.
TLoopbackGateway::TLogEntry TLoopbackGateway::Describe(const httplib::Request& req) const
{
    TLogEntry entry;
    entry.Method = QByteArray::fromStdString(req.method);
    const QString target = QString::fromStdString(req.target);
    const qsizetype query = target.indexOf(u'?');
    entry.Path = query < 0 ? target : target.left(query);
    entry.Query = query < 0 ? QString() : target.mid(query + 1);
    for (const auto& [name, value] : req.headers)
        entry.Headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    // For streamed blob uploads this body is not filled, so HandleBlob sets BodyLength itself from
    // the bytes it read.
    entry.Body = QByteArray::fromStdString(req.body);
    entry.BodyLength = entry.Body.size();
    return entry;
}

void TLoopbackGateway::Record(TLogEntry entry)
{
    std::lock_guard lock(fMutex);
    fLog.append(std::move(entry));
}

// Returns true when the fault answered the request. part is -1 on endpoints that are not counted,
// so their fault fires on every request. The blob endpoint passes its 0-based order, so AtPart 1
// hits only the second PUT after an InitUpload. A fault stays switched on until it is replaced or
// cleared.
bool TLoopbackGateway::ApplyFault(const TFault& fault, httplib::Response& res, TLogEntry& entry, int part)
{
    if (fault.Kind == TFaultKind::None || (part >= 0 && part != fault.AtPart))
        return false;
    switch (fault.Kind) {
    case TFaultKind::Answer:
        res.status = fault.Status;
        if (!fault.Body.isEmpty())
            res.set_content(fault.Body.toStdString(), fault.ContentType.toStdString());
        entry.Status = fault.Status;
        break;
    case TFaultKind::Drop:
        // The status line and headers go out, then the connection closes halfway through the body.
        res.status = 200;
        // The declared length of 1000 bytes is never reached. The provider writes five bytes and
        // returns false, which ends the connection in the middle of the body.
        res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("{\"Ref", 5);
            return false;
        });
        // Status 0 in the log means the client never got a complete answer.
        entry.Status = 0;
        break;
    case TFaultKind::Stall: {
        // Logged before the wait, so a test sees it as soon as its client has given up.
        entry.Status = 0;
        entry.Problem = QStringLiteral("fault switched on");
        // The entry is appended directly under the same lock the wait uses, which is why this
        // branch does not call Record and returns on its own.
        std::unique_lock lock(fMutex);
        fLog.append(entry);
        // The generation is read under the lock. Any later ClearFaults changes it and ends the
        // wait early.
        const quint64 generation = fStallGeneration;
        fStallRelease.wait_for(lock, std::chrono::seconds(fStallLimitSec),
                               [this, generation] { return fStopping || fStallGeneration != generation; });
        // The 504 goes to a client that has probably closed the connection already. The log entry
        // made above stays as it was.
        res.status = 504;
        return true;
    }
    case TFaultKind::None:
        break;
    }
    entry.Problem = QStringLiteral("fault switched on");
    Record(entry);
    return true;
}

void TLoopbackGateway::HandleInitUpload(const httplib::Request& req, httplib::Response& res)
{
    TLogEntry entry = Describe(req);
    TFault fault;
    {
        std::lock_guard lock(fMutex);
        fault = fInitUploadFault;
        // Each InitUpload restarts the blob counter, so a blob fault's AtPart counts PUTs of the
        // newest session.
        fBlobCount = 0;
    }
    if (ApplyFault(fault, res, entry, -1))
        return;
    const QString requestId = RandomHex(8);
    TSession session;
    QString problem;
    // The header must equal "application/xml" exactly. A charset parameter makes the request fail.
    if (req.get_header_value("Content-Type") != "application/xml")
        problem = QStringLiteral("Content-Type is not application/xml");
    else
        problem = CheckInitUpload(entry.Body, session);
    // Any problem gives a 400 whose Errors array holds the single reason found first.
    if (!problem.isEmpty()) {
        res.status = 400;
        res.set_content(JsonBytes({{QStringLiteral("Message"), QStringLiteral("Błąd weryfikacji pliku metadanych")},
                                   {QStringLiteral("Code"), 120},
                                   {QStringLiteral("Errors"), QJsonArray{problem}},
                                   {QStringLiteral("RequestId"), requestId}})
                            .toStdString(),
                        "application/json; charset=utf-8");
        entry.Status = 400;
        entry.Problem = problem;
        Record(entry);
        return;
    }
    QJsonArray instructions;
    for (const TPart& part : std::as_const(session.Parts)) {
        // Each instruction carries the two headers HandleBlob insists on. The URL puts the
        // session's BlobToken in sig, the only query value that is checked later.
        instructions.append(QJsonObject{
            {QStringLiteral("BlobName"), part.BlobName},
            {QStringLiteral("FileName"), part.FileName},
            {QStringLiteral("Url"), QStringLiteral("%1/blob/%2/%3?sv=2019-02-02&sr=b&sig=%4")
                                        .arg(BaseUrl(), session.ReferenceNumber, part.BlobName, session.BlobToken)},
            {QStringLiteral("Method"), QStringLiteral("PUT")},
            {QStringLiteral("HeaderList"),
             QJsonArray{QJsonObject{{QStringLiteral("Key"), QStringLiteral("Content-MD5")},
                                    {QStringLiteral("Value"), QString::fromLatin1(part.Md5Base64)}},
                        QJsonObject{{QStringLiteral("Key"), QStringLiteral("x-ms-blob-type")},
                                    {QStringLiteral("Value"), QStringLiteral("BlockBlob")}}}}});
    }
    QJsonObject answer{{QStringLiteral("ReferenceNumber"), session.ReferenceNumber},
                       {QStringLiteral("TimeoutInSec"), 900},
                       {QStringLiteral("RequestToUploadFileList"), instructions}};
    // The editor is copied under the lock and called after it is released, on the answer only. The
    // session was already stored unchanged.
    std::function<void(QJsonObject&)> editor;
    {
        std::lock_guard lock(fMutex);
        editor = fInitUploadEditor;
        // LastUpload follows this reference until the next successful InitUpload.
        fLastReference = session.ReferenceNumber;
        fSessions.insert(session.ReferenceNumber, session);
    }
    if (editor)
        editor(answer);
    res.status = 200;
    res.set_content(JsonBytes(answer).toStdString(), "application/json; charset=utf-8");
    entry.Status = 200;
    Record(entry);
}

QString TLoopbackGateway::CheckInitUpload(const QByteArray& body, TSession& session)
{
    // Checks run in this order: parse, signature, schema, key, IV, parts. The first failure is
    // returned and the session is only partly filled.
    const QString text = QString::fromUtf8(body);
    TDocumentFacts facts;
    QString problem = ReadFacts(text, facts);
    if (!problem.isEmpty())
        return problem;
    bool signatureRequired = false;
    {
        std::lock_guard lock(fMutex);
        signatureRequired = fSignatureRequired;
    }
    // An unsigned document passes only when signatures are not required. A signature that is
    // present is always verified.
    if (facts.SignatureStart < 0 || facts.SignatureEnd < 0) {
        if (signatureRequired)
            return QStringLiteral("the document is not signed");
    } else {
        if (!facts.WholeDocumentReference)
            return QStringLiteral("the signature does not cover the whole document");
        // The original bytes go to xmlsec1, because the signature is over those bytes and not over
        // the re-decoded text.
        problem = VerifySignature(body);
        if (!problem.isEmpty())
            return problem;
    }

    // The schema describes the document without its signature.
    QString unsigned_ = text;
    if (facts.SignatureStart >= 0)
        unsigned_.remove(facts.SignatureStart, facts.SignatureEnd - facts.SignatureStart);
    // The signature-free text is written to its own file, and xmllint validates it offline.
    const QString documentPath = fDir.filePath(QStringLiteral("initupload-%1.xml").arg(RandomHex(4)));
    TTestCertificate::WriteFile(documentPath, unsigned_.toUtf8());
    QByteArray output;
    const QString schema = SharedDir() + QStringLiteral("/schemas/initupload.xsd");
    if (RunTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"),
                                            schema, documentPath}, output) != 0)
        return QStringLiteral("not valid against initupload.xsd: %1").arg(QString::fromUtf8(output).trimmed());
    QFile::remove(documentPath);

    QString keyProblem;
    // The AES key must unwrap with the gateway's private key and be 32 bytes, which is AES-256.
    // The IV must decode to 16 bytes.
    session.AesKey = RsaUnwrap(fGatewayKey.Key.get(), QByteArray::fromBase64(facts.EncryptionKey.toLatin1()), keyProblem);
    if (!keyProblem.isEmpty())
        return keyProblem;
    if (session.AesKey.size() != 32)
        return QStringLiteral("the unwrapped key has %1 bytes, not 32").arg(session.AesKey.size());
    session.Iv = QByteArray::fromBase64(facts.Iv.toLatin1());
    if (session.Iv.size() != 16)
        return QStringLiteral("the IV has %1 bytes, not 16").arg(session.Iv.size());
    session.FileName = facts.FileName;
    session.Length = facts.Length;
    session.Sha256Base64 = facts.Sha256.toLatin1();
    // Ordinals must be exactly 1..n after sorting. For example 2,1 passes as 1,2, while 1,3 or 1,1
    // fails at the second part.
    std::sort(facts.Parts.begin(), facts.Parts.end(),
              [](const auto& a, const auto& b) { return a.Ordinal < b.Ordinal; });
    session.ReferenceNumber = RandomHex(16);
    session.BlobToken = RandomHex(16);
    for (qsizetype i = 0; i < facts.Parts.size(); ++i) {
        const auto& declared = facts.Parts[i];
        if (declared.Ordinal != i + 1)
            return QStringLiteral("ordinal numbers are not 1..n");
        // CBC ciphertext is a whole number of 16-byte blocks. For example 32 passes and 40 fails,
        // and so does a part without ContentLength, which stays -1.
        if (declared.Length % 16 != 0)
            return QStringLiteral("part %1 is not a whole number of AES blocks").arg(declared.FileName);
        TPart part;
        part.FileName = declared.FileName;
        // The blob name is 16 random hex characters and a 3-digit ordinal, for example "…-002" for
        // the second part.
        part.BlobName = QStringLiteral("%1-%2").arg(RandomHex(8)).arg(i + 1, 3, 10, QLatin1Char('0'));
        part.Md5Base64 = declared.Md5.toLatin1();
        part.Length = declared.Length;
        // Path where HandleBlob stores this part's ciphertext and where Reassemble reads it back.
        part.Path = fDir.filePath(QStringLiteral("%1-%2.part").arg(session.ReferenceNumber, part.BlobName));
        session.Parts.append(part);
    }
    session.Upload.ReferenceNumber = session.ReferenceNumber;
    return QString();
}

// Runs xmlsec1 on the signed document. An empty trusted bundle verifies the signature math only,
// without checking the certificate chain.
QString TLoopbackGateway::VerifySignature(const QByteArray& body)
{
    QByteArray trusted;
    {
        std::lock_guard lock(fMutex);
        trusted = fTrustedSignerCa;
    }
    const QString stem = fDir.filePath(QStringLiteral("signed-%1").arg(RandomHex(4)));
    TTestCertificate::WriteFile(stem + QStringLiteral(".xml"), body);
    // Only empty and same-document reference URIs are allowed. Id is declared as the ID attribute
    // of the SignedProperties element, so a reference to it resolves.
    QStringList arguments{QStringLiteral("--verify"), QStringLiteral("--enabled-reference-uris"), QStringLiteral("empty,same-doc"),
                          QStringLiteral("--id-attr:Id"), QStringLiteral("http://uri.etsi.org/01903/v1.3.2#:SignedProperties")};
    QStringList certFiles;
    if (trusted.isEmpty()) {
        arguments << QStringLiteral("--insecure");
    } else {
        // xmlsec1 reads one certificate per file: the first is the trust anchor, the others
        // are intermediates the signer did not include.
        const QByteArray endMark = "-----END CERTIFICATE-----";
        qsizetype from = 0;
        // Splits the PEM bundle at each END line. With a root followed by an intermediate, -0.pem
        // becomes --trusted-pem and -1.pem becomes --untrusted-pem.
        for (qsizetype end = trusted.indexOf(endMark); end >= 0; end = trusted.indexOf(endMark, from)) {
            const QString file = stem + QStringLiteral("-%1.pem").arg(certFiles.size());
            TTestCertificate::WriteFile(file, trusted.mid(from, end + endMark.size() - from).trimmed() + '\n');
            arguments << (certFiles.isEmpty() ? QStringLiteral("--trusted-pem") : QStringLiteral("--untrusted-pem")) << file;
            certFiles.append(file);
            from = end + endMark.size();
        }
    }
    arguments << stem + QStringLiteral(".xml");
    QByteArray output;
    const int code = RunTool(QStringLiteral("xmlsec1"), arguments, output);
    // The temporary files are removed whatever the result, before the exit code is looked at.
    QFile::remove(stem + QStringLiteral(".xml"));
    for (const QString& file : std::as_const(certFiles))
        QFile::remove(file);
    if (code != 0)
        return QStringLiteral("the signature does not verify: %1").arg(QString::fromUtf8(output).trimmed());
    return QString();
}

void TLoopbackGateway::HandleBlob(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
{
    TLogEntry entry = Describe(req);
    const QString reference = QString::fromStdString(req.matches[1]);
    const QString blobName = QString::fromStdString(req.matches[2]);
    TSession session;
    TFault fault;
    // 0-based position of this PUT since the last InitUpload, taken and increased under the lock
    // so that parallel PUTs get different numbers.
    int order = 0;
    bool known = false;
    {
        std::lock_guard lock(fMutex);
        known = fSessions.contains(reference);
        session = fSessions.value(reference);
        fault = fBlobFault;
        order = fBlobCount++;
    }
    // index stays -1 for an unknown reference or blob name, and that leads to the 404 below.
    qsizetype index = -1;
    for (qsizetype i = 0; i < session.Parts.size(); ++i)
        if (session.Parts[i].BlobName == blobName)
            index = i;
    // Answers with a storage-style XML error. code is one of the fixed literals below, and only
    // the message is escaped.
    const auto refuse = [&](int status, const QString& code, const QString& message) {
        res.status = status;
        const QByteArray xml = QByteArray("\xEF\xBB\xBF")
            + QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>%1</Code><Message>%2</Message></Error>")
                  .arg(code, message.toHtmlEscaped())
                  .toUtf8();
        res.set_content(xml.toStdString(), "application/xml");
        entry.Status = status;
        entry.Problem = code + QStringLiteral(": ") + message;
    };

    // The body is read whatever the answer, so the client is never left sending into a closed socket.
    QFile file(index >= 0 ? session.Parts[index].Path : fDir.filePath(QStringLiteral("discarded.part")));
    // An unknown blob goes into a throwaway file, so the body is still drained and measured.
    const bool open = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QCryptographicHash md5(QCryptographicHash::Md5);
    qint64 length = 0;
    // A failed open or a short write only marks the blob as not stored. Reading goes on to the end
    // of the body.
    bool written = open;
    reader([&](const char* data, size_t size) {
        md5.addData(QByteArrayView(data, qsizetype(size)));
        length += qint64(size);
        if (written && file.write(data, qint64(size)) != qint64(size))
            written = false;
        return true;
    });
    file.close();
    entry.BodyLength = length;

    // The fault is applied only after the body was consumed. The part file was still written.
    if (ApplyFault(fault, res, entry, order))
        return;
    const QUrlQuery query(entry.Query);
    // Checks run in order: existence, sig token, blob-type header, then Content-MD5 against the
    // document, both lengths, and the MD5 of the bytes that actually arrived.
    if (!known || index < 0)
        refuse(404, QStringLiteral("BlobNotFound"), QStringLiteral("The specified blob does not exist."));
    else if (query.queryItemValue(QStringLiteral("sig")) != session.BlobToken)
        refuse(403, QStringLiteral("AuthenticationFailed"), QStringLiteral("Signature did not match."));
    else if (req.get_header_value("x-ms-blob-type") != "BlockBlob")
        refuse(400, QStringLiteral("MissingRequiredHeader"), QStringLiteral("x-ms-blob-type is missing or wrong."));
    else if (QByteArray::fromStdString(req.get_header_value("Content-MD5")) != session.Parts[index].Md5Base64)
        refuse(400, QStringLiteral("InvalidHeaderValue"), QStringLiteral("Content-MD5 differs from the document."));
    else if (length != session.Parts[index].Length
             || req.get_header_value("Content-Length") != std::to_string(session.Parts[index].Length))
        refuse(400, QStringLiteral("InvalidHeaderValue"), QStringLiteral("The length differs from the document."));
    else if (md5.result().toBase64() != session.Parts[index].Md5Base64)
        refuse(400, QStringLiteral("Md5Mismatch"), QStringLiteral("The MD5 value of the content differs from Content-MD5."));
    else if (!written)
        refuse(500, QStringLiteral("InternalError"), QStringLiteral("The blob could not be stored."));
    else {
        res.status = 201;
        entry.Status = 201;
        // session is a local copy, so the received flag has to be set in the shared map for
        // HandleFinish to see it.
        std::lock_guard lock(fMutex);
        fSessions[reference].Parts[index].Received = true;
    }
    Record(entry);
}

void TLoopbackGateway::HandleFinish(const httplib::Request& req, httplib::Response& res)
{
    TLogEntry entry = Describe(req);
    TFault fault;
    {
        std::lock_guard lock(fMutex);
        fault = fFinishFault;
    }
    if (ApplyFault(fault, res, entry, -1))
        return;
    const QString requestId = RandomHex(8);
    const auto refuse = [&](const QString& problem) {
        res.status = 400;
        res.set_content(JsonBytes({{QStringLiteral("Message"), QStringLiteral("Nieprawidłowe żądanie zakończenia sesji")},
                                   {QStringLiteral("Errors"), QJsonArray{problem}},
                                   {QStringLiteral("RequestId"), requestId}})
                            .toStdString(),
                        "application/json; charset=utf-8");
        entry.Status = 400;
        entry.Problem = problem;
    };
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(entry.Body, &parseError);
    // A missing field or a body that is not JSON leaves reference empty and the list empty. The
    // checks below report which case it was.
    const QString reference = json.object().value(QStringLiteral("ReferenceNumber")).toString();
    const QJsonArray blobs = json.object().value(QStringLiteral("AzureBlobNameList")).toArray();
    TSession session;
    bool known = false;
    {
        std::lock_guard lock(fMutex);
        known = fSessions.contains(reference);
        session = fSessions.value(reference);
    }
    QStringList expected;
    for (const TPart& part : std::as_const(session.Parts))
        expected.append(part.BlobName);
    QStringList given;
    for (const QJsonValue& blob : blobs)
        given.append(blob.toString());
    // Content-Type must be exactly "application/json".
    if (req.get_header_value("Content-Type") != "application/json")
        refuse(QStringLiteral("Content-Type is not application/json"));
    else if (parseError.error != QJsonParseError::NoError || !json.isObject())
        refuse(QStringLiteral("the body is not a JSON object: %1").arg(parseError.errorString()));
    else if (!known)
        refuse(QStringLiteral("unknown reference number"));
    else if (given != expected)
        refuse(QStringLiteral("the blob list differs from the upload instructions"));
    else if (std::any_of(session.Parts.cbegin(), session.Parts.cend(), [](const TPart& p) { return !p.Received; }))
        refuse(QStringLiteral("not every part arrived"));
    else if (const QString problem = Reassemble(session); !problem.isEmpty())
        refuse(problem);
    else {
        // The session copy changed by Reassemble, with its Upload details, replaces the stored
        // one.
        res.status = 200;
        entry.Status = 200;
        session.Finished = true;
        session.Upload.Finished = true;
        std::lock_guard lock(fMutex);
        fSessions[reference] = session;
    }
    Record(entry);
}

QString TLoopbackGateway::Reassemble(TSession& session)
{
    bool keepJpk = false;
    {
        std::lock_guard lock(fMutex);
        keepJpk = fKeepJpk;
    }
    // The decrypted parts are joined in ordinal order into one ZIP file named after the reference.
    const QString archivePath = fDir.filePath(session.ReferenceNumber + QStringLiteral(".zip"));
    {
        QFile archive(archivePath);
        if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("the archive cannot be written");
        // Each part file is deleted right after it is decrypted, whether or not decryption worked.
        for (const TPart& part : std::as_const(session.Parts)) {
            const QString problem = DecryptPart(part.Path, session.AesKey, session.Iv, archive);
            QFile::remove(part.Path);
            if (!problem.isEmpty())
                return problem;
        }
    }
    // The standard unzip tool reads the archive, not our own ZIP code.
    QByteArray listing;
    // The inner scope above closed the archive, so unzip reads a complete file. -Z1 lists one
    // entry name per line.
    if (RunTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archivePath}, listing) != 0)
        return QStringLiteral("the joined parts are not a ZIP archive: %1").arg(QString::fromUtf8(listing).trimmed());
    const QStringList entries = QString::fromUtf8(listing).split(u'\n', Qt::SkipEmptyParts);
    // The archive must hold exactly one entry, named as the document's FileName.
    if (entries.size() != 1 || entries.first() != session.FileName)
        return QStringLiteral("the archive holds %1 instead of the one entry %2").arg(entries.join(u','), session.FileName);

    QProcess unzip;
    // unzip -p streams the entry to stdout. It is hashed in chunks and kept on disk only when
    // SetKeepJpk asked for it.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archivePath});
    if (!unzip.waitForStarted(10000))
        return QStringLiteral("unzip cannot be started");
    QFile jpk(fDir.filePath(session.ReferenceNumber + QStringLiteral(".jpk")));
    if (keepJpk && !jpk.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("the JPK cannot be written");
    QCryptographicHash sha(QCryptographicHash::Sha256);
    qint64 length = 0;
    for (;;) {
        const QByteArray data = unzip.read(Chunk);
        if (!data.isEmpty()) {
            sha.addData(data);
            length += data.size();
            if (keepJpk && jpk.write(data) != data.size())
                return QStringLiteral("the JPK cannot be written");
            continue;
        }
        // Data is drained before the process state is checked, so output left in the buffer after
        // unzip exits is not lost.
        if (unzip.state() == QProcess::NotRunning)
            break;
        // A 60-second wait with no data while unzip still runs counts as hung.
        if (!unzip.waitForReadyRead(60000) && unzip.state() != QProcess::NotRunning && unzip.bytesAvailable() == 0) {
            unzip.kill();
            return QStringLiteral("unzip stopped answering");
        }
    }
    unzip.waitForFinished(10000);
    QFile::remove(archivePath);
    // stderr was kept apart from stdout here, so it holds only unzip's messages.
    if (unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0)
        return QStringLiteral("unzip failed: %1").arg(QString::fromUtf8(unzip.readAllStandardError()).trimmed());
    if (length != session.Length)
        return QStringLiteral("the JPK has %1 bytes, the document says %2").arg(length).arg(session.Length);
    // The SHA-256 is compared in Base64, the form the document declared it in.
    if (sha.result().toBase64() != session.Sha256Base64)
        return QStringLiteral("the JPK's SHA-256 differs from the document");
    session.Upload.FileName = session.FileName;
    session.Upload.Length = length;
    session.Upload.Sha256 = sha.result();
    // JpkPath stays empty when the extracted file was not kept.
    session.Upload.JpkPath = keepJpk ? jpk.fileName() : QString();
    return QString();
}

void TLoopbackGateway::HandleStatus(const httplib::Request& req, httplib::Response& res)
{
    TLogEntry entry = Describe(req);
    TFault fault;
    {
        std::lock_guard lock(fMutex);
        fault = fStatusFault;
    }
    if (ApplyFault(fault, res, entry, -1))
        return;
    const QString prefix = QStringLiteral("/api/Storage/Status/");
    // The reference is the percent-decoded rest of the path. A bare /api/Storage/Status gives an
    // empty reference, which matches no session.
    const QString reference = entry.Path.startsWith(prefix) ? QUrl::fromPercentEncoding(entry.Path.mid(prefix.size()).toLatin1()) : QString();
    const QString timestamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    QJsonObject answer;
    {
        std::lock_guard lock(fMutex);
        auto it = fSessions.find(reference);
        // The lock is held here, so the entry goes straight into fLog, because Record would take
        // the same lock again.
        if (it == fSessions.end()) {
            res.status = 400;
            res.set_content(JsonBytes({{QStringLiteral("Message"), QStringLiteral("Nieprawidłowy numer referencyjny")},
                                       {QStringLiteral("Errors"), QJsonArray{QStringLiteral("Nie znaleziono sesji: %1").arg(reference)}},
                                       {QStringLiteral("RequestId"), RandomHex(8)}})
                                .toStdString(),
                            "application/json; charset=utf-8");
            entry.Status = 400;
            entry.Problem = QStringLiteral("unknown reference number");
            fLog.append(entry);
            return;
        }
        // A session before FinishUpload gets code 100, and its query counter does not move.
        if (!it->Finished) {
            answer = {{QStringLiteral("Code"), 100}, {QStringLiteral("Description"), QStringLiteral("Rozpoczęto sesję przesyłania plików")},
                      {QStringLiteral("Details"), QString()}, {QStringLiteral("Timestamp"), timestamp}};
        } else if (it->StatusQueries++ < fPendingStatusAnswers) {
            // With SetPendingStatusAnswers(2), the first two polls after finishing get code 120
            // and the third gets code 200 with the UPO.
            answer = {{QStringLiteral("Code"), 120}, {QStringLiteral("Description"), QStringLiteral("Sesja przyjęta, weryfikacja dokumentu w toku")},
                      {QStringLiteral("Details"), QString()}, {QStringLiteral("Timestamp"), timestamp}};
        } else {
            answer = {{QStringLiteral("Code"), 200},
                      {QStringLiteral("Description"), QStringLiteral("Przetwarzanie dokumentu zakończone poprawnie, pobierz UPO")},
                      {QStringLiteral("Details"), QString()},
                      {QStringLiteral("Upo"), MakeUpo(*it)},
                      {QStringLiteral("Timestamp"), timestamp}};
        }
    }
    res.status = 200;
    res.set_content(JsonBytes(answer).toStdString(), "application/json; charset=utf-8");
    entry.Status = 200;
    Record(entry);
}

// Fills the acknowledgement with the reference, the document's SHA-256 in Base64 and the escaped
// file name. The first two are hex and Base64, so they need no escaping.
QString TLoopbackGateway::MakeUpo(const TSession& session) const
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<Potwierdzenie xmlns=\"http://e-dokumenty.mf.gov.pl\">"
                          "<NazwaPodmiotuPrzyjmujacego>Ministerstwo Finansów - środowisko testowe, źródło: bramka pętli zwrotnej</NazwaPodmiotuPrzyjmujacego>"
                          "<NumerReferencyjny>%1</NumerReferencyjny>"
                          "<SkrotDokumentu>%2</SkrotDokumentu>"
                          "<NazwaPlikuJPK>%3</NazwaPlikuJPK>"
                          "<Uwagi>Zażółć gęślą jaźń</Uwagi>"
                          "</Potwierdzenie>")
        .arg(session.ReferenceNumber, QString::fromLatin1(session.Sha256Base64), session.FileName.toHtmlEscaped());
}
