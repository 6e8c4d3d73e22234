#pragma once

#include "updates/core/LHCoreEnvironment.h"
#include "updates/core/LHCoreInstaller.h"

#include <QList>
#include <QString>

#include <functional>

// Fakes of the three collaborators of the core-package update check and the PHP versions window:
// each records what it was asked and keeps the callbacks until a test answers them.
class LHFakeCoreFetcher : public LHCoreListFetching {
public:
    // Nothing is answered here. The completion waits in pending, so the caller sees the fetch as
    // still under way until answer() is called.
    void fetchCoreList(LHCoreListCompletion completion) override { pending.append(std::move(completion)); }
    // Answers the oldest pending fetch.
    void answer(const LHCoreListPtr& list, qint64 code = 0)
    {
        // Pending fetches are answered first in, first out. With none pending, the call does
        // nothing.
        if (!pending.isEmpty())
            pending.takeFirst()(list, code);
    }
    QList<LHCoreListCompletion> pending;
};

class LHFakeCoreEnvironment : public LHCoreEnvironment {
public:
    QMap<QString, QString> installedVersions() override { return installed; }
    QString architecture() override { return arch; }
    QString macOSVersion() override { return macOS; }
    QString appVersion() override { return app; }
    // A PHP choice under way also counts as another operation, so setting choice alone makes both
    // of these methods return true.
    bool otherOperationInProgress() override { return otherOperation || choice; }
    bool phpChoiceInProgress() override { return choice; }
    // Unlike the host and pool queries, this callback runs at once, before the method returns.
    void apachePhpShortVersion(std::function<void(const QString&)> callback) override { callback(apachePhp); }
    bool updateCheckAutomatic() override { return automatic; }
    void hostsUsingIdentifier(const QString& identifier,
                              std::function<void(const QList<LHVirtualHost>&, bool)> completion) override
    {
        // Queries and completions sit in parallel lists: the completion at index i answers the
        // query at index i.
        hostQueries.append(identifier);
        hostAnswers.append(std::move(completion));
    }
    void poolSituationForShortVersion(const QString& shortVersion, std::function<void(qint64)> completion) override
    {
        poolQueries.append(shortVersion);
        poolAnswers.append(std::move(completion));
    }

    QMap<QString, QString> installed;
    QString arch = QStringLiteral("x86_64");
    QString macOS = QStringLiteral("14.0.0");
    QString app = QStringLiteral("1.0");
    QString apachePhp = QStringLiteral("8.2");
    bool otherOperation = false;
    bool choice = false;
    bool automatic = true;
    QStringList hostQueries;
    QList<std::function<void(const QList<LHVirtualHost>&, bool)>> hostAnswers;
    QStringList poolQueries;
    QList<std::function<void(qint64)>> poolAnswers;
};

class LHFakeCoreInstaller : public LHCoreInstalling {
public:
    void installEntry(const LHCoreEntryPtr& entry, LHCoreProgress onProgress, LHCorePhase onPhase,
                      LHCoreCompletion onDone) override
    {
        installs.append(entry);
        // Only the latest callbacks are kept, so a second install or removal replaces those of the
        // first. The installs and removals lists keep every request.
        progress = std::move(onProgress);
        phase = std::move(onPhase);
        completion = std::move(onDone);
    }
    void cancel() override { ++cancels; }
    void removeIdentifier(const QString& identifier, LHCorePhase onPhase, LHCoreCompletion onDone) override
    {
        removals.append(identifier);
        phase = std::move(onPhase);
        completion = std::move(onDone);
    }
    void finish(const LHCoreResult& result)
    {
        // The completion is moved out and cleared explicitly before it runs, because a moved-from
        // std::function is left in an unspecified state. A second finish() then does nothing, and
        // a completion that starts a new install keeps the callback it stored.
        if (auto done = std::move(completion)) {
            completion = nullptr;
            done(result);
        }
    }

    QList<LHCoreEntryPtr> installs;
    QStringList removals;
    int cancels = 0;
    LHCoreProgress progress;
    LHCorePhase phase;
    LHCoreCompletion completion;
};

// A list made of "id version arch" lines (min_norba 1.0, min_macos 1), valid for the configured
// update server.
inline LHCoreListPtr LHMakeCoreList(const QStringList& lines, qint64 serial = 1)
{
    // The serial defaults to 1. Each line needs at least three space-separated fields, and fields
    // after the third are ignored.
    auto list = std::make_shared<LHCoreList>();
    list->serial = serial;
    for (const QString& line : lines) {
        const QStringList f = line.split(QLatin1Char(' '));
        // The url is the one the feed expects for this triple, and bytes and sha256 are fixed. The
        // parser therefore decides only on the id, version and arch given.
        const QVariantMap map{{"id", f[0]},
                              {"version", f[1]},
                              {"arch", f[2]},
                              {"min_norba", QStringLiteral("1.0")},
                              {"min_macos", QStringLiteral("1")},
                              {"url", LHCoreFeed::expectedURLForIdentifier(f[0], f[1], f[2])},
                              {"bytes", qlonglong(1234567)},
                              {"sha256", QString(64, QLatin1Char('b'))},
                              {"notes", QStringLiteral("Release notes of ") + f[1]}};
        // A line the parser refuses is left out without notice, so the list can hold fewer entries
        // than lines.
        if (LHCoreEntryPtr entry = LHCoreFeed::entryFromDictionary(map))
            list->entries.append(entry);
    }
    return list;
}

