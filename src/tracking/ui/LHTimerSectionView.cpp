/*
 * Builds the main window's timer section from the tracker: one card per open entry, the start card
 * with the project picker and task field, and today's closed entries with the day's total. The
 * constructor subscribes to the tracker's change notification and the destructor unsubscribes;
 * every notification runs refresh(), which rebuilds each part from the tracker's current state.
 * Each rebuild first compares what would be shown with what is shown and leaves matching rows and
 * picker items in place. The picker is rebuilt again before its list opens and whenever a start
 * finds its project gone, and m_sceltaPersa keeps the picker empty once its chosen project has
 * vanished. Tests replace the system beep through a static hook.
 */
#include "tracking/ui/LHTimerSectionView.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHAlerts.h"
#include "foundation/ui/LHAlertRunner.h"
#include "foundation/ui/LHButton.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "tracking/LHClock.h"
#include "tracking/LHTracker.h"
#include "tracking/ui/LHHistoryWindowController.h"
#include "tracking/ui/LHTrackingLabel.h"

#include <QFontMetrics>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Looks up the localized text for a Latin-1 key.
QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// A null string becomes an empty one, so labels and titles are never given a null QString; an
// empty non-null string passes through unchanged.
QString orEmpty(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// A function-local static, made on first use and shared by every section; while it is empty the
// real system beep sounds.
std::function<void()>& beepHook()
{
    static std::function<void()> hook;
    return hook;
}

void beep()
{
    if (beepHook())
        beepHook()();
    else
        QApplication::beep();
}

// A project item as the picker should list it.
struct PickerItem {
    // The shown text, which carries a marker when the project has an open entry, and the project
    // key that goes under kKeyRole.
    QString title;
    QString key;
};

}  // namespace

// A null title is replaced by an empty one, and the fixed size policy keeps the button at its size
// hint, which the minimum width bounds from below.
LHButton* LHMakeTrackingButton(const QString& title, qint64 style, const char* symbol, int minimumWidth, int height,
                               LHButton::Callback onClick)
{
    LHButton* button = LHButton::buttonWithTitle(title.isNull() ? QStringLiteral("") : title, style, std::move(onClick));
    button->setSymbolName(QString::fromLatin1(symbol));
    button->setMinimumWidth(minimumWidth);
    button->setFixedHeight(height);
    // As wide as the title needs, never narrower than the minimum.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// ---- Cards ----

LHTimerCard::LHTimerCard(QWidget* parent)
    : QWidget(parent)
    , m_border(LHTheme::border())
{
}

// update() schedules a repaint, so the new colour shows without waiting for another reason to
// paint.
void LHTimerCard::setBorderColour(const QColor& colour)
{
    m_border = colour;
    update();
}

// The half-pixel inset puts the 1-pixel stroke on pixel centres inside the widget, so no edge of
// the border is clipped; the fill and the outline use the same rounded path.
void LHTimerCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const qreal radius = LHTheme::radiusMedium();
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(path, LHTheme::surface());
    p.setPen(QPen(m_border, 1));
    p.drawPath(path);
}

