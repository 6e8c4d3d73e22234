#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The text after `marker` when `line` begins with it (compared exactly, the marker's trailing blank
// included), trimmed of blanks and tabs; null when the line does not begin with the marker.
QString LHAfter(const QString& line, const QString& marker);
// The text without leading and trailing blanks and tabs (other white space is kept).
QString LHTrimBlanksAndTabs(QStringView text);

// The driver of the stack's update engine: what others ask of it about an unfinished update, and
// the readers that turn an engine run's exit status and output into an outcome. The readers are
// pure and may run on any thread; every out-parameter may be null.
class LHUpdateInstaller {
public:
    LHUpdateInstaller() = delete;

    // Every engine command line runs inside this wrapper: standard error joined to standard
    // output, then a line "NORBA_UPDATE_EXIT <status>"; the whole line exits 0.
    static QString wrappedCommandFor(const QString& command);
    // The exclusive update-operation flag. `isRunning` from any thread; begin and end act only on
    // the main thread (elsewhere begin answers false and end does nothing).
    static bool isRunning();
    static bool beginExclusiveOperation();
    static void endExclusiveOperation();

    // Install outcomes: 0 updated, 1 failed and put back, 2 needs attention, 3 not updated,
    // 4 cancelled. `exitCode` is the status the wrapper printed.
    static int resultForExitCode(int exitCode, const QString& output, QString* version, QStringList* notes,
                                 QString* message = nullptr);
    // A privileged run as the runner saw it; `stateUntouched`: no journal exists and the engine's
    // phase file is as it was before the run.
    static int resultForPrivilegedStatus(int status, const QString& output, bool stateUntouched, QString* version,
                                         QStringList* notes, QString* message);
    static int resultForPrivilegedStatus(int status, const QString& output, QString* version, QStringList* notes,
                                         QString* message);
    // Restore outcomes 0 to 8 of a rollback run.
    static int restoreResultForPrivilegedStatus(int status, const QString& output, QString* version, QString* message);
    static bool restoreResultNeedsRelaunch(int code);
    // The engine's output as text for the readers: invalid UTF-8 is replaced rather than refused, so
    // one stray byte in a message line cannot hide the markers of a finished update.
    static QString decodeEngineOutput(const QByteArray& bytes);

    // Null when no update journal exists; otherwise "<from> <to>", each "unknown" when unreadable,
    // or "unknown unknown" when the journal cannot be opened as a folder. Any thread.
    static QString interruptedUpdate();

    // The version written in one journal file of an open journal folder; null when unusable.
    static QString journalVersion(int folderFd, const char* name);
};
