#pragma once

// The unprivileged user that real-pool tests run php-fpm as (php-fpm refuses root).

#include "platform/LHSpawn.h"
#include "testmain/TestSupport.h"

#include <QFileInfo>
#include <QString>

#include <optional>

#include <pwd.h>

inline const char* const LHPoolTestUserName = "norba-pooltest";

// The test user, created when missing; nullopt with the reason when there can be none.
inline std::optional<passwd> LHPoolTestUser(QString* why)
{
    if (!LHTestSupport::runningAsRoot()) {
        *why = QStringLiteral("needs root: the pools run as a test user that root creates and switches to");
        return std::nullopt;
    }
    if (!::getpwnam(LHPoolTestUserName)) {
        LHSpawnRequest add;
        add.program = QStringLiteral("/usr/sbin/useradd");
        add.arguments = {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                         QStringLiteral("/nonexistent"), QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                         QString::fromLatin1(LHPoolTestUserName)};
        const LHSpawnResult made = LHSpawnAndWait(add);
        if (!::getpwnam(LHPoolTestUserName)) {
            *why = QStringLiteral("cannot create the test user: ") + QString::fromUtf8(made.output);
            return std::nullopt;
        }
    }
    if (!QFileInfo(QStringLiteral("/usr/bin/setpriv")).isExecutable()) {
        *why = QStringLiteral("setpriv is missing");
        return std::nullopt;
    }
    return *::getpwnam(LHPoolTestUserName);
}

