/*
 * Implements the program's frame window: the toolbar of module buttons and commands, the status
 * bar, the MDI area that holds the module windows, login, the start-up work and shutdown. Every
 * command is a QAction kept in fActions under its object name, and the icons, toolbar and enabling
 * rules look actions up there, so CreateActions must run before them. Module windows are made by
 * creators registered per id and are tracked in WndCollection. They report activation and closing
 * through numbered messages that event routes into WindowMessage, and the frame relays several of
 * those messages on to every module window.
 */
#include "app/Main.h"

#include "app/About.h"
#include "app/ActionGuard.h"
#include "app/AppMessages.h"
#include "app/PasswordInput.h"
#include "data/DataBase.h"
#include "data/PlatnicyDBHelper.h"
#include "foundation/KalderAlerts.h"
#include "jpk/JPKXadES.h"
#include "foundation/KalderFunParms.h"
#include "foundation/ui/KalderFunParmsUi.h"
#include "foundation/ui/KalderPrinter.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMenu>
#include <QProcess>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <iterator>

namespace {

// Used as the frame's window title, as the title of its messages, and as the ProgramCaption stored
// while no module is active.
const QString FrameTitle = QStringLiteral("Vantor");

// One toolbar module: its id, the object names of its button and action, and the Polish name put
// into the refusal and database-size messages.
struct TModuleRow
{
    TidOkna Id;
    const char* Button;
    const char* Action;
    const char* ModuleName;
};

// Row order gives the order of the module buttons on the toolbar.
const TModuleRow ModuleRows[] = {
    {idImport, "TlbBtImport", "ActMainImport", "Import"},
    {idPlatnicy, "TlbBtPlatnicy", "ActMainPlatnicy", "Płatnicy"},
    {idDokumenty, "TlbBtDokumenty", "ActMainDokumenty", "Dokumenty"},
    {idWysylki, "TlbBtWysylki", "ActMainWysylki", "Wysyłki"},
    {idArchiwum, "TlbBtArchiwum", "ActMainArchiwum", "Baza danych"},
    {idAdmin, "TlbBtAdmin", "ActMainAdministration", "Ustawienia"},
    {idTest, "TlbBtTests", "ActMainTest", "Testy"},
};

// Null for an id that has no row, such as idNone.
const TModuleRow* ModuleRow(TidOkna id)
{
    for (const TModuleRow& row : ModuleRows) {
        if (row.Id == id)
            return &row;
    }
    return nullptr;
}

// Throws EKLAPPError when the settings are not loaded or the name is not declared; every ParamInt
// and ParamStr call inherits this, and the callers' RunGuarded shows the message.
TAppParam& Param(const QString& name)
{
    TAppParam* param = AppParams ? AppParams->ByName(name) : nullptr;
    if (!param)
        throw EKLAPPError(QStringLiteral("Setting %1 is not declared.").arg(name));
    return *param;
}

int ParamInt(const QString& name)
{
    return Param(name).AsInteger();
}

QString ParamStr(const QString& name)
{
    return Param(name).AsString();
}

// Nothing is written unless InstalledHere is set.
void SaveChangedParams()
{
    if (InstalledHere && AppParams)
        AppParams->SaveToSource(false);
}

// Long work on the user-interface thread shows the busy cursor until it ends, also by an exception.
class TBusyCursor
{
public:
    // Qt stacks override cursors, so nested TBusyCursor objects restore correctly as each one
    // ends.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    Q_DISABLE_COPY_MOVE(TBusyCursor)
};

void ShowFrameMessage(const QString& instruction, const QString& content, int icon,
                      const QString& details = QString())
{
    ShowTaskMessage(instruction, content, details, FrameTitle, 0, icon);
}

// Sizes of the database file in the messages: GB with two decimals, Polish decimal comma.
QString GBText(double bytes)
{
    // 1073741824 is 2 to the 30th, so 2147483648 bytes print as "2,00" and 2040109466 as "1,90".
    return QLocale(QLocale::Polish).toString(bytes / 1073741824.0, 'f', 2);
}

// Removes every trailing slash or backslash, not just one, so "C:\Prog\\" becomes "C:\Prog" before
// folders are compared.
QString WithoutTrailingSeparator(QString path)
{
    while (path.endsWith(QLatin1Char('\\')) || path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The takeover table: the older installation's value path and the setting it goes to.
enum TRewriteKind { rkText, rkInteger, rkDeciphered };
struct TRewriteRow
{
    const char* OldPath;
    const char* NewName;
    TRewriteKind Kind;
};

// OldPath is read below the profile's key, with backslashes separating subkeys; NewName must be a
// declared setting, or Param throws partway through the rewrite.
const TRewriteRow RewriteRows[] = {
    {"Cert_Hash", "CertHash", rkText},
    {"Program_CheckUpdate", "ProgramCheckUpdate", rkText},
    {"Sign_Method", "SignMethod", rkText},
    {"Certificate\\ExpireDateCheckOnStartUp", "Certificate.ExpireDateCheckOnStartUp", rkInteger},
    {"Certificate\\ExpireDateWarnBefore", "Cartificate.ExpireDateWarnBefore", rkInteger},
    {"DBConn\\DBBackupDir", "DBConn.DBBackupDir", rkText},
    {"DBConn\\DBFile", "DBConn.DBFile", rkText},
    {"DBConn\\Password", "DBConn.Password", rkDeciphered},
    {"DBConn\\User", "DBConn.User", rkDeciphered},
    {"Gate\\Selected", "Gate.Selected", rkText},
    {"Import\\Hide_Imported", "Import.HideImported", rkText},
    {"Import\\Hide_Incorrect", "Import.HideIncorrect", rkText},
    {"Import\\Ignore_Imported", "Import.IgnoreImported", rkText},
    {"Import\\ImportDir", "Import.Dir", rkText},
    {"Import\\Nested_Folders", "Import.NestedFolders", rkText},
    {"Import\\RenameImported", "Import.RenameImported", rkText},
    {"Import\\RenameIncorrect", "Import.RenameIncorrect", rkText},
    {"Import\\Tax_Payer_Only", "Import.TaxPayerOnly", rkText},
    {"Import\\Validate", "Import.Validate", rkText},
    {"Other\\Format\\NIP", "Format.NIP", rkText},
    {"Other\\Format\\NIPUnformatted", "Format.NIPUnformatted", rkText},
    {"Other\\Platnicy\\Filter", "Platnicy.Filter", rkText},
    {"Other\\Platnicy\\Selected", "Platnicy.Selected", rkText},
    {"Other\\Service\\ServiceMode", "Other.Service.ServiceMode", rkText},
    {"Other\\Service\\ShowMemoryLeaks", "Other.Service.ShowMemoryLeaks", rkText},
    {"Other\\Service\\ShowTestModule", "Other.Service.ShowTestModule", rkText},
    {"Other\\Service\\UpdateTestMode", "Other.Service.UpdateTestMode", rkText},
    {"Print\\UseDefaultPrinter", "Print.UseDefaultPrinter", rkText},
    {"Print\\View_dir", "Print.View.Dir", rkText},
    {"Print\\Printer\\Copies", "Print.Printer.Copies", rkText},
    {"Print\\Printer\\DuplexMode", "Print.Printer.DuplexMode", rkText},
    {"Print\\Printer\\Name", "Print.Printer.Name", rkText},
    {"Print\\Printer\\Orientation", "Print.Printer.PaperOrientation", rkText},
    {"Print\\Printer\\PaperBin", "Print.Printer.PaperBin", rkText},
    {"Print\\Printer\\PaperName", "Print.Printer.PaperName", rkText},
    {"User\\AdminPassword", "User.AdminPassword", rkDeciphered},
    {"Windows\\AskBeforeClose", "Windows.AskBeforeClose", rkText},
    {"Windows\\ShowTests", "Windows.ShowTests", rkText},
    {"Windows\\Main\\Height", "Windows.Main.Height", rkText},
    {"Windows\\Main\\Left", "Windows.Main.Left", rkText},
    {"Windows\\Main\\State", "Windows.Main.State", rkText},
    {"Windows\\Main\\Style", "Windows.Main.Style", rkText},
    {"Windows\\Main\\Top", "Windows.Main.Top", rkText},
    {"Windows\\Main\\Width", "Windows.Main.Width", rkText},
};

} // namespace

// Returns false with text empty when no warning is due. Example: now on the 10th, notAfter on the
// 12th and warnBefore 5 give days 2 and "(pozostało 2 dni)"; warnBefore 1 gives false.
bool CertExpiryWarningText(const QString& friendlyName, const QString& commonName, const QDateTime& notAfter,
                           const QDateTime& now, int warnBefore, QString& text)
{
    text.clear();
    // Whole calendar dates are counted, while expiry below compares full date and time; qAbs keeps
    // the count positive for a past date.
    const qint64 days = qAbs(now.date().daysTo(notAfter.date()));
    const bool expired = now > notAfter;
    // An expired certificate always warns; a valid one warns when days is at most warnBefore,
    // equality included.
    if (!expired && warnBefore < days)
        return false;
    text = expired ? QStringLiteral("Upłynął termin ważności wybranego certyfikatu kwalifikowanego")
                   : QStringLiteral("Zbliża się koniec okresu ważności wybranego certyfikatu kwalifikowanego");
    // The friendly name wins; the common name is used only without one, and with neither the
    // sentence carries no name.
    if (!friendlyName.isEmpty())
        text += QLatin1Char(' ') + friendlyName;
    else if (!commonName.isEmpty())
        text += QStringLiteral(" wystawionego dla ") + commonName;
    const QString endDate = QLocale(QLocale::Polish).toString(notAfter.date(), QLocale::ShortFormat);
    if (expired) {
        text += QStringLiteral(" - certyfikat był ważny do ") + endDate + QLatin1Char('.');
        return true;
    }
    text += QStringLiteral(" - certyfikat jest ważny do ") + endDate;
    // A certificate still valid but ending today gives days 0 and the last-day wording.
    if (days == 0)
        text += QStringLiteral(" (dzisiaj jest ostatni dzień jego ważności).");
    else if (days == 1)
        text += QStringLiteral(" (pozostał 1 dzień).");
    else
        text += QStringLiteral(" (pozostało %1 dni).").arg(days);
    return true;
}

// ---- Creation and destruction ------------------------------------------------------------------

TMainForm::TMainForm(TDM& dm, TPlatnicyDBHelperDM& platnicy, QWidget* parent)
    : QMainWindow(parent), fDM(dm), fPlatnicy(platnicy)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(FrameTitle);
    // Set first, so module windows created later find this frame.
    SetMainFormObject(this);

    fMdiArea = new QMdiArea(this);
    fMdiArea->setObjectName(QStringLiteral("MdiArea"));
    fMdiArea->setBackground(QColor(0xEB, 0x66, 0x25));
    setCentralWidget(fMdiArea);

    fTimerMain = new QTimer(this);
    fTimerMain->setObjectName(QStringLiteral("TimerMain"));
    fTimerMain->setSingleShot(true);
    // The single-shot timer, started in showEvent, runs the start-up work 100 ms after the first
    // show has returned to the event loop.
    fTimerMain->setInterval(100);
    connect(fTimerMain, &QTimer::timeout, this, [this] { RunGuarded([this] { TimerMainTimer(); }); });

    // The three calls after CreateActions look actions up by name in fActions, where a missing
    // name yields null, so this order is required.
    CreateActions();
    SetActionIcons();
    CreateToolBar();
    CreateStatusBar();

    // A failure while the frame is built leaves it usable in the logged-out state it had reached.
    RunGuarded([this] {
        MessagesEnabled = true;
        fDBState = dbsNone;
        UserLoggedIn = false;
        // Connection changes of the data module reach the frame synchronously as UM_DBCONNECT with
        // wParam 1 or 0.
        fDM.SetConnectionObserver([this](bool connected) { SendWindowMessage(this, UM_DBCONNECT, connected ? 1 : 0, 0); });
        // The database opens only at login.
        if (fDM.IsConnected())
            fDM.DBDisconnect();
        // fDBState was just set to dbsNone, so this call always updates the database button.
        ShowDBState(fDM.IsConnected() ? dbsConn : dbsDisconn);
        setMinimumSize(1024, 754);
        ApplyStoredPlacement();
        // Every action starts disabled; ProgramOnUserLoggedOut then enables them by the rules in
        // SetActionsAvailability, and a failure before that point leaves them all disabled.
        for (QAction* action : std::as_const(fActions))
            action->setEnabled(false);
        ProgramOnUserLoggedOut();
        SetIFaceOnPrintParams();
        SendWindowMessage(this, UM_GATECHANGE);
        // fTestButtonAction is the toolbar's own action for the test button, so hiding it hides
        // the button.
        fTestButtonAction->setVisible(ParamInt(QStringLiteral("Other.Service.ShowTestModule")) != 0);
        // Also stores ProgramCaption and saves the changed settings.
        fSetActiveChild(idNone);
    });
}

TMainForm::~TMainForm()
{
    // Cleared first, so the data module cannot call into a frame that is being destroyed.
    fDM.SetConnectionObserver(nullptr);
    // The global signer is reset only while it still points at the frame's own signer; the frame
    // pointer below follows the same rule.
    if (AppSigner == fAppSigner.get())
        AppSigner = nullptr;
    fAppSigner.reset();
    if (MainFormObject() == this)
        SetMainFormObject(nullptr);
}

QAction* TMainForm::NewAction(const QString& objectName, const QString& caption, const QString& hint,
                              const std::function<void()>& handler)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(objectName);
    action->setToolTip(hint);
    action->setStatusTip(hint);
    // The handler is copied into the lambda; after it runs, even after a failure, the checked look
    // of the module buttons is recomputed.
    connect(action, &QAction::triggered, this, [this, handler] {
        RunGuarded(handler);
        // A click toggles a checkable action; the pressed look belongs to the active module only.
        ShowActiveModuleButton();
    });
    // A second action with the same object name would replace the first one in the map.
    fActions.insert(objectName, action);
    return action;
}

