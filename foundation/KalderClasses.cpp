/*
 * Implements TKLTimer: an owned QTimer fires at a fixed tick, and each tick counts down a wait
 * measured in whole ticks before the stored handler runs. Every Run and RunOnce goes through
 * Start, which stops the current run, turns the wait and time-out into tick counts and enables the
 * timer again. The kind decides what each expiry does: once disables, normal repeats, and on-flag
 * acts on the current flag. With a time-out, a second counter runs down on every tick and ends the
 * run with the time-out flag when it reaches zero.
 */
#include "foundation/KalderClasses.h"

#include <QTimer>

#include <algorithm>

TKLTimer::TKLTimer(int tick)
    : fTimer(std::make_unique<QTimer>())
{
    // A zero tick would divide the wait by zero.
    fTimer->setInterval(std::max(tick, 1));
    QObject::connect(fTimer.get(), &QTimer::timeout, [this] { Tick(); });
}

TKLTimer::~TKLTimer()
{
    // Stopped and disconnected so no pending timeout reaches Tick through the captured this once
    // the object is gone.
    fTimer->stop();
    fTimer->disconnect();
}

TTimerFlag TKLTimer::Flag() const
{
    return fTimerFlag;
}

void TKLTimer::SetFlag(TTimerFlag flag)
{
    fTimerFlag = flag;
}

bool TKLTimer::Enabled() const
{
    return fEnabled;
}

void TKLTimer::SetEnabled(bool value)
{
    const bool wasEnabled = fEnabled;
    fEnabled = value;
    if (value)
        fTimer->start();
    else
        fTimer->stop();
    // Handlers run only on a real change, so enabling a running timer restarts the QTimer without
    // calling OnStart.
    if (value && !wasEnabled && fOnStartNotify)
        fOnStartNotify(*this);
    else if (!value && wasEnabled && fOnEndNotify)
        fOnEndNotify(*this);
}

void TKLTimer::SetOnStart(TOnTickHandler handler)
{
    fOnStartNotify = std::move(handler);
}

void TKLTimer::SetOnEnd(TOnTickHandler handler)
{
    fOnEndNotify = std::move(handler);
}

TTimerKind TKLTimer::Kind() const
{
    return fTimerKind;
}

void TKLTimer::Run(quint32 wait, TOnTickHandler onTick)
{
    Start(kltikNormal, kltifNone, wait, 0, false, std::move(onTick));
}

void TKLTimer::Run(quint32 wait, quint32 timeOut, TOnTickHandler onTick)
{
    Start(kltikNormal, kltifNone, wait, timeOut, true, std::move(onTick));
}

void TKLTimer::Run(quint32 wait, TTimerFlag flag, TOnTickHandler onTick)
{
    Start(kltikOnFlag, flag, wait, 0, false, std::move(onTick));
}

void TKLTimer::Run(quint32 wait, quint32 timeOut, TTimerFlag flag, TOnTickHandler onTick)
{
    Start(kltikOnFlag, flag, wait, timeOut, true, std::move(onTick));
}

void TKLTimer::RunOnce(quint32 wait, TOnTickHandler onTick)
{
    Start(kltikOnce, kltifNone, wait, 0, false, std::move(onTick));
}

void TKLTimer::Start(TTimerKind kind, TTimerFlag flag, quint32 wait, quint32 timeOut, bool countsTimeOut,
                     TOnTickHandler onTick)
{
    // Ends any run in progress (firing OnEnd) before the counters change.
    SetEnabled(false);
    ++fRunNumber;
    fTimerKind = kind;
    fTimerFlag = flag;
    const quint64 tick = quint64(fTimer->interval());
    // Integer division: tick 50 and wait 120 give 2 ticks, so 100 of waiting; a wait not above the
    // tick gives 1.
    fThreshold = tick < wait ? quint32(wait / tick) : 1;
    fTickCount = fThreshold;
    // Never below 2: tick 50 with time-out 130 gives 2, with 300 gives 6.
    fTIMOThreshold = 2 * tick < timeOut ? quint32(timeOut / tick) : 2;
    fTIMOTickCount = fTIMOThreshold;
    fOnTickNotify = std::move(onTick);
    fCountsTimeOut = countsTimeOut;
    SetEnabled(true);
}

void TKLTimer::Tick()
{
    if (!fEnabled)
        return;
    if (fCountsTimeOut)
        TimeOutTick();
    else
        PlainTick();
}

void TKLTimer::TimeOutTick()
{
    if (fTIMOTickCount == 0)
        return;
    if (--fTIMOTickCount == 0) {
        fTimerFlag = kltifTimeOut;
        SetEnabled(false);
        return;
    }
    PlainTick();
}

void TKLTimer::PlainTick()
{
    // A threshold of 2 returns on the first tick (count 1) and fires on the second, then counts
    // again from 2.
    if (fTickCount == 0 || --fTickCount > 0)
        return;
    fTickCount = fThreshold;
    switch (fTimerKind) {
    case kltikOnce: {
        const quint64 run = fRunNumber;
        CallOnTick();
        // A handler that started a new run keeps it.
        if (run == fRunNumber)
            SetEnabled(false);
        break;
    }
    case kltikNormal:
        CallOnTick();
        break;
    case kltikOnFlag:
        switch (fTimerFlag) {
        case kltifStart:
            CallOnTick();
            break;
        case kltifWaitFor:
            // Suspended after one call; kltifResume spends an expiry resetting the time-out and
            // returning to kltifWaitFor.
            fTimerFlag = kltifSuspend;
            CallOnTick();
            break;
        case kltifResume:
            fTIMOTickCount = fTIMOThreshold;
            fTimerFlag = kltifWaitFor;
            break;
        case kltifEnd:
            SetEnabled(false);
            break;
        case kltifNone:
        case kltifSuspend:
        case kltifTimeOut:
            break;
        }
        break;
    case kltikNone:
        break;
    }
}

void TKLTimer::CallOnTick()
{
    // A copy: the handler may start a new run, which replaces the stored handler while it runs.
    const TOnTickHandler onTick = fOnTickNotify;
    if (onTick)
        onTick(*this);
}
