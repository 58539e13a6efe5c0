/*
 * Adapts the core's file and web-address requests to Qt. QtFileFilter converts the pipe-separated
 * filter in a request into Qt's syntax, and TKLQtFileChooser runs a Qt file dialog for opening or
 * saving with it. TKLQtUrlOpener passes an address to the desktop only after checking that it is
 * an http or https address with a host.
 */
#include "app/AppDialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QStringList>
#include <QUrl>

QString QtFileFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Parts are taken in pairs, so a trailing description without patterns is dropped:
    // "Obrazy|*.png; *.jpg|Reszta" gives "Obrazy (*.png *.jpg)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts.at(i).trimmed();
        QStringList patterns = parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns)
            pattern = pattern.trimmed();
        filters << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

TKLQtFileChooser::TKLQtFileChooser(QWidget* parent)
    : fParent(parent)
{
}

bool TKLQtFileChooser::ChooseFile(const TKLFileDialogRequest& request, QString& chosen)
{
    // Cleared up front, so a cancelled dialog leaves chosen empty.
    chosen.clear();
    QFileDialog dialog(fParent, request.fTitle, request.fInitialDir, QtFileFilter(request.fFilter));
    // Qt's own dialog looks the same on every desktop, and screen tests can answer it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(request.fSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Opening requires an existing file; saving accepts any name.
    dialog.setFileMode(request.fSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.fDefaultExt.isEmpty())
        dialog.setDefaultSuffix(request.fDefaultExt);
    if (!request.fFileName.isEmpty())
        dialog.selectFile(request.fFileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // cleanPath normalises the result, e.g. "C:/dane/../x.xml" becomes "C:/x.xml".
    chosen = QDir::cleanPath(dialog.selectedFiles().constFirst());
    return true;
}

bool TKLQtUrlOpener::OpenUrl(const QString& url)
{
    // StrictMode makes a malformed address invalid instead of repairing it; the scheme is compared
    // in lower case, so "HTTPS" passes, while "file:" or a text without a scheme fails.
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || address.host().isEmpty())
        return false;
    return QDesktopServices::openUrl(address);
}