void TMainForm::CreateActions()
{
    NewAction(QStringLiteral("ActMainImport"), QStringLiteral("&Import"), QStringLiteral("Importowanie plików do programu"),
              [this] { ActOpenModule(idImport); });
    NewAction(QStringLiteral("ActMainPlatnicy"), QStringLiteral("&Płatnicy"), QStringLiteral("Lista płatników"),
              [this] { ActOpenModule(idPlatnicy); });
    NewAction(QStringLiteral("ActMainDokumenty"), QStringLiteral("&Dokumenty"),
              QStringLiteral("Lista dokumentów dla wybranego płatnika"), [this] { ActOpenModule(idDokumenty); });
    NewAction(QStringLiteral("ActMainWysylki"), QStringLiteral("&Wysyłki"), QStringLiteral("Wszystkie dokumenty"),
              [this] { ActOpenModule(idWysylki); });
    // Baza danych and Ustawienia skip DBSizeGate; only the four data modules go through
    // ActOpenModule.
    NewAction(QStringLiteral("ActMainArchiwum"), QStringLiteral("&Baza danych"), QStringLiteral("Archiwum plików"),
              [this] { OtworzOkno(idArchiwum, true); });
    NewAction(QStringLiteral("ActMainAdministration"), QStringLiteral("&Ustawienia"), QStringLiteral("Ustawienia programu"),
              [this] { OtworzOkno(idAdmin, true); });
    // The test window bypasses the opening rules of OtworzOkno and the size check.
    NewAction(QStringLiteral("ActMainTest"), QStringLiteral("&Test"), QString(), [this] {
        if (JestOkno(idTest))
            AktywujOkno(idTest);
        else
            UtworzOkno(idTest);
    });
    NewAction(QStringLiteral("ActMainClose"), QStringLiteral("&Zamknij"), QStringLiteral("Zamknij aktywny moduł"),
              [this] { ActMainCloseExecute(); });
    NewAction(QStringLiteral("ActLoginLogout"), QStringLiteral("Za&loguj"), QStringLiteral("Zaloguj"),
              [this] { ActLoginLogoutExecute(); });
    // close() passes through closeEvent, so the module windows' closing questions still apply.
    NewAction(QStringLiteral("ActMainExit"), QStringLiteral("&Koniec"), QStringLiteral("Zamknij program"), [this] { close(); });
    // lParam 0 makes UMShowSettings check for other open windows; wParam is passed on to the
    // settings window.
    NewAction(QStringLiteral("ActPrinterSetup"), QStringLiteral("Drukarka ..."), QStringLiteral("Ustawienia drukarki"),
              [this] { PostWindowMessage(this, UM_SHOWSETTINGS, 0, 0); });
    NewAction(QStringLiteral("ActDBConectDisconnect"), QStringLiteral("niepodłączona"),
              QStringLiteral("Informacje o bazie danych"), [this] { ActDBConectDisconnectExecute(); });
    QAction* help = NewAction(QStringLiteral("ActHelp"), QStringLiteral("P&omoc"), QStringLiteral("Pomoc"), [] {
        TBusyCursor busy;
        // The help file is looked for in the program folder given by AppDir.
        const QString file = AppDir() + QStringLiteral("Vantor.pdf");
        if (!QFileInfo::exists(file)) {
            ShowFrameMessage(QStringLiteral("Błąd"), QStringLiteral("Brak pliku pomocy w katalogu programu."), kmiError);
            return;
        }
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
            ShowFrameMessage(QStringLiteral("PDF View"), QStringLiteral("Nie można otworzyć pliku %1.").arg(file), kmiError);
    });
    // A shortcut fires only while its action is enabled; SetActionsAvailability enables help on
    // every call.
    help->setShortcut(QKeySequence(Qt::Key_F1));
    NewAction(QStringLiteral("ActAbout"), QStringLiteral("&O programie ..."), QStringLiteral("Informacje o programie"), [this] {
        // Created on the stack and run modally, so it is freed when exec returns.
        TAboutBox about(this);
        about.exec();
    });
    NewAction(QStringLiteral("ActUpdateCheck"), QStringLiteral("&Aktualizacja"),
              QStringLiteral("Sprawdź czy dostępne są aktualizacje programu"),
              [this] { PostWindowMessage(this, UM_SHOWSETTINGS, UserLoggedIn ? 3 : 4, 0); });
    // It has no handler, and SetActionsAvailability keeps it disabled.
    NewAction(QStringLiteral("ActMainHelpdesk"), QStringLiteral("P&omoc zdalna"), QString(), [] {});
}

