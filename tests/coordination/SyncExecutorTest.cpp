/*
 * Executes hand-built plans through QNSyncExecutor and checks what is started, in which order, and
 * what is reported. ExecutorFixture::run starts execute off the main queue and returns its
 * outcome. Operations passes the executor's calls on to a RecordingSyncOperations, whose log, gate
 * and in-flight count the tests read, while the fixture's callbacks add strings to one list. A
 * closed gate holds transfers until it is opened or a stop is requested, and run blocks its caller
 * meanwhile, so tests that close the gate start a second thread first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "coordination/QNSyncExecutor.h"
#include "platform/MainQueue.h"
#include "support/LogCapture.h"
#include "support/MainLoopPump.h"
#include "support/RecordingSyncOperations.h"
#include "support/TempHome.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// The executor's operations: recorded, with the progress reports kept.
class Operations final : public QNSyncOperations {
  public:
    // Public so that tests can work the gate and read the call log directly. Every override except
    // updateProgress only forwards to it.
    RecordingSyncOperations recorded;
    std::vector<std::pair<int64_t, int64_t>> progress;  // main thread only
    // Once set it stays set, so one check after the run covers all reports.
    bool progressOffMain = false;

    void createDeleteTask(const QNFileRecord& r) override { recorded.createDeleteTask(r); }
    void createDownloadTask(const CofferDocument& d, std::stop_token s) override {
        recorded.createDownloadTask(d, s);
    }
    void createUploadTask(const QNFileRecord& r, int n, std::stop_token s) override {
        recorded.createUploadTask(r, n, s);
    }
    void performLocalMove(const QNFileRecord& r, const CofferDocument& d,
                          const std::string& p) override {
        recorded.performLocalMove(r, d, p);
    }
    void performRemoteMove(const QNFileRecord& r, const std::optional<std::string>& p) override {
        recorded.performRemoteMove(r, p);
    }
    void performRemoteTrash(const QNFileRecord& r, bool t) override {
        recorded.performRemoteTrash(r, t);
    }
    void performRemoteRename(const QNFileRecord& r, const CofferDocument& d) override {
        recorded.performRemoteRename(r, d);
    }
    void presentQueuedConflicts() override { recorded.presentQueuedConflicts(); }
    void updateProgress(int64_t current, int64_t total) override {
        progressOffMain = progressOffMain || !qn::MainQueue::isMainThread();
        progress.emplace_back(current, total);
    }
};

// All records share one hash, so the path alone tells them apart in the recorded calls.
QNFileRecord record(const std::string& path) {
    QNFileRecord r;
    r.path = path;
    r.hash = "h";
    return r;
}

// The id falls back to the full path and then to "none": download("/a") gets the id "/a", while
// download(std::nullopt, "no-path") keeps "no-path" and has no path at all.
CofferDocument download(const std::optional<std::string>& fullPath, const std::string& id = "") {
    CofferDocument d;
    d.id = id.empty() ? fullPath.value_or("none") : id;
    d.fullPath = fullPath;
    return d;
}

// Members are initialised in declaration order, and the executor's initialiser reads lanes,
// operations and networkUp, so these three have to stay above it.
struct ExecutorFixture {
    explicit ExecutorFixture(int64_t lanes = 3) : lanes(lanes) {}

    int64_t lanes;
    // The fixture holds the owning reference. The executor does not keep its operations alive, as
    // ReturnsAtOnceWhenItsOperationsAreGone shows.
    std::shared_ptr<Operations> operations = std::make_shared<Operations>();
    std::atomic<bool> networkUp{true};
    // The same lane count fills the first two limits, so ExecutorFixture fx(1) makes transfers run
    // one after another and their start order predictable.
    QNSyncExecutor executor{QNSyncConstants(lanes, lanes, 50, 100, 1.0, 0, 0), operations,
                            [this] { return networkUp.load(); }};
    std::vector<std::string> callbacks;  // in call order
    std::vector<QNConflictEvent> conflictsHandedOver;
    std::atomic<bool> conflictsOffMain{false};
    std::stop_source stop;

    // The outcome, the plan and the callbacks are used by reference from the other thread, so this
    // must not return before execute has ended. The expectation around runOffMainQueue reports a
    // run that did not complete.
    QNExecutionOutcome run(const QNSyncPlan& plan) {
        QNExecutionOutcome outcome{};
        // Designated initialisers have to follow the order in which Callbacks declares its
        // members.
        const QNSyncExecutor::Callbacks cb{
            .setPendingConflicts =
                [this](const std::vector<QNConflictEvent>& list, int64_t count) {
                    conflictsOffMain = conflictsOffMain || !qn::MainQueue::isMainThread();
                    conflictsHandedOver = list;
                    callbacks.push_back("pendingConflicts " + std::to_string(count));
                },
            .setPendingFilesCount =
                [this](int64_t count, double fraction) {
                    // std::to_string prints a double with six decimals, which is why the expected
                    // strings read "pendingFiles 8 0.000000".
                    callbacks.push_back("pendingFiles " + std::to_string(count) + " " +
                                        std::to_string(fraction));
                },
            .setTaskGroupActive =
                [this](bool on) { callbacks.push_back(on ? "groupActive" : "groupInactive"); },
            .finishSyncCycle = [this] { callbacks.push_back("finish"); },
        };
        EXPECT_TRUE(
            runOffMainQueue([&] { outcome = executor.execute(plan, cb, stop.get_token()); }));
        return outcome;
    }
};

}  // namespace

// Even with no work, the queued conflicts are presented and the cycle is finished. Without
// transfers there is no pending count and no task group callback.
TEST(SyncExecutor, AnEmptyPlanResolvesConflictsAndFinishes) {
    ExecutorFixture fx;
    LogCapture log;
    EXPECT_EQ(fx.run(QNSyncPlan{}), QNExecutionOutcome::finished);
    EXPECT_EQ(fx.operations->recorded.calls(), std::vector<std::string>{"conflicts"});
    EXPECT_EQ(fx.callbacks, std::vector<std::string>{"finish"});
    EXPECT_TRUE(
        log.contains("[INFO] Executing sync plan: 0 downloads, 0 uploads, 0 deletions, 0 "
                     "conflicts, 0 renames, 0 local moves, 0 remote moves, 0 trash ops"));
}

TEST(SyncExecutor, StructureOperationsRunInTheirFixedOrderWithoutAPendingCount) {
    ExecutorFixture fx;
    QNSyncPlan plan;
    // The lists are filled in the reverse of the expected order, so the sequence checked below
    // comes from the executor and not from the way the plan was built.
    plan.remoteRenames.push_back({record("/s/rename"), download("/rename")});
    plan.remoteTrash.push_back({record("/s/trash"), true});
    plan.remoteMoves.push_back({record("/s/rmove"), "parent"});
    plan.localMoves.push_back({record("/s/lmove"), download("/x"), "/s/moved"});
    plan.deletions = {record("/s/d1"), record("/s/d2")};
    LogCapture log;
    fx.run(plan);
    EXPECT_EQ(
        fx.operations->recorded.calls(),
        (std::vector<std::string>{"delete:/s/d1", "delete:/s/d2", "localMove:/s/lmove->/s/moved",
                                  "remoteMove:/s/rmove", "remoteTrash:/s/trash",
                                  "remoteRename:/s/rename", "conflicts"}));
    EXPECT_TRUE(log.contains("[INFO] Completed 2 cloud deletions"));

    // A second fixture is needed because calls and callbacks pile up over runs. Two deletions
    // without a transfer must produce neither a pendingFiles nor a group callback.
    ExecutorFixture onlyDeletions;
    QNSyncPlan deletions;
    deletions.deletions = {record("/s/d1"), record("/s/d2")};
    onlyDeletions.run(deletions);
    EXPECT_EQ(onlyDeletions.callbacks, std::vector<std::string>{"finish"});
}

TEST(SyncExecutor, ConflictsAreHandedOverOnTheMainQueueBeforeTheirResolution) {
    ExecutorFixture fx;
    QNSyncPlan plan;
    plan.conflicts.emplace_back(record("/s/c"), download("/c"), QNConflictType::versionConflict);
    LogCapture log;
    fx.run(plan);
    EXPECT_EQ(fx.callbacks, (std::vector<std::string>{"pendingConflicts 1", "finish"}));
    // execute itself runs off the main queue, so this holds only if the executor moves the
    // callback over to the main thread.
    EXPECT_FALSE(fx.conflictsOffMain);
    // Asserted rather than expected, since the next line indexes the list.
    ASSERT_EQ(fx.conflictsHandedOver.size(), 1u);
    EXPECT_EQ(fx.conflictsHandedOver[0].id, plan.conflicts[0].id);
    EXPECT_EQ(fx.operations->recorded.calls(), std::vector<std::string>{"conflicts"});
    EXPECT_TRUE(
        log.contains("[WARNING] Found 1 conflicts - queuing for resolution after sync work"));
}

TEST(SyncExecutor, DownloadsRunThreeAtATimeAndAllFinishBeforeAnyUpload) {
    ExecutorFixture fx;
    QNSyncPlan plan;
    for (int i = 0; i < 7; ++i)
        plan.downloads.push_back(download("/d" + std::to_string(i)));
    plan.uploads.push_back(record("/gone/u"));
    // Closed before the run, so that the first downloads stay in flight and the lane limit can be
    // observed.
    fx.operations->recorded.closeGate();
    std::vector<std::string> seenWhileHeld;
    // run blocks this thread, so another one has to wait for three held downloads, copy the log
    // and then open the gate. Without it the run would never get past the held downloads.
    std::thread opener([&] {
        fx.operations->recorded.waitForInFlight(3);
        seenWhileHeld = fx.operations->recorded.calls();
        fx.operations->recorded.openGate();
    });
    fx.run(plan);
    // Joined before seenWhileHeld is read, as the other thread writes it.
    opener.join();
    EXPECT_EQ(seenWhileHeld.size(), 3u) << "a fourth download started while three ran";
    // The copied log shows one moment only; this maximum covers the whole run.
    EXPECT_EQ(fx.operations->recorded.maxInFlight(), 3);
    const auto calls = fx.operations->recorded.calls();
    // Seven downloads take places 0 to 6, the upload place 7 and the conflicts call place 8. The
    // pending count is 7 + 1 = 8, since conflicts are not transfers.
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[7], "upload:/gone/u") << "an upload started before the downloads ended";
    EXPECT_EQ(fx.callbacks, (std::vector<std::string>{"pendingFiles 8 0.000000", "groupActive",
                                                      "groupInactive", "finish"}));
}

TEST(SyncExecutor, TransfersAreOrderedShallowFirstAndFoldersBeforeTheirContents) {
    TempHome home;
    const fs::path parent = home.root() / "p";
    const fs::path sub = parent / "sub";
    fs::create_directories(sub);
    ExecutorFixture fx(1);  // one lane: the start order is the order
    QNSyncPlan plan;
    // Only p and p/sub exist on disk. The other two paths are not there, so they cannot be
    // recognised as folders and are uploaded with the files.
    plan.uploads = {record(sub.string()), record(parent.string()), record((sub / "f.txt").string()),
                    record((parent / "gone").string())};
    plan.downloads = {download("/bb"), download("/aa"), download(std::nullopt, "no-path"),
                      download("/c")};
    fx.run(plan);
    // A document without a path comes first and is logged by its id. The shorter "/c" then
    // overtakes "/bb" and "/aa", which are equally long and keep their order from the plan.
    EXPECT_EQ(fx.operations->recorded.callsOf("download"),
              (std::vector<std::string>{"#no-path", "/c", "/bb", "/aa"}));
    // Folders one at a time, shortest first; then the files (a vanished path among them).
    const auto uploads = fx.operations->recorded.callsOf("upload");
    ASSERT_EQ(uploads.size(), 4u);
    EXPECT_EQ(uploads[0], parent.string());
    EXPECT_EQ(uploads[1], sub.string());
    // Compared as a set because the order of the two files among themselves is not fixed here.
    EXPECT_EQ(std::set<std::string>(uploads.begin() + 2, uploads.end()),
              (std::set<std::string>{(sub / "f.txt").string(), (parent / "gone").string()}));
}

TEST(SyncExecutor, ProgressCountsFinishedTransfersAgainstAllWork) {
    ExecutorFixture fx;
    QNSyncPlan plan;
    plan.downloads = {download("/a"), download("/b")};
    plan.uploads = {record("/nowhere/u")};
    plan.remoteRenames.push_back({record("/s/r"), download("/r")});
    fx.run(plan);
    // A set, because the downloads run side by side and the order of their reports is not checked.
    std::set<int64_t> currents;
    for (const auto& [current, total] : fx.operations->progress) {
        // Two downloads, one upload and one rename make 4. The rename counts towards the total but
        // sends no report of its own, so the current values end at 3.
        EXPECT_EQ(total, 4);
        currents.insert(current);
    }
    EXPECT_EQ(currents, (std::set<int64_t>{1, 2, 3}));
    EXPECT_FALSE(fx.operations->progressOffMain);
}

TEST(SyncExecutor, ACancelledCycleStartsNoFurtherTransferButStillEnds) {
    ExecutorFixture fx;
    QNSyncPlan plan;
    for (int i = 0; i < 5; ++i)
        plan.downloads.push_back(download("/d" + std::to_string(i)));
    plan.uploads = {record("/nowhere/u")};
    fx.operations->recorded.closeGate();
    // Three of the five downloads fill the lanes and are held. The stop ends them, and the other
    // two and the upload must never start.
    std::thread canceller([&] {
        fx.operations->recorded.waitForInFlight(3);
        fx.stop.request_stop();  // the held downloads end through their stop token
    });
    EXPECT_EQ(fx.run(plan), QNExecutionOutcome::cancelled);
    canceller.join();
    EXPECT_EQ(fx.operations->recorded.callsOf("download").size(), 3u);
    EXPECT_TRUE(fx.operations->recorded.callsOf("upload").empty());
    // Cancelling skips transfers only: conflicts are still presented and the cycle still finishes.
    EXPECT_EQ(fx.operations->recorded.calls().back(), "conflicts");
    EXPECT_EQ(fx.callbacks.back(), "finish");
}

TEST(SyncExecutor, NoTransferStartsWhenTheNetworkIsGoneAtTheRecheck) {
    ExecutorFixture fx;
    // Down from the beginning, yet the deletion still runs, because the network is checked only
    // before the transfers.
    fx.networkUp = false;
    QNSyncPlan plan;
    plan.deletions = {record("/s/d")};
    plan.downloads = {download("/a")};
    LogCapture log;
    EXPECT_EQ(fx.run(plan), QNExecutionOutcome::networkLost);
    EXPECT_EQ(fx.operations->recorded.calls(), std::vector<std::string>{"delete:/s/d"});
    // The pending count has already been reported when the check fails. After that there is no
    // group, no conflict presentation and no finish, unlike after a cancellation.
    EXPECT_EQ(fx.callbacks, std::vector<std::string>{"pendingFiles 1 0.000000"});
    EXPECT_TRUE(log.contains(
        "[WARNING] Network lost before file transfers. Aborting sync plan execution."));
}

TEST(SyncExecutor, ReturnsAtOnceWhenItsOperationsAreGone) {
    auto operations = std::make_shared<Operations>();
    QNSyncExecutor executor{QNSyncConstants(3, 3, 50, 100, 1.0, 0, 0), operations,
                            [] { return true; }};
    // Drops the only owning reference, leaving the executor without operations.
    operations.reset();
    LogCapture log;
    QNSyncPlan plan;
    plan.downloads = {download("/a")};
    // Called directly with empty callbacks and an empty stop token, which works because execute
    // returns before it needs them. Not even the plan summary is logged.
    EXPECT_EQ(executor.execute(plan, {}, {}), QNExecutionOutcome::abandoned);
    EXPECT_TRUE(log.lines().empty());
}
