/*
 * Checks LHWorkspace::openUrl, which reports through a callback whether anything opened an
 * address. openAndWait turns that callback into a value. The first test drives the real xdg-open
 * with a browser script of its own, and the second takes every launcher off PATH.
 */
#include "platform/LHWorkspace.h"
#include "testmain/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Asks the platform to open an address and waits for its answer.
std::optional<bool> openAndWait(const QUrl& url)
{
    // Stays empty if no answer arrives within the 60-second wait, so a callback that never fires
    // shows as a mismatch against true or false rather than as a hang.
    std::optional<bool> answer;
    LHWorkspace::openUrl(url, [&answer](bool opened) { answer = opened; });
    LHTestSupport::waitUntil([&] { return answer.has_value(); }, 60000);
    return answer;
}

// The desktop's own launcher, outside any desktop session: it opens an address with the browser
// that BROWSER names, and reports by its exit status when that browser cannot.
TEST(LHWorkspaceTest, OpeningTellsWhetherABrowserTookTheAddress)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "xdg-open is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString received = dir.filePath(QStringLiteral("received"));
    // The first browser writes its first argument to `received` and exits 0. The second exits 1,
    // which the launcher is expected to report as a failure.
    const struct {
        const char* name;
        QByteArray browserBody;
        bool opened;
    } cases[] = {
        {"a browser that takes it", "printf '%s' \"$1\" > '" + received.toUtf8() + "'\n", true},
        {"a browser that cannot", "exit 1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(received);
        const QString browser = dir.filePath(QStringLiteral("browser"));
        QFile script(browser);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\n" + c.browserBody);
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Every desktop-session variable is emptied and the session bus points at a socket that
        // does not exist, so the launcher has no desktop to ask and turns to BROWSER.
        const LHTestSupport::ScopedEnvironment environment({{"BROWSER", browser.toUtf8()},
                                            {"DISPLAY", QByteArray()},
                                            {"WAYLAND_DISPLAY", QByteArray()},
                                            {"XDG_CURRENT_DESKTOP", QByteArray()},
                                            {"DESKTOP_SESSION", QByteArray()},
                                            {"KDE_FULL_SESSION", QByteArray()},
                                            {"GNOME_DESKTOP_SESSION_ID", QByteArray()},
                                            {"MATE_DESKTOP_SESSION_ID", QByteArray()},
                                            {"DBUS_SESSION_BUS_ADDRESS", QByteArrayLiteral("unix:path=/nonexistent")}});
        // An IPv6 literal checks that its brackets survive, because the browser must get exactly
        // the encoded address.
        const QUrl address(QStringLiteral("http://[::1]:8080/"));
        EXPECT_EQ(openAndWait(address), std::optional<bool>(c.opened));
        if (c.opened) {
            QFile file(received);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), address.toEncoded());
        }
    }
}

// No launcher on PATH and no browser named: nothing can open it, and the caller hears so.
TEST(LHWorkspaceTest, WithoutAnyLauncherOpeningFails)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const LHTestSupport::ScopedEnvironment environment({{"PATH", empty.path().toUtf8()},
                                        {"BROWSER", QByteArray()},
                                        {"DEFAULT_BROWSER", QByteArray()}});
    // PATH holds only an empty folder, so no launcher can be found. An invalid QUrl likewise gets
    // false rather than no answer.
    EXPECT_EQ(openAndWait(QUrl(QStringLiteral("http://localhost/dashboard/"))), std::optional<bool>(false));
    EXPECT_EQ(openAndWait(QUrl()), std::optional<bool>(false)) << "an invalid address";
}

}  // namespace
