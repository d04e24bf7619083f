#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "FakeCloud.h"
#include "coordination/QNSyncManager.h"
#include "core/config/QNSettingsManager.h"
#include "core/store/QNDatabaseManager.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/MainLoopPump.h"
#include "support/ManualTimers.h"
#include "support/RecordingSyncOperations.h"
#include "support/TempHome.h"

namespace qn::testing {

// Local change detection that reports what the test set and counts its use.
class FakeLocalChanges final : public QNLocalChanges {
  public:
    std::vector<DetectedRename> renames;
    QNRecordMap records;
    std::map<std::string, std::string> digests;  // path -> MD5
    std::atomic<int> scans{0};
    std::atomic<int> digestsAsked{0};
    std::optional<QNError> scanFailure;           // raised by every scan when set
    std::function<void()> whileDetectingRenames;  // runs inside detectRenames
    // How many records the last scan was handed instead of reading them; none: not handed any.
    std::optional<size_t> handedRecords;

    std::vector<DetectedRename> detectRenames(const std::filesystem::path&,
                                              const std::vector<QNFileRecord>&) override {
        if (whileDetectingRenames)
            whileDetectingRenames();
        return renames;
    }
    std::vector<QNFileRecord> scanAndCleanUp(const std::filesystem::path& folder,
                                             std::optional<std::vector<QNFileRecord>> current,
                                             RecentDownloads& recent,
                                             std::stop_token stop) override {
        handedRecords = current ? std::optional(current->size()) : std::nullopt;
        return QNLocalChanges::scanAndCleanUp(folder, std::move(current), recent, std::move(stop));
    }
    QNRecordMap scanLocalFilesAndRefreshDB(const std::filesystem::path&, std::stop_token) override {
        ++scans;
        if (scanFailure)
            throw *scanFailure;
        return records;
    }
    void cleanUpMissingFileRecords(const QNRecordMap&, RecentDownloads&) override {}
    std::optional<std::string> md5(const std::filesystem::path& file) override {
        ++digestsAsked;
        const auto it = digests.find(file.string());
        return it == digests.end() ? std::nullopt : std::optional(it->second);
    }
};

// A planner that gives the plan the test set and keeps what it was given.
// A plan call can be held until released, to keep a cycle running.
class FakePlanner final : public QNPlanCalculator {
  public:
    QNSyncPlan plan;

    QNSyncPlan calculateSyncPlan(const std::vector<CofferDocument>& remote,
                                 const std::filesystem::path&,
                                 const std::vector<QNFileRecord>& records) override {
        std::unique_lock lock(mutex_);
        ++calls_;
        lastRemote_ = remote;
        lastRecords_ = records;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_ || passes_ > 0; });
        if (hold_)
            --passes_;
        return plan;
    }
    void approveRefusedListingDeletions() override { approvals++; }
    std::atomic<int> approvals{0};
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<CofferDocument> lastRemote() const {
        std::lock_guard lock(mutex_);
        return lastRemote_;
    }
    std::vector<QNFileRecord> lastRecords() const {
        std::lock_guard lock(mutex_);
        return lastRecords_;
    }
    // While held, plan calls wait; releaseOne() lets one waiting call through.
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
        changed_.notify_all();
    }
    void releaseOne() {
        std::lock_guard lock(mutex_);
        ++passes_;
        changed_.notify_all();
    }
    bool waitForCalls(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return calls_ >= n; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool hold_ = false;
    int passes_ = 0;
    std::vector<CofferDocument> lastRemote_;
    std::vector<QNFileRecord> lastRecords_;
};

// A sync manager on fakes: a cloud in memory, recorded operations, manual
// timers, local change detection and planning that report what the test
// set, a real database and settings, and a real sync folder.
struct ManagerFixture {
    ManagerFixture() {
        std::filesystem::create_directories(folder);
        QNSyncManagerDependencies deps(
            QNSyncConstants(3, 3, 50, 100, 1.0, 2'000'000'000, 3'000'000'000));
        deps.apiService = cloud;
        deps.isAuthenticated = signedIn;
        deps.dbManager = db;
        deps.journalManager = db->journalManager();
        deps.settingsManager = settings;
        deps.fileManager = QNFileManager::defaultManager();
        deps.localChanges = [this](QNSyncManagerView&) { return local; };
        deps.planner = [this](const QNSyncContext&) { return planner; };
        deps.transferOperations = [this](QNSyncManagerView&) { return operations; };
        deps.structureOperations = [this](QNSyncManagerView&) { return operations; };
        deps.renamePass = [this](QNSyncManagerView&) { return operations; };
        deps.networkConnected = networkConnected;
        deps.networkCheck = [this] {
            ++networkChecks;
            std::lock_guard lock(networkMutex);
            if (networkAnswers.empty())
                return network.load();
            const bool answer = networkAnswers.front();
            networkAnswers.erase(networkAnswers.begin());
            return answer;
        };
        deps.timers = timers;
        deps.sleeper = [](std::chrono::nanoseconds, const std::stop_token&) { return true; };
        deps.notificationCenter = &center;
        manager = QNSyncManager::create(std::move(deps));
    }

    // Lets every cycle and pass still running end before the fakes they use go.
    ~ManagerFixture() {
        operations->openGate();
        planner->hold(false);
        if (manager)
            pumpMainQueueUntil([this] { return manager.use_count() <= 1; });
    }
    ManagerFixture(const ManagerFixture&) = delete;
    ManagerFixture& operator=(const ManagerFixture&) = delete;

    // One full cycle on a worker while the main queue turns.
    void syncOnce() {
        EXPECT_TRUE(runOffMainQueue([this] { manager->performSync(); }));
    }
    // Turns the main queue until `done` holds.
    bool pumpUntil(const std::function<bool()>& done) { return pumpMainQueueUntil(done); }

    TempHome home;
    std::filesystem::path folder = home.root() / "Coffer";
    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>(folder.string());
    QNBandwidthThrottler throttler;
    std::shared_ptr<QNSettingsManager> settings = std::make_shared<QNSettingsManager>(
        std::make_shared<InMemoryKeyValueStore>(), config, throttler);
    std::shared_ptr<QNDatabaseManager> db = std::make_shared<QNDatabaseManager>(home.root() / "db");
    std::shared_ptr<FakeCloud> cloud = std::make_shared<FakeCloud>();
    std::shared_ptr<qn::Published<bool>> signedIn = std::make_shared<qn::Published<bool>>(true);
    std::shared_ptr<qn::Published<bool>> networkConnected =
        std::make_shared<qn::Published<bool>>(true);
    std::atomic<bool> network{true};
    std::atomic<int> networkChecks{0};
    // Answers for the next network checks, in order; then `network`.
    void answerNetworkChecks(std::vector<bool> answers) {
        std::lock_guard lock(networkMutex);
        networkAnswers = std::move(answers);
    }
    std::mutex networkMutex;
    std::vector<bool> networkAnswers;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    qn::NotificationCenter center;
    std::shared_ptr<RecordingSyncOperations> operations =
        std::make_shared<RecordingSyncOperations>();
    std::shared_ptr<FakeLocalChanges> local = std::make_shared<FakeLocalChanges>();
    std::shared_ptr<FakePlanner> planner = std::make_shared<FakePlanner>();
    std::shared_ptr<QNSyncManager> manager;
};

}  // namespace qn::testing
