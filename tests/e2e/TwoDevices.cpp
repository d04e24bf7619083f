/*
 * Runs two complete engines against one scenario's back end and lets tests drive them in turn, at
 * once, or one inside the other's cycle. Each device has its own folder, database folder and
 * trash, while both share the scenario and one clock. The engine's transfer and structure
 * operations are replaced before it is built, so that what they throw away lands in the device's
 * trash. After the changes, a test settles the devices, then compares their trees with the cloud's
 * or gathers content hashes to see that nothing was lost.
 */
#include "TwoDevices.h"

#include <thread>

#include "FullEngine.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "platform/Tasks.h"
#include "structure_ops/QNStructureOps.h"
#include "support/MainLoopPump.h"
#include "transfers/QNTransfers.h"

namespace fs = std::filesystem;

namespace qn::testing {

namespace {

// Every part of the engine, throwing away into `trash`, on `clock`, its
// transfers pausing at most `pauseCap`.
void equip(EngineSetup& setup, const fs::path& trash, std::shared_ptr<LaterClock> clock,
           std::chrono::milliseconds pauseCap) {
    const QNTrashFunction throwAway = [trash](const fs::path& item) {
        return throwInto(trash, item);
    };
    // The lambdas capture by value because they are stored in the setup and outlive this
    // function's parameters.
    setup.customise = [throwAway, clock, pauseCap](QNSyncManagerDependencies& deps) {
        deps.clock = clock;
        deps.transferOperations = [throwAway, pauseCap](QNSyncManagerView& view) {
            QNTransferContext context = QNTransfers::create(view)->context();
            context.trash = throwAway;
            // Shortens long waits only: with a cap of 1000 ms, a 4 s pause sleeps 1 s and a 200 ms
            // pause stays as it is. The stop token is passed on, so a stop request still reaches
            // the sleep.
            context.sleeper = [pauseCap](std::chrono::nanoseconds pause,
                                         const std::stop_token& stop) {
                return qn::sleepFor(std::min<std::chrono::nanoseconds>(pause, pauseCap), stop);
            };
            return std::make_shared<QNTransfers>(std::move(context));
        };
        deps.structureOperations = [throwAway](QNSyncManagerView& view) {
            return QNStructureOps::create(view, throwAway);
        };
        deps.renamePass = [](QNSyncManagerView& view) { return QNStructureOps::create(view); };
    };
}

}  // namespace

Device::Device(std::string name, EngineSetup setup, fs::path trash,
               std::shared_ptr<LaterClock> clock, std::chrono::milliseconds pauseCap)
    : name_(std::move(name)), folder_(setup.syncFolder), trash_(std::move(trash)) {
    fs::create_directories(folder_);
    fs::create_directories(setup.databaseFolder);
    // Must come before the setup is moved into the engine. It takes the member trash_, since the
    // parameter has already been moved from.
    equip(setup, trash_, std::move(clock), pauseCap);
    engine_ = std::make_unique<SyncEngine>(std::move(setup));
}

std::vector<TreeEntry> Device::tree() const {
    return treeOf(folder_);
}

std::vector<std::string> Device::trashedContents() const {
    std::vector<std::string> md5s;
    for (const auto& entry : treeOf(trash_))
        if (!entry.folder)
            md5s.push_back(entry.md5);
    return md5s;
}

QNSyncStatus Device::sync() {
    return engine_->syncOnce();
}

// Calls the manager directly instead of going through syncOnce, so a test can run this device's
// cycle from inside a request of the other's.
void Device::syncFromOtherEngine() {
    engine_->manager().performSync();
}

TwoDevices::TwoDevices(QNConflictPolicy policy, SyncScenario::Options options,
                       std::chrono::milliseconds pauseCap)
    : scenario_(std::make_unique<SyncScenario>(options)) {
    const auto device = [&](const std::string& name) {
        EngineSetup setup = scenario_->setup();
        const fs::path home = scenario_->scratch() / ("device" + name);
        setup.syncFolder = home / "Coffer";
        setup.databaseFolder = home / "QNCofferSync";
        auto made = std::make_unique<Device>(name, setup, home / "trash", clock_, pauseCap);
        made->engine().settings().setConflictPolicy(policy);
        return made;
    };
    a_ = device("A");
    b_ = device("B");
}

// The engines go first, because members are destroyed only after this body and both engines still
// use the scenario.
TwoDevices::~TwoDevices() {
    b_.reset();
    a_.reset();
}

void TwoDevices::later(std::chrono::seconds by) {
    clock_->advance(by);
}

// The records are collected and confirmed before the files go, so the consent is already there
// when a cycle finds them missing.
void TwoDevices::deleteConfirmed(Device& device, const std::string& relative) {
    device.engine().settings().setDeleteServerCopy(true);
    const std::string top = device.path(relative).string();
    std::vector<QNFileRecord> asked;
    for (auto& record : device.engine().database().getAllFiles()) {
        // The added slash keeps siblings out: "box" takes "box/report.txt" but not
        // "box2/report.txt".
        if (record.path == top || record.path.starts_with(top + "/"))
            asked.push_back(std::move(record));
    }
    // Planning reads the consent on the system clock.
    QNAuthorizedDeletes(device.engine().settings().defaults(), qn::Clock::system())
        .confirm(asked, QNDeletionEffect::cloudTrash);
    fs::remove_all(device.path(relative));
}

// The clock moves once for both cycles. One runs on its own thread, and the join makes the call
// wait for both.
bool TwoDevices::syncTogether() {
    later();
    return runOffMainQueue(
        [this] {
            std::thread first([this] { a_->engine().manager().performSync(); });
            b_->engine().manager().performSync();
            first.join();
        },
        std::chrono::minutes(5));
}

bool TwoDevices::agree() {
    const auto cloud = scenario_->remoteTree();
    return a_->tree() == cloud && b_->tree() == cloud;
}

// Needs a round that changes no tree and ends in agreement: unchanged trees alone could be a
// lasting difference. If round 1 still moves a file, round 2 is the earliest success. A syncs
// first, so a change B uploads can reach A only in the next round.
bool TwoDevices::settle(int rounds) {
    for (int round = 0; round < rounds; ++round) {
        const auto before = std::make_tuple(a_->tree(), b_->tree(), scenario_->remoteTree());
        later();
        a_->sync();
        later();
        b_->sync();
        const auto after = std::make_tuple(a_->tree(), b_->tree(), scenario_->remoteTree());
        if (before == after && agree())
            return true;
    }
    return false;
}

// Holds hashes without names or places, so a conflict's loser counts as kept even if it is only in
// a device's trash.
std::set<std::string> TwoDevices::everyContent() {
    std::set<std::string> md5s;
    for (const auto& tree : {a_->tree(), b_->tree(), scenario_->remoteTree()})
        for (const auto& entry : tree)
            if (!entry.folder)
                md5s.insert(entry.md5);
    for (Device* device : {a_.get(), b_.get()})
        for (const auto& md5 : device->trashedContents())
            md5s.insert(md5);
    return md5s;
}

}  // namespace qn::testing
