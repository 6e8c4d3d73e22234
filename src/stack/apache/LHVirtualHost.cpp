#include "stack/apache/LHVirtualHost.h"

#include "foundation/LHNetwork.h"
#include "foundation/LHPaths.h"
#include "foundation/LHService.h"
#include "platform/LHStrings.h"
#include "stack/apache/LHApacheText.h"
#include "stack/apache/LHHostPaths.h"
#include "stack/apache/LHLogicalLines.h"
#include "stack/git/LHGitInfo.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const double kProbeTimeout = 0.15;

const QLatin1String kExampleDomains[] = {
    QLatin1String("example.com"), QLatin1String("example.org"), QLatin1String("example.net")};

struct OpenBlock {
    LHVirtualHost host;
    bool commented = false;
};

}  // namespace

QList<LHVirtualHost> LHVirtualHost::allHosts(const LHPortProbe& probe)
{
    return hostsFromFile(LHPaths::root(QStringLiteral("etc/extra/httpd-vhosts.conf")), true, probe);
}

QList<LHVirtualHost> LHVirtualHost::hostsFromFile(const QString& path, bool probePorts, const LHPortProbe& probe)
{
    const std::optional<QString> text = LHReadUtf8FileKeepingMark(path);  // as the editors read it
    if (!text)
        return {};
    return hostsFromContent(*text, probePorts, true, probe);
}

QList<LHVirtualHost> LHVirtualHost::hostsFromContent(const QString& text)
{
    return hostsFromContent(text, false, false);
}

