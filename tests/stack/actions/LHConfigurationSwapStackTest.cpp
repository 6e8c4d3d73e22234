// The configuration scripts against a real demo stack when something is swapped under them: a target
// swapped for a FIFO while a rollback puts it back. The files, Apache and the message tell the
// truth. Needs root, as on CI.

#include "foundation/LHPaths.h"
#include "platform/LHPrivilege.h"
#include "platform/LHStrings.h"
#include "stack/actions/LHActions.h"
#include "stack/actions/LHConfigurationFaultSupport.h"
#include "stack/apache/LHRootChange.h"
#include "stack/apache/LHStagedConfiguration.h"
#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <csignal>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace LHConfigurationFault;

class LHConfigurationSwapStackTest : public LHSharedDemoStackTest, protected Commands {
protected:
    void SetUp() override
    {
        LHSharedDemoStackTest::SetUp();
        if (!stackReady())
            return;
        beginCommands(root());
        // A known state: Apache up on the stack's own files.
        ASSERT_TRUE(m_stack.control(QStringLiteral("startapache")));
        ASSERT_TRUE(LHTestSupport::waitUntil([this] { return serves(m_stack.httpPort()); }, kLong));
    }
    void TearDown() override
    {
        if (m_scope)
            resumeIn(root());
        endCommands();
    }

    QString root() const { return m_stack.root(); }
    QString path(const QString& relative) const { return root() + QLatin1Char('/') + relative; }
    QString vhosts() const { return path(QStringLiteral("etc/extra/httpd-vhosts.conf")); }
    QString journal() const { return path(LHRootChangeJournal()); }
    qint64 apachePid() const { return readAll(path(QStringLiteral("logs/httpd.pid"))).trimmed().toLongLong(); }
    // The hosts file with a host of its own on `port`, which answers only while Apache runs it.
    QByteArray withHost(const QByteArray& text, quint16 port) const
    {
        return text + QStringLiteral("\nListen 127.0.0.1:%1\n<VirtualHost *:%1>\n    DocumentRoot \"%2/www\"\n</VirtualHost>\n")
                          .arg(port)
                          .arg(root())
                          .toUtf8();
    }
    static bool isFifo(const QString& name)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(name).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
    }
    static bool makeFifo(const QString& name)
    {
        QFile::remove(name);
        return ::mkfifo(QFile::encodeName(name).constData(), 0644) == 0;
    }
};

struct WrongTargetCase {
    const char* name;
    const char* step;  // restore-0 comes before the shell's checks, restore-checked after them
};

// A target swapped for a FIFO while the rollback is about to put it back is refused, and the
// message names the target as the file that was wrong, not its backup as one NORBA did not make.
// Nothing is read from the FIFO or written through it, Apache is left alone, and once the file is
// a file again the next start puts it back.
TEST_F(LHConfigurationSwapStackTest, ARollbackRefusesATargetSwappedForAFifoNamingIt)
{
    const WrongTargetCase cases[] = {{"before the checks", "restore-0"}, {"after the checks", "restore-checked"}};
    for (const WrongTargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray oldVhosts = readAll(vhosts());
        const QByteArray failing = oldVhosts + "\nNotADirectiveOfApache\n";
        const qint64 pidBefore = apachePid();
        m_messages.clear();
        ASSERT_TRUE(pauseAt(root(), QString::fromLatin1(c.step)));
        std::optional<bool> done;
        m_actions.replaceConfigurationWith({{vhosts(), failing}}, QString(), QStringLiteral("installed"), [&](bool ok) { done = ok; });
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return pausedIn(root()) || done.has_value(); }, kLong));
        ASSERT_TRUE(pausedIn(root())) << lastMessage().toStdString();
        ASSERT_TRUE(makeFifo(vhosts()));
        resumeIn(root());
        ASSERT_TRUE(LHTestSupport::waitUntil([&] { return done.has_value(); }, kLong));

        EXPECT_EQ(done, false);
        EXPECT_EQ(lastMessage(), LHLocalizedFormat(QStringLiteral("wizard.failed.restore.wrong"), {vhosts()}));
        EXPECT_TRUE(isFifo(vhosts())) << "left as it is, as the message says";
        EXPECT_EQ(apachePid(), pidBefore) << "the syntax test failed: no restart";
        EXPECT_TRUE(serves(m_stack.httpPort()));
        EXPECT_TRUE(QFileInfo::exists(journal())) << "kept for the next recovery";
        EXPECT_TRUE(QDir(path(QStringLiteral("etc/extra"))).entryList({QStringLiteral(".norba-new.*")}, QDir::AllEntries | QDir::Hidden | QDir::System).isEmpty());

        // The file as the change left it, in place of the FIFO: the next start puts the backup back.
        ASSERT_TRUE(QFile::remove(vhosts()));
        ASSERT_TRUE(LHTestSupport::writeFile(vhosts(), failing));
        EXPECT_EQ(recover(), true) << lastMessage().toStdString();
        EXPECT_EQ(lastMessage(), LHLocalized(QStringLiteral("wizard.recovered")));
        EXPECT_EQ(readAll(vhosts()), oldVhosts);
        EXPECT_TRUE(LHTestSupport::waitUntil([&] { return serves(m_stack.httpPort()); }, kLong));
        EXPECT_EQ(leftoversIn(root()), QStringList());
    }
}

}  // namespace
