/*
 * Provides a local HTTPS server for the update tests, plus helpers that run the publisher script,
 * copy the update engine into a stack and install a publisher key. The constructor uses the
 * openssl command line to make a throwaway certificate authority and a server certificate for
 * 127.0.0.1. It loads them into the server, listens on a port the system picks, and hands the
 * authority to LHUrlSession's test hook; the destructor withdraws it. Each accepted socket buffers
 * bytes until the request head ends, then records the path and headers. answer serves a route or a
 * file, and a stalling answer waits in m_stalled until resume names its path.
 */
#include "LHTestHttpsServer.h"

#include "foundation/LHPaths.h"
#include "testmain/TestSupport.h"
#include "updates/stack/LHUrlSession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <memory>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Reports success only when openssl finished within 60 seconds, exited normally and returned 0; a
// process that never starts also makes waitForFinished return false.
bool runOpenssl(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Only the text after the number comes from here, so a status without its own phrase, such as 301,
// still sends the right number with the placeholder "Status".
QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
    }
}

}  // namespace

// Answers -1 when the script does not finish within 60 seconds or does not exit normally, so a
// crash or hang never looks like exit code 0.
int LHRunPublisher(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("bash"),
                  QStringList{QStringLiteral(NORBA_SOURCE_DIR "/stackkit/publish-update")} + arguments);
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void LHInstallUpdateEngine(const QString& bin)
{
    const QString kit = QStringLiteral(NORBA_SOURCE_DIR "/stackkit/");
    const QString package = QStringLiteral("norba_update");
    ASSERT_TRUE(QDir().mkpath(bin + QLatin1Char('/') + package));
    // Paths are relative to the kit, so the same relative name addresses both the source and the
    // target, e.g. "norba_update/x.py" under kit and under bin.
    QStringList files{QStringLiteral("norba-update")};
    for (const QString& name : QDir(kit + package).entryList({QStringLiteral("*.py")}, QDir::Files))
        files << package + QLatin1Char('/') + name;
    for (const QString& file : files) {
        const QString target = bin + QLatin1Char('/') + file;
        // The result is ignored: on a first install there is no earlier copy to remove.
        QFile::remove(target);
        // A plain copy: QFile::copy syncs each file to the disk, which a test's throwaway stack,
        // laid out for every case, does not need.
        QFile source(kit + file);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << qPrintable(file);
        ASSERT_TRUE(LHTestSupport::writeFile(target, source.readAll())) << qPrintable(file);
        // Root runs the engine only when root alone can change it.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), file.endsWith(QLatin1String(".py")) ? 0644 : 0755), 0)
            << qPrintable(file);
    }
    // Runs after the files are in place; chmod sets 0755 exactly, regardless of the umask mkpath
    // was subject to.
    for (const QString& folder : {bin, bin + QLatin1Char('/') + package})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0) << qPrintable(folder);
}

void LHInstallPublisherKey(const QString& keys)
{
    // keygen must exit with 0 before its public key file can be read from the folder.
    ASSERT_EQ(LHRunPublisher({QStringLiteral("keygen"), keys}), 0);
    QFile publicKey(keys + QStringLiteral("/update-key.pem"));
    ASSERT_TRUE(publicKey.open(QIODevice::ReadOnly));
    // The public key bytes are copied unchanged to the stack's update-key path.
    ASSERT_TRUE(LHTestSupport::writeFile(LHPaths::updateKeyPath(), publicKey.readAll()));
}

LHTestHttpsServer::LHTestHttpsServer()
{
    const QString dir = m_tls.path();
    // The steps are joined with && so the first failure skips the rest; on failure the constructor
    // returns before listening, which isListening then reports. The authority is a self-signed
    // P-256 certificate valid for two days and marked as a CA; the server key and request follow,
    // then the authority signs the request.
    const bool made =
        runOpenssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                         "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=NORBA test authority", "-addext",
                         "basicConstraints=critical,CA:true", "-addext", "keyUsage=critical,keyCertSign"}) &&
        runOpenssl(dir, {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                         "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}) &&
        [&] {
            QFile ext(m_tls.filePath("ext"));
            return ext.open(QIODevice::WriteOnly) && ext.write("subjectAltName=IP:127.0.0.1\n") > 0;
        }() &&
        runOpenssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                         "-days", "2", "-sha256", "-extfile", "ext", "-out", "server.pem"});
    if (!made)
        return;
    QFile certFile(m_tls.filePath("server.pem"));
    QFile keyFile(m_tls.filePath("server.key"));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certFile.readAll()));
    // The key is read as EC because both generation steps ask for ec keys.
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &LHTestHttpsServer::accept);
    // Port 0 lets the system choose a free port; port() and rootURL read it back afterwards.
    m_server.listen(QHostAddress::LocalHost, 0);
    // Clients that go through LHUrlSession now accept certificates this authority signed.
    LHUrlSession::setExtraCaCertificatesForTesting(QSslCertificate::fromPath(caFile()));
}

