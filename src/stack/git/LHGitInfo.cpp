#include "stack/git/LHGitInfo.h"

#include "foundation/LHPaths.h"
#include "platform/LHStrings.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString kGitHubHost = QStringLiteral("github.com");

QString readUtf8(const QString& path)
{
    return LHReadUtf8File(path).value_or(QString());
}

QStringView trimBlanks(QStringView s)
{
    while (!s.isEmpty() && (s.front() == QLatin1Char(' ') || s.front() == QLatin1Char('\t')))
        s = s.mid(1);
    while (!s.isEmpty() && (s.back() == QLatin1Char(' ') || s.back() == QLatin1Char('\t')))
        s.chop(1);
    return s;
}

QString withoutGitSuffix(const QString& s)
{
    return s.endsWith(QLatin1String(".git")) ? s.chopped(4) : s;
}

// NSString-style parent: "/a/b" -> "/a", "/a" -> "/", "a" -> "".
QString parentOf(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

// "scheme://user:password@host/..." that QUrl would not read: the text with the user part left out.
QString withoutUserInfo(const QString& text)
{
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return text;
    const qsizetype hostStart = scheme + 3;
    qsizetype authorityEnd = text.indexOf(QLatin1Char('/'), hostStart);
    if (authorityEnd < 0)
        authorityEnd = text.size();
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (at < hostStart)
        return text;
    return text.left(hostStart) + text.mid(at + 1);
}

}  // namespace

std::shared_ptr<const LHGitInfo> LHGitInfo::infoForPath(const QString& path)
{
    const QString root = repositoryRootForPath(path);
    if (root.isNull())
        return nullptr;
    auto info = std::make_shared<LHGitInfo>();
    info->m_repositoryPath = root;
    info->m_branch = branchInRepository(root);
    const QString remote = originURLInRepository(root);
    if (!remote.isNull()) {
        info->m_shortName = shortNameFromRemote(remote);
        info->m_webURL = webURLFromRemote(remote);
        info->m_isGitHub = remote.contains(kGitHubHost);
    }
    // An empty short name still counts as set (a remote that names nothing readable).
    if (info->m_shortName.isNull() && info->m_branch.isNull())
        return nullptr;
    return info;
}

QString LHGitInfo::repositoryRootForPath(const QString& path)
{
    if (path.size() < 2)
        return {};
    const QString web = LHPaths::htdocs();
    QString p = path;
    for (;;) {
        if (!p.startsWith(web))
            return {};
        if (QFileInfo(p + QStringLiteral("/.git")).isDir())
            return p;
        const QString parent = parentOf(p);
        if (parent == p || parent.size() <= 1)
            return {};
        p = parent;
    }
}

QString LHGitInfo::branchInRepository(const QString& repository)
{
    const QString head = readUtf8(repository + QStringLiteral("/.git/HEAD")).trimmed();
    const QLatin1String prefix("ref: refs/heads/");
    if (!head.startsWith(prefix))
        return {};
    return head.mid(prefix.size());
}

QString LHGitInfo::originURLInRepository(const QString& repository)
{
    const QString config = readUtf8(repository + QStringLiteral("/.git/config"));
    if (config.isNull())
        return {};
    bool inOrigin = false;
    for (const QStringView raw : QStringView(config).split(QLatin1Char('\n'))) {
        const QStringView line = trimBlanks(raw);
        if (line.startsWith(QLatin1Char('['))) {
            inOrigin = line.startsWith(QLatin1String("[remote \"origin\"]"));
            continue;
        }
        if (inOrigin && line.startsWith(QLatin1String("url"))) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals >= 0)
                return trimBlanks(line.mid(equals + 1)).toString();
        }
    }
    return {};
}

QString LHGitInfo::shortNameFromRemote(const QString& remote)
{
    QString rest = remote;
    const qsizetype colon = remote.indexOf(QLatin1Char(':'));
    if (remote.startsWith(QLatin1String("git@")) && colon >= 0) {
        rest = remote.mid(colon + 1);
    } else {
        const QUrl url(remote, QUrl::StrictMode);
        if (url.isValid() && !url.path().isEmpty())
            rest = url.path();
        else if (url.isValid() && !url.userInfo().isEmpty())
            rest = url.adjusted(QUrl::RemoveUserInfo).toString();  // never show a user or token
    }
    rest = withoutGitSuffix(withoutUserInfo(rest));
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    const QStringList parts = rest.split(QLatin1Char('/'));
    if (parts.size() >= 2)
        return LHFormat(QStringLiteral("%@/%@"), {parts[parts.size() - 2], parts.last()});
    return rest.isNull() ? QStringLiteral("") : rest;
}

QUrl LHGitInfo::webURLFromRemote(const QString& remote)
{
    if (remote.startsWith(QLatin1String("http"))) {
        const QUrl url(withoutGitSuffix(remote), QUrl::StrictMode);
        if (!url.isValid())
            return {};
        // A remote may carry "user:token@"; the address NORBA opens and shows never does.
        return url.adjusted(QUrl::RemoveUserInfo);
    }
    const qsizetype colon = remote.indexOf(QLatin1Char(':'));
    if (remote.startsWith(QLatin1String("git@")) && colon >= 0) {
        // The host follows the last "@" before the first ":"; what comes before it names a user.
        const qsizetype at = remote.lastIndexOf(QLatin1Char('@'), colon);
        const QString host = remote.mid(at + 1, colon - at - 1);
        const QString path = withoutGitSuffix(remote.mid(colon + 1));
        const QUrl url(LHFormat(QStringLiteral("https://%@/%@"), {host, path}), QUrl::StrictMode);
        return url.isValid() ? url.adjusted(QUrl::RemoveUserInfo) : QUrl();
    }
    return {};
}
