#pragma once

// The first-launch setup wizard (being written): until then it never opens.
class LHSetupWizard {
public:
    LHSetupWizard() = delete;

    // Whether the wizard's window is open (main thread).
    static bool isOpen();
    // Opens the wizard unless setup counts as done.
    static void presentIfNeeded();
};
