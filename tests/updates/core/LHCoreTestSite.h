#pragma once

#include "stack/php/LHPhpTestFolder.h"
#include "updates/core/LHCoreFeed.h"
#include "updates/core/LHCoreInstaller.h"
#include "updates/stack/LHTestHttpsServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A stack root with an update key, a stack version and an engine, a publisher's site with one
// small core package "php-8.3" 8.3.14 for this machine made by the stackkit publisher, the test
// HTTPS server serving it, and a fake root runner that records each command and answers with the
// output it is given.
class LHCoreTestSite : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString site() const { return m_dir.filePath(QStringLiteral("site")); }
    QString downloads() const { return m_dir.filePath(QStringLiteral("core-downloads")); }
    QString engine() const { return m_php.root() + QStringLiteral("/bin/norba-update"); }
    // Publishes another build of the fake package (a new list serial).
    void publish(const QString& shortVersion, const QString& version, const QString& minNORBA = QStringLiteral("1.0"));
    // The verified list as the window would hold it.
    LHCoreListPtr fetchList(qint64* code = nullptr);

    // What the fake root runner answers: the engine's output (the wrapper's exit line included).
    struct RootAnswer {
        QString output;
        int status = 0;
        bool cancelled = false;
    };
    void answerRoot(const RootAnswer& answer) { *m_answer = answer; }
    QStringList rootCommands() const { return *m_commands; }

    QTemporaryDir m_dir;
    LHPhpTestFolder m_php;
    LHTestHttpsServer m_server;
    std::shared_ptr<QStringList> m_commands = std::make_shared<QStringList>();
    std::shared_ptr<RootAnswer> m_answer = std::make_shared<RootAnswer>();
};

// The engine's lines for a successful install or removal.
QString LHEngineOutput(const QString& lines, int exitStatus);
