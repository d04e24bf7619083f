/*
 * Checks that points in time become text and come back in the database, local, RFC 3339, ISO 8601
 * and HTTP forms. Expected times are given as seconds since 1970, independent of any zone. Text
 * outside a parser's form must give an empty result, not a near guess. The first test changes the
 * process-wide TZ and puts it back, as later tests share it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Dates.h"

using namespace qn::dates;

namespace {
qn::TimePoint at(double seconds) {
    return qn::fromSecondsSince1970(seconds);
}
}  // namespace

TEST(Dates, DatabaseFormIsFixedWidthUtcWhateverTheTimeZone) {
    const char* old = std::getenv("TZ");
    // A zone 5 hours 30 minutes ahead of UTC: noon stays 12:00 in the database form and becomes
    // 17:30 in the local one.
    setenv("TZ", "Asia/Kolkata", 1);
    // 2021-01-01 12:00:00.5 UTC
    EXPECT_EQ(formatDatabase(at(1609502400.5)), "2021-01-01 12:00:00.500");
    EXPECT_EQ(parseDatabase("2021-01-01 12:00:00.500"), at(1609502400.5));
    EXPECT_EQ(formatLocalTimestamp(at(1609502400.5)), "2021-01-01 17:30:00.500");
    EXPECT_EQ(formatLocalDay(at(1609502400.5 + 12 * 3600)), "2021-01-02");
    old ? setenv("TZ", old, 1) : unsetenv("TZ");
}

// Offsets are subtracted to reach UTC, so 16:05:09+02:00 equals 14:05:09Z. The stricter parser
// also demands a fraction.
TEST(Dates, ParsingTable) {
    struct Case {
        const char* text;
        std::optional<double> rfc3339;
        bool withFraction;
    };
    const Case cases[] = {
        {"2025-03-01T14:05:09.250Z", 1740837909.25, true},
        {"2025-03-01T14:05:09Z", 1740837909.0, false},
        {"2025-03-01T16:05:09+02:00", 1740837909.0, false},
        {"2025-03-01T12:05:09.5-02:00", 1740837909.5, true},
        {"2025-03-01 14:05:09Z", std::nullopt, false},
        {"2025-02-30T14:05:09Z", std::nullopt, false},
        {"2025-03-01T14:05:09", std::nullopt, false},
        {"2025-03-01T14:05:09.Z", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseRfc3339(c.text);
        ASSERT_EQ(parsed.has_value(), c.rfc3339.has_value());
        if (parsed) {
            EXPECT_DOUBLE_EQ(qn::secondsSince1970(*parsed), *c.rfc3339);
        }
        EXPECT_EQ(parseRfc3339WithFraction(c.text).has_value(), c.withFraction);
    }
}

TEST(Dates, Iso8601AndHttpForms) {
    // The fraction is cut off, not rounded: 9.9 seconds are written as 09.
    EXPECT_EQ(formatIso8601(at(1740837909.9)), "2025-03-01T14:05:09Z");
    EXPECT_EQ(parseIso8601("2025-03-01T14:05:09Z"), at(1740837909));
    EXPECT_FALSE(parseIso8601("2025-03-01T14:05:09.000Z"));
    EXPECT_EQ(formatHttp(at(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(parseHttp("Sun, 06 Nov 1994 08:49:37 GMT"), at(784111777));
    EXPECT_FALSE(parseHttp("Sunday, 06-Nov-94 08:49:37 GMT"));
    EXPECT_FALSE(parseHttp("120"));
    EXPECT_EQ(formatRfc3339Millis(at(1740837909.25)), "2025-03-01T14:05:09.250Z");
}
