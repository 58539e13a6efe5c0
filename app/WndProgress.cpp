/*
 * Provides the one program-wide progress window. Create builds it under the main form and records
 * it in ProgressWindow. SetText puts the text on the screen at once, and each time the window is
 * shown it places itself in the middle of its owner.
 */
#include "app/WndProgress.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>

// A guarded pointer: it becomes null by itself once the window is destroyed.
QPointer<TProgressWindow> ProgressWindow;

TProgressWindow* TProgressWindow::Create(QWidget* mainForm)
{
    // The main form owns the window through its parent link and frees it at shutdown.
    auto* window = new TProgressWindow(mainForm);
    ProgressWindow = window;
    return window;
}

TProgressWindow::TProgressWindow(QWidget* mainForm)
    : QWidget(mainForm, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("ProgressWindow"));
    // The size is fixed at 308 by 94. The framed panel takes the whole rectangle, and the label
    // lies across it starting 32 pixels from the top.
    setFixedSize(308, 94);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("PanelProgress"));
    panel->setFrameStyle(QFrame::Box | QFrame::Plain);
    panel->setLineWidth(1);
    panel->setGeometry(rect());

    fLblProgress = new QLabel(QStringLiteral("..."), panel);
    fLblProgress->setObjectName(QStringLiteral("LblProgress"));
    fLblProgress->setTextFormat(Qt::PlainText);
    fLblProgress->setAlignment(Qt::AlignCenter);
    fLblProgress->setAutoFillBackground(true);
    QFont labelFont(QStringLiteral("Tahoma"));
    labelFont.setPixelSize(12);
    fLblProgress->setFont(labelFont);
    fLblProgress->setGeometry(-1, 32, 303, 30);
}

void TProgressWindow::SetText(const QString& text)
{
    fLblProgress->setText(text);
    // repaint draws the label right away instead of waiting for the event loop.
    fLblProgress->repaint();
}

QString TProgressWindow::Text() const
{
    return fLblProgress->text();
}

// The window is centred on the owner's frame each time it is shown. Example: a frame centred at
// (500,400) gives a top-left corner of (500-154, 400-47) = (346,353). A window without an owner
// keeps its position.
void TProgressWindow::showEvent(QShowEvent* event)
{
    if (QWidget* owner = parentWidget()) {
        const QRect frame = owner->frameGeometry();
        move(frame.center() - QPoint(width() / 2, height() / 2));
    }
    QWidget::showEvent(event);
}