LHTestHttpsServer::~LHTestHttpsServer()
{
    // Withdrawn first so later tests do not go on trusting this server's authority; stalled
    // sockets already deleted after a disconnect show up as null through QPointer and are skipped.
    LHUrlSession::setExtraCaCertificatesForTesting({});
    for (const Stalled& stalled : std::as_const(m_stalled))
        if (stalled.socket)
            stalled.socket->abort();
}

void LHTestHttpsServer::resume(const QByteArray& path)
{
    // Walks backwards so removeAt does not shift entries not yet visited; the entry is copied
    // before it is removed.
    for (qsizetype i = m_stalled.size() - 1; i >= 0; --i) {
        const Stalled stalled = m_stalled[i];
        if (stalled.path != path)
            continue;
        m_stalled.removeAt(i);
        if (!stalled.socket)
            continue;
        stalled.socket->write(stalled.rest);
        // disconnectFromHost writes out what is still pending before closing, so the rest of the
        // body reaches the client.
        stalled.socket->disconnectFromHost();
    }
}

QString LHTestHttpsServer::rootURL() const
{
    return QStringLiteral("https://127.0.0.1:%1/").arg(port());
}

QString LHTestHttpsServer::updatesURL() const
{
    return rootURL() + QStringLiteral("updates/");
}

void LHTestHttpsServer::accept()
{
    // Drains every pending connection; anything that is not a QSslSocket is skipped.
    while (m_server.hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(m_server.nextPendingConnection());
        if (!socket)
            continue;
        // Shared because the lambda is copied into the connection and also called directly, and
        // both copies must add to the same buffer.
        auto buffer = std::make_shared<QByteArray>();
        const auto readRequest = [this, socket, buffer] {
            // Once a head is complete, later bytes such as a request body are ignored, so a
            // request is recorded and answered once.
            if (buffer->contains("\r\n\r\n"))
                return;
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Lines split on '\n' keep their '\r', which trimmed removes; for "GET /a?b HTTP/1.1"
            // the path is "/a?b", and a missing path gives an empty one.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            Request request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // "User-Agent: x" becomes user-agent → "x"; a line without a name before its colon
                // is skipped, and a repeated header keeps its last value.
                if (colon > 0)
                    request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
            }
            m_requests.append(request);
            answer(socket, request);
        };
        connect(socket, &QSslSocket::readyRead, this, readRequest);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Called once at once, because bytes that arrived before the connection was made raise no
        // later readyRead.
        readRequest();
    }
}

void LHTestHttpsServer::answer(QSslSocket* socket, const Request& request)
{
    LHTestResponse response;
    // An exact route wins over the folder; for a folder "/s" and the path "/updates/feed.json" the
    // file read is "/s/updates/feed.json".
    if (m_routes.contains(request.path)) {
        response = m_routes.value(request.path);
    } else {
        QFile file(m_folder + QString::fromUtf8(request.path));
        // No folder, any ".." in the path, or an unreadable file gives 404 with an empty body.
        if (!m_folder.isEmpty() && !request.path.contains("..") && file.open(QIODevice::ReadOnly))
            response.body = file.readAll();
        else
            response.status = 404;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonFor(response.status) + "\r\n";
    // announcedLength, when set, replaces the real size, so a value of size + 1 claims one byte
    // more than is sent; without a length the client reads until the connection closes.
    if (response.announceLength)
        head += "Content-Length: " +
                QByteArray::number(response.announcedLength >= 0 ? response.announcedLength : response.body.size()) +
                "\r\n";
    for (const auto& header : std::as_const(response.headers))
        head += header.first + ": " + header.second + "\r\n";
    // Every answer closes its connection, so each request uses a fresh connection.
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    // sendBytes is clipped to the body: with a 10-byte body and sendBytes 4, "0123" is sent and
    // "456789" is kept for a stall or dropped when the connection closes at once.
    const qsizetype sent = response.sendBytes >= 0 ? std::min<qsizetype>(response.sendBytes, response.body.size())
                                                   : response.body.size();
    socket->write(response.body.left(sent));
    if (response.stall) {
        // The socket stays open and silent until resume sends the rest.
        m_stalled.append({socket, request.path, response.body.mid(sent)});
        return;
    }
    socket->disconnectFromHost();
}
