// The timer section (idle, running, paused, paused by the idle check) and the history window with a
// few days, totals and commit lines, also right to left.
#include "LHGallery.h"

#include "foundation/LHTheme.h"
#include "tracking/LHClock.h"
#include "tracking/LHGitLog.h"
#include "tracking/LHProjectSources.h"
#include "tracking/LHTracker.h"
#include "tracking/ui/LHHistoryWindowController.h"
#include "tracking/ui/LHTimerSectionView.h"

#include <QDir>
#include <QGuiApplication>
#include <QListWidget>
#include <QPalette>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

namespace {

QDateTime at(int hour, int minute, int dayOffset = 0)
{
    // A local time on one fixed day. A dayOffset of -1 is the day before, so at(15, 0, -1) is
    // 15:00 that day.
    return QDateTime(QDate(2026, 5, 13).addDays(dayOffset), QTime(hour, minute), Qt::LocalTime);
}

class SteadyIdle final : public LHIdleSource {
public:
    // Reports the same idle seconds on every call, so any idle check sees a constant value.
    explicit SteadyIdle(double seconds) : m_seconds(seconds) {}
    double idleSeconds() override { return m_seconds; }

private:
    double m_seconds;
};

// A tracker over its own time sheet in a temporary folder, on a clock that stands at `now`; the
// projects are two folders of the projects root (one a git repository with commits) and a name of
// the user's. It lives as long as `owner`.
struct GalleryTracking {
    // Holds the projects folder and the time sheet. It is declared before tracker, so members are
    // destroyed in reverse order and the tracker goes first, while its files still exist.
    QTemporaryDir dir;
    std::unique_ptr<LHTracker> tracker;
};

void gitIn(const QString& folder, const QStringList& args, const QDateTime& when = {})
{
    QProcess git;
    git.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An invalid (default) time leaves the environment as it is. A valid one sets both the author
    // and the committer date, so commits carry gallery times rather than now.
    if (when.isValid()) {
        env.insert(QStringLiteral("GIT_AUTHOR_DATE"), when.toString(Qt::ISODate));
        env.insert(QStringLiteral("GIT_COMMITTER_DATE"), when.toString(Qt::ISODate));
    }
    git.setProcessEnvironment(env);
    git.start(QStringLiteral("git"), args);
    // Waits at most 10 seconds per git command.
    git.waitForFinished(10000);
}

LHTracker& makeTracking(QObject* owner, const QDateTime& now, double idleSeconds = 0)
{
    auto* state = new GalleryTracking;
    const QString root = state->dir.path() + QStringLiteral("/projects");
    QDir().mkpath(root + QStringLiteral("/blog"));
    QDir().mkpath(root + QStringLiteral("/shop"));
    const QString shop = root + QStringLiteral("/shop");
    gitIn(shop, {"init", "-q", "-b", "main"});
    gitIn(shop, {"config", "user.name", "Ada"});
    gitIn(shop, {"config", "user.email", "ada@example.invalid"});
    gitIn(shop, {"commit", "-q", "--allow-empty", "-m", "Round cart totals to cents"}, at(10, 40));
    gitIn(shop, {"commit", "-q", "--allow-empty", "-m", "Keep <b>markup</b> in subjects as text"}, at(16, 12));

    // The clock, the project sources and the store path are all set before the tracker is
    // constructed, so it sees them from the start.
    LHClock::setForTesting([now] { return now; });
    // No hosts; the folders are blog and shop under the temporary projects root.
    LHProjectSources::setForTesting({[] { return QList<LHVirtualHost>(); },
                                     [] { return QStringList({QStringLiteral("blog"), QStringLiteral("shop")}); },
                                     [root] { return root; }});
    qputenv("NORBA_TRACKER_STORE", (state->dir.path() + QStringLiteral("/timesheet.json")).toUtf8());
    LHTracker::Hooks hooks = LHTracker::inertHooks();
    hooks.idleSource = std::make_shared<SteadyIdle>(idleSeconds);
    state->tracker = std::make_unique<LHTracker>(hooks);
    // Deleting the state destroys the tracker and then removes the temporary folder; the clock is
    // reset after.
    QObject::connect(owner, &QObject::destroyed, [state] {
        delete state;
        LHClock::setForTesting({});
    });
    state->tracker->addCustomProjectNamed(QStringLiteral("Client calls"));
    return *state->tracker;
}

LHTrackableProjectRef projectNamed(LHTracker& tracker, const QString& name)
{
    // A linear search by name; nullptr if no project matches.
    for (const LHTrackableProjectRef& project : tracker.allProjects()) {
        if (project->name == name)
            return project;
    }
    return nullptr;
}

// Three entries on the day itself: shop 9:00–10:45 and 14:00–16:25, totalling 4:10, and blog
// 11:30–12:10, 40 minutes. One entry on the day before and a long blog task three days before.
void bookDay(LHTracker& tracker)
{
    tracker.addEntryForProject(projectNamed(tracker, QStringLiteral("shop")), QStringLiteral("Cart totals"), at(9, 0),
                               at(10, 45));
    tracker.addEntryForProject(projectNamed(tracker, QStringLiteral("blog")), QString(), at(11, 30), at(12, 10));
    tracker.addEntryForProject(projectNamed(tracker, QStringLiteral("shop")), QStringLiteral("Checkout page"),
                               at(14, 0), at(16, 25));
    tracker.addEntryForProject(projectNamed(tracker, QStringLiteral("Client calls")), QStringLiteral("Weekly review"),
                               at(15, 0, -1), at(16, 5, -1));
    tracker.addEntryForProject(projectNamed(tracker, QStringLiteral("blog")), QStringLiteral("Draft a long article about caching that does not fit"),
                               at(9, 10, -3), at(12, 0, -3));
}

// The section in a panel of the main window's width and colour.
QWidget* makeSection(int state)
{
    auto* panel = new QWidget;
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, LHTheme::bg());
    panel->setPalette(palette);
    // Idle (state 0) needs only 210 pixels, the other states 380.
    panel->resize(576, state == 0 ? 210 : 380);
    // State 3 reports 700 idle seconds, so checkIdle below sees that value; every other state
    // reports 0.
    LHTracker& tracker = makeTracking(panel, at(17, 4), state == 3 ? 700 : 0);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(22, 12, 22, 12);
    if (state != 0) {
        tracker.addEntryForProject(projectNamed(tracker, QStringLiteral("shop")), QStringLiteral("Checkout page"),
                                   at(14, 0), at(16, 25));
        // The clock is moved before each start, so blog starts at 15:10 and shop at 16:30, then it
        // returns to 17:04.
        LHClock::setForTesting([] { return at(15, 10); });
        tracker.startProject(projectNamed(tracker, QStringLiteral("blog")), QString());
        LHClock::setForTesting([] { return at(16, 30); });
        tracker.startProject(projectNamed(tracker, QStringLiteral("shop")), QStringLiteral("Shipping rules"));
        LHClock::setForTesting([] { return at(17, 4); });
        if (state == 2)
            tracker.pauseEntry(tracker.currentEntries().value(0));
        if (state == 3)
            tracker.checkIdle();
    }
    auto* section = new LHTimerSectionView(&tracker);
    column->addWidget(section);
    column->addStretch(1);
    return panel;
}

