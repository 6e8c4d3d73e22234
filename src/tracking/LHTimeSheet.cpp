#include "tracking/LHTimeSheet.h"

#include "platform/LHJsonText.h"

#include <nlohmann/json.hpp>

#include <charconv>

using json = nlohmann::json;

namespace {

const char* const kEntries = "entries";
const char* const kCustomProjects = "customProjects";
const char* const kOpen = "open";
const char* const kCurrent = "current";

// A member that is present and not null (null members count as absent).
const json* member(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Text fields must be strings when given: a number there means the file is not ours to rewrite.
bool recordsHaveTextFields(const json& records)
{
    for (const json& record : records) {
        if (!record.is_object())
            continue;
        for (const char* key : {"projectKey", "projectName", "task", "id"}) {
            const json* value = member(record, key);
            if (value && !value->is_string())
                return false;
        }
    }
    return true;
}

// The code unit of the "\uXXXX" escape at `at`, or -1 when none stands there.
int escapedUnitAt(const QByteArray& bytes, qsizetype at)
{
    if (at + 6 > bytes.size() || bytes[at] != '\\' || bytes[at + 1] != 'u')
        return -1;
    unsigned unit = 0;
    const char* digits = bytes.constData() + at + 2;
    const auto [end, failure] = std::from_chars(digits, digits + 4, unit, 16);
    return failure == std::errc() && end == digits + 4 ? static_cast<int>(unit) : -1;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// An escape of half a surrogate pair is JSON grammar but no character, and the library refuses the
// whole text for it. One such character in a hand-edited task must not cost the whole time sheet,
// so it reads as U+FFFD; a proper pair and every other byte stay as they are.
QByteArray withLoneSurrogatesReplaced(const QByteArray& bytes)
{
    QByteArray text = bytes;
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (!inString || c == '"') {
            inString = !inString && c == '"';
            continue;
        }
        if (c != '\\')
            continue;
        const int unit = escapedUnitAt(bytes, i);
        if (unit < 0) {
            ++i;  // a one-character escape such as \" or \\: its character is no delimiter
        } else if (isHighSurrogate(unit) && isLowSurrogate(escapedUnitAt(bytes, i + 6))) {
            i += 11;
        } else {
            if (isHighSurrogate(unit) || isLowSurrogate(unit))
                text.replace(i + 2, 4, "fffd");
            i += 5;
        }
    }
    return text;
}

json recordsOf(const QList<LHTimeEntryRef>& entries)
{
    json records = json::array();
    records.get_ref<json::array_t&>().reserve(static_cast<size_t>(entries.size()));
    for (const LHTimeEntryRef& entry : entries)
        records.push_back(entry->dictionaryRepresentation());
    return records;
}

}  // namespace

std::optional<LHTimeSheet> LHTimeSheet::fromJson(const QByteArray& bytes)
{
    const json root = LHParseJsonText(withLoneSurrogatesReplaced(bytes));
    if (root.is_discarded() || !root.is_object())
        return std::nullopt;
    const json* entries = member(root, kEntries);
    const json* custom = member(root, kCustomProjects);
    const json* open = member(root, kOpen);
    for (const json* list : {entries, custom, open}) {
        if (list && !list->is_array())
            return std::nullopt;
    }
    if ((entries && !recordsHaveTextFields(*entries)) || (open && !recordsHaveTextFields(*open)))
        return std::nullopt;

    LHTimeSheet sheet;
    QList<LHTimeEntryRef> endless;
    if (entries) {
        sheet.entries.reserve(static_cast<qsizetype>(entries->size()));
        for (const json& record : *entries) {
            LHTimeEntryRef entry = LHTimeEntry::entryFromDictionary(record);
            if (!entry)
                continue;
            // A closed record without an end is really an open one: kept among the closed entries
            // it would run for ever with nothing able to stop it.
            (entry->endDate().isValid() ? sheet.entries : endless).append(entry);
        }
    }
    if (custom) {
        for (const json& name : *custom) {
            if (name.is_string())
                sheet.customProjects.append(QString::fromStdString(name.get<std::string>()));
        }
    }
    if (open) {
        for (const json& record : *open) {
            LHTimeEntryRef entry = LHTimeEntry::entryFromDictionary(record);
            if (entry && !entry->endDate().isValid())
                sheet.open.append(entry);
        }
    }
    if (const json* current = member(root, kCurrent)) {
        LHTimeEntryRef entry = LHTimeEntry::entryFromDictionary(*current);
        if (entry && !entry->endDate().isValid())
            sheet.open.append(entry);
    }
    sheet.open.append(endless);
    return sheet;
}

std::optional<QByteArray> LHTimeSheet::toJson() const
{
    json root = json::object();
    root["version"] = 1;
    root[kEntries] = recordsOf(entries);
    json names = json::array();
    for (const QString& name : customProjects)
        names.push_back(name.toStdString());
    root[kCustomProjects] = std::move(names);
    root[kOpen] = recordsOf(open);
    try {
        const std::string text = root.dump(2);
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const json::exception&) {
        // dump refuses text that is not UTF-8; the caller reports it and writes nothing.
        return std::nullopt;
    }
}
