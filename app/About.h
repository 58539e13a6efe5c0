#pragma once
#include <QDialog>
#include <QString>

class QLabel;
class QShowEvent;

// "a.b.c.d" (dots or commas) to its four numbers; false unless there are exactly four parts and
// each is an integer.
[[nodiscard]] bool SplitVersion(const QString& text, int& major, int& minor, int& release, int& build);
// Releases 1 to 25 are "a" to "y"; any other release is "#".
[[nodiscard]] QString ReleaseLetter(int release);
// The about box's version line for the program file's version text.
[[nodiscard]] QString AboutVersionHtml(const QString& fileVersion);
// The whole text of the about box: version line, description, copyright and the maker's portal.
[[nodiscard]] QString AboutHtml(const QString& fileVersion, const QString& copyright);

// "O programie": the program's name, version, description and copyright, read from the program
// file each time the box is shown.
class TAboutBox : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();

    QLabel* fAboutHTMLabel = nullptr;
};
