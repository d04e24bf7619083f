/*
 * Normalises UTF-8 text and makes identifiers with GLib, copying each string GLib allocates into a
 * std::string before freeing it.
 */
#include "platform/Unicode.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace qn {

std::string toNFC(std::string_view text) {
    // ASCII text is already in every normal form; most paths are ASCII.
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
        return std::string(text);
    // The explicit length is needed because a view may lack a terminator. It also makes GLib
    // reject embedded zero bytes, so non-ASCII text holding one is returned whole.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::string(text);
    }
    gchar* normalized =
        g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC);
    if (normalized == nullptr)
        return std::string(text);
    std::string result(normalized);
    g_free(normalized);
    return result;
}

std::string makeUuid() {
    gchar* raw = g_uuid_string_random();
    std::string uuid(raw);
    g_free(raw);
    std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return uuid;
}

}  // namespace qn
