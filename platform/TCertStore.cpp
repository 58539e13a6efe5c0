/*
 * Lists certificates for named stores, drawn from per-user folders of PKCS#12, PEM and DER files
 * plus, for the MY store, the certificates on PKCS#11 tokens reached through libp11. It also loads
 * the matching private key, either from a PKCS#12 file or by logging into the token. Every token
 * call runs on a detached worker thread with a deadline, under a lock held by one long-lived
 * service per module. Token state sits in a TTokenResources object shared between the TCertKey's
 * session and those worker closures, so a call that has to be abandoned keeps what it still uses.
 * Settings shared by the functions live behind gSettingsLock, and passwords and PINs are wiped
 * after use.
 */
#include "platform/TCertStore.h"

#include "platform/OpenSslHandles.h"
#include "platform/P11Handles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <thread>

namespace {

// These are compared with the reason part of errors raised by the PKCS#11 library; see PinRefused.
constexpr unsigned long ckrPinIncorrect = 0xA0;
constexpr unsigned long ckrPinLenRange = 0xA2;
constexpr unsigned long ckrPinExpired = 0xA3;
constexpr unsigned long ckrPinLocked = 0xA4;

// Prefix shared by the card failure messages, each of which appends its own reason after a colon.
const QString cCardAdvice = QStringLiteral("Nie udało się użyć klucza prywatnego z karty kryptograficznej");

// Guards gPrompt, gModulePath and gDeadline, each of which is read and written only while holding
// it.
std::mutex gSettingsLock;
// This is stored as given; while it is null, AskSecret returns false, so no password or PIN can be
// obtained.
TCertSecretPrompt* gPrompt = nullptr;
QString gModulePath = QStringLiteral("/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so");
// 30000 ms gives each token operation thirty seconds before it is treated as hung.
std::chrono::milliseconds gDeadline{30000};

// Clears a secret when it goes out of scope, on every path.
class TSecret
{
public:
    TSecret() = default;
    ~TSecret() { Clear(); }
    Q_DISABLE_COPY_MOVE(TSecret)
    QByteArray& Bytes() { return fBytes; }
    const char* CStr() const { return fBytes.constData(); }
    // detach gives fBytes its own buffer, so the wipe cannot change bytes that another QByteArray
    // shares.
    void Clear()
    {
        if (!fBytes.isEmpty()) {
            fBytes.detach();
            OPENSSL_cleanse(fBytes.data(), std::size_t(fBytes.size()));
        }
        fBytes.clear();
    }

private:
    QByteArray fBytes;
};

// The prompt pointer is read under the lock, but the question is asked outside it, so a slow
// dialog does not block the settings. The function returns false when there is no prompt or when
// the user gives no answer.
bool AskSecret(const QString& title, const QString& prompt, TSecret& secret)
{
    TCertSecretPrompt* asker = nullptr;
    {
        const std::lock_guard guard(gSettingsLock);
        asker = gPrompt;
    }
    if (asker == nullptr)
        return false;
    QByteArray answer;
    const bool given = asker->AskSecret(title, prompt, answer);
    // secret now shares answer's buffer; answer is then detached so that the wipe touches only its
    // own copy, while the bytes held by secret are wiped later by TSecret.
    secret.Bytes() = answer;
    if (!answer.isEmpty()) {
        answer.detach();
        OPENSSL_cleanse(answer.data(), std::size_t(answer.size()));
    }
    return given;
}

// Runs work on its own thread and waits for it at most deadline. A token driver that hangs cannot
// be interrupted: its thread is abandoned together with what the work holds (so work must own,
// through shared pointers, everything it touches).
bool RunWithDeadline(std::function<void()> work, std::chrono::milliseconds deadline)
{
    // Shared by the caller and the worker, so whichever of the two finishes last frees it.
    struct TJob
    {
        std::function<void()> Work;
        std::mutex Lock;
        std::condition_variable Finished;
        bool Done = false;
        std::exception_ptr Error;
    };
    auto job = std::make_shared<TJob>();
    job->Work = std::move(work);
    std::thread([job] {
        std::exception_ptr error;
        try {
            job->Work();
        } catch (...) {
            error = std::current_exception();
        }
        // Dropping the function on the worker thread releases everything it captured, even when
        // the caller has stopped waiting.
        job->Work = nullptr;
        {
            // Error and Done are written under Lock so that the waiting predicate sees both of
            // them together.
            const std::lock_guard guard(job->Lock);
            job->Error = error;
            job->Done = true;
        }
        job->Finished.notify_all();
    }).detach();
    std::unique_lock lock(job->Lock);
    // The predicate guards against spurious wakeups; on a timeout the function returns false while
    // the thread keeps running.
    if (!job->Finished.wait_for(lock, deadline, [&job] { return job->Done; }))
        return false;
    // An exception thrown by work is raised again on the caller's thread, so callers catch token
    // errors as usual.
    if (job->Error)
        std::rethrow_exception(job->Error);
    return true;
}

// libp11 asks for a key's PIN again when the key demands it for every signature; the answer is the
// PIN already given for this signing, never the terminal.
thread_local const QByteArray* tTokenPin = nullptr;

// Only prompt and verify strings get the PIN; any other UI string succeeds with nothing done.
// Without a PIN it returns 0, which makes libp11's request fail instead of sending an empty PIN.
int ReadTokenPin(UI* ui, UI_STRING* uis)
{
    const UI_string_types type = UI_get_string_type(uis);
    if (type != UIT_PROMPT && type != UIT_VERIFY)
        return 1;
    if (tTokenPin == nullptr || tTokenPin->isEmpty())
        return 0;
    // UI_set_result_ex returns 0 on success, and this callback must return 1 for success.
    return UI_set_result_ex(ui, uis, tTokenPin->constData(), int(tTokenPin->size())) == 0 ? 1 : 0;
}

// Messages libp11 would show are dropped; returning 1 reports success so that libp11 carries on.
int WriteNothing(UI*, UI_STRING*)
{
    return 1;
}

// libp11 may be loaded once per module in a process: unloading a second context finalises the
// module under the first. Every token call therefore goes through this one service per module,
// which stays loaded until the process ends (a stuck call may still be inside it).
class TTokenService
{
public:
    // Neither the map nor the services are ever freed, so a pointer returned here stays valid for
    // a worker thread that outlives its caller.
    static TTokenService* For(const QString& modulePath)
    {
        static std::mutex mapLock;
        static auto* services = new std::map<QString, TTokenService*>();
        const std::lock_guard guard(mapLock);
        auto& service = (*services)[modulePath];
        if (service == nullptr)
            service = new TTokenService(modulePath);
        return service;
    }

