#pragma once
#include <QDialog>
#include <QString>

class QLineEdit;

// Asking the user for a password goes through this interface, so every path that asks can be
// tested headless: app/ installs the dialog version at start-up, tests a scripted one.
struct TKLPasswordRequest
{
    QString fTitle;
    QString fInstruction;
    QString fContent;
};

struct TKLPasswordInput
{
    virtual ~TKLPasswordInput() = default;
    // False when the user cancels; password is then left empty.
    virtual bool AskPassword(const TKLPasswordRequest& request, QString& password) = 0;
};

// The input stays owned by the caller and must outlive its installation; returns the one it
// replaces.
TKLPasswordInput* InstallPasswordInput(TKLPasswordInput* input);
// False (cancelled) when no input is installed.
[[nodiscard]] bool AskPassword(const TKLPasswordRequest& request, QString& password);
// Overwrites the characters of the caller's own copy before releasing it, so a typed password
// lingers in freed memory as little as Qt lets us.
void WipePassword(QString& password);

// The dialog: instruction, content, a masked input ("passwordEdit"), "OK" ("okButton") and
// "Anuluj" ("cancelButton").
class TKLPasswordDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TKLPasswordDialog(const TKLPasswordRequest& request, QWidget* parent = nullptr);
    [[nodiscard]] QString Password() const;

private:
    QLineEdit* fEdit = nullptr;
};

class TKLPasswordDialogInput : public TKLPasswordInput
{
public:
    // parent (may be null) is the window the dialog is centred on; it must outlive the input.
    explicit TKLPasswordDialogInput(QWidget* parent = nullptr);
    bool AskPassword(const TKLPasswordRequest& request, QString& password) override;

private:
    QWidget* fParent;
};
