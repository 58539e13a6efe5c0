/*
 * Sets xmlsec up once per process through a function-local static. Its constructor initializes the
 * library and its crypto layer, and its destructor shuts them down at exit. The library's error
 * reports are routed into a per-thread list that TakeXmlSecErrors drains.
 */
#include "platform/XmlSecHandles.h"

#include "platform/Exception.h"

#include <QStringList>
#include <mutex>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>

namespace {

// Kept per thread, so reports from one thread's calls never mix with another's; entries pile up
// until taken.
thread_local QStringList tXmlSecErrors;

// xmlsec writes its errors to stderr unless it is given a callback; we keep them with the failing
// call instead.
void CollectXmlSecError(const char* file, int line, const char* func, const char* errorObject,
                        const char* errorSubject, int reason, const char* msg)
{
    Q_UNUSED(file)
    Q_UNUSED(line)
    Q_UNUSED(func)
    QString text;
    // Looks the reason code up in xmlsec's own table, which ends at a null message, to add its
    // text.
    for (xmlSecSize i = 0; xmlSecErrorsGetMsg(i) != nullptr; ++i) {
        if (xmlSecErrorsGetCode(i) == reason) {
            text = QString::fromUtf8(xmlSecErrorsGetMsg(i));
            break;
        }
    }
    QStringList parts;
    if (errorObject != nullptr)
        parts << QString::fromUtf8(errorObject);
    if (errorSubject != nullptr)
        parts << QString::fromUtf8(errorSubject);
    if (!text.isEmpty())
        parts << text;
    if (msg != nullptr && *msg != '\0')
        parts << QString::fromUtf8(msg);
    tXmlSecErrors << parts.join(QStringLiteral(": "));
}

class TXmlSecLibrary
{
public:
    TXmlSecLibrary()
    {
        if (xmlSecInit() < 0)
            throw Exception(QStringLiteral("Nie udało się zainicjować biblioteki xmlsec."));
        // A constructor that throws gets no destructor call, so each failure path shuts the
        // library down itself.
        if (xmlSecCheckVersion() != 1) {
            xmlSecShutdown();
            throw Exception(QStringLiteral("Zainstalowana biblioteka xmlsec ma inną wersję niż program."));
        }
        // Installed before the crypto layer starts, so its failures are collected too.
        xmlSecErrorsSetCallback(CollectXmlSecError);
        if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) {
            xmlSecShutdown();
            throw Exception(QStringLiteral("Nie udało się zainicjować modułu OpenSSL biblioteki xmlsec."));
        }
    }
    ~TXmlSecLibrary()
    {
        xmlSecCryptoShutdown();
        xmlSecCryptoAppShutdown();
        xmlSecShutdown();
    }
    Q_DISABLE_COPY_MOVE(TXmlSecLibrary)
};

}  // namespace

void EnsureXmlSecInitialized()
{
    // A static local: a failed first attempt throws and the next call tries again.
    static TXmlSecLibrary library;
}

QString TakeXmlSecErrors()
{
    QString text = tXmlSecErrors.join(QStringLiteral("; "));
    tXmlSecErrors.clear();
    return text;
}