    // Serialises every use of this module's context across all worker threads.
    std::mutex Lock;

    // Called with Lock held.
    PKCS11_CTX* Context()
    {
        // The context is created once and reused; a failure stores nothing, so the next call tries
        // again from scratch.
        if (fContext != nullptr)
            return fContext;
        PKCS11_CTX* context = PKCS11_CTX_new();
        if (context == nullptr)
            throw ECertKeyUnavailable(cCardAdvice + QStringLiteral(": ") + OpenSslErrorText());
        if (!fUi) {
            fUi.reset(UI_create_method("Vantor token PIN"));
            if (!fUi || UI_method_set_reader(fUi.get(), ReadTokenPin) != 0
                || UI_method_set_writer(fUi.get(), WriteNothing) != 0) {
                PKCS11_CTX_free(context);
                throw ECertKeyUnavailable(cCardAdvice + QStringLiteral(": ") + OpenSslErrorText());
            }
        }
        // PIN requests from libp11 go to ReadTokenPin, which answers from tTokenPin.
        PKCS11_set_ui_method(context, fUi.get(), nullptr);
        if (PKCS11_CTX_load(context, QFile::encodeName(fModulePath).constData()) != 0) {
            // The queue is cleared before throwing, because the message already names the module.
            ERR_clear_error();
            PKCS11_CTX_free(context);
            throw ECertKeyUnavailable(QStringLiteral("Nie można załadować modułu PKCS#11 (%1).").arg(fModulePath));
        }
        // Some modules leave harmless noise in the error queue even when loading works.
        ERR_clear_error();
        fContext = context;
        return fContext;
    }

private:
    explicit TTokenService(const QString& modulePath)
        : fModulePath(modulePath)
    {
    }
    QString fModulePath;
    PKCS11_CTX* fContext = nullptr;
    TUiMethodHandle fUi;
};

QString TokenText(const char* text)
{
    // Token labels and serial numbers are fixed-width, blank-padded fields; trimming lets the
    // listing and LoadKey compare them as equal. A null pointer gives a null QString.
    return text == nullptr ? QString() : QString::fromUtf8(text).trimmed();
}

bool UsableToken(const PKCS11_SLOT& slot)
{
    // A blank (uninitialised) token makes libp11 wait forever for a session.
    return slot.token != nullptr && slot.token->initialized;
}

QByteArray DerOf(X509* cert)
{
    // The first pass only measures the size. The second pass writes the bytes and advances out,
    // which is why a copy of the data pointer is passed.
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0)
        return QByteArray();
    QByteArray der(size, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_X509(cert, &out) != size)
        return QByteArray();
    return der;
}

