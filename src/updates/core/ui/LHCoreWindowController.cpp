/*
 * Builds and drives the PHP versions window: one widget tree made once in the constructor, a row
 * list derived from the fetched signed list plus the installed versions, and a render pass that
 * pushes the controller's state and texts into the widgets. Control runs from present or
 * checkAgain to loadList, then acceptList and rebuildRows, then stateChanged and render. Row
 * buttons call performAction, which hands off to the install and removal methods. Everything shown
 * lives in plain fields (m_state, the text fields, m_rows) that render reads each time, so every
 * change ends in stateChanged or render. Theme, installed-version, update-operation and PHP-choice
 * notifications trigger re-renders, and render skips rebuilding row widgets when nothing they show
 * changed.
 */
#include "updates/core/ui/LHCoreWindowController.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHDirectionMarks.h"
#include "foundation/ui/LHPlainWindow.h"
#include "foundation/ui/LHScreenFit.h"
#include "platform/LHDispatch.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHPhpChoice.h"
#include "updates/core/LHCoreUpdateCheck.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// Object name stamped on each item phpVersionsMenuItem makes; isPhpVersionsMenuItem recognises
// items only by it, so both must use this one constant.
const QString kMenuItemName = QStringLiteral("LHPhpVersionsMenuItem");

}  // namespace

QString LHCoreWindowController::phpName(const QString& version)
{
    return QStringLiteral("PHP ") + version;
}

LHCoreWindowController& LHCoreWindowController::shared()
{
    static LHCoreWindowController* controller = [] {
        auto* made = new LHCoreWindowController(std::make_shared<LHCoreFeedFetcher>(),
                                                std::make_shared<LHCoreInstaller>(),
                                                std::make_shared<LHCoreSystemEnvironment>());
        made->setUpdateCheck(&LHCoreUpdateCheck::shared());
        return made;
    }();
    return *controller;
}

LHCoreWindowController::LHCoreWindowController(std::shared_ptr<LHCoreListFetching> fetcher,
                                               std::shared_ptr<LHCoreInstalling> installer,
                                               std::shared_ptr<LHCoreEnvironment> environment)
    : m_fetcher(std::move(fetcher)), m_installer(std::move(installer)), m_environment(std::move(environment))
{
    // Widgets are built first because the observers below and the first render read them.
    buildInterface();
    LHNotificationCenter& center = LHNotificationCenter::shared();
    // On a theme change the colours are reapplied and m_drawnRows is reset to null, so the next
    // rebuildRowViews cannot match its cache and redraws every row in the new colours.
    center.addObserver(LHThemeDidChangeNotification, nullptr, this, [this](const LHNotification&) {
        applyTheme();
        m_drawnRows.reset();
        rebuildRowViews(m_environment->otherOperationInProgress() ? busyReason() : QString());
    });
    // Rows are rederived only while the list or a result is shown; in other states they are left
    // as they are, and the loading and finish paths call rebuildRows themselves.
    center.addObserver(LHPhpVersionsDidChangeNotification, nullptr, this, [this](const LHNotification&) {
        if (m_state == List || m_state == Result) {
            rebuildRows();
            render();
        }
    });
    // Both of these can change whether rows are enabled and which busy reason shows, which render
    // recomputes.
    for (const QString& name : {LHUpdateOperationDidChangeNotification, LHPhpChoiceDidChangeNotification})
        center.addObserver(name, nullptr, this, [this](const LHNotification&) { render(); });
    // First render in Initial: no status lines unless another operation runs, no error text,
    // primary and secondary buttons hidden, the check button enabled.
    render();
}

LHCoreWindowController::~LHCoreWindowController()
{
    // Balances the addBusyWindow that stateChanged made when the state became busy, so a
    // controller destroyed mid-operation does not leave its count behind.
    if (m_countedBusy)
        LHPhpChoice::removeBusyWindow();
    // m_window is a QPointer, so data() is null if the owner already deleted the window, and
    // deleting null does nothing.
    delete m_window.data();
}

// ---- views ------------------------------------------------------------------------------------

