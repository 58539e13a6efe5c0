#pragma once
#include <functional>

// Runs a window's action or message handler so that no exception leaves it into Qt's event
// dispatch: a failure is shown in the message box with its own text. True when the action ran
// through.
bool RunGuarded(const std::function<void()>& action);