QToolButton* TMainForm::NewToolButton(const QString& objectName, QAction* action)
{
    auto* button = new QToolButton(fTlbMain);
    button->setObjectName(objectName);
    // The default action makes the button follow the action's text, icon, enabled and checked
    // state.
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    fTlbMain->addWidget(button);
    return button;
}

void TMainForm::SetActionIcons()
{
    // The style's own pictures, so the buttons read the same in every desktop theme.
    const struct
    {
        const char* Action;
        QStyle::StandardPixmap Picture;
    } icons[] = {
        {"ActMainImport", QStyle::SP_DialogOpenButton},
        {"ActMainPlatnicy", QStyle::SP_DirHomeIcon},
        {"ActMainDokumenty", QStyle::SP_FileDialogDetailedView},
        {"ActMainWysylki", QStyle::SP_DriveNetIcon},
        {"ActMainArchiwum", QStyle::SP_DriveHDIcon},
        {"ActMainAdministration", QStyle::SP_FileDialogInfoView},
        {"ActMainTest", QStyle::SP_MessageBoxQuestion},
        {"ActMainClose", QStyle::SP_DialogCloseButton},
        {"ActLoginLogout", QStyle::SP_DialogYesButton},
        {"ActMainExit", QStyle::SP_DialogCancelButton},
        {"ActPrinterSetup", QStyle::SP_DesktopIcon},
        {"ActDBConectDisconnect", QStyle::SP_DriveHDIcon},
        {"ActHelp", QStyle::SP_DialogHelpButton},
        {"ActAbout", QStyle::SP_MessageBoxInformation},
        {"ActUpdateCheck", QStyle::SP_BrowserReload},
        {"ActMainHelpdesk", QStyle::SP_DialogHelpButton},
    };
    // Every name here must be one created in CreateActions; an unknown name would give null.
    for (const auto& icon : icons)
        fActions.value(QString::fromLatin1(icon.Action))->setIcon(style()->standardIcon(icon.Picture));
}

void TMainForm::HideToolBarCaptions(bool hide)
{
    // Every button made by NewToolButton has the toolbar as its parent, so all of them change.
    const QList<QToolButton*> buttons = fTlbMain->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
    for (QToolButton* button : buttons)
        button->setToolButtonStyle(hide ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextUnderIcon);
    fMMBCptHidden = hide;
}

// Example: with captions shown, a 900-pixel toolbar whose hint is 1000 hides them; widened later
// to 1200, the captions are restored, measured again, and kept if the hint now fits.
void TMainForm::FormArrange()
{
    // Captions go when the buttons no longer fit beside each other, and come back when they do.
    if (!fMMBCptHidden) {
        if (fTlbMain->sizeHint().width() > fTlbMain->width())
            HideToolBarCaptions(true);
        return;
    }
    HideToolBarCaptions(false);
    if (fTlbMain->sizeHint().width() > fTlbMain->width())
        HideToolBarCaptions(true);
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Before the first show the sizes are not final; showEvent arranges once at that point.
    if (MWndInitialized)
        FormArrange();
}

void TMainForm::CreateToolBar()
{
    fTlbMain = new QToolBar(QStringLiteral("Program"), this);
    fTlbMain->setObjectName(QStringLiteral("TlbMain"));
    fTlbMain->setMovable(false);
    fTlbMain->setFloatable(false);
    addToolBar(Qt::TopToolBarArea, fTlbMain);

    // fModuleButtons maps each module id to its button for TlbBtnByidOkna.
    for (const TModuleRow& row : ModuleRows) {
        QToolButton* button = NewToolButton(QString::fromLatin1(row.Button), fActions.value(QString::fromLatin1(row.Action)));
        fModuleButtons.insert(row.Id, button);
        // addWidget appends the button's own action, so right after the test button is added that
        // action is the last one.
        if (row.Id == idTest)
            fTestButtonAction = fTlbMain->actions().constLast();
    }
    fModuleButtons.value(idPlatnicy)->setToolTip(QStringLiteral("Rejestr płatników"));
    fModuleButtons.value(idDokumenty)->setToolTip(QStringLiteral("Rejestr dokumentów dla wybranego płatnika"));
    fModuleButtons.value(idWysylki)->setToolTip(QStringLiteral("Rejestr wszystkich dokumentów"));
    NewToolButton(QStringLiteral("TlbBtClose"), fActions.value(QStringLiteral("ActMainClose")));
    fTlbMain->addSeparator();
    NewToolButton(QStringLiteral("TlbBtLoginOut"), fActions.value(QStringLiteral("ActLoginLogout")));
    NewToolButton(QStringLiteral("TlbBtExit"), fActions.value(QStringLiteral("ActMainExit")));
    fTlbMain->addSeparator();
    NewToolButton(QStringLiteral("TlbBtPrinterSetup"), fActions.value(QStringLiteral("ActPrinterSetup")));
    // Checkable, so ShowDBState can show the button pressed while connected.
    fActions.value(QStringLiteral("ActDBConectDisconnect"))->setCheckable(true);
    NewToolButton(QStringLiteral("TlbBtDBState"), fActions.value(QStringLiteral("ActDBConectDisconnect")));

    // Clicking the button runs help; its arrow opens the menu with update, help, remote help and
    // about.
    QToolButton* help = NewToolButton(QStringLiteral("TlbBtHelp"), fActions.value(QStringLiteral("ActHelp")));
    auto* menu = new QMenu(help);
    menu->setObjectName(QStringLiteral("PomocPUMnu"));
    QAction* update = fActions.value(QStringLiteral("ActUpdateCheck"));
    menu->addAction(update);
    menu->addAction(fActions.value(QStringLiteral("ActHelp")));
    menu->setDefaultAction(fActions.value(QStringLiteral("ActHelp")));
    menu->addAction(fActions.value(QStringLiteral("ActMainHelpdesk")));
    menu->addSeparator();
    menu->addAction(fActions.value(QStringLiteral("ActAbout")));
    help->setMenu(menu);
    help->setPopupMode(QToolButton::MenuButtonPopup);
}

void TMainForm::CreateStatusBar()
{
    auto NewLabel = [this](const QString& name, const QString& hint) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        label->setToolTip(hint);
        // Plain text, so payer and certificate names are never read as markup.
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setBold(true);
        font.setFamily(QStringLiteral("Tahoma"));
        font.setPixelSize(12);
        label->setFont(font);
        return label;
    };
    fLblWybranyPlatnik = NewLabel(QStringLiteral("LblWybranyPlatnik"), QStringLiteral("Płatnik"));
    fLblServerInfo = NewLabel(QStringLiteral("LblServerInfo"), QString());
    fLblCertInfo = NewLabel(QStringLiteral("LblCertInfo"), QStringLiteral("Certyfikat"));
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("ShdWybranyPlatnik"));
    bar->setSizeGripEnabled(false);
    // The payer label takes the stretch; the server and certificate labels stay at the right.
    bar->addWidget(fLblWybranyPlatnik, 1);
    bar->addPermanentWidget(fLblServerInfo);
    bar->addPermanentWidget(fLblCertInfo);
    bar->show();
}

void TMainForm::RegisterModuleWindow(TidOkna id, TModuleWindowCreator creator)
{
    // insert replaces an earlier creator for the same id; availability is recomputed because
    // module actions need a creator.
    fCreators.insert(id, std::move(creator));
    SetActionsAvailability();
}

bool TMainForm::HasModuleWindow(TidOkna id) const
{
    return fCreators.contains(id);
}

// ---- First show, start-up work and the takeover of older settings ------------------------------

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // MWndInitialized keeps any later show from arranging and starting the timer again.
    if (MWndInitialized)
        return;
    MWndInitialized = true;
    FormArrange();
    fTimerMain->start();
}

void TMainForm::TimerMainTimer()
{
    // A second timeout does nothing.
    if (fStartupWorkDone)
        return;
    fStartupWorkDone = true;
    fTimerMain->stop();
    // close() here still passes through closeEvent and FormCloseQuery.
    if (!InstalledHere) {
        ShowFrameMessage(QStringLiteral("Niezainstalowany program"),
                         QStringLiteral("Uruchomiłeś program. na komputerze, na którym nie był on jeszcze instalowany. "
                                        "Użyj instalatora programu lub (w wersji wielostanowiskowej) programu \"brevad.exe\", "
                                        "który znajduje się w folderze programu zainstalowanego na serwerze."),
                         kmiError);
        close();
        return;
    }
    TBusyCursor busy;
    int answer = 0;
    OfferLocalParamsRewrite(answer);
    SelectAppCertificate();
    // The stored print settings are applied through the settings window and the update check runs
    // through the web update client; both join here with their windows.
}

