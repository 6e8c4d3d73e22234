#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class LHGitInfo;

// Asks whether something answers on a port; the reader calls it for each active host.
using LHPortProbe = std::function<bool(int port, double timeoutSeconds)>;

// The texts the port-closing editor reads, under "httpd", "vhosts" and "ssl". A key that is absent
// stands for a file that does not exist; std::nullopt for a file that exists but is not UTF-8 text.
using LHClosingTexts = QMap<QString, std::optional<QString>>;

// One <VirtualHost> block of the stack's virtual-host file, as the reader found it.
class LHVirtualHost {
public:
    enum State { Listening = 0, NotResponding = 1, Disabled = 2 };

    enum CloseProblem {
        CloseOK = 0,
        CloseReserved = 1,       // ports 80 and 443
        CloseNothing = 2,        // no active block for the port, or a port of 0 or less
        CloseNotSimple = 3,      // the configuration around the port is not simple enough to edit
        CloseUnreadable = 4,     // a needed file is not text
        CloseSelfCheck = 5,      // the result failed the editor's own checks
    };

    int port() const { return m_port; }
    QString documentRoot() const { return m_documentRoot; }
    QString name() const { return m_name; }
    QString serverName() const { return m_serverName; }
    int state() const { return m_state; }
    std::shared_ptr<const LHGitInfo> git() const { return m_git; }
    QString phpSocket() const { return m_phpSocket; }
    QString activePhpSocket() const { return m_activePhpSocket; }
    bool conditional() const { return m_conditional; }

    // Reading. The probe defaults to a connection attempt on 127.0.0.1 (LHService::portIsListening).
    static QList<LHVirtualHost> allHosts(const LHPortProbe& probe = {});
    static bool isExampleHost(const LHVirtualHost& host);
    static bool folderExistsAtPath(const QString& path);
    static QStringList foldersWithoutPortIn(const QString& folder, const QList<LHVirtualHost>& hosts);
    static QString signatureForHosts(const QList<LHVirtualHost>& hosts, const QStringList& folders);
    static QString signatureForHosts(const QList<LHVirtualHost>& hosts, const QStringList& folders,
                                     const QVariantList& phpLabels, const QString& hostname);
    static QUrl urlForFolderNamed(const QString& name, const QString& root);
    static QList<LHVirtualHost> hostsFromFile(const QString& path, bool probePorts,
                                              const LHPortProbe& probe = {});
    static QList<LHVirtualHost> hostsFromContent(const QString& text);
    static QList<LHVirtualHost> hostsFromContent(const QString& text, bool probePorts, bool readGit,
                                                 const LHPortProbe& probe = {});

    // Editors: pure functions of their texts.
    // The virtual-host file with the PHP handler of every block of the port replaced by phpBlock
    // (empty: the built-in PHP, no block); std::nullopt when nothing changes.
    static std::optional<QString> configuration(const QString& text, const QString& settingPhp, int forPort);
    // New texts under "vhosts" and, when it changes, "httpd"; std::nullopt with a CloseProblem and
    // the offending file's name otherwise. problem and detail may be null.
    static std::optional<QMap<QString, QString>> configurationsClosingPort(int port, const LHClosingTexts& texts,
                                                                          int* problem, QString* detail);

    static bool pathIsSamePathAs(const QString& path, const QString& other);
    static bool pathIsInsideFolder(const QString& path, const QString& folder);
    static QString projectNameForDocumentRoot(const QString& path);

    QUrl url() const;
    QString stateDescription() const;

private:
    int m_port = 0;
    QString m_documentRoot;
    QString m_name;
    QString m_serverName;
    int m_state = NotResponding;
    std::shared_ptr<const LHGitInfo> m_git;
    QString m_phpSocket;
    QString m_activePhpSocket;
    bool m_conditional = false;
};
