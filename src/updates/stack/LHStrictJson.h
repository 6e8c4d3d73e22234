#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// Reads JSON from the update server as values the feed rules can judge: an integer stays a signed
// 64-bit integer (qlonglong), a number with a fraction or an exponent becomes a double, true and
// false stay booleans, and an integer beyond the signed 64-bit range is an unsigned value that no
// integer rule accepts. A document with a duplicate key in any object is refused: which of the two
// values a reader would keep is not agreed, and the signer may have meant the other one.
// Nothing but white space may follow the document (a NUL byte neither), and an escape of half a
// surrogate pair is refused: the publisher writes neither, so either means the bytes are not its.
std::optional<QVariant> LHParseStrictJson(const QByteArray& bytes);
