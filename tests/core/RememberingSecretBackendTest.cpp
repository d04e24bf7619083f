#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "core/secrets/KeychainError.h"
#include "core/secrets/RememberingSecretBackend.h"
#include "support/InMemorySecretBackend.h"

using qn::testing::InMemorySecretBackend;
using Operation = InMemorySecretBackend::Operation;

namespace {

constexpr const char* kTokens = "com.qnsyncapp.secrets";

// The store behind the memory: items in memory, reads counted, and one call
// of a kind can be held at a point of its own choosing until the test lets
// it go on.
class HeldStore final : public QNSecretBackend {
  public:
    InMemorySecretBackend items;
    std::atomic<int> reads{0};

    // The next `operation` ("read" after fetching, "write"/"remove" before
    // applying) stops until resume(); waitUntilHeld() returns once it stopped.
    void holdNext(const std::string& operation) {
        std::lock_guard lock(mutex_);
        held_ = operation;
    }
    void waitUntilHeld() { reached_.get_future().wait(); }
    void resume() { resume_.set_value(); }

    void write(const std::string& service, const std::string& account,
               const std::string& bytes) override {
        pauseIf("write");
        items.write(service, account, bytes);
    }
    std::optional<std::string> read(const std::string& service,
                                    const std::string& account) override {
        ++reads;
        auto bytes = items.read(service, account);
        pauseIf("read");
        return bytes;
    }
    void remove(const std::string& service, const std::string& account) override {
        pauseIf("remove");
        items.remove(service, account);
    }
    void removeAll(const std::string& service) override {
        pauseIf("remove");
        items.removeAll(service);
    }

  private:
    void pauseIf(const std::string& operation) {
        {
            std::lock_guard lock(mutex_);
            if (held_ != operation)
                return;
            held_.clear();
        }
        reached_.set_value();
        resume_.get_future().wait();
    }

    std::mutex mutex_;
    std::string held_;
    std::promise<void> reached_;
    std::promise<void> resume_;
};

struct Remembering : ::testing::Test {
    std::shared_ptr<HeldStore> store = std::make_shared<HeldStore>();
    RememberingSecretBackend secrets{store, nullptr};
};

}  // namespace

TEST_F(Remembering, AnswersRepeatedReadsFromMemoryAbsenceIncluded) {
    store->items.write(kTokens, "accessToken", "a1");

    EXPECT_EQ(secrets.read(kTokens, "accessToken"), "a1");
    EXPECT_EQ(secrets.read(kTokens, "accessToken"), "a1");
    EXPECT_EQ(secrets.read(kTokens, "refreshToken"), std::nullopt);
    EXPECT_EQ(secrets.read(kTokens, "refreshToken"), std::nullopt);
    EXPECT_EQ(store->reads, 2);
}

