/*
 * Implements the base of the module windows and the global pointer to the frame. Each TMDIWinChild
 * posts UM_WNDACTIVATE and UM_WNDCLOSE with its idOkna to MainFormObject, and activation changes
 * reach it through the windowStateChanged connection made in the constructor. Frame messages
 * reaching a window are routed to WindowMessage, and a close first runs FormCloseQuery. Every call
 * into overridable code goes through RunGuarded.
 */
#include "app/MDIWin.h"

#include "app/ActionGuard.h"
#include "app/AppMessages.h"
#include "foundation/KalderAlerts.h"

#include <QCloseEvent>
#include <QPalette>
#include <QPointer>

namespace {

// A QPointer becomes null by itself when the frame object is destroyed, so MainFormObject cannot
// return a dangling pointer.
QPointer<QObject> gMainForm;

} // namespace

QObject* MainFormObject()
{
    return gMainForm.data();
}

void SetMainFormObject(QObject* frame)
{
    gMainForm = frame;
}

TMDIWinChild::TMDIWinChild(QWidget* parent)
    : QMdiSubWindow(parent)
{
    // With WA_DeleteOnClose an accepted close also frees the window.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("xxx"));
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(0x68, 0x68, 0x68));
    setPalette(grey);
    setAutoFillBackground(true);
    move(0, 0);
    connect(this, &QMdiSubWindow::windowStateChanged, this, &TMDIWinChild::StateChanged);
}

TMDIWinChild::~TMDIWinChild()
{
    // The sub-window base still reports a state change while it is torn down, when this part of
    // the object is already gone.
    disconnect(this, &QMdiSubWindow::windowStateChanged, this, &TMDIWinChild::StateChanged);
}

bool TMDIWinChild::FormCloseQuery()
{
    return true;
}

bool TMDIWinChild::AskClosingQuestion(const QString& instruction, const QString& content, const QString& title)
{
    // After one Yes, later close requests skip the question; No leaves the flag off, so the next
    // close asks again.
    if (fCloseQuerryDone)
        return true;
    if (ShowTaskMessage(instruction, content, QString(), title, 2, kmiQuestion) != TaskMessageFirstButton)
        return false;
    fCloseQuerryDone = true;
    return true;
}

void TMDIWinChild::InitCloseQuerryFromSettings()
{
    const TAppParam* ask = AppParams ? AppParams->ByName(QStringLiteral("Windows.AskBeforeClose")) : nullptr;
    // A missing setting, or any value other than 0, leaves the flag off and the question on.
    fCloseQuerryDone = ask && ask->AsInteger() == 0;
}

void TMDIWinChild::FormActivate()
{
    showMaximized();
    // lParam 1 marks activation and 0 deactivation; the frame reads the window's idOkna from
    // wParam.
    PostWindowMessage(MainFormObject(), UM_WNDACTIVATE, idOkna, 1);
}

void TMDIWinChild::FormDeactivate()
{
    PostWindowMessage(MainFormObject(), UM_WNDACTIVATE, idOkna, 0);
}

void TMDIWinChild::WindowMessage(const TKLWindowMessage& /*message*/)
{
}

void TMDIWinChild::StateChanged(Qt::WindowStates oldState, Qt::WindowStates newState)
{
    const bool wasActive = oldState.testFlag(Qt::WindowActive);
    const bool isActive = newState.testFlag(Qt::WindowActive);
    // Only changes of the active flag matter; maximising an already active window calls neither
    // handler.
    if (isActive && !wasActive)
        RunGuarded([this] { FormActivate(); });
    else if (wasActive && !isActive)
        RunGuarded([this] { FormDeactivate(); });
}

bool TMDIWinChild::event(QEvent* event)
{
    if (TKLWindowMessage::IsWindowMessage(event)) {
        const auto& message = static_cast<const TKLWindowMessage&>(*event);
        RunGuarded([this, &message] { WindowMessage(message); });
        // Returning true ends every window message here, so QMdiSubWindow never sees one.
        return true;
    }
    return QMdiSubWindow::event(event);
}

void TMDIWinChild::closeEvent(QCloseEvent* event)
{
    bool allowed = false;
    // An exception in FormCloseQuery leaves allowed false, so the close is refused.
    RunGuarded([this, &allowed] { allowed = FormCloseQuery(); });
    if (!allowed) {
        event->ignore();
        return;
    }
    // Being posted, the close notice is handled by the frame after this event returns.
    PostWindowMessage(MainFormObject(), UM_WNDCLOSE, idOkna, 0);
    QMdiSubWindow::closeEvent(event);
}
