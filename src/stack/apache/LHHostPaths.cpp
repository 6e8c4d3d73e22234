/*
 * Resolves paths to their form with symbolic links followed, and names projects by where a
 * document root lies under htdocs. LHStandardizedPath expands a leading "~" and cleans the path,
 * leaving an already clean path untouched. LHPathResolver builds on it: relative paths use
 * realpath of their longest existing head, and absolute paths are resolved one component at a
 * time. Folder results and per-folder directory listings are kept between calls. LHProjectNamer
 * resolves htdocs once when it is built, then reduces each resolved document root to a name
 * relative to the projects folder or to htdocs.
 */
#include "stack/apache/LHHostPaths.h"

#include "foundation/LHPaths.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>

namespace {

const QChar kSlash = QLatin1Char('/');

// The system's canonical path with every link resolved, or a null text when it cannot be made.
QString canonical(const QString& path)
{
    // realpath fails on a missing path, and the result is then a null QString, which callers tell
    // apart from an empty one with isNull.
    char buffer[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), buffer) == nullptr)
        return {};
    return QFile::decodeName(buffer);
}

QString parentOf(const QString& path)
{
    // With no slash there is no parent, given as null; "/a" gives "/" and "/a/b" gives "/a".
    const qsizetype slash = path.lastIndexOf(kSlash);
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString joined(const QString& folder, const QString& name)
{
    if (folder.endsWith(kSlash))
        return folder + name;
    return folder + kSlash + name;
}

QString trimSlashes(QStringView s)
{
    while (s.startsWith(kSlash))
        s = s.mid(1);
    while (s.endsWith(kSlash))
        s.chop(1);
    return s.toString();
}

// Whether cleaning would leave the path as it is: no "~" to expand, no empty, "." or ".."
// component and no trailing slash.
bool isClean(const QString& p)
{
    // An empty path counts as clean, and one starting with "~" never does, so that it reaches the
    // expansion.
    if (p.isEmpty() || p.startsWith(u'~'))
        return p.isEmpty();
    if (p.size() > 1 && p.endsWith(kSlash))
        return false;
    qsizetype start = 0;
    // The loop runs one step past the end so the final component is checked too. Only the leading
    // slash may give an empty component: "a//b" fails. "/a/./b" fails on its "." component.
    for (qsizetype i = 0; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != kSlash)
            continue;
        const qsizetype length = i - start;
        if (i > 0 && length == 0)
            return false;
        if (length == 1 && p[start] == u'.')
            return false;
        if (length == 2 && p[start] == u'.' && p[start + 1] == u'.')
            return false;
        start = i + 1;
    }
    return true;
}

}  // namespace

QString LHStandardizedPath(const QString& path)
{
    if (isClean(path))
        return path;
    QString p = path;
    // Only "~" and "~/…" are expanded; "~user" goes to cleanPath as written.
    if (p == QLatin1String("~") || p.startsWith(QLatin1String("~/")))
        p = QDir::homePath() + p.mid(1);
    if (p.isEmpty())
        return p;
    return QDir::cleanPath(p);
}

QString LHLastPathComponent(const QString& path)
{
    if (path.isEmpty() || path == QLatin1String("/"))
        return path;
    QStringView s(path);
    // Trailing slashes are dropped, so "/a/b/" gives "b".
    while (s.size() > 1 && s.endsWith(kSlash))
        s.chop(1);
    const qsizetype slash = s.lastIndexOf(kSlash);
    return s.mid(slash + 1).toString();
}

QString LHPathResolver::resolved(const QString& path)
{
    const QString standardized = LHStandardizedPath(path);
    if (!standardized.startsWith(kSlash)) {
        // Relative paths resolve against the working folder: the plain loop, nothing remembered.
        QString head = standardized;
        QStringList removed;
        // Components are stripped from the end until realpath succeeds, then put back in their
        // original order. Example: for "x/y/z" where only "x" exists, removed is ["z","y"] and the
        // answer is canonical("x")+"/y/z". With no existing head, the standardized text comes back
        // unchanged.
        while (head.size() > 1) {
            const QString c = canonical(head);
            if (!c.isNull()) {
                QString answer = c;
                for (qsizetype i = removed.size() - 1; i >= 0; --i)
                    answer = joined(answer, removed[i]);
                return answer;
            }
            const qsizetype slash = head.lastIndexOf(kSlash);
            if (slash < 0)
                break;
            removed.append(head.mid(slash + 1));
            head = head.left(slash);
        }
        return standardized;
    }
    return resolvedStandardized(standardized, false).resolved;
}

