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
    // Patient: Apache closes the connection once it has answered, so a passing test never waits long.
    const int patience = 30000;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(patience))
        return "no connection";
    socket.write("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n");
    socket.waitForBytesWritten(patience);
    QByteArray answer;
    while (socket.waitForReadyRead(patience))
        answer += socket.readAll();
    return answer.left(answer.indexOf("\r\n"));
}

// The whole answer (headers and body) to a plain GET of `path` on 127.0.0.1:port; empty when
// nothing answers.
inline QByteArray httpGet(quint16 port, const QByteArray& path = "/")
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(30000))
        answer += socket.readAll();
    return answer + socket.readAll();
}
