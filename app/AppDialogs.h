#pragma once
#include "jpk/KLJPKInitUpload.h"

#include <QString>

class QWidget;

// The screen side of the file and web page questions that core code asks: app/ installs these at
// start-up.

// "Pliki XML |*.xml|Wszystkie|*.*" (description and patterns in pairs, several patterns separated
// by ";") as Qt's file dialog takes it: "Pliki XML (*.xml);;Wszystkie (*.*)".
[[nodiscard]] QString QtFileFilter(const QString& filter);

class TKLQtFileChooser : public TKLFileChooser
{
public:
    // parent (may be null) is the window the dialog belongs to; it must outlive the chooser.
    explicit TKLQtFileChooser(QWidget* parent = nullptr);
    bool ChooseFile(const TKLFileDialogRequest& request, QString& chosen) override;

private:
    QWidget* fParent;
};

// Only web addresses are handed to the desktop: an address taken from settings must not start
// another program or open a local file.
class TKLQtUrlOpener : public TKLUrlOpener
{
public:
    bool OpenUrl(const QString& url) override;
};
