#pragma once

// php-fpm refuses to run as root, so root tests run pool operations as an unprivileged test user,
// as they would run for a logged-in user.

#include "platform/LHSpawn.h"
#include "testmain/TestSupport.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <optional>

#include <pwd.h>

inline const char* const kPoolTestUser = "norba-pooltest";

// The test user, created when missing; nullopt with the reason when there can be none.
inline std::optional<passwd> LHPoolTestUser(QString* why)
{
    if (!LHTestSupport::runningAsRoot()) {
        *why = QStringLiteral("needs root: the pools run as a test user that root creates and switches to");
        return std::nullopt;
    }
    if (!::getpwnam(kPoolTestUser)) {
        LHSpawnRequest add;
        add.program = QStringLiteral("/usr/sbin/useradd");
        add.arguments = {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                         QStringLiteral("/nonexistent"), QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                         QString::fromLatin1(kPoolTestUser)};
        const LHSpawnResult made = LHSpawnAndWait(add);
        if (!::getpwnam(kPoolTestUser)) {
            *why = QStringLiteral("cannot create the test user: ") + QString::fromUtf8(made.output);
            return std::nullopt;
        }
    }
    if (!QFileInfo(QStringLiteral("/usr/bin/setpriv")).isExecutable()) {
        *why = QStringLiteral("setpriv is missing");
        return std::nullopt;
    }
    return *::getpwnam(kPoolTestUser);
}

// The environment of the test user, with its home (and its XDG folders) at `home`.
inline QStringList LHPoolTestEnvironment(const QString& home)
{
    return {QStringLiteral("PATH=/usr/bin:/bin:/usr/sbin:/sbin"), QStringLiteral("HOME=") + home,
            QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/data"),
            QStringLiteral("XDG_STATE_HOME=") + home + QStringLiteral("/state"),
            QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/config"),
            QStringLiteral("XDG_CACHE_HOME=") + home + QStringLiteral("/cache"), QStringLiteral("TMPDIR=/tmp"),
            QStringLiteral("LANG=C.UTF-8")};
}

// Runs a program as `user` with no input.
inline LHSpawnResult LHRunAsPoolUser(const passwd& user, const QStringList& environment, const QString& program,
                                     const QStringList& arguments)
{
    LHSpawnRequest request;
    request.program = QStringLiteral("/usr/bin/setpriv");
    request.arguments = {QStringLiteral("--reuid=%1").arg(user.pw_uid), QStringLiteral("--regid=%1").arg(user.pw_gid),
                         QStringLiteral("--clear-groups"), QStringLiteral("--"), program};
    request.arguments += arguments;
    request.environment = environment;
    request.input = QByteArray();
    return LHSpawnAndWait(request);
}
