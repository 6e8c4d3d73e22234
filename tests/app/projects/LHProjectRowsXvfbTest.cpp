// The rows' drawn buttons under a real pointer: Xvfb, two folder rows in a child program, and the
// pointer moved and clicked with xdotool. Needs Xvfb and xdotool (scripts/packages.sh installs
// them); skips, saying why, without them.

#include "testmain/LHXSession.h"
#include "testmain/TestSupport.h"

#include <QMap>
#include <QRect>
#include <QStandardPaths>

#include <gtest/gtest.h>

using LHTestSupport::waitUntil;

namespace {

QRect rectFrom(const QString& text)
{
    return LHXSession::rectFrom(text);
}

class LHProjectRowsXvfbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/packages.sh installs it)";
    }
};

TEST_F(LHProjectRowsXvfbTest, ThePointerMakesARowsButtonsRealAndTheyHoverAndClick)
{
    LHXSession session;
    QString problem = session.startDisplay(QSize(800, 600));
    if (problem.isEmpty())
        problem = session.startChild(QStringLiteral(NORBA_ROWS_CHILD));
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    QMap<QString, QString> s;
    ASSERT_TRUE(waitUntil([&] { return (s = session.state()).value(QStringLiteral("exposed")) == QLatin1String("1"); }, 60000));
    EXPECT_EQ(s.value(QStringLiteral("made")), QStringLiteral("0,0")) << "drawn until the pointer comes";
    const QRect row0 = rectFrom(s.value(QStringLiteral("row0")));
    const QRect open0 = rectFrom(s.value(QStringLiteral("open0")));
    const QRect open1 = rectFrom(s.value(QStringLiteral("open1")));
    ASSERT_FALSE(row0.isEmpty());
    ASSERT_TRUE(row0.contains(open0));

    // Into the first row beside its buttons: its buttons become widgets, the other row's do not.
    ASSERT_TRUE(session.moveTo(QPoint(row0.left() + 4, row0.center().y())));
    ASSERT_TRUE(waitUntil([&] { return (s = session.state()).value(QStringLiteral("made")) == QLatin1String("1,0"); }, 30000))
        << s.value(QStringLiteral("made")).toStdString();
    EXPECT_EQ(s.value(QStringLiteral("hovered")), QStringLiteral("-"));

    // Onto its open button, which shows the pointer, then a click on it.
    ASSERT_TRUE(session.moveTo(open0.center()));
    ASSERT_TRUE(waitUntil([&] { return (s = session.state()).value(QStringLiteral("hovered")) == QLatin1String("0:0"); }, 30000))
        << s.value(QStringLiteral("hovered")).toStdString();
    ASSERT_TRUE(session.xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(waitUntil([&] { return (s = session.state()).value(QStringLiteral("opened")) == QLatin1String("1"); }, 30000));

    // Straight onto the second row's drawn open button and clicked at once: it is clicked all the same.
    ASSERT_TRUE(session.click(open1.center()));
    ASSERT_TRUE(waitUntil([&] { return (s = session.state()).value(QStringLiteral("opened")) == QLatin1String("2"); }, 30000))
        << "opened " << s.value(QStringLiteral("opened")).toStdString();
    EXPECT_EQ(s.value(QStringLiteral("made")), QStringLiteral("1,1"));
    EXPECT_EQ(s.value(QStringLiteral("hovered")), QStringLiteral("1:0"));
}

}  // namespace
