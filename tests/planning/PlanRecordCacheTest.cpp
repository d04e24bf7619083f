#include <gtest/gtest.h>

#include <random>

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

// A view made from records the caller holds (every record of the store)
// answers every lookup as the store does, through any sequence of the plan's
// saves, moves, re-links and deletions, including refused ones.
TEST(PlanRecordCache, AViewMadeFromHeldRecordsAnswersAsTheStore) {
    std::mt19937 random(7);
    const auto pick = [&random](int n) {
        return std::uniform_int_distribution<int>(0, n - 1)(random);
    };
    auto store = std::make_shared<InMemoryRecordStore>();
    for (int i = 0; i < 20; ++i)
        store->add(makeRecord("/S/f" + std::to_string(i),
                              i % 3 ? std::optional("d" + std::to_string(i)) : std::nullopt));
    store->failWritesMatching([](const std::string& path) { return path == "/S/refused"; });
    const std::vector<QNFileRecord> held = store->getAllFiles();
    QNPlanRecordCache view(store, held);

    const auto expectSameAnswers = [&](int step) {
        EXPECT_EQ(view.getAllFiles(), store->getAllFiles()) << step;
        for (int i = 0; i < 24; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(view.getFileRecordByPath("/S/f" + n), store->getFileRecordByPath("/S/f" + n))
                << step;
            EXPECT_EQ(view.getFileRecordByPath("/S/g" + n), store->getFileRecordByPath("/S/g" + n))
                << step;
            EXPECT_EQ(view.getFileRecordByRemoteId("d" + n),
                      store->getFileRecordByRemoteId("d" + n))
                << step;
            EXPECT_EQ(view.getFileRecordById(i), store->getFileRecordById(i)) << step;
        }
    };
    for (int step = 0; step < 300; ++step) {
        auto all = store->getAllFiles();
        if (all.empty())
            break;
        QNFileRecord record = all[pick(static_cast<int>(all.size()))];
        switch (pick(5)) {
            case 0:  // moved
                record.path = "/S/g" + std::to_string(pick(24));
                break;
            case 1: {  // re-linked to an id no other record holds
                const std::string id = "d" + std::to_string(pick(24));
                if (!store->getFileRecordByRemoteId(id))
                    record.remoteId = id;
                break;
            }
            case 2:  // unlinked
                record.remoteId.reset();
                break;
            case 3:
                try {
                    view.deleteRecord(record);
                } catch (const QNError&) {
                }
                expectSameAnswers(step);
                continue;
            case 4:  // a new record, or one the store refuses
                record = makeRecord(pick(4) ? "/S/g" + std::to_string(pick(24)) : "/S/refused",
                                    std::nullopt);
                break;
        }
        try {
            view.saveOrUpdate(record);
        } catch (const QNError&) {  // a path taken, or refused
        }
        expectSameAnswers(step);
    }
}

}  // namespace
}  // namespace qn::testing
