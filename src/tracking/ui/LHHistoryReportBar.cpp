// The history window's report bar: a period and a project (or all projects), the total and count
// they cover, the plain-text report to the clipboard and the CSV report through a save panel.
#include "tracking/ui/LHHistoryWindowController.h"

#include "foundation/LHLayoutDirection.h"
#include "foundation/LHTheme.h"
#include "foundation/ui/LHAlerts.h"
#include "foundation/ui/LHButton.h"
#include "platform/LHStrings.h"
#include "tracking/LHClock.h"
#include "tracking/LHReport.h"
#include "tracking/LHTracker.h"
#include "tracking/ui/LHTimerSectionView.h"
#include "tracking/ui/LHTrackingLabel.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <QTimer>

namespace {

// Number of report periods; the codes 0 to 4 name the period picker's items, so a picker index is
// also a period code.
constexpr int kPeriodCount = 5;

QString L(const char* key)
{
    return LHLocalized(QString::fromLatin1(key));
}

// Holds the panel given to setSavePanelForTesting, made on first use; while it is empty, saveCSV
// falls back to runSavePanel.
LHHistoryWindowController::SavePanel& savePanelHook()
{
    static LHHistoryWindowController::SavePanel panel;
    return panel;
}

// The real save panel: window-modal on the history window, comma-separated text only.
void runSavePanel(QWidget* host, const QString& suggestedName, std::function<void(QString)> done)
{
    // The host owns the dialog and WA_DeleteOnClose frees it once closed; open() returns at once,
    // so the result comes only through fileSelected.
    auto* dialog = new QFileDialog(host);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setMimeTypeFilters({QStringLiteral("text/csv")});
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->selectFile(suggestedName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // done is moved into the slot so it outlives this call; cancelling emits no fileSelected, so
    // done is then never called, and an empty path is not passed on either.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done = std::move(done)](const QString& path) {
        if (!path.isEmpty())
            done(path);
    });
    dialog->open();
}

}  // namespace