void TMainForm::SelectAppCertificate()
{
    // A new signer replaces any earlier one; the frame owns it and the global AppSigner points at
    // it.
    fAppSigner = std::make_unique<TKLSigner>();
    AppSigner = fAppSigner.get();
    // CertValid is 0 without a certificate, 1 for a selected valid one and 2 for a selected one
    // that fails validation; the status bar reads these codes.
    CertValid = 0;
    const QString hash = ParamStr(QStringLiteral("CertHash"));
    // Empty or "Err" means there is no stored certificate, so CertValid stays 0.
    if (hash.isEmpty() || hash == QLatin1String("Err"))
        return;
    // A certificate that cannot be selected or checked never stops the start: the status bar says so.
    TKLCert& certificate = AppSigner->Certificate();
    try {
        QString details;
        // A nonzero result leaves no certificate and CertValid 0.
        if (certificate.SelectCert(hash, QStringLiteral("MY"), details) != 0) {
            certificate.ClearCert();
            return;
        }
        TSBCertificateValidityReason reason;
        CertValid = certificate.ValidateCert(reason) == cvOk ? 1 : 2;
    } catch (const std::exception&) {
        certificate.ClearCert();
        CertValid = 0;
    }
}

// The settings copy is offered only when the product ini file names a profile in its Upgrade
// section, the rewrite is not yet marked done, and the older installation's registered folder
// matches ProgramDir, unless test mode 1 is set.
void TMainForm::OfferLocalParamsRewrite(int& answer)
{
    if (!QFileInfo::exists(ProductIniFile))
        return;
    const QString profile = ReadIniValue(QStringLiteral("Upgrade"), QStringLiteral("Profil"), QString(), ProductIniFile);
    if (profile.isEmpty())
        return;
    if (ParamInt(QStringLiteral("Upgrade.ParamsRewriteDone")) != 0)
        return;
    // Profile and version are recorded before the folder check, so they are stored even when no
    // question follows.
    Param(QStringLiteral("Upgrade.FromProfil")).SetAsString(profile);
    const QString fromVersion = ReadIniValue(QStringLiteral("Upgrade"), QStringLiteral("Wersja"), QString(), ProductIniFile);
    Param(QStringLiteral("Upgrade.FromVersion")).SetAsString(fromVersion);

    const QString ownVersion = FormatVersionText(QStringLiteral(VANTOR_VERSION_TEXT ".0"), true);
    // Dots are removed from the older version, so "3.2" gives the key suffix "32".
    const QString productKey = QStringLiteral("SOFTWARE\\Kalder\\Vantor") + QString(fromVersion).remove(QLatin1Char('.'));
    const QString olderDir = ReadRegValue(rhCurrentUser, productKey, profile + QStringLiteral("\\Program_Dir"));
    // Compared in upper case and without trailing separators, so "c:\prog\" matches "C:\PROG".
    if (WithoutTrailingSeparator(ParamStr(QStringLiteral("ProgramDir"))).toUpper() != WithoutTrailingSeparator(olderDir).toUpper()
        && ParamInt(QStringLiteral("Other.Service.UpdateTestMode")) != 1)
        return;

    // Only the first button starts the rewrite.
    answer = ShowTaskMessage(
        QStringLiteral("Aktualizacja - parametry programu"),
        QStringLiteral("W rejestrze znalazłem informacje dotyczące programu zaktualizowanego do wersji ") + ownVersion
            + QStringLiteral(". ") + QLatin1Char('\n') + QStringLiteral("Z poprzednio używanego programu (wer. ")
            + fromVersion + QStringLiteral(") mogę przepisać parametry wspólne dla obu wersji."),
        QStringLiteral("Nie musisz tego robić. Wszystkie parametry i tak możesz ustalić w programie wybierając zakładkę \"Ustawienia\""),
        FrameTitle, 2, kmiQuestion);
    // Recorded whatever the outcome, so the question comes once per profile.
    auto recordDone = [] {
        Param(QStringLiteral("Upgrade.ParamsRewriteDone")).SetAsInteger(1);
        SaveChangedParams();
    };
    try {
        if (answer == TaskMessageFirstButton) {
            LocalParamsRewrite(rhCurrentUser, productKey, profile);
            // The copied settings may include window placement, which is applied at once.
            ApplyStoredPlacement();
        }
    } catch (...) {
        recordDone();
        throw;
    }
    recordDone();
}

void TMainForm::LocalParamsRewrite(TRegHive root, const QString& productKey, const QString& profile)
{
    for (const TRewriteRow& row : RewriteRows) {
        QString value;
        // A value missing from the registry is skipped, leaving that setting as it was.
        if (!ReadRegValueIfExists(root, productKey, profile + QLatin1Char('\\') + QString::fromLatin1(row.OldPath), value))
            continue;
        TAppParam& param = Param(QString::fromLatin1(row.NewName));
        switch (row.Kind) {
        case rkInteger: {
            bool isNumber = false;
            const int number = value.toInt(&isNumber);
            // A non-numeric value for an integer setting is ignored.
            if (isNumber)
                param.SetAsInteger(number);
            break;
        }
        case rkDeciphered:
            if (IsEncipheredValue(value))
                value = AesDecryptText(value.mid(1, value.size() - 2));
            param.SetAsString(value);
            break;
        case rkText:
            param.SetAsString(value);
            break;
        }
    }
}

// ---- Enabling rules, login state and status bar -----------------------------------------------

int TMainForm::ModuleWindowCount() const
{
    // Counts the ids in WndCollection, which UtworzOkno adds and UMWndClose removes, not the
    // windows in the MDI area.
    return int(WndCollection.Count());
}

void TMainForm::SetActionsAvailability()
{
    // Recomputes the whole state; it runs after login, logout, module registration, window closing
    // and activation.
    const bool connected = fDM.IsConnected();
    const bool loggedIn = UserLoggedIn;
    const int selectedPlatnik = fPlatnicy.Platnik().PlatnikID();
    auto set = [this](const char* name, bool enabled) { fActions.value(QString::fromLatin1(name))->setEnabled(enabled); };
    // A module action is enabled only while a creator for its id is registered.
    auto module = [this](TidOkna id, bool rule) { return rule && HasModuleWindow(id); };

    set("ActMainImport", module(idImport, connected && loggedIn));
    set("ActMainPlatnicy", module(idPlatnicy, connected && loggedIn));
    set("ActMainWysylki", module(idWysylki, connected && loggedIn));
    set("ActMainArchiwum", module(idArchiwum, connected && loggedIn));
    set("ActMainDokumenty", module(idDokumenty, connected && loggedIn && selectedPlatnik > 0));
    set("ActMainAdministration", module(idAdmin, true));
    set("ActLoginLogout", true);
    set("ActMainExit", true);
    // Both go through the settings window's pages.
    set("ActUpdateCheck", HasModuleWindow(idAdmin));
    set("ActPrinterSetup", module(idAdmin, loggedIn));
    set("ActHelp", true);
    // The remote-help client comes with its own window.
    set("ActMainHelpdesk", false);
    set("ActAbout", true);
    set("ActMainTest", module(idTest, ParamInt(QStringLiteral("Other.Service.ShowMemoryLeaks")) != 0));
    set("ActMainClose", ModuleWindowCount() > 0);

    QAction* login = fActions.value(QStringLiteral("ActLoginLogout"));
    login->setText(loggedIn ? QStringLiteral("Wy&loguj") : QStringLiteral("Za&loguj"));
    login->setToolTip(loggedIn ? QStringLiteral("Wyloguj") : QStringLiteral("Zaloguj"));

    QAction* db = fActions.value(QStringLiteral("ActDBConectDisconnect"));
    // Enabled only while connected, with text and tooltip to match.
    db->setEnabled(connected);
    if (!connected) {
        db->setText(QStringLiteral("Niepodłączona"));
        db->setToolTip(QStringLiteral("Wyświetl informacje o bazie danych"));
    } else {
        db->setText(QStringLiteral("Podłączona"));
        // The tooltip is refreshed only for dbpAccess; ServerVersion runs a query on the open
        // connection.
        if (fDM.DBProvider() == dbpAccess)
            db->setToolTip(QStringLiteral("Baza: ") + fDM.UConn().FileName() + QStringLiteral(" na ") + ServerVersion()
                           + QLatin1Char('.'));
    }
    // The action changes above are mirrored onto the buttons, so the lock is laid over them again.
    if (fToolbarLocked)
        SetToolbarButtonsLocked(true);
}

void TMainForm::SetProgramActions()
{
    if (UserLoggedIn)
        ProgramOnUserLoggedIn();
    else
        ProgramOnUserLoggedOut();
}

void TMainForm::ProgramOnUserLoggedIn()
{
    SetActionsAvailability();
    // The selected payer is read before the status bar shows it.
    fPlatnicy.GetSelectedPlatnik();
    ShowSelectedPlatnik();
    SendWindowMessage(this, UM_GATECHANGE);
    ShowCertState();
    // The expiry warning applies only to signing with a certificate, SignMethod 0, and only when
    // one is selected.
    if (ParamInt(QStringLiteral("SignMethod")) == 0 && (CertValid == 1 || CertValid == 2))
        ShowCertExpiryWarning();
}

