#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

// Reads one JSON text with nothing after it but white space; a discarded value when the bytes are
// anything else. The library alone would stop at a NUL byte and take "{}" NUL "anything" for "{}".
nlohmann::json LHParseJsonText(const QByteArray& bytes);
