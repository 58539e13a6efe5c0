#pragma once
#include "foundation/KalderBaseXml.h"
#include "foundation/KalderClasses.h"
#include "jpk/RSACryptoClasses.h"
#include "platform/Exception.h"

#include <QByteArray>
#include <QString>
#include <memory>

class QIODevice;
class QTemporaryDir;

class EKLPackageError : public Exception
{
public:
    using Exception::Exception;
};

// One named part of the upload package: a byte range of a file. Archive parts are ranges of the
// archive; encrypted parts are whole files in their list's private folder. Parts live on disk so
// that a JPK of several gigabytes is packed and sent with memory that does not grow with it.
class TFilePart
{
public:
    TFilePart(const QString& partName, const QString& fileName, qint64 offset, qint64 size);
    Q_DISABLE_COPY_MOVE(TFilePart)
    [[nodiscard]] QString PartName() const { return fsPartName; }
    void SetPartName(const QString& value) { fsPartName = value; }
    [[nodiscard]] QString FileName() const { return fFileName; }
    [[nodiscard]] qint64 Offset() const { return fOffset; }
    [[nodiscard]] qint64 Size() const { return fSize; }
    // The part's bytes, open for reading and positioned at their start; size() is Size().
    [[nodiscard]] std::unique_ptr<QIODevice> OpenStream() const;

private:
    QString fsPartName;
    QString fFileName;
    qint64 fOffset;
    qint64 fSize;
};

// Tells parts apart by identity only: two parts with equal names are still two parts.
class TFilePartComparer
{
public:
    [[nodiscard]] static int Compare(const TFilePart& Left, const TFilePart& Right) { return &Left == &Right ? 0 : -1; }
};

// The parts of a package in archive order. Files the list writes itself live in a private
// temporary folder (mode 0700) that disappears with Clear() or the list.
class TFileParts
{
public:
    TFileParts();
    ~TFileParts();
    Q_DISABLE_COPY_MOVE(TFileParts)
    [[nodiscard]] qsizetype Count() const { return fList.Count(); }
    [[nodiscard]] const TFilePart& operator[](qsizetype i) const { return *fList.GetItem(i); }
    [[nodiscard]] qsizetype IndexOf(const TFilePart* part) const { return fList.IndexOf(part); }
    void Add(std::unique_ptr<TFilePart> part);
    // Removes the parts from the end down to the given count, with the files the list wrote.
    void Truncate(qsizetype count);
    void Clear();
    // A path in the list's private folder for the next part it is about to write; the folder is
    // made on first use. Files are named by position: a part's name may hold anything.
    [[nodiscard]] QString NewPartFileName();

private:
    TKLObjectList<TFilePart> fList{TFilePartComparer::Compare, true};
    std::unique_ptr<QTemporaryDir> fFolder;
};

// The AES key and IV of one sending with the cipher that encrypts the parts and the RSA wrap of
// the key. The key never leaves memory in the clear and is wiped when the scrambler ends.
class TScrambler
{
public:
    TScrambler();
    ~TScrambler();
    Q_DISABLE_COPY_MOVE(TScrambler)

    void SetParamsAES();
    void SetParamsRSA();
    // Each part of ZipParts becomes a part of AESParts named "<part>.aes"; on failure AESParts
    // is left as it was.
    void Encrypt2AES(const TFileParts& ZipParts, TFileParts& AESParts);
    // Wraps the key for the gateway chosen by the setting "Gate.Selected" (0 test, 1 production)
    // with its certificate in the program folder's "Cert" folder.
    void Encrypt2RSA();
    // Wraps the key with the public key of the given certificate file.
    void Encrypt2RSA(const QString& sCertFileName);

    [[nodiscard]] TRSAEncrypterDecrypter& RSACrypto() { return fRSACrypto; }
    // 32 and 16 decimal digits; the key is a secret: never log or show it.
    [[nodiscard]] QByteArray AESKey() const { return fAESKey; }
    [[nodiscard]] QByteArray AESIV() const { return fAESIV; }
    // The wrapped key as one Base64 line.
    [[nodiscard]] QString EncodeAESKey() const { return fEncodeAESKey; }

private:
    TRSAEncrypterDecrypter fRSACrypto;
    QByteArray fAESKey;
    QByteArray fAESIV;
    QString fEncodeAESKey;
};

// Writes a ZIP archive with the JPK as its only entry (deflate, level 4) into a new file.
// The JPK is read in pieces from its current device, so its size does not matter.
void ZipJPK(QIODevice& JPKStream, const QString& sEntryName, const QString& sArchiveFileName);
// Appends to Parts the ranges of the archive file of at most PartSize bytes named
// "<base>.zip.001"...; an archive that is an exact multiple of PartSize ends with an empty part.
void SplitIntoParts(const QString& sArchiveFileName, TFileParts& Parts, qint64 PartSize, const QString& sBaseName);
// ZipJPK, SplitIntoParts and Encrypt2AES in one go: the archive lives in a private temporary
// folder that is removed before returning, also when a step fails.
void PackJPK(QIODevice& JPKStream, const QString& sFileName, qint64 PartSize, TScrambler& Scrambler,
             TFileParts& AESParts);

enum THashKind { hkMD5 = 1, hkSHA256 = 2 };
// Base64 of the digest of the stream's whole content, read from its start in pieces.
[[nodiscard]] QString ComputeStreamHash(QIODevice& Stream, int Kind);

// Builds the InitUpload document that announces one packed JPK to the gateway.
class TJPKMetadata
{
public:
    static inline const QString DefaultNamespace = QStringLiteral("http://e-dokumenty.mf.gov.pl");
    static inline const QString NamespaceSetting = QStringLiteral("Gate.Namespace");

    // Takes the gateway's namespace from the setting "Gate.Namespace" when it is declared and not
    // empty, DefaultNamespace otherwise.
    TJPKMetadata();
    Q_DISABLE_COPY_MOVE(TJPKMetadata)
    void Clear();
    [[nodiscard]] QString Namespace() const { return fNamespace; }
    void SetNamespace(const QString& value) { fNamespace = value; }
    // Replaces the document. Throws EKLPackageError when the JPK is not well-formed XML, declares
    // entities or has no KodFormularza element; the document is then empty.
    void Build(const TFileParts& Parts, QIODevice& XMLStream, const QString& nEncryptionKey, const QString& nIV,
               const QString& nfilesNumber, const QString& sFileName);
    // Appends the FileSignature of one encrypted part, with the MD5 of its bytes.
    void BuildFileSignature(xmlNode* pRef, int i, const TFilePart& CurrentPart);
    [[nodiscard]] TKLBaseXml& XML() { return fXMl; }

private:
    QString fNamespace = DefaultNamespace;
    TKLBaseXml fXMl;
};
