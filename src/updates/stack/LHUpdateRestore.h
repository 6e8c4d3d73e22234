#pragma once

#include "platform/LHAlertContent.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// The interrupted-update guard: knows whether the update engine left an unfinished update behind
// (its journal folder exists), refuses service starts while it does, and offers the restore.
class LHUpdateRestore : public QObject {
public:
    static LHUpdateRestore& shared();

    // True only for the ten control-script words that start services. Any thread.
    static bool actionStartsServices(const QVariant& word);
    static QString disabledTooltip();
    static bool versionsKnown(const QString& description);
    static QString explanationFor(const QString& description);
    // The service the engine's restore message says did not start again; null when it names none.
    static QString serviceThatDidNotStart(const QString& message);

    // Main thread. Null when no update is interrupted, else "<from> <to>".
    const QString& interrupted() const { return m_interrupted; }
    bool restoring() const { return m_restoring; }
    bool alertOnScreen() const { return m_alertOnScreen; }

    // Reads the journal state again; posts LHServicesDidChangeNotification when it changed.
    void recheck();
    void postChange();
    // Answers true (and shows the offer unless something of ours is on screen) while an update is
    // interrupted; callers then stop without a message of their own.
    bool refuseStartIfInterrupted();
    // Shows the restore offer when an update is interrupted and nothing else of ours is on screen.
    void presentOffer();
    // Runs the engine's rollback (the offer's first button).
    void restore();
    // Shows the restore's result; relaunches after it when the result needs it.
    void restoreFinished(qint64 outcome, const QString& version, const QString& message);

    // Run when the user dismisses a result that needs the application started again.
    void setRelaunch(std::function<void()> relaunch) { m_relaunch = std::move(relaunch); }

    // Where the offer is shown: a sheet on the main window (filled in at start-up; tests fake it).
    void setSheetRunner(LHSheetAlertRunner runner) { m_sheet = std::move(runner); }

    // Tests: forget the shared guard's state and read the journal anew, without posting.
    void resetForTesting();

private:
    LHUpdateRestore();

    QString m_interrupted;
    bool m_restoring = false;
    bool m_alertOnScreen = false;
    LHSheetAlertRunner m_sheet;
    std::function<void()> m_relaunch;
};
