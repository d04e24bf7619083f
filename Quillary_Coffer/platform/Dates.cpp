/*
 * Converts time points to fixed-format texts and back. Formatting splits a time with breakDown and
 * prints the fields; parsing moves a Cursor over the text, checks the fields with validFields and
 * joins them with compose. The parsers return a value only if the whole text was used up, so
 * trailing characters mean no result.
 */
#include "platform/Dates.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace qn::dates {
namespace {

using namespace std::chrono;

// Both tables are indexed straight from std::tm, where Sunday and January are 0, so their order
// must not change.
constexpr std::array<const char*, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// std::tm has no field for fractions of a second, so the milliseconds travel beside it.
struct Broken {
    std::tm tm{};
    int millis = 0;
};

Broken breakDown(TimePoint t, bool local) {
    // Rounding down, not toward zero, keeps the milliseconds between 0 and 999 before 1970 as
    // well: -0.25 s becomes second -1 with 750 ms.
    const auto secs = floor<seconds>(t);
    Broken b;
    b.millis = static_cast<int>(duration_cast<milliseconds>(t - secs).count());
    const std::time_t tt = system_clock::to_time_t(secs);
    if (local) {
        // localtime_r is not required to look at TZ itself, so a changed zone is picked up here.
        tzset();
        localtime_r(&tt, &b.tm);
    } else {
        gmtime_r(&tt, &b.tm);
    }
    return b;
}

std::string print(const char* format, const Broken& b, bool withMillis) {
    char buf[128];
    // The format must match the flag: seven integers with milliseconds, six without. std::tm
    // counts years from 1900 and months from 0, hence the additions.
    if (withMillis) {
        std::snprintf(buf, sizeof buf, format, b.tm.tm_year + 1900, b.tm.tm_mon + 1, b.tm.tm_mday,
                      b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec, b.millis);
    } else {
        std::snprintf(buf, sizeof buf, format, b.tm.tm_year + 1900, b.tm.tm_mon + 1, b.tm.tm_mday,
                      b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec);
    }
    return buf;
}

// A small cursor over the text with strict, fixed-width reads.
class Cursor {
  public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool digits(int count, int& out) {
        // On failure neither the position nor out changes, so callers may read out only after a
        // true result.
        if (pos_ + static_cast<size_t>(count) > s_.size())
            return false;
        int v = 0;
        for (int i = 0; i < count; ++i) {
            const char c = s_[pos_ + i];
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        pos_ += count;
        out = v;
        return true;
    }
    bool literal(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool word(std::string_view w) {
        if (s_.substr(pos_, w.size()) == w) {
            pos_ += w.size();
            return true;
        }
        return false;
    }
    // 1 to 9 digits of a fraction of a second, as nanoseconds.
    bool fraction(int64_t& nanos) {
        int64_t value = 0;
        int count = 0;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
            // Digits after the ninth are read past but dropped, which keeps the value below one
            // second.
            if (count < 9) {
                value = value * 10 + (s_[pos_] - '0');
                ++count;
            }
            ++pos_;
        }
        if (count == 0)
            return false;
        // Scales the digits to nanoseconds: ".25" gives 25 with count 2, and seven multiplications
        // by ten make 250000000.
        for (int i = count; i < 9; ++i)
            value *= 10;
        nanos = value;
        return true;
    }
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool atEnd() const { return pos_ == s_.size(); }

  private:
    std::string_view s_;
    size_t pos_ = 0;
};

bool validFields(int year, int month, int day, int hour, int minute, int second) {
    // Second 60 is let through for leap seconds; compose then carries it into the next minute.
    // Hour, minute and second need no lower bound, because Cursor cannot read a negative number.
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60)
        return false;
    const auto ymd =
        year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    // Rejects days the month does not have, such as 30 February, or 29 February outside a leap
    // year.
    return ymd.ok();
}

TimePoint compose(int year, int month, int day, int hour, int minute, int second, int64_t nanos) {
    // The date must have passed validFields, since converting an invalid one to sys_days gives no
    // dependable day.
    const auto ymd =
        year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    const auto d = sys_days{ymd};
    const auto t = d + hours{hour} + minutes{minute} + seconds{second} + nanoseconds{nanos};
    return time_point_cast<system_clock::duration>(t);
}

// "yyyy-MM-dd" + separator + "HH:mm:ss".
bool dateAndTime(Cursor& c, char separator, int f[6], bool allowLowerT = false) {
    // Fills f in the order year, month, day, hour, minute, second. Reading stops at the first
    // mismatch, so f is complete only when the result is true.
    if (!(c.digits(4, f[0]) && c.literal('-') && c.digits(2, f[1]) && c.literal('-') &&
          c.digits(2, f[2])))
        return false;
    if (!c.literal(separator) && !(allowLowerT && c.literal('t')))
        return false;
    return c.digits(2, f[3]) && c.literal(':') && c.digits(2, f[4]) && c.literal(':') &&
           c.digits(2, f[5]) && validFields(f[0], f[1], f[2], f[3], f[4], f[5]);
}

std::optional<TimePoint> rfc3339(std::string_view text, bool requireFraction) {
    Cursor c(text);
    int f[6];
    if (!dateAndTime(c, 'T', f, true))
        return std::nullopt;
    int64_t nanos = 0;
    if (c.literal('.')) {
        if (!c.fraction(nanos))
            return std::nullopt;
    } else if (requireFraction) {
        return std::nullopt;
    }
    int offsetMinutes = 0;
    // The condition itself consumes the letter, so the empty branch leaves the offset at zero.
    if (c.literal('Z') || c.literal('z')) {
    } else if (c.peek() == '+' || c.peek() == '-') {
        const int sign = c.peek() == '-' ? -1 : 1;
        c.literal(c.peek());
        int hh, mm;
        // The range tests run only after both numbers were read, so hh and mm are set by then.
        if (!(c.digits(2, hh) && c.literal(':') && c.digits(2, mm)) || hh > 23 || mm > 59)
            return std::nullopt;
        offsetMinutes = sign * (hh * 60 + mm);
    } else {
        return std::nullopt;
    }
    if (!c.atEnd())
        return std::nullopt;
    // The text gives local time, so the offset is subtracted to reach UTC: 12:00:00+02:00 has an
    // offset of 120 minutes and becomes 10:00:00.
    return compose(f[0], f[1], f[2], f[3], f[4], f[5], nanos) - minutes{offsetMinutes};
}

}  // namespace