// The clock's colour reads m_builtPaused in the initializer list; this works because members are
// initialised in declaration order and m_builtPaused is declared before m_clock.
LHRunningRowView::LHRunningRowView(const LHTimeEntryRef& entry, LHTracker& tracker, QWidget* parent)
    : LHTimerCard(parent)
    , m_entry(entry)
    , m_builtPaused(entry->isPaused())
    , m_clock(new LHTrackingLabel(LHMonospacedDigitFont(22, QFont::Bold),
                                  m_builtPaused ? LHTheme::textMuted() : LHTheme::accent(), this))
    , m_name(new LHTrackingLabel(LHTheme::fontBody(), LHTheme::text(), this))
    , m_subtitle(new LHTrackingLabel(LHTheme::fontSmall(), LHTheme::textMuted(), this))
{
    setFixedHeight(kHeight);
    // A running entry gets a half-transparent accent border, a paused one the plain theme border,
    // matching the clock's accent or muted colour.
    QColor running = LHTheme::accent();
    running.setAlphaF(0.55);
    setBorderColour(m_builtPaused ? LHTheme::border() : running);

    m_clock->setText(LHTimeEntry::clockStringFromInterval(entry->duration()));
    // 104 wide, or what the longest clock needs in this font: a running clock is never cut short.
    m_clock->setFixedWidth(std::max(104, QFontMetrics(m_clock->font()).horizontalAdvance(QStringLiteral("00:00:00")) + 2));
    m_name->setText(orEmpty(entry->projectName()));
    m_subtitle->setText(subtitleForEntry(*entry));

    // The buttons hold the entry weakly: a row outliving its entry's removal does nothing.
    const std::weak_ptr<LHTimeEntry> weak = entry;
    // The buttons keep a plain pointer to the tracker, so the tracker has to outlive this row and
    // its buttons.
    LHTracker* target = &tracker;
    // Captured by value: the button resumes or pauses according to the state at build time, not
    // the entry's state at click time; rebuildRunningRows replaces any row whose paused state has
    // changed.
    const bool paused = m_builtPaused;
    m_pause = LHMakeTrackingButton(L(paused ? "timer.resume" : "timer.pause"), LHButton::Secondary,
                         paused ? "play.fill" : "pause.fill", 86, 28, [weak, target, paused](LHButton*) {
                             const LHTimeEntryRef e = weak.lock();
                             if (!e)
                                 return;
                             if (paused)
                                 target->resumeEntry(e);
                             else
                                 target->pauseEntry(e);
                         });
    m_stop = LHMakeTrackingButton(L("timer.stop"), LHButton::Danger, "stop.fill", 74, 28, [weak, target](LHButton*) {
        if (const LHTimeEntryRef e = weak.lock())
            target->stopEntry(e);
    });
    // The buttons are made without a parent and reparented here, so they are deleted together with
    // the row.
    m_pause->setParent(this);
    m_stop->setParent(this);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 16, 0, 0);
    texts->setSpacing(1);
    texts->addWidget(m_name);
    texts->addWidget(m_subtitle);
    texts->addStretch(1);

    // Clock, texts, pause and stop side by side; only the text column stretches, and its top
    // margin of 16 with a trailing stretch pins the name and subtitle to a fixed position below
    // the card's top edge.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(0);
    row->addWidget(m_clock, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addLayout(texts, 1);
    row->addSpacing(10);
    row->addWidget(m_pause, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(m_stop, 0, Qt::AlignVCenter);
}

// For a paused entry with the task "Fix bug" this gives "Fix bug", a middle dot, then the paused
// text; a running entry shows only the task or the no-task text.
QString LHRunningRowView::subtitleForEntry(const LHTimeEntry& entry)
{
    const QString text = entry.task().isEmpty() ? L("timer.noTask") : entry.task();
    if (!entry.isPaused())
        return text;
    return LHFormat(QStringLiteral("%@ \u00B7 %@"), {text, L("timer.paused")});
}

LHProjectPicker::LHProjectPicker(QWidget* parent)
    : QComboBox(parent)
{
}

// The callback runs before the base class opens the list, so the rebuild it triggers is already in
// place when the items are shown.
void LHProjectPicker::showPopup()
{
    if (m_aboutToOpen)
        m_aboutToOpen();
    QComboBox::showPopup();
}

// ---- The section ----

LHTimerSectionView::LHTimerSectionView(LHTracker* tracker, QWidget* parent)
    : QWidget(parent)
    , m_tracker(tracker ? *tracker : LHTracker::shared())
{
    // The interface exists before the observer is added, and the first refresh fills the section
    // without waiting for the tracker's first change.
    buildInterface();
    LHNotificationCenter::shared().addObserver(LHTrackerDidChangeNotification, nullptr, this,
                                               [this](const LHNotification&) { refresh(); });
    refresh();
}

LHTimerSectionView::~LHTimerSectionView()
{
    // The observer's callback captures this, so it is removed here before the view is gone.
    LHNotificationCenter::shared().removeObservers(this);
}

void LHTimerSectionView::buildInterface()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_runningStack = new QVBoxLayout;
    m_runningStack->setContentsMargins(0, 0, 0, 0);
    m_runningStack->setSpacing(8);
    column->addLayout(m_runningStack);
    column->addWidget(buildStartCard());
    column->addWidget(buildEntriesSection());
}

