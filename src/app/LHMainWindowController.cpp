/*
 * Builds and runs the main window: buildInterface assembles a scrolling column whose add steps
 * append to m_rootStack in display order and record the live widgets in members. Notifications
 * about services, action messages, the theme and projects reach servicesDidChange,
 * actionDidReport, themeDidChange and the projects list; a theme change rebuilds the whole column
 * and swaps the central widget. The event filter watches the window's own events: closing stops
 * fast polling and project watching, minimizing stops watching, restoring re-checks the projects,
 * and present turns both back on. The projects list and the message line outlive every rebuild and
 * are pointed at each new column's widgets.
 */
#include "app/LHMainWindowController.h"

#include "app/LHMainWindowViews.h"
#include "app/LHMessageLine.h"
#include "app/LHSegmentedControl.h"
#include "app/LHServiceRowView.h"
#include "app/logs/LHLogWindowController.h"
#include "app/projects/LHProjectWizard.h"
#include "app/projects/LHProjectsSection.h"
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHPlainWindow.h"
#include "foundation/ui/LHScreenFit.h"
#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "platform/LHWorkspace.h"
#include "stack/actions/LHActions.h"
#include "stack/php/LHPhpSubtitle.h"
#include "tracking/ui/LHTimerSectionView.h"
#include "updates/stack/LHUpdateRestore.h"

#include <QApplication>
#include <QEvent>
#include <QWindowStateChangeEvent>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The key must be Latin-1; every caller in this file passes an ASCII literal.
QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// A function-local static, so one opener serves the whole process and setFileOpener can replace it
// before or after the column is built.
std::function<void(const QString&)>& fileOpener()
{
    static std::function<void(const QString&)> opener = [](const QString& path) { LHWorkspace::openFile(path); };
    return opener;
}

// Given to the message line as its query: true while a popup such as a menu is open, or while the
// active modal widget is application-modal; a window-modal dialog does not count.
bool menuOrModalAlertOpen()
{
    if (QApplication::activePopupWidget())
        return true;
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->windowModality() == Qt::ApplicationModal;
}

}  // namespace

LHMainWindowController& LHMainWindowController::shared()
{
    // Lives until the process ends, like its window.
    static LHMainWindowController* controller = new LHMainWindowController(LHServiceMonitor::shared());
    return *controller;
}

// Order matters here: the window must exist before buildInterface sets its central widget, and
// m_projects before addProjectsSection uses it. The message line takes a getter rather than the
// label, since m_messageLabel is set only inside buildInterface and changes at every rebuild.
LHMainWindowController::LHMainWindowController(LHServiceMonitor& monitor, QObject* parent)
    : QObject(parent)
    , m_monitor(monitor)
{
    auto* window = new QMainWindow;
    window->setWindowTitle(QStringLiteral("NORBA"));
    // Closing only hides the window; the same window is shown again later.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setMinimumSize(kMinimumWidth, kMinimumHeight);
    // Asked for kWidth by kHeight as bounded by LHScreenFit; Qt keeps the result no smaller than
    // the minimum size set just above.
    window->resize(LHScreenFit::boundedSize(window, QSize(kWidth, kHeight)));
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, LHTheme::bg());
    window->setPalette(palette);
    LHCentreOnScreen(window);
    m_window = window;
    // Whoever deletes the window first (the gallery does) leaves the controller without one; the
    // window announces that before its guards are cleared.
    connect(window, &QObject::destroyed, this, [this] { m_window = nullptr; });

    m_projects = std::make_unique<LHProjectsSection>();
    // The bar of the current column: after a rebuild that is the new, already empty one.
    m_message = new LHMessageLine([this] { return m_messageLabel; }, kMessageSeconds * 1000, kLongMessageSeconds * 1000,
                                  menuOrModalAlertOpen, this);
    buildInterface();

    LHNotificationCenter& center = LHNotificationCenter::shared();
    center.addObserver(LHServicesDidChangeNotification, nullptr, this,
                       [this](const LHNotification&) { servicesDidChange(); });
    center.addObserver(LHActionMessageNotification, nullptr, this,
                       [this](const LHNotification& n) { actionDidReport(n.userInfo); });
    // Closing is seen through the window's events. Minimizing concerns only the projects watcher,
    // which comes with the projects list.
    window->installEventFilter(this);
    center.addObserver(LHThemeDidChangeNotification, nullptr, this,
                       [this](const LHNotification&) { themeDidChange(); });
    // A possible projects change only marks the list as needing a check; nothing is reloaded here.
    center.addObserver(LHProjectsMayHaveChangedNotification, nullptr, this,
                       [this](const LHNotification&) { m_projects->setNeedsCheck(); });
}

