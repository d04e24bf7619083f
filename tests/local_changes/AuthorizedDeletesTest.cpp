/*
 * Checks how QNAuthorizedDeletes keeps permits to delete, each a path with its time, in one
 * dictionary of a key-value store. Paths go in through authorize, are read back while fresh
 * through currentPaths, and leave through consume. The tests hold the same store and clock as the
 * object, so they can move time by hand, plant raw entries under the key and see what is really
 * stored.
 */
#include <gtest/gtest.h>

#include <thread>

#include "local_changes/QNAuthorizedDeletes.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/ManualClock.h"

using namespace qn::testing;
using namespace std::chrono_literals;
using qn::PlistValue;

namespace {

struct AuthorizedDeletesTest : ::testing::Test {
    std::shared_ptr<InMemoryKeyValueStore> store = std::make_shared<InMemoryKeyValueStore>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QNAuthorizedDeletes deletes{store, clock};

    // Reads the store directly, because currentPaths leaves out expired entries and could not show
    // whether they are still stored.
    std::set<std::string> storedKeys() const {
        std::set<std::string> keys;
        if (auto dict = store->dictionaryForKey(QNAuthorizedDeletes::key)) {
            for (const auto& [path, value] : *dict)
                keys.insert(path);
        }
        return keys;
    }
};

const std::string kCafeNFC = "/sync/caf\u00e9.txt";
const std::string kCafeNFD = "/sync/cafe\u0301.txt";

}  // namespace

TEST_F(AuthorizedDeletesTest, AnEntryAuthorisesForTenMinutesOnly) {
    deletes.authorize("/sync/a.txt");
    clock->advance(9min + 59s);
    EXPECT_EQ(deletes.currentPaths(), std::set<std::string>{"/sync/a.txt"});
    // The age is now exactly 10 minutes and no longer counts: the limit itself is outside the
    // allowed time.
    clock->advance(1s);
    EXPECT_TRUE(deletes.currentPaths().empty());
}

TEST_F(AuthorizedDeletesTest, ATimeAheadOfTheClockAuthorisesNothing) {
    store->set(PlistValue(PlistValue::Dictionary{{"/sync/a.txt", PlistValue(clock->now() + 1h)}}),
               QNAuthorizedDeletes::key);
    EXPECT_TRUE(deletes.currentPaths().empty());
}

TEST_F(AuthorizedDeletesTest, AValueThatIsNoTimeSpoilsTheWholeDictionary) {
    store->set(PlistValue(PlistValue::Dictionary{{"/sync/a.txt", PlistValue(clock->now())},
                                                 {"/sync/b.txt", PlistValue("yesterday")}}),
               QNAuthorizedDeletes::key);
    EXPECT_TRUE(deletes.currentPaths().empty());
}

TEST_F(AuthorizedDeletesTest, ConsumingRemovesTheEntriesAndEveryStaleOne) {
    deletes.authorize("/sync/old.txt");
    clock->advance(11min);
    deletes.authorize("/sync/a.txt");
    deletes.authorize("/sync/b.txt");
    auto entries = *store->dictionaryForKey(QNAuthorizedDeletes::key);
    // An integer is no time, and one such value makes currentPaths give nothing, so consume has to
    // drop it before b.txt can be seen again.
    entries.emplace("/sync/broken.txt", PlistValue(int64_t{3}));
    store->set(PlistValue(std::move(entries)), QNAuthorizedDeletes::key);

    deletes.consume({"/sync/a.txt"});
    EXPECT_EQ(storedKeys(), std::set<std::string>{"/sync/b.txt"});
    EXPECT_EQ(deletes.currentPaths(), std::set<std::string>{"/sync/b.txt"});

    deletes.consume({"/sync/b.txt"});
    // With the last entry gone the key itself is removed; no empty dictionary stays behind.
    EXPECT_FALSE(store->objectForKey(QNAuthorizedDeletes::key).has_value());
}

TEST_F(AuthorizedDeletesTest, PathsAreKeptAndComparedInNFC) {
    deletes.authorize(kCafeNFD);
    EXPECT_EQ(deletes.currentPaths(), std::set<std::string>{kCafeNFC});
    deletes.consume({kCafeNFD});
    EXPECT_TRUE(deletes.currentPaths().empty());
}

TEST_F(AuthorizedDeletesTest, ConcurrentAuthorisationsAreAllKept) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i)
                deletes.authorize("/sync/" + std::to_string(t) + "-" + std::to_string(i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 8 threads with 25 distinct paths each make 200; an update that overwrote another thread's
    // would leave fewer.
    EXPECT_EQ(deletes.currentPaths().size(), 200u);
}
