#pragma once

#include "stack/apache/LHVirtualHost.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Where project keys come from: the stack's virtual hosts and the folders of the projects folder.
// Tests replace them with fixed lists.
namespace LHProjectSources {

struct Providers {
    std::function<QList<LHVirtualHost>()> hosts;
    std::function<QStringList()> folderNames;
    std::function<QString()> projectsRoot;
};

QList<LHVirtualHost> hosts();
QStringList folderNames();
QString projectsRoot();

// Any empty member keeps the real source; a default Providers restores all of them.
void setForTesting(Providers providers);

}  // namespace LHProjectSources