// When the window was already deleted elsewhere, m_window is null and this delete does nothing.
LHMainWindowController::~LHMainWindowController()
{
    // The rows view lives in the window's column: it goes with the window, before the list.
    delete m_window.data();
    m_projects.reset();
}

QWidget* LHMainWindowController::window() const
{
    return m_window;
}

// A null, hidden or minimized window all count as off screen; this gate keeps project checks from
// running for a window nobody sees.
bool LHMainWindowController::windowIsOnScreen() const
{
    return m_window && m_window->isVisible() && !m_window->isMinimized();
}

// Requires the window to exist, since m_window is used without a null test.
void LHMainWindowController::present()
{
    LHActions::shared().setPresentingWindow(m_window);
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_monitor.setFastPolling(true);
    m_monitor.refreshNow();
    refresh();
    // Runs last, after show, because it does nothing unless windowIsOnScreen already sees the
    // window visible.
    recheckProjects();
}

void LHMainWindowController::recheckProjects()
{
    if (!windowIsOnScreen())
        return;
    m_projects->setWatching(true);
    m_projects->setNeedsCheck();
}

void LHMainWindowController::refresh()
{
    for (LHServiceRowView* row : std::as_const(m_rows))
        row->refresh();

    LHRefreshControlButtons(m_monitor, m_startAllButton, m_stopAllButton, m_restartButton);
    const bool busy = m_monitor.anyBusy();
    const bool anyRunning = m_monitor.anyRunning();
    const bool allRunning = m_monitor.allRunning();

    // The order of the tests matters. Busy wins over everything, so a service starting while
    // others run reads busy rather than partial. All-running is tested before any-running, since
    // every all-running state is also any-running.
    if (busy) {
        m_statusBadge->setText(L("status.busy"));
        m_statusBadge->setTextColor(LHTheme::amber());
    } else if (allRunning) {
        m_statusBadge->setText(L("status.allRunning"));
        m_statusBadge->setTextColor(LHTheme::running());
    } else if (anyRunning) {
        m_statusBadge->setText(L("status.partial"));
        m_statusBadge->setTextColor(LHTheme::amber());
    } else {
        m_statusBadge->setText(L("status.allStopped"));
        m_statusBadge->setTextColor(LHTheme::textMuted());
    }
}

QString LHMainWindowController::currentServicesKey() const
{
    // Only Apache's state enters the key, so a change in any other service never triggers a
    // projects re-check. For a state of 2 the key reads "apache=2".
    const LHService* apache = m_monitor.serviceForKey(QStringLiteral("apache"));
    return LHFormat(QStringLiteral("apache=%ld"), {apache ? apache->state() : qint64(-1)});
}

bool LHMainWindowController::servicesKeyCallsForRecheck(const QString& lastKey, const QString& newKey,
                                                        bool windowOnScreen)
{
    // Example: a null lastKey, as on the first notification, returns false. "apache=1" followed by
    // "apache=2" with the window on screen returns true. An equal key, or a hidden window, returns
    // false.
    return !lastKey.isNull() && lastKey != newKey && windowOnScreen;
}

