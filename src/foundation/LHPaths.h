#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One log or configuration file offered to the user: display title and absolute path.
struct LHPathEntry {
    QString title;
    QString path;
    bool operator==(const LHPathEntry&) const = default;
};

// Where the managed stack lives and how its files are laid out. Every stack path is built here.
class LHPaths {
public:
    LHPaths() = delete;

    static QString installRoot();
    static QString controlScript();
    static QString root(const QString& relative);
    static bool installationIsValid();
    static QString htdocs();
    static QString projectsRoot();
    static QStringList projectFolders();
    static QString localHostname();
    // The hosts file that names the local host name (the system's, unless a test gave another).
    static QString hostsPath();
    static QString norbaVersion();  // null when missing or empty
    static QString stackVersionPath();
    static QString updateKeyPath();
    static QString updateJournalPath();
    static QString updateStatusPath();
    static QList<LHPathEntry> systemLogs();
    static QList<LHPathEntry> projectLogs();
    static QList<LHPathEntry> projectLogsIn(const QString& folder);
    static QList<LHPathEntry> configFiles();

    // Tests: replace the root candidates (and forget every once-per-run choice), the hosts file,
    // and count how often the hosts file was read. An empty list restores the real candidates.
    static void setRootCandidatesForTesting(const QStringList& candidates);
    static void setHostsPathForTesting(const QString& path);
    static int hostsFileReadsForTesting();
};

// Joins a relative path onto a folder as path components: doubled and leading slashes are folded.
QString LHJoinPath(const QString& folder, const QString& relative);
// $XDG_<NAME>_HOME named by `variable` when it is absolute, else the home folder joined with the
// usual `fallback` (".local/state", say).
QString LHUserFolder(const char* variable, const QString& fallback);
