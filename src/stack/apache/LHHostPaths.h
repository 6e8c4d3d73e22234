#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The common form in which the configuration readers compare paths: standardized ("~" expanded,
// empty and "." components removed, ".." folded), then every symbolic link of the longest existing
// head resolved, the components that do not exist yet appended again.
QString LHStandardizedPath(const QString& path);
QString LHLastPathComponent(const QString& path);

// Resolves paths, remembering the folders it has resolved: one reading of the virtual-host file
// resolves thousands of document roots that share their parent folders. Use one per reading; a
// resolver does not notice links that change while it lives.
class LHPathResolver {
public:
    QString resolved(const QString& path);

private:
    struct Known {
        QString resolved;
        bool exists = false;  // something is at the path itself (a dangling link counts)
    };
    Known resolvedStandardized(const QString& path, bool remember);
    // What is at folder/name: 0 nothing, 1 a link, 2 anything else.
    int entryKind(const QString& folder, const QString& path, QStringView name);

    QHash<QString, Known> m_known;
    // Folders asked about many times are listed once instead of one lstat per entry.
    QHash<QString, int> m_lookups;
    QHash<QString, std::optional<QHash<QString, bool>>> m_listings;  // name -> is a link; nullopt: unlistable
    // Document roots come in runs below one folder: the last folder is kept at hand.
    QString m_lastFolder;
    Known m_lastFolderKnown;
};

// Project names of document roots (the web-document folder is looked up once per namer).
class LHProjectNamer {
public:
    explicit LHProjectNamer(LHPathResolver& resolver);
    QString nameForDocumentRoot(const QString& path);

private:
    LHPathResolver& m_resolver;
    QString m_htdocs;    // resolved
    QString m_projects;  // m_htdocs joined with "projects" or "progetti"
    QString m_htdocsSlash;
    QString m_projectsSlash;
};