void LHMainWindowController::servicesDidChange()
{
    refresh();
    const QString key = currentServicesKey();
    if (servicesKeyCallsForRecheck(m_lastServicesKey, key, windowIsOnScreen())) {
        // Apache changed state while the window is in use: hosts may answer now, or no longer.
        m_projects->setNeedsCheck();
        // The delayed check tests the QPointer, so it does nothing if the controller is gone by
        // then. It also tests the window again, since it may have been closed or minimized in the
        // two seconds.
        QPointer<LHMainWindowController> self(this);
        LHDispatch::after(2.0, this, [self] {
            if (self && self->windowIsOnScreen())
                self->m_projects->setNeedsCheck();
        });
    }
    // Recorded even while the window is off screen, so an Apache change made while hidden causes
    // no re-check here; present's own re-check covers the return.
    m_lastServicesKey = key;
}

void LHMainWindowController::actionDidReport(const QVariantMap& userInfo)
{
    // A missing key reads as an empty message and false flags, through QVariant's defaults.
    const QString message = userInfo.value(QStringLiteral("message")).toString();
    const bool isError = userInfo.value(QStringLiteral("isError")).toBool();
    const bool isWarning = userInfo.value(QStringLiteral("isWarning")).toBool();

    m_message->show(message, isError, isWarning);
}

QTimer* LHMainWindowController::messageTimer() const
{
    return m_message->timer();
}

void LHMainWindowController::fireMessageTimerForTesting()
{
    m_message->fireForTesting();
}

void LHMainWindowController::themeDidChange()
{
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, LHTheme::bg());
    m_window->setPalette(palette);
    // Without the clear, m_rows would keep the old column's rows beside the new ones that
    // addServiceRows appends.
    m_rows.clear();
    buildInterface();
    refresh();
}

void LHMainWindowController::windowWillClose()
{
    m_monitor.setFastPolling(false);
    m_projects->setWatching(false);
}

bool LHMainWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // Closing only hides this window, so the event marks the end of its use and the slow polling
    // can resume.
    if (watched == m_window && event->type() == QEvent::Close)
        windowWillClose();
    if (watched == m_window && event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Only edges count: entering minimized stops the watching and leaving it re-checks. A
        // switch between maximized and normal leaves the projects alone.
        const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
        const bool isMinimized = m_window->windowState() & Qt::WindowMinimized;
        if (isMinimized && !wasMinimized)
            m_projects->setWatching(false);
        else if (wasMinimized && !isMinimized)
            recheckProjects();
    }
    // The base class does not filter, so every event still reaches the window and closing still
    // hides it.
    return QObject::eventFilter(watched, event);
}

// ---- The column ----

void LHMainWindowController::buildInterface()
{
    // Each call makes a fresh content widget and replaces the central widget, so the same path
    // serves the first build and every theme rebuild.
    auto* content = new LHMainContentView;
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 34, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    // The document follows the viewport's width, and with the horizontal bar off the column never
    // scrolls sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The viewport and the document do not fill their own background, so they take no fill of
    // their own over the window's palette colour.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    m_scrollView = scroll;

    auto* document = new QWidget;
    document->setAutoFillBackground(false);
    m_rootStack = new QVBoxLayout(document);
    m_rootStack->setContentsMargins(22, 0, 22, 22);
    m_rootStack->setSpacing(8);
    m_column = document;

    addHeader();
    // The badge passed as this heading's accessory must already exist; addHeader creates it.
    addSection(L("section.services"), m_statusBadge);
    addServiceRows();
    addSection(L("section.control"));
    addControlButtons();
    // Uses m_scrollView, which must be set above before this step runs.
    addProjectsSection();
    addSection(L("section.timer"));
    addTimerSection();
    addSection(L("section.links"));
    addShortcuts();
    addSection(L("section.tools"));
    addTools();
    addSection(L("section.config"));
    addConfigButtons();
    addSection(L("section.appearance"));
    addThemePicker();
    addMessageBar();
    // The column keeps to the top of a tall window.
    m_rootStack->addStretch(1);
    scroll->setWidget(document);

    // The previous column may be the sender of what led here: it goes once control is back.
    if (QWidget* previous = m_window->takeCentralWidget())
        previous->deleteLater();
    m_window->setCentralWidget(content);
}

