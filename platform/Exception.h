#pragma once
#include <QByteArray>
#include <QString>
#include <exception>

// The base of every exception the program raises itself; callers catch it (or std::exception)
// and show its message. The text is kept as UTF-8 so what() can hand it out unchanged.
class Exception : public std::exception
{
public:
    explicit Exception(const QString& message);
    [[nodiscard]] const char* what() const noexcept override;
    [[nodiscard]] QString Message() const;

private:
    QByteArray fMessage;
};
