#pragma once

#include <QString>
#include <QUrl>

#include <memory>

// Facts about the git repository that holds a document root, read from its .git folder without
// running git. Only repositories inside the web-document folder are considered.
class LHGitInfo {
public:
    // Null when the path lies in no repository inside the web-document folder, or when the
    // repository has neither a checked-out branch nor an origin remote.
    static std::shared_ptr<const LHGitInfo> infoForPath(const QString& path);
    // The folder holding the .git folder (the path itself or an ancestor), or a null text.
    static QString repositoryRootForPath(const QString& path);
    static QString branchInRepository(const QString& repository);
    static QString originURLInRepository(const QString& repository);
    // "owner/name", a single part, or an empty text.
    static QString shortNameFromRemote(const QString& remote);
    // The browser address of a remote; never carries a user name or password.
    static QUrl webURLFromRemote(const QString& remote);

    QString repositoryPath() const { return m_repositoryPath; }
    QString shortName() const { return m_shortName; }
    QUrl webURL() const { return m_webURL; }
    QString branch() const { return m_branch; }
    bool isGitHub() const { return m_isGitHub; }

private:
    QString m_repositoryPath;
    QString m_shortName;
    QUrl m_webURL;
    QString m_branch;
    bool m_isGitHub = false;
};
