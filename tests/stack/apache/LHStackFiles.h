#pragma once

// What the real-stack tests of the configuration read back: files as root sees them, and the first
// line of Apache's answer.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTcpSocket>

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The status line of a plain HTTP GET of / on 127.0.0.1:port; "no connection" when nothing answers.
inline QByteArray statusLine(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(3000))
        return "no connection";
    socket.write("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n");
    socket.waitForBytesWritten(3000);
    QByteArray answer;
    while (socket.waitForReadyRead(3000))
        answer += socket.readAll();
    return answer.left(answer.indexOf("\r\n"));
}