TX509Handle X509FromDer(const QByteArray& der)
{
    const auto* in = reinterpret_cast<const unsigned char*>(der.constData());
    // Returns a null handle when der does not hold a certificate, including when der is empty.
    return TX509Handle(d2i_X509(nullptr, &in, long(der.size())));
}

QList<TCertEntry> TokenCertificates(const QString& modulePath)
{
    // The list is shared with the worker, so an abandoned call writes into a list that is still
    // alive instead of a dead stack frame.
    TTokenService* service = TTokenService::For(modulePath);
    auto found = std::make_shared<QList<TCertEntry>>();
    const bool finished = RunWithDeadline(
        [service, found, modulePath] {
            const std::lock_guard guard(service->Lock);
            // Context() may throw ECertKeyUnavailable, which RunWithDeadline raises again on this
            // thread for Certificates to catch.
            PKCS11_CTX* context = service->Context();
            PKCS11_SLOT* slotList = nullptr;
            unsigned int slotCount = 0;
            if (PKCS11_enumerate_slots(context, &slotList, &slotCount) != 0) {
                // A module without readers says so with an empty error queue.
                ERR_clear_error();
                return;
            }
            for (unsigned int i = 0; i < slotCount; ++i) {
                if (!UsableToken(slotList[i]))
                    continue;
                PKCS11_CERT* certs = nullptr;
                unsigned int certCount = 0;
                // A token whose certificates cannot be listed is skipped, and listing carries on
                // with the next slot.
                if (PKCS11_enumerate_certs(slotList[i].token, &certs, &certCount) != 0)
                    continue;
                // libp11 owns these objects and may free them at any later call: copy now.
                for (unsigned int c = 0; c < certCount; ++c) {
                    TCertEntry entry;
                    entry.Der = DerOf(certs[c].x509);
                    if (entry.Der.isEmpty())
                        continue;
                    entry.FriendlyName = TokenText(certs[c].label);
                    entry.KeyKind = ckkToken;
                    entry.ModulePath = modulePath;
                    entry.TokenLabel = TokenText(slotList[i].token->label);
                    entry.TokenSerial = TokenText(slotList[i].token->serialnr);
                    entry.KeyId = QByteArray(reinterpret_cast<const char*>(certs[c].id), qsizetype(certs[c].id_len));
                    found->append(entry);
                }
            }
            // The slots are released while the lock is still held, since a later token call could
            // otherwise see slot data that was already freed.
            PKCS11_release_all_slots(context, slotList, slotCount);
            ERR_clear_error();
        },
        TCertStore::TokenDeadline());
    // A call that missed the deadline contributes no entries, even if it finishes later.
    if (!finished)
        return {};
    // Slot numbers are not stable (a proxy renumbers them): order by what the user sees.
    std::stable_sort(found->begin(), found->end(), [](const TCertEntry& a, const TCertEntry& b) {
        if (a.TokenLabel != b.TokenLabel)
            return a.TokenLabel < b.TokenLabel;
        return a.TokenSerial < b.TokenSerial;
    });
    return *found;
}

