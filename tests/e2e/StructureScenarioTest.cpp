// Scenarios of moves, renames, trash and conflicts on the whole engine
// (planning, transfers, structure operations) against the local back end.
// The desktop trash is a folder of the scenario's temporary home, and a
// sentinel folder beside the sync folder must never change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>

#include "FullEngine.h"
#include "platform/Dates.h"
#include "structure_ops/QNStructureOps.h"
#include "support/TempHome.h"
#include "support/scenario/Sentinel.h"
#include "support/scenario/SyncScenario.h"
#include "transfers/QNTransfers.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// The desktop trash of a scenario: a folder of its temporary home, known
// only once the scenario exists.
QNTrashFunction trashIn(std::function<fs::path()> folder) {
    // The folder function is called at each throw, not while this closure is built, so the path
    // comes from the scenario that is current at that moment.
    return [folder](const fs::path& item) { return throwInto(folder(), item); };
}

// Holds one scenario at a time: start() builds it, sync() runs a cycle and TearDown() checks the
// sentinel. Apart from trash(), the path accessors dereference their pointers unchecked, so a test
// has to call start() first.
class StructureScenario : public ::testing::Test {
  protected:
    // The engine with every part installed, trashing into trash().
    void start(QNConflictPolicy policy = QNConflictPolicy::keepNewest) {
        SyncScenario::Options options;
        options.customise = [this](QNSyncManagerDependencies& deps) {
            // The engine shares the fixture's clock, which sync() moves forward. Since the clock
            // belongs to the fixture, it keeps its time when a test drops one scenario and starts
            // the next.
            deps.clock = clock_;
            // Captures the fixture and not a path: scenario_ is assigned only after the
            // SyncScenario constructor returns, so a path read during construction could still be
            // empty.
            const auto bin = [this] { return trash(); };
            deps.transferOperations = [bin](QNSyncManagerView& view) {
                // The object made by create() serves to supply a filled context. It is copied into
                // a local value, its trash is replaced, and the QNTransfers really used is built
                // from it, with the rest as create() set it.
                QNTransferContext context = QNTransfers::create(view)->context();
                context.trash = trashIn(bin);
                return std::make_shared<QNTransfers>(std::move(context));
            };
            deps.structureOperations = [bin](QNSyncManagerView& view) {
                return QNStructureOps::create(view, trashIn(bin));
            };
            // The rename pass gets a QNStructureOps of its own with the same trash rule, so
            // whatever either one throws away ends up where trashed() looks.
            deps.renamePass = [bin](QNSyncManagerView& view) {
                return QNStructureOps::create(view, trashIn(bin));
            };
        };
        scenario_ = std::make_unique<SyncScenario>(std::move(options));
        scenario().settings().setConflictPolicy(policy);
        // Must follow the assignment of scenario_, because folder() reads it. A second start()
        // replaces the sentinel of the earlier scenario.
        sentinel_.emplace(folder());
    }
    void TearDown() override {
        // A test that ended before start() has no sentinel either, and dereferencing the empty
        // optional would be undefined.
        if (!scenario_)
            return;
        sentinel_->expectUntouched();
    }

    SyncScenario& scenario() { return *scenario_; }
    fs::path folder() { return scenario().syncFolder(); }
    fs::path trash() { return scenario_ ? scenario().scratch() / "trash" : fs::path(); }
    fs::path sentinel() { return sentinel_->folder(); }
    // One cycle, a while after the one before.
    void sync() {
        // Moves the engine's clock and not the system's, so waits shorter than 30 seconds on that
        // clock have run out by this cycle. Times made by isoIn() still follow the system clock.
        clock_->advance(std::chrono::seconds(30));
        EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    }

    // The names in the trash with their contents.
    std::map<std::string, std::string> trashed() {
        // A trash folder that does not exist yet gives an empty map, so a scenario that threw
        // nothing away compares equal to {}.
        std::map<std::string, std::string> out;
        if (fs::exists(trash()))
            for (const auto& entry : fs::directory_iterator(trash()))
                out[entry.path().filename().string()] = readFile(entry.path());
        return out;
    }

    // Declared before scenario_ and therefore destroyed after it.
    std::shared_ptr<LaterClock> clock_ = std::make_shared<LaterClock>();
    std::unique_ptr<SyncScenario> scenario_;
    std::optional<Sentinel> sentinel_;
};

// The offset is signed: hours(-1) gives a time one hour ago. It counts from the moment of the
// call, so a cloud time meant to be relative to a local edit has to be made right after that edit.
std::string isoIn(std::chrono::hours fromNow) {
    return qn::dates::formatIso8601(std::chrono::system_clock::now() + fromNow);
}

