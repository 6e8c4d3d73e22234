#pragma once

#include "platform/LHAlertContent.h"

#include <QObject>
#include <QString>
#include <QVariant>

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
};
