#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <optional>

class LHUrlSession;

// Fetches one small resource into memory with a byte cap: only a status-200 HTTP answer whose
// announced length is at most the cap; the transfer stops as soon as more than the cap arrived,
// so a hostile server can make the program hold no more than the cap. Redirects are not followed.
class LHCappedFetch {
public:
    using Done = std::function<void(const std::optional<QByteArray>& body)>;

    // Never blocks. `done` runs once, on the session's thread, with the body (possibly empty) or
    // nullopt on any failure.
    static void fetch(const QUrl& url, LHUrlSession& session, quint64 max, Done done);
};