std::string formatDatabase(TimePoint t) {
    return print("%04d-%02d-%02d %02d:%02d:%02d.%03d", breakDown(t, false), true);
}

std::optional<TimePoint> parseDatabase(std::string_view text) {
    Cursor c(text);
    int f[6];
    if (!dateAndTime(c, ' ', f))
        return std::nullopt;
    int64_t nanos = 0;
    // The fraction may be absent, but a dot without a digit after it is refused.
    if (c.literal('.') && !c.fraction(nanos))
        return std::nullopt;
    if (!c.atEnd())
        return std::nullopt;
    return compose(f[0], f[1], f[2], f[3], f[4], f[5], nanos);
}

std::string formatLocalTimestamp(TimePoint t) {
    return print("%04d-%02d-%02d %02d:%02d:%02d.%03d", breakDown(t, true), true);
}

std::string formatLocalDay(TimePoint t) {
    const Broken b = breakDown(t, true);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", b.tm.tm_year + 1900, b.tm.tm_mon + 1,
                  b.tm.tm_mday);
    return buf;
}

std::string formatIso8601(TimePoint t) {
    return print("%04d-%02d-%02dT%02d:%02d:%02dZ", breakDown(t, false), false);
}

std::optional<TimePoint> parseIso8601(std::string_view text) {
    Cursor c(text);
    int f[6];
    // Unlike parseRfc3339, this takes neither a lower-case "t" or "z" nor a numeric offset.
    if (!dateAndTime(c, 'T', f) || !c.literal('Z') || !c.atEnd())
        return std::nullopt;
    return compose(f[0], f[1], f[2], f[3], f[4], f[5], 0);
}

std::string formatRfc3339Millis(TimePoint t) {
    return print("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", breakDown(t, false), true);
}

std::optional<TimePoint> parseRfc3339(std::string_view text) {
    return rfc3339(text, false);
}

std::optional<TimePoint> parseRfc3339WithFraction(std::string_view text) {
    return rfc3339(text, true);
}

std::string formatHttp(TimePoint t) {
    const Broken b = breakDown(t, false);
    char buf[128];
    // The names come from the tables and not from strftime, so they stay English in any locale.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[b.tm.tm_wday],
                  b.tm.tm_mday, kMonths[b.tm.tm_mon], b.tm.tm_year + 1900, b.tm.tm_hour,
                  b.tm.tm_min, b.tm.tm_sec);
    return buf;
}

std::optional<TimePoint> parseHttp(std::string_view text) {
    Cursor c(text);
    bool weekday = false;
    // Once a name has matched, the short circuit stops further reads, so a second weekday fails at
    // the comma. The name is not compared with the date.
    for (const char* w : kWeekdays)
        weekday = weekday || c.word(w);
    if (!weekday || !c.literal(',') || !c.literal(' '))
        return std::nullopt;
    int day, year, hour, minute, second, month = 0;
    if (!c.digits(2, day) || !c.literal(' '))
        return std::nullopt;
    // Month 0 means not found yet, and the loop ends at the first match: "Nov" at index 10 gives
    // 11.
    for (int i = 0; i < 12 && month == 0; ++i) {
        if (c.word(kMonths[i]))
            month = i + 1;
    }
    if (month == 0 || !c.literal(' ') || !c.digits(4, year) || !c.literal(' ') ||
        !c.digits(2, hour) || !c.literal(':') || !c.digits(2, minute) || !c.literal(':') ||
        !c.digits(2, second) || !c.literal(' '))
        return std::nullopt;
    // Both zone names stand for a zero offset, so the fields go to compose without a shift.
    if (!(c.word("GMT") || c.word("UTC")) || !c.atEnd())
        return std::nullopt;
    if (!validFields(year, month, day, hour, minute, second))
        return std::nullopt;
    return compose(year, month, day, hour, minute, second, 0);
}

}  // namespace qn::dates
