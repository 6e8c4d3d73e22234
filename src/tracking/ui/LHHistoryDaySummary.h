#pragma once

#include "stack/git/LHCommit.h"
#include "tracking/LHTimeEntry.h"
#include "tracking/ui/LHEntryRowView.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

class LHTrackingLabel;
class QBoxLayout;

// The two summaries under a day's entries in the history window: time per project, largest
// first, and the day's git commits of those projects, newest first. Rebuilt at every filling of the
// day pane; nothing of them is kept.
class LHHistoryDaySummary {
public:
    LHHistoryDaySummary() = delete;

    struct ProjectTotal {
        QString key;   // empty for entries without a project key
        QString name;  // the last entry's project name, or the key
        double seconds = 0;
    };
    struct CommitLine {
        LHCommit commit;
        QString projectName;  // the name last recorded for the commit's short hash
    };

    // Largest total first; equal totals keep the order in which their keys first appear.
    static QList<ProjectTotal> projectTotals(const QList<LHTimeEntryRef>& entries);
    // The commits of the day in the entries' project folders, newest first. Runs git.
    static QList<CommitLine> commitLines(const QDateTime& day, const QList<LHTimeEntryRef>& entries);
    // "time  hash  ·  project  ·  subject".
    static QString textForCommitLine(const CommitLine& line, const LHDateFormatter& timeFormatter);

    // Appends the heading and one row per project to the stack; nothing for no entries.
    static void buildProjectTotals(QBoxLayout* stack, const QList<LHTimeEntryRef>& entries);
    // Appends the heading and one line per commit; nothing when no project has commits that day.
    static void buildCommits(QBoxLayout* stack, const QDateTime& day, const QList<LHTimeEntryRef>& entries,
                             const LHDateFormatter& timeFormatter);
    // The heading and the lines, when there are any.
    static void appendCommitLines(QBoxLayout* stack, const QList<CommitLine>& lines,
                                  const LHDateFormatter& timeFormatter);
};

// One project's line in the day totals: its name, and its time at the trailing edge.
class LHProjectTotalRow : public QWidget {
public:
    static constexpr int kHeight = 18;

    LHProjectTotalRow(const QString& name, double seconds, QWidget* parent = nullptr);
    LHTrackingLabel* nameLabel() const { return m_name; }
    LHTrackingLabel* totalLabel() const { return m_total; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutLabels();

    LHTrackingLabel* m_name;
    LHTrackingLabel* m_total;
};
