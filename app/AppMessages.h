#pragma once
#include <QEvent>
#include <QString>
#include <QtGlobal>

class QObject;

// The messages the module windows and the data modules send the frame, and the frame hands on to
// the module windows. They keep the numbers they always had above the user base, so a number in a
// log or a stored trace still means the same message.
constexpr int WM_USER = 0x400;

namespace AppMessagesDetail {
constexpr QEvent::Type MessageType(int n)
{
    return QEvent::Type(QEvent::User + WM_USER + n);
}
} // namespace AppMessagesDetail

constexpr QEvent::Type UM_WNDCLOSE = AppMessagesDetail::MessageType(1);
constexpr QEvent::Type UM_WNDACTIVATE = AppMessagesDetail::MessageType(2);
constexpr QEvent::Type UM_TOOLBARLOCK = AppMessagesDetail::MessageType(3);
constexpr QEvent::Type UM_DBCONNECT = AppMessagesDetail::MessageType(4);
constexpr QEvent::Type UM_LOGINLOGOUT = AppMessagesDetail::MessageType(6);
constexpr QEvent::Type UM_DOCSREFRESH = AppMessagesDetail::MessageType(7);
constexpr QEvent::Type UM_SELECTPLATNIK = AppMessagesDetail::MessageType(8);
constexpr QEvent::Type UM_CERTVALID = AppMessagesDetail::MessageType(10);
constexpr QEvent::Type UM_DBFILECHANGE = AppMessagesDetail::MessageType(11);
constexpr QEvent::Type UM_SHOWSETTINGS = AppMessagesDetail::MessageType(12);
constexpr QEvent::Type UM_DOCSIMPORTED = AppMessagesDetail::MessageType(13);
constexpr QEvent::Type UM_GATECHANGE = AppMessagesDetail::MessageType(14);
constexpr QEvent::Type UM_PRINTPARAMS = AppMessagesDetail::MessageType(15);
constexpr QEvent::Type UM_PLATNIKEDIT = AppMessagesDetail::MessageType(19);
constexpr QEvent::Type UM_ARCHQUERY = AppMessagesDetail::MessageType(22);
constexpr QEvent::Type UM_RUNUPDINSTALLER = AppMessagesDetail::MessageType(25);

// What the settings window hands the frame to start a downloaded installer at shutdown.
struct TRunUpdInstParams
{
    QString InstallerFile;
    QString DestFolder;
    QString DatabaseTmpFile;
};

// One message with its two parameters.
class TKLWindowMessage : public QEvent
{
public:
    TKLWindowMessage(QEvent::Type type, qintptr wParam, qintptr lParam);
    [[nodiscard]] qintptr WParam() const { return fWParam; }
    [[nodiscard]] qintptr LParam() const { return fLParam; }
    [[nodiscard]] static bool IsWindowMessage(const QEvent* event);

private:
    qintptr fWParam;
    qintptr fLParam;
};

// The installer request carries its record by value: the settings window may be gone by the time
// the frame reads it.
class TKLRunUpdInstallerMessage : public TKLWindowMessage
{
public:
    explicit TKLRunUpdInstallerMessage(const TRunUpdInstParams& params);
    [[nodiscard]] const TRunUpdInstParams& Params() const { return fParams; }

private:
    TRunUpdInstParams fParams;
};

// Queued: handled after the sender returns to the event loop. A null target drops the message.
void PostWindowMessage(QObject* target, QEvent::Type type, qintptr wParam = 0, qintptr lParam = 0);
void PostRunUpdInstaller(QObject* target, const TRunUpdInstParams& params);
// Handled before the call returns.
void SendWindowMessage(QObject* target, QEvent::Type type, qintptr wParam = 0, qintptr lParam = 0);
