#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

// The small borderless window that says what a long operation on the user-interface thread is
// doing. It takes no input and has no cancel button; its users create it, set its one text, show
// it and close it. Closing only hides it: it lives until the main form that owns it is freed.
class TProgressWindow : public QWidget
{
    Q_OBJECT
public:
    // Owned by mainForm; the new window becomes the program-wide ProgressWindow.
    static TProgressWindow* Create(QWidget* mainForm);

    // Sets the text and repaints it at once: the users let the event loop run only now and then.
    void SetText(const QString& text);
    [[nodiscard]] QString Text() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    explicit TProgressWindow(QWidget* mainForm);
    QLabel* fLblProgress = nullptr;
};

// The current progress window, none at start; cleared when its owner frees it.
extern QPointer<TProgressWindow> ProgressWindow;
