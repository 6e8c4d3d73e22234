#pragma once

#include <QStringView>

#include <optional>

// The port a port text names when Apache reads it: decimal digits only, leading zeros allowed.
// Apache reads the digits into a C long that stops at its largest value and keeps an int of that,
// so a long text may still name a port ("4294967376" is 80). std::nullopt for every text Apache
// refuses as a port: empty, a sign or any other character, or a value outside 1 to 65535.
std::optional<int> LHApachePort(QStringView text);
