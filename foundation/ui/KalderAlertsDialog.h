#pragma once
#include "foundation/KalderAlerts.h"

#include <QDialog>
#include <QIcon>

class QPlainTextEdit;
class QPushButton;

// The window of one message. Child widgets carry object names ("instructionLabel",
// "contentLabel", "iconLabel", "detailsToggle", "detailsText", "button0".."button2",
// "autoCloseTimer") so screen tests can find them.
class TKLAlertsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TKLAlertsDialog(const TKLMessage& message, QWidget* parent = nullptr);

    // Escape and the close box end the dialog like the automatic close: as cancelled, never as
    // one of the buttons.
    void reject() override;

    [[nodiscard]] static QIcon StandardIcon(TKLMessageIcon icon);

private:
    void ToggleDetails();

    QPushButton* fDetailsToggle = nullptr;
    QPlainTextEdit* fDetails = nullptr;
};

// Shows each message in a modal TKLAlertsDialog; app/ installs one at start-up.
class TKLDialogPresenter : public TKLMessagePresenter
{
public:
    // parent (may be null) is the window the dialogs are centred on; it must outlive the presenter.
    explicit TKLDialogPresenter(QWidget* parent = nullptr);
    int Present(const TKLMessage& message) override;

private:
    QWidget* fParent;
};
