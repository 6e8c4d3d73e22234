/*
 * Hooks the shared update window into the actions layer, so its busy check and its offering of an
 * update chain both reach the one controller.
 */
#include "updates/stack/ui/LHUpdateWindowWiring.h"

#include "stack/actions/LHActions.h"
#include "updates/stack/ui/LHUpdateWindowController.h"

void LHConnectUpdateWindow()
{
    LHActionsHooks& hooks = LHActions::shared().hooks();
    hooks.updateOperationInProgress = [] { return LHUpdateWindowController::operationInProgress(); };
    hooks.presentUpdateChain = [](const QVariantList& chain) {
        // The list is wrapped as a QVariant for presentChain, whose true or false answer is
        // dropped here.
        LHUpdateWindowController::shared().presentChain(QVariant(chain));
    };
}