void LHCoreWindowController::buildInterface()
{
    // A top-level window with no parent: it is not freed by a Qt parent, only by this controller's
    // destructor or by whoever deletes it.
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setWindowTitle(LHLocalized(QStringLiteral("update.core.window.title")));
    m_window->setMinimumSize(480, 440);
    // No taller than the screen it opens on (a 1024 by 600 screen has less room than 560 and a
    // title bar); the list gives up the height first.
    m_window->resize(LHScreenFit::boundedSize(m_window, QSize(600, 560)));
    LHCentreOnScreen(m_window);
    // Lets eventFilter see the window's Close and WindowActivate events.
    m_window->installEventFilter(this);
    auto* stack = new QVBoxLayout(m_window);
    stack->setContentsMargins(20, 18, 20, 16);
    stack->setSpacing(10);
    m_introLabel = new LHCoreWrapLabel(LHTheme::fontBody());
    m_statusLabel = new LHCoreWrapLabel(LHTheme::fontSmall());
    stack->addWidget(m_introLabel);
    stack->addWidget(m_statusLabel);

    m_listScroll = new QScrollArea;
    m_listScroll->setFrameShape(QFrame::NoFrame);
    m_listScroll->setWidgetResizable(true);
    m_listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listScroll->setMinimumHeight(150);
    m_rowsHolder = new QWidget;
    m_rowsStack = new QVBoxLayout(m_rowsHolder);
    m_rowsStack->setContentsMargins(0, 0, 0, 0);
    m_rowsStack->setSpacing(0);
    // This stretch stays the last item; rebuildRowViews deletes every item before it and inserts
    // rows from index 0, so rows stay packed at the top.
    m_rowsStack->addStretch(1);
    m_listScroll->setWidget(m_rowsHolder);
    // Stretch factor 1 gives the list all spare height, which makes it the part that shrinks when
    // the window is bounded by the screen.
    stack->addWidget(m_listScroll, 1);

    m_operationPanel = new QWidget;
    auto* panel = new QVBoxLayout(m_operationPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(6);
    m_opTitleLabel = new LHCoreWrapLabel(LHTheme::fontTitle());
    m_progressBar = new QProgressBar;
    // Only the first frame uses this; render sets 0 to 100 while Downloading and 0 to 0, a busy
    // indicator, in every other state.
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(false);
    m_opDetailLabel = new LHCoreWrapLabel(LHTheme::fontSmall());
    m_bodyView = new QPlainTextEdit;
    m_bodyView->setReadOnly(true);
    m_bodyView->setFrameShape(QFrame::NoFrame);
    m_bodyView->setFont(LHTheme::fontSmall());
    m_bodyView->setFixedHeight(90);
    m_poolLabel = new LHCoreWrapLabel(LHTheme::fontSmall());
    // Panel order is title, progress, detail, body, pool text; render hides each empty one and the
    // whole panel below Preparing.
    for (QWidget* view : {static_cast<QWidget*>(m_opTitleLabel), static_cast<QWidget*>(m_progressBar),
                          static_cast<QWidget*>(m_opDetailLabel), static_cast<QWidget*>(m_bodyView),
                          static_cast<QWidget*>(m_poolLabel)})
        panel->addWidget(view);
    stack->addWidget(m_operationPanel);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_checkButton = new QPushButton(LHLocalized(QStringLiteral("update.core.btn.checkAgain")));
    m_secondaryButton = new QPushButton;
    m_primaryButton = new QPushButton;
    m_primaryButton->setDefault(true);
    buttons->addWidget(m_checkButton);
    buttons->addStretch(1);
    buttons->addWidget(m_secondaryButton);
    buttons->addWidget(m_primaryButton);
    stack->addLayout(buttons);
    // Return presses the primary button; Escape presses the secondary one only when it is visible
    // and enabled, so it does nothing when no cancel is offered or a download cancel is already
    // under way.
    LHPressOnReturn(m_window, m_primaryButton);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_window);
    QObject::connect(escape, &QShortcut::activated, this, [this] {
        if (m_secondaryButton->isVisible() && m_secondaryButton->isEnabled())
            secondaryPressed();
    });
    QObject::connect(m_checkButton, &QPushButton::clicked, this, [this] { checkAgain(); });
    QObject::connect(m_primaryButton, &QPushButton::clicked, this, [this] { primaryPressed(); });
    QObject::connect(m_secondaryButton, &QPushButton::clicked, this, [this] { secondaryPressed(); });

    // Generic intro until the environment reports the short PHP version; an empty answer keeps
    // this text.
    m_introLabel->setText(LHLocalized(QStringLiteral("update.core.window.intro.unknown")));
    // The environment may answer after the controller is gone; the QPointer turns the callback
    // into a no-op then.
    QPointer<LHCoreWindowController> weak(this);
    m_environment->apachePhpShortVersion([weak](const QString& shortVersion) {
        if (weak && !shortVersion.isEmpty())
            weak->m_introLabel->setText(
                LHLocalizedFormat(QStringLiteral("update.core.window.intro"), {phpName(shortVersion)}));
    });
    applyTheme();
}

