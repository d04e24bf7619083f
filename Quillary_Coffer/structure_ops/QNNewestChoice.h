#pragma once

#include <optional>
#include <string>

#include "core/model/CofferDocument.h"
#include "platform/Clock.h"

// Which version of a conflict is the newer one, judged on the server's clock.
// Pure; thread-safe.
struct QNNewestChoice {
    enum class Winner {
        local,  // the local time (on the server's clock) is not earlier
        cloud,  // the cloud time is later
        both,   // the cloud time cannot be read: neither is known to be newer
    };
    Winner winner = Winner::local;
    qn::TimePoint local;     // the record's time
    qn::TimePoint adjusted;  // the record's time on the server's clock
    qn::TimePoint remote;    // the document's time

    // `serverNow` is the server's clock read at `localNow`; without it the
    // local clock stands.
    static QNNewestChoice choose(qn::TimePoint localTime, const CofferDocument& doc,
                                 std::optional<qn::TimePoint> serverNow, qn::TimePoint localNow);

    // "kept local copy (local: ..., adjusted: ..., remote: ...)" and alike,
    // the times as "yyyy-MM-dd HH:mm" in the local time zone.
    std::string summary() const;
};

// Seconds the server's clock is ahead of the local one (negative: behind).
double clockOffsetSeconds(qn::TimePoint serverNow, qn::TimePoint localNow);
