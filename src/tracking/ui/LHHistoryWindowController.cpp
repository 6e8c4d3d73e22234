/*
 * Runs the history window: a list of the days that have entries, the chosen day's entries with
 * edit and delete buttons for closed ones, that day's project totals and commits, and the report
 * bar at the bottom. One shared controller owns the window, which closing only hides. Tracker and
 * theme notifications call reload, which refreshes the report pickers, rebuilds the day list only
 * when its texts change, restores the selection and scroll position, and fills the day pane
 * through showDay. Entry buttons carry only an entry's identifier and look it up again in the
 * selected day when pressed; editing, deleting and adding all reload once done.
 */
#include "tracking/ui/LHHistoryWindowController.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHAlerts.h"
#include "foundation/ui/LHButton.h"
#include "foundation/ui/LHPlainWindow.h"
#include "foundation/ui/LHSymbol.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "tracking/LHClock.h"
#include "tracking/LHTracker.h"
#include "tracking/ui/LHEntryEditor.h"
#include "tracking/ui/LHHistoryDaySummary.h"
#include "tracking/ui/LHTimerSectionView.h"
#include "tracking/ui/LHTrackingLabel.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// Set by setSharedForTesting; shared() returns it in place of the process-wide controller while it
// is non-null.
LHHistoryWindowController*& sharedOverride()
{
    static LHHistoryWindowController* controller = nullptr;
    return controller;
}

// The window: filled with the theme's background, hidden (not destroyed) when closed.
class HistoryWindow final : public QWidget {
public:
    // A parentless top-level window; with WA_DeleteOnClose off, closing only hides it, so the
    // controller's widgets stay valid.
    HistoryWindow()
        : QWidget(nullptr, Qt::Window)
    {
        setAttribute(Qt::WA_DeleteOnClose, false);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), LHTheme::bg()); }
};

// The day pane's scroller: no frame, no horizontal scrolling, its content kept as wide as the
// viewport, and a transparent viewport so the window's fill shows through.
QScrollArea* plainScrollArea()
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QIcon symbolIcon(const QString& symbol, const QColor& ink)
{
    // Drawn at twice the size with a matching pixel ratio: a 28×28 pixmap shown as a 14×14 icon,
    // sharp on high-density screens.
    const qreal scale = 2;
    QPixmap pixmap(QSize(14, 14) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    LHSymbol::draw(painter, symbol, QRectF(0, 0, 14, 14), ink);
    return QIcon(pixmap);
}

}  // namespace

LHHistoryWindowController& LHHistoryWindowController::shared()
{
    if (sharedOverride())
        return *sharedOverride();
    // Lives until the process ends, like its window.
    static LHHistoryWindowController* controller = new LHHistoryWindowController;
    return *controller;
}

void LHHistoryWindowController::setSharedForTesting(LHHistoryWindowController* controller)
{
    sharedOverride() = controller;
}

// A null tracker means the shared tracker; the window exists before buildInterface, which lays
// everything out on m_window.
LHHistoryWindowController::LHHistoryWindowController(LHTracker* tracker, QObject* parent)
    : QObject(parent)
    , m_tracker(tracker ? *tracker : LHTracker::shared())
    , m_timeFormatter(LHTimerSectionView::timeFormatter())
{
    auto* window = new HistoryWindow;
    window->resize(kWidth, kHeight);
    window->setMinimumSize(kMinimumWidth, kMinimumHeight);
    LHCentreOnScreen(window);
    m_window = window;
    // Clears the member if the window is destroyed elsewhere, so the visibility checks in
    // trackerDidChange and themeDidChange see no window.
    connect(window, &QObject::destroyed, this, [this] { m_window = nullptr; });
    buildInterface();

    LHNotificationCenter& center = LHNotificationCenter::shared();
    center.addObserver(LHTrackerDidChangeNotification, nullptr, this, [this](const LHNotification&) { trackerDidChange(); });
    center.addObserver(LHThemeDidChangeNotification, nullptr, this, [this](const LHNotification&) { themeDidChange(); });
}

