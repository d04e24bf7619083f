/*
 * Prepares text for one-line log entries: appendEscaped() turns control characters and invalid
 * UTF-8 into visible escapes, so a message cannot break its line, and bounded() shortens long text
 * without splitting a valid character.
 */
#include "core/logging/LogText.h"

#include <glib.h>

#include <cstdio>

namespace qn::logging {

namespace {

void appendByteEscape(std::string& line, unsigned char byte) {
    // Backslash, x, two digits and the closing null.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    line += escape;
}

}  // namespace

void appendEscaped(std::string& line, std::string_view message) {
    const char* at = message.data();
    const char* const end = at + message.size();
    while (at < end) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte >= 0x20 && byte < 0x7F) {
            const char* plain = at;
            while (at < end && static_cast<unsigned char>(*at) >= 0x20 &&
                   static_cast<unsigned char>(*at) < 0x7F)
                ++at;
            line.append(plain, at);
            continue;
        }
        if (byte < 0x80) {
            appendByteEscape(line, byte);
            ++at;
            continue;
        }
        // Yields -1 for invalid and -2 for incomplete sequences. Only one byte is escaped before
        // decoding resumes, so FF 41 becomes "\xFF" followed by "A".
        const gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            appendByteEscape(line, byte);
            ++at;
            continue;
        }
        const char* next = g_utf8_next_char(at);
        if (c <= 0x9F) {
            char escape[10];
            std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(c));
            line += escape;
        } else {
            line.append(at, next);
        }
        at = next;
    }
}

std::string bounded(std::string_view text, size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    // Back to the first byte of the character the limit falls into.
    size_t cut = limit;
    // If a two-byte character fills bytes 9 and 10 and limit is 10, cut moves to 9. The appended
    // note comes on top of limit.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace qn::logging