void LHCoreWindowController::applyTheme()
{
    // Returns once the window was deleted by its owner, since every widget below lives inside it.
    if (!m_window)
        return;
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, LHTheme::bg());
    m_window->setPalette(palette);
    m_window->setAutoFillBackground(true);
    // The scroll area and rows holder take the window background so the list blends into the
    // window.
    QPalette clear = m_listScroll->palette();
    clear.setColor(QPalette::Window, LHTheme::bg());
    m_listScroll->setPalette(clear);
    m_rowsHolder->setPalette(clear);
    m_introLabel->setColour(LHTheme::text());
    m_opTitleLabel->setColour(LHTheme::text());
    m_statusLabel->setColour(LHTheme::textSoft());
    m_poolLabel->setColour(LHTheme::textSoft());
    m_opDetailLabel->setColour(LHTheme::textMuted());
    QPalette body = m_bodyView->palette();
    body.setColor(QPalette::Base, LHTheme::bg());
    body.setColor(QPalette::Text, LHTheme::textSoft());
    m_bodyView->setPalette(body);
}

QString LHCoreWindowController::introText() const
{
    // Empty rather than null when the window is gone.
    return m_window ? m_introLabel->text() : QStringLiteral("");
}

// Skips the trailing stretch item, which has no widget, so the result is only the row views in
// order.
QList<QWidget*> LHCoreWindowController::rowViews() const
{
    QList<QWidget*> views;
    for (int i = 0; i < m_rowsStack->count(); ++i)
        if (QWidget* view = m_rowsStack->itemAt(i)->widget())
            views.append(view);
    return views;
}

bool LHCoreWindowController::checkButtonEnabled() const
{
    return m_checkButton->isEnabled();
}

void LHCoreWindowController::rebuildRowViews(const QString& reason)
{
    if (!m_window)
        return;
    // Row widgets are rebuilt only when the row list, the enabled flag or the busy reason changes.
    // m_rows is compared by pointer: rebuildRows always makes a new list, so any rebuild redraws,
    // while renders on progress ticks reuse the existing widgets.
    if (m_drawnRows == m_rows && m_drawnEnabled == m_rowActionsEnabled && m_drawnReason == reason)
        return;
    m_drawnRows = m_rows;
    m_drawnEnabled = m_rowActionsEnabled;
    m_drawnReason = reason;
    // Counts real rebuilds; tests read it through rowViewBuilds to check the cache.
    ++m_rowViewBuilds;
    // Deletes every row widget and layout item except the last one, the stretch.
    while (m_rowsStack->count() > 1) {
        QLayoutItem* item = m_rowsStack->takeAt(0);
        delete item->widget();
        delete item;
    }
    int at = 0;
    for (const LHCoreWindowRow& row : *m_rows) {
        // The callback captures a weak pointer and the identifier rather than the row, so a press
        // goes through performAction, which looks the row up again in the current m_rows.
        QPointer<LHCoreWindowController> weak(this);
        const QString identifier = row.identifier;
        m_rowsStack->insertWidget(at++, new LHCoreRowView(row, m_rowActionsEnabled, reason, [weak, identifier](qint64 action) {
                                      if (weak)
                                          weak->performAction(action, identifier);
                                  }));
    }
}

QString LHCoreWindowController::busyReason() const
{
    // Chooses between two texts by whether a PHP choice is what is in progress; render asks for it
    // only while otherOperationInProgress is true.
    return LHLocalized(m_environment->phpChoiceInProgress() ? QStringLiteral("update.core.result.busy")
                                                            : QStringLiteral("update.core.busy.build"));
}