// Certificates read out of password-protected PKCS#12 files stay known for the run, so the store
// can be listed again without asking; the password and the key are never kept.
struct TPkcs12CacheKey
{
    // The size and the modification time in milliseconds are part of the key, so a replaced or
    // edited file misses the cache and is read again.
    QString Path;
    qint64 Size;
    qint64 Modified;
    bool operator==(const TPkcs12CacheKey&) const = default;
};
size_t qHash(const TPkcs12CacheKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.Path, key.Size, key.Modified);
}
std::mutex gCacheLock;
QHash<TPkcs12CacheKey, TCertEntry> gPkcs12Cache;

TPkcs12CacheKey CacheKeyOf(const QFileInfo& info)
{
    return {info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch()};
}

TPkcs12Handle ReadPkcs12(const QString& path)
{
    // Returns null when the file cannot be opened or its bytes are not a PKCS#12 structure.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    return TPkcs12Handle(d2i_PKCS12(nullptr, &in, long(bytes.size())));
}

struct TPkcs12Content
{
    TEvpPkeyHandle Key;
    TX509Handle Cert;
};

// Opens the file with no password first (many files carry none), then with the asked one.
// Returns false when the user gives up; throws ECertKeyError for a wrong password.
bool ParsePkcs12(const QString& path, PKCS12* p12, TPkcs12Content& content)
{
    // Each attempt takes ownership of whatever PKCS12_parse returned, even on failure, and frees
    // the extra chain at once. It succeeds only when parsing worked and a certificate came out.
    auto parse = [&](const char* password) {
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* chain = nullptr;
        const bool ok = PKCS12_parse(p12, password, &key, &cert, &chain) == 1;
        content.Key.reset(key);
        content.Cert.reset(cert);
        TX509StackHandle chainOwner(chain);
        ERR_clear_error();
        return ok && content.Cert;
    };
    // A file without a password may be protected by either a null or an empty password, which
    // PKCS#12 encodes differently, so both are checked.
    if (PKCS12_verify_mac(p12, nullptr, 0) == 1 || PKCS12_verify_mac(p12, "", 0) == 1) {
        ERR_clear_error();
        if (parse(nullptr) || parse(""))
            return true;
    }
    ERR_clear_error();
    // The password is wiped when the function leaves, whether it returns or throws.
    TSecret password;
    if (!AskSecret(QStringLiteral("Magazyn certyfikatów"),
                   QStringLiteral("Podaj hasło do pliku certyfikatu %1").arg(QFileInfo(path).fileName()), password))
        return false;
    // Checking the MAC first tells a wrong password apart from a file that is damaged or
    // unreadable.
    if (PKCS12_verify_mac(p12, password.CStr(), int(password.Bytes().size())) != 1) {
        ERR_clear_error();
        throw ECertKeyError(QStringLiteral("Nieprawidłowe hasło do pliku certyfikatu %1.").arg(QFileInfo(path).fileName()));
    }
    if (!parse(password.CStr()))
        throw ECertKeyError(QStringLiteral("Nie można odczytać pliku certyfikatu %1.").arg(QFileInfo(path).fileName()));
    return true;
}

// A cache hit appends the entry without opening the file or asking anything. The cache lock is not
// held while parsing, because that may wait on the user.
void AppendPkcs12(const QFileInfo& info, QList<TCertEntry>& entries)
{
    const TPkcs12CacheKey cacheKey = CacheKeyOf(info);
    {
        const std::lock_guard guard(gCacheLock);
        const auto cached = gPkcs12Cache.constFind(cacheKey);
        if (cached != gPkcs12Cache.constEnd()) {
            entries.append(*cached);
            return;
        }
    }
    TPkcs12Handle p12 = ReadPkcs12(info.absoluteFilePath());
    if (!p12)
        return;
    TPkcs12Content content;
    try {
        // On a cancel or a wrong password nothing is cached, so the next listing asks again.
        if (!ParsePkcs12(info.absoluteFilePath(), p12.get(), content))
            return;
    } catch (const ECertKeyError&) {
        return;  // the file stays out of the listing; the user is asked again next time
    }
    TCertEntry entry;
    entry.Der = DerOf(content.Cert.get());
    if (entry.Der.isEmpty())
        return;
    int aliasLength = 0;
    const unsigned char* alias = X509_alias_get0(content.Cert.get(), &aliasLength);
    if (alias != nullptr && aliasLength > 0)
        entry.FriendlyName = QString::fromUtf8(reinterpret_cast<const char*>(alias), aliasLength);
    // A file that holds a certificate but no key is listed with ckkNone, so LoadKey refuses it.
    entry.KeyKind = content.Key ? ckkPkcs12File : ckkNone;
    entry.FilePath = info.absoluteFilePath();
    {
        const std::lock_guard guard(gCacheLock);
        gPkcs12Cache.insert(cacheKey, entry);
    }
    entries.append(entry);
}