void TMainForm::ProgramOnUserLoggedOut()
{
    SetActionsAvailability();
    // The payer is cleared first, so the bar shows the "no payer" text.
    fPlatnicy.Platnik().Clear();
    SetSelectedPlatnikBar(fPlatnicy.Platnik().PlatnikID(), fPlatnicy.Platnik().PlatnikStr());
    // State 0 shows "no certificate" unless SignMethod is nonzero.
    SetSelectedCertBar(QString(), 0);
}

void TMainForm::ShowDBState(TDBState state)
{
    QAction* db = fActions.value(QStringLiteral("ActDBConectDisconnect"));
    // Text and enabling change only when the state really changes to connected or disconnected;
    // the checked state is set on every such call, and dbsNone is only stored.
    if (state != fDBState && state == dbsDisconn) {
        db->setText(QStringLiteral("Niepodłączona"));
        db->setEnabled(false);
        db->setToolTip(QStringLiteral("Wyświetl informacje o bazie danych"));
    } else if (state != fDBState && state == dbsConn) {
        db->setText(QStringLiteral("Podłączona"));
        db->setEnabled(true);
        if (fDM.DBProvider() == dbpAccess && fDM.IsConnected())
            db->setToolTip(QStringLiteral("Baza: ") + fDM.UConn().FileName() + QStringLiteral(" na ") + ServerVersion()
                           + QStringLiteral(". "));
    }
    if (state == dbsConn || state == dbsDisconn)
        db->setChecked(state == dbsConn);
    fDBState = state;
}

void TMainForm::ApplyStoredPlacement()
{
    ApplyMainWindowPlacement(ParamInt(QStringLiteral("Windows.Main.State")), ParamInt(QStringLiteral("Windows.Main.Height")),
                             ParamInt(QStringLiteral("Windows.Main.Top")), ParamInt(QStringLiteral("Windows.Main.Left")),
                             ParamInt(QStringLiteral("Windows.Main.Width")));
}

void TMainForm::ApplyMainWindowPlacement(int state, int height, int top, int left, int width)
{
    // Qt's resize respects the minimum size, so a stored width of 800 becomes 1024.
    setMinimumSize(1024, 754);
    // State 2 maximises and ignores the stored size; any other state, 1 included, restores a
    // normal window.
    if (state == 2) {
        setWindowState(Qt::WindowMaximized);
        return;
    }
    setWindowState(Qt::WindowNoState);
    // Resizing and moving happen only when a value differs, avoiding needless events.
    if (this->height() != height || this->width() != width)
        resize(width, height);
    if (x() != left || y() != top)
        move(left, top);
}

void TMainForm::SetSelectedPlatnikBar(int idPlat, const QString& text)
{
    // Both an id above 0 and a non-empty name are needed; otherwise the orange "no payer" text
    // shows.
    const bool selected = idPlat > 0 && !text.isEmpty();
    const QString shown = selected ? text + QStringLiteral("    ") : QStringLiteral("Nie wybrano płatnika    ");
    const QString colour = selected ? QStringLiteral("#529827") : QStringLiteral("#EB6625");
    if (fLblWybranyPlatnik->text() != shown)
        fLblWybranyPlatnik->setText(shown);
    fLblWybranyPlatnik->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    // Dokumenty is re-evaluated here because a payer change affects it; the check uses fDBState,
    // not the live connection.
    fActions.value(QStringLiteral("ActMainDokumenty"))
        ->setEnabled(selected && HasModuleWindow(idDokumenty) && UserLoggedIn && fDBState == dbsConn);
}

void TMainForm::SetSelectedCertBar(const QString& name, int state)
{
    QString text;
    QString colour;
    // With SignMethod nonzero the name and state are ignored.
    if (ParamInt(QStringLiteral("SignMethod")) != 0) {
        text = QStringLiteral("Profil zaufany    ");
        colour = QStringLiteral("#529827");
    } else if (state == 0) {
        text = QStringLiteral("Nie wybrano certyfikatu    ");
        colour = QStringLiteral("#DD4814");
    } else if (state == 1) {
        text = name + QStringLiteral("    ");
        colour = QStringLiteral("#529827");
    } else if (state == 2) {
        text = name + QStringLiteral(" [NIEPOPRAWNY]    ");
        colour = QStringLiteral("#E41D17");
    } else {
        // Any state other than 0, 1 or 2 gives "?!?".
        text = QStringLiteral("?!?    ");
        colour = QStringLiteral("#E41D17");
    }
    if (fLblCertInfo->text() != text)
        fLblCertInfo->setText(text);
    fLblCertInfo->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
}

void TMainForm::ShowGateState()
{
    // Only the value 1 means the main server; any other value shows the test server in red.
    const bool mainGate = ParamInt(QStringLiteral("Gate.Selected")) == 1;
    fLblServerInfo->setText(mainGate ? QStringLiteral("Serwer główny     ") : QStringLiteral("Serwer testowy      "));
    fLblServerInfo->setToolTip(mainGate ? QStringLiteral("Serwer Ministerstwa Finansów") : QStringLiteral("Serwer testowy"));
    fLblServerInfo->setStyleSheet(mainGate ? QStringLiteral("color: #529827;") : QStringLiteral("color: #E41D17;"));
}

void TMainForm::SetIFaceOnPrintParams()
{
    QAction* action = fActions.value(QStringLiteral("ActPrinterSetup"));
    QString printer;
    try {
        // A missing helper is turned into an exception, so it takes the same empty-printer path.
        if (!GlobalPrinter)
            throw EKLPrinterError(QStringLiteral("No printer helper."));
        const QString stored = ParamStr(QStringLiteral("Print.Printer.Name"));
        if (ParamInt(QStringLiteral("Print.UseDefaultPrinter")) != 0)
            printer = GlobalPrinter->DefaultPrinter();
        else
            printer = GlobalPrinter->GetPrinterIdx(stored) >= 0 && !stored.isEmpty() ? stored : GlobalPrinter->DefaultPrinter();
    } catch (const std::exception&) {
        printer.clear();
    }
    // A system without printers has no default one either.
    if (printer.isEmpty()) {
        action->setToolTip(QStringLiteral("Brak zainstalowanej drukarki"));
        action->setText(QStringLiteral("Brak"));
        return;
    }
    action->setToolTip(QStringLiteral("Drukarka: ") + printer);
    // The toolbar text is cut to 120 pixels of the frame's font, and the tooltip keeps the full
    // name.
    action->setText(ShortenTextToWidth(printer, fontMetrics(), 120));
}

void TMainForm::ShowSelectedPlatnik()
{
    // The id comes from the Platnicy.Selected setting and the name from the payer record.
    SetSelectedPlatnikBar(ParamInt(QStringLiteral("Platnicy.Selected")), fPlatnicy.Platnik().PlatnikStr());
}

QString TMainForm::CertDisplayName() const
{
    if (!AppSigner || AppSigner->Certificate().SelectedCount() != 1)
        return QStringLiteral("???");
    const TKLCert& certificate = AppSigner->Certificate();
    if (!certificate.FriendlyName().isEmpty())
        return certificate.FriendlyName();
    if (!certificate.SubjectCN().isEmpty())
        return certificate.SubjectCN();
    return QStringLiteral("???");
}

void TMainForm::ShowCertState()
{
    if (CertValid == 1 || CertValid == 2)
        SetSelectedCertBar(CertDisplayName(), CertValid);
    else
        SetSelectedCertBar(QString(), 0);
}

void TMainForm::ShowCertExpiryWarning()
{
    // Shown at most once per frame, and only when the start-up check setting is 1.
    if (fCertExpireWrnShowed || ParamInt(QStringLiteral("Certificate.ExpireDateCheckOnStartUp")) != 1)
        return;
    if (!AppSigner || AppSigner->Certificate().SelectedCount() != 1)
        return;
    const TKLCert& certificate = AppSigner->Certificate();
    QString text;
    // ValidTo is converted to local time to match the local current time.
    if (!CertExpiryWarningText(certificate.FriendlyName(), certificate.SubjectCN(), certificate.ValidTo().toLocalTime(),
                               QDateTime::currentDateTime(), ParamInt(QStringLiteral("Cartificate.ExpireDateWarnBefore")),
                               text))
        return;
    ShowFrameMessage(QStringLiteral("Uwaga"), text, kmiWarning);
    // Marked only once shown, so a check that finds no warning due leaves later checks possible.
    fCertExpireWrnShowed = true;
}

// ---- Module windows --------------------------------------------------------------------------

bool TMainForm::JestOkno(TidOkna id) const
{
    // JestOkno answers from WndCollection, while ModuleWindow searches the MDI area and skips
    // hidden windows.
    return WndCollection.Contains(id);
}

TMDIWinChild* TMainForm::ModuleWindow(TidOkna id) const
{
    const QList<QMdiSubWindow*> windows = fMdiArea->subWindowList();
    for (QMdiSubWindow* window : windows) {
        auto* child = qobject_cast<TMDIWinChild*>(window);
        if (child && child->idOkna == id && child->isVisible())
            return child;
    }
    return nullptr;
}

