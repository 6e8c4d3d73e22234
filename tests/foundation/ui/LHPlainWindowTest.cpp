#include "foundation/ui/LHPlainWindow.h"
#include "foundation/ui/LHScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// A window opens in the middle of the screen's available area by its frame, the title bar above it
// included: one as tall as the room below a title bar keeps its foot above the panel, and one
// taller than the screen keeps its title bar on it.
TEST(LHPlainWindow, CentresAWindowByItsFrameWithinTheAvailableArea)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    const int room = area.height() - LHScreenFit::kTitleBar;
    for (const int height : {room / 2, room, area.height() + 100}) {
        QWidget window;
        window.resize(300, height);
        LHCentreOnScreen(&window);
        const QRect frame(window.pos(), QSize(window.width(), window.height() + LHScreenFit::kTitleBar));
        EXPECT_GE(frame.top(), area.top()) << height;
        if (height > room)
            continue;
        EXPECT_LE(frame.bottom(), area.bottom()) << height;
        EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1) << height;
        EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1) << height;
    }
}

}  // namespace
