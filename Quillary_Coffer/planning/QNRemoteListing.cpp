#include "planning/QNRemoteListing.h"

#include <optional>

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

std::vector<CofferDocument> deduplicateRemoteDocs(const std::vector<CofferDocument>& documents) {
    // Position of each id's current winner in `result`, and its date once read.
    struct Slot {
        size_t index;
        std::optional<qn::TimePoint> date;
    };
    std::vector<CofferDocument> result;
    std::unordered_map<std::string, Slot> slots;
    result.reserve(documents.size());
    slots.reserve(documents.size());
    for (const auto& doc : documents) {
        if (!isListed(doc))
            continue;
        const auto [it, inserted] = slots.try_emplace(doc.id, Slot{result.size(), std::nullopt});
        if (inserted) {
            result.push_back(doc);
            continue;
        }
        // Dates are read only when an id repeats.
        Slot& slot = it->second;
        if (!slot.date)
            slot.date = result[slot.index].lastModifiedDate();
        const auto date = doc.lastModifiedDate();
        if (date > *slot.date) {
            result[slot.index] = doc;
            slot.date = date;
        }
    }
    return result;
}

namespace qn::planning {

RemoteMapByPath mapByExpectedPath(const std::vector<CofferDocument>& uniqueDocs,
                                  const std::filesystem::path& syncFolder) {
    const auto root = syncRootText(syncFolder);
    RemoteMapByPath map;
    map.reserve(uniqueDocs.size());
    for (const auto& doc : uniqueDocs) {
        auto path = computeExpectedLocalPath(doc, syncFolder);
        if (isStrictlyBelow(root, path))
            map.insert_or_assign(std::move(path), &doc);
    }
    return map;
}

}  // namespace qn::planning
