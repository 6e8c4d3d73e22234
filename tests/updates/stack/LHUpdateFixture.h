#pragma once

#include "LHTestHttpsServer.h"

#include <QDir>
#include <QTemporaryDir>
#include <QVariantList>

#include <gtest/gtest.h>

// A stack root with an update key, a publisher's site with two published stack updates
// (9.26.13 -> 9.26.14 -> 9.27.0) made by the stackkit publisher, and the test HTTPS server
// serving that site as the configured update server.
class LHUpdateFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString site() const { return m_dir.filePath(QStringLiteral("site")); }
    QString downloads() const { return m_dir.filePath(QStringLiteral("downloads")); }
    QString signingKey() const { return m_dir.filePath(QStringLiteral("keys/update-signing.key")); }
    QByteArray published(const QString& relative) const;
    // The verified feed's steps from the installed version on, as the update check would hand them over.
    QVariantList chain() const;
    QStringList filesIn(const QString& folder) const;

    QTemporaryDir m_dir;
    QTemporaryDir m_root;
    LHTestHttpsServer m_server;
};
