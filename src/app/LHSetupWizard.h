#pragma once

// The first-launch setup wizard. Until it is built, it is never open.
class LHSetupWizard {
public:
    LHSetupWizard() = delete;

    // Whether the wizard's window is open (main thread).
    static bool isOpen();
};
