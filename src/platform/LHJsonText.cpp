#include "platform/LHJsonText.h"

nlohmann::json LHParseJsonText(const QByteArray& bytes)
{
    // A JSON text holds no raw NUL anywhere (inside a string it must be escaped), so refusing
    // every NUL refuses exactly the texts the library would cut short there.
    if (bytes.contains('\0'))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    // Strict reading: anything after the value but white space fails the parse.
    return nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}
