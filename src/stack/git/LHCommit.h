#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

// One commit as the git day log records it.
struct LHCommit {
    QString shortHash;  // abbreviated hash
    QString subject;    // first line of the message
    QString author;     // the author's name
    QDateTime date;
    QUrl webURL;        // the commit's page at the hosting service, or empty

    bool operator==(const LHCommit&) const = default;
};
