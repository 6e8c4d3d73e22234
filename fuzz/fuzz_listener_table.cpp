// The socket-diagnostics parser over any datagram.
#include "FuzzSupport.h"

#include "foundation/LHListenerTable.h"

#include <cerrno>

#include <sys/socket.h>

FUZZ_SET_UP

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // One byte gives sequences 0 to 255.
    const quint32 sequence = data[0];  // small sequence numbers, so that some messages match
    QList<LHListener> listeners;
    const LHListenerBatch batch = LHListenerTable::parse(LHFuzz::bytes(data + 1, size - 1), sequence, listeners);
    // The check allows 4095 as the largest error value.
    FUZZ_CHECK(batch.error >= 0 && batch.error <= 4095, "the error is 0 or an errno");
    FUZZ_CHECK(!(batch.done && batch.error != 0), "done carries no error");
    for (const LHListener& l : listeners) {
        // AF_INET6 addresses must be 16 bytes; every other family must be 4.
        FUZZ_CHECK(l.address.size() == (l.family == AF_INET6 ? 16 : 4), "an address of its family's size");
        // Called only to exercise it; the answer is not checked.
        LHListenerTable::counts(l, l.port);
    }
    return 0;
}