QString LHCoreWindowController::listErrorText() const
{
    // No error text while a list is held, before the first load, or when no error was recorded.
    // Example: after a failed load m_list is null, m_state is List and m_listError is nonzero, so
    // one of the texts below is chosen; codes without a case get the invalid-list text.
    if (m_list || m_state == Initial || m_listError == 0)
        return QString();
    switch (m_listError) {
    case 1:
        return LHLocalized(QStringLiteral("update.core.list.error.key"));
    case 2:
        return LHLocalized(QStringLiteral("update.core.list.error.network"));
    case 4:
        return LHLocalized(QStringLiteral("update.core.list.error.signature"));
    case 6:
        return LHLocalized(QStringLiteral("update.core.list.error.older"));
    default:
        return LHLocalized(QStringLiteral("update.core.list.error.invalid"));
    }
}

void LHCoreWindowController::render()
{
    if (!m_window)
        return;  // the window was deleted by its owner (the gallery)
    // Asked once per render: the window renders on every progress tick and activation.
    const bool other = m_environment->otherOperationInProgress();
    const QString reason = other ? busyReason() : QString();
    // Row buttons work only with the list or a result on screen and nothing else running, neither
    // another operation nor the installer.
    m_rowActionsEnabled = (m_state == List || m_state == Result) && !other && !LHCoreInstaller::isBusy();
    QStringList lines;
    // While loading only the loading line shows; otherwise lines stack as busy reason, notice,
    // then either the list error or, for a loaded list with no rows, the empty text.
    if (m_state == Loading) {
        lines.append(LHLocalized(QStringLiteral("update.core.list.loading")));
    } else {
        if (other)
            lines.append(reason);
        if (!m_notice.isEmpty())
            lines.append(m_notice);
        const QString error = listErrorText();
        if (!error.isNull())
            lines.append(error);
        else if (m_list && m_rows->isEmpty())
            lines.append(LHLocalized(QStringLiteral("update.core.list.empty")));
    }
    // Null rather than empty when there are no lines; the label is hidden below in that case.
    m_statusText = lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n'));
    // Titles stay null unless a state sets one, and a null title hides its button below. Example:
    // ConfirmRemoval shows Remove as primary and Cancel as secondary, Result shows only Close.
    m_primaryTitle = m_secondaryTitle = QString();
    if (m_state == Preparing || m_state == Downloading) {
        m_secondaryTitle = LHLocalized(QStringLiteral("btn.cancel"));
    } else if (m_state == ConfirmRemoval) {
        m_primaryTitle = LHLocalized(QStringLiteral("update.core.btn.remove"));
        m_secondaryTitle = LHLocalized(QStringLiteral("btn.cancel"));
    } else if (m_state == Result) {
        m_primaryTitle = LHLocalized(QStringLiteral("btn.close"));
    }
    m_statusLabel->setText(m_statusText);
    m_statusLabel->setVisible(!m_statusText.isEmpty());
    // Relies on the enum order: Preparing, Downloading, Working, ConfirmRemoval and Result are all
    // at least Preparing and show the panel.
    m_operationPanel->setVisible(m_state >= Preparing);
    m_opTitleLabel->setText(m_titleText);
    m_opDetailLabel->setText(m_detailText);
    m_opDetailLabel->setVisible(!m_detailText.isEmpty());
    // Replaced only when it differs, so the frequent renders during a download do not re-set
    // unchanged text.
    if (m_bodyView->toPlainText() != m_bodyText)
        LHSetPlainTextByParagraph(m_bodyView, m_bodyText);
    m_bodyView->setVisible(!m_bodyText.isEmpty());
    m_poolLabel->setText(m_poolText);
    m_poolLabel->setVisible(!m_poolText.isEmpty());
    // Shown in the three busy states; only Downloading has a real percentage, the others get the
    // busy indicator.
    m_progressBar->setVisible(m_state == Preparing || m_state == Downloading || m_state == Working);
    if (m_state == Downloading) {
        m_progressBar->setRange(0, 100);
        // m_progressPercent runs 0 to 100 from the download callback; the cast truncates, so 42.9
        // shows as 42.
        m_progressBar->setValue(static_cast<int>(m_progressPercent));
    } else {
        m_progressBar->setRange(0, 0);  // indeterminate, animated
    }
    m_primaryButton->setVisible(!m_primaryTitle.isNull());
    m_primaryButton->setText(m_primaryTitle);
    m_secondaryButton->setVisible(!m_secondaryTitle.isNull());
    m_secondaryButton->setText(m_secondaryTitle);
    // Disabled once a download cancel was requested, so neither a second press nor Escape can
    // issue another.
    m_secondaryButton->setEnabled(!(m_state == Downloading && m_cancelling));
    // Matches checkAgain's own guard: checking again is allowed only in Initial, List and Result.
    m_checkButton->setEnabled(m_state == Initial || m_state == List || m_state == Result);
    // Last, so row widgets get the m_rowActionsEnabled and reason computed above.
    rebuildRowViews(reason);
}

