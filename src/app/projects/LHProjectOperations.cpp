/*
 * Hands out the project operations, with any test replacements layered over defaults that forward
 * to the shared actions object. replacement() holds one struct for the whole process. current()
 * copies that struct and fills every empty slot with a lambda that calls LHActions, so callers
 * always get a complete set. setForTesting overwrites the stored struct, and a default-constructed
 * struct makes every slot fall back to the defaults again.
 */
#include "app/projects/LHProjectOperations.h"

#include "stack/actions/LHActions.h"
#include "stack/actions/LHPhpChoice.h"
#include "stack/apache/LHVirtualHost.h"

namespace {

LHProjectOperations& replacement()
{
    // A function-local static, made on first use and shared by current() and setForTesting.
    static LHProjectOperations operations;
    return operations;
}

template <class Slot>
void fill(Slot& slot, Slot fallback)
{
    // Fills a slot only when it is empty; a slot that was set for testing keeps its function.
    if (!slot)
        slot = std::move(fallback);
}

}  // namespace

LHProjectOperations LHProjectOperations::current()
{
    // current() works on a copy: filling slots never touches the stored struct, and a later
    // setForTesting does not change copies already handed out.
    LHProjectOperations ops = replacement();
    fill(ops.createProject, decltype(ops.createProject)([](const QString& name, const QString& summary,
                                                             const QString& repository, int port,
                                                             const LHPhpVersionPtr& php, const QString& database,
                                                             CreationCompletion completion) {
        LHActions::shared().createProjectNamed(name, summary, repository, port, php, database, std::move(completion));
    }));
    fill(ops.assignPort, decltype(ops.assignPort)([](int port, const QString& folder, AssignCompletion completion) {
        LHActions::shared().assignPort(port, folder, std::move(completion));
    }));
    fill(ops.setPhpVersion, decltype(ops.setPhpVersion)([](const LHPhpVersionPtr& php, const LHVirtualHost& host) {
        // The default passes no completion, so callers of setPhpVersion are not told when it
        // finishes.
        LHActions::shared().setPhpVersion(php, &host, {});
    }));
    fill(ops.closePort, decltype(ops.closePort)([](const LHVirtualHost& host, std::function<void(bool)> completion) {
        LHActions::shared().closePortOfHost(&host, std::move(completion));
    }));
    fill(ops.closePortFolder, decltype(ops.closePortFolder)([](const LHVirtualHost& host, bool* exists, bool* returns) {
        LHActions::closePortFolderOfHost(host, exists, returns);
    }));
    fill(ops.closePortName, decltype(ops.closePortName)([](const LHVirtualHost& host) {
        return LHActions::closePortNameOfHost(host);
    }));
    fill(ops.openVirtualHost, decltype(ops.openVirtualHost)([](const LHVirtualHost& host) {
        LHActions::shared().openVirtualHost(&host);
    }));
    fill(ops.revealFile, decltype(ops.revealFile)([](const QString& path) { LHActions::shared().revealFile(path); }));
    // Straight to the browser: a repository's page does not need the stack's Apache.
    fill(ops.openUrl, decltype(ops.openUrl)([](const QUrl& url) { LHActions::shared().openAddress(url); }));
    fill(ops.phpChoiceBlocked, decltype(ops.phpChoiceBlocked)([] { return LHPhpChoice::blocked(); }));
    return ops;
}

void LHProjectOperations::setForTesting(const LHProjectOperations& operations)
{
    // The whole struct is replaced: any slot left empty in operations goes back to the command
    // object's default.
    replacement() = operations;
}
