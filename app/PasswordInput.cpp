/*
 * Every password question goes through one process-wide input object held in an
 * anonymous-namespace pointer. InstallPasswordInput swaps that object in, AskPassword forwards
 * each request to it, and the dialog-based input builds one modal TKLPasswordDialog per request.
 * The dialog shows the request's title, a bold enlarged instruction and the content as wrapped
 * plain text, with a masked editor and OK/Anuluj buttons. The typed text is read only after the
 * dialog was accepted.
 */
#include "app/PasswordInput.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// Not owned. While it is null, AskPassword answers false.
TKLPasswordInput* gInput = nullptr;

QLabel* NewTextLabel(const QString& objectName, const QString& text, QWidget* parent)
{
    // PlainText keeps the request's text from being read as rich-text markup, and word wrap lets
    // long instructions grow the dialog in height.
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

TKLPasswordInput* InstallPasswordInput(TKLPasswordInput* input)
{
    // The previous input is returned, so a caller such as a test can put it back afterwards.
    return std::exchange(gInput, input);
}

bool AskPassword(const TKLPasswordRequest& request, QString& password)
{
    // Cleared before the null check, so a caller never reads an earlier value, even when no input
    // is installed.
    password.clear();
    if (!gInput)
        return false;
    return gInput->AskPassword(request, password);
}

void WipePassword(QString& password)
{
    // The characters are overwritten with zeros before clear drops the buffer.
    password.fill(QChar(0));
    password.clear();
}

TKLPasswordDialog::TKLPasswordDialog(const TKLPasswordRequest& request, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(request.fTitle);
    setModal(true);

    QLabel* instruction = NewTextLabel(QStringLiteral("instructionLabel"), request.fInstruction, this);
    QFont instructionFont = instruction->font();
    instructionFont.setBold(true);
    // Scaled from the current size rather than set absolutely, so it follows the platform font: 8
    // pt becomes 10 pt.
    instructionFont.setPointSizeF(instructionFont.pointSizeF() * 1.25);
    instruction->setFont(instructionFont);
    QLabel* content = NewTextLabel(QStringLiteral("contentLabel"), request.fContent, this);

    fEdit = new QLineEdit(this);
    fEdit->setObjectName(QStringLiteral("passwordEdit"));
    fEdit->setEchoMode(QLineEdit::Password);
    fEdit->setStyleSheet(QStringLiteral("QLineEdit { background: #FEEFCF; color: #48182D; }"));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    // As the default button, Enter typed in the password field accepts the dialog.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton(QStringLiteral("Anuluj"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(instruction);
    layout->addWidget(content);
    layout->addWidget(fEdit);
    layout->addLayout(buttons);
    fEdit->setFocus();
}

QString TKLPasswordDialog::Password() const
{
    return fEdit->text();
}

TKLPasswordDialogInput::TKLPasswordDialogInput(QWidget* parent)
    : fParent(parent)
{
}

bool TKLPasswordDialogInput::AskPassword(const TKLPasswordRequest& request, QString& password)
{
    TKLPasswordDialog dialog(request, fParent);
    // The password is read only on Accepted. On cancel the out parameter is left as passed; the
    // free AskPassword has already cleared it.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    password = dialog.Password();
    return true;
}
