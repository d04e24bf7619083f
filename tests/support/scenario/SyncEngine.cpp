/*
 * Builds a sync engine for tests from real and fake parts, runs its cycles and takes it down in
 * order. The constructor works upwards from the surroundings through the service client and the
 * database to the manager. Unless the setup's last changes replace them, requests pass from the
 * manager through the seam to the service client, and planning passes through the probe, which
 * asks an inner planner and keeps the outcome for the test. Teardown runs the other way and turns
 * the main queue, because work posted there still uses the surroundings.
 */
#include "support/scenario/SyncEngine.h"

#include <stdexcept>

#include "core/store/QNCrashRecoveryHandler.h"
#include "platform/Folders.h"
#include "platform/MainQueue.h"
#include "service_client/CurlTransport.h"
#include "service_client/QNAPIService.h"
#include "service_client/QNFileTransferManager.h"
#include "service_client/QNStorageAlerts.h"
#include "service_client/QNTemporaryDownloads.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/MainLoopPump.h"

namespace fs = std::filesystem;

namespace qn::testing {

namespace {

// Retries without their waits.
class NoWaitSleeper final : public Sleeper {
  public:
    bool sleepFor(std::chrono::nanoseconds, const std::stop_token& stop) override {
        // No time passes, but a requested stop is still reported as false.
        return !stop.stop_requested();
    }
};

// Trusts every refreshed token (the scenarios sign in with the back end's
// own tokens; refreshes are the session's tests' concern).
class TrustingValidator final : public AccessTokenValidating {
  public:
    void validate(const std::string&, std::function<void(bool)> completion) override {
        completion(true);
    }
};

}  // namespace

void PlannerProbe::setInner(std::shared_ptr<QNPlanCalculator> inner) {
    std::lock_guard lock(mutex_);
    inner_ = std::move(inner);
}

// Hands out a shared copy, so planning runs without the lock and a planner swapped by setInner
// meanwhile stays alive until its call ends.
std::shared_ptr<QNPlanCalculator> PlannerProbe::innerPlanner() const {
    std::lock_guard lock(mutex_);
    return inner_;
}

// Copies the paths before taking the lock, which is then held only to store them with their plan.
// A document without a full path is kept as "", so the number of paths equals the number of
// documents.
void PlannerProbe::keep(const CofferListing& remoteDocuments, const QNSyncPlan& plan) {
    std::vector<std::string> paths;
    paths.reserve(remoteDocuments.size());
    for (size_t i = 0; i < remoteDocuments.size(); ++i)
        paths.emplace_back(remoteDocuments.item(i).fullPath().value_or(""));
    std::lock_guard lock(mutex_);
    lastRemotePaths_ = std::move(paths);
    lastPlan_ = plan;
}

QNSyncPlan PlannerProbe::calculateSyncPlan(const std::vector<CofferDocument>& remoteDocuments,
                                           const fs::path& syncFolder,
                                           const std::vector<QNFileRecord>& records) {
    // Goes through the other overload, so plans asked for in this form are kept too; there is no
    // mark to pass for these records.
    return calculateSyncPlan(CofferListing(remoteDocuments), syncFolder, records, std::nullopt);
}

QNSyncPlan PlannerProbe::calculateSyncPlan(const CofferListing& remoteDocuments,
                                           const fs::path& syncFolder,
                                           std::vector<QNFileRecord> records,
                                           std::optional<QNStoreMark> recordsMark) {
    // When the inner planner throws, keep is not reached and the results of the last successful
    // planning stay.
    QNSyncPlan plan = innerPlanner()->calculateSyncPlan(remoteDocuments, syncFolder,
                                                        std::move(records), recordsMark);
    keep(remoteDocuments, plan);
    return plan;
}

void PlannerProbe::approveRefusedListingDeletions() {
    innerPlanner()->approveRefusedListingDeletions();
}

std::optional<std::vector<std::string>> PlannerProbe::lastRemotePaths() const {
    std::lock_guard lock(mutex_);
    return lastRemotePaths_;
}

std::optional<QNSyncPlan> PlannerProbe::lastPlan() const {
    std::lock_guard lock(mutex_);
    return lastPlan_;
}

// The presigned transfers' share of the engine's bandwidth throttler.
class ThrottlerShare final : public QNTransferThrottle {
  public:
    explicit ThrottlerShare(QNBandwidthThrottler& throttler) : throttler_(throttler) {}
    void requestTokens(int64_t bytes, const std::stop_token& stop) override {
        throttler_.requestTokens(bytes, stop);
    }

  private:
    // Not owned: the throttler must outlive the transfer manager that holds this share.
    QNBandwidthThrottler& throttler_;
};

// The service client's surroundings, kept apart from the test's view.
struct SyncEngine::Surroundings {
    // Members are built in the order they are declared: the alerts need the center, and the
    // transfers need the temporary downloads and the throttler, so transfers must stay last.
    explicit Surroundings(const EngineSetup& setup)
        : transfers(std::make_shared<QNFileTransferManager>(
              std::make_shared<ThrottlerShare>(throttler), temporary, setup.transferSettings)) {}

