#include "app/LHInterfaceStartup.h"

#include "app/LHMainWindowController.h"
#include "app/LHSetupWizard.h"
#include "foundation/ui/LHAlerts.h"
#include "foundation/ui/LHErrorPresenter.h"
#include "foundation/ui/LHInterfaceStyle.h"
#include "platform/LHDispatch.h"
#include "platform/LHQuit.h"
#include "platform/LHRelaunch.h"
#include "stack/actions/LHActions.h"
#include "stack/actions/LHPhpChoice.h"
#include "stack/apache/LHCertificate.h"
#include "updates/core/LHCoreEnvironment.h"
#include "updates/core/LHCoreInstaller.h"
#include "updates/core/ui/LHCoreWindowController.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateRestore.h"
#include "updates/stack/LHUpdateInstaller.h"
#include "updates/stack/ui/LHUpdateWindowController.h"
#include "updates/stack/ui/LHUpdateWindowWiring.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace {

QWidget* mainWindow()
{
    return LHMainWindowController::shared().window();
}

void showAboutPanel(const LHAboutInfo& info)
{
    QMessageBox box(mainWindow());
    box.setWindowTitle(info.applicationName);
    box.setTextFormat(Qt::PlainText);
    box.setText(info.applicationName + QLatin1Char('\n') + info.version);
    box.setInformativeText(info.credits.join(QLatin1Char('\n')));
    box.exec();
}

void activateApplication()
{
    QWidget* window = mainWindow();
    if (window && window->isVisible()) {
        window->raise();
        window->activateWindow();
    }
}

// What the command object and the update guard ask of the windows.
void connectInterface()
{
    LHActionsHooks& hooks = LHActions::shared().hooks();
    hooks.actionStartsServices = [](const QString& word) { return LHUpdateRestore::actionStartsServices(word); };
    hooks.refuseStartIfInterrupted = [] { return LHUpdateRestore::shared().refuseStartIfInterrupted(); };
    hooks.checkForUpdatesNow = [] { LHUpdateCheck::shared().checkNow(); };
    hooks.runModalAlert = [](const LHAlertContent& content) { return LHAlerts::runModal(content); };
    hooks.showAboutPanel = showAboutPanel;
    hooks.activateApplication = activateApplication;
    LHUpdateRestore::shared().setSheetRunner([](const LHAlertContent& content, std::function<void(int)> done) {
        LHMainWindowController& controller = LHMainWindowController::shared();
        controller.present();
        LHAlerts::beginSheet(content, controller.window(), std::move(done));
    });
    // The certificate warning is skipped while the setup wizard is open.
    LHCertificate::setSetupWizardOpenQuery([] { return LHSetupWizard::isOpen(); });
    LHConnectUpdateWindow();
    LHConnectQuitRefusals();
}

}  // namespace

void LHConnectQuitRefusals()
{
    LHQuit::Refusals& refuse = LHQuit::refusals();
    refuse.updateInstalling = [] { return LHUpdateWindowController::installInProgress(); };
    refuse.quitWhenInstallFinishes = [] { LHUpdateWindowController::quitWhenInstallFinishes(); };
    refuse.updateWindow = [] { return LHUpdateWindowController::installingWindow(); };
    refuse.updateFlagHeld = [] { return LHUpdateInstaller::isRunning(); };
    // An update window's scheduled quit and the update driver's relaunch go through the guard.
    LHUpdateWindowController::setApplicationQuit([] { LHQuit::request(); });
    // After an update the new instance is started first; when it cannot be, NORBA stays open (the
    // launcher has logged why). Otherwise the quit goes through the guard on a later turn.
    LHUpdateInstaller::setRelaunchHandler([] {
        if (!LHQuit::launchNewInstance())
            return;
        LHDispatch::after(0, qApp, [] { LHQuit::request(); });
    });
    LHQuit::setInstanceLauncher([] { return LHRelaunch::startNewInstanceAfterExit(); });
    // A core-package operation holds the quit, and holds an update's install back (and the reverse).
    refuse.coreOperationRunning = [] { return LHCoreInstaller::isBusy(); };
    refuse.coreWindow = []() -> QWidget* { return LHCoreWindowController::shared().window(); };
    // The update window and the PHP versions window hold each other back: an update window that is
    // busy at all (downloading, waiting for confirmation, installing, relaunching, restart required)
    // disables the core-package rows; a core-package install or removal, or a busy PHP versions
    // window, refuses an update's install.
    LHUpdateWindowController::setPhpChoiceBlockedQuery([] { return LHPhpChoice::blocked(); });
    LHCoreSystemEnvironment::setUpdateWindowBusyQuery([] { return LHUpdateWindowController::operationInProgress(); });
}

void LHInstallErrorAlerts()
{
    connectInterface();
    LHErrorPresenter& presenter = LHErrorPresenter::shared();
    presenter.setMainWindowProvider([] { return mainWindow(); });
    presenter.install();
}

void LHPrepareInterface()
{
    LHApplyInterfaceStyle();
    LHInstallErrorAlerts();
}
