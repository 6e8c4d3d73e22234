#pragma once

#include <functional>

class QWidget;

// The application's one guarded way to end. The menus' quit, the tray's quit, a relaunch and a quit
// that another window schedules all come here; the application delegate answers (it installs the
// handlers at start-up) and refuses while an update installs, a core-package operation runs, the
// update flag is held, or asks when the time sheet could not be saved. Main thread only.
namespace LHQuit {

// What the quit guard asks of the windows that may refuse a quit. Each window's code fills its own
// members at start-up; an empty member allows quitting (and names no window).
struct Refusals {
    // An update window installs: the request is remembered for the end of the install
    // (`quitWhenInstallFinishes`), the notice goes on `updateWindow` when it is visible.
    std::function<bool()> updateInstalling;
    std::function<void()> quitWhenInstallFinishes;
    std::function<QWidget*()> updateWindow;
    // A core-package install or removal runs; the notice goes on `coreWindow` when it is visible.
    std::function<bool()> coreOperationRunning;
    std::function<QWidget*()> coreWindow;
    // The update installer's exclusive flag is held otherwise (a rollback, an install step).
    std::function<bool()> updateFlagHeld;
};

Refusals& refusals();

// Quits when the guard allows; answers whether the application is now quitting.
bool request();
// Starts a new instance that waits for this one to end, then quits, when the guard allows; answers
// whether the application is now quitting. A new instance is started only when quitting goes on.
bool relaunch();

// Filled by the application delegate: the guarded quit and the guarded relaunch.
void setHandlers(std::function<bool()> quit, std::function<bool()> relaunch);

// How a new instance is started (a detached launcher that waits for this process to end and then
// starts the same executable); answers whether it was started. Empty: no new instance is started.
void setInstanceLauncher(std::function<bool()> launcher);
bool launchNewInstance();

}  // namespace LHQuit
