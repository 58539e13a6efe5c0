#pragma once
#include "platform/Exception.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

// Asks the user for the password of a key file or the PIN of a token. app/ installs a dialog,
// tests a scripted answer. The secret is the caller's to clear (OPENSSL_cleanse) once used.
struct TCertSecretPrompt
{
    virtual ~TCertSecretPrompt() = default;
    // False when the user gives up.
    virtual bool AskSecret(const QString& title, const QString& prompt, QByteArray& secret) = 0;
};

// Without a prompt installed no secret can be asked, which counts as giving up.
void SetCertSecretPrompt(TCertSecretPrompt* prompt);

// A private key could not be reached: no token with it, the token stopped answering, or the
// module is missing. Callers tell the user to check the card and the reader.
class ECertKeyUnavailable : public Exception
{
public:
    using Exception::Exception;
};

// The key exists but could not be opened for another reason (wrong password or PIN, user gave up).
class ECertKeyError : public Exception
{
public:
    using Exception::Exception;
};

enum TCertKeyKind { ckkNone = 0, ckkPkcs12File, ckkToken };

// One certificate of a store, with where its private key (if any) lives. Only public data: the
// key itself is opened by TCertStore::LoadKey for one signing.
struct TCertEntry
{
    QByteArray Der;
    QString FriendlyName;
    TCertKeyKind KeyKind = ckkNone;
    QString FilePath;
    QString ModulePath;
    QString TokenLabel;
    QString TokenSerial;
    QByteArray KeyId;
};

class TTokenSession;

// A private key opened for one signing; the key (and the token login behind it) is released when
// the last owner lets it go.
class TCertKey
{
public:
    ~TCertKey();
    Q_DISABLE_COPY_MOVE(TCertKey)
    [[nodiscard]] EVP_PKEY* Key() const;
    [[nodiscard]] bool OnToken() const;
    // Runs work that makes the key compute. For a token key it runs on a worker thread with the
    // token deadline, because a token driver can hang; ECertKeyUnavailable when it did not finish.
    // Whatever work touches must stay alive if it is abandoned: capture it by shared pointer.
    void Use(const std::function<void()>& work) const;

private:
    friend class TCertStore;
    TCertKey();
    EVP_PKEY* fKey = nullptr;
    std::shared_ptr<TTokenSession> fSession;
};

// The certificate stores of the current user: per store name a folder of PKCS#12 and PEM/DER files
// below the user's data folder, and for "MY" also the certificates on PKCS#11 tokens.
class TCertStore
{
public:
    // "MY", "CA", "ROOT" and any other folder present, upper case, sorted.
    [[nodiscard]] static QStringList StoreNames();
    [[nodiscard]] static bool HasStore(const QString& store);
    [[nodiscard]] static QString StoresRoot();
    [[nodiscard]] static QString StoreFolder(const QString& store);
    // The store's certificates in a stable order: files by name, certificates in file order,
    // then token certificates by token label. Unreadable files are left out.
    [[nodiscard]] static QList<TCertEntry> Certificates(const QString& store);
    // Opens the entry's private key; asks for the password or PIN.
    [[nodiscard]] static std::shared_ptr<TCertKey> LoadKey(const TCertEntry& entry);

    // Empty: no tokens are read at all.
    static void SetPkcs11Module(const QString& modulePath);
    [[nodiscard]] static QString Pkcs11Module();
    static void SetTokenDeadline(std::chrono::milliseconds deadline);
    [[nodiscard]] static std::chrono::milliseconds TokenDeadline();
};