// Stores the pickers, the summary label and the buttons in members that rebuildReportPickers,
// updateReportTotal and the report actions dereference, so this must run before any of them; the
// buttons' titles are left empty until rebuildReportPickers sets them.
QWidget* LHHistoryWindowController::buildReportBar()
{
    // The bar looks like the timer section's cards: the surface colour, rounded, a thin border.
    auto* bar = new LHTimerCard;
    bar->setFixedHeight(kReportBarHeight);

    m_periodPicker = new QComboBox(bar);
    m_periodPicker->setMinimumWidth(150);
    m_projectPicker = new QComboBox(bar);
    m_projectPicker->setMinimumWidth(160);
    // Only the user's own picks count as a change of choice.
    connect(m_periodPicker, &QComboBox::activated, this, [this] { reportSelectionChanged(m_periodPicker); });
    connect(m_projectPicker, &QComboBox::activated, this, [this] { reportSelectionChanged(m_projectPicker); });

    m_reportTotalLabel = new LHTrackingLabel(LHMonospacedDigitFont(13, QFont::Bold), LHTheme::accent(), bar);
    // The summary takes the room the pickers and buttons leave, and is cut short only past that.
    m_reportTotalLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_clipboardButton = LHMakeTrackingButton(QString(), LHButton::Primary, "doc.on.doc", 190, 30, [this](LHButton*) { copyReport(); });
    m_csvButton = LHMakeTrackingButton(QString(), LHButton::Secondary, "tablecells", 100, 30, [this](LHButton*) { saveCSV(); });
    // Reparented so the bar owns the buttons along with the other controls.
    m_clipboardButton->setParent(bar);
    m_csvButton->setParent(bar);

    // Leading to trailing: period, project, the summary (the only stretching item), CSV, copy.
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(0);
    row->addWidget(m_periodPicker, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(m_projectPicker, 0, Qt::AlignVCenter);
    row->addSpacing(14);
    row->addWidget(m_reportTotalLabel, 1, Qt::AlignVCenter);
    row->addSpacing(10);
    row->addWidget(m_csvButton, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(m_clipboardButton, 0, Qt::AlignVCenter);
    return bar;
}

// Each picker is refilled with its signals blocked, so these changes never reach
// reportSelectionChanged; the inner scope ends the period blocker before the project picker is
// touched.
void LHHistoryWindowController::rebuildReportPickers()
{
    {
        const QSignalBlocker quiet(m_periodPicker);
        // Read before any clear(), which would reset the index to -1.
        const int remembered = m_periodPicker->currentIndex();
        QStringList names;
        for (long code = 0; code < kPeriodCount; ++code)
            names.append(LHReport::nameForPeriod(code));
        QStringList shown;
        for (int i = 0; i < m_periodPicker->count(); ++i)
            shown.append(m_periodPicker->itemText(i));
        // Made again only when the names changed: an open list is not torn down under the user.
        if (shown != names) {
            m_periodPicker->clear();
            m_periodPicker->addItems(names);
        }
        // A picker never filled before reports -1, which the clamp turns into 0, the first period.
        m_periodPicker->setCurrentIndex(std::clamp(remembered, 0, kPeriodCount - 1));
    }

    const QSignalBlocker quiet(m_projectPicker);
    const QString rememberedKey = selectedProjectKey();
    // Built to match what the picker shows: the all-projects text, then name and key for each
    // project; with two projects that is five strings, against item 0's text plus each later
    // item's text and data.
    QStringList signature{L("report.allProjects")};
    const QList<LHTrackableProjectRef> projects = m_tracker.allProjects();
    for (const LHTrackableProjectRef& project : projects)
        signature << (project->name.isNull() ? QStringLiteral("") : project->name) << project->key;
    QStringList shown;
    for (int i = 0; i < m_projectPicker->count(); ++i) {
        shown << m_projectPicker->itemText(i);
        if (i > 0)
            shown << m_projectPicker->itemData(i).toString();
    }
    // The items are made again only when they changed: an open list is not torn down under the user.
    if (shown != signature) {
        m_projectPicker->clear();
        m_projectPicker->addItem(L("report.allProjects"));
        for (const LHTrackableProjectRef& project : projects)
            m_projectPicker->addItem(project->name.isNull() ? QStringLiteral("") : project->name, project->key);
    }
    // A chosen project is found again by key; if it is gone the picker shows nothing and the
    // choice stays lost. With no key, a lost choice keeps the empty selection until the user
    // picks, otherwise all projects is chosen.
    if (!rememberedKey.isNull()) {
        const int index = m_projectPicker->findData(rememberedKey);
        m_projectPicker->setCurrentIndex(index);
        // A project that is gone is not replaced by another choice.
        m_reportChoiceLost = index < 0;
    } else if (m_reportChoiceLost) {
        m_projectPicker->setCurrentIndex(-1);
    } else {
        m_projectPicker->setCurrentIndex(0);
    }

    // Titles are set on every rebuild from the current localized strings.
    m_clipboardButton->setTitle(L("report.copy"));
    m_csvButton->setTitle(L("report.csv"));
    updateReportTotal();
}

long LHHistoryWindowController::selectedPeriod() const
{
    const int index = m_periodPicker->currentIndex();
    // No selection (-1) and index 0 both give period 0; any other index is the period code.
    return index < 1 ? 0 : index;
}

// Item 0 carries no data, so all projects and no selection both give a null key;
// m_reportChoiceLost and currentIndex tell them apart.
QString LHHistoryWindowController::selectedProjectKey() const
{
    const int index = m_projectPicker->currentIndex();
    if (index < 0)
        return QString();
    const QVariant key = m_projectPicker->itemData(index);
    return key.typeId() == QMetaType::QString ? key.toString() : QString();
}

QString LHHistoryWindowController::selectedProjectName() const
{
    // Null for all projects, which suggestedReportName turns into the all-projects base name.
    return selectedProjectKey().isNull() ? QString() : m_projectPicker->currentText();
}

void LHHistoryWindowController::reportSelectionChanged(QComboBox* sender)
{
    // Any item the user picks, all projects included, ends the lost state.
    if (sender == m_projectPicker && m_projectPicker->currentIndex() >= 0)
        m_reportChoiceLost = false;
    updateReportTotal();
}

// An empty selection also counts as lost, so both buttons are disabled whenever no item is chosen;
// otherwise they are enabled only when the choice covers at least one entry.
void LHHistoryWindowController::updateReportTotal()
{
    if (m_projectPicker->currentIndex() < 0)
        m_reportChoiceLost = true;
    if (m_reportChoiceLost) {
        m_reportTotalLabel->setText(L("report.projectGone"));
        m_clipboardButton->setEnabled(false);
        m_csvButton->setEnabled(false);
        return;
    }
    const long period = selectedPeriod();
    const QString key = selectedProjectKey();
    const double total = LHReport::totalForPeriod(period, key, m_tracker);
    const qsizetype count = LHReport::entriesForPeriod(period, key, m_tracker).size();
    m_reportTotalLabel->setText(LHLocalizedFormat(QStringLiteral("report.summary"),
                                                  {LHTimeEntry::shortStringFromInterval(total), qint64(count)}));
    m_clipboardButton->setEnabled(count > 0);
    m_csvButton->setEnabled(count > 0);
}

void LHHistoryWindowController::copyReport()
{
    if (m_reportChoiceLost)
        return;
    const QString text = LHReport::plainTextReportForPeriod(selectedPeriod(), selectedProjectKey(),
                                                            selectedProjectName(), m_tracker);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    // The previous title comes back after kCopiedFeedbackMilliseconds; the QPointer keeps a button
    // deleted meanwhile from being touched, and the timer dies with the controller.
    const QString previous = m_clipboardButton->title();
    m_clipboardButton->setTitle(L("report.copied"));
    const QPointer<LHButton> button(m_clipboardButton);
    QTimer::singleShot(kCopiedFeedbackMilliseconds, this, [button, previous] {
        if (button)
            button->setTitle(previous);
    });
}

QString LHHistoryWindowController::suggestedReportName(const QString& projectName, const QDateTime& today)
{
    // A slash would split the name into folders, so "web/api" gives "web-api-" plus the date and
    // ".csv".
    QString base = projectName.isNull() ? QStringLiteral("all-projects") : projectName;
    base.replace(QLatin1Char('/'), QLatin1Char('-'));
    // A fixed locale rather than the user's, so the date's digits and pattern in the file name do
    // not follow the user's settings.
    const QString date = QLocale(QStringLiteral("en_US_POSIX")).toString(today.toLocalTime().date(), QStringLiteral("yyyy-MM-dd"));
    return LHFormat(QStringLiteral("%@-%@.csv"), {base, date});
}

void LHHistoryWindowController::saveCSV()
{
    if (m_reportChoiceLost)
        return;
    const QString suggested = suggestedReportName(selectedProjectName(), LHClock::now());
    // The choice as it is now: reloads while the panel is up may change the pickers.
    const long period = selectedPeriod();
    const QString key = selectedProjectKey();
    const QPointer<LHHistoryWindowController> self(this);
    // The test hook when one is set, otherwise the real dialog.
    const SavePanel& panel = savePanelHook() ? savePanelHook() : SavePanel(runSavePanel);
    // The panel may answer after the controller is gone, hence the self check; the CSV is built at
    // save time, from the period and key captured when the panel opened.
    panel(m_window, suggested, [self, period, key](const QString& path) {
        if (!self)
            return;
        const QString csv = LHReport::csvReportForPeriod(period, key, self->m_tracker);
        // A failed write raises a warning sheet giving the path and the error's description, each
        // kept left to right.
        if (const std::optional<LHError> error = LHReport::writeCsvReport(csv, path)) {
            // The user asked for a file: one that was not written is said so, not passed over.
            LHAlertContent content;
            content.style = LHAlertContent::Style::Warning;
            content.title = L("report.csvFailed");
            content.informativeText =
                LHFormat(QStringLiteral("%@\n%@"), {LHLeftToRightText(path), LHLeftToRightText(error->description)});
            LHAlerts::beginSheet(content, self->m_window, {});
        }
    });
}

void LHHistoryWindowController::setSavePanelForTesting(SavePanel panel)
{
    // Passing an empty function brings back the real save panel.
    savePanelHook() = std::move(panel);
}
