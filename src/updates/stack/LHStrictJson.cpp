/*
 * Parses update-server JSON into a QVariant tree in two passes over the same bytes.
 * LHParseJsonText first builds the value and refuses what it cannot read. A SAX pass with
 * DuplicateKeyFinder then rejects any object that repeats a key. Only after both pass is the value
 * converted, and either refusal gives nullopt. The SAX pass only answers yes or no, so the
 * converted value always comes from the first pass.
 */
#include "updates/stack/LHStrictJson.h"

#include "platform/LHJsonText.h"

#include <QVariantList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// A SAX pass that only looks for a key given twice in one object.
class DuplicateKeyFinder : public nlohmann::json_sax<json> {
public:
    // Set when a key repeats, so the caller can tell a duplicate from a syntax failure; both make
    // sax_parse return false.
    bool duplicate = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override
    {
        // Each open object gets its own key set, so {"a":{"a":1}} passes: the inner "a" is checked
        // only against its siblings.
        m_keys.emplace_back();
        return true;
    }
    bool key(string_t& val) override
    {
        // A failed insert means the key is already in this object; returning false stops sax_parse
        // at once.
        if (!m_keys.back().insert(val).second) {
            duplicate = true;
            return false;
        }
        return true;
    }
    bool end_object() override
    {
        // Pops the set of the object just closed, so keys of a later sibling object start from an
        // empty set.
        m_keys.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false makes sax_parse report failure on malformed input instead of going on.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A stack with one key set per object currently open, innermost at the back.
    std::vector<std::set<std::string>> m_keys;
};

// Converts recursively: objects become QVariantMap, which orders keys by name rather than by their
// order in the text, and arrays become QVariantList.
QVariant toVariant(const json& value)
{
    switch (value.type()) {
    case json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), toVariant(it.value()));
        return map;
    }
    case json::value_t::array: {
        QVariantList list;
        for (const json& element : value)
            list.append(toVariant(element));
        return list;
    }
    case json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return QVariant::fromValue<qlonglong>(value.get<std::int64_t>());
    // A non-negative integer may arrive as unsigned; one that fits qint64 becomes qlonglong like
    // the signed ones, so 5 is qlonglong while 18446744073709551615 stays qulonglong.
    case json::value_t::number_unsigned: {
        const std::uint64_t u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return QVariant::fromValue<qlonglong>(static_cast<qint64>(u));
        return QVariant::fromValue<qulonglong>(u);
    }
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::null:
    case json::value_t::binary:
    case json::value_t::discarded:
        break;
    }
    // JSON null, and the binary and discarded kinds, give a QVariant holding nullptr rather than
    // an invalid QVariant.
    return QVariant::fromValue(nullptr);
}

}  // namespace

std::optional<QVariant> LHParseStrictJson(const QByteArray& bytes)
{
    const json value = LHParseJsonText(bytes);
    // Bytes the first parser refuses never reach the duplicate-key pass.
    if (value.is_discarded())
        return std::nullopt;
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.constData());
    DuplicateKeyFinder finder;
    if (!json::sax_parse(begin, begin + bytes.size(), &finder) || finder.duplicate)
        return std::nullopt;
    return toVariant(value);
}