LHTextLabel* LHMainWindowController::labelWithFont(const QFont& font, const QColor& colour)
{
    return new LHTextLabel(font, colour);
}

void LHMainWindowController::addHeader()
{
    auto* header = new LHBrandHeaderView;
    // The application version and the PHP versions the stack offers, kept up to date.
    m_subtitleLabel = header->subtitleLabel();
    LHTextLabel* label = m_subtitleLabel;
    // The setter captures the label pointer rather than this, so each subtitle helper writes only
    // to the header it was made with.
    m_phpSubtitle = std::make_unique<LHPhpSubtitle>(label, [label](const QString& text) { label->setText(text); },
                                                    QStringLiteral(NORBA_VERSION));
    m_rootStack->addWidget(header);

    m_statusBadge = labelWithFont(LHTheme::fontBody(), LHTheme::textMuted());
    m_statusBadge->setAlignment(Qt::AlignTrailing);
}

void LHMainWindowController::addSection(const QString& title, QWidget* accessory)
{
    m_rootStack->addWidget(new LHSectionHeading(title, accessory));
}

void LHMainWindowController::addServiceRows()
{
    // One row per monitored service, in the monitor's order. Each row calls the shared command
    // object rather than this controller.
    for (LHService* service : m_monitor.services()) {
        auto* row = new LHServiceRowView(service);
        row->setFixedHeight(56);
        row->setOnToggle([](LHService* s) { LHActions::shared().toggleService(s); });
        row->setOnReload([](LHService* s) { LHActions::shared().reloadService(s); });
        m_rootStack->addWidget(row);
        m_rows.append(row);
    }
}

void LHMainWindowController::addControlButtons()
{
    // The member-function pointer is captured by value and invoked on LHActions::shared() at each
    // click.
    const auto make = [](const char* key, qint64 style, const char* symbol, void (LHActions::*command)()) {
        LHButton* button = LHButton::buttonWithTitle(L(key), style, [command](LHButton*) { (LHActions::shared().*command)(); });
        button->setSymbolName(QString::fromLatin1(symbol));
        return button;
    };
    m_startAllButton = make("btn.startAll", LHButton::Primary, "play.fill", &LHActions::startAll);
    m_stopAllButton = make("btn.stopAll", LHButton::Secondary, "stop.fill", &LHActions::stopAll);
    m_restartButton = make("btn.restart", LHButton::Secondary, "arrow.clockwise", &LHActions::restartAll);
    m_rootStack->addWidget(equalRowWithViews({m_startAllButton, m_stopAllButton, m_restartButton}, 34));
}

void LHMainWindowController::addProjectsSection()
{
    m_hostsSummary = labelWithFont(LHTheme::fontSmall(), LHTheme::textMuted());
    m_hostsSummary->setAlignment(Qt::AlignTrailing);
    m_hostsSummary->setKeepsOwnTextDirection(true);
    addSection(L("section.projects"), m_hostsSummary);
    m_projects->setSummaryLabel(m_hostsSummary);
    m_projects->setScrollView(m_scrollView);
    // Moving the rows view into the new column takes it out of a previous one.
    m_rootStack->addWidget(m_projects->rowsView());
    // Reloaded at every build, the first one and each theme rebuild alike.
    m_projects->reloadNow();
    QPointer<LHMainWindowController> self(this);
    // The click tests the QPointer, so a click after the controller is gone opens no wizard.
    m_newProjectButton = LHButton::buttonWithTitle(L("btn.newProject"), LHButton::Primary, [self](LHButton*) {
        if (self)
            LHProjectWizard::presentFromWindow(self->m_window);
    });
    QWidget* row = equalRowWithViews({m_newProjectButton}, 32);
    m_rootStack->addWidget(row);
    m_projects->setScrollAnchorView(row);
}