// Files containing a PEM marker are read as a series of PEM certificates; every other file is read
// as one DER certificate.
void AppendCertificateFile(const QFileInfo& info, QList<TCertEntry>& entries)
{
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    auto add = [&](X509* cert) {
        TCertEntry entry;
        entry.Der = DerOf(cert);
        if (entry.Der.isEmpty())
            return;
        int aliasLength = 0;
        const unsigned char* alias = X509_alias_get0(cert, &aliasLength);
        if (alias != nullptr && aliasLength > 0)
            entry.FriendlyName = QString::fromUtf8(reinterpret_cast<const char*>(alias), aliasLength);
        entry.FilePath = info.absoluteFilePath();
        entries.append(entry);
    };
    if (bytes.contains("-----BEGIN")) {
        // The BIO reads bytes in place without copying, and bytes lives until the end of the
        // function.
        TBioHandle bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
        if (!bio)
            return;
        // The loop stops at the first block that does not parse, which includes the end of the
        // data. The error that leaves is cleared below.
        while (TX509Handle cert{PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr)})
            add(cert.get());
    } else if (TX509Handle cert = X509FromDer(bytes)) {
        add(cert.get());
    }
    ERR_clear_error();
}

// What a token session holds; it outlives the session object when a release has to be abandoned.
struct TTokenResources
{
    // Owned by the session and by every worker closure that captures it. All of its members are
    // touched only while Service->Lock is held.
    TTokenService* Service = nullptr;
    PKCS11_CTX* Context = nullptr;
    PKCS11_SLOT* Slots = nullptr;
    unsigned int SlotCount = 0;
    PKCS11_SLOT* LoggedIn = nullptr;
    EVP_PKEY* Key = nullptr;
    QByteArray Pin;

    // Caller holds Service->Lock. Each pointer is nulled after release, so a second call does
    // nothing more than the wipe and the queue clear.
    void ReleaseLocked()
    {
        // This order keeps libp11 from leaking its slot data and its copy of the PIN.
        EVP_PKEY_free(Key);
        Key = nullptr;
        if (LoggedIn != nullptr)
            PKCS11_logout(LoggedIn);
        LoggedIn = nullptr;
        if (Slots != nullptr)
            PKCS11_release_all_slots(Context, Slots, SlotCount);
        Slots = nullptr;
        ClearPin();
        ERR_clear_error();
    }
    void ClearPin()
    {
        if (!Pin.isEmpty()) {
            Pin.detach();
            OPENSSL_cleanse(Pin.data(), std::size_t(Pin.size()));
        }
        Pin.clear();
    }
};

bool PinRefused(unsigned long error)
{
    // Errors from other libraries never count as a refused PIN.
    if (ERR_GET_LIB(error) != ERR_get_CKR_code())
        return false;
    const unsigned long reason = ERR_GET_REASON(error);
    return reason == ckrPinIncorrect || reason == ckrPinLenRange || reason == ckrPinExpired || reason == ckrPinLocked;
}

}  // namespace

// Releases the token resources of a loaded key. The release runs on a worker thread under the
// deadline; an abandoned session releases nothing, leaving the resources to the hung call.
class TTokenSession
{
public:
    explicit TTokenSession(std::shared_ptr<TTokenResources> resources)
        : fResources(std::move(resources))
    {
    }
    ~TTokenSession()
    {
        if (fAbandoned)
            return;
        // The closure holds its own reference, so the resources outlive this session if the
        // release runs past the deadline.
        auto resources = fResources;
        try {
            (void)RunWithDeadline(
                [resources] {
                    const std::lock_guard guard(resources->Service->Lock);
                    resources->ReleaseLocked();
                },
                TCertStore::TokenDeadline());
        } catch (...) {  // nothing may leave a destructor; the token is left to the module
        }
    }
    Q_DISABLE_COPY_MOVE(TTokenSession)
    std::shared_ptr<TTokenResources> fResources;
    bool fAbandoned = false;
};

