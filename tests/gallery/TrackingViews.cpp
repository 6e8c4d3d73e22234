// Views of time tracking: entry rows (closed, open, long, with room for controls), the entry
// editor adding and editing, a day's entries with its totals and commit lines, also right to left.
#include "LHGallery.h"

#include "foundation/LHTheme.h"
#include "tracking/LHClock.h"
#include "tracking/LHProjectSources.h"
#include "tracking/LHTracker.h"
#include "tracking/ui/LHEntryEditor.h"
#include "tracking/ui/LHHistoryDaySummary.h"
#include "tracking/ui/LHTimerSectionView.h"

#include <QDateTimeEdit>
#include <QDialog>
#include <QLineEdit>
#include <QTemporaryDir>

#include <QGuiApplication>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// A panel in the window background colour.
class GalleryPanel : public QWidget {
public:
    GalleryPanel()
    {
        // Filled with the theme background so the rows are seen on the window's colour.
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, LHTheme::bg());
        setPalette(palette);
    }
};

QDateTime galleryTime(int hour, int minute, int dayOffset = 0)
{
    // Same fixed day as the timer gallery's times; a negative dayOffset goes back in days.
    return QDateTime(QDate(2026, 5, 13).addDays(dayOffset), QTime(hour, minute), Qt::LocalTime);
}

LHTimeEntry galleryEntry(const QString& task, const QString& name, const QDateTime& start, const QDateTime& end)
{
    LHTimeEntry entry;
    // The key is "custom:" plus the name, so galleryEntry(…, "shop", …) gets "custom:shop".
    entry.setProjectKey(QStringLiteral("custom:") + name);
    entry.setProjectName(name);
    entry.setTask(task);
    entry.setStartDate(start);
    entry.setEndDate(end);
    return entry;
}

QWidget* makeEntryRows()
{
    auto* panel = new GalleryPanel;
    panel->resize(360, 200);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    const auto formatter = LHTimerSectionView::timeFormatter();
    column->addWidget(LHTimerSectionView::rowForEntry(
        galleryEntry(QStringLiteral("Checkout page"), QStringLiteral("shop"), galleryTime(9, 5), galleryTime(11, 40)),
        formatter));
    // Runs from 23:30 the day before to 0:45, which is 1:15 across midnight.
    column->addWidget(LHTimerSectionView::rowForEntry(
        galleryEntry(QString(), QStringLiteral("blog"), galleryTime(23, 30, -1), galleryTime(0, 45)), formatter));
    // An open entry: "…" for its end.
    LHClock::setForTesting([] { return galleryTime(15, 12); });
    column->addWidget(LHTimerSectionView::rowForEntry(
        galleryEntry(QStringLiteral("<b>Markup stays text</b>"), QStringLiteral("api"), galleryTime(14, 0), QDateTime()),
        formatter));
    LHClock::setForTesting({});
    // The history window's inset, with room left for its buttons.
    column->addWidget(LHTimerSectionView::rowForEntry(
        galleryEntry(QStringLiteral("A very long task description that has to be cut short somewhere"),
                     QStringLiteral("intranet"), galleryTime(12, 0), galleryTime(13, 15)),
        formatter, 64));
    column->addStretch();
    return panel;
}

// A tracker over a time sheet in a temporary folder, with two folders and a name of its own to
// choose from; it never ticks.
LHTracker& galleryTracker()
{
    // Built once on first call: the store path and the project sources are set before
    // construction, so "Client calls" is added only once and every editor shares this tracker.
    static QTemporaryDir dir;
    static LHTracker* tracker = [] {
        qputenv("NORBA_TRACKER_STORE", (dir.path() + QStringLiteral("/timesheet.json")).toUtf8());
        LHProjectSources::setForTesting({[] { return QList<LHVirtualHost>(); },
                                         [] { return QStringList({QStringLiteral("blog"), QStringLiteral("shop")}); },
                                         [] { return dir.path(); }});
        auto* made = new LHTracker(LHTracker::inertHooks());
        made->addCustomProjectNamed(QStringLiteral("Client calls"));
        return made;
    }();
    return *tracker;
}

// The sheet alone; its hidden parent window goes with it.
QWidget* sheetOf(LHEntryEditor* editor, QWidget* window)
{
    QDialog* sheet = editor->sheet();
    // When the sheet is destroyed, its hidden parent window is deleted later, so the gallery need
    // only destroy the sheet.
    QObject::connect(sheet, &QObject::destroyed, window, &QObject::deleteLater);
    return sheet;
}

