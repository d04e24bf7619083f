/*
 * Stores header fields in insertion order and finds them by a linear scan that ignores ASCII case,
 * so the first match wins.
 */
#include "service_client/HTTPHeaders.h"

#include <algorithm>

namespace {

// Independent of the locale, unlike std::tolower.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

}  // namespace

HTTPHeaders::HTTPHeaders(const std::map<std::string, std::string>& fields) {
    // The map tells case apart but set does not: "Accept" sorts before "accept", so the field
    // keeps the first spelling with the second value.
    for (const auto& [name, value] : fields)
        set(name, value);
}

void HTTPHeaders::set(std::string name, std::string value) {
    for (auto& field : fields_) {
        if (equalsIgnoringCase(field.first, name)) {
            // Later duplicates left by add stay in the list.
            field.second = std::move(value);
            return;
        }
    }
    fields_.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    for (const auto& field : fields_) {
        if (equalsIgnoringCase(field.first, name))
            return field.second;
    }
    return std::nullopt;
}
