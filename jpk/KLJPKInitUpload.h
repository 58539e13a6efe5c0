#pragma once
#include "jpk/KLJPK.h"

#include <QByteArray>
#include <QString>
#include <memory>

class QIODevice;
class TFileParts;
class TJPKMetadata;
class TKLSigner;

// Asks the user for a file name (the system's file dialog in app/, a script in tests).
struct TKLFileDialogRequest
{
    bool fSave = false;
    QString fFileName;
    QString fFilter;
    QString fDefaultExt;
    QString fTitle;
    QString fInitialDir;
};

struct TKLFileChooser
{
    virtual ~TKLFileChooser() = default;
    // False when the user cancels; otherwise the chosen path.
    virtual bool ChooseFile(const TKLFileDialogRequest& request, QString& chosen) = 0;
};

// Opens a web page in the user's default browser.
struct TKLUrlOpener
{
    virtual ~TKLUrlOpener() = default;
    virtual bool OpenUrl(const QString& url) = 0;
};

// Both stay owned by the caller; each returns the one it replaces. Without a chooser every
// question counts as cancelled.
TKLFileChooser* InstallFileChooser(TKLFileChooser* chooser);
TKLUrlOpener* InstallUrlOpener(TKLUrlOpener* opener);

enum TJPKSource { jpksNone = 0, jpksFile, jpksStream, jpksOther };

// The JPK file held for one sending. A JPK can be larger than the memory, so the holder keeps a
// device that is read in pieces: the file itself when the stream is a named file, otherwise a
// temporary file the stream was copied into.
class TJPKObj
{
public:
    TJPKObj();
    ~TJPKObj();
    Q_DISABLE_COPY_MOVE(TJPKObj)
    void Clear();
    // 0 loaded; 1 no stream or an empty one (nothing changed); 2 copying failed (holder cleared).
    [[nodiscard]] quint8 LoadFromStream(QIODevice* pJPKStream, const QString& sJPKFileName, QString& sExc);
    // The held JPK, open for reading, or null when nothing is held; it stays the holder's.
    [[nodiscard]] QIODevice* JPK() const { return fJPK.get(); }
    [[nodiscard]] qint64 Size() const;
    [[nodiscard]] TJPKSource Source() const { return fSource; }
    [[nodiscard]] QString FileName() const { return fFileName; }
    [[nodiscard]] QString FileDir() const { return fFileDir; }

private:
    std::unique_ptr<QIODevice> fJPK;
    TJPKSource fSource = jpksNone;
    QString fFileName;
    QString fFileDir;
};

// The first stage of a sending: the encrypted package of the JPK with its InitUpload document,
// signed with a certificate or, through the user, on the trusted-profile page.
class TKLInitUploadWrk : public TKLUploadSource
{
public:
    static constexpr qint64 DefaultZipPartsSize = 62914560;
    static inline const QString DefaultTrustedProfileHost = QStringLiteral("https://moj.gov.pl");

    TKLInitUploadWrk();
    ~TKLInitUploadWrk() override;
    Q_DISABLE_COPY_MOVE(TKLInitUploadWrk)

    [[nodiscard]] qint64 ZipPartsSize() const { return fZipPartsSize; }
    void SetZipPartsSize(qint64 value) { fZipPartsSize = value; }
    [[nodiscard]] TKLSigner& Signer() { return *fSigner; }
    [[nodiscard]] TJPKObj& JPK() { return *fJPK; }
    [[nodiscard]] const TFileParts& JPKZipAESLst() const { return *fJPKZipAESLst; }
    [[nodiscard]] const QByteArray& InitUpload() const { return fInitUpload; }
    // What the gateway requests send: the signed document and the encrypted parts.
    [[nodiscard]] QByteArray InitUploadSigned() const override { return fInitUploadSigned; }
    [[nodiscard]] qsizetype PartCount() const override;
    [[nodiscard]] QString PartName(qsizetype index) const override;
    [[nodiscard]] std::unique_ptr<QIODevice> OpenPart(qsizetype index) const override;

    // Settings: "SignMethod" (1 the trusted-profile page), "SignTempSaveLocation" and
    // "SignTempLoadLocation" (folders of the document's round trip, written back), and
    // "SignTrustedProfileHost" (DefaultTrustedProfileHost when empty or not declared).
    static inline const QString TrustedProfileHostSetting = QStringLiteral("SignTrustedProfileHost");

    void Clear();
    void ResetParamsWorkers();
    void ClearInputData();
    void ClearOutputData();

    // 0 done, 1 no JPK, 2 failure (sExc).
    [[nodiscard]] quint8 CreateInitUpload(QString& sExc);
    // 0 signed (or nothing to sign), 2 certificate not selected, 3 exception, 4 signing failed.
    [[nodiscard]] quint8 SignInitUpload(const QString& sCertHash, const QString& sStore, QString& sExc);
    // 0 signed document ready, 1 no JPK, 2 certificate problem, 4 package or document not made,
    // 5 signing failed or cancelled. Files of the trusted-profile round trip that cannot be
    // written or read raise.
    [[nodiscard]] quint8 CreateInitUploadSigned(const QString& sCertHash, const QString& sStore, QString& sExc);

    // The signer page's address for a host; double quotes never reach the browser.
    [[nodiscard]] static QString TrustedProfileUrl(const QString& host);
    // "form code , name , [from do to]" of a JPK, as the file dialogs show it; read in pieces
    // from the device's start.
    [[nodiscard]] static QString JPKDescription(QIODevice& jpk);

private:
    [[nodiscard]] quint8 TrustedProfileRoundTrip();

    qint64 fZipPartsSize = DefaultZipPartsSize;
    std::unique_ptr<TKLSigner> fSigner;
    std::unique_ptr<TJPKObj> fJPK;
    std::unique_ptr<TFileParts> fJPKZipAESLst;
    std::unique_ptr<TJPKMetadata> fMetaData;
    QByteArray fInitUpload;
    QByteArray fInitUploadSigned;
};
