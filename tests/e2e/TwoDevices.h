#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FullEngine.h"
#include "support/scenario/SyncEngine.h"
#include "support/scenario/SyncScenario.h"

namespace qn::testing {

// One device of a two-device scenario: its sync folder, its own database,
// settings and secrets, its desktop trash, and its engine with every part
// installed (transfers, structure operations, rename pass).
class Device {
  public:
    Device(std::string name, EngineSetup setup, std::filesystem::path trash,
           std::shared_ptr<LaterClock> clock, std::chrono::milliseconds pauseCap);

    const std::string& name() const { return name_; }
    SyncEngine& engine() { return *engine_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& trash() const { return trash_; }
    std::filesystem::path path(const std::string& relative) const { return folder_ / relative; }
    // The sync folder as it is on disk, sorted by path.
    std::vector<TreeEntry> tree() const;
    // The contents of every file thrown into the desktop trash.
    std::vector<std::string> trashedContents() const;
    // One full cycle; gives the status it published.
    QNSyncStatus sync();
    // One full cycle from a thread of the other device's engine (an action
    // armed on its seam), while the test's thread turns the main queue.
    void syncFromOtherEngine();
    // The seam in front of this device's requests: another device's actions
    // run between two of them.
    InterposedService& seam() { return engine_->seam(); }

  private:
    std::string name_;
    std::filesystem::path folder_;
    std::filesystem::path trash_;
    std::unique_ptr<SyncEngine> engine_;
};

// Two computers signed in to the same account of one coffer-devserver, both
// in two-way mode unless told otherwise: device A and device B, each with a
// store, folder, trash and tokens of its own. The cycles run one after the
// other (sync A, then B) or at once (both on workers while the main queue
// turns); the harness reads both folders and the cloud with its own code.
//
// Not thread-safe: create, use and destroy it on the test's main thread.
class TwoDevices {
  public:
    explicit TwoDevices(QNConflictPolicy policy = QNConflictPolicy::keepNewest,
                        SyncScenario::Options options = {},
                        std::chrono::milliseconds pauseCap = std::chrono::milliseconds(0));
    ~TwoDevices();

    Device& a() { return *a_; }
    Device& b() { return *b_; }
    SyncScenario& cloud() { return *scenario_; }

    // Moves the engines' clock on, as the time between cycles would.
    void later(std::chrono::seconds by = std::chrono::seconds(30));
    // The engines' clock.
    std::shared_ptr<qn::Clock> clock() const { return clock_; }
    // The user of `device` deletes the item at `relative` (with all below it)
    // and confirms it in the agent's question, "Delete the cloud copy" on.
    void deleteConfirmed(Device& device, const std::string& relative);
    // Both cycles at the same time; true when both ended within 5 minutes.
    bool syncTogether();
    // Cycles of A then B, later each time, until a round leaves both folders
    // and the cloud as they were and both folders equal the cloud, at most
    // `rounds` rounds. True when it settled so.
    bool settle(int rounds = 6);
    // Both folders equal the cloud.
    bool agree();

    // Every file's content found anywhere a user could find it: both folders,
    // both desktop trashes and the cloud.
    std::set<std::string> everyContent();

  private:
    std::shared_ptr<LaterClock> clock_ = std::make_shared<LaterClock>();
    std::unique_ptr<SyncScenario> scenario_;
    std::unique_ptr<Device> a_;
    std::unique_ptr<Device> b_;
};

}  // namespace qn::testing