QWidget* LHTimerSectionView::buildStartCard()
{
    m_startCard = new LHTimerCard;
    m_startCard->setFixedHeight(kStartCardHeight);

    m_projectPicker = new LHProjectPicker(m_startCard);
    m_projectPicker->setMinimumWidth(180);
    m_projectPicker->setAboutToOpen([this] { menuNeedsUpdate(); });

    m_taskField = new QLineEdit(m_startCard);
    m_taskField->setFont(LHTheme::fontBody());

    // Built with an empty title; refresh sets every localized title, so changing the language only
    // needs another refresh.
    m_startButton = LHMakeTrackingButton(QString(), LHButton::Primary, "play.fill", 96, 28, [this](LHButton*) { startFromPicker(); });
    m_startButton->setParent(m_startCard);

    auto* row = new QHBoxLayout(m_startCard);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(8);
    row->addWidget(m_projectPicker, 0, Qt::AlignVCenter);
    row->addWidget(m_taskField, 1, Qt::AlignVCenter);
    row->addWidget(m_startButton, 0, Qt::AlignVCenter);
    return m_startCard;
}

QWidget* LHTimerSectionView::buildEntriesSection()
{
    auto* block = new QWidget;
    m_entriesTitle = new LHTrackingLabel(LHTheme::systemFont(10, QFont::DemiBold), LHTheme::textMuted(), block);
    m_todayTotalLabel = new LHTrackingLabel(LHMonospacedDigitFont(11, QFont::DemiBold), LHTheme::text(), block);
    m_todayTotalLabel->setAlignment(Qt::AlignTrailing);

    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(8);
    heading->addWidget(m_entriesTitle, 0, Qt::AlignVCenter);
    heading->addStretch(1);
    heading->addWidget(m_todayTotalLabel, 0, Qt::AlignVCenter);

    m_entriesStack = new QVBoxLayout;
    m_entriesStack->setContentsMargins(0, 0, 0, 0);
    m_entriesStack->setSpacing(4);

    // Opens the process's shared history controller, which reloads before it shows its window.
    m_historyButton = LHMakeTrackingButton(QString(), LHButton::Plain, "calendar", 190, 26, [](LHButton*) {
        LHHistoryWindowController::shared().present();
    });
    m_historyButton->setParent(block);

    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(heading);
    layout->addSpacing(6);
    layout->addLayout(m_entriesStack);
    layout->addSpacing(6);
    layout->addWidget(m_historyButton, 0, Qt::AlignLeading);
    return block;
}

// Walks the running stack in layout order; items that are not running rows are skipped by the
// cast.
QList<LHRunningRowView*> LHTimerSectionView::runningRows() const
{
    QList<LHRunningRowView*> rows;
    for (int i = 0; i < m_runningStack->count(); ++i) {
        if (auto* row = dynamic_cast<LHRunningRowView*>(m_runningStack->itemAt(i)->widget()))
            rows.append(row);
    }
    return rows;
}

