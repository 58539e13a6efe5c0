#pragma once
#include "foundation/KalderAlerts.h"

#include <QList>
#include <QString>
#include <QStringList>

// Stands in for the message dialog: installs itself for its lifetime, answers the messages in the
// order they come with the scripted answers and records every message shown. A message beyond the
// script is answered as cancelled and counted, so a test can tell an unexpected question.
class TScriptedPresenter : public TKLMessagePresenter
{
public:
    TScriptedPresenter();
    ~TScriptedPresenter() override;
    Q_DISABLE_COPY_MOVE(TScriptedPresenter)

    // Presses the button with this caption ("Tak", "Nie", ...); a caption the message does not
    // offer counts as unexpected and cancels.
    void AnswerButton(const QString& caption);
    // Returns this result as it stands (TaskMessageCancelled for closing the message).
    void AnswerResult(int result);

    int Present(const TKLMessage& message) override;

    [[nodiscard]] const QList<TKLMessage>& Shown() const { return fShown; }
    [[nodiscard]] qsizetype PendingAnswers() const { return fAnswers.size(); }
    // Messages that found no answer, or no button of the scripted caption.
    [[nodiscard]] const QStringList& Unexpected() const { return fUnexpected; }

private:
    struct TAnswer
    {
        QString fCaption;
        int fResult = TaskMessageCancelled;
    };
    QList<TAnswer> fAnswers;
    QList<TKLMessage> fShown;
    QStringList fUnexpected;
    TKLMessagePresenter* fPrevious = nullptr;
};
