// The Secret Service store against a real keyring: its own session bus and an unlocked
// gnome-keyring started for this test, so the user's own keyring is never touched.

#include "platform/LHSecretStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

bool waitFor(const std::function<bool()>& done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QThread::msleep(50);
    }
    return true;
}

class LHLibsecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (dbus.isEmpty() || keyring.isEmpty())
            GTEST_SKIP() << "dbus-daemon and gnome-keyring-daemon are needed (scripts/packages.sh installs them)";
        ASSERT_TRUE(m_home.isValid());
        QDir(m_home.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // A private session bus; its address becomes this process's session bus.
        m_bus.setProgram(dbus);
        m_bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_bus.start();
        if (!m_bus.waitForStarted(10000) || !waitFor([&] {
                m_bus.waitForReadyRead(100);
                m_address += m_bus.readAllStandardOutput();
                return m_address.contains('\n');
            }, 30000))
            GTEST_SKIP() << "a private session bus could not start";
        m_address = m_address.trimmed();

        // An unlocked keyring in a home of the test's own.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_address));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        m_keyring.setProcessEnvironment(env);
        m_keyring.setProgram(keyring);
        m_keyring.setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        m_keyring.start();
        if (!m_keyring.waitForStarted(10000))
            GTEST_SKIP() << "gnome-keyring-daemon could not start";
        // The keyring's password on standard input, then end of input: it unlocks and starts.
        m_keyring.write("test-keyring-password\n");
        m_keyring.waitForBytesWritten(10000);
        m_keyring.closeWriteChannel();
        // Wait until the keyring owns the Secret Service name (a call made earlier would have the
        // bus start another, locked keyring) and its default collection exists: the keyring makes
        // that one after it took the name, and a password stored before then is lost.
        const bool ready = waitFor([&] { return secretServiceOnBus() && defaultCollectionReady(); }, 30000);
        if (!ready)
            GTEST_SKIP() << "gnome-keyring-daemon did not offer the Secret Service: "
                         << m_keyring.readAllStandardError().toStdString();
    }
    bool secretServiceOnBus()
    {
        QProcess names;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_address));
        names.setProcessEnvironment(env);
        names.start(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                  QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                                                  QStringLiteral("org.freedesktop.DBus.ListNames")});
        return names.waitForFinished(10000) && names.readAllStandardOutput().contains("\"org.freedesktop.secrets\"");
    }

    // The Secret Service's "default" alias names a collection (it answers "/" until there is one).
    bool defaultCollectionReady()
    {
        QProcess alias;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_address));
        alias.setProcessEnvironment(env);
        alias.start(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                  QStringLiteral("--dest=org.freedesktop.secrets"),
                                                  QStringLiteral("/org/freedesktop/secrets"),
                                                  QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"),
                                                  QStringLiteral("string:default")});
        if (!alias.waitForFinished(10000) || alias.exitCode() != 0)
            return false;
        const QByteArray reply = alias.readAllStandardOutput();
        return reply.contains("object path \"/org/freedesktop/secrets/collection/");
    }

    void TearDown() override
    {
        for (QProcess* p : {&m_keyring, &m_bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(10000))
                    p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QTemporaryDir m_home;
    QProcess m_bus;
    QProcess m_keyring;
    QByteArray m_address;
};

// No Secret Service on the bus this process uses: nothing found, nothing kept, nothing thrown. A
// test of its own: GLib keeps the first session-bus connection attempt's outcome for the process.
TEST(LHLibsecretStoreWithoutService, FailsQuietly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(home.filePath(QStringLiteral("no-bus"))));
    LHLibsecretStore store;
    const QString service = QStringLiteral("NORBA MySQL root");
    store.add(service, QStringLiteral("root"), QStringLiteral("NORBA"), QStringLiteral("lost"));
    EXPECT_EQ(store.find(service, QStringLiteral("root")), std::nullopt);
    store.remove(service, QStringLiteral("root"));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(LHLibsecretStoreTest, RoundTripsAPasswordPerAccount)
{
    LHLibsecretStore store;
    const QString service = QStringLiteral("NORBA MySQL root");
    const QString account = QStringLiteral("root");

    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
    const QString password = QStringLiteral("it's \"a\" \\pass word\nline two é");
    store.add(service, account, QStringLiteral("NORBA"), password);
    store.add(service, QStringLiteral("other"), QStringLiteral("NORBA"), QStringLiteral("other secret"));
    EXPECT_EQ(store.find(service, account), password);
    EXPECT_EQ(store.find(QStringLiteral("other service"), account), std::nullopt);

    store.remove(service, account);
    EXPECT_EQ(store.find(service, account), std::nullopt);
    EXPECT_EQ(store.find(service, QStringLiteral("other")), QStringLiteral("other secret")) << "only that account went";
    store.remove(service, QStringLiteral("other"));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
