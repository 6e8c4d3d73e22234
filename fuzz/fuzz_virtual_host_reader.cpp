// The virtual-host reader over any text (no port probes, no git facts).
#include "FuzzSupport.h"

#include "stack/apache/LHVirtualHost.h"

FUZZ_SET_UP

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = LHFuzz::text(data, size);
    // Both flags are false.
    const QList<LHVirtualHost> hosts = LHVirtualHost::hostsFromContent(text, false, false);
    for (const LHVirtualHost& host : hosts) {
        FUZZ_CHECK(host.state() >= LHVirtualHost::Listening && host.state() <= LHVirtualHost::Disabled,
                   "a known state");
        // These calls are only exercised for crashes; their answers are not checked.
        host.url();
        host.stateDescription();
        LHVirtualHost::projectNameForDocumentRoot(host.documentRoot());
    }
    // The signature is taken over every host read, with an empty second argument.
    LHVirtualHost::signatureForHosts(hosts, {});
    return 0;
}