    NotificationCenter center;
    QNStorageAlerts alerts{nullptr, center};
    QNTemporaryDownloads temporary{[] { return qn::folders::temp(); }};
    QNBandwidthThrottler throttler;
    std::shared_ptr<QNFileTransferManager> transfers;
};

// surroundings_ is the first member and so is destroyed last; the service, the settings and the
// manager keep pointers or references into it.
SyncEngine::SyncEngine(EngineSetup setup)
    : surroundings_(std::make_unique<Surroundings>(setup)),
      config_(std::make_shared<FakeConfig>(setup.syncFolder.string())),
      tokens_(std::make_shared<FakeTokenManager>()),
      signedIn_(std::make_shared<qn::Published<bool>>(true)),
      operations_(std::make_shared<RecordingSyncOperations>()),
      planner_(std::make_shared<PlannerProbe>()) {
    config_->backendURLValue = setup.backendURL;
    tokens_->set(setup.accessToken, setup.refreshToken,
                 qn::Clock::system()->now() + std::chrono::hours(1));

    QNAPIServiceDependencies service;
    service.tokenManager = tokens_;
    service.configManager = config_;
    service.tokenValidator = std::make_shared<TrustingValidator>();
    service.transport = std::make_shared<CurlTransport>(setup.requestLimits);
    service.notificationCenter = &surroundings_->center;
    service.fileTransferManager = surroundings_->transfers;
    service.storageAlerts = &surroundings_->alerts;
    if (!setup.realWaits)
        service.sleeper = std::make_shared<NoWaitSleeper>();
    api_ = std::make_shared<QNAPIService>(std::move(service));
    // Only the manager's requests take this way. What a test calls through service() reaches api_
    // directly and sets off no armed action.
    seam_ = std::make_shared<InterposedService>(api_);

    db_ = std::make_shared<QNDatabaseManager>(setup.databaseFolder);
    settings_ = std::make_shared<QNSettingsManager>(std::make_shared<InMemoryKeyValueStore>(),
                                                    config_, surroundings_->throttler);
    settings_->setSyncMode(setup.mode);
    settings_->setDeleteServerCopy(setup.deleteServerCopy);
    settings_->setBandwidthLimitBytesPerSecond(setup.bytesPerSecond);

    QNSyncManagerDependencies deps(
        QNSyncConstants(3, 3, 50, 100, 1.0, 2'000'000'000, 3'000'000'000));
    deps.apiService = seam_;
    deps.isAuthenticated = signedIn_;
    deps.dbManager = db_;
    deps.journalManager = db_->journalManager();
    deps.settingsManager = settings_;
    deps.fileManager = QNFileManager::defaultManager();
    deps.notificationCenter = &surroundings_->center;
    if (!setup.realWaits)
        deps.sleeper = [](std::chrono::nanoseconds, const std::stop_token&) { return true; };
    // Gives the same probe each time and changes only its inner planner, so planner() stays valid
    // for the engine's whole life. The lambda captures shared pointers instead of this, because
    // the manager may hold it while the engine is being taken down.
    deps.planner = [probe = planner_, settings = settings_,
                    factory = std::move(setup.planner)](const QNSyncContext& context) {
        probe->setInner(factory ? factory(context, settings)
                                : std::make_shared<QNReconcilerPlanner>(
                                      std::make_shared<QNSyncReconciler>(context, settings)));
        return probe;
    };
    // One recording object fills all three roles, so operations() shows transfers, structure
    // changes and renames together.
    deps.transferOperations = [ops = operations_](QNSyncManagerView&) { return ops; };
    deps.structureOperations = [ops = operations_](QNSyncManagerView&) { return ops; };
    deps.renamePass = [ops = operations_](QNSyncManagerView&) { return ops; };
    // Runs after the defaults are set, so it can replace any of them. If it replaces the planner,
    // the probe sees no plans.
    if (setup.customise)
        setup.customise(deps);
    manager_ = QNSyncManager::create(std::move(deps));
}

// The wait ends when manager_ is the only owner left. Copies taken from sharedManager() count as
// owners too, so a test must let go of them before the engine is destroyed.
SyncEngine::~SyncEngine() {
    operations_->openGate();
    // Cycles still running hold the manager: let them end before their
    // collaborators go.
    pumpMainQueueUntil([this] { return manager_.use_count() <= 1; });
    // Released from the top down: the manager uses the seam, and the seam holds the service
    // client.
    manager_.reset();
    seam_.reset();
    api_.reset();
    // What the engine posted to the main queue (a storage check's report to
    // the alerts) runs while the surroundings it reaches still exist.
    bool drained = false;
    // Queued behind everything already posted, so once this marker has run, the earlier work has
    // run as well.
    qn::MainQueue::post([&drained] { drained = true; });
    pumpMainQueueUntil([&drained] { return drained; });
}

// Waits in place because the handler is local and must live until its recovery ends. The callback
// it is given does nothing, so no sync follows.
void SyncEngine::recoverInterruptedTransfers() {
    const QNCrashRecoveryHandler handler{db_->journalManager(), db_,
                                         QNFileManager::defaultManager(), [] {}};
    handler.recovery().wait();
}

// The status is read only after the worker has finished the cycle; a false result means the time
// ran out, and then no status is given.
QNSyncStatus SyncEngine::syncOnce() {
    if (!runOffMainQueue([this] { manager_->performSync(); }, std::chrono::minutes(5)))
        throw std::runtime_error("the sync cycle did not end within 5 minutes");
    return manager_->syncStatus();
}

}  // namespace qn::testing
