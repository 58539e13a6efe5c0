#pragma once
#include "platform/Exception.h"
#include "platform/TCertStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QFlags>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

typedef struct x509_st X509;
typedef struct _xmlNode xmlNode;
class TKLRevocationTransports;

enum TSBCertificateValidity { cvOk = 0, cvSelfSigned, cvInvalid, cvStorageError, cvChainUnvalidated };

enum TSBCertificateValidityReasonFlag {
    vrBadData = 1 << 0,
    vrRevoked = 1 << 1,
    vrNotYetValid = 1 << 2,
    vrExpired = 1 << 3,
    vrInvalidSignature = 1 << 4,
    vrUnknownCA = 1 << 5,
    vrCAUnauthorized = 1 << 6,
    vrCRLNotVerified = 1 << 7,
    vrOCSPNotVerified = 1 << 8,
    vrIdentityMismatch = 1 << 9,
    vrNoKeyUsage = 1 << 10,
    vrBlocked = 1 << 11,
    vrFailure = 1 << 12,
    vrChainLoop = 1 << 13,
    vrWeakAlgorithm = 1 << 14,
    vrUnused1 = 1 << 15,
    vrUnused2 = 1 << 16,
    vrUnused3 = 1 << 17,
    vrUnused4 = 1 << 18,
    vrUserEnforced = 1 << 19
};
Q_DECLARE_FLAGS(TSBCertificateValidityReason, TSBCertificateValidityReasonFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TSBCertificateValidityReason)

class EKLCert_NoCertSelected : public Exception
{
public:
    EKLCert_NoCertSelected();
};

class EKLCert_2ManyCertsSelected : public Exception
{
public:
    EKLCert_2ManyCertsSelected();
};

class EKLCert_UnknownStore : public Exception
{
public:
    explicit EKLCert_UnknownStore(const QString& store);
};

// The certificate stores of the current user with one selected certificate (the signing one).
// The selection is a small list of its own: empty, one certificate, or (an error state the
// accessors refuse) more than one.
class TKLCert
{
public:
    TKLCert();
    ~TKLCert();
    Q_DISABLE_COPY_MOVE(TKLCert)

    void ClearCert();
    void GetWinStores(QStringList* pList) const;
    [[nodiscard]] int GetCertIdx(const QString& CertHash, const QString& Store) const;
    // 0 selected, 1 exception (sExc), 2 unknown store, 3 empty store, 4 no such position or hash,
    // 5 previous selection not cleared, 6 selection does not hold exactly one certificate.
    [[nodiscard]] quint8 SelectCert(int CertIdx, const QString& Store, QString& sExc);
    [[nodiscard]] quint8 SelectCert(const QString& CertHash, const QString& Store, QString& sExc);
    // The screen shows the certificate; here only the selection is checked.
    void ShowCert() const;
    [[nodiscard]] TSBCertificateValidity ValidateCert(TSBCertificateValidityReason& ValidityReason) const;
    void GetCertificates(xmlNode* pRoot, quint16& CertCount, const QString& sWinCertStorageName,
                         bool bClearChildNodes) const;
    [[nodiscard]] QString GetCertificates(quint16& CertCount, const QString& sWinCertStorageName, bool bIndent) const;

    [[nodiscard]] int SelectedCount() const;
    // The first selected certificate or null; no check of the selection.
    [[nodiscard]] X509* CertificateObj() const;
    [[nodiscard]] const TCertEntry& SelectedEntry() const;
    [[nodiscard]] QString Store() const;
    [[nodiscard]] QString FriendlyName() const;
    [[nodiscard]] QString SubjectCN() const;
    [[nodiscard]] QString IssuerCN() const;
    [[nodiscard]] QString IssuerOrg() const;
    [[nodiscard]] QDateTime ValidForm() const;
    [[nodiscard]] QDateTime ValidTo() const;
    [[nodiscard]] QString SerialNumber() const;
    [[nodiscard]] QString Hash() const;

private:
    [[nodiscard]] X509* Checked() const;
    [[nodiscard]] bool StoreCheck(const QString& Store, QString& canonical) const;
    [[nodiscard]] quint8 SelectEntry(const TCertEntry& entry, QString& sExc);
    [[nodiscard]] quint8 SelectFrom(const QString& Store, QString& sExc,
                                    const std::function<qsizetype(const QList<TCertEntry>&)>& position);

    QString fStoreName;
    QList<TCertEntry> fSelected;
    QList<std::shared_ptr<X509>> fSelectedCerts;
    std::unique_ptr<TKLRevocationTransports> fTransports;
};

enum TKLSignResult { srOk = 0, srNoCert, sr2ManyCerts, srF2AKC, srExc };

// Signs the InitUpload document with an enveloped XAdES-BES signature made with the certificate
// selected in Certificate().
class TKLSigner
{
public:
    TKLSigner();
    ~TKLSigner();
    Q_DISABLE_COPY_MOVE(TKLSigner)

    [[nodiscard]] TKLCert& Certificate();
    [[nodiscard]] TKLSignResult SignDocJPK(const QByteArray& Input, QByteArray& Output, bool IsDocXml, QString& sExc);
    // The clock the signing time is read from; tests set their own.
    void SetClock(std::function<QDateTime()> clock);

private:
    std::unique_ptr<TKLCert> fCertificate;
    std::function<QDateTime()> fClock;
};

// Breaks a Base64 text as the written signature does: longer than 64 characters, it becomes a line
// feed, lines of 64 characters each ending in a line feed, then (level - 2) tabs.
[[nodiscard]] QString FormatSignatureBase64(const QString& text, int level);