void TMainForm::AktywujOkno(TidOkna id)
{
    if (!JestOkno(id))
        return;
    // Even without a visible window, the id is still made active.
    if (TMDIWinChild* window = ModuleWindow(id))
        fMdiArea->setActiveSubWindow(window);
    fSetActiveChild(id);
}

void TMainForm::UtworzOkno(TidOkna id)
{
    // Nothing happens when that module is already the active child.
    if (id == fActiveChild)
        return;
    const auto creator = fCreators.constFind(id);
    if (creator == fCreators.constEnd())
        return;
    // The creator may return null, which leaves no window and no record.
    std::unique_ptr<TMDIWinChild> window = (*creator)();
    if (!window)
        return;
    TMDIWinChild* shown = window.get();
    // The MDI area owns the window from here on; it frees itself when closed.
    fMdiArea->addSubWindow(window.release());
    // Showing activates the window, and its FormActivate posts UM_WNDACTIVATE to the frame.
    shown->showMaximized();
    fSetActiveChild(id);
    // Recorded after showing; ModuleWindowCount includes it from here on.
    WndCollection.Add(id);
}

void TMainForm::ShowActiveModuleButton()
{
    // The buttons mirror their actions, so the pressed look is kept on the action.
    for (const TModuleRow& row : ModuleRows) {
        QAction* action = fActions.value(QString::fromLatin1(row.Action));
        const bool active = row.Id == fActiveChild;
        // Only the active module's action is checkable; the others become uncheckable, so a click
        // cannot leave them pressed.
        action->setCheckable(active);
        action->setChecked(active);
    }
}

QToolButton* TMainForm::TlbBtnByidOkna(TidOkna id) const
{
    return fModuleButtons.value(id, nullptr);
}

void TMainForm::fSetActiveChild(TidOkna id)
{
    fActiveChild = id;
    ShowActiveModuleButton();
    // The caption setting follows the active module and is saved on every change.
    Param(QStringLiteral("ProgramCaption")).SetAsString(id != idNone ? windowTitle() : FrameTitle);
    SaveChangedParams();
}

void TMainForm::OtworzOkno(TidOkna id, bool checkOthers)
{
    // The toolbar is disabled while the request is decided and carried out; the destructor of
    // toolbarBack enables it again on every exit, a thrown exception included.
    fTlbMain->setEnabled(false);
    struct TToolbarBack
    {
        QToolBar* fToolbar;
        ~TToolbarBack() { fToolbar->setEnabled(true); }
    } toolbarBack{fTlbMain};

    // Data modules are refused while Ustawienia or Baza danych is open, Baza danych while any
    // module window is open, Ustawienia only when checkOthers is set and windows are open, and the
    // test window never.
    const bool adminOrDatabase = JestOkno(idAdmin) || JestOkno(idArchiwum);
    // windowsOpen counts every recorded window, the requested one included, so asking again for an
    // open Baza danych also shows the refusal.
    const bool windowsOpen = ModuleWindowCount() > 0;
    bool refused = false;
    QString refusal;
    switch (id) {
    case idImport:
    case idPlatnicy:
    case idDokumenty:
    case idWysylki:
        refused = adminOrDatabase;
        refusal = QStringLiteral("Aby móc otworzyć moduł %1 zamknij otwarte moduły: Ustawienia lub Baza danych")
                      .arg(QString::fromUtf8(ModuleRow(id)->ModuleName));
        break;
    case idArchiwum:
        refused = windowsOpen;
        refusal = QStringLiteral("Aby móc otworzyć moduł Baza danych zamknij wszystkie otwarte moduły.");
        break;
    case idAdmin:
        refused = checkOthers && windowsOpen;
        refusal = QStringLiteral("Aby móc otworzyć moduł Ustawienia zamknij wszystkie otwarte moduły.");
        break;
    case idTest:
        break;
    case idNone:
        // idNone opens nothing.
        return;
    }
    if (refused) {
        ShowFrameMessage(QStringLiteral("Uwaga"), refusal, kmiInformation);
        return;
    }
    if (JestOkno(id))
        AktywujOkno(id);
    else
        UtworzOkno(id);
}

// For Import, sizes below 1825361101 bytes (shown as "1,70") pass, sizes below 2040109466 ("1,90")
// warn and pass, and larger sizes block the import, with the over-limit wording above 2147483648
// ("2,00"). Other modules are never blocked; they only get warnings, including one for a size of
// 0.
bool TMainForm::DBSizeGate(TidOkna id)
{
    const quint64 size = DBFileSize;
    const QString sizeText = GBText(double(size));
    const QString limit19 = GBText(double(2040109466ULL));
    const QString limit2 = GBText(double(2147483648ULL));
    const QString soonSentence = QStringLiteral(
        "W zaistniałej sytuacji można już teraz aktualnie używaną bazę danych odłączyć i traktować jako bazę "
        "archiwalną, a następnie poprzez moduł Ustawienia podłączyć się do nowej, najlepiej, pustej bazy danych.");
    const QString mustSentence = QStringLiteral(
        "W zaistniałej sytuacji należy aktualnie używaną bazę danych odłączyć i traktować jako bazę archiwalną, "
        "a następnie poprzez moduł Ustawienia podłączyć się do nowej, najlepiej, pustej bazy danych.");
    const QString nearLimit = QStringLiteral("GB) niebezpiecznie zbliżył się do przewidzianego limitu dla plików .mdb, który wynosi ");
    const QString overLimit = QStringLiteral("GB) przekroczył limit dla plików .mdb, który wynosi ");
    const QString start = QStringLiteral("Rozmiar pliku bazy danych (") + sizeText;
    const QString paragraph = QStringLiteral("\n\n");

    if (id == idImport) {
        if (size < 1825361101ULL)
            return true;
        if (size < 2040109466ULL) {
            ShowFrameMessage(QStringLiteral("Uwaga"),
                             start + QStringLiteral("GB) zaczyna zbliżać się do wartości, powyżej której zablokowana zostanie "
                                                    "możliwość importowania kolejnych plików (")
                                 + limit19 + QStringLiteral("GB).") + paragraph + soonSentence,
                             kmiWarning);
            return true;
        }
        // Example: 2100000000 bytes shows as "1,96", which is not over 2147483648, so the title is
        // "Stop - blokada importu" with the near-limit wording.
        const bool over = size > 2147483648ULL;
        ShowFrameMessage(over ? QStringLiteral("Stop") : QStringLiteral("Stop - blokada importu"),
                         start + (over ? overLimit : nearLimit) + limit2
                             + QStringLiteral("GB, dlatego też zablokowana została możliwość importowania kolejnych plików.")
                             + paragraph + mustSentence,
                         kmiError);
        return false;
    }

    // id must have a row; ActOpenModule passes only the four data modules.
    const QString module = QString::fromUtf8(ModuleRow(id)->ModuleName);
    QString content;
    // Only the other modules check for 0; for Import a size of 0 is below the first limit and
    // passes.
    if (size == 0) {
        content = QStringLiteral("Z powodu problemów z poprawnym ustaleniem rozmiaru bazy danych (odczytano: 0B) "
                                 "zablokowane zostaną niektóre polecenia w module ")
            + module + QLatin1Char('.');
    } else if (size < 1825361101ULL) {
        return true;
    } else if (size < 2040109466ULL) {
        content = start
            + QStringLiteral("GB) zaczyna zbliżać się do wartości, powyżej której zablokowane zostaną niektóre polecenia w module ")
            + module + QStringLiteral(" (") + limit19 + QStringLiteral("GB).") + paragraph + soonSentence;
    } else {
        content = start + (size > 2147483648ULL ? overLimit : nearLimit) + limit2
            + QStringLiteral("GB, dlatego też zablokowane zostaną niektóre polecenia w module ") + module
            + QLatin1Char('.') + paragraph + mustSentence;
    }
    ShowFrameMessage(QStringLiteral("Uwaga"), content, kmiWarning);
    return true;
}

void TMainForm::ActOpenModule(TidOkna id)
{
    // A false result, a blocked import, keeps the module closed.
    if (DBSizeGate(id))
        OtworzOkno(id, true);
}

void TMainForm::ActMainCloseExecute()
{
    if (QMdiSubWindow* active = fMdiArea->activeSubWindow()) {
        active->close();
        // Processing events lets the posted UM_WNDCLOSE remove the window from WndCollection
        // before the count below.
        QCoreApplication::processEvents();
    }
    if (WndCollection.Count() == 0)
        fActions.value(QStringLiteral("ActMainClose"))->setEnabled(false);
}

void TMainForm::SetClientDrawing(bool on)
{
    // Acts only while no module window is open.
    if (ModuleWindowCount() > 0)
        return;
    if (!on) {
        // Pending paints are flushed before updates are switched off.
        QCoreApplication::processEvents();
        fMdiArea->setUpdatesEnabled(false);
        return;
    }
    fMdiArea->setUpdatesEnabled(true);
    update();
}

