#pragma once

#include "stack/php/LHPhpVersion.h"

#include <functional>

// A PHP-version choice (a project created with, or a host switched to, a non-built-in PHP) and a
// core-package operation exclude each other. This holds both sides' process-wide state; the core
// installer and the PHP versions windows report into it. Main thread only.
class LHPhpChoice {
public:
    LHPhpChoice() = delete;

    // A PHP choice is under way (asked by the core-package side).
    static bool inProgress();
    // The core-package installer's busy flag, set from acceptance to the hand-over of its completion.
    static bool installerIsBusy();
    static void setInstallerBusy(bool busy);
    // PHP versions windows in a busy state; each counts itself at most once.
    static bool windowOperationInProgress();
    static void addBusyWindow();
    static void removeBusyWindow();
    // PHP choices must wait (asked by the project side).
    static bool blocked();

    // Tests: back to no choice, no busy installer, no busy window.
    static void resetForTesting();
};

// Counts a choice of a non-built-in version and posts LHPhpChoiceDidChangeNotification; the returned
// callback ends it (once, however often it is called). A built-in or absent version is not counted
// and its callback does nothing.
std::function<void()> LHBeginPhpChoice(const LHPhpVersionPtr& version);
