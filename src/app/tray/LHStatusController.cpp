/*
 * Ties the tray icon, the popup panel and the context menu to the service monitor and the shared
 * command object. install() must run once after construction: it creates the tray icon, the
 * parentless context menu (refilled on each aboutToShow), the parentless popup holding an
 * LHPanelView, and registers the notification observers that keep the icon, panel and messages
 * current. The constructor fills the clockMs, readCertificate and requestQuit hooks with defaults,
 * so those are called without checks; every other hook is tested before use. Hide events on the
 * popup record the closing time that togglePopover's reopen guard reads, and may switch fast
 * polling off.
 */
#include "app/tray/LHStatusController.h"

#include "app/tray/LHPanelPlacement.h"
#include "app/tray/LHStatusIcon.h"
#include "foundation/LHLayoutDirection.h"
#include "foundation/LHPaths.h"
#include "foundation/LHServiceMonitor.h"
#include "platform/LHLog.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "stack/apache/LHCertificate.h"
#include "updates/stack/LHUpdateCheck.h"
#include "updates/stack/LHUpdateRestore.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

// Shorthand: looks up the localized string for a Latin-1 key.
QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

}  // namespace

LHStatusController::LHStatusController(LHServiceMonitor& monitor, LHStatusControllerHooks hooks, QObject* parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_hooks(std::move(hooks))
{
    // Started before the default clockMs below can read it, so elapsed() counts from construction.
    m_steadyClock.start();
    // Filling these defaults lets togglePopover, popoverDidClose, currentMenuFacts and the quit
    // items call them without a null check.
    if (!m_hooks.clockMs)
        m_hooks.clockMs = [this] { return m_steadyClock.elapsed(); };
    if (!m_hooks.readCertificate)
        m_hooks.readCertificate = [](LHStatusMenuFacts& facts) {
            LHStatusMenu::readCertificate(facts, QDateTime::currentDateTime());
        };
    if (!m_hooks.requestQuit)
        m_hooks.requestQuit = [] { QCoreApplication::quit(); };
}

// The popup and the menu are created without a QObject parent, so the controller deletes them; a
// QPointer that is already null makes the delete a no-op. The panel goes with the popup's layout,
// and the tray icon with this object.
LHStatusController::~LHStatusController()
{
    delete m_popover.data();
    delete m_menu.data();
}

QMenu* LHStatusController::contextMenu() const
{
    return m_menu;
}

void LHStatusController::install()
{
    // 1. The tray icon; a left click opens the panel, the context menu is the tray's own.
    m_statusItem = new QSystemTrayIcon(this);
    m_statusItem->setToolTip(QStringLiteral("NORBA"));
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The first press of a double click has opened or closed the panel already; the right
        // button opens the context menu, never the panel.
        if (reason == QSystemTrayIcon::Trigger)
            togglePopover();
    });
    m_menu = new QMenu;
    // Refilling just before it opens keeps update, restore and certificate entries current without
    // any observer of their own.
    connect(m_menu, &QMenu::aboutToShow, this, [this] { rebuildContextMenu(); });
    m_statusItem->setContextMenu(m_menu);

    // 2-3. The panel in a frameless popup, which closes when the user clicks elsewhere.
    auto* popover = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    // Closing only hides the popup, so m_popover stays valid from one opening to the next.
    popover->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(0, 0, 0, 0);
    // The popup takes its size from the panel's sizeHint, kWidth by requiredHeight.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Catches the popup's Hide events, whether from closePopover or from a click outside the
    // Qt::Popup window.
    popover->installEventFilter(this);
    m_popover = popover;
    // Needs m_popover and its layout set up first, since makePanel adds the panel to that layout.
    makePanel();

    // 4. What the controller follows.
    LHNotificationCenter& center = LHNotificationCenter::shared();
    center.addObserver(LHServicesDidChangeNotification, nullptr, this, [this](const LHNotification&) { servicesDidChange(); });
    center.addObserver(LHActionMessageNotification, nullptr, this,
                       [this](const LHNotification& n) { actionDidReport(n.userInfo); });
    center.addObserver(LHUpdateCheckDidFinishNotification, nullptr, this,
                       [this](const LHNotification& n) { updateCheckDidFinish(n.userInfo); });
    center.addObserver(LHThemeDidChangeNotification, nullptr, this, [this](const LHNotification&) { themeDidChange(); });

    // 5. The icon. Without a tray the main window does it all, and only the system log hears of it.
    // On X11 the icon is shown all the same: it docks when a tray starts later (elsewhere Qt cannot
    // watch for one, and would only complain).
    updateStatusIcon();
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    if (!tray)
        LHDiagnostic(QStringLiteral("NORBA: no system tray on this desktop; the main window offers every command"));
    // On xcb the icon is shown even when isSystemTrayAvailable reports false.
    if (tray || QGuiApplication::platformName() == QLatin1String("xcb"))
        m_statusItem->show();

    // 6. The stack's control script must be there.
    if (!LHPaths::installationIsValid())
        showInstallationMissingAlert();
}

