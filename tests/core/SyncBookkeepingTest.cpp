/*
 * Checks the in-memory bookkeeping that surrounds a sync: sets of active paths, time-limited
 * marks, a counter, a task registry and the numbering of duplicate names. Paths are probed with
 * two Unicode spellings of one folder, which have to count as the same entry. Time moves only
 * through a manual clock, so the edges of a window are tested to the millisecond. The threaded
 * tests give each thread a known amount of work and compare the final total, which a lost update
 * would change.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/model/QNSyncNamingUtilities.h"
#include "core/model/SyncBookkeeping.h"
#include "support/ManualClock.h"

using namespace qn::testing;
using namespace std::chrono_literals;

namespace {

// The same visible name in two encodings: "e" followed by the combining acute accent U+0301 (CC
// 81), and the single character U+00E9 (C3 A9). A plain byte comparison would treat them as
// different.
const std::string kDecomposedFolder = "/sync/caf\x65\xCC\x81";
const std::string kPrecomposedFolder = "/sync/caf\xC3\xA9";

}  // namespace

// Typed suite: each test body runs once per tracker type, so both trackers are held to the same
// rules.
template <class Tracker>
class PathTrackers : public ::testing::Test {};
using TrackerTypes = ::testing::Types<DownloadTracker, UploadTracker>;
TYPED_TEST_SUITE(PathTrackers, TrackerTypes);

TYPED_TEST(PathTrackers, HoldPathsUnderCanonicalEquivalenceOnly) {
    TypeParam tracker;
    tracker.insert(kDecomposedFolder);
    tracker.insert(kPrecomposedFolder);  // the same path: nothing changes

    EXPECT_TRUE(tracker.contains(kPrecomposedFolder));
    // Only the accent encoding is normalised. C3 89 is the upper-case letter, so case still
    // counts, and neither a trailing slash nor a "." segment is folded away.
    EXPECT_FALSE(tracker.contains("/sync/CAF\xC3\x89"));
    EXPECT_FALSE(tracker.contains(kPrecomposedFolder + "/"));
    EXPECT_FALSE(tracker.contains("/sync/./caf\xC3\xA9"));

    // The path was inserted twice, yet one removal is enough: the tracker is a set and does not
    // count insertions.
    tracker.remove(kPrecomposedFolder);
    EXPECT_FALSE(tracker.contains(kDecomposedFolder));
    tracker.remove(kPrecomposedFolder);  // absent: nothing happens
    tracker.insert("/a");
    tracker.insert("/b");
    tracker.clear();
    EXPECT_FALSE(tracker.contains("/a") || tracker.contains("/b"));
}

TEST(PathTrackerSharing, ManyTasksShareOneTracker) {
    DownloadTracker tracker;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&tracker, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string path = "/p/" + std::to_string(t) + "/" + std::to_string(i);
                tracker.insert(path);
                if (i % 2 == 1)
                    tracker.remove(path);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    int present = 0;
    for (int t = 0; t < 8; ++t) {
        for (int i = 0; i < 200; ++i)
            present += tracker.contains("/p/" + std::to_string(t) + "/" + std::to_string(i));
    }
    // Each thread removes its odd numbers and keeps 100 of 200 paths, so 8 threads leave 8 * 100 =
    // 800. The paths of different threads never overlap, which makes the total independent of
    // scheduling.
    EXPECT_EQ(present, 800);
}

TEST(RecentPaths, ARecordedPathIsRecentForLessThanTheWindow) {
    auto clock = std::make_shared<ManualClock>();
    RecentDownloads downloads(clock);
    RecentUploads uploads(clock);
    RecentlyTrashed trashed(clock);

    downloads.mark(kDecomposedFolder);
    uploads.mark("/up");
    trashed.mark("/bin");
    // Windows are given in seconds. A path that was never marked is not recent, however wide the
    // window.
    EXPECT_TRUE(downloads.isRecentlyDownloaded(kPrecomposedFolder, 5));
    EXPECT_FALSE(downloads.isRecentlyDownloaded("/never", 1e9));

    clock->advance(4999ms);
    EXPECT_TRUE(downloads.isRecentlyDownloaded(kPrecomposedFolder, 5));
    EXPECT_TRUE(uploads.isRecentlyUploaded("/up", 5));
    clock->advance(1ms);  // exactly the window: no longer recent
    EXPECT_FALSE(downloads.isRecentlyDownloaded(kPrecomposedFolder, 5));
    EXPECT_FALSE(uploads.isRecentlyUploaded("/up", 5));
    EXPECT_TRUE(trashed.isRecentlyTrashed("/bin", 30));

    downloads.mark(kPrecomposedFolder);  // marking again keeps only the later time
    // The first mark is now exactly 5 s old and would fail this window, so the check passes only
    // because the second mark replaced the time.
    EXPECT_TRUE(downloads.isRecentlyDownloaded(kDecomposedFolder, 5));
    clock->advance(1h);
    // The age is 3600 s, just inside 3601.
    EXPECT_TRUE(downloads.isRecentlyDownloaded(kDecomposedFolder, 3601));  // entries never age out

    downloads.unmark(kDecomposedFolder);
    trashed.unmark("/bin");
    trashed.unmark("/absent");
    uploads.clear();
    EXPECT_FALSE(downloads.isRecentlyDownloaded(kPrecomposedFolder, 1e9));
    EXPECT_FALSE(trashed.isRecentlyTrashed("/bin", 1e9));
    EXPECT_FALSE(uploads.isRecentlyUploaded("/up", 1e9));
}

TEST(TaskCounter, CountsUpFromItsStart) {
    TaskCounter counter(0);
    EXPECT_EQ(counter.incrementAndGet(), 1);
    EXPECT_EQ(counter.incrementAndGet(), 2);

    TaskCounter shared(10);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                shared.incrementAndGet();
        });
    for (auto& thread : threads)
        thread.join();
    // 10 + 4 * 1000 = 4010 after the threads, so the next call returns 4011. A lost increment
    // would give less.
    EXPECT_EQ(shared.incrementAndGet(), 4011);
}

TEST(TaskManager, HandsOutEveryHandleOnceWithoutCancellingThem) {
    TaskManager manager;
    EXPECT_TRUE(manager.cancelAllTasks().empty());

    const qn::TaskHandle a, b, c;
    const auto idA = manager.addTask(a);
    const auto idB = manager.addTask(b);
    manager.addTask(c);
    EXPECT_NE(idA, idB);
    manager.removeTask(idB);
    manager.removeTask("not-registered");

    // Three handles were added and one removed, so two come back. The call empties the registry
    // and hands the handles over uncancelled; cancelling them is left to the caller.
    const auto taken = manager.cancelAllTasks();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_TRUE(std::find(taken.begin(), taken.end(), a) != taken.end());
    EXPECT_TRUE(std::find(taken.begin(), taken.end(), c) != taken.end());
    EXPECT_FALSE(a.isCancelled() || c.isCancelled());
    manager.removeTask(idA);  // after the manager was emptied: nothing happens
    EXPECT_TRUE(manager.cancelAllTasks().empty());
}

TEST(QNSyncNamingUtilities, AddsTheNumberBeforeTheExtension) {
    // The number goes before the last dot, unless that dot starts or ends the name, and folders
    // are dropped: "Projects/2024/Plan.docx" with 12 gives "Plan - 12.docx". Numbers of 1 or less
    // return the input untouched, folders included.
    const struct {
        std::string name;
        int64_t number;
        std::string expected;
    } cases[] = {
        {"Report.pdf", 2, "Report - 2.pdf"},
        {"Archive.tar.gz", 3, "Archive.tar - 3.gz"},
        {"Notes", 2, "Notes - 2"},
        {".profile", 2, ".profile - 2"},
        {".config.json", 4, ".config - 4.json"},
        {"Projects/2024/Plan.docx", 12, "Plan - 12.docx"},
        {"Folder/", 2, "Folder - 2"},
        {"trailing.", 2, "trailing. - 2"},
        {"Report.pdf", 1, "Report.pdf"},
        {"Projects/Plan.docx", 0, "Projects/Plan.docx"},
        {"Report.pdf", -5, "Report.pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QNSyncNamingUtilities::addNumberToProjectName(c.name, c.number), c.expected)
            << c.name << " " << c.number;
    }
}
