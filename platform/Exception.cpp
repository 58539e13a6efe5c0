/*
 * Keeps the message as UTF-8 from construction on, so what() returns a pointer that lives as long
 * as the exception.
 */
#include "platform/Exception.h"

Exception::Exception(const QString& message)
    : fMessage(message.toUtf8())
{
}

const char* Exception::what() const noexcept
{
    return fMessage.constData();
}

QString Exception::Message() const
{
    return QString::fromUtf8(fMessage);
}
