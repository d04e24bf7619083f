/*
 * Parses lines of the form "key = value" into a table and looks texts up in it. loadFirst() takes
 * the first candidate file that can be read, even if it yields no entries, and returns an empty
 * table when none can.
 */
#include "nautilus_extension/StringTable.h"

#include <glib.h>

namespace quillary_sync {

namespace {

std::string_view trimmed(std::string_view s) {
    // The carriage return is included so that files with CRLF line ends parse alike.
    const auto blank = " \t\r";
    const auto first = s.find_first_not_of(blank);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blank) - first + 1);
}

}  // namespace

StringTable StringTable::parse(std::string_view text) {
    StringTable table;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Only the first "=" separates: "a = b=c" gives the key "a" and the value "b=c".
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos)
            continue;
        const auto key = trimmed(line.substr(0, equals));
        // An empty value is kept, and a repeated key takes its last value.
        if (!key.empty())
            table.texts_.insert_or_assign(std::string(key),
                                          std::string(trimmed(line.substr(equals + 1))));
    }
    return table;
}

StringTable StringTable::loadFirst(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        gchar* contents = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(candidate.c_str(), &contents, &length, nullptr))
            continue;
        StringTable table = parse(std::string_view(contents, length));
        g_free(contents);
        table.loadedFrom_ = candidate;
        return table;
    }
    return {};
}

std::string StringTable::text(std::string_view key) const {
    const auto it = texts_.find(key);
    // An unknown key is returned as its own text, so a missing entry shows up as the key.
    return it == texts_.end() ? std::string(key) : it->second;
}

}  // namespace quillary_sync
