/*
 * Sends each diagnostic line to a test sink when one is set, otherwise to syslog, opening the log
 * once under the NORBA ident.
 */
#include "platform/LHLog.h"

#include <mutex>

#include <syslog.h>

namespace {

std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(const QString&)>& sink()
{
    static std::function<void(const QString&)> s;
    return s;
}

}  // namespace

void LHDiagnostic(const QString& line)
{
    {
        std::lock_guard lock(sinkMutex());
        if (sink()) {
            sink()(line);
            return;
        }
    }
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("NORBA", LOG_PID, LOG_USER); });
    // A fixed "%s" keeps any percent sign in the line from being read as a format directive.
    syslog(LOG_NOTICE, "%s", line.toUtf8().constData());
}

void LHSetDiagnosticSinkForTesting(std::function<void(const QString&)> s)
{
    std::lock_guard lock(sinkMutex());
    sink() = std::move(s);
}