void SetCertSecretPrompt(TCertSecretPrompt* prompt)
{
    const std::lock_guard guard(gSettingsLock);
    gPrompt = prompt;
}

TCertKey::TCertKey() = default;

TCertKey::~TCertKey()
{
    // A file key is owned here. A token key belongs to the session's resources and is freed by
    // their release.
    if (!fSession)
        EVP_PKEY_free(fKey);
}

EVP_PKEY* TCertKey::Key() const
{
    // A token key stays valid only while this TCertKey, which holds the session, exists.
    return fSession ? fSession->fResources->Key : fKey;
}

bool TCertKey::OnToken() const
{
    return bool(fSession);
}

// A file key runs work directly on the caller's thread. A token key runs it on a worker thread
// under the service lock, with tTokenPin pointing at the session's PIN so that repeated PIN
// requests are answered.
void TCertKey::Use(const std::function<void()>& work) const
{
    if (!fSession) {
        work();
        return;
    }
    auto resources = fSession->fResources;
    const bool finished = RunWithDeadline(
        [resources, work] {
            const std::lock_guard guard(resources->Service->Lock);
            // tTokenPin is thread_local, so only this worker thread's PIN requests can see the
            // pointer, and it is reset on both the normal and the throwing path.
            tTokenPin = &resources->Pin;
            try {
                work();
            } catch (...) {
                tTokenPin = nullptr;
                throw;
            }
            tTokenPin = nullptr;
        },
        TCertStore::TokenDeadline());
    // When the deadline passes the work may still be running on the token; the caller only gets
    // the error.
    if (!finished)
        throw ECertKeyUnavailable(cCardAdvice + QStringLiteral(": karta nie odpowiada."));
}

QString TCertStore::StoresRoot()
{
    // XDG first: it is what the rest of the program's per-user files follow, and what tests move.
    QString data = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    // A relative XDG_DATA_HOME is ignored, as it is for an unset one, in favour of Qt's generic
    // data location.
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QStringLiteral("Kalder/Certyfikaty"));
}

QString TCertStore::StoreFolder(const QString& store)
{
    // Store names are case-insensitive because the folder is always the upper-case form.
    return QDir(StoresRoot()).filePath(store.toUpper());
}

QStringList TCertStore::StoreNames()
{
    // These three stores are always listed, whether or not their folders exist.
    QStringList names{QStringLiteral("CA"), QStringLiteral("MY"), QStringLiteral("ROOT")};
    const QDir root(StoresRoot());
    const QStringList folders = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& folder : folders) {
        // For example, a folder named "Foo" is skipped, since StoreFolder("Foo") points to "FOO".
        const QString upper = folder.toUpper();
        // Only names that StoreFolder() maps back to this folder are stores.
        if (folder == upper && !names.contains(upper))
            names << upper;
    }
    names.sort();
    return names;
}

bool TCertStore::HasStore(const QString& store)
{
    return StoreNames().contains(store, Qt::CaseInsensitive);
}

QList<TCertEntry> TCertStore::Certificates(const QString& store)
{
    QList<TCertEntry> entries;
    const QDir folder(StoreFolder(store));
    // Files are visited in name order, and those with other suffixes are ignored; the suffix check
    // is case-insensitive.
    const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& info : files) {
        const QString suffix = info.suffix().toLower();
        if (suffix == QLatin1String("p12") || suffix == QLatin1String("pfx"))
            AppendPkcs12(info, entries);
        else if (suffix == QLatin1String("pem") || suffix == QLatin1String("crt") || suffix == QLatin1String("cer")
                 || suffix == QLatin1String("der"))
            AppendCertificateFile(info, entries);
    }
    const QString module = Pkcs11Module();
    // An empty module path turns token listing off; token entries come after all file entries.
    if (store.compare(QLatin1String("MY"), Qt::CaseInsensitive) == 0 && !module.isEmpty()) {
        try {
            entries += TokenCertificates(module);
        } catch (const ECertKeyUnavailable&) {
            // A missing or broken module means no token certificates, not a broken store.
        }
    }
    return entries;
}

