// The tray icon on a real X server: Xvfb with trayer as the system tray, NORBA's status controller
// in a child program over the shared demo stack, and clicks made with xdotool. Each step's
// screenshot is written to build/test-output/tray-xvfb/. Needs root (the demo stack), Xvfb, trayer
// and xdotool (scripts/packages.sh installs them); skips, saying why, without them.

#include "testmain/LHDemoStack.h"
#include "testmain/LHXSession.h"
#include "testmain/TestSupport.h"

#include "foundation/LHService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QRect>
#include <QStandardPaths>

#include <gtest/gtest.h>

using LHTestSupport::waitUntil;

namespace {

// One X server with a tray and NORBA's tray child on it.
class TraySession : public LHXSession {
public:
    QString start(const QString& stackRoot, const QString& shots)
    {
        if (QString problem = startDisplay(QSize(1024, 768)); !problem.isEmpty())
            return problem;
        // NORBA first, as at a login where the tray comes later: it waits quietly and docks then.
        if (QString problem = startChild(QStringLiteral(NORBA_TRAY_CHILD), {stackRoot, shots}); !problem.isEmpty())
            return problem;
        if (state().value(QStringLiteral("tray")) != QLatin1String("0"))
            return QStringLiteral("a tray was there before trayer started");
        if (!startProgram(QStandardPaths::findExecutable(QStringLiteral("trayer")),
                          {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"), QStringLiteral("right"),
                           QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                           QStringLiteral("28"), QStringLiteral("--transparent"), QStringLiteral("false"),
                           QStringLiteral("--tint"), QStringLiteral("0x303030")}))
            return QStringLiteral("trayer did not start");
        return {};
    }

    bool shot(const QString& name) { return ask(QStringLiteral("shot ") + name).endsWith(name + QStringLiteral(".png")); }
};

QRect rectFrom(const QString& text)
{
    return LHXSession::rectFrom(text);
}

class LHTrayXvfbTest : public LHSharedDemoStackTest {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "trayer", "xdotool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/packages.sh installs it)";
        LHSharedDemoStackTest::SetUp();
    }
    void TearDown() override
    {
        if (stackReady())
            m_stack.stopEverything();
    }
};

TEST_F(LHTrayXvfbTest, TheDockedIconOpensThePanelWhoseStartAllStartsTheStack)
{
    const QString shots = QStringLiteral(NORBA_BUILD_DIR "/test-output/tray-xvfb");
    QDir(shots).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(shots));
    std::cout << "screenshots: " << shots.toStdString() << std::endl;

    TraySession session;
    const QString problem = session.start(m_stack.root(), shots);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

    // 1. The icon is docked in the tray that started after it: shown, and moved into the tray at the screen's bottom edge
    // (before the tray takes it, its window sits at the top-left corner).
    // The tray grows to take the icon and moves it meanwhile: it counts as docked once it has kept
    // its place inside the screen for a second.
    QMap<QString, QString> s;
    QRect last;
    QElapsedTimer steady;
    ASSERT_TRUE(waitUntil(
        [&] {
            s = session.state();
            const QRect at = rectFrom(s.value(QStringLiteral("icon")));
            const bool docked = s.value(QStringLiteral("tray")) == QLatin1String("1")
                                && s.value(QStringLiteral("visible")) == QLatin1String("1")
                                && s.value(QStringLiteral("exposed")) == QLatin1String("1") && !at.isEmpty()
                                && at.top() >= 768 - 40 && QRect(0, 0, 1024, 768).contains(at);
            if (!docked || at != last) {
                last = at;
                steady.start();
                return false;
            }
            return steady.elapsed() >= 1000;
        },
        60000))
        << "tray " << s.value(QStringLiteral("tray")).toStdString() << ", icon " << s.value(QStringLiteral("icon")).toStdString();
    const QRect icon = rectFrom(s.value(QStringLiteral("icon")));
    EXPECT_EQ(s.value(QStringLiteral("panel")), QStringLiteral("0"));
    EXPECT_TRUE(session.shot(QStringLiteral("1-docked")));

    // 2. A click opens the panel next to the icon: the tray is at the bottom, so just above it.
    ASSERT_TRUE(session.click(icon.center()));
    ASSERT_TRUE(waitUntil([&] { return (s = session.state()).value(QStringLiteral("panel")) == QLatin1String("1"); }, 30000))
        << "clicked at " << icon.center().x() << "," << icon.center().y() << "; icon now " << s.value(QStringLiteral("icon")).toStdString();
    const QRect panel = rectFrom(s.value(QStringLiteral("panelrect")));
    EXPECT_EQ(panel.size(), QSize(320, 344));
    EXPECT_LE(panel.bottom(), icon.top());
    EXPECT_GE(panel.bottom(), icon.top() - 12) << "the panel sits right above the icon";
    EXPECT_TRUE(panel.left() <= icon.right() && panel.right() >= icon.left()) << "and over its column";
    EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(panel)) << "inside the screen";
    EXPECT_TRUE(session.shot(QStringLiteral("2-panel-open")));

    // 3. Start all in the panel starts both services of the demo stack.
    ASSERT_EQ(s.value(QStringLiteral("startenabled")), QStringLiteral("1"));
    ASSERT_TRUE(session.click(rectFrom(s.value(QStringLiteral("startall"))).center()));
    EXPECT_TRUE(waitUntil(
        [&] {
            session.ask(QStringLiteral("refresh"));
            s = session.state();
            return s.value(QStringLiteral("apache")) == QString::number(LHService::Running)
                   && s.value(QStringLiteral("mysql")) == QString::number(LHService::Running);
        },
        LHDemoStack::kPatientWaitMs))
        << "apache " << s.value(QStringLiteral("apache")).toStdString() << ", mysql " << s.value(QStringLiteral("mysql")).toStdString();
    EXPECT_EQ(s.value(QStringLiteral("panel")), QStringLiteral("1")) << "start all leaves the panel open";
    EXPECT_FALSE(LHDemoStack::processesUnder(m_stack.root()).isEmpty());
    EXPECT_TRUE(session.shot(QStringLiteral("3-started")));

    // 4. A second click on the icon closes the panel, and the same click does not open it again.
    ASSERT_TRUE(session.click(icon.center()));
    ASSERT_TRUE(waitUntil([&] { return session.state().value(QStringLiteral("panel")) == QLatin1String("0"); }, 30000));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(session.state().value(QStringLiteral("panel")), QStringLiteral("0")) << "look " << i;
    EXPECT_TRUE(session.shot(QStringLiteral("4-closed")));
}

}  // namespace