void LHStatusController::makePanel()
{
    // The new panel is built before the old one goes; the old one loses its delegate first, so
    // nothing it still sends reaches the controller before its deferred deletion.
    auto* panel = new LHPanelView(m_monitor);
    panel->setDelegate(this);
    if (m_panel) {
        m_popover->layout()->removeWidget(m_panel);
        m_panel->setDelegate(nullptr);
        m_panel->deleteLater();
    }
    m_popover->layout()->addWidget(panel);
    m_panel = panel;
}

void LHStatusController::showInstallationMissingAlert()
{
    // With no alert runner the missing installation goes unreported here.
    if (!m_hooks.runModalAlert)
        return;
    LHAlertContent alert;
    alert.style = LHAlertContent::Style::Warning;
    alert.title = L("alert.missing.title");
    alert.informativeText =
        LHLocalizedFormat(QStringLiteral("alert.missing.body"), {LHLeftToRightText(LHPaths::controlScript())});
    alert.buttons = {L("btn.understood")};
    m_hooks.runModalAlert(alert);
}

void LHStatusController::updateStatusIcon()
{
    // Before install() there is no tray icon, so poll reports are ignored.
    if (!m_statusItem)
        return;
    // The monitor reports after every poll; the picture is drawn and handed to the tray again only
    // when a bar changed (a state, or a colour with the theme).
    QList<LHStatusIconBar> bars = LHStatusIcon::barsFor(m_monitor.services());
    // m_iconBars starts empty (nullopt), so the first call always draws; after that only changed
    // bars redraw.
    if (m_iconBars == bars)
        return;
    m_statusItem->setIcon(LHStatusIcon::icon(bars));
    m_iconBars = std::move(bars);
}

bool LHStatusController::popoverShown() const
{
    return m_popover && m_popover->isVisible();
}

void LHStatusController::closePopover()
{
    if (popoverShown())
        m_popover->hide();
}

void LHStatusController::togglePopover()
{
    if (popoverShown()) {
        closePopover();
        return;
    }
    // The press that closed the panel (outside it, on the icon) reaches the icon right after.
    if (m_closedAt >= 0 && m_hooks.clockMs() - m_closedAt < kReopenGuardMs)
        return;
    // Reached only when the popup is hidden and was either never closed (m_closedAt is -1) or
    // closed at least 400 ms ago: closed at 1000, a click at 1300 (300 < 400) returns above, one
    // at 1450 opens. Refreshing first matters because showPopover reads requiredHeight.
    m_panel->refresh();
    showPopover();
    if (m_hooks.activateApplication)
        m_hooks.activateApplication();
    // Stays fast while the popup is open; popoverDidClose turns it off unless the main window is
    // showing.
    m_monitor.setFastPolling(true);
    m_monitor.refreshNow();
}

void LHStatusController::showPopover()
{
    // Anchor order: the hook's rectangle, then the tray icon's geometry, then a 1×1 rectangle at
    // the pointer.
    QRect anchor = m_hooks.anchorRect ? m_hooks.anchorRect() : QRect();
    if (!anchor.isValid() || anchor.isEmpty()) {
        const QRect icon = m_statusItem ? m_statusItem->geometry() : QRect();
        anchor = icon.isValid() && !icon.isEmpty() ? icon : QRect(QCursor::pos(), QSize(1, 1));
    }
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the available area is just the panel's own size at the origin.
    const QSize size(LHPanelView::kWidth, m_panel->requiredHeight());
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    m_popover->move(LHPanelPlacement(anchor, size, available));
    m_popover->show();
    m_popover->raise();
    m_popover->activateWindow();
}

bool LHStatusController::eventFilter(QObject* watched, QEvent* event)
{
    // The event is passed on unchanged; the filter only watches.
    if (watched == m_popover && event->type() == QEvent::Hide)
        popoverDidClose();
    return QObject::eventFilter(watched, event);
}

void LHStatusController::popoverDidClose()
{
    // Read by togglePopover's reopen guard.
    m_closedAt = m_hooks.clockMs();
    // A missing hook counts as a hidden main window.
    const bool mainWindowVisible = m_hooks.mainWindowVisible && m_hooks.mainWindowVisible();
    if (!mainWindowVisible)
        m_monitor.setFastPolling(false);
}

