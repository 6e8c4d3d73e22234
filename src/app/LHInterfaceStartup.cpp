#include "app/LHInterfaceStartup.h"

#include "app/LHMainWindowController.h"
#include "foundation/ui/LHErrorPresenter.h"
#include "foundation/ui/LHInterfaceStyle.h"

void LHPrepareInterface()
{
    LHApplyInterfaceStyle();
    LHErrorPresenter& presenter = LHErrorPresenter::shared();
    presenter.setMainWindowProvider([] { return LHMainWindowController::shared().window(); });
    presenter.install();
}
