#pragma once

// What the real-stack tests of the configuration scripts share: a root script run in a process
// group of its own, the scripts' test pause, and what a run leaves in a stack (backups, private
// files), and the command object that asks for changes. Needs root, as on CI.

#include "foundation/LHPaths.h"
#include "foundation/LHServiceMonitor.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHPrivilege.h"
#include "stack/actions/LHActions.h"
#include "stack/apache/LHRootChange.h"
#include "stack/apache/LHStackFiles.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>

#include <unistd.h>

namespace LHConfigurationFault {

constexpr int kLong = LHDemoStack::kPatientWaitMs;  // a deadline, never a pause: the machine may be busy

inline bool serves(quint16 port)
{
    return statusLine(port).contains(" 200 ");
}

inline bool alive(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// A root line run to its end as NORBA's runner runs it, `run` already given its program and
// arguments: `running` names its process while it runs, and 0 once it has ended.
inline LHPrivilegeResult runRootLine(QProcess& run, const QStringList& environment, std::atomic<qint64>& running)
{
    run.setEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start();
    LHPrivilegeResult result;
    result.launched = run.waitForStarted(kLong);
    running = run.processId();
    run.waitForFinished(-1);
    running = 0;
    result.status = run.exitCode();
    result.output = run.readAll();
    return result;
}

// A root script run in a process group of its own, so a test can kill it whole.
class GroupRun {
public:
    explicit GroupRun(const QString& script)
    {
        m_process.setProgram(QStringLiteral("/bin/sh"));
        m_process.setArguments({QStringLiteral("-c"), script});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start();
        // Kept from the start: once the shell has ended, processId() answers 0, and kill(-0, ...)
        // would signal the test's own process group (and the test runner with it).
        if (m_process.waitForStarted(kLong))
            m_group = static_cast<pid_t>(m_process.processId());
    }
    ~GroupRun()
    {
        if (m_process.state() != QProcess::NotRunning)
            killGroup();
    }
    void signalGroup(int signal)
    {
        if (m_group > 1)
            ::kill(-m_group, signal);
    }
    void killGroup()
    {
        signalGroup(SIGKILL);
        m_process.waitForFinished(30000);
    }
    // Whether the kill ended the run, rather than the run having ended by itself just before it.
    bool endedByKill() const { return m_process.exitStatus() == QProcess::CrashExit; }
    bool finish() { return LHTestSupport::waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, kLong); }
    QString output() { return QString::fromUtf8(m_output += m_process.readAll()); }

private:
    QProcess m_process;
    pid_t m_group = 0;
    QByteArray m_output;
};

// The test pause of the root scripts, in the stack at `root`: a script stops at the step named in
// its pause-at file, creating its paused file, until that is removed.
inline QString norbaDirOf(const QString& root)
{
    return root + QStringLiteral("/etc/norba");
}
inline bool pauseAt(const QString& root, const QString& step)
{
    return LHTestSupport::writeFile(norbaDirOf(root) + QStringLiteral("/pause-at"), step.toUtf8());
}
inline bool pausedIn(const QString& root)
{
    return QFileInfo::exists(norbaDirOf(root) + QStringLiteral("/paused"));
}
inline void resumeIn(const QString& root)
{
    QFile::remove(norbaDirOf(root) + QStringLiteral("/pause-at"));
    QFile::remove(norbaDirOf(root) + QStringLiteral("/paused"));
}

// Every backup of the configuration files of the stack at `root`, by path, with its bytes.
inline QMap<QString, QByteArray> backupsIn(const QString& root)
{
    QMap<QString, QByteArray> found;
    for (const char* folder : {"etc", "etc/extra", "etc/ssl.crt", "etc/ssl.key"})
        for (const QFileInfo& f : QDir(root + QLatin1Char('/') + QLatin1String(folder)).entryInfoList({QStringLiteral("*.norba-*.bak")}, QDir::Files))
            found.insert(f.filePath(), readAll(f.filePath()));
    return found;
}

// What a killed run may leave in the stack at `root`: the journal, new files beside the targets,
// private scratch.
inline QStringList leftoversIn(const QString& root)
{
    QStringList left;
    const QString journal = root + QLatin1Char('/') + LHRootChangeJournal();
    if (QFileInfo::exists(journal))
        left.append(journal);
    for (const char* folder : {"etc", "etc/extra", "etc/norba"})
        for (const QFileInfo& f : QDir(root + QLatin1Char('/') + QLatin1String(folder))
                                      .entryInfoList({QStringLiteral(".norba-new.*"), QStringLiteral(".change.journal.*")},
                                                     QDir::Files | QDir::Hidden))
            left.append(f.filePath());
    for (const QByteArray& line : readAll(norbaDirOf(root) + QStringLiteral("/change.scratch")).split('\n')) {
        const QString recorded = QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
        if (line.contains(' ') && QFileInfo::exists(recorded))
            left.append(recorded);
    }
    return left;
}

// NORBA's command object as these tests drive it, on the stack at `root`: a quiet monitor, the
// command scope, no refusal after an interrupted change, and every message it posts.
class Commands {
protected:
    void beginCommands(const QString& root)
    {
        LHPaths::setRootCandidatesForTesting({root});
        m_monitor = LHQuietMonitor();
        m_scope.emplace(*m_monitor);
        m_actions.hooks().refuseStartIfInterrupted = {};
        LHNotificationCenter::shared().addObserver(LHActionMessageNotification, nullptr, &m_context,
                                                   [this](const LHNotification& n) { m_messages.append(n.userInfo); });
    }
    void endCommands()
    {
        m_scope.reset();
        LHPaths::setRootCandidatesForTesting({});
    }

    // A staged change through the command object, waited for; its answer, none when it never came.
    std::optional<bool> replace(const QMap<QString, QByteArray>& contents)
    {
        std::optional<bool> done;
        m_actions.replaceConfigurationWith(contents, QString(), QStringLiteral("installed"), [&](bool ok) { done = ok; });
        LHTestSupport::waitUntil([&] { return done.has_value(); }, kLong);
        return done;
    }
    // A staged change begun and held at its root script's pause `step`, its answer to come in
    // `done` once the script goes on. Fails the test when the change ends without reaching the pause.
    void holdAChangeAt(const QString& root, const QString& step, const QMap<QString, QByteArray>& contents,
                       std::optional<bool>& done)
    {
        ASSERT_TRUE(pauseAt(root, step));
        m_actions.replaceConfigurationWith(contents, QString(), QStringLiteral("installed"), [&done](bool ok) { done = ok; });
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return pausedIn(root) || done.has_value(); }, kLong));
        ASSERT_TRUE(pausedIn(root)) << lastMessage().toStdString();
    }
    // NORBA's recovery, as at its start, waited for; true when a change was put back.
    std::optional<bool> recover()
    {
        std::optional<bool> done;
        m_actions.recoverInterruptedConfigurationChange([&](bool ok) { done = ok; });
        LHTestSupport::waitUntil([&] { return done.has_value(); }, kLong);
        return done;
    }
    QString lastMessage() const
    {
        return m_messages.isEmpty() ? QString() : m_messages.last().value(QStringLiteral("message")).toString();
    }

    std::unique_ptr<LHServiceMonitor> m_monitor;
    LHActions& m_actions = LHActions::shared();
    std::optional<LHCommandObjectScope> m_scope;
    QObject m_context;
    QList<QVariantMap> m_messages;
};

}  // namespace LHConfigurationFault
