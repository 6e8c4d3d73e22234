#pragma once

// The fixture of the configuration tests that drive NORBA's command object against a pool's shared
// demo stack with Apache up on the stack's own files, as a user's stack would be when a change
// begins.

#include "stack/actions/LHConfigurationFaultSupport.h"
#include "stack/apache/LHRootChange.h"
#include "stack/apache/LHStackFiles.h"
#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"

class LHApacheUpStackTest : public LHSharedDemoStackTest, protected LHConfigurationFault::Commands {
protected:
    void SetUp() override
    {
        LHSharedDemoStackTest::SetUp();
        if (!stackReady())
            return;
        beginCommands(root());
        ASSERT_TRUE(m_stack.control(QStringLiteral("startapache")));
        ASSERT_TRUE(LHTestSupport::waitUntil([this] { return LHConfigurationFault::serves(m_stack.httpPort()); },
                                             LHConfigurationFault::kLong));
    }
    void TearDown() override
    {
        if (m_scope)
            LHConfigurationFault::resumeIn(root());
        endCommands();
    }

    QString root() const { return m_stack.root(); }
    QString path(const QString& relative) const { return root() + QLatin1Char('/') + relative; }
    QString vhosts() const { return path(QStringLiteral("etc/extra/httpd-vhosts.conf")); }
    QString journal() const { return path(LHRootChangeJournal()); }
    qint64 apachePid() const
    {
        return readAll(path(QStringLiteral("logs/httpd.pid"))).trimmed().toLongLong();
    }
};
