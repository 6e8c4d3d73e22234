#include "app/LHSetupWizard.h"

bool LHSetupWizard::isOpen()
{
    return false;
}

void LHSetupWizard::presentIfNeeded()
{
}
