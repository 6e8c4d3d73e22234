#include "platform/LHDispatch.h"
#include "testmain/LHDemoStack.h"
#include "testmain/LHDemoStackFolders.h"
#include "testmain/TestSupport.h"

#include <QApplication>
#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace {

// Every test runs in a zone whose offset is not a whole number of hours and changes twice a year,
// so that a date shown, grouped or cut at midnight in UTC instead of local time shows up. A test
// that needs another zone sets TZ itself and puts this one back.
const char kTestZone[] = "Australia/Adelaide";

bool inTestZone()
{
    // Without the zone's data the C library falls back to UTC quietly: check the offsets themselves.
    const QDateTime summer(QDate(2026, 1, 15), QTime(12, 0), Qt::LocalTime);
    const QDateTime winter(QDate(2026, 7, 15), QTime(12, 0), Qt::LocalTime);
    return QTimeZone::systemTimeZoneId() == kTestZone && summer.offsetFromUtc() == 37800
           && winter.offsetFromUtc() == 34200;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", kTestZone);
    ::tzset();
    // The clean-up step CTest runs after the real-stack tests of a pool.
    if (argc == 3 && std::strcmp(argv[1], "--remove-shared-demo-stack") == 0) {
        QString error;
        const bool removed = LHDemoStack::removeShared(QString::fromLocal8Bit(argv[2]), &error);
        std::fprintf(removed ? stdout : stderr, "%s\n", removed ? "shared demo stack removed" : qPrintable(error));
        return removed ? 0 : 1;
    }
    // The set-up step CTest runs before the program's first real-stack test.
    if (argc == 2 && std::strcmp(argv[1], "--remove-left-demo-stacks") == 0) {
        if (::geteuid() == 0) {
            for (const QString& folder : LHDemoStackFolders::removeLeftovers(QStringLiteral("/tmp"), LHDemoStackFolders::currentProgram()))
                std::printf("removed the demo stack an earlier run left: %s\n", qPrintable(folder));
        }
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    if (!inTestZone()) {
        std::fprintf(stderr, "the tests need the time zone %s (tzdata)\n", kTestZone);
        return 1;
    }
    LHTestSupport::isolateUserFolders();
    const int result = RUN_ALL_TESTS();
    // Work a test left on the shared pool must not run on while the program's statics are destroyed.
    LHDispatch::waitForGlobalIdle(60000);
    return result;
}
