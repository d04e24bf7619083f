/*
 * Tests two helpers used around planning. deduplicateRemoteDocs reduces a raw cloud listing to
 * live documents with one entry per id, and QNSyncDBHelpers wraps store writes so that a failure
 * ends in the log or in silence instead of reaching the caller. The first is driven by a table of
 * small listings, the second by a store made to fail.
 */
#include <gtest/gtest.h>

#include "PlanningFixture.h"
#include "planning/QNRemoteListing.h"
#include "planning/QNSyncDBHelpers.h"
#include "support/LogCapture.h"

namespace qn::testing {
namespace {

CofferDocument listed(const std::string& id, const std::string& updated,
                      const std::string& status = "active",
                      std::optional<std::string> deletedAt = std::nullopt,
                      const std::string& name = "") {
    CofferDocument doc;
    doc.id = id;
    // The id stands in for a missing name, so rows whose ids differ need not name their documents.
    doc.name = name.empty() ? id : name;
    doc.status = status;
    doc.deletedAt = std::move(deletedAt);
    doc.updatedAt = updated;
    return doc;
}

// Names suffice to tell which copy survived, because rows testing that choice give the copies
// different names.
std::vector<std::string> namesOf(const std::vector<CofferDocument>& docs) {
    std::vector<std::string> names;
    for (const auto& doc : docs)
        names.push_back(doc.name);
    return names;
}

constexpr const char* kEarly = "2024-05-01T10:00:00.000Z";
constexpr const char* kLater = "2024-05-01T10:00:01.000Z";

// The status is compared without regard to case but not trimmed, so 'deleted ' stays. Any
// non-empty deletedAt drops a document. An unreadable date loses to a readable one, and a tie goes
// to the copy listed first. In the last row c, a, b, a gives c, a, b: an id keeps the position of
// its first appearance.
TEST(DeduplicateRemoteDocs, KeepsListedDocumentsAndTheNewestOfEachId) {
    struct Case {
        const char* what;
        std::vector<CofferDocument> listing;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"empty listing", {}, {}},
        {"empty deletedAt kept", {listed("a", kEarly, "active", "")}, {"a"}},
        {"any deletedAt dropped", {listed("a", kEarly, "active", "2024-01-01")}, {}},
        {"trashed dropped", {listed("a", kEarly, "Trashed")}, {}},
        {"Deleted dropped", {listed("a", kEarly, "Deleted")}, {}},
        {"'deleted ' kept", {listed("a", kEarly, "deleted ")}, {"a"}},
        {"newer second wins",
         {listed("a", kEarly, "active", {}, "old"), listed("a", kLater, "active", {}, "new")},
         {"new"}},
        {"newer first wins",
         {listed("a", kLater, "active", {}, "new"), listed("a", kEarly, "active", {}, "old")},
         {"new"}},
        {"equal times: first listed wins",
         {listed("a", kEarly, "active", {}, "first"), listed("a", kEarly, "active", {}, "second")},
         {"first"}},
        {"unreadable date loses",
         {listed("a", "yesterday", "active", {}, "unreadable"),
          listed("a", kEarly, "active", {}, "readable")},
         {"readable"}},
        {"two unreadable dates: first listed wins",
         {listed("a", "soon", "active", {}, "first"), listed("a", "later", "active", {}, "second")},
         {"first"}},
        {"different ids with one name both kept",
         {listed("a", kEarly, "active", {}, "same"), listed("b", kEarly, "active", {}, "same")},
         {"same", "same"}},
        {"listing order kept",
         {listed("c", kEarly), listed("a", kEarly), listed("b", kEarly), listed("a", kLater)},
         {"c", "a", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namesOf(deduplicateRemoteDocs(c.listing)), c.kept) << c.what;
}

TEST(SyncDBHelpers, AFailedWriteIsLoggedWithItsLabelAndGoesNoFurther) {
    InMemoryRecordStore store;
    // The predicate accepts everything, so each of the four calls below meets a failing store.
    store.failWritesMatching([](const std::string&) { return true; }, "disk is full");
    LogCapture log;
    QNFileRecord record = makeRecord("/S/a.txt", "d1");
    QNSyncDBHelpers::saveOrUpdate(record, store, "path correction after hash/inode match");
    QNSyncDBHelpers::deleteRecord(record, store, "conflicted-rename old record cleanup");
    QNSyncDBHelpers::saveQuietly(record, store);
    QNSyncDBHelpers::deleteQuietly(record, store);
    // Comparing the whole log also proves that the two quiet variants write no line.
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "[ERROR] DB saveOrUpdate FAILED (path correction after hash/inode match): "
            "disk is full",
            "[ERROR] DB delete FAILED (conflicted-rename old record cleanup): disk is full"}));
    // A failed save must not leave an id behind, or the record would look stored.
    EXPECT_FALSE(record.id);
    EXPECT_TRUE(store.getAllFiles().empty());
}

}  // namespace
}  // namespace qn::testing
