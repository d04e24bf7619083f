/*
 * Reduces a cloud listing to one live document per id and answers lookups on the result by id or
 * by local path. keptDocuments picks the winners as listing indexes, and ListedDocuments stores
 * those indexes plus a sorted table of id hashes instead of copying documents. RemoteMapByPath
 * sits on top and builds its path table from ListedDocuments at the first find. Hashes only narrow
 * a search: the ids themselves are compared before two documents count as the same.
 */
#include "planning/QNRemoteListing.h"

#include <algorithm>
#include <functional>

#include "core/logging/QNLogger.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningText.h"

namespace {

// Different ids may share a hash, so callers have to compare the ids too.
uint64_t idHash(std::string_view id) {
    return std::hash<std::string_view>()(id);
}

// A `deletedAt` that is present but empty still leaves the document listed.
bool isListed(const CofferListing::Item& doc) {
    if (const auto deletedAt = doc.deletedAt(); deletedAt && !deletedAt->empty())
        return false;
    return !qn::planning::isAsciiWord(doc.status(), "trashed") &&
           !qn::planning::isAsciiWord(doc.status(), "deleted");
}

// The listing indexes of the kept documents, in listing order: of each id
// listed, the newest document, placed where the id first appears. Dates are
// read only for ids that repeat.
std::vector<uint32_t> keptDocuments(const CofferListing& listing) {
    // Sorting small pairs brings equal ids together without copying id strings. Indexes are stored
    // in 32 bits, so a listing must have fewer than 2^32 items.
    std::vector<std::pair<uint64_t, uint32_t>> byId;  // (id hash, listing index)
    byId.reserve(listing.size());
    for (size_t i = 0; i < listing.size(); ++i) {
        if (isListed(listing.item(i)))
            byId.emplace_back(idHash(listing.item(i).id()), static_cast<uint32_t>(i));
    }
    // Stable: within one id, listing order.
    std::stable_sort(byId.begin(), byId.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // For a listing of A (day 1), B, A (day 3) the slots are (0,2) and (1,1). Sorted by first
    // place they give the kept indexes 2, 1: the newer A stands where the first A stood.
    std::vector<std::pair<uint32_t, uint32_t>> slots;  // (first place, winner)
    slots.reserve(byId.size());
    std::vector<bool> taken;
    for (size_t run = 0; run < byId.size();) {
        // A run is the stretch [run, end) of entries with one hash.
        size_t end = run + 1;
        while (end < byId.size() && byId[end].first == byId[run].first)
            ++end;
        // One hash may stand for several ids: each takes its own slot.
        taken.assign(end - run, false);
        // Each untaken entry opens a slot for its id and marks the later entries with that id as
        // taken. Since the sort kept listing order, the entry that opens the slot is the id's
        // first appearance.
        for (size_t first = run; first < end; ++first) {
            if (taken[first - run])
                continue;
            const auto id = listing.item(byId[first].second).id();
            uint32_t winner = byId[first].second;
            std::optional<qn::TimePoint> winnerDate;
            for (size_t other = first + 1; other < end; ++other) {
                const auto doc = listing.item(byId[other].second);
                if (taken[other - run] || doc.id() != id)
                    continue;
                taken[other - run] = true;
                // The first candidate's date is read only once a second document with the id turns
                // up.
                if (!winnerDate)
                    winnerDate = listing.item(winner).lastModifiedDate();
                const auto date = doc.lastModifiedDate();
                // Strictly newer, so on equal dates the document listed earlier stays the winner.
                if (date > *winnerDate) {
                    winner = byId[other].second;
                    winnerDate = date;
                }
            }
            slots.emplace_back(byId[first].second, winner);
        }
        run = end;
    }
    // Hash order says nothing about the listing, so the order is restored here. First places are
    // distinct, so the winner never decides the sort.
    std::sort(slots.begin(), slots.end());
    std::vector<uint32_t> kept;
    kept.reserve(slots.size());
    for (const auto& [place, winner] : slots)
        kept.push_back(winner);
    return kept;
}

}  // namespace

// No path is asked for here, so an empty sync folder will do. index() leads back from the compact
// listing to the caller's vector, from which the full documents are copied.
std::vector<CofferDocument> deduplicateRemoteDocs(const std::vector<CofferDocument>& documents) {
    const qn::planning::ListedDocuments listed(documents, {});
    std::vector<CofferDocument> result;
    result.reserve(listed.size());
    for (size_t k = 0; k < listed.size(); ++k)
        result.push_back(documents[listed.doc(k).index()]);
    return result;
}

namespace qn::planning {

ListedDocuments::ListedDocuments(const CofferListing& listing, std::filesystem::path syncFolder)
    : listing_(&listing), syncFolder_(std::move(syncFolder)) {
    keep();
}

// owned_ is declared before listing_ and so is initialised first, which owned_.get() relies on.
// Copies of the object share the listing, so their raw pointer stays valid too.
ListedDocuments::ListedDocuments(const std::vector<CofferDocument>& documents,
                                 std::filesystem::path syncFolder)
    : owned_(std::make_shared<const CofferListing>(documents)),
      listing_(owned_.get()),
      syncFolder_(std::move(syncFolder)) {
    keep();
}

// Needs listing_ to be set, and runs once, from the constructors. kept_ must be filled before
// ids_, because doc(k) reads through it.
void ListedDocuments::keep() {
    kept_ = keptDocuments(*listing_);
    ids_.reserve(kept_.size());
    for (size_t k = 0; k < kept_.size(); ++k)
        ids_.emplace_back(idHash(doc(k).id()), static_cast<uint32_t>(k));
    std::sort(ids_.begin(), ids_.end());
}

// Computed anew on each call; a caller that needs the path repeatedly should keep it.
std::string ListedDocuments::expectedPath(size_t k) const {
    return computeExpectedLocalPath(doc(k), syncFolder_);
}

bool ListedDocuments::containsId(std::string_view id) const {
    const auto hash = idHash(id);
    // Position 0 is the lowest possible, so the search lands on the first entry with this hash.
    auto it = std::lower_bound(ids_.begin(), ids_.end(), std::make_pair(hash, uint32_t{0}));
    // Walks all entries sharing the hash, as a colliding id may come before the one sought.
    for (; it != ids_.end() && it->first == hash; ++it) {
        if (doc(it->second).id() == id)
            return true;
    }
    return false;
}

ListedDocuments listedDocuments(const CofferListing& listing,
                                const std::filesystem::path& syncFolder) {
    return ListedDocuments(listing, syncFolder);
}

ListedDocuments listedDocuments(const std::vector<CofferDocument>& documents,
                                const std::filesystem::path& syncFolder) {
    return ListedDocuments(documents, syncFolder);
}

void logListingCounts(std::string_view tag, size_t received, size_t unique) {
    const std::string prefix(tag);
    // Every cycle's counts: detail for debugging; only a drop is worth a warning.
    QNLogger::debug([&] {
        return prefix + " Received " + std::to_string(received) +
               " remote documents for processing";
    });
    QNLogger::debug([&] {
        return prefix + " After deduplication: " + std::to_string(unique) +
               " unique remote documents";
    });
    // The comparison also keeps the unsigned subtraction from wrapping. With 10 received and 8
    // unique the warning reports 2.
    if (unique < received)
        QNLogger::warning(prefix + " Deduplication removed " + std::to_string(received - unique) +
                          " duplicate/deleted documents");
}

RemoteMapByPath::RemoteMapByPath(const ListedDocuments& listed, std::string syncRoot)
    : listed_(&listed), syncRoot_(std::move(syncRoot)) {}

// Matches the whole string, so `place` must be spelled exactly as expectedPath() spells it.
std::optional<CofferListing::Item> RemoteMapByPath::find(const std::string& place) const {
    if (listed_ == nullptr)
        return std::nullopt;
    // The table is mutable so that a const lookup can fill it. It is not refreshed afterwards.
    if (!byPlace_) {
        byPlace_.emplace();
        byPlace_->reserve(listed_->size());
        for (size_t k = 0; k < listed_->size(); ++k) {
            std::string path = listed_->expectedPath(k);
            // The root itself is left out as well as paths outside it. Walking in listing order
            // while overwriting lets the later document hold a shared place.
            if (isStrictlyBelow(syncRoot_, path))
                byPlace_->insert_or_assign(std::move(path), k);
        }
    }
    const auto found = byPlace_->find(place);
    if (found == byPlace_->end())
        return std::nullopt;
    // The table stores positions among the kept documents, which doc() expects, not listing
    // indexes.
    return listed_->doc(found->second);
}

RemoteMapByPath mapByExpectedPath(const ListedDocuments& listed, const std::string& syncRoot) {
    return RemoteMapByPath(listed, syncRoot);
}

}  // namespace qn::planning
