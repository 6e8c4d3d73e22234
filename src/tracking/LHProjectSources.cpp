#include "tracking/LHProjectSources.h"

#include "foundation/LHPaths.h"
#include "platform/LHStrings.h"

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
    if (p.hosts)
        return p.hosts();
    // Names, ports and document roots are all tracking needs: no port probes and no git reads,
    // since the timer section asks on every tick of a running timer, on the main thread.
    const std::optional<QString> text = LHReadUtf8FileKeepingMark(LHPaths::root(QStringLiteral("etc/extra/httpd-vhosts.conf")));
    return text ? LHVirtualHost::hostsFromContent(*text) : QList<LHVirtualHost>{};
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
