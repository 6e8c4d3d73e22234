#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The result of one child process.
struct LHTaskResult {
    bool cancelled = false;  // the administrator-password request was dismissed
    int status = 0;          // exit status; -1 when the program could not be launched
    QString output;          // stdout and stderr merged, UTF-8; empty when not UTF-8
    QByteArray outputBytes;  // the same output as it came, for readers of other encodings
    // Privileged runs: the root shell began. False when the dialog was dismissed, the request was
    // refused or the helper could not be launched: nothing ran as root.
    bool started = true;

    bool succeeded() const { return status == 0 && !cancelled; }
};

using LHEnvironment = QMap<QString, QString>;
using LHTaskCompletion = std::function<void(const LHTaskResult&)>;

// Quotes one shell word in single quotes; an inner single quote becomes '\''.
QString LHShellQuote(const QString& text);

// Runs child processes synchronously, and shell lines as root through the privilege helper.
class LHTaskRunner {
public:
    LHTaskRunner() = delete;

    static LHTaskResult run(const QString& program, const QStringList& arguments);
    // The inherited environment with `environment` laid over it.
    static LHTaskResult runWithEnvironment(const QString& program, const QStringList& arguments,
                                           const LHEnvironment& environment);
    // Exactly `environment`; inherited when nullopt.
    static LHTaskResult runWithExactEnvironment(const QString& program, const QStringList& arguments,
                                                const std::optional<LHEnvironment>& environment);
    static LHTaskResult runWithInput(const QString& program, const QStringList& arguments, const QByteArray& input);
    static LHTaskResult runWithExactEnvironmentAndInput(const QString& program, const QStringList& arguments,
                                                        const std::optional<LHEnvironment>& environment,
                                                        const std::optional<QByteArray>& input);

    // Runs one control-script word as root. Only the stack's fixed words are run; any other word is
    // refused without running anything.
    static void runPrivilegedNorbaAction(const QString& word, LHTaskCompletion completion);
    static bool isControlScriptWord(const QString& word);

    static QString privilegedShellCommandFor(const QString& command);
    static QString privilegedShellCommandFor(const QString& command, const QString& perl);
    static QString appleScriptForPrivilegedLine(const QString& line);
    static QString privilegedAppleScriptFor(const QString& command);
    static LHEnvironment privilegedOsascriptEnvironment();

    // Runs one root line through the privilege helper, blocking; the answer carries `cancelled`.
    static LHTaskResult runPrivilegedLine(const QString& rootLine);

    // Runs one shell command as root on the blocking-work pool; `completion` runs on the main thread.
    static void runPrivilegedShell(const QString& command, LHTaskCompletion completion);
};
