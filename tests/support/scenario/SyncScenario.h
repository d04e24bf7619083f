#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "coordination/QNSyncManager.h"
#include "core/config/QNSettingsManager.h"
#include "core/store/QNDatabaseManager.h"
#include "support/DevServer.h"
#include "support/FakeConfig.h"
#include "support/FakeTokenManager.h"
#include "support/RecordingSyncOperations.h"
#include "support/TempHome.h"

class QNAPIService;
class CurlTransport;

namespace qn::testing {

// One item of a tree, local or remote: its path below the sync folder
// ("/a/b.txt"), its kind, and for a file its size and lower-case MD5.
struct TreeEntry {
    std::string path;
    bool folder = false;
    int64_t size = 0;
    std::string md5;

    bool operator==(const TreeEntry&) const = default;
    bool operator<(const TreeEntry& other) const { return path < other.path; }
};
std::ostream& operator<<(std::ostream& out, const TreeEntry& entry);

// A planner that keeps what each cycle gave it and asks the installed one.
class PlannerProbe final : public QNPlanCalculator {
  public:
    void setInner(std::shared_ptr<QNPlanCalculator> inner);
    QNSyncPlan calculateSyncPlan(const std::vector<CofferDocument>& remoteDocuments,
                                 const std::filesystem::path& syncFolder,
                                 const std::vector<QNFileRecord>& records) override;
    // The full paths of the flattened cloud listing of the last cycle that
    // reached planning (only the paths are kept: a benchmark's cycle plans
    // for 100,000 documents).
    std::optional<std::vector<std::string>> lastRemotePaths() const;
    // The plan of that cycle.
    std::optional<QNSyncPlan> lastPlan() const;

  private:
    std::shared_ptr<QNPlanCalculator> inner_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> lastRemotePaths_;
    std::optional<QNSyncPlan> lastPlan_;
};

// The engine end to end, for scenario tests: a private HOME (and XDG
// folders), a sync folder in it, a real SQLite database, a coffer-devserver
// with its test-control interface, the real service client signed in as
// "alice" (tokens from the server's create-user, kept in memory) and the
// sync manager on all of them with the real local change detection.
//
// Per-item operations (transfers, structure operations) and planning are
// chosen by Options: a scenario that needs what does not exist yet records
// the plan's items instead (RecordingSyncOperations).
//
// Not thread-safe: create, use and destroy it on the test's main thread,
// which turns the main queue while a cycle runs.
class SyncScenario {
  public:
    struct Options {
        QNSyncMode mode = QNSyncMode::bidirectional;
        bool deleteServerCopy = false;
        // Waits between retries (the service client's back-off, a folder's
        // second and third attempt) really wait; by default they are skipped.
        bool realWaits = false;
        // Builds the planner; absent: one that plans nothing (until the
        // engine's planning is installed here).
        std::function<std::shared_ptr<QNPlanCalculator>(const QNSyncContext&,
                                                        std::shared_ptr<QNSettingsManagerProtocol>)>
            planner;
        // Last changes to the manager's collaborators (per-item operations,
        // network check, ...). By default transfers, structure operations
        // and the rename pass are the recording fakes of operations().
        std::function<void(QNSyncManagerDependencies&)> customise;
    };

    SyncScenario();
    explicit SyncScenario(Options options);
    ~SyncScenario();
    SyncScenario(const SyncScenario&) = delete;
    SyncScenario& operator=(const SyncScenario&) = delete;

    // Runs one full cycle on a worker while turning the main queue, and gives
    // the status it published.
    QNSyncStatus syncOnce();

    const std::filesystem::path& syncFolder() const { return folder_; }
    std::filesystem::path scratch() const { return home_.root(); }
    QNSyncManager& manager() { return *manager_; }
    QNDatabaseManager& database() { return *db_; }
    QNSettingsManager& settings() { return *settings_; }
    DevServer& server() { return server_; }
    QNAPIService& service() { return *api_; }
    RecordingSyncOperations& operations() { return *operations_; }
    PlannerProbe& planner() { return *planner_; }

    // The sync folder as it is on disk, sorted by path.
    std::vector<TreeEntry> localTree() const;
    // alice's cloud tree as the back end lists it (trashed items are not
    // listed), read by requests of the harness's own, sorted by path.
    std::vector<TreeEntry> remoteTree();

    // Another device, through the test-control interface. Names are planted
    // as given (unchecked); ids are the new items'.
    std::string plantFolder(const std::string& name,
                            const std::optional<std::string>& parentId = std::nullopt);
    std::string plantFile(const std::string& name, const std::string& content,
                          const std::optional<std::string>& parentId = std::nullopt);
    void changeItem(const std::string& id, const nlohmann::json& changes);
    void deleteItem(const std::string& id);
    // A fault of the back end (see the devserver's README); gives its id.
    std::string addFault(const nlohmann::json& fault);
    void clearFaults();
    // How many requests of the key ("GET /api/coffer/documents") were served.
    int64_t requestCount(const std::string& key);
    // A control request; raises unless the answer is 2xx.
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr);

  private:
    nlohmann::json api(const std::string& pathAndQuery);
    std::vector<nlohmann::json> listAll(const std::string& path, const std::string& listKey);
    void walkRemote(const std::optional<std::string>& parentId, const std::string& prefix,
                    std::vector<TreeEntry>& out);

    TempHome home_;  // first: the server's data folder lives in its TMPDIR
    DevServer server_;
    DevServerUser alice_;
    std::filesystem::path folder_;
    std::shared_ptr<FakeConfig> config_;
    std::shared_ptr<FakeTokenManager> tokens_;
    std::shared_ptr<CurlTransport> transport_;
    struct Engine;
    std::unique_ptr<Engine> engine_;
    std::shared_ptr<QNAPIService> api_;
    std::shared_ptr<QNDatabaseManager> db_;
    std::shared_ptr<QNSettingsManager> settings_;
    std::shared_ptr<qn::Published<bool>> signedIn_;
    std::shared_ptr<RecordingSyncOperations> operations_;
    std::shared_ptr<PlannerProbe> planner_;
    std::shared_ptr<QNSyncManager> manager_;
};

}  // namespace qn::testing
