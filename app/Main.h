#pragma once
#include "app/MDIWin.h"
#include "foundation/KalderClasses.h"
#include "foundation/Params.h"
#include "platform/TRegistryStore.h"

#include <QDateTime>
#include <QEvent>
#include <QMainWindow>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMdiArea;
class QTimer;
class QToolBar;
class QToolButton;
class TDM;
class TPlatnicyDBHelperDM;
class TKLSigner;
class TKLRunUpdInstallerMessage;
class TKLWindowMessage;

enum TDBState { dbsNone = 0, dbsConn, dbsDisconn };

// The warning about the signing certificate's end of validity: true with its text when the
// certificate has expired at now or ends within warnBefore whole days. The certificate is named by
// its friendly name, else by its subject's common name.
[[nodiscard]] bool CertExpiryWarningText(const QString& friendlyName, const QString& commonName,
                                         const QDateTime& notAfter, const QDateTime& now, int warnBefore,
                                         QString& text);

// The program's main window: the MDI frame with its toolbar and status bar. It logs the user in,
// opens, activates and closes the module windows by their identifier (at most one of each), and
// is where the module windows' and data modules' messages arrive.
class TMainForm : public QMainWindow
{
    Q_OBJECT
public:
    using TModuleWindowCreator = std::function<std::unique_ptr<TMDIWinChild>()>;

    // The data modules outlive the frame; the frame is told of every opening and closing of the
    // database connection and shows the taxpayer module's selected taxpayer.
    TMainForm(TDM& dm, TPlatnicyDBHelperDM& platnicy, QWidget* parent = nullptr);
    ~TMainForm() override;
    Q_DISABLE_COPY_MOVE(TMainForm)

    // Makes a module window available; its toolbar action stays disabled while it has none.
    void RegisterModuleWindow(TidOkna id, TModuleWindowCreator creator);
    [[nodiscard]] bool HasModuleWindow(TidOkna id) const;

    // Gate of the forwarding message handlers; set at creation and at every right password.
    bool MessagesEnabled = false;
    // The identifiers of the open module windows.
    TKLCollection<TidOkna> WndCollection;
    // The program-wide certificate: 0 none, 1 valid, 2 invalid.
    int CertValid = 0;

    void OtworzOkno(TidOkna id, bool checkOthers);
    [[nodiscard]] bool JestOkno(TidOkna id) const;
    void AktywujOkno(TidOkna id);
    void UtworzOkno(TidOkna id);
    [[nodiscard]] QToolButton* TlbBtnByidOkna(TidOkna id) const;
    [[nodiscard]] TMDIWinChild* ModuleWindow(TidOkna id) const;
    [[nodiscard]] TidOkna ActiveChild() const { return fActiveChild; }
    [[nodiscard]] TDBState DBState() const { return fDBState; }

    void SetProgramActions();
    void SetActionsAvailability();
    void ShowDBState(TDBState state);
    void ApplyMainWindowPlacement(int state, int height, int top, int left, int width);
    // Asks until the administrator password matches or the user cancels.
    [[nodiscard]] bool AskAdminPassword(bool reportErrors);
    [[nodiscard]] bool DoLogin();
    // True when the database size lets the module window open; shows the size warnings on the way.
    [[nodiscard]] bool DBSizeGate(TidOkna id);

    void SetSelectedPlatnikBar(int idPlat, const QString& text);
    void SetSelectedCertBar(const QString& name, int state);

    // The takeover of an older installation's settings; answer receives the button result when
    // the question was asked and stays untouched otherwise.
    void OfferLocalParamsRewrite(int& answer);
    static void LocalParamsRewrite(TRegHive root, const QString& productKey, const QString& profile);

    [[nodiscard]] QMdiArea* MdiArea() const { return fMdiArea; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateActions();
    void CreateToolBar();
    void CreateStatusBar();
    void SetActionIcons();
    void HideToolBarCaptions(bool hide);
    void FormArrange();
    QAction* NewAction(const QString& objectName, const QString& caption, const QString& hint,
                       const std::function<void()>& handler);
    QToolButton* NewToolButton(const QString& objectName, QAction* action);

    void TimerMainTimer();
    void ProgramOnUserLoggedIn();
    void ProgramOnUserLoggedOut();
    void fSetActiveChild(TidOkna id);
    void ShowActiveModuleButton();
    void SetToolbarButtonsLocked(bool locked);
    void ShowGateState();
    // The printer the program prints on, shown on the printer button.
    void SetIFaceOnPrintParams();
    void ShowSelectedPlatnik();
    void ShowCertState();
    // The certificate's friendly name, else its subject's common name, else "???".
    [[nodiscard]] QString CertDisplayName() const;
    void SelectAppCertificate();
    void ShowCertExpiryWarning();
    [[nodiscard]] bool FormCloseQuery();
    void FormClose();
    [[nodiscard]] bool RunUpdInstallerCloseQuery();
    void ShowModulesStillOpen();
    // From the "Windows.Main.*" settings.
    void ApplyStoredPlacement();
    [[nodiscard]] int ModuleWindowCount() const;
    // Posts the message to every module window, in the MDI area's order.
    void PostToModuleWindows(QEvent::Type type, qintptr wParam, qintptr lParam);

    void ActOpenModule(TidOkna id);
    void ActMainCloseExecute();
    void ActLoginLogoutExecute();
    void ActDBConectDisconnectExecute();
    // The engine's and the cipher's versions, as the database information shows them.
    [[nodiscard]] QString ServerVersion();
    [[nodiscard]] QString ClientVersion();
    void SetClientDrawing(bool on);

    void WindowMessage(const TKLWindowMessage& message);
    void UMWndClose(const TKLWindowMessage& message);
    void UMWndActivate(const TKLWindowMessage& message);
    void UMToolbarLock(const TKLWindowMessage& message);
    void UMDBConnect(const TKLWindowMessage& message);
    void UMShowSettings(const TKLWindowMessage& message);
    void UMPlatnikEdit(const TKLWindowMessage& message);
    void UMRunUpdInstaller(const TKLRunUpdInstallerMessage& message);

    TDM& fDM;
    TPlatnicyDBHelperDM& fPlatnicy;
    // The program-wide signer behind AppSigner, from the start-up work to the frame's end.
    std::unique_ptr<TKLSigner> fAppSigner;
    bool fCertExpireWrnShowed = false;
    QMdiArea* fMdiArea = nullptr;
    QToolBar* fTlbMain = nullptr;
    QTimer* fTimerMain = nullptr;
    QLabel* fLblWybranyPlatnik = nullptr;
    QLabel* fLblServerInfo = nullptr;
    QLabel* fLblCertInfo = nullptr;
    QMap<QString, QAction*> fActions;
    QMap<TidOkna, QToolButton*> fModuleButtons;
    QAction* fTestButtonAction = nullptr;
    QMap<TidOkna, TModuleWindowCreator> fCreators;

    TidOkna fActiveChild = idNone;
    TDBState fDBState = dbsNone;
    bool MWndInitialized = false;
    bool fMMBCptHidden = false;
    bool fStartupWorkDone = false;
    bool fToolbarLocked = false;
    bool fRunUpdInstBeforeCloseApp = false;
    QString fUpdInstFile;
    QStringList fUpdInstCmdLnParams;
};
