#pragma once
#include <QString>
#include <QStringList>

// Every message the program shows goes through ShowTaskMessage, so all of them share one shape:
// a short instruction, the message, optional details the user can expand, a title, one of four
// fixed button sets and an icon. Core code never opens a window itself: the screen side is a
// presenter that app/ installs at start-up and tests replace with a scripted one.

enum TKLMessageIcon { kmiInformation = 0, kmiError = 1, kmiQuestion = 2, kmiWarning = 3 };

// The result of the first button of a set; the second and third follow.
constexpr int TaskMessageFirstButton = 100;
// Closing without a button (close box, Escape, automatic close) gives none of the button results,
// so a caller asking a question treats it as a refusal.
constexpr int TaskMessageCancelled = 2;

struct TKLMessage
{
    QString fInstruction;
    QString fContent;
    // Shown only when the user expands it; empty means no details control at all.
    QString fExpandedText;
    QString fTitle;
    // 0 "OK", 1 "OK" "Anuluj", 2 "Tak" "Nie", 3 "Tak" "Nie" "Anuluj"; the first is the default.
    int fButtonSet = 0;
    TKLMessageIcon fIcon = kmiInformation;
    // Milliseconds until the message closes by itself as if cancelled; 0 keeps it open.
    int fAutoCloseTimeout = 0;

    [[nodiscard]] QStringList ButtonCaptions() const;
    [[nodiscard]] bool HasDetails() const { return !fExpandedText.isEmpty(); }
};

// The captions of the details control, collapsed and expanded.
[[nodiscard]] QString TaskMessageMoreText();
[[nodiscard]] QString TaskMessageLessText();

struct TKLMessagePresenter
{
    virtual ~TKLMessagePresenter() = default;
    // Shows the message modally; TaskMessageFirstButton + the pressed button's index, or
    // TaskMessageCancelled.
    virtual int Present(const TKLMessage& message) = 0;
};

// The presenter stays owned by the caller and must outlive its installation; returns the one it
// replaces so a test can put it back.
TKLMessagePresenter* InstallMessagePresenter(TKLMessagePresenter* presenter);

// The message record ShowTaskMessage hands to the presenter: the title defaults to "Kalder", a
// button set outside 0 to 3 shows "OK", an icon 0 to 3 overrides the one that comes with the set.
[[nodiscard]] TKLMessage MakeTaskMessage(const QString& instruction, const QString& content,
                                         const QString& expandedText, const QString& title, int buttons,
                                         int icon, int autoCloseTimeout);

int ShowTaskMessage(const QString& instruction, const QString& content, const QString& expandedText = QString(),
                    const QString& title = QString(), int buttons = 0, int icon = -1, int autoCloseTimeout = 0);