void LHMainWindowController::addTimerSection()
{
    // Building the first section is what creates the tracker.
    m_timerSection = new LHTimerSectionView;
    m_rootStack->addWidget(m_timerSection);
}

void LHMainWindowController::addShortcuts()
{
    // The handler dispatches on each item's position, so reordering these items needs the switch
    // cases reordered to match. The same holds for the tools grid.
    const QList<GridItem> items{
        {L("link.dashboard"), QStringLiteral("safari")},
        {QStringLiteral("phpMyAdmin"), QStringLiteral("cylinder.split.1x2")},
        {L("link.htdocsFolder"), QStringLiteral("folder")},
        {L("link.viewLogs"), QStringLiteral("doc.text.magnifyingglass")},
    };
    addGrid(items, 2, 32, [](int index) {
        LHActions& actions = LHActions::shared();
        switch (index) {
        case 0:
            actions.openDashboard();
            break;
        case 1:
            actions.openPhpMyAdmin();
            break;
        case 2:
            actions.openHtdocs();
            break;
        case 3:
            LHLogWindowController::shared().showWindowAndReload();
            break;
        default:
            break;
        }
    });
}

void LHMainWindowController::addTools()
{
    const QList<GridItem> items{
        {L("tool.enableSSL"), QStringLiteral("lock.fill")},
        {L("tool.disableSSL"), QStringLiteral("lock.open")},
        {L("tool.security"), QStringLiteral("checkmark.shield")},
        {L("tool.backup"), QStringLiteral("externaldrive.fill")},
    };
    addGrid(items, 2, 32, [](int index) {
        LHActions& actions = LHActions::shared();
        switch (index) {
        case 0:
            actions.enableSSL();
            break;
        case 1:
            actions.disableSSL();
            break;
        case 2:
            actions.runSecurityCheck();
            break;
        case 3:
            actions.runBackup();
            break;
        default:
            break;
        }
    });
}

void LHMainWindowController::setFileOpener(std::function<void(const QString& path)> opener)
{
    // An empty function brings back the default opener, so fileOpener() is never left empty.
    fileOpener() = opener ? std::move(opener) : [](const QString& path) { LHWorkspace::openFile(path); };
}

void LHMainWindowController::addConfigButtons()
{
    // Clearing first matters on a rebuild: the buttons and label of the old column must not linger
    // in these members.
    m_configButtons.clear();
    m_norbaFolderButton = nullptr;
    m_configNoneLabel = nullptr;
    const QList<LHPathEntry> files = LHPaths::configFiles();
    // With no file, only the label is added and the folder button below is skipped, so
    // norbaFolderButton stays null.
    if (files.isEmpty()) {
        m_configNoneLabel = labelWithFont(LHTheme::fontSmall(), LHTheme::textMuted());
        m_configNoneLabel->setText(L("config.none"));
        m_rootStack->addWidget(m_configNoneLabel);
        return;
    }
    QList<GridItem> items;
    for (const LHPathEntry& file : files)
        items.append({file.title, QString()});
    // The stack's count before the grid marks where its rows begin, so the loop below collects
    // only the buttons that addGrid has just added.
    const int first = static_cast<int>(m_rootStack->count());
    // Each file opens in the desktop's editor for its type, where it can be read (or edited with
    // the rights the editor asks for).
    addGrid(items, 3, 28, [files](int index) { fileOpener()(files.at(index).path); });
    // Example: 4 files in 3 columns give two rows, the second holding one button and two empty
    // widgets. dynamic_cast skips those widgets and each row's layout, leaving 4 buttons.
    for (int i = first; i < m_rootStack->count(); ++i)
        if (QWidget* row = m_rootStack->itemAt(i)->widget())
            for (QObject* child : row->children())
                if (auto* button = dynamic_cast<LHButton*>(child))
                    m_configButtons.append(button);

    auto* container = new QWidget;
    container->setFixedHeight(28);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    m_norbaFolderButton = LHButton::buttonWithTitle(L("link.norbaFolder"), LHButton::Plain,
                                                    [](LHButton*) { LHActions::shared().openNorbaFolder(); });
    m_norbaFolderButton->setSymbolName(QStringLiteral("folder.badge.gearshape"));
    m_norbaFolderButton->setFixedWidth(210);
    layout->addWidget(m_norbaFolderButton, 0, Qt::AlignLeading | Qt::AlignVCenter);
    layout->addStretch(1);
    m_rootStack->addWidget(container);
}

