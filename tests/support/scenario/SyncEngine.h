#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coordination/QNSyncManager.h"
#include "core/config/QNSettingsManager.h"
#include "core/store/QNDatabaseManager.h"
#include "service_client/CurlTransport.h"
#include "service_client/QNFileTransferManager.h"
#include "support/FakeConfig.h"
#include "support/FakeTokenManager.h"
#include "support/RecordingSyncOperations.h"
#include "support/scenario/InterposedService.h"

class QNAPIService;

namespace qn::testing {

// A planner that keeps what each cycle gave it and asks the installed one.
class PlannerProbe final : public QNPlanCalculator {
  public:
    void setInner(std::shared_ptr<QNPlanCalculator> inner);
    QNSyncPlan calculateSyncPlan(const std::vector<CofferDocument>& remoteDocuments,
                                 const std::filesystem::path& syncFolder,
                                 const std::vector<QNFileRecord>& records) override;
    QNSyncPlan calculateSyncPlan(const CofferListing& remoteDocuments,
                                 const std::filesystem::path& syncFolder,
                                 std::vector<QNFileRecord> records,
                                 std::optional<QNStoreMark> recordsMark) override;
    void approveRefusedListingDeletions() override;
    // The full paths of the flattened cloud listing of the last cycle that
    // reached planning (only the paths are kept: a benchmark's cycle plans
    // for 100,000 documents).
    std::optional<std::vector<std::string>> lastRemotePaths() const;
    // The plan of that cycle.
    std::optional<QNSyncPlan> lastPlan() const;

  private:
    std::shared_ptr<QNPlanCalculator> innerPlanner() const;
    void keep(const CofferListing& remoteDocuments, const QNSyncPlan& plan);

    std::shared_ptr<QNPlanCalculator> inner_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> lastRemotePaths_;
    std::optional<QNSyncPlan> lastPlan_;
};

// Where an engine works and as whom: the sync folder, the folder of its
// database, the back end and the user's tokens.
struct EngineSetup {
    std::filesystem::path syncFolder;
    std::filesystem::path databaseFolder;
    std::string backendURL;
    std::string accessToken;
    std::string refreshToken;

    QNSyncMode mode = QNSyncMode::bidirectional;
    bool deleteServerCopy = false;
    // Waits between retries (the service client's back-off, a folder's
    // second and third attempt) really wait; by default they are skipped.
    bool realWaits = false;
    // The bounds of the service client's requests (tests shorten them).
    CurlTransport::Limits requestLimits;
    // The presigned transfers' idle windows, and their rate in bytes per
    // second (0: unlimited).
    QNTransferSettings transferSettings;
    int64_t bytesPerSecond = 0;
    // Builds the planner; absent: the engine's own (the reconciler).
    std::function<std::shared_ptr<QNPlanCalculator>(const QNSyncContext&,
                                                    std::shared_ptr<QNSettingsManagerProtocol>)>
        planner;
    // Last changes to the manager's collaborators (per-item operations,
    // network check, ...). By default transfers, structure operations and
    // the rename pass are the recording fakes of operations().
    std::function<void(QNSyncManagerDependencies&)> customise;
};

// The engine on one sync folder and one database: the real service client
// (signed in with the given tokens, kept in memory), the real database
// and local change detection, settings in memory, and the sync manager on
// them. Several engines may run one after another on the same files (a
// restart); a test-only program runs one in a process of its own.
//
// Not thread-safe: create, use and destroy it on the main thread, which
// turns the main queue while a cycle runs. Destruction waits for cycles
// still running.
class SyncEngine {
  public:
    explicit SyncEngine(EngineSetup setup);
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // Runs one full cycle on a worker while turning the main queue, and gives
    // the status it published. Raises when the cycle does not end in 5 minutes.
    QNSyncStatus syncOnce();
    // What the agent does first at a start: resolves the transfers a killed
    // engine left in the journal (no sync is started for it). Returns when done.
    void recoverInterruptedTransfers();

    QNSyncManager& manager() { return *manager_; }
    QNDatabaseManager& database() { return *db_; }
    QNSettingsManager& settings() { return *settings_; }
    QNAPIService& service() { return *api_; }
    // The seam in front of every request the engine makes (see InterposedService).
    InterposedService& seam() { return *seam_; }
    RecordingSyncOperations& operations() { return *operations_; }
    PlannerProbe& planner() { return *planner_; }
    // The same, shared, for collaborators a scenario adds (a folder watcher).
    std::shared_ptr<QNSyncManager> sharedManager() const { return manager_; }
    std::shared_ptr<QNDatabaseManager> sharedDatabase() const { return db_; }
    std::shared_ptr<QNSettingsManager> sharedSettings() const { return settings_; }

  private:
    struct Surroundings;
    std::unique_ptr<Surroundings> surroundings_;
    std::shared_ptr<FakeConfig> config_;
    std::shared_ptr<FakeTokenManager> tokens_;
    std::shared_ptr<QNAPIService> api_;
    std::shared_ptr<InterposedService> seam_;
    std::shared_ptr<QNDatabaseManager> db_;
    std::shared_ptr<QNSettingsManager> settings_;
    std::shared_ptr<qn::Published<bool>> signedIn_;
    std::shared_ptr<RecordingSyncOperations> operations_;
    std::shared_ptr<PlannerProbe> planner_;
    std::shared_ptr<QNSyncManager> manager_;
};

}  // namespace qn::testing
