#pragma once

#include <QObject>
#include <QString>

#include <functional>

class LHStatusController;
class QMenu;
class QMenuBar;
class QWidget;

// What the delegate does at launch and asks of the rest of the program, one function per step, so
// that tests record the order with fakes. `realLaunchSteps()` fills every member with the program's
// own; an empty member is skipped.
struct LHLaunchSteps {
    std::function<void()> applyTheme;                // 1. the stored appearance
    std::function<void()> buildMainMenu;             // 2. the main menu (on the main window here)
    std::function<void()> installErrorPresenter;     // 3. error alerts
    std::function<void()> installStatusItem;         // 4. the tray's status item (may show a modal alert)
    std::function<void()> startPoolKeeper;           // 5.
    std::function<void()> startServiceMonitor;       // 6. a first refresh and the polling timer
    std::function<void()> startUpdateCheck;          // 7.
    std::function<void()> startCoreUpdateCheck;      // 8.
    std::function<void()> presentMainWindow;         // 9. at every launch; creates the tracker
    std::function<void()> presentSetupWizardIfNeeded;  // 10.
    std::function<void()> presentRestoreOffer;       // 11. after the current turn of the event loop
    std::function<void()> warnCertificateAtLaunch;   // 12. 4 s later, unless a modal window is open

    // What the quit guard and the storage notice read of the tracker.
    std::function<int()> storageNotice;
    std::function<QString()> storageNoticePath;
    std::function<bool()> saveTimeSheet;

    // The main window: shown first when it hosts a notice.
    std::function<QWidget*()> mainWindow;
    // Brings the application to the front, ahead of other applications.
    std::function<void()> activateApplication;
    // Ends the event loop (the quit guard has allowed it).
    std::function<void()> terminate;
};

// The platform's reply to a quit request.
enum class LHTerminateReply { Cancel = 0, Now = 1 };

// The spine of the running application: the start-up sequence in its fixed order, the main menu,
// polling while the application is in use, showing the main window when NORBA is started again,
// the one guarded quit (with its refusal notices) and the tracker's storage notices. Main thread.
class LHAppDelegate : public QObject {
public:
    LHAppDelegate();
    explicit LHAppDelegate(LHLaunchSteps steps);
    ~LHAppDelegate() override;

    // The program's own steps, reaching the process-wide objects.
    static LHLaunchSteps realLaunchSteps();
    // The running application's delegate (the last one created), null when none.
    static LHAppDelegate* current();

    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    // A second start of NORBA (the Dock reopen here): show the main window. Answers true.
    bool applicationShouldHandleReopen();
    void reopen() { applicationShouldHandleReopen(); }
    // Closing the last window never quits.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // The quit guard: the first refusing case decides (an update window installs, a core-package
    // operation runs, the update flag is held), else a failed time-sheet save is retried and, when
    // it fails again, the user is asked.
    LHTerminateReply applicationShouldTerminate();
    // The guarded quit: terminates when the guard allows; answers whether the application quits.
    bool requestQuit();
    // The guarded relaunch: when the guard allows, starts a new instance that waits for this one
    // to end (LHQuit's instance launcher) and terminates. Answers whether the application quits.
    bool requestRelaunch();
    // One quit-refusal notice at a time, as a sheet on `window` when it is visible, else on the
    // main window, which is presented first.
    void showQuitNotice(const QString& text, QWidget* window);
    bool quitNoticeOnScreen() const { return m_quitNoticeOnScreen; }

    // The tracker's storage notice; with `fromNotification` the alert comes on a later turn.
    void trackerStorageNotice(bool fromNotification);
    bool storageAlertOnScreen() const { return m_storageAlertOnScreen; }

    // The main menu: application, services, edit, window. The services menu's start-all and restart
    // items are disabled while an interrupted update is pending.
    QMenuBar* buildMainMenu();
    // The tray icon and its panel (the launch step that installs the status item); null before.
    void installStatusController();
    LHStatusController* statusController() const { return m_statusController; }

private:
    QMenu* appMenu(QMenuBar* bar);
    // The tracker's notice path, or an em dash when it has none.
    QString storageNoticePathOrDash() const;

    LHLaunchSteps m_steps;
    LHStatusController* m_statusController = nullptr;
    bool m_storageAlertOnScreen = false;
    bool m_quitNoticeOnScreen = false;
};

// Where several items of the menu bar share a key, only the first in menu order keeps it.
void LHKeepFirstShortcuts(QMenuBar* bar);
