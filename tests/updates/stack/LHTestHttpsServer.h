#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslServer>
#include <QString>
#include <QTemporaryDir>

class QSslSocket;

// How the test server answers one path.
struct LHTestResponse {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool announceLength = true;   // false: the body ends when the connection closes
    qint64 announcedLength = -1;  // a Content-Length other than the body's own
    qint64 sendBytes = -1;        // send only this many body bytes, then close (or stall)
    bool stall = false;           // after what was sent, keep the connection open and silent (see resume)
};

// A small HTTPS server on 127.0.0.1 for the update tests: a test authority made at run time,
// trusted only through the session's test hook. It serves files of a folder and answers chosen
// paths as told, and records every request.
class LHTestHttpsServer : public QObject {
public:
    struct Request {
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
    };

    LHTestHttpsServer();
    ~LHTestHttpsServer() override;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString rootURL() const;     // https://127.0.0.1:PORT/
    QString updatesURL() const;  // https://127.0.0.1:PORT/updates/

    void serveFolder(const QString& folder) { m_folder = folder; }
    void route(const QByteArray& path, const LHTestResponse& response) { m_routes[path] = response; }
    void clearRoutes() { m_routes.clear(); }
    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    // Stalled answers of the path send the rest of their body and close.
    void resume(const QByteArray& path);
    QString caFile() const { return m_tls.filePath(QStringLiteral("ca.pem")); }

private:
    void accept();
    void answer(QSslSocket* socket, const Request& request);

    QTemporaryDir m_tls;
    QSslServer m_server;
    QString m_folder;
    QMap<QByteArray, LHTestResponse> m_routes;
    QList<Request> m_requests;
    struct Stalled {
        QPointer<QSslSocket> socket;
        QByteArray path;
        QByteArray rest;
    };
    QList<Stalled> m_stalled;
};

// Runs the stackkit publisher; answers its exit status.
int LHRunPublisher(const QStringList& arguments);

// Copies the stack's update engine (stackkit's norba-update and its package norba_update) into the
// folder `bin` of a stack, as make-stack installs it; a fatal test failure says which file failed.
void LHInstallUpdateEngine(const QString& bin);

// Makes a publisher's key pair in the folder `keys` and installs its public key as the stack's update
// key; a fatal test failure says which step failed (call it under ASSERT_NO_FATAL_FAILURE).
void LHInstallPublisherKey(const QString& keys);