void TMainForm::ActLoginLogoutExecute()
{
    // Logging out needs every module window closed first.
    if (UserLoggedIn && ModuleWindowCount() > 0) {
        ShowFrameMessage(QStringLiteral("Uwaga"), QStringLiteral("Aby się wylogować, musisz zamknąć wszystkie zakładki."),
                         kmiInformation);
        return;
    }
    // Captured before the switch-off, so the destructor restores drawing only when it was paused
    // here, also after an exception.
    const bool drawingPaused = ModuleWindowCount() == 0;
    SetClientDrawing(false);
    struct TDrawingBack
    {
        TMainForm* fFrame;
        bool fPaused;
        ~TDrawingBack()
        {
            if (fPaused)
                fFrame->SetClientDrawing(true);
        }
    } drawingBack{this, drawingPaused};

    if (!UserLoggedIn) {
        // UserLoggedIn is set only after a successful login; a failed login changes nothing here.
        if (DoLogin()) {
            UserLoggedIn = true;
            ProgramOnUserLoggedIn();
        }
        return;
    }
    fDM.DBDisconnect();
    UserLoggedIn = false;
    ProgramOnUserLoggedOut();
}

bool TMainForm::AskAdminPassword(bool reportErrors)
{
    // The dialog starts empty: a password written into it would let anyone in with one click.
    const TKLPasswordRequest request{FrameTitle, QStringLiteral("Logowanie"), QStringLiteral("Podaj hasło administratora:")};
    // Loops until the right password or a cancel; with reportErrors false a wrong password is
    // simply asked for again.
    for (;;) {
        QString entered;
        const bool accepted = AskPassword(request, entered);
        QCoreApplication::processEvents();
        if (!accepted)
            return false;
        const bool matches = entered == ParamStr(QStringLiteral("User.AdminPassword"));
        // The typed text is wiped right after the comparison.
        WipePassword(entered);
        if (matches) {
            // A correct password also turns on the relaying of frame messages.
            MessagesEnabled = true;
            return true;
        }
        if (reportErrors)
            ShowFrameMessage(QStringLiteral("Błąd logowania"), QStringLiteral("Nieprawidłowe hasło administratora programu."),
                             kmiError);
    }
}

bool TMainForm::DoLogin()
{
    if (!AskAdminPassword(true))
        return false;
    QString details;
    TDBConnectResult result = dbcrFailed;
    {
        TBusyCursor busy;
        // Connecting runs under the busy cursor, which ends with the block before any message
        // appears.
        result = fDM.DBConnect(true, details);
    }
    if (result == dbcrOk) {
        // Module windows learn of the login only once the connection is made.
        PostToModuleWindows(UM_LOGINLOGOUT, 0, 0);
        return true;
    }

    // Every failure first shows the disconnected state.
    ShowDBState(dbsDisconn);
    QString content;
    switch (result) {
    case dbcrConfigErr:
        content = QStringLiteral("Błędne dane konfiguracyjne połączenia.");
        break;
    case dbcrExc:
        content = QStringLiteral("Niespodziewany wyjątek.");
        break;
    case dbcrDBVerErr:
        content = QStringLiteral("Nieudana próba odczytu wersji bazy danych.");
        break;
    case dbcrDBVerInv:
        content = QStringLiteral("Niepoprawna wersja bazy danych.");
        break;
    case dbcrDBUpgrCanceled:
        content = QStringLiteral("Niepoprawna wersja bazy danych, anulowano jej aktualizację.");
        break;
    case dbcrDBBkUpErr:
        content = QStringLiteral("Nieudana próba wykonania kopii zapasowej bazy danych.");
        break;
    case dbcrDBUpgrErr:
        content = QStringLiteral("Nieudana próba wykonania aktualizacji bazy danych.");
        break;
    case dbcrFailed:
        content = QStringLiteral("Nieudana próba połączenia z bazą danych.");
        // Only this case replaces details and the default case clears them; the others show
        // details as DBConnect left them.
        details = QStringLiteral("Procedura połączenia z bazą danych nie wywołała błędów, ale połączenie nie doszło do skutku z "
                                 "nieznanej przyczyny.");
        break;
    default:
        // An unknown result also drops any connection that may have been made.
        fDM.DBDisconnect();
        content = QStringLiteral("Próba połączenia z bazą danych zwróciła nieobsłużony wynik - połączenie anulowano.");
        details.clear();
        break;
    }
    content += QStringLiteral("\n\nCzy otworzyć okno, które pozwoli wskazać inny plik bazy danych?");
    if (ShowTaskMessage(QStringLiteral("Błąd połączenia z bazą danych"), content, details, FrameTitle, 2, kmiError)
        == TaskMessageFirstButton)
        PostWindowMessage(this, UM_SHOWSETTINGS, 2, 0);
    return false;
}

QString TMainForm::ServerVersion()
{
    TSqlStatement query(fDM.UConn(), QStringLiteral("SELECT sqlite_version()"));
    // Empty when the query yields no row.
    return query.Next() ? QStringLiteral("SQLite ") + query.Text(0) : QString();
}

QString TMainForm::ClientVersion()
{
    TSqlStatement query(fDM.UConn(), QStringLiteral("PRAGMA cipher_version"));
    return query.Next() ? QStringLiteral("SQLCipher ") + query.Text(0) : QString();
}

void TMainForm::ActDBConectDisconnectExecute()
{
    ShowDBState(fDM.IsConnected() ? dbsConn : dbsDisconn);
    QString content;
    // Only a connected dbpAccess database fills the text; otherwise the box is empty.
    if (fDM.IsConnected() && fDM.DBProvider() == dbpAccess) {
        const QString paragraph = QStringLiteral("\n\n");
        content = QStringLiteral("Serwer: ") + ServerVersion() + QStringLiteral(" (") + TDM::DBProviderName(fDM.DBProvider())
            + QLatin1Char(')') + paragraph + QStringLiteral("Baza danych: ") + fDM.UConn().FileName() + paragraph
            + QStringLiteral("Klient: ") + ClientVersion();
    }
    ShowTaskMessage(QStringLiteral("Informacje"), content, QString(), QStringLiteral("Baza danych"), 0, kmiInformation);
}

void TMainForm::PostToModuleWindows(QEvent::Type type, qintptr wParam, qintptr lParam)
{
    const QList<QMdiSubWindow*> windows = fMdiArea->subWindowList();
    // Posted, so each window handles it after the frame returns to the event loop.
    for (QMdiSubWindow* window : windows)
        PostWindowMessage(window, type, wParam, lParam);
}

void TMainForm::SetToolbarButtonsLocked(bool locked)
{
    const QList<QToolButton*> buttons = fTlbMain->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
    for (QToolButton* button : buttons) {
        QAction* action = button->defaultAction();
        // A button stays disabled while locked, or while its action is disabled or missing.
        button->setEnabled(!locked && action && action->isEnabled());
    }
}

// ---- Messages --------------------------------------------------------------------------------

bool TMainForm::event(QEvent* event)
{
    // Tested first because this type also lies in the window-message range.
    if (event->type() == UM_RUNUPDINSTALLER) {
        // A request posted without its record asks for an installer of no name, which is refused.
        const auto* request = dynamic_cast<const TKLRunUpdInstallerMessage*>(event);
        const TKLRunUpdInstallerMessage empty{TRunUpdInstParams()};
        RunGuarded([this, request, &empty] { UMRunUpdInstaller(request ? *request : empty); });
        return true;
    }
    if (TKLWindowMessage::IsWindowMessage(event)) {
        const auto& message = static_cast<const TKLWindowMessage&>(*event);
        RunGuarded([this, &message] { WindowMessage(message); });
        return true;
    }
    return QMainWindow::event(event);
}

void TMainForm::WindowMessage(const TKLWindowMessage& message)
{
    // Types not listed are accepted and ignored.
    const QEvent::Type type = message.type();
    if (type == UM_WNDCLOSE) {
        UMWndClose(message);
    } else if (type == UM_WNDACTIVATE) {
        UMWndActivate(message);
    } else if (type == UM_TOOLBARLOCK) {
        UMToolbarLock(message);
    } else if (type == UM_DBCONNECT) {
        UMDBConnect(message);
    } else if (type == UM_DOCSREFRESH) {
        // MessagesEnabled gates the relaying to module windows; the frame's own updates, such as
        // ShowSelectedPlatnik for UM_SELECTPLATNIK, happen regardless.
        if (MessagesEnabled)
            PostToModuleWindows(UM_DOCSREFRESH, 0, 0);
    } else if (type == UM_SELECTPLATNIK) {
        if (MessagesEnabled)
            PostToModuleWindows(UM_SELECTPLATNIK, 0, 0);
        ShowSelectedPlatnik();
    } else if (type == UM_CERTVALID) {
        // wParam carries the CertValid code 0, 1 or 2.
        CertValid = int(message.WParam());
        ShowCertState();
    } else if (type == UM_DBFILECHANGE) {
        if (MessagesEnabled) {
            PostToModuleWindows(UM_DBFILECHANGE, 0, 0);
            ShowSelectedPlatnik();
        }
    } else if (type == UM_SHOWSETTINGS) {
        UMShowSettings(message);
    } else if (type == UM_DOCSIMPORTED) {
        if (MessagesEnabled)
            PostToModuleWindows(UM_DOCSIMPORTED, message.WParam(), 0);
    } else if (type == UM_GATECHANGE) {
        ShowGateState();
    } else if (type == UM_PRINTPARAMS) {
        SetIFaceOnPrintParams();
    } else if (type == UM_PLATNIKEDIT) {
        UMPlatnikEdit(message);
    } else if (type == UM_ARCHQUERY) {
        if (MessagesEnabled)
            PostToModuleWindows(UM_ARCHQUERY, message.WParam(), 0);
    }
}

