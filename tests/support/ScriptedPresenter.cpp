/*
 * Installs itself at construction, keeping the presenter installed before, and puts that one back
 * on destruction, so several instances must end in reverse order of creation. Present takes
 * scripted answers first in, first out.
 */
#include "tests/support/ScriptedPresenter.h"

TScriptedPresenter::TScriptedPresenter()
    : fPrevious(InstallMessagePresenter(this))
{
}

TScriptedPresenter::~TScriptedPresenter()
{
    InstallMessagePresenter(fPrevious);
}

void TScriptedPresenter::AnswerButton(const QString& caption)
{
    fAnswers.append({caption, TaskMessageCancelled});
}

void TScriptedPresenter::AnswerResult(int result)
{
    // An empty caption marks an answer whose result Present returns unchanged.
    fAnswers.append({QString(), result});
}

int TScriptedPresenter::Present(const TKLMessage& message)
{
    fShown.append(message);
    const QString what = message.fInstruction + QStringLiteral(": ") + message.fContent;
    if (fAnswers.isEmpty()) {
        fUnexpected << QStringLiteral("no answer scripted for \"%1\"").arg(what);
        return TaskMessageCancelled;
    }
    const TAnswer answer = fAnswers.takeFirst();
    if (answer.fCaption.isEmpty())
        return answer.fResult;
    const qsizetype index = message.ButtonCaptions().indexOf(answer.fCaption);
    if (index < 0) {
        fUnexpected << QStringLiteral("no button \"%1\" in \"%2\"").arg(answer.fCaption, what);
        return TaskMessageCancelled;
    }
    // Results count buttons from TaskMessageFirstButton: a caption at index 1 of ButtonCaptions
    // answers TaskMessageFirstButton + 1.
    return TaskMessageFirstButton + int(index);
}
