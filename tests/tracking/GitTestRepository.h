#pragma once

#include "platform/LHSpawn.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// Runs /usr/bin/git in a test repository; a date, when given, is both the author's and the
// committer's. Fails the test when git fails.
inline void LHRunTestGit(const QString& repo, const QStringList& args, const QString& date = {})
{
    LHSpawnRequest r;
    r.program = QStringLiteral("/usr/bin/git");
    r.arguments = QStringList({QStringLiteral("-C"), repo}) + args;
    QStringList env = LHCurrentEnvironment();
    if (!date.isEmpty())
        env << QStringLiteral("GIT_AUTHOR_DATE=") + date << QStringLiteral("GIT_COMMITTER_DATE=") + date;
    r.environment = env;
    const LHSpawnResult result = LHSpawnAndWait(r);
    ASSERT_TRUE(result.launched && result.status == 0) << args.join(' ').toStdString() << ": "
                                                        << result.output.toStdString();
}
