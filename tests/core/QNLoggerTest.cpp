#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/config/LogLevelFeed.h"
#include "core/config/QNSharedConfig.h"
#include "core/logging/FileLogger.h"
#include "core/logging/LogText.h"
#include "core/logging/QNLogger.h"
#include "platform/MainQueue.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"
#include "support/TempHome.h"

using qn::testing::LogCapture;
using qn::testing::ScopedLogLevel;

namespace {

// Counts the reads that reach the settings store.
class CountingStore final : public QNKeyValueStore {
  public:
    using QNKeyValueStore::set;
    std::optional<qn::PlistValue> objectForKey(const std::string& key) override {
        ++reads;
        return inner.objectForKey(key);
    }
    void set(std::optional<qn::PlistValue> value, const std::string& key) override {
        inner.set(std::move(value), key);
        notifyChange(key);
    }
    void removeObject(const std::string& key) override { set(std::nullopt, key); }
    void update(const std::string& key, Updater updater) override {
        inner.update(key, std::move(updater));
        notifyChange(key);
    }

    std::atomic<int> reads{0};
    qn::testing::InMemoryKeyValueStore inner;
};

}  // namespace

TEST(QNLogger, TagsLinesAndDefersMessagesBelowTheLevel) {
    ScopedLogLevel level("info");
    LogCapture capture;
    bool built = false;
    QNLogger::debug([&] {
        built = true;
        return std::string("hidden");
    });
    QNLogger::info("shown");
    QNLogger::error([] { return std::string("bad: ") + "x"; });
    EXPECT_FALSE(built);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[INFO] shown", "[ERROR] bad: x"}));
}

// One message that quotes megabytes (a hostile name, a server's answer) is
// written cut, saying how long it was; outside text quoted on purpose is cut
// shorter still, at a character boundary.
TEST(QNLogger, AHugeMessageIsCutSayingItsLength) {
    ScopedLogLevel level("info");
    LogCapture capture;
    const std::string name(10 * 1024 * 1024, 'n');
    QNLogger::warning("Leaving out " + name);
    ASSERT_EQ(capture.lines().size(), 1u);
    const std::string line = capture.lines().front();
    EXPECT_LE(line.size(), qn::logging::kMaxLineBytes + 40);
    EXPECT_TRUE(line.starts_with("[WARNING] Leaving out nnn"));
    EXPECT_TRUE(line.ends_with("\u2026 (" + std::to_string(name.size() + 22) + " bytes)"))
        << line.substr(line.size() - 60);

    const std::string accented = std::string(299, 'a') + "\xC3\xA9tag";
    EXPECT_EQ(qn::logging::bounded(accented), std::string(299, 'a') + "\u2026 (304 bytes)");
    EXPECT_EQ(qn::logging::bounded("short"), "short");
}

TEST(QNLogger, LevelMatrix) {
    struct Case {
        std::string word;
        std::optional<qn::PlistValue> detailed;
        std::vector<std::string> written;
    };
    const std::vector<std::string> all{"[DEBUG] d", "[INFO] i", "[WARNING] w", "[ERROR] e"};
    const std::vector<std::string> fromInfo{"[INFO] i", "[WARNING] w", "[ERROR] e"};
    const Case cases[] = {
        {"debug", std::nullopt, all},
        {"DEBUG", std::nullopt, all},
        {"Debug", std::nullopt, all},
        {"info", std::nullopt, fromInfo},
        {"INFO", std::nullopt, fromInfo},
        {"", std::nullopt, fromInfo},
        {"verbose", std::nullopt, fromInfo},
        {"Warning", std::nullopt, {"[WARNING] w", "[ERROR] e"}},
        {"error", std::nullopt, {"[ERROR] e"}},
        {"critical", std::nullopt, {}},
        // The detailed-logging switch decides alone when it is a boolean.
        {"error", qn::PlistValue(false), fromInfo},
        {"critical", qn::PlistValue(true), all},
        {"debug", qn::PlistValue(false), fromInfo},
        {"error", qn::PlistValue("yes"), {"[ERROR] e"}},
        {"error", qn::PlistValue(1), {"[ERROR] e"}},
    };
    for (const auto& c : cases) {
        ScopedLogLevel level(c.word);
        level.store->set(c.detailed, "qnDetailedLogging");
        LogCapture capture;
        QNLogger::debug("d");
        QNLogger::info("i");
        QNLogger::warning("w");
        QNLogger::error("e");
        EXPECT_EQ(capture.lines(), c.written) << "word '" << c.word << "'";
    }
}