// Drops its observers first, so no notification reaches a half-destroyed controller; the window
// has no parent and is deleted here.
LHHistoryWindowController::~LHHistoryWindowController()
{
    LHNotificationCenter::shared().removeObservers(this);
    if (sharedOverride() == this)
        sharedOverride() = nullptr;
    delete m_window.data();
}

void LHHistoryWindowController::buildInterface()
{
    m_window->setWindowTitle(L("history.title"));

    // Fixed width; the selection is the accent at 22% opacity over a transparent base, so the
    // window's background shows behind the rows.
    m_daysTable = new QListWidget;
    m_daysTable->setFrameShape(QFrame::NoFrame);
    m_daysTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_daysTable->viewport()->setAutoFillBackground(false);
    m_daysTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_daysTable->setFixedWidth(236);
    QPalette tablePalette = m_daysTable->palette();
    QColor selected = LHTheme::accent();
    selected.setAlphaF(0.22);
    tablePalette.setColor(QPalette::Highlight, selected);
    tablePalette.setColor(QPalette::Base, Qt::transparent);
    m_daysTable->setPalette(tablePalette);
    // Each selection change shows that day, except while reload is running (m_reloading), which
    // shows the day itself.
    connect(m_daysTable, &QListWidget::itemSelectionChanged, this, [this] { selectionDidChange(); });

    m_dayTitle = new LHTrackingLabel(LHTheme::systemFont(16, QFont::Bold), LHTheme::text());
    // A symbol-only button; the tooltip and accessible name carry its text.
    m_addButton = LHButton::buttonWithTitle(QStringLiteral(""), LHButton::Secondary, [this](LHButton*) { addEntryClicked(); });
    m_addButton->setSymbolName(QStringLiteral("plus"));
    m_addButton->setToolTip(L("history.add"));
    m_addButton->setAccessibleName(L("history.add"));
    m_addButton->setFixedSize(36, 28);
    m_dayTotal = new LHTrackingLabel(LHMonospacedDigitFont(14, QFont::Bold), LHTheme::accent());
    m_dayTotal->setAlignment(Qt::AlignTrailing);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(LHDirectedMargins(0, 0, 4, 0));
    header->setSpacing(0);
    header->addWidget(m_dayTitle, 0, Qt::AlignVCenter);
    header->addSpacing(10);
    header->addStretch(1);
    header->addWidget(m_dayTotal, 0, Qt::AlignVCenter);
    header->addSpacing(12);
    header->addWidget(m_addButton, 0, Qt::AlignVCenter);

    // The day's entry rows, then the totals and commits stack; the trailing stretch keeps both at
    // the top when the day is short.
    auto* document = new QWidget;
    auto* documentLayout = new QVBoxLayout(document);
    documentLayout->setContentsMargins(0, 0, 0, 12);
    documentLayout->setSpacing(16);
    m_entriesStack = new QVBoxLayout;
    m_entriesStack->setSpacing(4);
    m_projectTotalsStack = new QVBoxLayout;
    m_projectTotalsStack->setSpacing(3);
    documentLayout->addLayout(m_entriesStack);
    documentLayout->addLayout(m_projectTotalsStack);
    documentLayout->addStretch(1);
    QScrollArea* dayPane = plainScrollArea();
    dayPane->setWidget(document);

    auto* pane = new QVBoxLayout;
    pane->setContentsMargins(LHDirectedMargins(0, 18, 16, 0));
    pane->setSpacing(12);
    pane->addLayout(header);
    pane->addWidget(dayPane, 1);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(LHDirectedMargins(8, 0, 0, 0));
    top->setSpacing(16);
    auto* daysColumn = new QVBoxLayout;
    daysColumn->setContentsMargins(0, 12, 0, 0);
    daysColumn->addWidget(m_daysTable);
    top->addLayout(daysColumn);
    top->addLayout(pane, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 0, 12, 0);
    bar->addWidget(buildReportBar());

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(12);
    column->addLayout(top, 1);
    column->addLayout(bar);

    m_emptyLabel = new LHTrackingLabel(LHTheme::fontBody(), LHTheme::textMuted());
    m_emptyLabel->setAlignment(Qt::AlignHCenter);
    m_emptyLabel->setText(L("history.empty"));

    // The empty label lies over the whole window, centred.
    auto* root = new QGridLayout(m_window);
    root->setContentsMargins(0, 0, 0, 0);
    root->addLayout(column, 0, 0);
    // Shown only when there are no days, in which case reload also hides the day title and total.
    root->addWidget(m_emptyLabel, 0, 0, Qt::AlignCenter);
}