// Running rows come first, then the picker, so the picker's open-entry markers follow the same
// tracker state as the cards.
void LHTimerSectionView::refresh()
{
    rebuildRunningRows(m_tracker.currentEntries());
    rebuildProjectPicker();
    m_startButton->setTitle(L("timer.start"));
    m_taskField->setPlaceholderText(L("timer.taskPlaceholder"));
    m_historyButton->setTitle(L("timer.history"));
    m_entriesTitle->setText(L("timer.todayEntries").toUpper());
    // One moment for the total and the list, so both follow the same day around midnight.
    const QDateTime now = LHClock::now();
    m_todayTotalLabel->setText(
        LHLocalizedFormat(QStringLiteral("timer.todayTotal"),
                          {LHTimeEntry::shortStringFromInterval(m_tracker.totalForDay(now))}));
    rebuildEntriesForDay(now);
}

// Rows are rebuilt all together unless every row matches its entry by identity and by paused
// state, position by position; for example, if the second of two entries became paused since the
// last refresh, both rows are made again, while an unchanged list only gets new clock texts.
void LHTimerSectionView::rebuildRunningRows(const QList<LHTimeEntryRef>& entries)
{
    const QList<LHRunningRowView*> rows = runningRows();
    bool same = rows.size() == entries.size();
    // A row is kept only for the very entry it was built for, in the state it was built with: its
    // buttons act on that entry and that state.
    for (int i = 0; same && i < rows.size(); ++i)
        same = rows[i]->entry() == entries[i] && rows[i]->builtPaused() == entries[i]->isPaused();
    if (same) {
        for (int i = 0; i < rows.size(); ++i)
            rows[i]->clockLabel()->setText(LHTimeEntry::clockStringFromInterval(entries[i]->duration()));
        return;
    }
    for (LHRunningRowView* row : rows) {
        m_runningStack->removeWidget(row);
        // The click that led here may come from this row's own button.
        row->hide();
        // The row leaves the layout and the screen at once, but its deletion waits for the event
        // loop, after any button callback that is running has returned.
        row->deleteLater();
    }
    for (const LHTimeEntryRef& entry : entries)
        m_runningStack->addWidget(new LHRunningRowView(entry, m_tracker));
}

// The current item's key and whether it is the new-project item are read before the list can be
// cleared, because clearing drops the selection.
void LHTimerSectionView::rebuildProjectPicker()
{
    const int current = m_projectPicker->currentIndex();
    const QVariant selectedKey = current >= 0 ? m_projectPicker->itemData(current, LHProjectPicker::kKeyRole) : QVariant();
    const bool newProjectSelected =
        current >= 0 && m_projectPicker->itemData(current, LHProjectPicker::kTagRole).toInt() == LHProjectPicker::kNewProjectItem;

    QList<PickerItem> wanted;
    for (const LHTrackableProjectRef& project : m_tracker.allProjects()) {
        const QString name = orEmpty(project->name);
        const QString title = m_tracker.currentEntryForProjectKey(project->key)
                                  ? LHFormat(QStringLiteral("%@ \u25CF"), {name})
                                  : name;
        wanted.append({title, project->key});
    }

    // The list is made again only when it changed: an open list is not torn down under the user.
    QStringList signature;
    for (const PickerItem& item : wanted)
        signature << item.title << item.key;
    // The item count adds the separator and the new-project item, so three projects give five
    // items; a count that differs from that also forces a rebuild.
    if (signature != m_pickerSignature || m_projectPicker->count() != wanted.size() + 2) {
        m_pickerSignature = signature;
        // Clearing and refilling would otherwise emit index changes for every step.
        const QSignalBlocker quiet(m_projectPicker);
        m_projectPicker->clear();
        for (const PickerItem& item : wanted) {
            m_projectPicker->addItem(item.title);
            const int index = m_projectPicker->count() - 1;
            m_projectPicker->setItemData(index, item.key, LHProjectPicker::kKeyRole);
            m_projectPicker->setItemData(index, LHProjectPicker::kProjectItem, LHProjectPicker::kTagRole);
        }
        m_projectPicker->insertSeparator(m_projectPicker->count());
        m_projectPicker->addItem(L("timer.newProject"));
        m_projectPicker->setItemData(m_projectPicker->count() - 1, LHProjectPicker::kNewProjectItem,
                                     LHProjectPicker::kTagRole);
    }

    // The selection is restored with signals blocked too, so putting back the old choice is not
    // seen as a user's pick.
    const QSignalBlocker quiet(m_projectPicker);
    if (newProjectSelected) {
        m_projectPicker->setCurrentIndex(m_projectPicker->count() - 1);
        m_sceltaPersa = false;
        return;
    }
    // Only project items hold a string under kKeyRole; no selection, the separator and the
    // new-project item give a non-string variant and fall through.
    if (selectedKey.typeId() == QMetaType::QString) {
        const int index = m_projectPicker->findData(selectedKey, LHProjectPicker::kKeyRole);
        if (index >= 0) {
            m_projectPicker->setCurrentIndex(index);
            m_sceltaPersa = false;
            return;
        }
        // The chosen project is gone: no other project is chosen in its place.
        m_projectPicker->setCurrentIndex(-1);
        m_sceltaPersa = true;
        return;
    }
    // While m_sceltaPersa stays set, later rebuilds keep the picker empty instead of falling back
    // to the first item; it is cleared again when a project or the new-project item is chosen.
    if (m_sceltaPersa) {
        m_projectPicker->setCurrentIndex(-1);
        return;
    }
    m_projectPicker->setCurrentIndex(0);
}

