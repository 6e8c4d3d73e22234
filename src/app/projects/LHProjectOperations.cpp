#include "app/projects/LHProjectOperations.h"

#include "stack/apache/LHVirtualHost.h"
#include "stack/php/LHPhpChoice.h"
#include "stack/projects/LHActions.h"

namespace {

LHProjectOperations& replacement()
{
    static LHProjectOperations operations;
    return operations;
}

template <class Slot>
void fill(Slot& slot, Slot fallback)
{
    if (!slot)
        slot = std::move(fallback);
}

}  // namespace

LHProjectOperations LHProjectOperations::current()
{
    LHProjectOperations ops = replacement();
    fill(ops.createProject, decltype(ops.createProject)([](const QString&, const QString&, const QString&, int,
                                                             const LHPhpVersionPtr&, const QString&,
                                                             CreationCompletion completion) {
        if (completion)
            completion(false, false);
    }));
    fill(ops.assignPort, decltype(ops.assignPort)([](int, const QString&, AssignCompletion completion) {
        if (completion)
            completion(false, false, QString());
    }));
    fill(ops.setPhpVersion, decltype(ops.setPhpVersion)([](const LHPhpVersionPtr&, const LHVirtualHost&) {}));
    fill(ops.closePort, decltype(ops.closePort)([](const LHVirtualHost&, std::function<void(bool)> completion) {
        if (completion)
            completion(false);
    }));
    fill(ops.closePortFolder, decltype(ops.closePortFolder)([](const LHVirtualHost& host, bool* exists, bool* returns) {
        if (exists)
            *exists = LHVirtualHost::folderExistsAtPath(host.documentRoot());
        if (returns)
            *returns = false;
    }));
    fill(ops.closePortName, decltype(ops.closePortName)([](const LHVirtualHost& host) { return host.name(); }));
    fill(ops.openVirtualHost, decltype(ops.openVirtualHost)([](const LHVirtualHost& host) {
        LHActions::shared().openVirtualHost(&host);
    }));
    fill(ops.revealFile, decltype(ops.revealFile)([](const QString& path) { LHActions::shared().revealFile(path); }));
    // Straight to the browser: a repository's page does not need the stack's Apache.
    fill(ops.openUrl, decltype(ops.openUrl)([](const QUrl& url) {
        if (const auto& open = LHActions::shared().hooks().openUrl)
            open(url);
    }));
    fill(ops.phpChoiceBlocked, decltype(ops.phpChoiceBlocked)([] { return LHPhpChoice::blocked(); }));
    return ops;
}

void LHProjectOperations::setForTesting(const LHProjectOperations& operations)
{
    replacement() = operations;
}