TEST(QNLogger, DetailedLoggingSwitchTakesEffectAtTheNextLine) {
    ScopedLogLevel level("info");
    LogCapture capture;
    QNLogger::debug("one");
    level.store->set(true, "qnDetailedLogging");
    QNLogger::debug("two");
    level.setWord("error");
    level.store->removeObject("qnDetailedLogging");
    QNLogger::info("three");
    level.setWord("info");
    QNLogger::info("four");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[DEBUG] two", "[INFO] four"}));
}

// The level is kept in memory: lines below it and lines above it alike cost
// no read of the settings; only a change of the switch makes the next call
// read it again, once.
TEST(QNLogger, TheLevelIsReadFromTheSettingsOnlyAfterTheyChange) {
    auto store = std::make_shared<CountingStore>();
    auto feed = LogLevelFeed::bind([] { return std::string("info"); }, store);
    LogCapture capture;
    QNLogger::info("first");
    const int readsAtStart = store->reads.load();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i)
                QNLogger::debug("below");
        });
    }
    for (auto& t : threads)
        t.join();
    QNLogger::info("second");
    EXPECT_EQ(store->reads.load(), readsAtStart);

    store->set(true, "qnDetailedLogging");
    store->set(std::optional<qn::PlistValue>(qn::PlistValue("x")), "unrelated");
    QNLogger::debug("third");
    QNLogger::debug("fourth");
    EXPECT_EQ(store->reads.load(), readsAtStart + 1);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[INFO] first", "[INFO] second",
                                                         "[DEBUG] third", "[DEBUG] fourth"}));
}

// A level worked out while the settings changed under it is not trusted: the
// next call works it out again.
TEST(QNLogger, AChangeDuringAResolutionIsNotLost) {
    std::atomic<int> calls{0};
    auto previous = LogLevelSource::install([&] {
        if (++calls == 1) {
            LogLevelSource::invalidate();  // the switch flipped while reading it
            return LogLevel::info;
        }
        return LogLevel::debug;
    });
    EXPECT_EQ(QNLogger::currentLevel(), LogLevel::info);
    EXPECT_EQ(QNLogger::currentLevel(), LogLevel::debug);
    EXPECT_EQ(QNLogger::currentLevel(), LogLevel::debug);
    EXPECT_EQ(calls.load(), 2);
    LogLevelSource::install(std::move(previous));
}

// Another program (or a person) editing the settings file is seen too.
TEST(QNLogger, ASwitchWrittenByAnotherWriterReachesTheLevel) {
    qn::testing::TempHome home;
    const auto folder = home.dataHome() / QNSharedConfig::bundleIdentifier;
    auto ours = std::make_shared<QNSharedConfig>(folder);
    ours->set(false, "qnDetailedLogging");
    ours->synchronize();
    auto feed = LogLevelFeed::bind([] { return std::string("info"); }, ours);
    ASSERT_FALSE(QNLogger::isEnabled(LogLevel::debug));
    // The file watch begins on the main queue: let it run before the other writer.
    bool drained = false;
    qn::MainQueue::post([&] { drained = true; });
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return drained; }, std::chrono::seconds(10)));

    QNSharedConfig theirs(folder);
    theirs.set(true, "qnDetailedLogging");
    theirs.synchronize();
    EXPECT_TRUE(qn::MainQueue::runUntil([] { return QNLogger::isEnabled(LogLevel::debug); },
                                        std::chrono::seconds(10)));
}
