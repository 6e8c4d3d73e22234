// The rows' drawn buttons under a real pointer: Xvfb, two folder rows in a child program, and the
// pointer moved and clicked with xdotool. Needs Xvfb and xdotool (scripts/packages.sh installs
// them); skips, saying why, without them.

#include "testmain/TestSupport.h"

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using LHTestSupport::waitUntil;

namespace {

QRect rectFrom(const QString& text)
{
    const QStringList v = text.split(QLatin1Char(','));
    return v.size() == 4 ? QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()) : QRect();
}

// One X server with the rows child on it. Everything it starts ends with it.
class RowsSession {
public:
    QString start()
    {
        // Xvfb picks a free display itself and writes its number to the given descriptor.
        m_xvfb.setProgram(QStandardPaths::findExecutable(QStringLiteral("Xvfb")));
        m_xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("800x600x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        m_xvfb.start();
        if (!waitUntil([this] { return m_xvfb.canReadLine() || m_xvfb.state() == QProcess::NotRunning; }, 60000)
            || !m_xvfb.canReadLine())
            return QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(m_xvfb.readAllStandardError());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(m_xvfb.readLine().trimmed()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
            env.insert(QString::fromLatin1(name), m_home.path());
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_env = env;

        m_child.setProcessEnvironment(env);
        m_child.setProgram(QStringLiteral(NORBA_ROWS_CHILD));
        m_child.start();
        if (ask(QString()) != QLatin1String("ready"))
            return QStringLiteral("the rows child did not start: ") + QString::fromLocal8Bit(m_child.readAllStandardError());
        return {};
    }

    ~RowsSession()
    {
        if (m_child.state() != QProcess::NotRunning) {
            m_child.write("quit\n");
            if (!m_child.waitForFinished(10000))
                m_child.kill();
        }
        for (QProcess* p : {&m_child, &m_xvfb}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
    }

    // Sends one command (none: only reads) and answers the child's line.
    QString ask(const QString& command)
    {
        if (!command.isEmpty())
            m_child.write(command.toUtf8() + '\n');
        if (!waitUntil([this] { return m_child.canReadLine() || m_child.state() == QProcess::NotRunning; }, 60000))
            return {};
        return QString::fromUtf8(m_child.readLine()).trimmed();
    }

    QMap<QString, QString> state()
    {
        QMap<QString, QString> values;
        for (const QString& pair : ask(QStringLiteral("state")).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            if (eq > 0)
                values.insert(pair.left(eq), pair.mid(eq + 1));
        }
        return values;
    }

    // Runs xdotool with these words (a pointer move, a click...).
    bool xdotool(const QStringList& words)
    {
        QProcess xdotool;
        xdotool.setProcessEnvironment(m_env);
        xdotool.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")), words);
        return xdotool.waitForFinished(30000) && xdotool.exitCode() == 0;
    }
    bool moveTo(const QPoint& at)
    {
        return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    }

private:
    QTemporaryDir m_home;
    QProcess m_xvfb;
    QProcess m_child;
    QProcessEnvironment m_env;
};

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
    RowsSession session;
    const QString problem = session.start();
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
    ASSERT_TRUE(session.xdotool({QStringLiteral("mousemove"), QString::number(open1.center().x()),
                                 QString::number(open1.center().y()), QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(waitUntil([&] { return (s = session.state()).value(QStringLiteral("opened")) == QLatin1String("2"); }, 30000))
        << "opened " << s.value(QStringLiteral("opened")).toStdString();
    EXPECT_EQ(s.value(QStringLiteral("made")), QStringLiteral("1,1"));
    EXPECT_EQ(s.value(QStringLiteral("hovered")), QStringLiteral("1:0"));
}

}  // namespace