std::shared_ptr<TCertKey> TCertStore::LoadKey(const TCertEntry& entry)
{
    // The pointer is created with new because TCertKey's constructor is reached through
    // friendship, which make_shared cannot use.
    std::shared_ptr<TCertKey> result(new TCertKey());
    if (entry.KeyKind == ckkPkcs12File) {
        // The file is read and parsed again, and its password asked again when needed, since
        // neither the password nor the key is cached.
        TPkcs12Handle p12 = ReadPkcs12(entry.FilePath);
        if (!p12)
            throw ECertKeyUnavailable(
                QStringLiteral("Nie można odczytać pliku certyfikatu %1.").arg(QFileInfo(entry.FilePath).fileName()));
        TPkcs12Content content;
        if (!ParsePkcs12(entry.FilePath, p12.get(), content))
            throw ECertKeyError(QStringLiteral("Nie podano hasła do pliku certyfikatu."));
        // The key must come with exactly the certificate that was listed, compared byte for byte
        // in DER form.
        if (!content.Key || DerOf(content.Cert.get()) != entry.Der)
            throw ECertKeyUnavailable(
                QStringLiteral("Plik %1 nie zawiera klucza prywatnego certyfikatu.").arg(QFileInfo(entry.FilePath).fileName()));
        // Ownership passes to TCertKey, whose destructor frees it because there is no session.
        result->fKey = content.Key.release();
        return result;
    }
    if (entry.KeyKind != ckkToken)
        throw ECertKeyUnavailable(QStringLiteral("Certyfikat nie ma klucza prywatnego."));

    auto resources = std::make_shared<TTokenResources>();
    resources->Service = TTokenService::For(entry.ModulePath);
    {
        // The PIN is asked on the caller's thread, before any token call, so the question is not
        // bound by the deadline.
        TSecret pin;
        if (!AskSecret(QStringLiteral("Karta kryptograficzna"),
                       QStringLiteral("Podaj PIN karty %1").arg(entry.TokenLabel), pin))
            throw ECertKeyError(QStringLiteral("Nie podano kodu PIN karty."));
        // resources keep their own copy of the PIN until ReleaseLocked wipes it; the TSecret is
        // wiped when the block ends.
        resources->Pin = pin.Bytes();
    }
    // From here the session releases whatever the load got, on every path.
    result->fSession = std::make_shared<TTokenSession>(resources);
    const bool finished = RunWithDeadline(
        [resources, entry] {
            const std::lock_guard guard(resources->Service->Lock);
            resources->Context = resources->Service->Context();
            ERR_clear_error();
            if (PKCS11_enumerate_slots(resources->Context, &resources->Slots, &resources->SlotCount) != 0) {
                ERR_clear_error();
                throw ECertKeyUnavailable(cCardAdvice + QStringLiteral(": brak czytnika."));
            }
            PKCS11_SLOT* slot = nullptr;
            // The token is matched by trimmed label and serial number, because slot numbers can
            // change between listing and loading; the first match wins.
            for (unsigned int i = 0; i < resources->SlotCount && slot == nullptr; ++i) {
                PKCS11_SLOT& candidate = resources->Slots[i];
                if (UsableToken(candidate) && TokenText(candidate.token->label) == entry.TokenLabel
                    && TokenText(candidate.token->serialnr) == entry.TokenSerial)
                    slot = &candidate;
            }
            if (slot == nullptr)
                throw ECertKeyUnavailable(cCardAdvice + QStringLiteral(": nie znaleziono karty %1.").arg(entry.TokenLabel));
            // A locked PIN is reported without a login attempt, which could not succeed anyway.
            if (slot->token->userPinLocked)
                throw ECertKeyError(QStringLiteral("Kod PIN karty %1 jest zablokowany.").arg(entry.TokenLabel));
            // With a protected authentication path a null PIN makes the reader collect it, for
            // example on its own PIN pad.
            const char* pin = slot->token->secureLogin ? nullptr : resources->Pin.constData();
            if (PKCS11_login(slot, 0, pin) != 0) {
                bool refused = false;
                // The whole queue is drained; any PIN-rejection reason makes it a user error
                // (ECertKeyError) instead of an unavailable card.
                while (const unsigned long error = ERR_get_error())
                    refused = refused || PinRefused(error);
                if (refused)
                    throw ECertKeyError(QStringLiteral("Nieprawidłowy kod PIN karty %1.").arg(entry.TokenLabel));
                throw ECertKeyUnavailable(cCardAdvice + QStringLiteral(": logowanie do karty nie powiodło się."));
            }
            // Recording the logged-in slot lets ReleaseLocked log out.
            resources->LoggedIn = slot;
            PKCS11_CERT* certs = nullptr;
            unsigned int certCount = 0;
            if (PKCS11_enumerate_certs(slot->token, &certs, &certCount) != 0)
                throw ECertKeyUnavailable(cCardAdvice + QStringLiteral(": ") + OpenSslErrorText());
            PKCS11_CERT* cert = nullptr;
            for (unsigned int c = 0; c < certCount && cert == nullptr; ++c)
                if (DerOf(certs[c].x509) == entry.Der)
                    cert = &certs[c];
            if (cert == nullptr)
                throw ECertKeyUnavailable(cCardAdvice + QStringLiteral(": certyfikatu nie ma na karcie."));
            // When libp11 finds no key linked to the certificate, the fallback takes the first
            // private key whose ID equals the certificate's ID.
            PKCS11_KEY* key = PKCS11_find_key(cert);
            if (key == nullptr) {
                PKCS11_KEY* keys = nullptr;
                unsigned int keyCount = 0;
                if (PKCS11_enumerate_keys(slot->token, &keys, &keyCount) == 0)
                    for (unsigned int k = 0; k < keyCount && key == nullptr; ++k)
                        if (keys[k].isPrivate && keys[k].id_len == cert->id_len
                            && std::equal(keys[k].id, keys[k].id + keys[k].id_len, cert->id))
                            key = &keys[k];
            }
            if (key == nullptr)
                throw ECertKeyUnavailable(cCardAdvice + QStringLiteral(": na karcie nie ma klucza certyfikatu."));
            resources->Key = PKCS11_get_private_key(key);
            const TX509Handle certCopy = X509FromDer(entry.Der);
            // The key must match the listed certificate's public key, so a token holding several
            // keys cannot sign with the wrong one.
            if (resources->Key == nullptr || !certCopy
                || EVP_PKEY_eq(resources->Key, X509_get0_pubkey(certCopy.get())) != 1)
                throw ECertKeyUnavailable(cCardAdvice + QStringLiteral(": klucz na karcie nie pasuje do certyfikatu."));
            if (!PrepareTokenKeyForXmlSec(resources->Key))
                throw ECertKeyUnavailable(cCardAdvice + QStringLiteral(": nieobsługiwany rodzaj klucza."));
            ERR_clear_error();
        },
        TokenDeadline());
    if (!finished) {
        // The stuck call keeps the resources; releasing them would only queue behind it.
        result->fSession->fAbandoned = true;
        throw ECertKeyUnavailable(cCardAdvice + QStringLiteral(": karta nie odpowiada."));
    }
    return result;
}

void TCertStore::SetPkcs11Module(const QString& modulePath)
{
    // New settings apply to calls that read them afterwards; calls already running keep the values
    // they read.
    const std::lock_guard guard(gSettingsLock);
    gModulePath = modulePath;
}

QString TCertStore::Pkcs11Module()
{
    const std::lock_guard guard(gSettingsLock);
    return gModulePath;
}

void TCertStore::SetTokenDeadline(std::chrono::milliseconds deadline)
{
    const std::lock_guard guard(gSettingsLock);
    gDeadline = deadline;
}

std::chrono::milliseconds TCertStore::TokenDeadline()
{
    const std::lock_guard guard(gSettingsLock);
    // Read afresh for every token call, so a change affects the next operation.
    return gDeadline;
}
