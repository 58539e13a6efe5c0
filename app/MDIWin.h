#pragma once
#include "foundation/KalderClasses.h"
#include "foundation/Params.h"

#include <QMdiSubWindow>
#include <QString>

class QCloseEvent;
class TKLWindowMessage;

KL_ENUM_BOUNDS(TidOkna, idNone, idTest)

// The base of every module window in the frame's MDI area. It carries the module's identifier,
// shows itself maximised, reports its activation, deactivation and closing to the frame by
// message, and asks its closing question at most once.
class TMDIWinChild : public QMdiSubWindow
{
    Q_OBJECT
public:
    explicit TMDIWinChild(QWidget* parent = nullptr);
    ~TMDIWinChild() override;

    TidOkna idOkna = idNone;

    [[nodiscard]] bool CloseQuerryDone() const { return fCloseQuerryDone; }
    void SetCloseQuerryDone(bool done) { fCloseQuerryDone = done; }

    // Whether the window may close now; the frame asks every window this before it closes any.
    // The base allows; a module window with a closing question asks it through AskClosingQuestion.
    [[nodiscard]] virtual bool FormCloseQuery();

protected:
    // The closing question with Yes and No, asked only while fCloseQuerryDone is off; Yes turns
    // it on, so the question comes at most once per window.
    [[nodiscard]] bool AskClosingQuestion(const QString& instruction, const QString& content,
                                          const QString& title);
    // "Windows.AskBeforeClose" 0 means no window asks.
    void InitCloseQuerryFromSettings();

    virtual void FormActivate();
    virtual void FormDeactivate();
    // A frame message addressed to this window; the base answers none.
    virtual void WindowMessage(const TKLWindowMessage& message);

    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void StateChanged(Qt::WindowStates oldState, Qt::WindowStates newState);

    bool fCloseQuerryDone = false;
};

// The frame's window that module windows and data modules address their messages to; null before
// the frame exists and after it is gone.
[[nodiscard]] QObject* MainFormObject();
void SetMainFormObject(QObject* frame);
