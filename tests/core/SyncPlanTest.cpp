/*
 * Checks two small model types: a conflict event, whose identity is an id generated at
 * construction, and a sync context, which holds shared bookkeeping objects without copying them.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "core/model/QNSyncContext.h"
#include "core/model/QNSyncPlan.h"

namespace {

QNFileRecord record(const std::string& path) {
    QNFileRecord r;
    r.path = path;
    r.hash = "h";
    return r;
}

CofferDocument document(const std::string& id) {
    CofferDocument d;
    d.id = id;
    return d;
}

}  // namespace

TEST(QNConflictEvent, IsIdentifiedByTheIdMadeAtCreation) {
    const QNConflictEvent a(record("/a"), document("d"), QNConflictType::versionConflict);
    const QNConflictEvent b(record("/a"), document("d"), QNConflictType::versionConflict);
    EXPECT_NE(a, b);
    EXPECT_NE(a.id, b.id);
    // 36 characters is the length of a hyphenated UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(a.id.size(), 36u);

    // A copy keeps the id, so it stays equal even after its other fields change.
    QNConflictEvent copy = a;
    copy.localRecord.path = "/elsewhere";
    copy.type = QNConflictType::collision;
    EXPECT_EQ(copy, a);

    const std::unordered_set<QNConflictType> types{QNConflictType::versionConflict,
                                                   QNConflictType::collision};
    EXPECT_EQ(types.size(), 2u);
}

TEST(QNSyncContext, SharesTheBookkeepingObjectsItIsGiven) {
    const auto downloads = std::make_shared<DownloadTracker>();
    const QNSyncContext context{nullptr, std::make_shared<RecentDownloads>(),
                                std::make_shared<RecentUploads>(), downloads,
                                std::make_shared<UploadTracker>()};
    // The context is const, but that does not extend to the objects its pointers refer to. The
    // insert shows up through the test's own pointer, so both share one tracker.
    context.downloadTracker->insert("/a");
    EXPECT_TRUE(downloads->contains("/a"));
}