QWidget* makeEntryEditorAdding()
{
    auto* window = new QWidget;
    // The editor reads 16:47 as now while it is built; the day passed in starts at midnight.
    LHClock::setForTesting([] { return galleryTime(16, 47); });
    LHEntryEditor* editor = LHEntryEditor::addEntryOnDay(galleryTime(0, 0), window, {}, &galleryTracker());
    LHClock::setForTesting({});
    return sheetOf(editor, window);
}

// Editing an entry whose project is gone, with a range that ends before it starts.
QWidget* makeEntryEditorEditing()
{
    auto* window = new QWidget;
    auto entry = std::make_shared<LHTimeEntry>(galleryEntry(QStringLiteral("Review <i>pull request</i>"),
                                                            QStringLiteral("old-site"), galleryTime(9, 0),
                                                            galleryTime(10, 30)));
    // Overwrites the "custom:old-site" key with a host key, so the entry names a project the
    // tracker does not list.
    entry->setProjectKey(QStringLiteral("vhost:8099"));
    LHEntryEditor* editor = LHEntryEditor::editEntry(entry, window, {}, &galleryTracker());
    // 8:45 is before the 9:00 start, giving the reversed range.
    editor->endPicker()->setDateTime(galleryTime(8, 45));
    return sheetOf(editor, window);
}

// A day as the history window's day pane lists it: its entries, then the time per project and
// the day's commits.
QWidget* makeDaySummary()
{
    auto* panel = new GalleryPanel;
    panel->resize(420, 330);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    // Listed newest first; shop totals 4:10 (2:25 plus 1:45) and blog 40 minutes.
    const QList<LHTimeEntryRef> entries = {
        std::make_shared<LHTimeEntry>(galleryEntry(QStringLiteral("Checkout page"), QStringLiteral("shop"),
                                                   galleryTime(14, 0), galleryTime(16, 25))),
        std::make_shared<LHTimeEntry>(galleryEntry(QString(), QStringLiteral("blog"), galleryTime(11, 30),
                                                   galleryTime(12, 10))),
        std::make_shared<LHTimeEntry>(galleryEntry(QStringLiteral("Cart totals"), QStringLiteral("shop"),
                                                   galleryTime(9, 0), galleryTime(10, 45))),
    };
    const auto formatter = LHTimerSectionView::timeFormatter();
    for (const LHTimeEntryRef& entry : entries)
        column->addWidget(LHTimerSectionView::rowForEntry(*entry, formatter, 64));
    LHHistoryDaySummary::buildProjectTotals(column, entries);
    // Builds one commit line from a hash, a project name, a subject and a time; the blog line
    // passes an empty subject.
    const auto line = [](const QString& hash, const QString& name, const QString& subject, const QDateTime& date) {
        LHHistoryDaySummary::CommitLine made;
        made.commit.shortHash = hash;
        made.commit.subject = subject;
        made.commit.date = date;
        made.projectName = name;
        return made;
    };
    LHHistoryDaySummary::appendCommitLines(
        column,
        {line(QStringLiteral("9f2c1ab"), QStringLiteral("shop"), QStringLiteral("Round cart totals to cents"), galleryTime(16, 12)),
         line(QStringLiteral("41d07e3"), QStringLiteral("blog"), QString(), galleryTime(12, 3)),
         line(QStringLiteral("c3a9910"), QStringLiteral("shop"),
              QStringLiteral("Keep <b>markup</b> in subjects as text, and cut a long subject at its end"),
              galleryTime(10, 40))},
        formatter);
    column->addStretch();
    return panel;
}

QWidget* rightToLeft(QWidget* (*make)())
{
    // As with the timer views, the direction goes back to left to right, not to the earlier value,
    // when the widget is destroyed.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QWidget* widget = make();
    QObject::connect(widget, &QObject::destroyed, [] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    return widget;
}

}  // namespace

LH_GALLERY_VIEW("entry-rows", makeEntryRows);
LH_GALLERY_VIEW("entry-rows-rtl", [] { return rightToLeft(makeEntryRows); });
LH_GALLERY_VIEW("entry-editor-add", makeEntryEditorAdding);
LH_GALLERY_VIEW("entry-editor-edit", makeEntryEditorEditing);
LH_GALLERY_VIEW("entry-editor-edit-rtl", [] { return rightToLeft(makeEntryEditorEditing); });
LH_GALLERY_VIEW("day-summary", makeDaySummary);
LH_GALLERY_VIEW("day-summary-rtl", [] { return rightToLeft(makeDaySummary); });
