#include "app/ActionGuard.h"

#include "foundation/KalderAlerts.h"

#include <QString>

#include <exception>

namespace {

void ShowFailure(const QString& text)
{
    ShowTaskMessage(QStringLiteral("Błąd"), text, QString(), QStringLiteral("Vantor"), 0, kmiError);
}

} // namespace

bool RunGuarded(const std::function<void()>& action)
{
    try {
        action();
        return true;
    } catch (const std::exception& e) {
        ShowFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        // Qt cannot carry an exception through its event loop; anything else ends here as well.
        ShowFailure(QStringLiteral("Nieznany wyjątek."));
    }
    return false;
}