// The day's name above its total, made to sit as a list item's widget.
QWidget* LHHistoryWindowController::dayRowView(const QString& dayText, const QString& totalText)
{
    auto* row = new QWidget;
    auto* name = new LHTrackingLabel(LHTheme::fontBody(), LHTheme::text(), row);
    name->setText(dayText);
    auto* total = new LHTrackingLabel(LHMonospacedDigitFont(11, QFont::Medium), LHTheme::textMuted(), row);
    total->setText(totalText);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(6, 5, 6, 0);
    layout->setSpacing(1);
    layout->addWidget(name);
    layout->addWidget(total);
    layout->addStretch(1);
    return row;
}

QString LHHistoryWindowController::dayName(const QDateTime& day)
{
    // Compared as local dates with LHClock::now, so a day just past local midnight counts as
    // yesterday; other days use the locale's long format.
    const QDate date = day.toLocalTime().date();
    const QDate today = LHClock::now().toLocalTime().date();
    if (date == today)
        return L("history.today");
    if (date == today.addDays(-1))
        return L("history.yesterday");
    return QLocale().toString(date, QLocale::LongFormat);
}

void LHHistoryWindowController::present()
{
    // Reloaded before showing, since a hidden window ignores tracker changes.
    reload();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void LHHistoryWindowController::trackerDidChange()
{
    // A hidden window does no work; present() reloads before showing it again.
    if (!m_window || !m_window->isVisible())
        return;
    // A rebuild between the press and the release of a click would swallow it (the rows are made
    // anew once a second while a timer runs): wait until the button is up.
    if (QApplication::mouseButtons() != Qt::NoButton) {
        // At most one retry is pending; when it fires it checks again, so it keeps waiting for as
        // long as a button is held.
        if (!m_reloadPending) {
            m_reloadPending = true;
            QTimer::singleShot(kDeferredReloadMilliseconds, this, [this] {
                m_reloadPending = false;
                trackerDidChange();
            });
        }
        return;
    }
    reload();
}

void LHHistoryWindowController::themeDidChange()
{
    // The day rows keep the colours they were made with: the next reload makes them anew.
    m_daysSignature.clear();
    if (!m_window)
        return;
    m_window->update();
    if (m_window->isVisible())
        reload();
}

void LHHistoryWindowController::reload()
{
    std::optional<QDateTime> remembered;
    const int row = m_daysTable->currentRow();
    // The day is remembered only when its row is actually selected, not merely current.
    if (row >= 0 && row < m_days.size() && m_daysTable->item(row)->isSelected())
        remembered = m_days[row];

    // Refreshed on every reload, so the report bar follows added or removed projects.
    rebuildReportPickers();
    m_days = m_tracker.daysWithEntries();
    const QDateTime today = LHClock::startOfDay(LHClock::now());
    // A running or paused entry makes today appear even before today has any recorded entries.
    if (!m_tracker.currentEntries().isEmpty() && !m_days.contains(today))
        m_days.prepend(today);

    m_emptyLabel->setVisible(m_days.isEmpty());
    m_dayTitle->setVisible(!m_days.isEmpty());
    m_dayTotal->setVisible(!m_days.isEmpty());

    // The day rows are made again only when a name or a total in them would differ: while an entry
    // is open the window reloads once a second, and mostly only today's total moves, if anything.
    const QHash<QDate, double> totals = m_tracker.totalsByDay();
    QStringList texts;
    texts.reserve(m_days.size() * 2);
    for (const QDateTime& day : std::as_const(m_days))
        texts << dayName(day) << LHTimeEntry::shortStringFromInterval(totals.value(day.toLocalTime().date()));
    // The count check catches a list left out of step with m_days even when the texts match.
    const bool rebuildDays = texts != m_daysSignature || m_daysTable->count() != m_days.size();
    m_daysSignature = texts;

    // Clearing and setting the current row emit selection changes; the flag turns them away so
    // showDay runs once, at the end.
    m_reloading = true;
    // The list is made anew, but the user's scroll position stays.
    const int scrolled = m_daysTable->verticalScrollBar()->value();
    if (rebuildDays) {
        m_daysTable->clear();
        for (qsizetype i = 0; i < m_days.size(); ++i) {
            auto* item = new QListWidgetItem(m_daysTable);
            QWidget* dayRow = dayRowView(texts[i * 2], texts[i * 2 + 1]);
            // 44 high, taller where the fonts of the day's name and total need it.
            item->setSizeHint(QSize(220, std::max(44, dayRow->sizeHint().height())));
            m_daysTable->setItemWidget(item, dayRow);
        }
    }
    if (m_days.isEmpty()) {
        m_reloading = false;
        // With no days the pane is emptied and its title and total blanked.
        showDay(std::nullopt);
        return;
    }
    // A remembered day that has gone gives indexOf -1, which becomes 0, the first row; with
    // nothing remembered the first row is chosen too.
    const qsizetype index = remembered ? std::max<qsizetype>(0, m_days.indexOf(*remembered)) : 0;
    m_daysTable->setCurrentRow(static_cast<int>(index));
    // Restored after setCurrentRow, which may have scrolled to the chosen row.
    m_daysTable->verticalScrollBar()->setValue(scrolled);
    m_reloading = false;
    showDay(m_days[index]);
}

void LHHistoryWindowController::selectionDidChange()
{
    if (m_reloading)
        return;
    const int row = m_daysTable->currentRow();
    if (row >= 0 && row < m_days.size())
        showDay(m_days[row]);
}

void LHHistoryWindowController::clearStack(QVBoxLayout* stack)
{
    // Takes every item out; widgets are hidden at once but deleted later, and the layout item
    // itself is freed straight away.
    while (QLayoutItem* item = stack->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // A button of this row may be what led here.
            widget->deleteLater();
        }
        delete item;
    }
}

