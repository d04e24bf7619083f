/*
 * Converts between the store's milliseconds and RFC 3339 text, passing a failed parse on as an
 * empty result.
 */
#include "Time.h"

#include "platform/Dates.h"

namespace qn::devserver {

std::string formatServiceTime(int64_t ms) {
    return dates::formatRfc3339Millis(fromMillis(ms));
}

std::optional<int64_t> parseServiceTime(std::string_view text) {
    auto t = dates::parseRfc3339(text);
    if (!t)
        return std::nullopt;
    return toMillis(*t);
}

}  // namespace qn::devserver
