#pragma once

#include "stack/git/LHCommit.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

// The git commits of one calendar day in a project's repository, found with /usr/bin/git.
// Synchronous; every failure (no repository, no git, a hung git) gives an empty answer.
class LHGitLog {
public:
    LHGitLog() = delete;

    // A hung repository (a network file system, a lock) must not freeze the window for longer.
    static constexpr double kGitTimeout = 5.0;

    static QString repositoryRootFor(const QString& folder);
    static QUrl webURLForRepository(const QString& root);
    // Newest first, as git lists them; merges left out.
    static QList<LHCommit> commitsForPath(const QString& folder, const QDateTime& day);
    static QString pathForProjectKey(const QString& key);

    // Tests point git elsewhere and shorten the time-out; an empty text restores /usr/bin/git.
    static void setGitForTesting(const QString& program, double timeoutSeconds = kGitTimeout);
};
