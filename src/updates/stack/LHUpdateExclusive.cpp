/*
 * Keeps the exclusive-operation flag, which only the main thread may take or release; taking it
 * fails while it is set. wrappedCommandFor makes a command's output end with an exit-status marker
 * while the shell exits 0.
 */
#include "updates/stack/LHUpdateInstaller.h"

#include "platform/LHDispatch.h"
#include "platform/LHStrings.h"

#include <atomic>

namespace {

std::atomic<bool> sInstalling{false};

}  // namespace

QString LHUpdateInstaller::wrappedCommandFor(const QString& command)
{
    return LHFormat(QStringLiteral("( %@ ) 2>&1; printf '\\nNORBA_UPDATE_EXIT %%s\\n' \"$?\"; exit 0"), {command});
}

bool LHUpdateInstaller::isRunning()
{
    return sInstalling.load();
}

bool LHUpdateInstaller::beginExclusiveOperation()
{
    if (!LHDispatch::isMainThread() || sInstalling.load())
        return false;
    sInstalling.store(true);
    return true;
}

void LHUpdateInstaller::endExclusiveOperation()
{
    if (LHDispatch::isMainThread())
        sInstalling.store(false);
}
