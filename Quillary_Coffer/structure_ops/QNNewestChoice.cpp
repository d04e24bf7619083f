/*
 * Settles a conflict between a local and a cloud version by time alone. The local time is first
 * shifted onto the server's clock, then compared with the document's, and the times used are kept
 * so that the outcome can be put into words.
 */
#include "structure_ops/QNNewestChoice.h"

#include "platform/Dates.h"

namespace {

// "yyyy-MM-dd HH:mm" in the local time zone.
std::string minutes(qn::TimePoint t) {
    return qn::dates::formatLocalTimestamp(t).substr(0, 16);
}

}  // namespace

double clockOffsetSeconds(qn::TimePoint serverNow, qn::TimePoint localNow) {
    return std::chrono::duration<double>(serverNow - localNow).count();
}

QNNewestChoice QNNewestChoice::choose(qn::TimePoint localTime, const CofferDocument& doc,
                                      std::optional<qn::TimePoint> serverNow,
                                      qn::TimePoint localNow) {
    QNNewestChoice choice;
    choice.local = localTime;
    // With the server at 12:05 while the local clock reads 12:00, a local time of 11:58 becomes
    // 12:03 and beats a cloud time of 12:01.
    choice.adjusted = serverNow ? localTime + (*serverNow - localNow) : localTime;
    choice.remote = doc.lastModifiedDate();
    // Tested first, because so early a time would otherwise compare as older and let the local
    // version win.
    if (choice.remote <= distantPast())
        choice.winner = Winner::both;
    else if (choice.adjusted < choice.remote)
        choice.winner = Winner::cloud;
    else
        choice.winner = Winner::local;
    return choice;
}

std::string QNNewestChoice::summary() const {
    const std::string times = "local: " + minutes(local) + ", adjusted: " + minutes(adjusted) +
                              ", remote: " + minutes(remote) + ")";
    switch (winner) {
        case Winner::cloud:
            return "kept cloud copy (" + times;
        case Winner::local:
            return "kept local copy (" + times;
        case Winner::both:
            break;
    }
    return "kept both copies (cloud time unreadable; local: " + minutes(local) + ")";
}
