#pragma once

#include "app/tray/LHPanelView.h"
#include "app/tray/LHStatusIcon.h"
#include "app/tray/LHStatusMenu.h"
#include "platform/LHAlertContent.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVariantMap>

#include <functional>
#include <optional>

class LHServiceMonitor;
class QAction;
class QMenu;
class QSystemTrayIcon;

// What the status controller asks of the windows and the application around it. The application
// fills them at start-up; tests fill them with fakes. An empty slot means "not there".
struct LHStatusControllerHooks {
    std::function<void()> presentMainWindow;
    std::function<bool()> mainWindowVisible;
    std::function<void()> showLogs;
    std::function<void()> openSetupWizard;
    // Adds the PHP versions item of the PHP versions window to the menu.
    std::function<void(QMenu*)> addPhpVersionsItem;
    // Asks the application to quit (its quit guard decides).
    std::function<void()> requestQuit;
    std::function<void()> activateApplication;
    LHModalAlertRunner runModalAlert;
    // Where the panel opens from: the tray icon's rectangle, else a point at the pointer.
    std::function<QRect()> anchorRect;
    // Milliseconds on a steady clock: a click that closed the panel must not reopen it.
    std::function<qint64()> clockMs;
    // Fills the certificate entry of the context menu (runs openssl and mkcert).
    std::function<void(LHStatusMenuFacts&)> readCertificate;
};

// The program's item in the desktop's system tray: a small drawn icon with one bar per service,
// the tooltip "NORBA", the panel in a popup next to the icon on a left click and a context menu,
// rebuilt just before it opens, on a right click. It answers the panel's requests, shows the
// command object's messages in the panel, announces an update an automatic check found, and
// rebuilds the panel when the appearance changes. Where the desktop has no tray, NORBA stays usable
// from its main window and this controller stays quiet. Main thread only.
class LHStatusController : public QObject, public LHPanelViewDelegate {
public:
    // A click on the icon this soon after the panel closed was the click that closed it.
    static constexpr qint64 kReopenGuardMs = 400;

    // The monitor must outlive the controller.
    explicit LHStatusController(LHServiceMonitor& monitor, LHStatusControllerHooks hooks = {}, QObject* parent = nullptr);
    ~LHStatusController() override;

    LHStatusControllerHooks& hooks() { return m_hooks; }

    // Builds the tray icon, the panel and its popup, observes the notifications, draws the icon
    // and shows the alert about a missing control script (modal).
    void install();

    QSystemTrayIcon* statusItem() const { return m_statusItem; }
    QWidget* popover() const { return m_popover; }
    LHPanelView* panel() const { return m_panel; }
    // The one context menu of the icon; its items are rebuilt each time it is about to show.
    QMenu* contextMenu() const;

    // Redraws the icon from the services.
    void updateStatusIcon();
    // A left click: closes the panel when it is open, else refreshes it and opens it next to the
    // icon with fast polling.
    void togglePopover();
    bool popoverShown() const;
    void closePopover();
    // Rebuilds the context menu's items from the current facts.
    void rebuildContextMenu();
    // The same from given facts (tests).
    void rebuildContextMenu(const LHStatusMenuFacts& facts);
    LHStatusMenuFacts currentMenuFacts() const;

    // Observers (public so that tests can drive them directly).
    void servicesDidChange();
    void actionDidReport(const QVariantMap& userInfo);
    void updateCheckDidFinish(const QVariantMap& userInfo);
    void themeDidChange();

    // Context-menu actions.
    void menuDownloadUpdate();
    // The same for a given chain and download page (tests).
    void menuDownloadUpdate(const QVariantList& chain, const QString& downloadURL);
    void menuToggleAutomatic();

    void showInstallationMissingAlert();

    // LHPanelViewDelegate.
    void panelDidToggleService(LHService* service) override;
    void panelDidRequestReload(LHService* service) override;
    void panelDidRequestStartAll() override;
    void panelDidRequestStopAll() override;
    void panelDidRequestRestart() override;
    void panelDidRequestOpenDashboard() override;
    void panelDidRequestOpenPhpMyAdmin() override;
    void panelDidRequestOpenHtdocs() override;
    void panelDidRequestOpenLogs() override;
    void panelDidRequestOpenMainWindow() override;
    void panelDidRequestNorbaAction(const QString& word, const QString& confirmMessage) override;
    void panelDidRequestOpenFile(const QString& path) override;
    void panelDidRequestQuit() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makePanel();
    void showPopover();
    void popoverDidClose();

    LHServiceMonitor& m_monitor;
    LHStatusControllerHooks m_hooks;
    QSystemTrayIcon* m_statusItem = nullptr;
    QPointer<QWidget> m_popover;
    QPointer<LHPanelView> m_panel;
    QPointer<QMenu> m_menu;
    QElapsedTimer m_steadyClock;
    qint64 m_closedAt = -1;
    std::optional<QList<LHStatusIconBar>> m_iconBars;  // what the tray icon shows now
};
