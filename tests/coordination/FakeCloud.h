/*
 * Serves the listing calls from one flat vector of items, in which the parent ids alone form the
 * tree. Each call hands page() a list name and a predicate; page() records the request, applies
 * scripted failures, then filters, orders and cuts out the slice under the mutex. Since every page
 * filters the items anew, a test can change the tree between two pages of one listing.
 */
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/QNError.h"
#include "support/StubAPIService.h"

namespace qn::testing {

// A cloud tree in memory behind the listing calls of the service client,
// paged the way the local back end pages: the root listing holds the top
// level (projects first), a project's sub-projects and documents are two
// lists. Requests are recorded ("root@0", "folders(p)@100", "docs(p)@0");
// failures and reported totals can be scripted. Thread-safe.
class FakeCloud : public StubAPIService {
  public:
    struct Item {
        Item(std::string id, std::string name, bool project = false,
             std::optional<std::string> parentId = std::nullopt)
            : id(std::move(id)),
              name(std::move(name)),
              project(project),
              parentId(std::move(parentId)) {}

        std::string id;
        std::string name;
        bool project = false;
        // Absent for an item at the top level.
        std::optional<std::string> parentId;
        // Reported for documents only; documentOf() gives every project "ACTIVE".
        std::string status = "UPLOADED";
        std::optional<std::string> deletedAt;
    };

    void add(Item item) {
        std::lock_guard lock(mutex_);
        // The order of adding is the listing order within projects and within documents, since
        // page() partitions stably.
        items_.push_back(std::move(item));
    }
    // Adds `count` items named prefix + number under `parent`.
    void addMany(const std::string& prefix, int count, bool project,
                 const std::optional<std::string>& parent) {
        // The id doubles as the name: prefix "d" with count 3 gives d0, d1 and d2. add() takes the
        // lock for each item, so it must not be held here.
        for (int i = 0; i < count; ++i) {
            const std::string id = prefix + std::to_string(i);
            add({id, id, project, parent});
        }
    }
    // Another device renames the item.
    void rename(const std::string& id, std::string name) {
        std::lock_guard lock(mutex_);
        for (auto& item : items_) {
            if (item.id == id)
                item.name = name;
        }
    }
    // The next `times` requests whose key starts with `keyPrefix` fail with a 500.
    void failNext(const std::string& keyPrefix, int times) {
        std::lock_guard lock(mutex_);
        // Replaces what was left for the same prefix. "root" matches every root page, "docs(p)@0"
        // just the first page of that list.
        failures_[keyPrefix] = times;
    }
    // Every page of the list `list` ("root", "folders(p)", "docs(p)") reports this total.
    void reportTotal(const std::string& list, int64_t total) {
        std::lock_guard lock(mutex_);
        totals_[list] = total;
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    void ensureSessionValid() override {
        if (sessionInvalid)
            throw QNError("Auth", 401, "No session found");
    }
    // Affects ensureSessionValid() alone; the listing calls answer whatever its value.
    bool sessionInvalid = false;

    QNListingPage fetchCofferDocuments(const std::string&, int64_t offset, int64_t limit,
                                       std::stop_token = {}) override {
        return page("root", offset, limit, [](const Item& i) { return !i.parentId; });
    }
    QNListingPage fetchSubProjects(const std::string& projectId, int64_t offset, int64_t limit,
                                   std::stop_token = {}) override {
        QNListingPage folders =
            page("folders(" + projectId + ")", offset, limit,
                 [&](const Item& i) { return i.parentId == projectId && i.project; });
        // Taken only after page() has released it, because the mutex is not recursive.
        std::lock_guard lock(mutex_);
        // Unless scripted, the total counts all children, documents included: a project with 2
        // sub-projects and 3 documents reports 5 here, though its folder list holds 2.
        if (!totals_.contains("folders(" + projectId + ")"))
            folders.total = countIf([&](const Item& i) { return i.parentId == projectId; });
        return folders;
    }
    QNListingPage fetchDocumentsInParent(const std::optional<std::string>& parentId, int64_t offset,
                                         int64_t limit, std::stop_token = {}) override {
        // An absent parent becomes "", and so does the missing parent of a top-level item below,
        // so this lists the top-level documents under the key "docs()@0".
        const std::string id = parentId.value_or("");
        return page("docs(" + id + ")", offset, limit,
                    [&](const Item& i) { return i.parentId.value_or("") == id && !i.project; });
    }

    static CofferDocument documentOf(const Item& item) {
        CofferDocument doc;
        doc.id = item.id;
        doc.name = item.name;
        doc.objectType = item.project ? "project" : "document";
        doc.status = item.project ? "ACTIVE" : item.status;
        doc.deletedAt = item.deletedAt;
        doc.parentId = item.parentId;
        return doc;
    }

  private:
    template <class Pred>
    int64_t countIf(Pred pred) const {
        // Reads items_ without locking, so the caller must hold mutex_.
        return std::count_if(items_.begin(), items_.end(), pred);
    }
    template <class Pred>
    QNListingPage page(const std::string& list, int64_t offset, int64_t limit, Pred pred) {
        std::lock_guard lock(mutex_);
        const std::string key = list + "@" + std::to_string(offset);
        // Recorded before the failure check, so failed requests show up in requests() too.
        requests_.push_back(key);
        // The first matching prefix with failures left is used up by one. After failNext("root",
        // 2), two root requests throw and the third is served.
        for (auto& [prefix, remaining] : failures_) {
            if (remaining > 0 && key.starts_with(prefix)) {
                --remaining;
                throw QNError("APIError", 500, "Listing " + key + " failed");
            }
        }
        // The pointers into items_ stay valid because the lock held here keeps add() from growing
        // the vector.
        std::vector<const Item*> matching;
        for (const auto& item : items_) {
            if (pred(item))
                matching.push_back(&item);
        }
        // Projects first, as the back end orders a listing.
        std::stable_partition(matching.begin(), matching.end(),
                              [](const Item* i) { return i->project; });
        QNListingPage result;
        // Stops at the end of the list: offset 100 and limit 100 over 130 matches give indexes 100
        // to 129. An offset past the end gives an empty page.
        for (int64_t i = offset; i < std::min<int64_t>(offset + limit, int64_t(matching.size()));
             ++i)
            result.documents.push_back(documentOf(*matching[size_t(i)]));
        const auto scripted = totals_.find(list);
        // A scripted total changes the number alone; the documents stay those that match.
        result.total = scripted != totals_.end() ? scripted->second : int64_t(matching.size());
        return result;
    }

    mutable std::mutex mutex_;
    std::vector<Item> items_;
    std::map<std::string, int> failures_;
    std::map<std::string, int64_t> totals_;
    std::vector<std::string> requests_;
};

}  // namespace qn::testing
