/*
 * Runs a private X display and the processes that use it. startDisplay must succeed first, because
 * it builds m_env, and every later start and each xdotool run uses that environment. The child
 * follows a line protocol: ask writes one command and reads one answer line, and state and
 * startChild are built on ask. The destructor ends things in order: first the child, then the
 * extra programs with the newest first, then Xvfb, so the display outlives everything drawn on it.
 */
#include "testmain/LHXSession.h"

#include "testmain/TestSupport.h"

#include <QSize>
#include <QStandardPaths>

using LHTestSupport::waitUntil;

namespace {

// Sends a terminate request and waits up to 10 s, then kills the process and waits again. A
// process that never started returns at once.
void end(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

}  // namespace

LHXSession::~LHXSession()
{
    if (m_child.state() != QProcess::NotRunning) {
        // The child is first asked to quit so it can close by itself, and it is killed if it is
        // still running after 10 s.
        m_child.write("quit\n");
        if (!m_child.waitForFinished(10000))
            m_child.kill();
    }
    end(m_child);
    // All extra programs end before Xvfb, and in the reverse of their start order.
    for (auto it = m_programs.rbegin(); it != m_programs.rend(); ++it)
        end(**it);
    end(m_xvfb);
}

QString LHXSession::startDisplay(const QSize& screen)
{
    // Xvfb picks a free display itself and writes its number to the given descriptor.
    m_xvfb.setProgram(QStandardPaths::findExecutable(QStringLiteral("Xvfb")));
    // The screen is 24-bit, and -nolisten tcp keeps the display reachable only locally.
    m_xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")});
    m_xvfb.start();
    // Waits for the display-number line or for Xvfb to exit. An exit without that line, or the 60
    // s deadline, returns Xvfb's error output instead.
    if (!waitUntil([this] { return m_xvfb.canReadLine() || m_xvfb.state() == QProcess::NotRunning; }, 60000)
        || !m_xvfb.canReadLine())
        return QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(m_xvfb.readAllStandardError());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The line holds the bare number, for example "99", which gives DISPLAY=":99".
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(m_xvfb.readLine().trimmed()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Every XDG folder, the runtime folder included, points at the same private temporary home.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        env.insert(QString::fromLatin1(name), m_home.path());
    // Without a session bus Qt docks a tray icon through the X tray protocol.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // Only a successful startDisplay sets m_env.
    m_env = env;
    return {};
}

QString LHXSession::startChild(const QString& program, const QStringList& arguments)
{
    m_child.setProcessEnvironment(m_env);
    m_child.setProgram(program);
    m_child.setArguments(arguments);
    m_child.start();
    // An empty command only reads, so start-up counts as done when the first line arrives. A
    // timeout, or a child that ended or printed a blank line, gives an empty answer, and that
    // counts as a failure here.
    if (ask(QString()).isEmpty())
        return QStringLiteral("the child did not start: ") + QString::fromLocal8Bit(m_child.readAllStandardError());
    return {};
}

bool LHXSession::startProgram(const QString& program, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(m_env);
    process->setProgram(program);
    process->setArguments(arguments);
    process->start();
    // The process is kept even when it failed to start, so the destructor ends it like the others.
    const bool started = process->waitForStarted(30000);
    m_programs.push_back(std::move(process));
    return started;
}

QString LHXSession::ask(const QString& command)
{
    if (!command.isEmpty())
        m_child.write(command.toUtf8() + '\n');
    // Returns once a whole line is available or the child has ended. A timeout gives an empty
    // answer.
    if (!waitUntil([this] { return m_child.canReadLine() || m_child.state() == QProcess::NotRunning; }, 60000))
        return {};
    return QString::fromUtf8(m_child.readLine()).trimmed();
}

QMap<QString, QString> LHXSession::state()
{
    QMap<QString, QString> values;
    // For example, "a=1 b=2" gives {a:1, b:2}. A word with no '=' or with a leading '=' is
    // dropped, and a value keeps any later '=' signs.
    for (const QString& pair : ask(QStringLiteral("state")).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return values;
}

bool LHXSession::xdotool(const QStringList& words)
{
    QProcess xdotool;
    xdotool.setProcessEnvironment(m_env);
    xdotool.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")), words);
    // A 30 s timeout and a nonzero exit both count as failure.
    return xdotool.waitForFinished(30000) && xdotool.exitCode() == 0;
}

bool LHXSession::moveTo(const QPoint& at)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}

bool LHXSession::click(const QPoint& at)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                    QStringLiteral("1")});
}

QRect LHXSession::rectFrom(const QString& text)
{
    const QStringList v = text.split(QLatin1Char(','));
    // Any number of fields other than four gives a null rectangle, and a field that is not a
    // number reads as 0.
    return v.size() == 4 ? QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()) : QRect();
}