TEST_F(StructureScenario, AFileEditedOnBothSidesEndsWithTheWinnerAndKeepsTheLoser) {
    struct Case {
        QNConflictPolicy policy;
        std::chrono::hours cloudTime;  // of the cloud edit, from the local edit
        std::string winner;
        std::map<std::string, std::string> trash;
        std::set<std::string> files;  // the folder afterwards
    };
    const std::chrono::hours later(1), earlier(-1);
    // The first two rows differ in the cloud time alone. At +1 h the cloud edit is newer and the
    // local text is trashed as a.txt; at -1 h the local edit stays and the cloud text is trashed
    // as "a - 2.txt". The keepLocal row has the later cloud time, with which keepNewest picks the
    // cloud, so its local winner has to come from the policy.
    const Case cases[] = {
        {QNConflictPolicy::keepNewest, later, "cloud edit", {{"a.txt", "local edit"}}, {"/a.txt"}},
        {QNConflictPolicy::keepNewest,
         earlier,
         "local edit",
         {{"a - 2.txt", "cloud edit"}},
         {"/a.txt"}},
        {QNConflictPolicy::keepCloud, later, "cloud edit", {{"a.txt", "local edit"}}, {"/a.txt"}},
        {QNConflictPolicy::keepLocal,
         later,
         "local edit",
         {{"a - 2.txt", "cloud edit"}},
         {"/a.txt"}},
        {QNConflictPolicy::keepBoth, later, "cloud edit", {}, {"/a - 2.txt", "/a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(qn::rawValue(c.policy)));
        // Ends the previous case's scenario before the next is built. Without this, start() would
        // construct the new one while the old one still exists, since the pointer is replaced only
        // afterwards.
        scenario_.reset();
        start(c.policy);
        const std::string id = scenario().plantFile("a.txt", "original");
        sync();
        // The conflict needs a version both sides have agreed on; without it the next write would
        // create a new file instead of editing a synced one.
        ASSERT_EQ(readFile(folder() / "a.txt"), "original");

        // No cycle runs between this write and the cloud change below, so the next one finds that
        // both sides have left "original".
        writeFile(folder() / "a.txt", "local edit");
        // A cloud time without fractions, an hour after or before the local edit.
        scenario().changeItem(id, {{"content", "cloud edit"}, {"updatedAt", isoIn(c.cloudTime)}});
        sync();
        sync();  // the keep-both copy travels up

        EXPECT_EQ(readFile(folder() / "a.txt"), c.winner);
        EXPECT_EQ(trashed(), c.trash);
        std::set<std::string> local;
        for (const auto& entry : scenario().localTree())
            local.insert(entry.path);
        EXPECT_EQ(local, c.files);
        // The set above was read from the local tree alone; this shows that the cloud ended up the
        // same.
        EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
        if (c.policy == QNConflictPolicy::keepBoth) {
            EXPECT_EQ(readFile(folder() / "a - 2.txt"), "local edit");
        }
    }
}

// Both sides have a Shared folder before the first cycle, each with a file the other lacks.
// keepLocal may decide which version of an item wins, but must not be taken as leave to remove
// what exists only in the cloud.
TEST_F(StructureScenario, AFolderMeetingAProjectUnderKeepLocalDeletesNothingInTheCloud) {
    start(QNConflictPolicy::keepLocal);
    const std::string project = scenario().plantFolder("Shared");
    scenario().plantFile("from another device.txt", "only in the cloud", project);
    writeFile(folder() / "Shared/from here.txt", "only here");

    sync();
    sync();

    EXPECT_EQ(readFile(folder() / "Shared/from another device.txt"), "only in the cloud");
    EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
    // Equal trees could also come from deleting documents and uploading them again, so the delete
    // requests are counted too.
    for (const char* deletion :
         {"DELETE /api/coffer/documents/{id}", "DELETE /api/coffer/projects/{id}"})
        EXPECT_EQ(scenario().requestCount(deletion), 0) << deletion;
}

TEST_F(StructureScenario, ACloudMoveOfABigFolderIsOneLocalRenameWithoutDownloads) {
    start();
    const std::string big = scenario().plantFolder("Big");
    const std::string destination = scenario().plantFolder("Destination");
    for (int i = 0; i < 1000; ++i)
        scenario().plantFile("file " + std::to_string(i) + ".txt", "x" + std::to_string(i), big);
    sync();
    struct stat before {};
    ASSERT_EQ(::stat((folder() / "Big").c_str(), &before), 0);
    // The first sync downloaded the thousand files. Clearing the counters here makes the zero
    // expected below speak of the move alone.
    scenario().control("DELETE", "/control/counters");

    // Only the parent of the folder changes. Nothing is reported for the files inside, so the
    // engine has to work out their new paths itself.
    scenario().changeItem(big, {{"parentId", destination}});
    sync();

    struct stat after {};
    ASSERT_EQ(::stat((folder() / "Destination/Big").c_str(), &after), 0);
    // A rename within one file system keeps the inode, while a second folder built beside the old
    // one would have a number of its own.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the folder itself moved";
    EXPECT_FALSE(fs::exists(folder() / "Big"));
    EXPECT_EQ(readFile(folder() / "Destination/Big/file 999.txt"), "x999");
    EXPECT_EQ(scenario().requestCount("GET /api/coffer/documents/{id}/download"), 0);
    // The records of the contents have to move with the folder: file 7 must be found under its new
    // path, still linked to its document, and no longer under the old path.
    const auto child = scenario().database().getFileRecordByPath(
        (folder() / "Destination/Big/file 7.txt").string());
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->remoteId);
    EXPECT_FALSE(scenario().database().getFileRecordByPath((folder() / "Big/file 7.txt").string()));
    EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
}

TEST_F(StructureScenario, LocalRenamesAndMovesReachTheCloudInOneCycle) {
    start();
    scenario().plantFolder("F");
    for (const char* name : {"rename.txt", "move.txt", "both.txt", "new folder.txt"})
        scenario().plantFile(name, std::string("contents of ") + name);
    sync();
    // The renames below need F as a destination and would throw if the first sync had not brought
    // it down.
    ASSERT_TRUE(fs::exists(folder() / "F"));
    scenario().control("DELETE", "/control/counters");

    fs::rename(folder() / "rename.txt", folder() / "renamed.txt");
    fs::rename(folder() / "move.txt", folder() / "F/move.txt");
    fs::rename(folder() / "both.txt", folder() / "F/both moved.txt");
    // New is unknown to the cloud, so within the single cycle it has to be created there before
    // the file can be placed in it.
    fs::create_directories(folder() / "New");
    fs::rename(folder() / "new folder.txt", folder() / "New/new folder.txt");
    sync();

    EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
    EXPECT_EQ(scenario().requestCount("POST /api/coffer/documents"), 0)
        << "moved, not uploaded again";
    EXPECT_EQ(readFile(folder() / "F/both moved.txt"), "contents of both.txt");
}

TEST_F(StructureScenario, CloudRenamesAndMovesAreAppliedLocallyWithoutDownloads) {
    start();
    const std::string target = scenario().plantFolder("Target");
    const std::string renamed = scenario().plantFile("rename.txt", "1");
    const std::string moved = scenario().plantFile("move.txt", "2");
    const std::string both = scenario().plantFile("both.txt", "3");
    const std::string lettercase = scenario().plantFile("case.txt", "4");
    const std::string folderId = scenario().plantFolder("Folder");
    scenario().plantFile("child.txt", "5", folderId);
    sync();
    // Reports a failed stat as a non-fatal failure and then returns 0 from the zeroed struct.
    // ASSERT_EQ cannot be used here because it returns without a value.
    auto inode = [&](const std::string& relative) {
        struct stat st {};
        EXPECT_EQ(::stat((folder() / relative).c_str(), &st), 0) << relative;
        return st.st_ino;
    };
    const std::map<std::string, ino_t> before = {
        {"rename.txt", inode("rename.txt")}, {"move.txt", inode("move.txt")},
        {"both.txt", inode("both.txt")},     {"case.txt", inode("case.txt")},
        {"Folder", inode("Folder")},
    };
    scenario().control("DELETE", "/control/counters");

    scenario().changeItem(renamed, {{"name", "renamed.txt"}});
    scenario().changeItem(moved, {{"parentId", target}});
    scenario().changeItem(both, {{"parentId", target}, {"name", "both moved.txt"}});
    // Old and new name differ in letter case alone, so a comparison that ignores case would see
    // nothing to do.
    scenario().changeItem(lettercase, {{"name", "Case.txt"}});
    scenario().changeItem(folderId, {{"name", "Renamed folder"}});
    sync();

    const std::map<std::string, std::string> after = {
        {"rename.txt", "renamed.txt"},         {"move.txt", "Target/move.txt"},
        {"both.txt", "Target/both moved.txt"}, {"case.txt", "Case.txt"},
        {"Folder", "Renamed folder"},
    };
    // at() throws for a name that has no inode in the first map, so both maps need the same keys.
    for (const auto& [old, now] : after)
        EXPECT_EQ(inode(now), before.at(old)) << old << " -> " << now << " moved, not fetched";
    EXPECT_EQ(readFile(folder() / "Renamed folder/child.txt"), "5");
    // The child was not changed in the cloud itself; its record has to follow the renamed folder.
    EXPECT_TRUE(scenario().database().getFileRecordByPath(
        (folder() / "Renamed folder/child.txt").string()));
    EXPECT_EQ(scenario().requestCount("GET /api/coffer/documents/{id}/download"), 0);
    EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
}

TEST_F(StructureScenario, LocalFolderAndLetterCaseRenamesReachTheCloud) {
    start();
    const std::string folderId = scenario().plantFolder("Folder");
    scenario().plantFile("child.txt", "child", folderId);
    scenario().plantFile("case.txt", "case");
    sync();
    scenario().control("DELETE", "/control/counters");

    fs::rename(folder() / "Folder", folder() / "Renamed folder");
    fs::rename(folder() / "case.txt", folder() / "Case.txt");
    sync();

    EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
    EXPECT_EQ(scenario().requestCount("POST /api/coffer/documents"), 0) << "renamed, not uploaded";
    // A rename mistaken for a missing file could bring the old name down again, which would show
    // up here as a download.
    EXPECT_EQ(scenario().requestCount("GET /api/coffer/documents/{id}/download"), 0);
}

TEST_F(StructureScenario, AnItemTrashedAndRestoredOnAnotherDeviceLeavesAndComesBack) {
    start();
    const std::string id = scenario().plantFile("t.txt", "kept");
    scenario().plantFile("stays.txt", "an empty listing would hold deletions back");
    sync();
    ASSERT_EQ(readFile(folder() / "t.txt"), "kept");

    scenario().changeItem(id, {{"trashed", true}});
    sync();
    EXPECT_FALSE(fs::exists(folder() / "t.txt"));
    EXPECT_EQ(trashed(), (std::map<std::string, std::string>{{"t.txt", "kept"}}));

    // The document has already been fetched once, so its return must not be skipped as something
    // this device already has.
    scenario().changeItem(id, {{"trashed", false}});
    sync();
    EXPECT_EQ(readFile(folder() / "t.txt"), "kept");
    EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
}

TEST_F(StructureScenario, HostileCloudRenamesMoveNothingOutOfTheFolder) {
    start();
    // None of these is a plain file name: they hold separators, are empty or name a directory by
    // dots. Joined to the folder, "../x" would land beside it and "a/b" in a new folder a.
    const std::vector<std::string> names = {"../x", "a/b", ".", "", "..", "../sentinel"};
    std::vector<std::string> ids;
    for (size_t i = 0; i < names.size(); ++i)
        ids.push_back(scenario().plantFile(std::to_string(i) + ".txt", std::to_string(i)));
    const std::string project = scenario().plantFolder("F");
    scenario().plantFile("inside.txt", "inside", project);
    sync();
    const auto before = scenario().localTree();

    for (size_t i = 0; i < names.size(); ++i)
        scenario().changeItem(ids[i], {{"name", names[i]}});
    // The same test for a folder, where following the name would take inside.txt out along with
    // it.
    scenario().changeItem(project, {{"name", "../x"}});
    sync();
    sync();

    EXPECT_FALSE(fs::exists(folder().parent_path() / "x"));
    EXPECT_FALSE(fs::exists(folder() / "a"));
    // Compared with the local tree from before and not with the cloud, which now carries the
    // changed names.
    EXPECT_EQ(scenario().localTree(), before) << "every item where it was";
    EXPECT_TRUE(trashed().empty());
}

// Another device moves a.txt into F, where the user has just made an a.txt
// of their own: two items, so both stay (the user's steps aside) and nothing
// goes to the trash or is fetched again.
TEST_F(StructureScenario, AFileInTheWayOfACloudMoveSurvives) {
    start();
    const std::string project = scenario().plantFolder("F");
    const std::string id = scenario().plantFile("a.txt", "cloud");
    scenario().plantFile("b.txt", "b");
    sync();
    // Written after the sync, so this file has no record and no document when the cloud's a.txt is
    // sent to the same path.
    writeFile(folder() / "F/a.txt", "mine");
    scenario().control("DELETE", "/control/counters");

    scenario().changeItem(id, {{"parentId", project}});
    sync();
    // The user's file is new to the cloud under its numbered name; this cycle gives it the chance
    // to go up, which the final tree comparison needs.
    sync();

    EXPECT_EQ(readFile(folder() / "F/a.txt"), "cloud");
    EXPECT_EQ(readFile(folder() / "F/a - 2.txt"), "mine");
    EXPECT_FALSE(fs::exists(folder() / "a.txt"));
    EXPECT_TRUE(trashed().empty());
    EXPECT_EQ(scenario().requestCount("GET /api/coffer/documents/{id}/download"), 0);
    EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
}

}  // namespace