// For an absolute standardized path this gives what the canonical path of the longest existing
// head gives, with at most one lstat per component: a component that is no link resolves to its
// resolved parent joined with its name, and nothing exists below a missing folder. Folders are
// remembered (document roots share them); the last component is not.
LHPathResolver::Known LHPathResolver::resolvedStandardized(const QString& path, bool remember)
{
    // "/" is its own resolution and always counts as existing.
    if (path.size() <= 1)
        return {path, true};
    if (remember) {
        const auto known = m_known.constFind(path);
        if (known != m_known.constEnd())
            return *known;
    }
    const qsizetype slash = path.lastIndexOf(kSlash);
    const QString parentPath = parentOf(path);
    // Consecutive siblings share a parent, so it is resolved only when the parent changes. The
    // recursion uses remember=true, which caches every folder level in m_known.
    if (parentPath != m_lastFolder) {
        m_lastFolderKnown = resolvedStandardized(parentPath, true);
        m_lastFolder = parentPath;
    }
    const Known parent = m_lastFolderKnown;
    const QStringView name = QStringView(path).mid(slash + 1);
    Known answer;
    // Below a missing parent nothing is looked up. A link (kind 1) is resolved whole by realpath.
    // Any other entry, or a link that realpath cannot resolve, is the resolved parent joined with
    // its name.
    const int kind = parent.exists ? entryKind(parentPath, path, name) : 0;
    if (kind != 0) {
        answer.exists = true;
        if (kind == 1)
            answer.resolved = canonical(path);
    }
    if (answer.resolved.isNull()) {
        answer.resolved.reserve(parent.resolved.size() + 1 + name.size());
        answer.resolved.append(parent.resolved);
        if (!parent.resolved.endsWith(kSlash))
            answer.resolved.append(kSlash);
        answer.resolved.append(name);
    }
    if (remember)
        m_known.insert(path, answer);
    return answer;
}

int LHPathResolver::entryKind(const QString& folder, const QString& path, QStringView name)
{
    // The first eight lookups in a folder use lstat; the ninth lists the folder. A failed or
    // DT_UNKNOWN listing is stored as empty, so the folder is never listed again and lstat stays
    // in use.
    constexpr int kListAfter = 8;  // lookups in one folder before it is listed
    auto listing = m_listings.constFind(folder);
    if (listing == m_listings.constEnd() && ++m_lookups[folder] > kListAfter) {
        std::optional<QHash<QString, bool>> entries;
        if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
            entries.emplace();
            while (const dirent* entry = ::readdir(dir)) {
                if (entry->d_type == DT_UNKNOWN) {  // the file system does not tell: ask per entry
                    entries.reset();
                    break;
                }
                entries->insert(QFile::decodeName(entry->d_name), entry->d_type == DT_LNK);
            }
            ::closedir(dir);
        }
        listing = m_listings.insert(folder, entries);
    }
    if (listing != m_listings.constEnd() && listing->has_value()) {
        const auto entry = (*listing)->constFind(name.toString());
        if (entry == (*listing)->constEnd())
            return 0;
        // Returns 0 for a missing entry, 1 for a link and 2 for anything else.
        return *entry ? 1 : 2;
    }
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return S_ISLNK(st.st_mode) ? 1 : 2;
}

LHProjectNamer::LHProjectNamer(LHPathResolver& resolver)
    : m_resolver(resolver)
    , m_htdocs(resolver.resolved(LHPaths::htdocs()))
{
    const QString projects = joined(m_htdocs, QStringLiteral("projects"));
    struct stat st;
    // stat follows links. When "projects" cannot be stat'ed, "progetti" is used whether it exists
    // or not.
    if (::stat(QFile::encodeName(projects).constData(), &st) == 0)
        m_projects = projects;
    else
        m_projects = joined(m_htdocs, QStringLiteral("progetti"));
    // The slash suffixes keep "/h/projectsX" from counting as inside "/h/projects".
    m_projectsSlash = m_projects + kSlash;
    m_htdocsSlash = m_htdocs + kSlash;
}

QString LHProjectNamer::nameForDocumentRoot(const QString& path)
{
    const QString d = m_resolver.resolved(path);
    // Projects lie inside htdocs, so they are checked first. With htdocs "/h", "/h/projects/a/b"
    // gives "a/b", "/h/other" gives "other", and a root outside htdocs gives its last component.
    if (d == m_projects || d.startsWith(m_projectsSlash))
        return trimSlashes(QStringView(d).mid(m_projects.size()));
    if (d == m_htdocs)
        return LHLastPathComponent(m_htdocs);
    if (d.startsWith(m_htdocsSlash))
        return trimSlashes(QStringView(d).mid(m_htdocs.size()));
    return LHLastPathComponent(d);
}
