#include "foundation/KalderAlerts.h"

#include <QtGlobal>

#include <utility>

namespace {

TKLMessagePresenter* gPresenter = nullptr;

TKLMessageIcon SetIcon(int buttonSet)
{
    switch (buttonSet) {
    case 1:
        return kmiWarning;
    case 2:
    case 3:
        return kmiQuestion;
    default:
        return kmiInformation;
    }
}

} // namespace

QStringList TKLMessage::ButtonCaptions() const
{
    const QString ok = QStringLiteral("OK");
    const QString cancel = QStringLiteral("Anuluj");
    const QString yes = QStringLiteral("Tak");
    const QString no = QStringLiteral("Nie");
    switch (fButtonSet) {
    case 1:
        return {ok, cancel};
    case 2:
        return {yes, no};
    case 3:
        return {yes, no, cancel};
    default:
        return {ok};
    }
}

QString TaskMessageMoreText()
{
    return QStringLiteral("więcej...");
}

QString TaskMessageLessText()
{
    return QStringLiteral("mniej...");
}

TKLMessagePresenter* InstallMessagePresenter(TKLMessagePresenter* presenter)
{
    return std::exchange(gPresenter, presenter);
}

TKLMessage MakeTaskMessage(const QString& instruction, const QString& content, const QString& expandedText,
                           const QString& title, int buttons, int icon, int autoCloseTimeout)
{
    TKLMessage message;
    message.fInstruction = instruction;
    message.fContent = content;
    message.fExpandedText = expandedText;
    message.fTitle = title.isEmpty() ? QStringLiteral("Kalder") : title;
    // A set outside the four would leave a message without any button, which only Escape can
    // close: it gets the plain "OK" instead.
    message.fButtonSet = (buttons >= 0 && buttons <= 3) ? buttons : 0;
    message.fIcon = (icon >= kmiInformation && icon <= kmiWarning) ? TKLMessageIcon(icon) : SetIcon(message.fButtonSet);
    message.fAutoCloseTimeout = qMax(0, autoCloseTimeout);
    return message;
}

int ShowTaskMessage(const QString& instruction, const QString& content, const QString& expandedText,
                    const QString& title, int buttons, int icon, int autoCloseTimeout)
{
    const TKLMessage message = MakeTaskMessage(instruction, content, expandedText, title, buttons, icon,
                                               autoCloseTimeout);
    // Messages are shown from exception handlers too, so a missing presenter must not throw; it
    // is a start-up fault, and the message at least reaches the log.
    if (!gPresenter) {
        qWarning("%s: %s", qUtf8Printable(message.fInstruction), qUtf8Printable(message.fContent));
        return TaskMessageCancelled;
    }
    return gPresenter->Present(message);
}
