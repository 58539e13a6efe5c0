/*
 * Builds the frame's numbered messages as Qt events and delivers them. Posting hands a heap event
 * to Qt's queue, sending delivers a stack event synchronously, and receivers recognise either
 * through IsWindowMessage.
 */
#include "app/AppMessages.h"

#include <QCoreApplication>
#include <QObject>

#include <memory>

TKLWindowMessage::TKLWindowMessage(QEvent::Type type, qintptr wParam, qintptr lParam)
    : QEvent(type), fWParam(wParam), fLParam(lParam)
{
}

bool TKLWindowMessage::IsWindowMessage(const QEvent* event)
{
    const int type = int(event->type());
    // Any type above MessageType(0) up to UM_RUNUPDINSTALLER counts, including the unnamed numbers
    // between the named ones; MessageType(0) itself does not.
    return type > int(AppMessagesDetail::MessageType(0)) && type <= int(UM_RUNUPDINSTALLER);
}

TKLRunUpdInstallerMessage::TKLRunUpdInstallerMessage(const TRunUpdInstParams& params)
    : TKLWindowMessage(UM_RUNUPDINSTALLER, 0, 0), fParams(params)
{
}

void PostWindowMessage(QObject* target, QEvent::Type type, qintptr wParam, qintptr lParam)
{
    if (!target)
        return;
    // The event queue takes the event over and frees it after delivery.
    QCoreApplication::postEvent(target, std::make_unique<TKLWindowMessage>(type, wParam, lParam).release());
}

void PostRunUpdInstaller(QObject* target, const TRunUpdInstParams& params)
{
    if (!target)
        return;
    // The record is copied into the event, so params need not outlive this call.
    QCoreApplication::postEvent(target, std::make_unique<TKLRunUpdInstallerMessage>(params).release());
}

void SendWindowMessage(QObject* target, QEvent::Type type, qintptr wParam, qintptr lParam)
{
    if (!target)
        return;
    // The event can live on the stack because sendEvent returns only after the target has handled
    // it.
    TKLWindowMessage message(type, wParam, lParam);
    QCoreApplication::sendEvent(target, &message);
}
