#include "tracking/LHTimeSheet.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The saving helper (see child/SaveChild.cpp), talked to through two pipes.
class SaveHelper {
public:
    explicit SaveHelper(const QString& path)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const QByteArray program = NORBA_SAVE_CHILD;
        const QByteArray file = QFile::encodeName(path);
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(file.constData()), nullptr};
        if (::posix_spawn(&m_pid, program.constData(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_toHelper = in[1];
        m_fromHelper = out[0];
    }
    ~SaveHelper()
    {
        ::close(m_toHelper);  // end of input: the helper exits
        ::close(m_fromHelper);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    bool started() const { return m_pid > 0; }

    bool go() { return ::write(m_toHelper, "go\n", 3) == 3; }

    // The next line from the helper or its worker; empty after `timeoutMs` without one.
    QByteArray nextLine(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const qsizetype nl = m_buffer.indexOf('\n');
            if (nl >= 0) {
                const QByteArray line = m_buffer.left(nl);
                m_buffer.remove(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd p {m_fromHelper, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::read(m_fromHelper, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            m_buffer.append(chunk, n);
        }
    }

private:
    pid_t m_pid = -1;
    int m_toHelper = -1;
    int m_fromHelper = -1;
    QByteArray m_buffer;
};

// A process that saves in a loop is killed at random moments; every save it finished must survive.
TEST(TimeSheetDurability, SigkillDuringSavesNeverLosesACompletedSave)
{
    // A kill loses nothing the kernel already holds, so memory-backed storage tests the same
    // protocol without waiting for the disk at every fsync.
    const QString shm = QStringLiteral("/dev/shm");
    const bool useShm = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable();
    QTemporaryDir dir = useShm ? QTemporaryDir(shm + QStringLiteral("/norba-durability-XXXXXX")) : QTemporaryDir();
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/timesheet.json");
    SaveHelper helper(path);
    ASSERT_TRUE(helper.started());

    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> delayMicros(0, 5000);
    constexpr int kRounds = 200;
    // Every few rounds the file starts again: a time sheet that keeps growing only makes each save slower.
    constexpr int kRoundsPerFile = 40;
    long required = 0;
    long completedSaves = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (round % kRoundsPerFile == 0) {
            completedSaves += required;
            required = 0;
            QFile::remove(path);
        }
        ASSERT_TRUE(helper.go());
        // Wait for the worker's pid and its first completed save, so that the kill lands among saves.
        pid_t worker = -1;
        bool savedOnce = false;
        while (worker <= 0 || !savedOnce) {
            const QByteArray line = helper.nextLine(20000);
            ASSERT_FALSE(line.isEmpty() || line.startsWith("done")) << "worker failed in round " << round << ": "
                                                                    << line.toStdString();
            if (line.startsWith("pid "))
                worker = static_cast<pid_t>(line.mid(4).toLong());
            else if (line.startsWith("saved ")) {
                savedOnce = true;
                required = std::max(required, line.mid(6).toLong());
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        ::kill(worker, SIGKILL);
        for (;;) {
            const QByteArray line = helper.nextLine(20000);
            ASSERT_FALSE(line.isEmpty()) << "no answer after the kill in round " << round;
            if (line.startsWith("saved "))
                required = std::max(required, line.mid(6).toLong());
            if (line.startsWith("done ")) {
                const int status = line.mid(5).toInt();
                // Only our kill may end a worker: an exit means a load or a save failed.
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                    << "worker ended with status " << status << " in round " << round;
                break;
            }
        }

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the time sheet vanished in round " << round;
        const std::optional<LHTimeSheet> sheet = LHTimeSheet::fromJson(file.readAll());
        ASSERT_TRUE(sheet) << "the time sheet does not load after the kill of round " << round;
        QSet<QString> tasks;
        for (const LHTimeEntryRef& entry : sheet->entries)
            tasks.insert(entry->task());
        for (long n = 1; n <= required; ++n)
            ASSERT_TRUE(tasks.contains(QStringLiteral("task %1").arg(n))) << "entry " << n << " lost in round " << round;
    }
    EXPECT_GE(completedSaves + required, kRounds);
}

}  // namespace
