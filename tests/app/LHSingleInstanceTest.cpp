#include "app/LHSingleInstance.h"
#include "LHStartedApplication.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QString uniqueName()
{
    return QStringLiteral("NORBA-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

// A later start's claim, made on a thread of its own: the instance answers from this thread's
// event loop, which the claim would otherwise block.
class ClaimOnThread {
public:
    ClaimOnThread(const QString& name, const QString& lock, int waitMs)
    {
        m_thread.reset(QThread::create([this, name, lock, waitMs] {
            LHSingleInstance later(name, lock);
            m_claim = int(later.claim(waitMs));
        }));
        m_thread->start();
    }
    ~ClaimOnThread() { m_thread->wait(); }
    // The claim's outcome once it is made; -1 until then.
    int outcome() const { return m_claim; }

private:
    std::unique_ptr<QThread> m_thread;
    std::atomic<int> m_claim{-1};
};

class LHSingleInstanceTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    const QString m_name = uniqueName();
    const QString m_lock = m_dir.filePath(QStringLiteral("runtime/NORBA.lock"));
};

TEST_F(LHSingleInstanceTest, TheLockHolderIsTheInstanceAndALaterStartHandsOverItsShowRequest)
{
    LHSingleInstance first(m_name, m_lock);
    ASSERT_TRUE(first.tryLock());
    LHSingleInstance second(m_name, m_lock);
    EXPECT_FALSE(second.tryLock()) << "the lock is held";

    // The holder is still starting: nobody answers, so the later start neither runs nor hands over.
    {
        ClaimOnThread later(m_name, m_lock, 300);
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return later.outcome() >= 0; }));
        EXPECT_EQ(later.outcome(), int(LHSingleInstance::Claim::NoAnswer));
    }

    int shown = 0;
    ASSERT_TRUE(first.listen([&] { ++shown; }));
    ClaimOnThread later(m_name, m_lock, 30000);
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return later.outcome() >= 0; }, 30000));
    EXPECT_EQ(later.outcome(), int(LHSingleInstance::Claim::HandedOver));
    EXPECT_EQ(shown, 1) << "handed over means the instance took the request";
}

TEST_F(LHSingleInstanceTest, AnInstanceThatEndedLeavesItsPlaceToTheNextStart)
{
    // A holder that dies without any clean-up: its lock goes with it, its socket file stays.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m_lock).path()));
    QProcess holder;
    // One process that holds the lock itself, so that killing it ends every holder.
    holder.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 9>>\"$0\" && flock -x 9 && exec sleep 600"), m_lock});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return !LHSingleInstance(m_name, m_lock).tryLock(); }, 30000));
    {
        const QByteArray path = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + m_name);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::min(sizeof address.sun_path - 1, size_t(path.size())));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished());

    LHSingleInstance instance(m_name, m_lock);
    EXPECT_EQ(instance.claim(30000), LHSingleInstance::Claim::Instance);
    int shown = 0;
    ASSERT_TRUE(instance.listen([&] { ++shown; }));
    ClaimOnThread later(m_name, m_lock, 30000);
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return later.outcome() >= 0; }, 30000));
    EXPECT_EQ(later.outcome(), int(LHSingleInstance::Claim::HandedOver));
    EXPECT_EQ(shown, 1);
}

TEST_F(LHSingleInstanceTest, AnUnusableLockFileLeavesTheDecisionToTheSocket)
{
    // A folder where the lock file should be: it cannot be opened as a file.
    ASSERT_TRUE(QDir().mkpath(m_lock));
    LHSingleInstance first(m_name, m_lock);
    EXPECT_EQ(first.claim(300), LHSingleInstance::Claim::Instance);
    int shown = 0;
    ASSERT_TRUE(first.listen([&] { ++shown; }));
    ClaimOnThread later(m_name, m_lock, 30000);
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return later.outcome() >= 0; }, 30000));
    EXPECT_EQ(later.outcome(), int(LHSingleInstance::Claim::HandedOver));
    EXPECT_EQ(shown, 1);
}

TEST(LHSingleInstanceLaunch, TenStartsAtOnceLeaveOneRunningNorba)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::vector<std::unique_ptr<LHStartedApplication>> starts;
    for (int i = 0; i < 10; ++i)
        starts.push_back(std::make_unique<LHStartedApplication>(std::vector<std::string>{}, folder.path().toStdString()));
    for (const auto& start : starts)
        ASSERT_TRUE(start->launched());

    const auto ended = [&] {
        return int(std::count_if(starts.begin(), starts.end(), [](const auto& s) { return s->exited(); }));
    };
    // Nine hand over their show request and leave; each waits for the one instance to start.
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return ended() >= 9; }, 180000)) << ended() << " of 10 ended";
    std::vector<LHStartedApplication*> running;
    for (const auto& start : starts) {
        if (!start->exited()) {
            running.push_back(start.get());
            continue;
        }
        EXPECT_EQ(start->exitCode(), 0) << start->err().toStdString();
    }
    ASSERT_EQ(running.size(), 1u);
    EXPECT_TRUE(running.front()->answersAsARunningApplication()) << running.front()->err().toStdString();
    // A start after them all is still handed over, and the instance keeps running.
    LHStartedApplication late({}, folder.path().toStdString());
    ASSERT_TRUE(LHTestSupport::waitUntil([&] { return late.exited(); }, 180000));
    EXPECT_EQ(late.exitCode(), 0) << late.err().toStdString();
    EXPECT_TRUE(running.front()->endedByTerminate()) << running.front()->err().toStdString();
}

}  // namespace
