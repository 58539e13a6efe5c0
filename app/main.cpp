#include "app/AppDialogs.h"
#include "app/AppMessages.h"
#include "app/AppSetup.h"
#include "app/CertSecretPrompt.h"
#include "app/DokumentyScreen.h"
#include "app/Main.h"
#include "app/PasswordInput.h"
#include "app/Platnicy.h"
#include "app/SingleInstance.h"
#include "app/Test.h"
#include "data/DataBase.h"
#include "data/DokumentyClasses.h"
#include "data/DokumentyClassesBase.h"
#include "data/DokumentyDBHelper.h"
#include "data/ImportDBHelper.h"
#include "data/PlatnicyDBHelper.h"
#include "foundation/KalderAlerts.h"
#include "foundation/KalderCypher.h"
#include "foundation/KalderFunParms.h"
#include "foundation/KalderPrintParams.h"
#include "foundation/Params.h"
#include "foundation/ui/KalderAlertsDialog.h"
#include "foundation/ui/ImageDrawHook.h"
#include "foundation/ui/KalderPrinter.h"
#include "jpk/JPKClasses.h"
#include "jpk/ui/JPKPrintClasses.h"
#include "platform/TCertStore.h"
#include "platform/TInstanceActivation.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstring>
#include <exception>
#include <memory>

namespace {

// The start-up of the units, in the order each needs the one before: the cipher's default key
// (enciphered ini values), the program's folder, file names and registry key, the settings, the
// JPK name dictionaries, the document status lists, the printer helper, and the receipt print
// manager with its engine's settings.
void InitUnits()
{
    KalderCypherInit();
    InitKalderFunParms(QCoreApplication::applicationFilePath());
    ParamsInit();
    InitJPKClasses();
    DokumentyClassesBaseInit();
    InitKalderPrinter();
    InitKalderPrint();
    InitJPKPrintClasses();
}

// In reverse. The print engine's and the program's settings are saved on the way; every unit is
// shut down even when a save fails, and the first failure is raised at the end. The cipher, which
// hidden settings need while they are saved, goes last.
void DoneUnits()
{
    std::exception_ptr failure;
    const auto attempt = [&failure](void (*done)()) {
        try {
            done();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    attempt(DoneJPKPrintClasses);
    attempt(DoneKalderPrinter);
    attempt(DokumentyClassesBaseDone);
    attempt(DoneJPKClasses);
    attempt(ParamsDone);
    attempt(KalderCypherDone);
    if (failure)
        std::rethrow_exception(failure);
}

bool IsSetupRun(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--setup") == 0)
            return true;
    }
    return false;
}

// Needs no screen: the install step runs it from a terminal or a script.
int RunSetup(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    bool done = false;
    try {
        InitUnits();
        done = RunProgramSetup();
        DoneUnits();
    } catch (const std::exception& e) {
        err << "Vantor --setup: " << QString::fromUtf8(e.what()) << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << (done ? "Vantor: set up in " : "Vantor: already set up in ") << AppDir() << Qt::endl;
    return 0;
}

int RunProgram(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantor"));
    QApplication::setApplicationVersion(QStringLiteral(VANTOR_VERSION_TEXT));
    // Before any window: every picture drawn from here on is drawn through it.
    InstallImageDrawHook();

    // Messages of a failed start-up need the message box before anything else.
    TKLDialogPresenter presenter;
    InstallMessagePresenter(&presenter);
    // Uninstalled on every way out: the presenter ends with this function.
    struct TPresenterBack
    {
        ~TPresenterBack() { InstallMessagePresenter(nullptr); }
    } presenterBack;
    const auto showFailure = [](const std::exception& e) {
        ShowTaskMessage(QStringLiteral("Błąd"), QString::fromUtf8(e.what()), QString(), QStringLiteral("Vantor"), 0, kmiError);
    };
    try {
        InitUnits();
    } catch (const std::exception& e) {
        showFailure(e);
        return 1;
    }

    TSingleInstance instance(QCoreApplication::applicationFilePath());
    if (!instance.TryAcquire()) {
        RefuseSecondInstance();
        // A second start leaves the shared settings to the instance that runs.
        InstalledHere = false;
        try {
            DoneUnits();
        } catch (const std::exception& e) {
            showFailure(e);
        }
        return 0;
    }

    int result = 0;
    {
        // The data modules live for the whole run, created before the frame and freed after it:
        // the message box (installed above), the database, the import, taxpayer and document
        // modules. Each reaches the frame only by its messages, once there is one.
        const auto busyCursor = [](bool busy) {
            if (busy)
                QApplication::setOverrideCursor(Qt::BusyCursor);
            else
                QApplication::restoreOverrideCursor();
        };
        TDM dm;
        TImportDBHelperDM import(dm);
        import.SetBusyCursor(busyCursor);
        import.SetDocsImportedObserver([] { PostWindowMessage(MainFormObject(), UM_DOCSIMPORTED, 0, 0); });
        TPlatnicyDBHelperDM platnicy(dm);
        platnicy.SetBusyCursor(busyCursor);
        TDokumentyDBHelperDM documents(dm);
        documents.SetBusyCursor(busyCursor);
        documents.SetArchQueryObserver(
            [](bool opened) { SendWindowMessage(MainFormObject(), UM_ARCHQUERY, opened ? 1 : 0, 0); });
        TMainForm frame(dm, platnicy);
        frame.RegisterModuleWindow(idPlatnicy, [&platnicy] { return std::make_unique<TPlatnicyMDIModule>(platnicy); });
        frame.RegisterModuleWindow(idTest, [&dm] { return std::make_unique<TTestMDIModule>(dm); });
        TKLDialogPresenter framePresenter(&frame);
        InstallMessagePresenter(&framePresenter);
        TKLPasswordDialogInput passwordInput(&frame);
        InstallPasswordInput(&passwordInput);
        TKLCertSecretDialogPrompt certSecretPrompt(passwordInput);
        SetCertSecretPrompt(&certSecretPrompt);
        TKLQtFileChooser fileChooser(&frame);
        InstallFileChooser(&fileChooser);
        TKLQtUrlOpener urlOpener;
        InstallUrlOpener(&urlOpener);
        TDokProgressWindow dokProgress(&frame);
        InstallDokProgress(&dokProgress);
        TDokJPKPrintManager dokPrinter;
        InstallDokUPOPrinter(&dokPrinter);

        TInstanceListener listener;
        QObject::connect(&listener, &TInstanceListener::ActivationRequested, &frame, [&frame] {
            if (frame.isMinimized())
                frame.showNormal();
            frame.raise();
            frame.activateWindow();
        });
        const TAppParam* caption = AppParams->ByName(QStringLiteral("ProgramCaption"));
        (void)listener.Listen(caption ? caption->AsString() : frame.windowTitle());

        frame.show();
        result = QApplication::exec();

        InstallDokUPOPrinter(nullptr);
        InstallDokProgress(nullptr);
        InstallUrlOpener(nullptr);
        InstallFileChooser(nullptr);
        SetCertSecretPrompt(nullptr);
        InstallPasswordInput(nullptr);
        InstallMessagePresenter(&presenter);
    }
    try {
        DoneUnits();
    } catch (const std::exception& e) {
        showFailure(e);
        result = result == 0 ? 1 : result;
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (IsSetupRun(argc, argv))
        return RunSetup(argc, argv);
    return RunProgram(argc, argv);
}