void LHHistoryWindowController::showDay(const std::optional<QDateTime>& day)
{
    // Remembered for entryWithIdentifier and addEntryClicked.
    m_selectedDay = day;
    clearStack(m_entriesStack);
    clearStack(m_projectTotalsStack);
    if (!day) {
        m_dayTitle->setText(QStringLiteral(""));
        m_dayTotal->setText(QStringLiteral(""));
        return;
    }
    m_dayTitle->setText(dayName(*day));
    m_dayTotal->setText(LHTimeEntry::shortStringFromInterval(m_tracker.totalForDay(*day)));

    QList<LHTimeEntryRef> entries = m_tracker.entriesForDay(*day);
    // Current entries that started on this day are put first.
    for (const LHTimeEntryRef& open : m_tracker.currentEntries()) {
        if (LHClock::startOfDay(open->startDate()) == *day)
            entries.prepend(open);
    }
    for (const LHTimeEntryRef& entry : std::as_const(entries)) {
        // Only entries neither running nor paused get the edit and delete buttons.
        const bool editable = !entry->isRunning() && !entry->isPaused();
        LHEntryRowView* row = LHTimerSectionView::rowForEntry(*entry, m_timeFormatter, editable ? 74 : 10);
        if (editable)
            addActionsTo(row, *entry);
        m_entriesStack->addWidget(row);
    }
    LHHistoryDaySummary::buildProjectTotals(m_projectTotalsStack, entries);
    LHHistoryDaySummary::buildCommits(m_projectTotalsStack, *day, entries, m_timeFormatter);
}

