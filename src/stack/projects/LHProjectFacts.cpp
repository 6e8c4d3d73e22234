#include "stack/projects/LHProjectFacts.h"

#include "stack/php/LHPhpPoolKeeper.h"

#include <mutex>

namespace {

std::mutex& factsMutex()
{
    static std::mutex m;
    return m;
}

LHProjectFacts& replacement()
{
    static LHProjectFacts facts;
    return facts;
}

}  // namespace

LHProjectFacts LHProjectFacts::current()
{
    LHProjectFacts facts;
    {
        std::lock_guard lock(factsMutex());
        facts = replacement();
    }
    if (!facts.versionForSocket)
        facts.versionForSocket = [](const QString& socket) { return LHPhpVersion::versionForSocket(socket); };
    if (!facts.installations)
        facts.installations = [] { return LHPhpVersion::cachedAvailable(); };
    if (!facts.problem)
        facts.problem = [](const QString& v) { return LHPhpPoolKeeper::shared().problemForShortVersion(v); };
    if (!facts.notice)
        facts.notice = [](const QString& v) { return LHPhpPoolKeeper::shared().noticeForShortVersion(v); };
    return facts;
}

void LHProjectFacts::setForTesting(const LHProjectFacts& facts)
{
    std::lock_guard lock(factsMutex());
    replacement() = facts;
}
