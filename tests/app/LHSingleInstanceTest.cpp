#include "app/LHSingleInstance.h"
#include "testmain/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QString uniqueName()
{
    return QStringLiteral("NORBA-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

TEST(LHSingleInstance, ASecondStartAsksTheFirstToShowItself)
{
    const QString name = uniqueName();
    LHSingleInstance first(name);
    EXPECT_FALSE(first.askRunningInstance()) << "nobody runs yet";
    int shown = 0;
    ASSERT_TRUE(first.listen([&] { ++shown; }));

    LHSingleInstance second(name);
    EXPECT_TRUE(second.askRunningInstance());
    EXPECT_TRUE(LHTestSupport::waitUntil([&] { return shown == 1; }));
}

TEST(LHSingleInstance, ASocketLeftByACrashedInstanceIsTakenOver)
{
    const QString name = uniqueName();
    {
        // The socket file of an instance that crashed: bound once, nobody answering, never removed.
        const QByteArray path = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::min(sizeof address.sun_path - 1, size_t(path.size())));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        ASSERT_TRUE(QFile::exists(QString::fromUtf8(path)));
    }
    LHSingleInstance instance(name);
    EXPECT_FALSE(instance.askRunningInstance());
    int shown = 0;
    EXPECT_TRUE(instance.listen([&] { ++shown; }));
    EXPECT_TRUE(LHSingleInstance(name).askRunningInstance());
    EXPECT_TRUE(LHTestSupport::waitUntil([&] { return shown == 1; }));
}

}  // namespace
