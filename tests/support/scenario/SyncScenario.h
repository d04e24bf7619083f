#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/DevServer.h"
#include "support/TempHome.h"
#include "support/scenario/SyncEngine.h"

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

// A folder's tree as it is on disk, sorted by path, read with the harness's
// own code (independent of the engine's).
std::vector<TreeEntry> treeOf(const std::filesystem::path& folder);
// The lower-case hex MD5 of `bytes`, by the harness's own code.
std::string md5OfBytes(const std::string& bytes);

// The engine end to end, for scenario tests: a private HOME (and XDG
// folders), a sync folder in it, a real SQLite database, a coffer-devserver
// with its test-control interface, the real service client signed in as
// "alice" (tokens from the server's create-user, kept in memory) and the
// sync manager on all of them with the real local change detection
// (SyncEngine). The harness reads both trees with its own code and plays
// another device through the control interface.
//
// Per-item operations (transfers, structure operations) and planning are
// chosen by Options: a scenario that needs what is not installed records the
// plan's items instead (RecordingSyncOperations).
//
// Not thread-safe: create, use and destroy it on the test's main thread,
// which turns the main queue while a cycle runs.
class SyncScenario {
  public:
    // What the engine is built with; the folder, database and back end are
    // the scenario's own.
    using Options = EngineSetup;

    SyncScenario();
    explicit SyncScenario(Options options);
    ~SyncScenario();
    SyncScenario(const SyncScenario&) = delete;
    SyncScenario& operator=(const SyncScenario&) = delete;

    // Runs one full cycle on a worker while turning the main queue, and gives
    // the status it published.
    QNSyncStatus syncOnce();

    // Ends the engine (after its running cycles) and starts a new one on the
    // same folder, database and back end, as a restart of the agent would.
    void restartEngine();

    const std::filesystem::path& syncFolder() const { return folder_; }
    std::filesystem::path databaseFolder() const { return home_.dataHome() / "QNCofferSync"; }
    std::filesystem::path scratch() const { return home_.root(); }
    // What a separate engine (a test-only program) needs to run as alice here.
    EngineSetup setup() const;
    SyncEngine& engine() { return *engine_; }
    QNSyncManager& manager() { return engine_->manager(); }
    QNDatabaseManager& database() { return engine_->database(); }
    QNSettingsManager& settings() { return engine_->settings(); }
    DevServer& server() { return server_; }
    QNAPIService& service() { return engine_->service(); }
    RecordingSyncOperations& operations() { return engine_->operations(); }
    PlannerProbe& planner() { return engine_->planner(); }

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
    Options options_;
    std::shared_ptr<CurlTransport> transport_;  // the harness's own requests
    std::unique_ptr<SyncEngine> engine_;
};

}  // namespace qn::testing
