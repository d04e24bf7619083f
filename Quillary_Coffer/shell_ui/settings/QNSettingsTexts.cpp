/*
 * Expands printf-like patterns in one pass from left to right, copying ordinary text and spending
 * one argument per placeholder; resolving a settings text is a lookup followed by that pass.
 */
#include "shell_ui/settings/QNSettingsTexts.h"

#include <array>
#include <string_view>

namespace {

// Longest first, so that "%lld" is not read as "%l" and a letter.
constexpr std::array<std::string_view, 6> kPlaceholders{"%lld", "%ld", "%@", "%d", "%i", "%s"};

}  // namespace

std::string qnFillPlaceholders(const std::string& pattern,
                               const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size();) {
        const std::string_view rest(pattern.data() + i, pattern.size() - i);
        // Tested before the placeholders, so "%%d" becomes "%d" and uses no argument.
        if (rest.starts_with("%%")) {
            out += '%';
            i += 2;
            continue;
        }
        bool filled = false;
        if (pattern[i] == '%' && next < arguments.size()) {
            for (const auto placeholder : kPlaceholders) {
                if (rest.starts_with(placeholder)) {
                    // The argument goes straight to the output and is not scanned again. With "%@
                    // of %d" and {"%d", "7"} the result is "%d of 7".
                    out += arguments[next++];
                    i += placeholder.size();
                    filled = true;
                    break;
                }
            }
        }
        // Also the path for an unknown or surplus placeholder: its '%' is copied alone and the
        // following characters are read as ordinary text.
        if (!filled)
            out += pattern[i++];
    }
    return out;
}

std::string qnResolveSettingsText(const std::function<std::string(const std::string&)>& lookup,
                                  const QNSettingsText& text) {
    return qnFillPlaceholders(lookup(text.key), text.arguments);
}
