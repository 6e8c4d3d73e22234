// The exposure rewrite. Input: one byte choosing the scope, then the configuration text.
// A rewritten text keeps every Listen directive with its port, has the scope asked for, and
// needs no second rewrite.
#include "FuzzSupport.h"

#include "stack/apache/LHExposure.h"

FUZZ_SET_UP

namespace {

QStringList portsOf(const QString& text)
{
    QStringList ports;
    for (const auto& [address, port] : LHExposure::listenLinesIn(text))
        ports.append(port);
    return ports;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int scope = data[0] % 5;
    const QString text = LHFuzz::text(data + 1, size - 1);
    LHExposure::hasStrayControl(text);
    LHExposure::hasOpaqueDirective(text);
    LHExposure::scopeOfConfigurations({text});
    const auto rewritten = LHExposure::rewrite(text, scope);
    if (!rewritten)
        return 0;
    FUZZ_CHECK(scope == LHExposure::ThisMac || scope == LHExposure::Network, "only scopes 1 and 2 apply");
    FUZZ_CHECK(portsOf(*rewritten) == portsOf(text), "every Listen directive and its port is kept");
    FUZZ_CHECK(LHExposure::scopeOfConfigurations({*rewritten}) == scope, "the text has the scope asked for");
    FUZZ_CHECK(!LHExposure::rewrite(*rewritten, scope).has_value(), "a second rewrite changes nothing");
    return 0;
}
