/*
 * Drains every pending OpenSSL error of the calling thread and joins their texts with "; ", oldest
 * first.
 */
#include "platform/OpenSslHandles.h"

#include <QStringList>
#include <openssl/err.h>

QString OpenSslErrorText()
{
    QStringList texts;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        texts << QString::fromLatin1(buffer);
    }
    return texts.join(QStringLiteral("; "));
}