// ---- presenting and loading --------------------------------------------------------------------

void LHCoreWindowController::bringForward()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool LHCoreWindowController::busy() const
{
    // The states in which an operation is under way; stateChanged turns changes of this into
    // busy-window counts and a notification.
    return m_state == Preparing || m_state == Downloading || m_state == Working;
}

void LHCoreWindowController::present()
{
    // Read before bringForward, which shows the window.
    const bool wasVisible = m_window && m_window->isVisible();
    bringForward();
    // An operation, a load, a pending confirmation or a result on screen is shown as it is,
    // without reloading.
    if (busy() || m_state == Loading || m_state == ConfirmRemoval || m_state == Result)
        return;
    // A visible list is left alone; a list in a hidden window is refreshed when it opens again,
    // and Initial always loads.
    if (m_state == List && wasVisible)
        return;
    loadList();
}

void LHCoreWindowController::checkAgain()
{
    if (busy() || m_state == Loading || m_state == ConfirmRemoval)
        return;
    loadList();
}

void LHCoreWindowController::loadList()
{
    // A new operation number makes every earlier fetch or operation answer still in flight be
    // dropped.
    const quint64 op = ++m_operation;
    m_notice.clear();
    m_poolText.clear();
    // Empty, not null, matching what setTexts keeps in these fields.
    m_titleText = m_bodyText = m_detailText = QStringLiteral("");
    m_state = Loading;
    stateChanged();
    QPointer<LHCoreWindowController> weak(this);
    // The answer is dropped if the controller is gone, another load or operation began, or the
    // state is no longer Loading; otherwise the list or its error is taken and the state becomes
    // List.
    m_fetcher->fetchCoreList([weak, op](const LHCoreListPtr& list, qint64 error) {
        LHDispatch::main([weak, op, list, error] {
            if (!weak || weak->m_operation != op || weak->m_state != Loading)
                return;
            weak->acceptList(list, error);
            weak->m_state = List;
            weak->stateChanged();
        });
    });
}

void LHCoreWindowController::noteListToUpdateCheck()
{
    // m_updateCheck is a QPointer, so a destroyed check is skipped; the check also receives a null
    // list after a failed fetch.
    if (m_updateCheck)
        m_updateCheck->noteList(m_list);
}

void LHCoreWindowController::acceptList(const LHCoreListPtr& list, qint64 error)
{
    // A null list always records an error: the fetcher's code, or LHCoreListInvalid when it
    // reported 0. A list clears the error.
    m_list = list;
    m_listError = list ? 0 : (error ? error : LHCoreListInvalid);
    // The update check gets the same list the rows are about to be built from.
    noteListToUpdateCheck();
    rebuildRows();
}

QString LHCoreWindowController::sizeText(qint64 bytes)
{
    // Bytes become decimal megabytes with one decimal in the user's locale: 12345678 bytes gives
    // 12.3, or 12,3 where a comma is the separator.
    const QString number = QLocale().toString(static_cast<double>(bytes) / 1000.0 / 1000.0, 'f', 1);
    return LHLocalizedFormat(QStringLiteral("update.core.row.download"), {number});
}

QString LHCoreWindowController::reasonFor(const LHCoreRow& row) const
{
    // A row without a required version shows a question mark in its sentence.
    const QString required = row.requiredVersion.isNull() ? QStringLiteral("?") : row.requiredVersion;
    switch (row.unavailable) {
    case LHCoreRow::NoArchitecture:
        // Which text depends on the architecture the environment reports: x86_64 gets one key, any
        // other architecture the other.
        return LHLocalized(m_environment->architecture() == QLatin1String("x86_64")
                               ? QStringLiteral("update.core.reason.appleSiliconOnly")
                               : QStringLiteral("update.core.reason.architecture"));
    case LHCoreRow::NeedsMacOS:
        return LHLocalizedFormat(QStringLiteral("update.core.reason.macos"), {LHLeftToRightText(required)});
    case LHCoreRow::NeedsNORBA:
        return LHLocalizedFormat(QStringLiteral("update.core.reason.norba"), {LHLeftToRightText(required)});
    case LHCoreRow::ReasonNotListed:
        return LHLocalized(QStringLiteral("update.core.row.notListed"));
    default:
        // Available rows have no reason.
        return QString();
    }
}

