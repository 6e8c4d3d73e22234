#pragma once

#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A real X display for tests that drive a child program with the pointer: Xvfb on a free display, a
// child that answers one line per command on its standard input, other programs on the same display
// (a tray...) and xdotool. Everything it starts ends with it.
class LHXSession {
public:
    LHXSession() = default;
    LHXSession(const LHXSession&) = delete;
    LHXSession& operator=(const LHXSession&) = delete;
    ~LHXSession();

    // Starts Xvfb with one screen of this size; answers what went wrong, or nothing.
    QString startDisplay(const QSize& screen);
    // The environment of programs on the display: its DISPLAY, the xcb platform, a private home and
    // no session bus.
    const QProcessEnvironment& environment() const { return m_env; }

    // Starts the child and waits for its first line; answers what went wrong, or nothing.
    QString startChild(const QString& program, const QStringList& arguments = {});
    // Starts another program on the display.
    bool startProgram(const QString& program, const QStringList& arguments);

    // Sends one command to the child (none: only reads) and answers the child's next line.
    QString ask(const QString& command);
    // The child's answer to "state" as its NAME=VALUE words.
    QMap<QString, QString> state();

    // Runs xdotool with these words.
    bool xdotool(const QStringList& words);
    bool moveTo(const QPoint& at);
    // Moves the pointer there and clicks the first button.
    bool click(const QPoint& at);

    // "x,y,w,h" as a rectangle.
    static QRect rectFrom(const QString& text);

private:
    QTemporaryDir m_home;
    QProcess m_xvfb;
    QProcess m_child;
    std::vector<std::unique_ptr<QProcess>> m_programs;
    QProcessEnvironment m_env;
};
