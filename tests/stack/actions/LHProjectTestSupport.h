#pragma once

// What the project tests share: a core-package PHP record that exists only in memory, and the
// messages of the command object's channel as they were posted.

#include "foundation/LHPaths.h"
#include "platform/LHNotificationCenter.h"
#include "platform/LHNotifications.h"
#include "stack/actions/LHActions.h"
#include "stack/actions/LHPhpChoice.h"
#include "stack/php/LHPhpVersion.h"
#include "testmain/LHCommandObjectScope.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

inline LHPhpVersionPtr LHTestCorePackage(const QString& version)
{
    auto php = std::make_shared<LHPhpVersion>();
    php->setOrigin(LHPhpVersion::CorePackage);
    php->setVersion(version);
    php->setPrefix(QStringLiteral("/nonexistent/php"));
    return php;
}

struct LHPostedMessage {
    QString text;
    bool isError = false;
    bool isWarning = false;
};

// The command object over a temporary stack (its projects folder made) and a fake administrator
// dialog, with the messages it posts and the number of times it asked the projects list to read
// again; no PHP choice, no busy installer, a pool start the test answers.
class LHProjectActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(projects());
        QDir().mkpath(m_dir.path() + QStringLiteral("/etc/extra"));
        LHPaths::setRootCandidatesForTesting({m_dir.path()});
        m_monitor = LHQuietMonitor();
        m_scope.emplace(*m_monitor);
        m_actions.hooks() = LHActionsHooks{};
        LHPhpChoice::resetForTesting();
        LHActions::setPoolStartForTesting([this](const LHPhpVersionPtr&) -> std::optional<QString> {
            ++m_poolStarts;
            return m_poolProblem;
        });
        LHNotificationCenter::shared().addObserver(LHActionMessageNotification, nullptr, &m_context, [this](const LHNotification& n) {
            m_messages.append({n.userInfo.value(QStringLiteral("message")).toString(),
                               n.userInfo.value(QStringLiteral("isError")).toBool(),
                               n.userInfo.value(QStringLiteral("isWarning")).toBool()});
        });
        LHNotificationCenter::shared().addObserver(LHProjectsMayHaveChangedNotification, nullptr, &m_context,
                                                   [this](const LHNotification&) { ++m_reloads; });
    }
    void TearDown() override
    {
        m_scope.reset();
        LHActions::setPoolStartForTesting({});
        LHPhpChoice::resetForTesting();
        LHPaths::setRootCandidatesForTesting({});
    }

    QString projects() const { return m_dir.path() + QStringLiteral("/www/projects"); }
    QString file(const char* relative) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(relative); }

    QTemporaryDir m_dir;
    std::unique_ptr<LHServiceMonitor> m_monitor;
    LHActions& m_actions = LHActions::shared();
    std::optional<LHCommandObjectScope> m_scope;
    LHFakePrivilege m_fake;
    QObject m_context;
    QList<LHPostedMessage> m_messages;
    int m_reloads = 0;
    int m_poolStarts = 0;
    std::optional<QString> m_poolProblem;
};
