#pragma once

// Fakes for the projects section, its rows and the project wizard: a stack root in a temporary
// folder, virtual hosts made from configuration text with chosen ports answering, PHP
// installations and pool-keeper texts. Header-only: the gallery and the benchmark use it too.

#include "foundation/LHPaths.h"
#include "stack/apache/LHVirtualHost.h"
#include "stack/php/LHPhpVersion.h"
#include "stack/projects/LHProjectFacts.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace LHProjectsFakes {

inline LHPhpVersionPtr version(const QString& full, qint64 origin)
{
    auto v = std::make_shared<LHPhpVersion>();
    v->setVersion(full);
    v->setOrigin(origin);
    v->setPrefix(QStringLiteral("/opt/php/") + full);
    return v;
}

// One <VirtualHost> block; `socket` adds a php-fpm handler line.
inline QString hostBlock(int port, const QString& documentRoot, const QString& socket = {}, bool commented = false)
{
    QString block = QStringLiteral("<VirtualHost *:%1>\n    DocumentRoot \"%2\"\n").arg(port).arg(documentRoot);
    if (!socket.isEmpty())
        block += QStringLiteral("    <FilesMatch \\.php$>\n        SetHandler \"proxy:unix:%1|fcgi://localhost\"\n    </FilesMatch>\n")
                     .arg(socket);
    block += QStringLiteral("</VirtualHost>\n");
    if (!commented)
        return block;
    QString out;
    for (const QString& line : block.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out += QStringLiteral("# ") + line + QLatin1Char('\n');
    return out;
}

// Hosts of a configuration text: the ports in `listening` answer, git facts read for real.
inline QList<LHVirtualHost> hosts(const QString& text, const QSet<int>& listening, bool readGit = false)
{
    return LHVirtualHost::hostsFromContent(text, true, readGit,
                                           [listening](int port, double) { return listening.contains(port); });
}

// PHP facts that tests change while a section lives (read on the list's queue too).
class Facts {
public:
    Facts()
    {
        LHProjectFacts facts;
        facts.versionForSocket = [this](const QString& socket) {
            std::lock_guard lock(m_mutex);
            if (socket.isEmpty())
                return m_bundled;
            return m_bySocket.value(socket);
        };
        facts.installations = [this] {
            std::lock_guard lock(m_mutex);
            return m_all;
        };
        facts.problem = [this](const QString& v) -> std::optional<QString> {
            std::lock_guard lock(m_mutex);
            if (!m_problems.contains(v))
                return std::nullopt;
            return m_problems.value(v);
        };
        facts.notice = [this](const QString& v) -> std::optional<QString> {
            std::lock_guard lock(m_mutex);
            if (!m_notices.contains(v))
                return std::nullopt;
            return m_notices.value(v);
        };
        LHProjectFacts::setForTesting(facts);
    }
    ~Facts() { LHProjectFacts::setForTesting({}); }
    Facts(const Facts&) = delete;
    Facts& operator=(const Facts&) = delete;

    // The built-in PHP (first) and core packages reached through the given sockets.
    void setInstallations(const LHPhpVersionPtr& bundled, const QMap<QString, LHPhpVersionPtr>& bySocket)
    {
        std::lock_guard lock(m_mutex);
        m_bundled = bundled;
        m_bySocket = bySocket;
        m_all.clear();
        if (bundled)
            m_all.append(bundled);
        for (const LHPhpVersionPtr& v : bySocket)
            m_all.append(v);
    }
    void setProblem(const QString& shortVersion, const QString& text)
    {
        std::lock_guard lock(m_mutex);
        m_problems.insert(shortVersion, text);
    }
    void setNotice(const QString& shortVersion, const QString& text)
    {
        std::lock_guard lock(m_mutex);
        m_notices.insert(shortVersion, text);
    }

private:
    std::mutex m_mutex;
    LHPhpVersionPtr m_bundled;
    QMap<QString, LHPhpVersionPtr> m_bySocket;
    LHPhpVersionList m_all;
    QMap<QString, QString> m_problems;
    QMap<QString, QString> m_notices;
};

// A stack root in a temporary folder with www/projects, used as the root while it lives.
class Stack {
public:
    Stack()
    {
        QDir().mkpath(projectsRoot());
        QDir().mkpath(m_dir.path() + QStringLiteral("/etc/extra"));
        LHPaths::setRootCandidatesForTesting({m_dir.path()});
    }
    ~Stack() { LHPaths::setRootCandidatesForTesting({}); }
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    QString root() const { return m_dir.path(); }
    QString projectsRoot() const { return m_dir.path() + QStringLiteral("/www/projects"); }
    QString project(const QString& name) const { return projectsRoot() + QLatin1Char('/') + name; }
    bool makeProject(const QString& name) const { return QDir().mkpath(project(name)); }

private:
    QTemporaryDir m_dir;
};

}  // namespace LHProjectsFakes
