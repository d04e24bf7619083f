#include <gtest/gtest.h>

#include "PlanningFixture.h"
#include "planning/QNPlanRecordCache.h"
#include "platform/QNError.h"

namespace qn::testing {
namespace {

// The plan's view of the records answers as the store would after each of
// the plan's writes, and keeps the old answer when the store refused one,
// before and after it has read the records in one pass.
TEST(PlanRecordCache, FollowsThePlansOwnWrites) {
    for (const bool readInOnePass : {false, true}) {
        SCOPED_TRACE(readInOnePass ? "read in one pass" : "asking the store");
        auto store = std::make_shared<InMemoryRecordStore>();
        const auto a = store->add(makeRecord("/S/a.txt", "d1"));
        const auto b = store->add(makeRecord("/S/b.txt", "d2"));
        QNPlanRecordCache cache(store);
        for (int i = 0; readInOnePass && i <= 500; ++i)
            cache.getFileRecordById(*a.id);

        auto moved = a;
        moved.path = "/S/moved.txt";
        moved.remoteId = "d9";
        cache.saveOrUpdate(moved);
        EXPECT_FALSE(cache.getFileRecordByPath("/S/a.txt"));
        EXPECT_FALSE(cache.getFileRecordByRemoteId("d1"));
        EXPECT_EQ(cache.getFileRecordByRemoteId("d9"), moved);
        EXPECT_EQ(cache.getFileRecordByPath("/S/moved.txt"), moved);

        auto clash = b;
        clash.path = "/S/moved.txt";  // the store holds each path once
        EXPECT_THROW(cache.saveOrUpdate(clash), QNError);
        EXPECT_EQ(cache.getFileRecordById(*b.id), b);

        cache.deleteRecord(b);
        EXPECT_FALSE(cache.getFileRecordByRemoteId("d2"));
        auto fresh = makeRecord("/S/new.txt", std::nullopt);
        cache.saveOrUpdate(fresh);
        EXPECT_EQ(cache.getAllFiles(), store->getAllFiles());
        EXPECT_EQ(cache.getFileRecordByPath("/S/new.txt"), fresh);
    }
}

}  // namespace
}  // namespace qn::testing