LHStatusMenuFacts LHStatusController::currentMenuFacts() const
{
    LHStatusMenuFacts facts;
    LHUpdateRestore& guard = LHUpdateRestore::shared();
    // Rechecked before reading, so restoring and interrupted reflect the current state rather than
    // a stale one.
    guard.recheck();
    facts.restoring = guard.restoring();
    facts.interrupted = guard.interrupted();
    // Busy exactly when the command object would refuse a new check.
    facts.updateBusy = !LHActions::shared().validateCheckForUpdates();
    facts.availableVersion = LHUpdateCheck::shared().availableVersion();
    facts.automatic = LHUpdateCheck::shared().automatic();
    m_hooks.readCertificate(facts);
    return facts;
}

void LHStatusController::rebuildContextMenu()
{
    rebuildContextMenu(currentMenuFacts());
}

void LHStatusController::rebuildContextMenu(const LHStatusMenuFacts& facts)
{
    // Null before install() or once the menu is destroyed.
    QMenu* menu = m_menu;
    if (!menu)
        return;
    menu->clear();
    // Connections use the menu as context, so they end with it; an empty hook such as
    // presentMainWindow or showLogs therefore yields a greyed item.
    const auto item = [menu](const QString& title, std::function<void()> action) {
        QAction* a = menu->addAction(title);
        if (action)
            connect(a, &QAction::triggered, menu, std::move(action));
        else
            a->setEnabled(false);  // items without an action are shown disabled
        return a;
    };
    LHActions& actions = LHActions::shared();

    item(L("menu.openWindow"), m_hooks.presentMainWindow);
    menu->addSeparator();
    item(L("menu.openDashboard"), [&actions] { actions.openDashboard(); });
    item(L("menu.viewLogs"), m_hooks.showLogs);
    item(L("menu.setup"), m_hooks.openSetupWizard);
    menu->addSeparator();

    // A restore in progress takes precedence and shows only a disabled line; the offer appears
    // only when not restoring.
    if (facts.restoring)
        item(L("update.interrupted.restoring"), {});
    else if (!facts.interrupted.isNull())
        item(L("update.interrupted.menu"), [] { LHUpdateRestore::shared().presentOffer(); });

    // Exactly one update entry: busy presents the update chain with an empty list, a known version
    // offers the download, otherwise a check item.
    if (facts.updateBusy) {
        item(L("update.feature.inProgress"), [&actions] {
            if (actions.hooks().presentUpdateChain)
                actions.hooks().presentUpdateChain({});
        });
    } else if (!facts.availableVersion.isEmpty()) {
        item(LHLocalizedFormat(QStringLiteral("update.available"), {LHLeftToRightText(facts.availableVersion)}),
             [this] { menuDownloadUpdate(); });
    } else {
        QAction* check = item(L("update.check"), [&actions] { actions.checkForUpdates(); });
        // An update window that becomes busy while the menu is open: the command object brings
        // it forward instead of checking.
        check->setEnabled(actions.validateCheckForUpdates());
    }

    if (m_hooks.addPhpVersionsItem)
        m_hooks.addPhpVersionsItem(menu);

    // Renew and Trust both start a renewal with no completion; Expiring is an informational
    // disabled line; None adds nothing.
    switch (facts.certificate) {
    case LHStatusMenuFacts::Certificate::Renew:
        item(LHLocalizedFormat(QStringLiteral("cert.menu.renew"), {facts.certificateDate}),
             [] { LHCertificate::renewWithCompletion({}); });
        break;
    case LHStatusMenuFacts::Certificate::Trust:
        item(L("cert.menu.trust"), [] { LHCertificate::renewWithCompletion({}); });
        break;
    case LHStatusMenuFacts::Certificate::Expiring:
        item(LHLocalizedFormat(QStringLiteral("cert.menu.expiring"), {facts.certificateDate}), {});
        break;
    case LHStatusMenuFacts::Certificate::None:
        break;
    }

    QAction* automatic = item(L("update.automatic"), [this] { menuToggleAutomatic(); });
    automatic->setCheckable(true);
    // Shows the facts' value; triggering flips the stored setting, not the facts.
    automatic->setChecked(facts.automatic);
    menu->addSeparator();
    QAction* quit = item(L("btn.quit"), [this] { m_hooks.requestQuit(); });
    // Shown beside the item; the main menu's own item answers the key.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WidgetShortcut);
}

void LHStatusController::menuDownloadUpdate()
{
    const LHUpdateCheck& check = LHUpdateCheck::shared();
    // No chain known is treated as an empty chain.
    menuDownloadUpdate(check.availableChain().value_or(QVariantList()), check.downloadURL());
}