// After each change the next read gives what the store now holds, without
// asking it again; other services keep what they had.
TEST_F(Remembering, EveryChangeIsReadBackAsTheStoreHoldsIt) {
    struct Case {
        const char* name;
        std::function<void(QNSecretBackend&)> change;
        std::optional<std::string> token;  // accessToken afterwards
        std::optional<std::string> other;  // refreshToken afterwards
    };
    const std::vector<Case> cases = {
        {"refreshed", [](auto& s) { s.write(kTokens, "accessToken", "a2"); }, "a2", "r1"},
        {"removed", [](auto& s) { s.remove(kTokens, "accessToken"); }, std::nullopt, "r1"},
        {"signed out", [](auto& s) { s.removeAll(kTokens); }, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<HeldStore>();
        RememberingSecretBackend memory(held, nullptr);
        memory.write(kTokens, "accessToken", "a1");
        memory.write(kTokens, "refreshToken", "r1");
        memory.write("elsewhere", "accessToken", "e1");
        ASSERT_EQ(memory.read(kTokens, "accessToken"), "a1");
        ASSERT_EQ(memory.read(kTokens, "refreshToken"), "r1");

        c.change(memory);

        EXPECT_EQ(memory.read(kTokens, "accessToken"), c.token);
        EXPECT_EQ(memory.read(kTokens, "refreshToken"), c.other);
        EXPECT_EQ(memory.read("elsewhere", "accessToken"), "e1");
        EXPECT_EQ(held->items.bytes(kTokens, "accessToken"), c.token);
        EXPECT_EQ(held->items.bytes(kTokens, "refreshToken"), c.other);
    }
}

// A change the store refused leaves the memory knowing nothing of the item:
// the next read asks the store, whatever it holds after the failure.
TEST_F(Remembering, AfterARefusedChangeTheStoreIsAskedAgain) {
    struct Case {
        const char* name;
        Operation refused;
        std::function<void(QNSecretBackend&)> change;
    };
    const std::vector<Case> cases = {
        {"write", Operation::write, [](auto& s) { s.write(kTokens, "accessToken", "a2"); }},
        {"remove", Operation::remove, [](auto& s) { s.remove(kTokens, "accessToken"); }},
        {"remove all", Operation::remove, [](auto& s) { s.removeAll(kTokens); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<HeldStore>();
        RememberingSecretBackend memory(held, nullptr);
        memory.write(kTokens, "accessToken", "a1");
        held->items.failAlways(c.refused, KeychainError::permissionDenied());

        EXPECT_THROW(c.change(memory), KeychainError);
        held->items.clearFailures();
        // What the store holds now, as another party left it.
        held->items.write(kTokens, "accessToken", "from the store");
        const int before = held->reads;
        EXPECT_EQ(memory.read(kTokens, "accessToken"), "from the store");
        EXPECT_EQ(held->reads, before + 1);
    }
}

TEST_F(Remembering, AFailedReadIsNotRemembered) {
    store->items.write(kTokens, "accessToken", "a1");
    store->items.failAlways(Operation::read, KeychainError::permissionDenied());
    EXPECT_THROW(secrets.read(kTokens, "accessToken"), KeychainError);
    store->items.clearFailures();
    EXPECT_EQ(secrets.read(kTokens, "accessToken"), "a1");
}

// A read that fetched the old token before a refresh finished must not leave
// the old token in memory.
TEST_F(Remembering, AReadOverlappingARefreshDoesNotKeepTheOldToken) {
    store->items.write(kTokens, "accessToken", "old");
    store->holdNext("read");
    auto reading =
        std::async(std::launch::async, [&] { return secrets.read(kTokens, "accessToken"); });
    store->waitUntilHeld();
    secrets.write(kTokens, "accessToken", "new");
    store->resume();
    EXPECT_EQ(reading.get(), "old");  // fetched before the refresh

    EXPECT_EQ(secrets.read(kTokens, "accessToken"), "new");
}

// Two changes of one item overlap: the store may apply them in either order,
// so the memory must not claim to know which one won.
TEST_F(Remembering, OverlappingChangesLeaveTheStoreToSay) {
    struct Case {
        const char* name;
        const char* held;
        std::function<void(QNSecretBackend&)> first;   // held before it applies
        std::function<void(QNSecretBackend&)> second;  // runs to its end meanwhile
        std::optional<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"write after write", "write", [](auto& s) { s.write(kTokens, "accessToken", "first"); },
         [](auto& s) { s.write(kTokens, "accessToken", "second"); }, "first"},
        {"write after sign-out", "remove", [](auto& s) { s.removeAll(kTokens); },
         [](auto& s) { s.write(kTokens, "accessToken", "second"); }, std::nullopt},
        {"remove after write", "write", [](auto& s) { s.write(kTokens, "accessToken", "first"); },
         [](auto& s) { s.remove(kTokens, "accessToken"); }, "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<HeldStore>();
        RememberingSecretBackend memory(held, nullptr);
        memory.write(kTokens, "accessToken", "before");
        held->holdNext(c.held);
        auto first = std::async(std::launch::async, [&] { c.first(memory); });
        held->waitUntilHeld();
        c.second(memory);
        held->resume();
        first.get();

        ASSERT_EQ(held->items.bytes(kTokens, "accessToken"), c.stored);
        EXPECT_EQ(memory.read(kTokens, "accessToken"), c.stored);
    }
}

// Another process changed the store: its notice makes the memory ask again,
// also when a read was under way as the notice came.
TEST_F(Remembering, ANoticeOfAnOutsideChangeForgetsEverything) {
    std::function<void()> notice;
    int watchesStarted = 0;
    auto held = std::make_shared<HeldStore>();
    RememberingSecretBackend memory(held, [&](std::function<void()> forgetAll) {
        ++watchesStarted;
        notice = std::move(forgetAll);
    });
    held->items.write(kTokens, "accessToken", "a1");
    ASSERT_EQ(memory.read(kTokens, "accessToken"), "a1");
    ASSERT_EQ(watchesStarted, 1);
    ASSERT_TRUE(notice);

    held->items.write(kTokens, "accessToken", "from elsewhere");
    notice();
    EXPECT_EQ(memory.read(kTokens, "accessToken"), "from elsewhere");

    held->holdNext("read");
    notice();  // forget, so that the next read goes to the store
    auto reading =
        std::async(std::launch::async, [&] { return memory.read(kTokens, "accessToken"); });
    held->waitUntilHeld();
    held->items.remove(kTokens, "accessToken");
    notice();
    held->resume();
    EXPECT_EQ(reading.get(), "from elsewhere");
    EXPECT_EQ(memory.read(kTokens, "accessToken"), std::nullopt);
    EXPECT_EQ(watchesStarted, 1);
}