void LHMainWindowController::addThemePicker()
{
    auto* container = new QWidget;
    container->setFixedHeight(30);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_themePicker = new LHSegmentedControl({L("theme.auto"), L("theme.dark"), L("theme.light")});
    m_themePicker->setMinimumWidth(250);
    // The stored preference is used directly as the segment index, so the segment order must match
    // the values of LHTheme's preference.
    m_themePicker->setSelectedSegment(static_cast<int>(LHTheme::preference()));
    m_themePicker->setOnChange([this](int segment) { themeChanged(segment); });
    layout->addWidget(m_themePicker, 0, Qt::AlignVCenter);
    LHTextLabel* hint = labelWithFont(LHTheme::fontSmall(), LHTheme::textMuted());
    hint->setText(L("theme.hint"));
    // The ignored horizontal policy lets the hint take leftover width instead of setting a width
    // of its own.
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(hint, 1, Qt::AlignVCenter);
    m_rootStack->addWidget(container);
}

void LHMainWindowController::themeChanged(int segment)
{
    // Stores, applies and announces the theme; the window answers by rebuilding its column (the old
    // one, this picker with it, goes once the click has returned).
    LHTheme::setPreference(segment);
}

void LHMainWindowController::addMessageBar()
{
    auto* separator = new LHFilledView(LHTheme::border());
    separator->setFixedHeight(1);
    m_rootStack->addWidget(separator);
    m_messageLabel = labelWithFont(LHTheme::fontSmall(), LHTheme::textMuted());
    m_messageLabel->setAlignment(Qt::AlignLeading);
    // A fixed height, so showing or clearing a message does not shift the column.
    m_messageLabel->setFixedHeight(LHMessageLine::labelHeight());
    m_rootStack->addWidget(m_messageLabel);
}

QWidget* LHMainWindowController::equalRowWithViews(const QList<QWidget*>& views, int height)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (QWidget* view : views) {
        // Widths come from the stretch alone, so every view gets the same.
        view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        view->setFixedHeight(height);
        layout->addWidget(view, 1);
    }
    // The row is fixed at the same height as its views, so the stack's closing stretch never grows
    // it.
    row->setFixedHeight(height);
    return row;
}

// Buttons are cut into rows of columns; each handler receives its position in items. Example: 5
// items in 2 columns give rows [0, 1], [2, 3] and [4, empty]. An empty list adds no row.
void LHMainWindowController::addGrid(const QList<GridItem>& items, int columns, int height,
                                     std::function<void(int)> handler)
{
    QList<QWidget*> current;
    for (int index = 0; index < items.size(); ++index) {
        const auto& [title, symbol] = items[index];
        LHButton* button = LHButton::buttonWithTitle(title, LHButton::Secondary,
                                                     [handler, index](LHButton*) { handler(index); });
        if (!symbol.isEmpty())
            button->setSymbolName(symbol);
        current.append(button);
        // A row is flushed when full or when the last item is reached, whichever comes first.
        if (current.size() == columns || index == items.size() - 1) {
            // Empty views keep the buttons of a short last row as wide as those above.
            while (current.size() < columns)
                current.append(new QWidget);
            m_rootStack->addWidget(equalRowWithViews(current, height));
            current.clear();
        }
    }
}
