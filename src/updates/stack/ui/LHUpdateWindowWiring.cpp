#include "updates/stack/ui/LHUpdateWindowWiring.h"

#include "platform/LHRelaunch.h"
#include "stack/projects/LHActions.h"
#include "updates/stack/LHUpdateInstaller.h"
#include "updates/stack/ui/LHUpdateWindowController.h"

#include <QCoreApplication>

void LHConnectUpdateWindow()
{
    LHActionsHooks& hooks = LHActions::shared().hooks();
    hooks.updateOperationInProgress = [] { return LHUpdateWindowController::operationInProgress(); };
    hooks.presentUpdateChain = [](const QVariantList& chain) {
        LHUpdateWindowController::shared().presentChain(QVariant(chain));
    };
    // The new instance waits for this one to end; quitting follows only when it was started, so a
    // failed start leaves NORBA open (the application's guarded relaunch may take this over).
    LHUpdateInstaller::setRelaunchHandler([] {
        if (LHRelaunch::startNewInstanceAfterExit())
            QCoreApplication::quit();
    });
}
