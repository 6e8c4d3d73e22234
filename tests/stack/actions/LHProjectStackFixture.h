#pragma once

// What the project tests against a real demo stack share (LHProjectStackTest.cpp,
// LHHostPhpStackTest.cpp): the stack of the test's pool started, NORBA's paths on it, the command
// object with the messages it posts, and the configuration files as they were before the test.

#include "foundation/LHPaths.h"
#include "foundation/LHServiceMonitor.h"
#include "foundation/LHTaskRunner.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHExposure.h"
#include "stack/apache/LHVirtualHost.h"
#include "stack/actions/LHPhpChoice.h"
#include "stack/php/LHPhpVersion.h"
#include "stack/php/LHPoolTestUser.h"
#include "stack/apache/LHStackFiles.h"
#include "stack/actions/LHActions.h"
#include "stack/projects/LHDatabase.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/LHDemoStack.h"
#include "testmain/LHMemorySecretStore.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

inline bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(2000);
}

using Done = std::optional<std::pair<bool, bool>>;

// A port for a new project, free now and unlike `other`. Not the suggestion: every stack on the
// machine (other test programs, other checkouts) is offered the same first ports from 4000 up, and
// two of them taking one before either's Apache listens on it makes one creation fail. Below
// 65000, as a user's project port is: a port above 64999 never moves the suggestion on.
inline int projectPort(int other = 0)
{
    constexpr int kHighestProjectPort = 64999;
    for (int tries = 0; tries < 10000; ++tries) {
        const int port = LHDemoStack::freePort();
        if (port == 0)
            break;
        if (port != other && port <= kHighestProjectPort)
            return port;
    }
    ADD_FAILURE() << "no free port for a project";
    return 0;
}

class LHProjectStackTest : public LHSharedDemoStackTest {
protected:
    void SetUp() override
    {
        LHSharedDemoStackTest::SetUp();
        if (!stackReady())
            return;
        QString output;
        ASSERT_TRUE(m_stack.control(QStringLiteral("start"), &output)) << output.toStdString();
        LHPaths::setRootCandidatesForTesting({m_stack.root()});
        m_secrets.emplace();
        m_monitor = LHQuietMonitor();
        m_scope.emplace(*m_monitor);
        m_actions.hooks() = LHActionsHooks{};
        LHPhpChoice::resetForTesting();
        LHNotificationCenter::shared().addObserver(LHActionMessageNotification, nullptr, &m_context, [this](const LHNotification& n) {
            m_messages.append(n.userInfo.value(QStringLiteral("message")).toString());
        });
        for (const char* relative : {"etc/httpd.conf", "etc/extra/httpd-vhosts.conf", "etc/extra/httpd-ssl.conf"})
            m_before.insert(QString::fromLatin1(relative), readAll(path(QString::fromLatin1(relative))));
    }
    void TearDown() override
    {
        if (HasFailure() && !IsSkipped()) {
            // What the user was told, and what Apache logged: the cause of a failure seen once.
            std::printf("messages posted: %s\n", qPrintable(m_messages.join(QStringLiteral(" | "))));
            const QList<QByteArray> log = readAll(path(QStringLiteral("logs/error_log"))).split('\n');
            std::printf("end of Apache's error log:\n%s\n", log.mid(std::max<qsizetype>(0, log.size() - 25)).join('\n').constData());
        }
        m_scope.reset();
        m_secrets.reset();
        LHActions::setRepositoryAddressCheckForTesting({});
        LHActions::setPortProbeForTesting({});
        LHPaths::setRootCandidatesForTesting({});
    }

    QString path(const QString& relative) const { return m_stack.root() + QLatin1Char('/') + relative; }
    QString vhosts() const { return path(QStringLiteral("etc/extra/httpd-vhosts.conf")); }
    QString httpd() const { return path(QStringLiteral("etc/httpd.conf")); }
    QString projects() const { return LHPaths::projectsRoot(); }
    QString lastMessage() const { return m_messages.isEmpty() ? QString() : m_messages.last(); }

    void create(Done& done, const QString& name, int port, const QString& repository = {}, const QString& database = {})
    {
        m_actions.createProjectNamed(name, QStringLiteral("made by a test"), repository, port, nullptr, database,
                                     [&done](bool installed, bool settled) { done = std::make_pair(installed, settled); });
    }
    Done createAndWait(const QString& name, int port, const QString& repository = {}, const QString& database = {})
    {
        Done done;
        create(done, name, port, repository, database);
        LHTestSupport::waitUntil([&] { return done.has_value(); }, LHDemoStack::kPatientWaitMs);
        return done;
    }
    std::optional<LHVirtualHost> hostOnPort(int port) const
    {
        for (const LHVirtualHost& host : LHVirtualHost::hostsFromContent(QString::fromUtf8(readAll(vhosts()))))
            if (host.port() == port)
                return host;
        return std::nullopt;
    }
    QStringList backups(const QString& folder, const QString& name) const
    {
        return QDir(folder).entryList({name + QStringLiteral(".norba-*.bak")});
    }

    LHActions& m_actions = LHActions::shared();
    std::optional<LHMemorySecretStore> m_secrets;
    std::unique_ptr<LHServiceMonitor> m_monitor;
    std::optional<LHCommandObjectScope> m_scope;
    QObject m_context;
    QStringList m_messages;
    QMap<QString, QByteArray> m_before;
};

}  // namespace