QList<LHVirtualHost> LHVirtualHost::hostsFromContent(const QString& text, bool probePorts, bool readGit,
                                                     const LHPortProbe& probe)
{
    QList<LHVirtualHost> hosts;
    std::optional<OpenBlock> current;
    int depth = 0;

    // A php-fpm handler line names the socket up to the "|" that follows "proxy:unix:".
    const auto setPhpSocket = [](LHVirtualHost& host, QStringView line, bool active) {
        const qsizetype at = line.indexOf(QStringView(u"proxy:unix:"));
        if (at < 0)
            return;
        const qsizetype start = at + 11;
        const qsizetype bar = line.indexOf(u'|', start);
        if (bar < 0)
            return;
        host.m_phpSocket = line.mid(start, bar - start).toString();
        if (active)
            host.m_activePhpSocket = host.m_phpSocket;
    };

    const QList<QStringView> lines = QStringView(text).split(u'\n');
    LHForEachLogicalLine(lines, [&](qsizetype, qsizetype, QStringView line) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringView trimmed = LHTrimWhite(line);
        const bool commented = trimmed.startsWith(u'#');
        const QStringView u = commented ? LHUncomment(trimmed) : trimmed;
        // Section tags and directives by their names as Apache reads them (words, quoted or not,
        // split at its own white space only); a commented-out line as it would read without its "#".
        const QStringView tag = commented ? u : line;
        const QStringView words = LHApacheLineWords(tag);
        const LHConfigWord first = LHReadConfigWord(words);
        const QStringView tagName = LHDirectiveName(first);

        if (!commented) {
            if (LHStartsWithLower(tagName, QLatin1String("<ifdefine"))) {
                ++depth;
                return;
            }
            if (LHStartsWithLower(tagName, QLatin1String("</ifdefine"))) {
                depth = std::max(0, depth - 1);
                return;
            }
        }
        // Apache reads only the active lines of an active block: a commented example ServerName or
        // an old DocumentRoot left in it says nothing about the host. Its handler lines still name
        // phpSocket, which tells a disabled handler apart from none.
        if (commented && current && !current->commented) {
            setPhpSocket(current->host, u, false);
            return;
        }
        if (LHEqualsLower(tagName, QLatin1String("<virtualhost"))) {
            const std::optional<int> port = LHPortOfVirtualHostLine(tag);
            if (!port)
                return;
            current.emplace();  // an earlier block that never closed is dropped
            current->host.m_port = *port;
            current->host.m_conditional = depth > 0;
            current->commented = commented;
            return;
        }
        if (LHEqualsLower(tagName, QLatin1String("</virtualhost>"))) {
            if (current && LHIsPort(current->host.m_port) && !current->host.m_documentRoot.isEmpty()
                && !isExampleHost(current->host)) {
                if (!current->commented) {
                    current->host.m_state = NotResponding;
                    hosts.append(std::move(current->host));
                } else if (folderExistsAtPath(current->host.m_documentRoot)) {
                    current->host.m_state = Disabled;
                    hosts.append(std::move(current->host));
                }
            }
            current.reset();
            return;
        }
        if (!current)
            return;
        LHVirtualHost& host = current->host;
        // The value is the directive's argument as Apache takes it; an empty one names nothing.
        const bool documentRoot = LHEqualsLower(tagName, QLatin1String("documentroot"));
        const QString value = documentRoot || LHEqualsLower(tagName, QLatin1String("servername"))
                                  ? LHReadConfigWord(words, first.next).value()
                                  : QString();
        if (!value.isEmpty() && documentRoot)
            host.m_documentRoot = value;  // the name is derived once the block is kept
        else if (!value.isEmpty())
            host.m_serverName = value;
        else
            setPhpSocket(host, u, !commented && !current->commented);
    });

    if (!hosts.isEmpty()) {
        // The name follows the last DocumentRoot of the block; the web-document folder and the
        // shared parent folders are looked up once for the whole file.
        LHPathResolver resolver;
        LHProjectNamer namer(resolver);
        for (LHVirtualHost& host : hosts)
            host.m_name = namer.nameForDocumentRoot(host.m_documentRoot);
    }
    if (readGit) {
        for (LHVirtualHost& host : hosts)
            host.m_git = LHGitInfo::infoForPath(host.m_documentRoot);
    }
    if (probePorts) {
        for (LHVirtualHost& host : hosts) {
            if (host.m_state == Disabled)
                continue;
            const bool answers = probe ? probe(host.m_port, kProbeTimeout)
                                       : LHService::portIsListening(host.m_port, kProbeTimeout);
            if (answers)
                host.m_state = Listening;
        }
    }
    const auto byPort = [](const LHVirtualHost& a, const LHVirtualHost& b) { return a.m_port < b.m_port; };
    if (!std::is_sorted(hosts.cbegin(), hosts.cend(), byPort))
        std::stable_sort(hosts.begin(), hosts.end(), byPort);
    return hosts;
}

bool LHVirtualHost::isExampleHost(const LHVirtualHost& host)
{
    const QStringView server = LHServerNameHost(host.m_serverName);
    for (const QLatin1String domain : kExampleDomains) {
        if (server.size() >= domain.size() && LHEqualsLower(server.right(domain.size()), domain))
            return true;
    }
    return host.m_documentRoot.contains(QStringView(u"/docs/dummy-host"));
}

bool LHVirtualHost::folderExistsAtPath(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString LHVirtualHost::projectNameForDocumentRoot(const QString& path)
{
    LHPathResolver resolver;
    return LHProjectNamer(resolver).nameForDocumentRoot(path);
}

QUrl LHVirtualHost::url() const
{
    // A server name may carry a scheme and its own port ("www.example.com:443"); the address is
    // made of its host part and the block's port.
    const QStringView name = LHServerNameHost(m_serverName);
    const QString host = name.isEmpty() ? LHPaths::localHostname() : name.toString();
    return QUrl(LHFormat(QStringLiteral("http://%@:%ld/"), {LHNetwork::hostForAddress(host), m_port}));
}

QString LHVirtualHost::stateDescription() const
{
    switch (m_state) {
    case Listening:
        return LHLocalized(QStringLiteral("vhost.listening"));
    case Disabled:
        return LHLocalized(QStringLiteral("vhost.disabled"));
    default:
        return LHLocalized(QStringLiteral("vhost.notResponding"));
    }
}