void LHTimerSectionView::startFromPicker()
{
    // The storage check comes first, so neither the prompt for a new project nor a start is
    // attempted while nothing can be recorded.
    if (!m_tracker.canRecord()) {
        explainStorageUnusable();
        return;
    }
    const int current = m_projectPicker->currentIndex();
    if (current >= 0 &&
        m_projectPicker->itemData(current, LHProjectPicker::kTagRole).toInt() == LHProjectPicker::kNewProjectItem) {
        promptForCustomProject();
        return;
    }
    LHTrackableProjectRef project;
    // The key is looked up among the tracker's current projects rather than trusted from the
    // picker, since the project may have gone since the list was built.
    const QVariant key = current >= 0 ? m_projectPicker->itemData(current, LHProjectPicker::kKeyRole) : QVariant();
    if (key.typeId() == QMetaType::QString) {
        for (const LHTrackableProjectRef& candidate : m_tracker.allProjects()) {
            if (candidate->key == key.toString()) {
                project = candidate;
                break;
            }
        }
    }
    if (!project) {
        // A missing project beeps and rebuilds the picker, which then shows no choice and sets
        // m_sceltaPersa, rather than starting anything.
        beep();
        rebuildProjectPicker();
        return;
    }
    // The task is read before the field is cleared, and a null text is passed as an empty string.
    const QString task = m_taskField->text();
    m_taskField->clear();
    m_tracker.startProject(project, task.isNull() ? QStringLiteral("") : task);
}

// The dialog's first button is the add button, so a chosen index of 0 means add; cancelling or
// closing the dialog adds nothing.
void LHTimerSectionView::promptForCustomProject()
{
    LHAlertContent content;
    content.style = LHAlertContent::Style::Informational;
    content.title = L("timer.newProject.title");
    content.informativeText = L("timer.newProject.body");
    content.buttons = {L("timer.newProject.add"), L("btn.cancel")};
    QMessageBox* box = LHAlerts::make(content);
    auto* field = new QLineEdit(box);
    field->setFixedSize(260, 24);
    field->setPlaceholderText(L("timer.newProject.placeholder"));
    // The name goes under the text, above the buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addWidget(field, grid->rowCount(), 1, 1, grid->columnCount() - 1);
    // Focus is given once the event loop runs, after the modal box is shown, so typing goes
    // straight into the name field.
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
    LHAlerts::runner()->runModal(box);
    const bool add = LHAlerts::chosenButton(box) == 0;
    // The name is read before the box is deleted, since the field is the box's child and goes with
    // it.
    const QString name = field->text();
    delete box;
    if (!add)
        return;
    const LHTrackableProjectRef project = m_tracker.addCustomProjectNamed(name);
    // The picker is refreshed first so the new project's item exists when it is selected by key.
    refresh();
    if (project)
        selectItemWithKey(project->key);
}

