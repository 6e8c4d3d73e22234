#pragma once

#include <QObject>

class LHStatusController;
class QMenu;
class QMenuBar;

// The spine of the running application: the start-up sequence, the main menu, polling while the
// application is in use, and showing the main window when NORBA is started again.
class LHAppDelegate : public QObject {
public:
    LHAppDelegate();

    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    // A second start of NORBA: show the main window.
    void reopen();

    // The main menu: application, services, window. The services menu's start-all and restart
    // items are disabled while an interrupted update is pending.
    QMenuBar* buildMainMenu();

    // The tray icon and its panel, made at start-up; null before.
    LHStatusController* statusController() const { return m_statusController; }

private:
    QMenu* appMenu(QMenuBar* bar);
    void installStatusController();

    LHStatusController* m_statusController = nullptr;
};

// Where several items of the menu bar share a key, only the first in menu order keeps it.
void LHKeepFirstShortcuts(QMenuBar* bar);
