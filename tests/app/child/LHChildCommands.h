#pragma once

// For child programs that a test drives over a pipe: one command per line on standard input, one
// line of answer each on standard output. The handler answers the commands it knows and gives a
// null string for the others; "quit" ends the program, and so does the end of standard input.

#include <QApplication>
#include <QRect>
#include <QSocketNotifier>
#include <QString>

#include <cstdio>
#include <functional>
#include <unistd.h>

inline void LHChildAnswer(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// "x,y,w,h".
inline QString LHChildRectText(const QRect& r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

class LHChildCommands {
public:
    using Handler = std::function<QString(const QString& command)>;

    explicit LHChildCommands(Handler handler)
        : m_input(STDIN_FILENO, QSocketNotifier::Read)
        , m_handler(std::move(handler))
    {
        QObject::connect(&m_input, &QSocketNotifier::activated, [this] { read(); });
    }

private:
    void read()
    {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QApplication::quit();
            return;
        }
        m_pending.append(buffer, n);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString command = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            if (command == QLatin1String("quit")) {
                LHChildAnswer(QStringLiteral("bye"));
                QApplication::quit();
                continue;
            }
            const QString answer = m_handler(command);
            LHChildAnswer(answer.isNull() ? QStringLiteral("unknown ") + command : answer);
        }
    }

    QSocketNotifier m_input;
    Handler m_handler;
    QByteArray m_pending;
};
