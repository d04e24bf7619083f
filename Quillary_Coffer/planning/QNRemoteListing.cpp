#include "planning/QNRemoteListing.h"

#include <optional>

#include "core/logging/QNLogger.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningText.h"

namespace {

bool isListed(const CofferDocument& doc) {
    if (doc.deletedAt && !doc.deletedAt->empty())
        return false;
    const auto status = qn::planning::asciiLower(doc.status);
    return status != "trashed" && status != "deleted";
}

}  // namespace

namespace {

// The kept documents of the listing, in listing order, without copies.
std::vector<const CofferDocument*> keptDocuments(const std::vector<CofferDocument>& documents) {
    // Position of each id's current winner in `kept`, and its date once read.
    struct Slot {
        size_t index;
        std::optional<qn::TimePoint> date;
    };
    std::vector<const CofferDocument*> kept;
    std::unordered_map<std::string_view, Slot> slots;
    kept.reserve(documents.size());
    slots.reserve(documents.size());
    for (const auto& doc : documents) {
        if (!isListed(doc))
            continue;
        const auto [it, inserted] = slots.try_emplace(doc.id, Slot{kept.size(), std::nullopt});
        if (inserted) {
            kept.push_back(&doc);
            continue;
        }
        // Dates are read only when an id repeats.
        Slot& slot = it->second;
        if (!slot.date)
            slot.date = kept[slot.index]->lastModifiedDate();
        const auto date = doc.lastModifiedDate();
        if (date > *slot.date) {
            kept[slot.index] = &doc;
            slot.date = date;
        }
    }
    return kept;
}

}  // namespace

std::vector<CofferDocument> deduplicateRemoteDocs(const std::vector<CofferDocument>& documents) {
    std::vector<CofferDocument> result;
    for (const auto* doc : keptDocuments(documents))
        result.push_back(*doc);
    return result;
}

namespace qn::planning {

std::vector<ListedDocument> listedDocuments(const std::vector<CofferDocument>& documents,
                                            const std::filesystem::path& syncFolder) {
    std::vector<ListedDocument> listed;
    const auto kept = keptDocuments(documents);
    listed.reserve(kept.size());
    for (const auto* doc : kept)
        listed.push_back({doc, computeExpectedLocalPath(*doc, syncFolder)});
    return listed;
}

void logListingCounts(std::string_view tag, size_t received, size_t unique) {
    const std::string prefix(tag);
    QNLogger::info(prefix + " Received " + std::to_string(received) +
                   " remote documents for processing");
    QNLogger::info(prefix + " After deduplication: " + std::to_string(unique) +
                   " unique remote documents");
    if (unique < received)
        QNLogger::warning(prefix + " Deduplication removed " + std::to_string(received - unique) +
                          " duplicate/deleted documents");
}

RemoteMapByPath mapByExpectedPath(const std::vector<ListedDocument>& listed,
                                  const std::string& syncRoot) {
    RemoteMapByPath map;
    map.reserve(listed.size());
    for (const auto& entry : listed) {
        if (isStrictlyBelow(syncRoot, entry.expectedPath))
            map.insert_or_assign(entry.expectedPath, entry.doc);
    }
    return map;
}

}  // namespace qn::planning