void LHCoreWindowController::rebuildRows()
{
    // Installed versions are read fresh each time, so the rows also follow installs and removals
    // made outside this window.
    const QMap<QString, QString> installed = m_environment->installedVersions();
    // Without a list an empty one is passed, so rowsForList still yields rows for installed
    // packages.
    const LHCoreListPtr list = m_list ? m_list : std::make_shared<const LHCoreList>();
    const QList<LHCoreRow> coreRows = LHCoreFeed::rowsForList(list, installed, m_environment->architecture(),
                                                              m_environment->macOSVersion(), m_environment->appVersion());
    QList<LHCoreWindowRow> rows;
    for (const LHCoreRow& core : coreRows) {
        LHCoreWindowRow row;
        row.identifier = core.identifier;
        row.installedVersion = core.installedVersion;
        row.offered = core.offered;
        const QString generic = LHCoreTexts::descriptionForPackageId(core.identifier, QString());
        const QString installedTitle =
            LHLocalizedFormat(QStringLiteral("update.core.row.installed"), {LHLeftToRightText(core.installedVersion)});
        // No list, failed or not yet loaded: only installed packages are shown, each offering only
        // Remove, since nothing can be offered.
        if (!m_list) {
            if (core.installedVersion.isNull())
                continue;
            row.title = installedTitle;
            row.notes = generic;
            row.actions = {LHCoreWindowRow::Remove};
            rows.append(row);
            continue;
        }
        // The offered entry's notes, when there is one, go through descriptionForPackageId; cases
        // below may replace them with the generic text.
        row.notes = LHCoreTexts::descriptionForPackageId(core.identifier, core.offered ? core.offered->notes() : QString());
        // Example: installed 8.3.1 with 8.3.2 offered is Updatable, so the title names both
        // versions, the detail the download size, and the row offers Update and Remove.
        switch (core.state) {
        case LHCoreRow::Installable:
            row.title = phpName(core.offered->version());
            row.detail = sizeText(core.offered->bytes());
            row.actions = {LHCoreWindowRow::Install};
            break;
        case LHCoreRow::Current:
            row.title = installedTitle;
            row.actions = {LHCoreWindowRow::Remove};
            break;
        case LHCoreRow::Updatable:
            row.title = LHLocalizedFormat(QStringLiteral("update.core.row.updatable"),
                                          {LHLeftToRightText(core.installedVersion),
                                           LHLeftToRightText(core.offered->version())});
            row.detail = sizeText(core.offered->bytes());
            row.actions = {LHCoreWindowRow::Update, LHCoreWindowRow::Remove};
            break;
        case LHCoreRow::Newer:
            row.title = installedTitle;
            row.notes = generic;
            row.actions = {LHCoreWindowRow::Remove};
            break;
        // Any other state is a row that cannot be installed here: titled by its short version when
        // absent, given the text from reasonFor, and removable only if installed.
        default:
            row.title = core.installedVersion.isNull() ? phpName(core.shortVersion()) : installedTitle;
            row.detail = reasonFor(core);
            row.notes = generic;
            if (!core.installedVersion.isNull())
                row.actions = {LHCoreWindowRow::Remove};
            break;
        }
        rows.append(row);
    }
    // A new list object on every call; rebuildRowViews relies on this pointer change to redraw.
    m_rows = std::make_shared<const QList<LHCoreWindowRow>>(rows);
}

const LHCoreWindowRow* LHCoreWindowController::rowFor(const QString& identifier) const
{
    // The returned pointer points into the current m_rows and stays valid only until the next
    // rebuildRows.
    for (const LHCoreWindowRow& row : *m_rows)
        if (row.identifier == identifier)
            return &row;
    return nullptr;
}

void LHCoreWindowController::primaryPressed()
{
    // The primary button has a role only in ConfirmRemoval and Result; in any other state a press
    // does nothing.
    if (m_state == ConfirmRemoval)
        confirmRemove();
    else if (m_state == Result)
        closeResult();
}

