#include "transfers/QNUploadOwnership.h"

#include <chrono>
#include <exception>

#include "core/store/QNSyncJournalManager.h"
#include "platform/Dates.h"

namespace {

// A document this agent asked for is made while its request runs, moments
// after its journal entry began; the margin allows for the two clocks (this
// computer's and the service's) being a little apart.
constexpr auto kClockMargin = std::chrono::seconds(2);
constexpr auto kCreationWindow = std::chrono::minutes(2);

}  // namespace

bool qnIsOwnUnfinishedUpload(const CofferDocument& doc, const QNFileRecord& record,
                             QNSyncJournalManager* journal, std::optional<int64_t> currentEntry) {
    if (record.remoteId)
        return *record.remoteId == doc.id;
    if (!journal)
        return false;
    const auto created = qn::dates::parseRfc3339(doc.createdAt);
    std::vector<QNSyncJournalEntry> entries;
    try {
        entries = journal->getUploadEntries(record.path);
    } catch (const std::exception&) {
        return false;
    }
    for (const auto& entry : entries) {
        if (currentEntry && entry.id == currentEntry)
            continue;
        if (entry.remoteId) {
            if (*entry.remoteId == doc.id)
                return true;
            continue;
        }
        if (created && entry.startedAt <= *created + kClockMargin &&
            *created <= entry.startedAt + kCreationWindow + kClockMargin)
            return true;
    }
    return false;
}
