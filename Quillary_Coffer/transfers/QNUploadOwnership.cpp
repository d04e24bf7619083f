#include "transfers/QNUploadOwnership.h"

#include <exception>

#include "core/store/QNSyncJournalManager.h"
#include "platform/Dates.h"
#include "service_client/QNAPIServiceProtocol.h"

namespace {

// The service states its time in whole seconds, and the request to read it
// takes a moment: the two clocks are known this closely.
constexpr auto kClockMargin = std::chrono::seconds(2);
// An attempt that got no answer made its document, if it made one, while its
// request ran: at most this long after it began.
constexpr auto kCreationWindow = std::chrono::minutes(2);

}  // namespace

QNServiceClock::QNServiceClock(QNAPIServiceProtocol& api, std::shared_ptr<qn::Clock> clock)
    : api_(api), clock_(std::move(clock)) {}

std::optional<qn::TimePoint> QNServiceClock::fromLocal(qn::TimePoint local) {
    if (!read_) {
        read_ = true;
        try {
            const qn::TimePoint asked = clock_->now();
            const qn::TimePoint service = api_.fetchServerTime();
            const qn::TimePoint answered = clock_->now();
            ahead_ = service - (asked + (answered - asked) / 2);
        } catch (const std::exception&) {
            ahead_.reset();
        }
    }
    if (!ahead_)
        return std::nullopt;
    return local + std::chrono::duration_cast<qn::TimePoint::duration>(*ahead_);
}

std::optional<qn::TimePoint> QNServiceClock::now() {
    return fromLocal(clock_->now());
}

bool qnIsOwnUnfinishedUpload(const CofferDocument& doc, const QNFileRecord& record,
                             QNSyncJournalManager* journal, std::optional<int64_t> currentEntry,
                             QNServiceClock* serviceClock) {
    if (record.remoteId)
        return *record.remoteId == doc.id;
    if (!journal)
        return false;
    std::vector<QNSyncJournalEntry> entries;
    try {
        entries = journal->getUploadEntries(record.path);
    } catch (const std::exception&) {
        return false;
    }
    const auto created = qn::dates::parseRfc3339(doc.createdAt);
    for (const auto& entry : entries) {
        if (currentEntry && entry.id == currentEntry)
            continue;
        if (entry.remoteId) {
            if (*entry.remoteId == doc.id)
                return true;
            continue;
        }
        if (!created || !serviceClock)
            continue;
        // No answer came: the document, if it made one, was made while its
        // request ran, between the attempt's start and its end.
        const qn::TimePoint lastPossible =
            std::min(entry.completedAt.value_or(entry.startedAt + kCreationWindow),
                     entry.startedAt + kCreationWindow);
        const auto from = serviceClock->fromLocal(entry.startedAt);
        const auto to = serviceClock->fromLocal(lastPossible);
        if (from && to && *from - kClockMargin <= *created && *created <= *to + kClockMargin)
            return true;
    }
    return false;
}

bool qnIsAbandonedUpload(const CofferDocument& doc, QNServiceClock& serviceClock) {
    if (!doc.awaitsContent() || (doc.md5 && !doc.md5->empty()))
        return false;
    const auto created = qn::dates::parseRfc3339(doc.createdAt);
    const auto now = created ? serviceClock.now() : std::nullopt;
    return now && *now - *created > kAbandonedUploadAge;
}