void LHCoreWindowController::secondaryPressed()
{
    // Cancel means stopping the preparation, the download, or the pending removal, depending on
    // the state; elsewhere the press does nothing.
    if (m_state == Preparing)
        cancelPreparing();
    else if (m_state == Downloading)
        cancelDownload();
    else if (m_state == ConfirmRemoval)
        cancelRemove();
}

bool LHCoreWindowController::canStart()
{
    if (m_state != List && m_state != Result)
        return false;
    // Re-checks what render used to enable the rows, since a press can arrive after the situation
    // changed; when something else now runs it re-renders so the rows show as disabled.
    if (m_environment->otherOperationInProgress() || LHCoreInstaller::isBusy()) {
        render();
        return false;
    }
    return true;
}

void LHCoreWindowController::performAction(qint64 action, const QString& identifier)
{
    if (!canStart())
        return;
    const LHCoreWindowRow* found = rowFor(identifier);
    // The action must still be offered by the row with that identifier in the current rows; a
    // press from a row that changed since it was drawn is ignored.
    if (!found || !found->actions.contains(action))
        return;
    // Copied so the row stays valid whatever happens to m_rows while the operation starts.
    const LHCoreWindowRow row = *found;
    if (action == LHCoreWindowRow::Remove)
        beginRemove(row);
    else
        beginInstall(row);
}

void LHCoreWindowController::stateChanged()
{
    const bool now = busy();
    // Only a flip of busy() moves the busy-window count and posts the notification, so each busy
    // stretch adds and removes once; moves between busy states, such as Preparing to Working, post
    // nothing here.
    if (now != m_countedBusy) {
        if (now)
            LHPhpChoice::addBusyWindow();
        else
            LHPhpChoice::removeBusyWindow();
        m_countedBusy = now;
        LHNotificationCenter::shared().post(LHCoreOperationDidChangeNotification, this);
    }
    render();
}

void LHCoreWindowController::setTexts(const QString& title, const QString& body, const QString& detail)
{
    // Null inputs become empty strings so these fields are never null.
    m_titleText = title.isNull() ? QStringLiteral("") : title;
    m_bodyText = body.isNull() ? QStringLiteral("") : body;
    m_detailText = detail.isNull() ? QStringLiteral("") : detail;
}

void LHCoreWindowController::backToList()
{
    m_state = List;
    // Clears the operation texts so nothing stale shows when the next operation opens the panel.
    setTexts({}, {}, {});
    stateChanged();
}

bool LHCoreWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // Closing hands the state to windowWillClose, and activation re-renders so busy states from
    // elsewhere are current; the event is still passed on, so the close itself goes ahead.
    if (watched == m_window) {
        if (event->type() == QEvent::Close)
            windowWillClose();
        else if (event->type() == QEvent::WindowActivate)
            render();
    }
    return QObject::eventFilter(watched, event);
}

// ---- the menu item ----------------------------------------------------------------------------

QAction* LHCoreWindowController::phpVersionsMenuItem(QObject* parent)
{
    // Owned by parent; triggering it always presents the shared controller through
    // presentFromMenu.
    auto* item = new QAction(parent);
    item->setObjectName(kMenuItemName);
    item->setToolTip(LHLocalized(QStringLiteral("update.core.tooltip")));
    QObject::connect(item, &QAction::triggered, item, [] { presentFromMenu(); });
    refreshPhpVersionsMenuItem(item);
    return item;
}

void LHCoreWindowController::refreshPhpVersionsMenuItem(QAction* item)
{
    if (!item)
        return;
    // The count comes from the shared update check and the busy flag from LHPhpChoice::blocked;
    // together they select the title key, not this controller's rows.
    const auto count = static_cast<quint64>(LHCoreUpdateCheck::shared().updatableIdentifiers().size());
    item->setText(LHLocalized(LHCoreUpdateCheck::menuTitleKeyForUpdatableCount(count, LHPhpChoice::blocked())));
}

bool LHCoreWindowController::isPhpVersionsMenuItem(const QAction* item)
{
    // A null item is never the PHP versions item.
    return item && item->objectName() == kMenuItemName;
}

void LHCoreWindowController::presentFromMenu()
{
    shared().present();
}

void LHCoreWindowController::setUpdateCheck(LHCoreUpdateCheck* check)
{
    // Not owned: held through a QPointer, which becomes null if the check is destroyed.
    m_updateCheck = check;
}
