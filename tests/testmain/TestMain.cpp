#include "platform/LHDispatch.h"
#include "testmain/LHDemoStack.h"
#include "testmain/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The clean-up step CTest runs after the program's real-stack tests.
    if (argc == 2 && std::strcmp(argv[1], "--remove-shared-demo-stack") == 0) {
        QString error;
        const bool removed = LHDemoStack::removeShared(&error);
        std::fprintf(removed ? stdout : stderr, "%s\n", removed ? "shared demo stack removed" : qPrintable(error));
        return removed ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    LHTestSupport::isolateUserFolders();
    const int result = RUN_ALL_TESTS();
    // Work a test left on the shared pool must not run on while the program's statics are destroyed.
    LHDispatch::waitForGlobalIdle(60000);
    return result;
}
