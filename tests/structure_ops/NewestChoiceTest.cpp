// Which version of a conflict is newer, on the server's clock.
#include <gtest/gtest.h>

#include "platform/Dates.h"
#include "structure_ops/QNNewestChoice.h"
#include "support/ForeignTimeZone.h"

using namespace qn::testing;
using Winner = QNNewestChoice::Winner;
using namespace std::chrono_literals;

namespace {

// Turns readable text into a time point; the times given here have to be valid, unlike those given
// to cloudVersion.
qn::TimePoint at(const char* text) {
    return qn::dates::parseRfc3339(text).value();
}

// Leaves both times as text, since reading them is part of what choose is tested for. An empty
// createdAt stands for a document without a creation time.
CofferDocument cloudVersion(std::string updatedAt, std::string createdAt = {}) {
    CofferDocument doc;
    doc.id = "d1";
    doc.updatedAt = std::move(updatedAt);
    doc.createdAt = std::move(createdAt);
    return doc;
}

TEST(NewestChoice, TheWinnerFollowsBothTimesOnTheServersClock) {
    const qn::TimePoint now = at("2024-05-01T12:00:00Z");
    struct Case {
        const char* what;
        const char* local;
        const char* updatedAt;
        const char* createdAt;
        // Seconds the server is ahead of the local clock, negative when it is behind; empty when
        // no server time could be had.
        std::optional<std::chrono::seconds> serverAhead;
        Winner winner;
    };
    // The offset is added to the local time before comparing. At 120 s ahead, 09:29:00 becomes
    // 09:31:00 and beats 09:30:00; at 120 s behind, 09:31:00 becomes 09:29:00 and loses. The time
    // 11:30:00+02:00 is 09:30:00 in UTC, so reading it without its offset would give a wrong gap.
    const Case cases[] = {
        {"equal times keep the local version", "2024-05-01T09:30:00.250Z",
         "2024-05-01T09:30:00.250Z", "", 0s, Winner::local},
        {"a local edit 60 s older, the server 120 s ahead", "2024-05-01T09:29:00Z",
         "2024-05-01T09:30:00.000Z", "", 120s, Winner::local},
        {"a local edit 60 s older, server time unavailable", "2024-05-01T09:29:00Z",
         "2024-05-01T09:30:00.000Z", "", std::nullopt, Winner::cloud},
        {"a cloud time without fractions is read", "2024-05-01T09:29:00Z", "2024-05-01T09:30:00Z",
         "", 0s, Winner::cloud},
        {"a cloud time with an offset is read", "2024-05-01T09:29:00Z", "2024-05-01T11:30:00+02:00",
         "", 0s, Winner::cloud},
        {"an unreadable update time falls back to creation", "2024-05-01T09:29:00Z", "yesterday",
         "2024-05-01T09:30:00Z", 0s, Winner::cloud},
        {"the server 120 s behind makes the local edit older", "2024-05-01T09:31:00Z",
         "2024-05-01T09:30:00.000Z", "", -120s, Winner::cloud},
        {"neither cloud time readable keeps both", "2024-05-01T09:29:00Z", "garbage", "", 0s,
         Winner::both},
        {"no cloud time at all keeps both", "2024-05-01T09:29:00Z", "", "", std::nullopt,
         Winner::both},
    };
    for (const auto& c : cases) {
        std::optional<qn::TimePoint> server;
        if (c.serverAhead)
            server = now + *c.serverAhead;
        const auto choice = QNNewestChoice::choose(
            at(c.local), cloudVersion(c.updatedAt, c.createdAt), server, now);
        EXPECT_EQ(choice.winner, c.winner) << c.what;
        // The adjusted time is checked for each outcome, including "both", and equals the local
        // time when there is no server time.
        EXPECT_EQ(choice.adjusted, at(c.local) + c.serverAhead.value_or(0s)) << c.what;
    }
}

TEST(NewestChoice, TheSummaryShowsTheThreeTimesToTheMinuteInTheLocalZone) {
    ForeignTimeZone zone;  // 5 h 30 min east of UTC
    const qn::TimePoint now = at("2024-05-01T12:00:00Z");
    const auto cloudWins = QNNewestChoice::choose(
        at("2024-05-01T09:28:10Z"), cloudVersion("2024-05-01T09:30:59Z"), now + 60s, now);
    // The local 09:28:10 becomes 14:58:10 in this zone and 14:59:10 with the 60 s offset. The
    // cloud's 09:30:59 shows as 15:00, so seconds are cut off and not rounded.
    EXPECT_EQ(cloudWins.summary(),
              "kept cloud copy (local: 2024-05-01 14:58, adjusted: 2024-05-01 14:59, remote: "
              "2024-05-01 15:00)");

    const auto localWins = QNNewestChoice::choose(
        at("2024-05-01T09:31:00Z"), cloudVersion("2024-05-01T09:30:00Z"), std::nullopt, now);
    // Without a server time the adjusted column repeats the local one.
    EXPECT_EQ(localWins.summary(),
              "kept local copy (local: 2024-05-01 15:01, adjusted: 2024-05-01 15:01, remote: "
              "2024-05-01 15:00)");
}

TEST(NewestChoice, TheClockOffsetIsPositiveWhenTheServerIsAhead) {
    const qn::TimePoint now = at("2024-05-01T12:00:00Z");
    EXPECT_DOUBLE_EQ(clockOffsetSeconds(now + 120s, now), 120.0);
    // The fraction survives: 1500 ms behind gives -1.5, not a whole number of seconds.
    EXPECT_DOUBLE_EQ(clockOffsetSeconds(now - 1500ms, now), -1.5);
}

}  // namespace
