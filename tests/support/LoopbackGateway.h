#pragma once
#include "tests/support/TestHttpsServer.h"
#include "tests/support/TestPki.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The ministry's JPK gateway on 127.0.0.1, over HTTPS with a test CA. It checks what the real one
// checks: the InitUpload document against the official schema, its signature, the RSA-wrapped key;
// every part's blob type, MD5 and length; and at FinishUpload it decrypts, joins and unzips the
// parts and compares the JPK's SHA-256 and length with the document. Status answers "processing"
// first and then the receipt. Switches make each endpoint answer with any error instead.
class TLoopbackGateway
{
public:
    enum class TFaultKind { None, Answer, Drop, Stall };
    // What one endpoint does instead of its ordinary work. For blobs, AtPart names the part
    // (0-based, in upload order) that meets the fault; earlier parts are accepted.
    struct TFault
    {
        TFaultKind Kind = TFaultKind::None;
        int Status = 0;
        QByteArray Body;
        QByteArray ContentType = "application/json; charset=utf-8";
        int AtPart = 0;
    };
    struct TLogEntry
    {
        QByteArray Method;
        QString Path;                           // without the query
        QString Query;
        QList<QPair<QByteArray, QByteArray>> Headers;  // as parsed (headers with empty values are not kept)
        QByteArray Body;                        // requests without a streamed body only
        qint64 BodyLength = 0;
        int Status = 0;                         // 0: no answer was given (dropped or stalled)
        QString Problem;                        // why the gateway refused, empty when it accepted
    };
    struct TUpload
    {
        QString ReferenceNumber;
        QString FileName;             // the JPK's name inside the archive
        qint64 Length = -1;           // of the unpacked JPK
        QByteArray Sha256;            // of the unpacked JPK, raw digest
        QString JpkPath;              // the unpacked JPK, when KeepJpk is on
        bool Finished = false;        // FinishUpload accepted it
    };

    TLoopbackGateway();
    ~TLoopbackGateway();
    Q_DISABLE_COPY_MOVE(TLoopbackGateway)

    void Start();
    [[nodiscard]] QString BaseUrl() const;
    [[nodiscard]] QString CaFile() const;           // the TLS CA for THttpClient::SetExtraCaFile
    [[nodiscard]] QByteArray GatewayCertPem() const;  // its key wraps the AES key
    // Puts the gateway's certificate into a program folder as "Cert/JPKMFKlucz.(T).pem" and "(P)".
    void InstallGatewayCert(const QString& programDir) const;

    // When set (PEM: the root first, then any intermediates), the signing certificate must chain
    // to that root; otherwise the signature is checked with the certificate it carries alone.
    void SetTrustedSignerCa(const QByteArray& pem);
    void SetSignatureRequired(bool required);
    // Keep the unpacked JPK for comparison (off for very large files).
    void SetKeepJpk(bool keep);
    // No stalled answer lasts longer than this (at most 600), and Stop() and ClearFaults() release
    // them at once.
    void SetStallLimitSec(int seconds);
    // Status answers "120" this many times for a finished upload before it gives the receipt.
    void SetPendingStatusAnswers(int count);

    void SetInitUploadFault(const TFault& fault);
    void SetBlobFault(const TFault& fault);
    void SetFinishFault(const TFault& fault);
    void SetStatusFault(const TFault& fault);
    void ClearFaults();
    // Lets a test change the ordinary InitUploadSigned answer before it is sent.
    void SetInitUploadAnswerEditor(std::function<void(QJsonObject&)> editor);

    [[nodiscard]] QList<TLogEntry> Log() const;
    void ClearLog();
    [[nodiscard]] TUpload LastUpload() const;
    [[nodiscard]] QString UpoFor(const QString& referenceNumber) const;

    // Canned error answers of the gateway's services, for the switches.
    [[nodiscard]] static TFault JsonError(int status, const QJsonObject& body);
    [[nodiscard]] static TFault BlobXmlError(int status, const QString& code, const QString& message, int atPart);
    [[nodiscard]] static TFault Drop(int atPart = 0);
    [[nodiscard]] static TFault Stall(int atPart = 0);
    [[nodiscard]] static TFault Bare(int status, int atPart = 0);

private:
    struct TPart
    {
        QString FileName;
        QString BlobName;
        QByteArray Md5Base64;
        qint64 Length = 0;
        QString Path;
        bool Received = false;
    };
    struct TSession
    {
        QString ReferenceNumber;
        QString BlobToken;
        QString FileName;
        qint64 Length = 0;
        QByteArray Sha256Base64;
        QByteArray AesKey;
        QByteArray Iv;
        QList<TPart> Parts;
        int StatusQueries = 0;
        bool Finished = false;
        TUpload Upload;
    };

    void Register();
    // Answers with the fault and logs the request when the fault applies to it.
    bool ApplyFault(const TFault& fault, httplib::Response& res, TLogEntry& entry, int part);
    void Record(TLogEntry entry);
    TLogEntry Describe(const httplib::Request& req) const;
    void HandleInitUpload(const httplib::Request& req, httplib::Response& res);
    void HandleBlob(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void HandleFinish(const httplib::Request& req, httplib::Response& res);
    void HandleStatus(const httplib::Request& req, httplib::Response& res);
    QString CheckInitUpload(const QByteArray& body, TSession& session);
    QString VerifySignature(const QByteArray& body);
    QString Reassemble(TSession& session);
    QString MakeUpo(const TSession& session) const;

    std::unique_ptr<TTestHttpsServer> fServer;
    TTestCertificate fGatewayKey;
    QTemporaryDir fDir;
    mutable std::mutex fMutex;
    std::condition_variable fStallRelease;
    bool fStopping = false;
    quint64 fStallGeneration = 0;  // raised by ClearFaults() to release the stalled answers
    QByteArray fTrustedSignerCa;
    bool fSignatureRequired = true;
    bool fKeepJpk = true;
    int fStallLimitSec = 10;
    int fPendingStatusAnswers = 1;
    TFault fInitUploadFault;
    TFault fBlobFault;
    TFault fFinishFault;
    TFault fStatusFault;
    int fBlobCount = 0;
    std::function<void(QJsonObject&)> fInitUploadEditor;
    QList<TLogEntry> fLog;
    QMap<QString, TSession> fSessions;
    QString fLastReference;
    int fSequence = 0;
};
