#include "tracking/LHProjectSources.h"

#include "foundation/LHPaths.h"

namespace {

LHProjectSources::Providers& testProviders()
{
    static LHProjectSources::Providers providers;
    return providers;
}

}  // namespace

namespace LHProjectSources {

QList<LHVirtualHost> hosts()
{
    const auto& p = testProviders();
    return p.hosts ? p.hosts() : LHVirtualHost::allHosts();
}

QStringList folderNames()
{
    const auto& p = testProviders();
    return p.folderNames ? p.folderNames() : LHPaths::projectFolders();
}

QString projectsRoot()
{
    const auto& p = testProviders();
    return p.projectsRoot ? p.projectsRoot() : LHPaths::projectsRoot();
}

void setForTesting(Providers providers)
{
    testProviders() = std::move(providers);
}

}  // namespace LHProjectSources