// A key that is not listed changes neither the selection nor m_sceltaPersa.
void LHTimerSectionView::selectItemWithKey(const QString& key)
{
    const int index = m_projectPicker->findData(key, LHProjectPicker::kKeyRole);
    if (index >= 0) {
        m_projectPicker->setCurrentIndex(index);
        m_sceltaPersa = false;
    }
}

void LHTimerSectionView::explainStorageUnusable()
{
    // An empty path is shown as an em dash; a real path is wrapped as left-to-right text so it
    // reads correctly in a right-to-left interface.
    const QString path = m_tracker.storageProblemPath();
    LHAlertContent content;
    content.style = LHAlertContent::Style::Warning;
    content.title = L("tracker.unusable.title");
    content.informativeText = LHLocalizedFormat(QStringLiteral("tracker.unusable.body"),
                                                {path.isEmpty() ? QStringLiteral("\u2014") : LHLeftToRightText(path)});
    LHAlerts::runModal(content);
}

void LHTimerSectionView::rebuildEntriesForDay(const QDateTime& day)
{
    const QList<LHTimeEntryRef> entries = m_tracker.entriesForDay(day);
    // One formatter for both the signature and the rows, so the texts compared are the texts
    // shown.
    const LHDateFormatter formatter = timeFormatter();
    // The list holds closed entries only, so the once-a-second refresh of a running timer mostly
    // finds it unchanged: the rows are made again only when a text in them would differ.
    QStringList signature;
    if (entries.isEmpty())
        signature << L("timer.noEntries");
    for (const LHTimeEntryRef& entry : entries)
        signature << LHEntryRowView::titleForEntry(*entry) << LHTimeEntry::shortStringFromInterval(entry->duration())
                  << LHEntryRowView::rangeForEntry(*entry, formatter);
    // An empty stack is always filled, so the first call builds the list even before any signature
    // has been stored.
    if (signature == m_entriesSignature && m_entriesStack->count() > 0)
        return;
    m_entriesSignature = signature;

    // Each layout item is deleted at once, and its widget is hidden and deleted later, so a widget
    // whose event is being handled is not freed under it.
    while (QLayoutItem* item = m_entriesStack->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (entries.isEmpty()) {
        // Made without a parent; adding it to the stack's layout reparents it into the section.
        auto* none = new LHTrackingLabel(LHTheme::fontSmall(), LHTheme::textMuted());
        none->setText(L("timer.noEntries"));
        m_entriesStack->addWidget(none);
        return;
    }
    for (const LHTimeEntryRef& entry : entries)
        m_entriesStack->addWidget(rowForEntry(*entry, formatter));
}

// An empty function restores the real system beep.
void LHTimerSectionView::setBeepForTesting(std::function<void()> hook)
{
    beepHook() = std::move(hook);
}

// The caller takes ownership of the returned row, usually by adding it to a layout.
LHEntryRowView* LHTimerSectionView::rowForEntry(const LHTimeEntry& entry, const LHDateFormatter& formatter,
                                                double trailingInset)
{
    return new LHEntryRowView(entry, formatter, trailingInset);
}

LHDateFormatter LHTimerSectionView::timeFormatter()
{
    // The locale's short time format, without seconds where a locale's short style has them.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // Strips the seconds field with the separator before it: "HH:mm:ss" becomes "HH:mm" and
    // "h:mm:ss AP" becomes "h:mm AP"; formats without seconds pass through unchanged.
    format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    // The time of day where the user is, whatever zone the moment was made in.
    return [format](const QDateTime& moment) { return QLocale().toString(moment.toLocalTime().time(), format); };
}
