#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace qn::devserver {

// The store keeps times as milliseconds since 1970 (UTC).
inline int64_t toMillis(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
inline TimePoint fromMillis(int64_t ms) {
    return TimePoint(std::chrono::milliseconds(ms));
}

// "2025-03-01T14:05:09.123Z": the form of every time the service sends.
std::string formatServiceTime(int64_t ms);
// An RFC 3339 date-time as a client sends it (with or without a fraction, "Z"
// or an offset), in milliseconds; nothing when it does not parse.
std::optional<int64_t> parseServiceTime(std::string_view text);

}  // namespace qn::devserver
