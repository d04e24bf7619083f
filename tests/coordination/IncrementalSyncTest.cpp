/*
 * Exercises syncChangedPaths(): which reported paths lead to a full cycle, and when a pass is
 * skipped or replaced by one. The tests arrange files, records and digests through ManagerFixture,
 * report paths and turn the main queue. They then judge by the log and by the planner's call
 * count, which stands for the full cycles run.
 */
#include <gtest/gtest.h>

#include "ManagerFixture.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// Only the start of the message; tests append the number of paths, as in "1 path(s).".
constexpr const char* kNothingToDo = "[DEBUG] Incremental sync: No actionable changes in ";

void addRecord(ManagerFixture& fx, const fs::path& path, const std::string& hash) {
    QNFileRecord record;
    record.path = path.string();
    record.hash = hash;
    fx.db->saveOrUpdate(record);
}

// Runs one pass and waits for its outcome: a full cycle, or nothing to do.
void runPass(ManagerFixture& fx, LogCapture& log, const std::set<std::string>& paths) {
    // The nothing-to-do line is a debug message, so callers raise the log level first. Use one
    // pass per fixture: planner calls left from an earlier one would end the wait at once.
    fx.manager->syncChangedPaths(paths);
    ASSERT_TRUE(
        fx.pumpUntil([&] { return fx.planner->calls() > 0 || log.count(kNothingToDo) > 0; }));
}

}  // namespace

TEST(IncrementalSync, EachPathIsClassifiedAgainstItsRecord) {
    struct Case {
        const char* name;
        // A function, because the path depends on the fixture's own temporary folder.
        std::function<std::string(ManagerFixture&)> setup;  // gives the reported path
        std::string logged;                                 // "" when nothing is to be done
    };
    const Case cases[] = {
        {"new file",
         [](ManagerFixture& fx) {
             // The file exists but has no record, which makes it new.
             writeFile(fx.folder / "new.txt", "x");
             return (fx.folder / "new.txt").string();
         },
         "[DEBUG] Incremental: New file detected: "},
        {"modified file",
         [](ManagerFixture& fx) {
             const auto p = fx.folder / "m.txt";
             writeFile(p, "x");
             addRecord(fx, p, "aaa");
             // The fake returns this digest instead of hashing the file, so the change lies in
             // "bbb" against the recorded "aaa".
             fx.local->digests[p.string()] = "bbb";
             return p.string();
         },
         "[DEBUG] Incremental: File modified: "},
        {"same content, other letter case",
         [](ManagerFixture& fx) {
             const auto p = fx.folder / "same.txt";
             writeFile(p, "x");
             // The record and the digest differ only in letter case, so the comparison must ignore
             // case for this to be no change.
             addRecord(fx, p, "ABCDEF");
             fx.local->digests[p.string()] = "abcdef";
             return p.string();
         },
         ""},
        {"a folder with its record counts as modified",
         [](ManagerFixture& fx) {
             const auto p = fx.folder / "dir";
             fs::create_directories(p);
             // No digest is set for the folder, so the fake has none to give for it.
             addRecord(fx, p, "DIR");
             return p.string();
         },
         "[DEBUG] Incremental: File modified: "},
        {"deleted file",
         [](ManagerFixture& fx) {
             const auto p = fx.folder / "gone.txt";
             // A record without a file on disk is what marks a deletion.
             addRecord(fx, p, "aaa");
             return p.string();
         },
         "[DEBUG] Incremental: File deleted: "},
        {"missing without record",
         [](ManagerFixture& fx) { return (fx.folder / "never").string(); }, ""},
        {"the sync folder itself", [](ManagerFixture& fx) { return fx.folder.string(); },
         "[DEBUG] Incremental: New file detected: "},
        {"outside through ..",
         [](ManagerFixture& fx) {
             writeFile(fx.home.root() / "outside.txt", "x");
             // The text starts with the sync folder's path, but ".." leads out of it. The file
             // exists without a record, so only its place keeps it from counting as new.
             return (fx.folder / ".." / "outside.txt").string();
         },
         ""},
        {"a neighbour sharing the folder's name as prefix",
         [](ManagerFixture& fx) {
             // Gives ".../Coffer2/x.txt", which a plain prefix test against ".../Coffer" would
             // accept.
             writeFile(fx.folder.string() + "2/x.txt", "x");
             return fx.folder.string() + "2/x.txt";
         },
         ""},
    };
    for (const Case& c : cases) {
        // A fresh fixture starts the planner's count at 0 and keeps records from reaching the next
        // case.
        ManagerFixture fx;
        const std::string path = c.setup(fx);
        ScopedLogLevel debug("debug");
        LogCapture log;
        runPass(fx, log, {path});
        if (c.logged.empty()) {
            EXPECT_EQ(log.count(std::string(kNothingToDo) + "1 path(s)."), 1u) << c.name;
            EXPECT_EQ(fx.planner->calls(), 0) << c.name;
        } else {
            EXPECT_EQ(log.count(c.logged + path), 1u) << c.name;
            EXPECT_TRUE(log.contains(
                "[INFO] Incremental sync detected changes in 1 path(s). Running full sync to "
                "reconcile."))
                << c.name;
            EXPECT_EQ(fx.planner->calls(), 1) << c.name;
        }
    }
}

