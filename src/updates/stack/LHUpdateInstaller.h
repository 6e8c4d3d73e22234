#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <memory>

// The text after `marker` when `line` begins with it (compared exactly, the marker's trailing blank
// included), trimmed of blanks and tabs; null when the line does not begin with the marker.
QString LHAfter(const QString& line, const QString& marker);
// The text without leading and trailing blanks and tabs (other white space is kept).
QString LHTrimBlanksAndTabs(QStringView text);
// The engine's output as lines: split at every line break (CR LF, LF, CR, VT, FF, NEL, LS, PS),
// empty lines dropped.
QStringList LHEngineOutputLines(const QString& output);
// The wrapped command's exit status: the last "NORBA_UPDATE_EXIT " line whose text is one clean
// decimal integer; none without such a line.
std::optional<int> LHEngineExitStatus(const QStringList& lines);
// Whether the output says the administrator-password request was dismissed.
bool LHEngineMentionsCancel(const QString& output);
// What the runner said when the root command never started, on one line: the helper could not be
// launched (status -1), or the dialog's error form with a number other than its cancel (-128).
// Nothing when the output does not say so.
std::optional<QString> LHRunnerCouldNotStart(int status, const QString& output);
// A version text as the update engine prints it: 1 to 32 characters, digits in groups joined by points.
bool LHIsVersion(const QString& text);
// Whether `word` is one of the engine's phase words ("verify", "backup", "apply", "restart", "done",
// "rollback").
bool LHIsPhaseWord(const QString& word);
// The phase word in the engine's phase file at `path` (a final link is not followed); null when
// there is none: not a regular file of at most 64 bytes, or its first line is not a phase word.
QString LHReadPhase(const QString& path);
// A text that changes whenever the phase file is written, replaced, created or removed.
QString LHStatusStamp(const QString& path);

// A phase word of a running apply: "verify", "backup", "apply", "restart", "done", "rollback".
using LHInstallPhase = std::function<void(const QString& phase)>;
// Install outcome 0 updated, 1 failed and put back, 2 needs attention, 3 not updated, 4 cancelled,
// with the engine's or the driver's English sentence (or the engine's notes as sentences).
using LHInstallCompletion = std::function<void(int outcome, const QString& message)>;
// Restore outcome 0 to 8, the version now installed (null when none) and the message.
using LHRestoreCompletion = std::function<void(int outcome, const QString& version, const QString& message)>;

// What the update window installs through (tests give it a fake).
class LHUpdateInstalling {
public:
    virtual ~LHUpdateInstalling() = default;
    // Applies the downloaded archives in order, as root. Main thread; the completion always comes
    // later on the main thread, exactly once; `phase` and `completion` may be empty.
    virtual void install(const QList<QUrl>& archives, LHInstallPhase phase, LHInstallCompletion completion) = 0;
    // The version the last install reported as installed (after a full or partial update); null
    // before the first run and when nothing was installed.
    virtual QString appliedVersion() const = 0;
};

// The driver of the stack's update engine (<root>/bin/norba-update): builds and runs its command
// lines as root through the privileged runner, watches its phase file, owns the one process-wide
// flag that lets a single update operation (stack update, restore, core-package install or
// removal) run at a time, reads its journal of an interrupted update, and reads its outcomes. The
// readers are pure and may run on any thread; every out-parameter may be null.
class LHUpdateInstaller : public LHUpdateInstalling {
public:
    LHUpdateInstaller() = default;

    void install(const QList<QUrl>& archives, LHInstallPhase phase, LHInstallCompletion completion) override;
    QString appliedVersion() const override { return *m_appliedVersion; }

    // The apply-chain command line for archives of the stack-update download folder (each
    // "<version>.update.tar" with its ".sig" beside it); null when any of them is unacceptable.
    static QString shellCommandForArchives(const QList<QUrl>& archives);
    // Every engine command line of the program runs inside this wrapper: standard error joined to
    // standard output, then a line "NORBA_UPDATE_EXIT <status>"; the whole line exits 0.
    static QString wrappedCommandFor(const QString& command);
    // The engine's absolute path.
    static QString enginePath();

    // The exclusive update-operation flag. `isRunning` from any thread; begin and end act only on
    // the main thread (elsewhere begin answers false and end does nothing).
    static bool isRunning();
    static bool beginExclusiveOperation();
    static void endExclusiveOperation();

    // Runs the engine's rollback as root; the completion comes later on the main thread, with
    // outcome 8 when another update operation holds the flag.
    static void restoreWithCompletion(LHRestoreCompletion completion);

    // Starts the application again as a new instance once this process has ended, then asks it to
    // quit through its normal path. What does both is filled in at start-up (`setRelaunchHandler`);
    // without one, the application stays open and a log line says so.
    static void relaunchAndQuit();
    static void setRelaunchHandler(std::function<void()> handler);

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

    // Tests: the phase watch's interval (0.5 s by default).
    static void setPhaseIntervalForTesting(int milliseconds);

private:
    // Shared with a run's completion, which may arrive after the installer is gone.
    std::shared_ptr<QString> m_appliedVersion = std::make_shared<QString>();
};
