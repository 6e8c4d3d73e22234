#pragma once

#include "stack/php/LHPhpVersion.h"

#include <QString>

#include <functional>
#include <optional>

// What the projects list and its rows read about PHP: the installation behind a host's socket, the
// installations on offer, and the pool keeper's problem and notice texts per short version. The
// real sources are the cached installation list and the shared pool keeper; tests replace them.
// Any thread: each source guards itself.
struct LHProjectFacts {
    std::function<LHPhpVersionPtr(const QString& socket)> versionForSocket;
    std::function<LHPhpVersionList()> installations;
    std::function<std::optional<QString>(const QString& shortVersion)> problem;
    std::function<std::optional<QString>(const QString& shortVersion)> notice;

    // The current sources, every slot filled (empty replacement slots use the real source).
    static LHProjectFacts current();
    // The current sources with the installation behind each socket looked up once: one reading of
    // the list or one rebuild of its rows asks the same few sockets for every host.
    static LHProjectFacts memoized();
    // Tests and the gallery: replacement sources; an empty struct restores the real ones.
    static void setForTesting(const LHProjectFacts& facts);
};