TEST(IncrementalSync, OnlyTheFirstActionablePathIsExamined) {
    ManagerFixture fx;
    writeFile(fx.folder / "a.txt", "x");
    writeFile(fx.folder / "b.txt", "x");
    ScopedLogLevel debug("debug");
    LogCapture log;
    // Both files are new and the set is sorted, so a.txt comes first and settles the matter. The 2
    // in the message below is the size of the batch, not the number of changes found.
    runPass(fx, log, {(fx.folder / "a.txt").string(), (fx.folder / "b.txt").string()});
    EXPECT_EQ(log.count("Incremental: New file detected"), 1u);
    EXPECT_TRUE(log.contains(
        "[INFO] Incremental sync detected changes in 2 path(s). Running full sync to reconcile."));
}

TEST(IncrementalSync, ABatchAboveTheThresholdRunsAFullCycleWithoutLookingAtIt) {
    ManagerFixture fx;
    std::set<std::string> paths;
    // 51 is one above the threshold. These paths have neither file nor record, so looked at singly
    // they would be nothing to do; the size alone brings the cycle.
    for (int i = 0; i < 51; ++i)
        paths.insert((fx.folder / ("f" + std::to_string(i))).string());
    LogCapture log;
    fx.manager->syncChangedPaths(paths);
    // Checked before the main queue turns, so the message must be logged by the time the call
    // returns.
    EXPECT_TRUE(log.contains(
        "[INFO] Changed paths (51) exceed threshold (50). Falling back to full sync."));
    EXPECT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 1; }));
    EXPECT_EQ(fx.local->digestsAsked, 0);
}

TEST(IncrementalSync, FiftyPathsOutOfScopeAreNothingToDo) {
    ManagerFixture fx;
    std::set<std::string> paths;
    // 50 equals the threshold without exceeding it, so the paths are still examined, and none lies
    // in the sync folder.
    for (int i = 0; i < 50; ++i)
        paths.insert("/elsewhere/f" + std::to_string(i));
    ScopedLogLevel debug("debug");
    LogCapture log;
    runPass(fx, log, paths);
    EXPECT_EQ(log.count(std::string(kNothingToDo) + "50 path(s)."), 1u);
    EXPECT_EQ(fx.planner->calls(), 0);
}

TEST(IncrementalSync, NoNetworkNoPass) {
    ManagerFixture fx;
    // The fixture's network check answers with this. The file written next would otherwise count
    // as new and start a cycle.
    fx.network = false;
    writeFile(fx.folder / "a.txt", "x");
    LogCapture log;
    fx.manager->syncChangedPaths({(fx.folder / "a.txt").string()});
    // Waits for the skip message itself, since neither outcome that runPass() waits for is
    // expected here.
    EXPECT_TRUE(fx.pumpUntil(
        [&] { return log.contains("[INFO] Incremental sync skipped: No network connectivity."); }));
    EXPECT_EQ(fx.planner->calls(), 0);
}