void TMainForm::UMWndClose(const TKLWindowMessage& message)
{
    // The closing window is still counted here, so more than one means another stays open.
    fActions.value(QStringLiteral("ActMainClose"))->setEnabled(ModuleWindowCount() > 1);
    if (MessagesEnabled)
        fSetActiveChild(idNone);
    // Only the low eight bits carry the id, so 0x103 gives 3; values outside idNone to idTest are
    // ignored.
    const int id = int(message.WParam() & 0xFF);
    if (id >= idNone && id <= idTest)
        WndCollection.Substract(TidOkna(id));
    SetProgramActions();
}

void TMainForm::UMWndActivate(const TKLWindowMessage& message)
{
    if (!MessagesEnabled)
        return;
    if (message.LParam() == 1) {
        fActions.value(QStringLiteral("ActMainClose"))->setEnabled(ModuleWindowCount() > 0);
        const int id = int(message.WParam() & 0xFF);
        // An id outside idImport to idAdmin, compared by enum value, makes no module active.
        fSetActiveChild(id >= idImport && id <= idAdmin ? TidOkna(id) : idNone);
    } else {
        fSetActiveChild(idNone);
    }
    SetProgramActions();
}

void TMainForm::UMToolbarLock(const TKLWindowMessage& message)
{
    if (!MessagesEnabled)
        return;
    // Only 1 locks and any other value unlocks; the lock also blocks closing the frame.
    fToolbarLocked = message.WParam() == 1;
    SetToolbarButtonsLocked(fToolbarLocked);
}

void TMainForm::UMDBConnect(const TKLWindowMessage& message)
{
    // Other wParam values leave the display as it is but are still relayed.
    if (message.WParam() == 0)
        ShowDBState(dbsDisconn);
    else if (message.WParam() == 1)
        ShowDBState(dbsConn);
    if (!MessagesEnabled)
        return;
    // Sent, not posted: each module window has reacted before the connection work goes on.
    const QList<QMdiSubWindow*> windows = fMdiArea->subWindowList();
    for (QMdiSubWindow* window : windows)
        SendWindowMessage(window, UM_DBCONNECT, message.WParam(), 0);
}

void TMainForm::UMShowSettings(const TKLWindowMessage& message)
{
    // lParam 0 asks OtworzOkno to check for other windows.
    OtworzOkno(idAdmin, message.LParam() == 0);
    if (JestOkno(idAdmin))
        PostWindowMessage(ModuleWindow(idAdmin), UM_SHOWSETTINGS, message.WParam(), 0);
}

void TMainForm::UMPlatnikEdit(const TKLWindowMessage& message)
{
    // Only 0 and 1 act; other values are ignored.
    if (message.WParam() == 0)
        fTlbMain->setEnabled(false);
    else if (message.WParam() == 1)
        fTlbMain->setEnabled(true);
}

// ---- Shutdown --------------------------------------------------------------------------------

void TMainForm::ShowModulesStillOpen()
{
    ShowTaskMessage(QStringLiteral("Stop"),
                    QStringLiteral("Nie można uruchomić instalatora aktualizacji, ponieważ nie udało się zamknąć wszystkich modułów."),
                    QStringLiteral("Spróbuj ręcznie zamknąć wszystkie moduły oprócz modułu Ustawienia, a następnie ponów próbę "
                                   "uruchomienia pobranego instalatora aktualizacji z poziomu modułu Ustawienia."),
                    FrameTitle, 0, kmiWarning);
}

void TMainForm::UMRunUpdInstaller(const TKLRunUpdInstallerMessage& message)
{
    const TRunUpdInstParams& params = message.Params();
    const QStringList arguments{QStringLiteral("/DestFolder=") + params.DestFolder,
                                QStringLiteral("/DatabaseTmpFile=") + params.DatabaseTmpFile};
    // Every module window is asked to close, and events are processed so their UM_WNDCLOSE
    // messages update WndCollection before the count.
    fMdiArea->closeAllSubWindows();
    QCoreApplication::processEvents();
    if (ModuleWindowCount() > 0) {
        ShowModulesStillOpen();
        return;
    }
    fUpdInstFile = params.InstallerFile;
    fUpdInstCmdLnParams = arguments;
    // close() then runs FormCloseQuery, which starts the installer through
    // RunUpdInstallerCloseQuery.
    fRunUpdInstBeforeCloseApp = true;
    close();
}

bool TMainForm::RunUpdInstallerCloseQuery()
{
    if (ModuleWindowCount() > 0) {
        // Each failure clears the flag, so a later ordinary close does not try the installer
        // again.
        fRunUpdInstBeforeCloseApp = false;
        ShowModulesStillOpen();
        return false;
    }
    if (!QFileInfo(fUpdInstFile).isFile()) {
        fRunUpdInstBeforeCloseApp = false;
        ShowTaskMessage(QStringLiteral("Stop"),
                        QStringLiteral("Nie można kontynuować procedury uruchomienia instalatora aktualizacji, ponieważ we "
                                       "wskazanej lokalizacji nie odnaleziono pliku instalatora."),
                        QStringLiteral("Instalator: ") + fUpdInstFile + QLatin1Char('.'), FrameTitle, 0, kmiError);
        return false;
    }
    ShowTaskMessage(QString(),
                    QStringLiteral("Program zamknie się automatycznie po czym uruchomiony zostanie instalator aktualizacji.")
                        + QStringLiteral("\n\n")
                        + QStringLiteral("UWAGA!!! W przypadku instalacji wielostanowiskowej przed kontynuowaniem procedury "
                                         "instalacji aktualizacji należy wyłączyć program na pozostałych stanowiskach."),
                    QString(), FrameTitle, 0, kmiInformation);
    // Started directly with its arguments: no shell ever sees the paths.
    QProcess installer;
    installer.setProgram(fUpdInstFile);
    installer.setArguments(fUpdInstCmdLnParams);
    // Detached, so the installer keeps running after the frame quits.
    if (!installer.startDetached()) {
        fRunUpdInstBeforeCloseApp = false;
        ShowTaskMessage(QStringLiteral("Błąd"), QStringLiteral("Próba uruchomienia instalatora aktualizacji nie powiodła się."),
                        installer.errorString(), FrameTitle, 0, kmiError);
        return false;
    }
    return true;
}

bool TMainForm::FormCloseQuery()
{
    // A running document operation keeps the toolbar locked; closing under it would cut it off.
    if (fToolbarLocked)
        return false;
    // The module windows answer in turn; the first refusal stops the close and cancels a pending
    // installer start.
    const QList<QMdiSubWindow*> windows = fMdiArea->subWindowList();
    for (QMdiSubWindow* window : windows) {
        auto* child = qobject_cast<TMDIWinChild*>(window);
        if (child && !child->FormCloseQuery()) {
            fRunUpdInstBeforeCloseApp = false;
            return false;
        }
    }
    if (fRunUpdInstBeforeCloseApp)
        return RunUpdInstallerCloseQuery();
    // Only the ordinary close closes the windows here; the installer path already required none to
    // be open.
    fMdiArea->closeAllSubWindows();
    return true;
}

void TMainForm::FormClose()
{
    // 2 is maximised, 1 minimised and 0 normal, the codes ApplyMainWindowPlacement reads.
    const int state = isMaximized() ? 2 : (isMinimized() ? 1 : 0);
    // A normal window stores its current size and outer position; a maximised or minimised one
    // stores its normal geometry for both.
    const QRect normal = state == 0 ? geometry() : normalGeometry();
    const QRect frame = state == 0 ? frameGeometry() : normal;
    const int values[] = {state, normal.height(), normal.width(), frame.left(), frame.top()};
    const char* const names[] = {"Windows.Main.State", "Windows.Main.Height", "Windows.Main.Width",
                                 "Windows.Main.Left", "Windows.Main.Top"};
    bool differs = false;
    for (size_t i = 0; i < std::size(values); ++i)
        differs = differs || ParamInt(QString::fromLatin1(names[i])) != values[i];
    if (differs) {
        for (size_t i = 0; i < std::size(values); ++i)
            Param(QString::fromLatin1(names[i])).SetAsInteger(values[i]);
    }
    // The payer filter is cleared at every close.
    Param(QStringLiteral("Platnicy.Filter")).SetAsString(QString());
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    bool allowed = false;
    // An exception in FormCloseQuery leaves allowed false, so the frame stays open.
    RunGuarded([this, &allowed] { allowed = FormCloseQuery(); });
    if (!allowed) {
        event->ignore();
        return;
    }
    // A failure in FormClose is shown but does not stop the close.
    RunGuarded([this] { FormClose(); });
    event->accept();
}
