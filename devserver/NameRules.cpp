/*
 * Checks a proposed name rule by rule and returns the text of the first rule it breaks.
 */
#include "NameRules.h"

#include <glib.h>

namespace qn::devserver {

std::optional<std::string> nameProblem(std::string_view name) {
    if (name.empty())
        return "must not be empty";
    if (name.size() > kMaxNameBytes) {
        return "must be at most " + std::to_string(kMaxNameBytes) + " bytes";
    }
    if (name == "." || name == "..")
        return "must not be \".\" or \"..\"";
    if (!g_utf8_validate(name.data(), gssize(name.size()), nullptr)) {
        return "must be valid UTF-8";
    }
    // The unsigned type matters: as signed chars, the bytes of "é" would be negative and count as
    // control characters.
    for (unsigned char c : name) {
        if (c == '/')
            return "must not contain \"/\"";
        if (c < 0x20 || c == 0x7F)
            return "must not contain control characters";
    }
    return std::nullopt;
}

}  // namespace qn::devserver