QWidget* makeHistory()
{
    // A plain QObject owns the tracking state. Reparenting it to the window below ties the
    // tracker's life to the window's.
    auto* holder = new QObject;
    LHTracker& tracker = makeTracking(holder, at(17, 4));
    bookDay(tracker);
    LHClock::setForTesting([] { return at(16, 40); });
    // Started at 16:40 and viewed at 17:04, so the history shows an entry running for 24 minutes.
    tracker.startProject(projectNamed(tracker, QStringLiteral("blog")), QStringLiteral("Comments"));
    LHClock::setForTesting([] { return at(17, 4); });
    auto* controller = new LHHistoryWindowController(&tracker);
    QWidget* window = controller->window();
    // The window takes the controller and the tracker with it.
    holder->setParent(window);
    controller->setParent(window);
    controller->reload();
    return window;
}

QWidget* rightToLeft(const std::function<QWidget*()>& make)
{
    // Restored to left to right, not to the earlier direction, when the widget is destroyed.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QWidget* widget = make();
    QObject::connect(widget, &QObject::destroyed, [] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    return widget;
}

}  // namespace

LH_GALLERY_VIEW("timer-section-idle", [] { return makeSection(0); });
LH_GALLERY_VIEW("timer-section-running", [] { return makeSection(1); });
LH_GALLERY_VIEW("timer-section-paused", [] { return makeSection(2); });
LH_GALLERY_VIEW("timer-section-autopaused", [] { return makeSection(3); });
LH_GALLERY_VIEW("timer-section-running-rtl", [] { return rightToLeft([] { return makeSection(2); }); });
LH_GALLERY_VIEW("history-window", makeHistory);
LH_GALLERY_VIEW("history-window-rtl", [] { return rightToLeft(makeHistory); });