void LHStatusController::menuDownloadUpdate(const QVariantList& chain, const QString& downloadURL)
{
    LHActions& actions = LHActions::shared();
    // A non-empty chain or a busy update window goes to the chain presenter; only an empty chain
    // with an idle checker opens the download page, and only when isOpenableDownloadPage accepts
    // it.
    if (!chain.isEmpty() || !actions.validateCheckForUpdates()) {
        if (actions.hooks().presentUpdateChain)
            actions.hooks().presentUpdateChain(chain);
        return;
    }
    const QUrl page(downloadURL);
    if (LHActions::isOpenableDownloadPage(page))
        actions.openAddress(page);
}

void LHStatusController::menuToggleAutomatic()
{
    LHUpdateCheck& check = LHUpdateCheck::shared();
    const bool on = !check.automatic();
    check.setAutomatic(on);
    LHActions::shared().postMessage(L(on ? "update.automatic.on" : "update.automatic.off"), false);
}

void LHStatusController::servicesDidChange()
{
    // Runs after every poll; updateStatusIcon skips unchanged bars.
    updateStatusIcon();
    if (m_panel)
        m_panel->refresh();
}

void LHStatusController::actionDidReport(const QVariantMap& userInfo)
{
    // Missing keys give an empty string and false, which the panel shows as an empty line at once.
    if (m_panel)
        m_panel->showMessage(userInfo.value(QStringLiteral("message")).toString(),
                             userInfo.value(QStringLiteral("isError")).toBool(),
                             userInfo.value(QStringLiteral("isWarning")).toBool());
}

void LHStatusController::updateCheckDidFinish(const QVariantMap& userInfo)
{
    // The command object answers a manual check itself.
    if (userInfo.value(QStringLiteral("manual")).toBool() || !userInfo.value(QStringLiteral("available")).toBool())
        return;
    LHActions::shared().postMessage(
        LHLocalizedFormat(QStringLiteral("update.available"),
                          {LHLeftToRightText(userInfo.value(QStringLiteral("version")).toString())}), false);
}

void LHStatusController::themeDidChange()
{
    // Nothing to rebuild before install().
    if (!m_popover)
        return;
    // Closing first lets the Hide event run popoverDidClose before the panel is swapped; the
    // reopen then goes straight to showPopover, so the reopen guard does not apply.
    const bool shown = popoverShown();
    closePopover();
    makePanel();
    // Refreshed before showing so requiredHeight is current for placement.
    m_panel->refresh();
    // Bars carry colours, so a theme change makes them compare unequal and redraw.
    updateStatusIcon();
    if (shown)
        showPopover();
}

// ---- The panel's requests ----

void LHStatusController::panelDidToggleService(LHService* service)
{
    // Service and start/stop requests leave the popup open; rows update through servicesDidChange.
    LHActions::shared().toggleService(service);
}

void LHStatusController::panelDidRequestReload(LHService* service)
{
    LHActions::shared().reloadService(service);
}

void LHStatusController::panelDidRequestStartAll()
{
    LHActions::shared().startAll();
}

void LHStatusController::panelDidRequestStopAll()
{
    LHActions::shared().stopAll();
}

void LHStatusController::panelDidRequestRestart()
{
    LHActions::shared().restartAll();
}

void LHStatusController::panelDidRequestOpenDashboard()
{
    // Requests that open something elsewhere close the popup afterwards.
    LHActions::shared().openDashboard();
    closePopover();
}

void LHStatusController::panelDidRequestOpenPhpMyAdmin()
{
    LHActions::shared().openPhpMyAdmin();
    closePopover();
}

void LHStatusController::panelDidRequestOpenHtdocs()
{
    LHActions::shared().openHtdocs();
    closePopover();
}

void LHStatusController::panelDidRequestOpenLogs()
{
    if (m_hooks.showLogs)
        m_hooks.showLogs();
    closePopover();
}

void LHStatusController::panelDidRequestOpenMainWindow()
{
    if (m_hooks.presentMainWindow)
        m_hooks.presentMainWindow();
    closePopover();
}

void LHStatusController::panelDidRequestNorbaAction(const QString& word, const QString&)
{
    // The command object asks its own confirmation for the SSL words.
    closePopover();
    // The popup is already closed; any word other than security, backup or enablessl falls through
    // to disableSSL, and the confirmation text is ignored.
    LHActions& actions = LHActions::shared();
    if (word == QLatin1String("security"))
        actions.runSecurityCheck();
    else if (word == QLatin1String("backup"))
        actions.runBackup();
    else if (word == QLatin1String("enablessl"))
        actions.enableSSL();
    else
        actions.disableSSL();
}

void LHStatusController::panelDidRequestOpenFile(const QString& path)
{
    LHActions::shared().revealFile(path);
    closePopover();
}

void LHStatusController::panelDidRequestQuit()
{
    // The popup is left as is; the hook defaults to QCoreApplication::quit.
    m_hooks.requestQuit();
}
