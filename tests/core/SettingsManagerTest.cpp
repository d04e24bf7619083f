/*
 * Runs QNSettingsManager against a key-value store, a fake config and a real throttler, and checks
 * what each holds afterwards. Constructing the manager loads the stored values, and on a first
 * launch writes a few defaults. After that an assignment goes to the store at once; the bandwidth
 * limit also goes to the throttler, the theme to an applier on the main queue, and sync mode and
 * conflict policy to the log. Log captures therefore depend on order: one made before the manager
 * sees its first-launch line, one made after does not.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/config/QNSettingsManager.h"
#include "core/config/QNSharedConfig.h"
#include "platform/MainQueue.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"
#include "support/TempHome.h"

using qn::PlistValue;
using qn::testing::FakeConfig;
using qn::testing::InMemoryKeyValueStore;
using qn::testing::LogCapture;
using qn::testing::ScopedLogLevel;

namespace {

// The surroundings of a manager for one test. Declare it before the manager it makes, so that the
// throttler outlives that manager.
struct SettingsFixture {
    ScopedLogLevel level{"info"};
    LogCapture quiet;  // keeps the lines out of the user's log folder
    std::shared_ptr<InMemoryKeyValueStore> store = std::make_shared<InMemoryKeyValueStore>();
    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>("/data/coffer");
    QNBandwidthThrottler throttler;

    // Each call builds a new manager over the same store, config and throttler, so a second call
    // plays a restart of the program.
    std::unique_ptr<QNSettingsManager> make() {
        return std::make_unique<QNSettingsManager>(store, config, throttler);
    }
};

}  // namespace

TEST(SettingsManager, FirstLaunchWritesTheDefaults) {
    SettingsFixture f;
    // Made before the manager, because the line expected below is written during construction.
    LogCapture log;
    auto settings = f.make();
    // The whole map is compared. Theme, conflict policy, bandwidth limit and detailed logging have
    // defaults too, but those are not written here.
    EXPECT_EQ(f.store->values(), (std::map<std::string, PlistValue>{
                                     {"qnHasLaunchedBefore", true},
                                     {"qnSyncMode", "cloud_only"},
                                     {"deleteServerCopy", false},
                                     {"qnNeedsReconciliation", true},
                                 }));
    EXPECT_EQ(settings->syncMode(), QNSyncMode::cloudOnly);
    EXPECT_FALSE(settings->deleteServerCopy());
    EXPECT_FALSE(settings->detailedLogging());
    EXPECT_EQ(settings->bandwidthLimitBytesPerSecond(), 0);
    EXPECT_EQ(settings->conflictPolicy(), QNConflictPolicy::keepNewest);
    EXPECT_EQ(settings->themeMode(), QNThemeMode::system);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[INFO] Performing first-launch setup of settings."}));

    // A second start is no first launch.
    f.store->set(false, "qnNeedsReconciliation");
    log.clear();
    // The manager is dropped at once, as only its construction matters. Another first-launch setup
    // would turn qnNeedsReconciliation back to true and log its line again.
    f.make();
    EXPECT_FALSE(f.store->boolForKey("qnNeedsReconciliation"));
    EXPECT_TRUE(log.lines().empty());
}

TEST(SettingsManager, LoadsStoredValuesAndTakesDefaultsForUnusableOnes) {
    struct Case {
        PlistValue::Dictionary stored;
        QNSyncMode mode;
        QNConflictPolicy policy;
        QNThemeMode theme;
        int64_t limit;
        bool detailed;
        bool deleteCopy;
    };
    // The first row is usable throughout. The second has near misses, and nothing is converted:
    // the text "4096" gives a limit of 0, and the number 1 is not taken for true. In the third the
    // types are wrong, and 1.5 gives 0 rather than being rounded to 1 or 2; its two missing
    // switches read as false.
    const Case cases[] = {
        {{{"qnSyncMode", "bidirectional"},
          {"qnConflictPolicy", "keepBoth"},
          {"qnThemeMode", "night"},
          {"qnBandwidthLimitBytesPerSecond", 4096},
          {"qnDetailedLogging", true},
          {"deleteServerCopy", true}},
         QNSyncMode::bidirectional,
         QNConflictPolicy::keepBoth,
         QNThemeMode::night,
         4096,
         true,
         true},
        {{{"qnSyncMode", "Bidirectional"},
          {"qnConflictPolicy", "keep_both"},
          {"qnThemeMode", "dark"},
          {"qnBandwidthLimitBytesPerSecond", "4096"},
          {"qnDetailedLogging", "true"},
          {"deleteServerCopy", 1}},
         QNSyncMode::cloudOnly,
         QNConflictPolicy::keepNewest,
         QNThemeMode::system,
         0,
         false,
         false},
        {{{"qnSyncMode", 1},
          {"qnConflictPolicy", true},
          {"qnThemeMode", 2.5},
          {"qnBandwidthLimitBytesPerSecond", 1.5}},
         QNSyncMode::cloudOnly,
         QNConflictPolicy::keepNewest,
         QNThemeMode::system,
         0,
         false,
         false},
    };
    for (const auto& c : cases) {
        SettingsFixture f;
        // Marks the store as launched before. Without it the first-launch setup would run, and its
        // log line alone would fail the check for an empty log.
        f.store->set(true, "qnHasLaunchedBefore");
        for (const auto& [key, value] : c.stored)
            f.store->set(value, key);
        LogCapture log;
        auto settings = f.make();
        EXPECT_EQ(settings->syncMode(), c.mode);
        EXPECT_EQ(settings->conflictPolicy(), c.policy);
        EXPECT_EQ(settings->themeMode(), c.theme);
        EXPECT_EQ(settings->bandwidthLimitBytesPerSecond(), c.limit);
        // The throttler has the loaded limit although no setter was called, so a stored 4096 is in
        // force from the start.
        EXPECT_EQ(f.throttler.bytesPerSecond(), c.limit);
        EXPECT_EQ(settings->detailedLogging(), c.detailed);
        EXPECT_EQ(settings->deleteServerCopy(), c.deleteCopy);
        EXPECT_TRUE(log.lines().empty()) << "loading stores, logs and applies nothing";
    }
}

TEST(SettingsManager, EveryAssignmentIsStoredAndLogged) {
    SettingsFixture f;
    auto settings = f.make();
    LogCapture log;
    settings->setSyncMode(QNSyncMode::bidirectional);
    // Assigning the value already held is not skipped: it is handled again, which is why the
    // expected log has the same line twice.
    settings->setSyncMode(QNSyncMode::bidirectional);
    settings->setConflictPolicy(QNConflictPolicy::keepLocal);
    settings->setDeleteServerCopy(true);
    settings->setDetailedLogging(true);
    settings->setThemeMode(QNThemeMode::day);
    settings->setBandwidthLimitBytesPerSecond(2048);
    EXPECT_EQ(f.store->stringForKey("qnSyncMode"), "bidirectional");
    EXPECT_EQ(f.store->stringForKey("qnConflictPolicy"), "keepLocal");
    EXPECT_TRUE(f.store->boolForKey("deleteServerCopy"));
    EXPECT_TRUE(f.store->boolForKey("qnDetailedLogging"));
    EXPECT_EQ(f.store->stringForKey("qnThemeMode"), "day");
    EXPECT_EQ(f.store->objectForKey("qnBandwidthLimitBytesPerSecond"), PlistValue(2048));
    EXPECT_EQ(f.throttler.bytesPerSecond(), 2048);
    // Exactly these three lines: the delete, detailed logging, theme and bandwidth assignments are
    // stored without being logged. The policy's label is looked up rather than spelled out, since
    // it depends on the string table.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[INFO] Sync Mode changed to: Bidirectional",
                  "[INFO] Sync Mode changed to: Bidirectional",
                  "[INFO] Conflict policy changed to: " + displayName(QNConflictPolicy::keepLocal),
              }));

    // A binding that sets the publisher goes through the same handling.
    settings->syncModePublisher().set(QNSyncMode::cloudOnly);
    EXPECT_EQ(f.store->stringForKey("qnSyncMode"), "cloud_only");
    EXPECT_TRUE(log.contains("[INFO] Sync Mode changed to: Cloud-Only"));

    settings->setBandwidthLimitBytesPerSecond(0);
    EXPECT_EQ(f.throttler.bytesPerSecond(), 0) << "unlimited at once";
}

TEST(SettingsManager, DetailedLoggingDrivesTheLogLevelAtOnce) {
    qn::testing::TempHome home;
    // The manager and the level feed must share this one store. The manager only writes
    // qnDetailedLogging there; the feed notices the change and the log level follows.
    auto store = std::make_shared<QNSharedConfig>(home.dataHome() / "com.quillary.quillary.sync");
    auto config = std::make_shared<FakeConfig>();
    config->logLevelValue = "error";
    auto feed = LogLevelFeed::bind([config] { return config->logLevel(); }, store);
    LogCapture log;
    QNBandwidthThrottler throttler;
    QNSettingsManager settings(store, config, throttler);
    QNLogger::info("hidden");
    settings.setDetailedLogging(true);
    QNLogger::debug("shown");
    // Reset stores false for the switch instead of removing it. A stored false gives the info
    // level, not the config's "error", and that is still enough to hide the debug line below.
    settings.reset();
    QNLogger::debug("hidden again");
    EXPECT_FALSE(log.contains("[INFO] hidden"));
    EXPECT_TRUE(log.contains("[DEBUG] shown"));
    EXPECT_FALSE(log.contains("[DEBUG] hidden again"));
}

TEST(SettingsManager, ResetRestoresDefaultsAndForgetsTheAgreement) {
    SettingsFixture f;
    auto settings = f.make();
    // Each value differs from its default, so a setting that reset passed over would show up
    // below.
    settings->setSyncMode(QNSyncMode::bidirectional);
    settings->setDeleteServerCopy(true);
    settings->setDetailedLogging(true);
    settings->setBandwidthLimitBytesPerSecond(100);
    settings->setConflictPolicy(QNConflictPolicy::keepCloud);
    settings->setThemeMode(QNThemeMode::night);
    settings->setEulaAccepted(true);
    settings->setLastEulaInstallID("123.0");
    settings->setLastSyncDate(qn::fromSecondsSince1970(1e9));
    settings->setNeedsReconciliation(true);

    LogCapture log;
    settings->reset();
    // The absent keys are part of the check: the agreement, its install ID and the last sync date
    // leave no entry behind. qnHasLaunchedBefore stays true, so the next start is not a first
    // launch, and qnNeedsReconciliation ends false, where a first launch would set it to true.
    EXPECT_EQ(f.store->values(), (std::map<std::string, PlistValue>{
                                     {"qnHasLaunchedBefore", true},
                                     {"qnSyncMode", "cloud_only"},
                                     {"deleteServerCopy", false},
                                     {"qnDetailedLogging", false},
                                     {"qnNeedsReconciliation", false},
                                     {"qnBandwidthLimitBytesPerSecond", 0},
                                     {"qnConflictPolicy", "keepNewest"},
                                     {"qnThemeMode", "system"},
                                 }));
    EXPECT_EQ(settings->syncMode(), QNSyncMode::cloudOnly);
    EXPECT_EQ(settings->themeMode(), QNThemeMode::system);
    EXPECT_EQ(f.throttler.bytesPerSecond(), 0);
    EXPECT_FALSE(settings->lastEulaInstallID());
    EXPECT_FALSE(settings->lastSyncDate());
    // Reset logs the mode and the policy just as a direct assignment does, and its own line comes
    // last.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[INFO] Sync Mode changed to: Cloud-Only",
                  "[INFO] Conflict policy changed to: " + displayName(QNConflictPolicy::keepNewest),
                  "[INFO] Settings have been reset to defaults.",
              }));
}

TEST(SettingsManager, StorePropertiesAndConfiguration) {
    SettingsFixture f;
    auto settings = f.make();
    settings->setNeedsReconciliation(false);
    EXPECT_FALSE(settings->needsReconciliation());
    f.store->set(true, "qnNeedsReconciliation");
    EXPECT_TRUE(settings->needsReconciliation()) << "read from the store at every access";
    settings->setLastEulaInstallID("42.5");
    EXPECT_EQ(f.store->stringForKey("qnLastEulaInstallID"), "42.5");
    // Assigning nullopt removes the key from the store; no empty text is left in its place.
    settings->setLastEulaInstallID(std::nullopt);
    EXPECT_FALSE(f.store->objectForKey("qnLastEulaInstallID"));
    EXPECT_EQ(settings->syncFolder(), "/data/coffer");
    // Changed after the manager was made, so the interval must come from the config at the time of
    // the call and not from a copy taken in the constructor.
    f.config->syncIntervalValue = 90;
    EXPECT_EQ(settings->syncInterval(), 90);
    EXPECT_EQ(settings->defaults(), f.store);
}

TEST(SettingsManager, ThemeIsAppliedOnTheMainQueue) {
    SettingsFixture f;
    auto settings = f.make();
    // The condition never holds, so this just runs the queue for 20 ms. A theme change still
    // waiting there would otherwise reach the applier installed next and add an extra entry.
    qn::MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(20));  // earlier posts
    std::vector<QNThemeMode> applied;
    QNSettingsManager::setThemeApplier([&](QNThemeMode mode) {
        EXPECT_TRUE(qn::MainQueue::isMainThread());
        applied.push_back(mode);
    });
    settings->setThemeMode(QNThemeMode::night);
    // Nothing has run the queue since the assignment, so an applier called directly would already
    // have filled the vector.
    EXPECT_TRUE(applied.empty()) << "posted, not applied in the assignment";
    qn::MainQueue::runUntil([&] { return !applied.empty(); }, std::chrono::seconds(5));
    // The applier is set for the class, not for one manager, and it refers to a local vector. It
    // has to be cleared before the test returns, or a later theme change would write to a vector
    // that is gone.
    QNSettingsManager::setThemeApplier(nullptr);
    EXPECT_EQ(applied, (std::vector{QNThemeMode::night}));
}

TEST(SettingsManager, InstallIDIsTheExecutablesModificationTime) {
    qn::testing::TempHome home;
    const auto exe = home.root() / "agent";
    qn::testing::writeFile(exe, "x");
    // The ID is the seconds, a dot and the fraction without trailing zeros, but with at least one
    // digit: 500'000'000 ns after second 1 gives "1.5", and exactly 2 s gives "2.0", not "2".
    const std::pair<timespec, std::string> cases[] = {
        {{1, 500'000'000}, "1.5"},
        {{2, 0}, "2.0"},
        {{1'700'000'000, 250'000'000}, "1700000000.25"},
    };
    for (const auto& [when, expected] : cases) {
        // utimensat takes the access time first and the modification time second; both get the
        // same value here.
        const timespec times[2] = {when, when};
        ASSERT_EQ(::utimensat(AT_FDCWD, exe.c_str(), times, 0), 0);
        EXPECT_EQ(QNSettingsManager::installID(exe), expected);
    }
    EXPECT_FALSE(QNSettingsManager::installID(home.root() / "missing"));
    // The running program's own modification time is not known in advance, so only the dot that
    // belongs to the format is checked.
    const auto current = QNSettingsManager::currentInstallID();
    ASSERT_TRUE(current);
    EXPECT_NE(current->find('.'), std::string::npos);
}