// The button holds the identifier, not the entry, and calls the member function given as action on
// this controller.
QToolButton* LHHistoryWindowController::entryButton(const QString& symbol, const char* textKey,
                                                     const QString& identifier,
                                                     void (LHHistoryWindowController::*action)(const QString&))
{
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, LHTheme::textMuted()));
    button->setToolTip(L(textKey));
    button->setAccessibleName(L(textKey));
    button->setObjectName(identifier);
    button->setFixedWidth(24);
    connect(button, &QToolButton::clicked, this, [this, action, identifier] { (this->*action)(identifier); });
    return button;
}

void LHHistoryWindowController::addActionsTo(QWidget* row, const LHTimeEntry& entry)
{
    // Puts the two buttons at the row's trailing edge, after a stretch.
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->setSpacing(4);
    layout->addStretch(1);
    layout->addWidget(entryButton(QStringLiteral("pencil"), "history.edit", entry.identifier(),
                                  &LHHistoryWindowController::editEntryClicked),
                      0, Qt::AlignVCenter);
    layout->addWidget(entryButton(QStringLiteral("trash"), "history.delete", entry.identifier(),
                                  &LHHistoryWindowController::deleteEntryClicked),
                      0, Qt::AlignVCenter);
}

LHTimeEntryRef LHHistoryWindowController::entryWithIdentifier(const QString& identifier) const
{
    // Searches only the selected day's recorded entries; a null identifier or no selected day
    // finds nothing.
    if (identifier.isNull() || !m_selectedDay)
        return nullptr;
    for (const LHTimeEntryRef& entry : m_tracker.entriesForDay(*m_selectedDay)) {
        if (entry->identifier() == identifier)
            return entry;
    }
    return nullptr;
}

void LHHistoryWindowController::editEntryClicked(const QString& identifier)
{
    const LHTimeEntryRef entry = entryWithIdentifier(identifier);
    if (!entry)
        return;
    const QPointer<LHHistoryWindowController> self(this);
    // The editor's completion reloads only if the controller still exists.
    LHEntryEditor::editEntry(entry, m_window, [self] {
        if (self)
            self->reload();
    }, &m_tracker);
}

void LHHistoryWindowController::deleteEntryClicked(const QString& identifier)
{
    const LHTimeEntryRef entry = entryWithIdentifier(identifier);
    if (!entry)
        return;
    LHAlertContent content;
    // When the tracker cannot record, nothing is deleted: a warning names the storage problem's
    // path, or a dash when it has none.
    if (!m_tracker.canRecord()) {
        const QString path = m_tracker.storageProblemPath();
        content.style = LHAlertContent::Style::Warning;
        content.title = L("tracker.unusable.title");
        content.informativeText = LHLocalizedFormat(QStringLiteral("tracker.unusable.body"),
                                                    {path.isEmpty() ? QStringLiteral("\u2014") : LHLeftToRightText(path)});
        LHAlerts::beginSheet(content, m_window, {});
        return;
    }
    const QString name = entry->projectName().isNull() ? QStringLiteral("") : entry->projectName();
    content.style = LHAlertContent::Style::Warning;
    content.title = L("history.delete.confirm");
    // The project name alone when the entry has no task, else name · task.
    content.informativeText =
        entry->task().isEmpty() ? name : LHFormat(QStringLiteral("%@ \u00B7 %@"), {name, entry->task()});
    content.buttons = {L("history.delete"), L("btn.cancel")};
    const QPointer<LHHistoryWindowController> self(this);
    LHTracker* tracker = &m_tracker;
    LHAlerts::beginSheet(content, m_window, [self, tracker, entry](int chosen) {
        // Button 0 is Delete; Cancel, or a controller gone meanwhile, does nothing.
        if (chosen != 0 || !self)
            return;
        tracker->deleteEntry(entry);
        self->reload();
    });
}

void LHHistoryWindowController::addEntryClicked()
{
    const QPointer<LHHistoryWindowController> self(this);
    // With no day selected, an invalid date is passed to the editor.
    LHEntryEditor::addEntryOnDay(m_selectedDay.value_or(QDateTime()), m_window, [self] {
        if (self)
            self->reload();
    }, &m_tracker);
}
