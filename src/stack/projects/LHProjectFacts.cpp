/*
 * Supplies the PHP facts that the projects list reads, taken from a test replacement where one is
 * set and from the real installation list and pool keeper otherwise. current copies the
 * replacement under a mutex and fills each empty slot with its real source. memoized wraps
 * current's socket lookup and installation list in caches kept by each returned struct.
 */
#include "stack/projects/LHProjectFacts.h"

#include "stack/php/LHPhpPoolKeeper.h"

#include <QHash>

#include <memory>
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
        // Copied under the lock, so a later setForTesting never changes facts already handed out.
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

LHProjectFacts LHProjectFacts::memoized()
{
    LHProjectFacts facts = current();
    // Shared by every copy of the returned struct, but not locked, so each memo serves one thread.
    auto cache = std::make_shared<QHash<QString, LHPhpVersionPtr>>();
    auto installations = std::make_shared<std::optional<LHPhpVersionList>>();
    // One memo serves one thread: the list's read and a rebuild each make their own.
    facts.versionForSocket = [cache, lookup = facts.versionForSocket](const QString& socket) {
        const auto found = cache->constFind(socket);
        if (found != cache->cend())
            return *found;
        // Whatever the lookup returns is cached, so each socket is asked once per memo.
        LHPhpVersionPtr version = lookup(socket);
        cache->insert(socket, version);
        return version;
    };
    facts.installations = [installations, list = facts.installations] {
        // The list is read on the first call only and reused afterwards.
        if (!*installations)
            *installations = list();
        return **installations;
    };
    return facts;
}

void LHProjectFacts::setForTesting(const LHProjectFacts& facts)
{
    std::lock_guard lock(factsMutex());
    replacement() = facts;
}
