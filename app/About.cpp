#include "app/About.h"

#include "foundation/KalderFunParms.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The fields of the program file's version block.
constexpr int VersionFieldFileVersion = 2;
constexpr int VersionFieldLegalCopyright = 4;

const QString PortalAddress = QStringLiteral("https://www.kalder.pl");
const QString PortalText = QStringLiteral("www.kalder.pl");
const QString Description = QStringLiteral("Wysyłka plików JPK do bramki Ministerstwa Finansów i odbiór UPO.");

} // namespace

bool SplitVersion(const QString& text, int& major, int& minor, int& release, int& build)
{
    QString commas = text;
    // Mapping dots onto commas lets both separators, even mixed as in "3.5,2.17", split in one
    // pass.
    commas.replace(QLatin1Char('.'), QLatin1Char(','));
    const QStringList parts = commas.split(QLatin1Char(','));
    if (parts.size() != 4)
        return false;
    int numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // Spaces around each number are trimmed first, so "3, 5, 2, 17" parses; an empty part
        // fails toInt.
        numbers[i] = parts.at(i).trimmed().toInt(&ok);
        if (!ok)
            return false;
    }
    major = numbers[0];
    minor = numbers[1];
    release = numbers[2];
    build = numbers[3];
    return true;
}

QString ReleaseLetter(int release)
{
    // 96 + release lands on the lower-case letters: 1 gives 'a', 2 gives 'b', 25 gives 'y'; zero,
    // negatives and 26 or more give "#".
    if (release >= 1 && release <= 25)
        return QString(QChar(char16_t(96 + release)));
    return QStringLiteral("#");
}

QString AboutVersionHtml(const QString& fileVersion)
{
    int major = 0;
    int minor = 0;
    int release = 0;
    int build = 0;
    // A version text that does not split into four numbers is shown as it stands after the bold
    // label.
    if (!SplitVersion(fileVersion, major, minor, release, build))
        return QStringLiteral("<B>Wersja</B> ") + fileVersion;
    return QStringLiteral("<B>Vantor</B> w. %1.%2%3</B>&nbsp;(build %4)")
        .arg(major)
        .arg(minor, 2, 10, QLatin1Char('0'))
        .arg(ReleaseLetter(release))
        .arg(build, 3, 10, QLatin1Char('0'));
}

QString AboutHtml(const QString& fileVersion, const QString& copyright)
{
    return AboutVersionHtml(fileVersion) + QStringLiteral("<P>") + Description.toHtmlEscaped()
        + QStringLiteral("</P><P>") + copyright.toHtmlEscaped() + QStringLiteral(" <B><A HREF=\"") + PortalAddress
        + QStringLiteral("\">") + PortalText + QStringLiteral("</A></B></P>");
}

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral(" O programie ... "));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setModal(true);
    // The fixed 337 by 317 size, together with the fixed-size window hint, keeps the layout from
    // resizing the dialog to its contents.
    setFixedSize(337, 317);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(panel);

    auto* layout = new QVBoxLayout(panel);
    auto* picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("ProgramIcon"));
    picture->setAlignment(Qt::AlignHCenter);
    picture->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    layout->addWidget(picture);

    fAboutHTMLabel = new QLabel(panel);
    fAboutHTMLabel->setObjectName(QStringLiteral("AboutHTMLabel"));
    fAboutHTMLabel->setTextFormat(Qt::RichText);
    fAboutHTMLabel->setWordWrap(true);
    fAboutHTMLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    fAboutHTMLabel->setOpenExternalLinks(true);
    // The wide side and bottom margins keep the wrapped text in a narrow column above the button.
    fAboutHTMLabel->setContentsMargins(40, 10, 40, 70);
    layout->addWidget(fAboutHTMLabel, 1);

    auto* ok = new QPushButton(QStringLiteral("OK"), panel);
    ok->setObjectName(QStringLiteral("OKBtn"));
    ok->setDefault(true);
    // OK accepts the dialog, which ends the exec call of whoever opened it.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addStretch();
    layout->addLayout(buttons);
}

void TAboutBox::showEvent(QShowEvent* event)
{
    // The text is rebuilt before the base class shows the dialog, so each display reads the
    // version block afresh.
    FormShow();
    QDialog::showEvent(event);
}

void TAboutBox::FormShow()
{
    // Both fields come from the running executable's path; 2 and 4 are the field constants
    // declared at the top of the file.
    const QString program = QCoreApplication::applicationFilePath();
    fAboutHTMLabel->setText(AboutHtml(GetFileVersionInfoField(program, VersionFieldFileVersion),
                                      GetFileVersionInfoField(program, VersionFieldLegalCopyright)));
}
