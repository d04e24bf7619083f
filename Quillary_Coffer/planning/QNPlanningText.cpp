/*
 * Text helpers that work on string views and return fresh strings or a flag. Case folding touches
 * the bytes A to Z and leaves the rest, so UTF-8 text passes through intact. Trimming decodes
 * UTF-8 characters through isSpaceAt, and normalisedHash chains trimming and lowering to give
 * hashes one comparable form.
 */
#include "planning/QNPlanningText.h"

#include <glib.h>

#include "platform/Dates.h"

namespace qn::planning {

std::string asciiLower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// Only `text` is folded, so a capital letter in `word` can never match.
bool isAsciiWord(std::string_view text, std::string_view word) {
    if (text.size() != word.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i])
            return false;
    }
    return true;
}

namespace {

// Needs offset < text.size(). An invalid or cut-off sequence counts as no space and leaves
// `length` unset, so trimming stops there and keeps the bytes.
bool isSpaceAt(std::string_view text, size_t offset, size_t& length) {
    const char* start = text.data() + offset;
    const char* end = text.data() + text.size();
    const gunichar c = g_utf8_get_char_validated(start, end - start);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2))
        return false;
    length = static_cast<size_t>(g_utf8_next_char(start) - start);
    // U+0085 is a line break that GLib classes as a control character, not as space.
    return g_unichar_isspace(c) || c == 0x85;
}

}  // namespace

std::string trimWhitespace(std::string_view text) {
    size_t begin = 0;
    size_t length = 0;
    while (begin < text.size() && isSpaceAt(text, begin, length))
        begin += length;
    size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        size_t last = end - 1;
        // UTF-8 continuation bytes have the form 10xxxxxx. For a trailing U+00A0 (C2 A0) this
        // steps from A0 back to C2, where decoding can start.
        while (last > begin && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80)
            --last;
        if (!isSpaceAt(text.substr(0, end), last, length))
            break;
        end = last;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string normalisedHash(std::string_view hash) {
    return asciiLower(trimWhitespace(hash));
}

std::string lastPathComponent(std::string_view path) {
    // "/a/b/" becomes "/a/b" and yields "b"; "///" shrinks to "/" and is returned as it is.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1)
        return std::string(path);
    return std::string(path.substr(slash + 1));
}

std::string dateText(TimePoint time) {
    // The first 19 characters are "yyyy-MM-dd HH:mm:ss"; whatever follows them is cut.
    return qn::dates::formatDatabase(time).substr(0, 19) + " +0000";
}

}  // namespace qn::planning
