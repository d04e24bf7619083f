/*
 * Builds a numbered alternative for a taken name: it cuts the text down to its last path
 * component, then puts the number between stem and extension.
 */
#include "core/model/QNSyncNamingUtilities.h"

namespace QNSyncNamingUtilities {
namespace {

std::string lastPathComponent(const std::string& name) {
    std::string trimmed = name;
    // Trailing slashes go first, so "a/b/" gives "b" and not an empty name; the size test keeps a
    // lone "/" from becoming empty.
    while (trimmed.size() > 1 && trimmed.ends_with('/'))
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos || trimmed.size() == 1)
        return trimmed;
    return trimmed.substr(slash + 1);
}

}  // namespace

std::string addNumberToProjectName(const std::string& name, int64_t number) {
    if (number < 2)
        return name;
    const std::string component = lastPathComponent(name);
    const auto dot = component.rfind('.');
    // A leading dot (a hidden name) or a trailing one starts no extension.
    const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < component.size();
    const std::string stem = hasExtension ? component.substr(0, dot) : component;
    std::string result = stem + " - " + std::to_string(number);
    if (hasExtension)
        result += component.substr(dot);
    return result;
}

}  // namespace QNSyncNamingUtilities
