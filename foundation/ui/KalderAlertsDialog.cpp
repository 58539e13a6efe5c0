/*
 * Builds the modal window for one TKLMessage: an icon from the application style, a bold and
 * enlarged instruction, the content text, an optional collapsible details box, and one button per
 * caption. Each button ends exec() with its own result code. TKLDialogPresenter creates one dialog
 * per message on the stack and returns exec()'s value. The caller therefore gets
 * TaskMessageFirstButton plus the button's index, or TaskMessageCancelled when the dialog is
 * escaped, closed or timed out.
 */
#include "foundation/ui/KalderAlertsDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int IconSize = 32;

// Message texts often quote file names, server answers or other outside text; as plain text
// nothing in them can turn into markup or a link.
QLabel* NewTextLabel(const QString& objectName, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

TKLAlertsDialog::TKLAlertsDialog(const TKLMessage& message, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(message.fTitle);
    setModal(true);

    auto* iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("iconLabel"));
    iconLabel->setPixmap(StandardIcon(message.fIcon).pixmap(IconSize, IconSize));
    iconLabel->setAlignment(Qt::AlignTop);

    QLabel* instruction = NewTextLabel(QStringLiteral("instructionLabel"), message.fInstruction, this);
    QFont instructionFont = instruction->font();
    instructionFont.setBold(true);
    // 1.25 times the base size, so a 10 pt font becomes 12.5 pt.
    instructionFont.setPointSizeF(instructionFont.pointSizeF() * 1.25);
    instruction->setFont(instructionFont);
    // An empty instruction hides its label, so no blank bold line appears above the content.
    instruction->setVisible(!message.fInstruction.isEmpty());
    QLabel* content = NewTextLabel(QStringLiteral("contentLabel"), message.fContent, this);

    auto* texts = new QVBoxLayout;
    texts->addWidget(instruction);
    texts->addWidget(content);
    auto* top = new QHBoxLayout;
    top->addWidget(iconLabel);
    top->addLayout(texts, 1);

    auto* buttons = new QHBoxLayout;
    if (message.HasDetails()) {
        // The toggle and the details box exist only when the message has details. ToggleDetails is
        // connected only in that case, so it never meets null pointers.
        fDetailsToggle = new QPushButton(TaskMessageMoreText(), this);
        fDetailsToggle->setObjectName(QStringLiteral("detailsToggle"));
        fDetailsToggle->setFlat(true);
        // Auto-default is off on every button, so moving focus never shifts Enter away from the
        // one default button, the first caption.
        fDetailsToggle->setAutoDefault(false);
        connect(fDetailsToggle, &QPushButton::clicked, this, &TKLAlertsDialog::ToggleDetails);
        buttons->addWidget(fDetailsToggle);

        fDetails = new QPlainTextEdit(message.fExpandedText, this);
        fDetails->setObjectName(QStringLiteral("detailsText"));
        fDetails->setReadOnly(true);
        fDetails->setVisible(false);
    }
    buttons->addStretch(1);
    const QStringList captions = message.ButtonCaptions();
    for (qsizetype index = 0; index < captions.size(); ++index) {
        auto* button = new QPushButton(captions[index], this);
        button->setObjectName(QStringLiteral("button%1").arg(index));
        button->setAutoDefault(false);
        button->setDefault(index == 0);
        // The third caption, at index 2, ends the dialog with TaskMessageFirstButton + 2.
        const int result = TaskMessageFirstButton + int(index);
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
        buttons->addWidget(button);
        if (index == 0)
            button->setFocus();
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // The details box sits below the buttons and takes the stretch, so opening it grows the window
    // downward.
    if (fDetails)
        layout->addWidget(fDetails, 1);
    // Makes the window at least as large as its layout needs, so it grows when the hidden details
    // box is shown.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    // A timeout of zero or less means no automatic close. Otherwise, after fAutoCloseTimeout
    // milliseconds, the dialog ends through reject as cancelled.
    if (message.fAutoCloseTimeout > 0) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QStringLiteral("autoCloseTimer"));
        timer->setSingleShot(true);
        timer->setInterval(message.fAutoCloseTimeout);
        connect(timer, &QTimer::timeout, this, &TKLAlertsDialog::reject);
        timer->start();
    }
}

void TKLAlertsDialog::reject()
{
    done(TaskMessageCancelled);
}

QIcon TKLAlertsDialog::StandardIcon(TKLMessageIcon icon)
{
    // Information is also the fallback for any value outside the four cases.
    QStyle::StandardPixmap pixmap = QStyle::SP_MessageBoxInformation;
    switch (icon) {
    case kmiInformation:
        pixmap = QStyle::SP_MessageBoxInformation;
        break;
    case kmiError:
        pixmap = QStyle::SP_MessageBoxCritical;
        break;
    case kmiQuestion:
        pixmap = QStyle::SP_MessageBoxQuestion;
        break;
    case kmiWarning:
        pixmap = QStyle::SP_MessageBoxWarning;
        break;
    }
    return QApplication::style()->standardIcon(pixmap);
}

void TKLAlertsDialog::ToggleDetails()
{
    // Switches on the box's current visibility, so the button text and the box always agree.
    const bool show = !fDetails->isVisible();
    fDetails->setVisible(show);
    fDetailsToggle->setText(show ? TaskMessageLessText() : TaskMessageMoreText());
}

TKLDialogPresenter::TKLDialogPresenter(QWidget* parent)
    : fParent(parent)
{
}

int TKLDialogPresenter::Present(const TKLMessage& message)
{
    // A stack dialog: it is destroyed when Present returns, along with every child widget and the
    // timer.
    TKLAlertsDialog dialog(message, fParent);
    return dialog.exec();
}
