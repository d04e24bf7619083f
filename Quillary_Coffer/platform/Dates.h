#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

// Fixed-format date texts. All digits are ASCII whatever the locale; the
// functions are thread-safe and hold no state.
namespace qn::dates {

// "yyyy-MM-dd HH:mm:ss.SSS" in UTC: the database's form. Fixed width, so text
// order is time order. Parsing also accepts 0 to 9 fraction digits.
std::string formatDatabase(TimePoint t);
std::optional<TimePoint> parseDatabase(std::string_view text);

// "yyyy-MM-dd HH:mm:ss.SSS" and "yyyy-MM-dd" in the process's local time zone
// (TZ is honoured at every call): log time stamps and day-file names.
std::string formatLocalTimestamp(TimePoint t);
std::string formatLocalDay(TimePoint t);

// "yyyy-MM-dd'T'HH:mm:ss'Z'" in UTC, whole seconds (fraction cut off).
std::string formatIso8601(TimePoint t);
// Exactly the form above (a literal Z, no fraction).
std::optional<TimePoint> parseIso8601(std::string_view text);

// "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" in UTC: the service's own times.
std::string formatRfc3339Millis(TimePoint t);
// RFC 3339 date-time: "T" (or "t"), seconds with or without a fraction, and a
// zone of "Z" or a signed "+hh:mm" offset.
std::optional<TimePoint> parseRfc3339(std::string_view text);
// Only the form with a fractional second.
std::optional<TimePoint> parseRfc3339WithFraction(std::string_view text);

// HTTP date "EEE, dd MMM yyyy HH:mm:ss zzz" (e.g. "Sun, 06 Nov 1994 08:49:37 GMT").
std::string formatHttp(TimePoint t);
std::optional<TimePoint> parseHttp(std::string_view text);

}  // namespace qn::dates
