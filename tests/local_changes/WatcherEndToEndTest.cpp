// The watcher on a real folder: real inotify, the real record store, the
// deletion question answered by the test, the sync manager recording.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "WatcherHarness.h"
#include "platform/MainQueue.h"

using namespace qn::testing;
namespace fs = std::filesystem;
using Call = RecordingSyncManager::Call;
using namespace std::chrono_literals;

namespace {

// Items that should count as known are tracked before the watcher starts or between steps. `calls`
// holds the requests of the last settle() alone; what follows an answered question is fetched with
// pump() and takeCalls() instead.
struct WatcherEndToEndTest : ::testing::Test {
    WatcherHarness h;
    std::vector<Call> calls;

    // Takes the recorded requests away from the manager, so the next step starts with none.
    void settle() { calls = h.settleAndTakeCalls(); }
    // The paths of the one incremental request the batch made.
    std::set<std::string> onlyChangedPaths() const {
        // A failed check here does not end the test, so the test below keeps reading from an empty
        // set when there is no single request or it was a full sync; the caller's comparison then
        // fails too.
        EXPECT_EQ(calls.size(), 1u);
        if (calls.size() != 1 || calls[0].full)
            return {};
        return calls[0].paths;
    }
};

}  // namespace

TEST_F(WatcherEndToEndTest, CreateEditRenameAndMoveFilesAndFolders) {
    fs::create_directories(h.sync / "a/b");
    fs::create_directories(h.sync / "c");
    writeFile(h.sync / "a/b/doc.txt", "v1");
    h.track("a", "id-a");
    h.track("a/b", "id-b");
    h.track("a/b/doc.txt", "id-doc");
    h.track("c", "id-c");
    h.startWatcher();

    writeFile(h.sync / "new.txt", "n");
    settle();
    EXPECT_EQ(onlyChangedPaths(), std::set<std::string>{h.at("new.txt")});

    writeFile(h.sync / "a/b/doc.txt", "v2");
    settle();
    EXPECT_EQ(onlyChangedPaths(), std::set<std::string>{h.at("a/b/doc.txt")});

    // A rename reports both the old and the new path.
    fs::rename(h.sync / "a/b/doc.txt", h.sync / "a/b/renamed.txt");
    settle();
    EXPECT_EQ(onlyChangedPaths(),
              (std::set<std::string>{h.at("a/b/doc.txt"), h.at("a/b/renamed.txt")}));

    // Both renames fall into one batch. The file leaves "a/b" first, so the folder moves empty,
    // and the request holds four paths: the old and new one of each.
    fs::rename(h.sync / "a/b/renamed.txt", h.sync / "c/renamed.txt");  // across folders
    fs::rename(h.sync / "a/b", h.sync / "c/b");                        // a folder
    settle();
    EXPECT_EQ(onlyChangedPaths(),
              (std::set<std::string>{h.at("a/b/renamed.txt"), h.at("c/renamed.txt"), h.at("a/b"),
                                     h.at("c/b")}));
    // An inotify watch belongs to the folder itself and not to its path, so the watcher has to
    // update the path it keeps for it; a stale one would report "a/b/inside.txt".
    writeFile(h.sync / "c/b/inside.txt", "i");  // the moved folder's watch follows it
    settle();
    EXPECT_EQ(onlyChangedPaths(), std::set<std::string>{h.at("c/b/inside.txt")});
    EXPECT_TRUE(h.question->counts.empty());
}

TEST_F(WatcherEndToEndTest, DeleteThenRestore) {
    fs::create_directories(h.sync / "folder");
    writeFile(h.sync / "folder/kept.txt", "k");
    writeFile(h.sync / "folder/gone.txt", "g");
    h.track("folder", "id-folder");
    h.track("folder/kept.txt", "id-kept");
    h.track("folder/gone.txt", "id-gone");
    h.startWatcher();
    fs::remove(h.sync / "folder/gone.txt");
    settle();
    EXPECT_EQ(h.question->counts, std::vector<int>{1});
    // Declining drops the record of the deleted file and asks for a full sync. The record of its
    // sibling stays.
    h.question->answer(false);
    h.pump();
    EXPECT_EQ(h.manager->takeCalls(), std::vector<Call>{WatcherHarness::full()});
    EXPECT_FALSE(h.db->getFileRecordByPath(h.at("folder/gone.txt")));
    EXPECT_TRUE(h.db->getFileRecordByPath(h.at("folder/kept.txt")));

    // The full sync brings it back: a new item at the path, as a download writes it.
    writeFile(h.sync / "folder/gone.txt", "g");
    settle();
    EXPECT_EQ(onlyChangedPaths(), std::set<std::string>{h.at("folder/gone.txt")});
    // Still the one question from before: the returning file raises none.
    EXPECT_EQ(h.question->counts.size(), 1u);
}

TEST_F(WatcherEndToEndTest, AFolderOfAThousandFilesMovedInAtOnce) {
    h.startWatcher();
    fs::create_directories(h.outside / "batch");
    std::set<std::string> expected{h.at("batch")};
    // The files are made outside the watched folder and then arrive through a single rename, so no
    // event names them. The watcher has to walk the folder to find them, and the request must hold
    // 1001 paths: the folder and its files.
    for (int i = 0; i < 1000; ++i) {
        writeFile(h.outside / "batch" / ("file" + std::to_string(i) + ".txt"), "x");
        expected.insert(h.at("batch/file" + std::to_string(i) + ".txt"));
    }
    fs::rename(h.outside / "batch", h.sync / "batch");
    settle();
    EXPECT_EQ(onlyChangedPaths(), expected);
}

TEST_F(WatcherEndToEndTest, AFolderMovedOutOfTheTreeIsADeletionToConfirm) {
    fs::create_directories(h.sync / "project");
    writeFile(h.sync / "project/one.txt", "1");
    writeFile(h.sync / "project/two.txt", "2");
    h.track("project", "id-p");
    h.track("project/one.txt", "id-1");
    h.track("project/two.txt", "id-2");
    h.startWatcher();
    fs::rename(h.sync / "project", h.outside / "project");
    settle();
    // The folder and its two files, although the move happened to the folder alone. The request
    // after the answer names just the folder.
    EXPECT_EQ(h.question->counts, std::vector<int>{3});
    h.question->answer(true);
    h.pump();
    EXPECT_EQ(h.manager->takeCalls(),
              std::vector<Call>{WatcherHarness::changed({h.at("project")})});
    // The kernel watch would follow the folder to its new place, so the watcher must remove it, or
    // this write would still be reported.
    writeFile(h.outside / "project/three.txt", "3");  // no longer watched
    settle();
    EXPECT_TRUE(calls.empty());
}

TEST_F(WatcherEndToEndTest, TheRootDeletedAndCreatedAgain) {
    h.startWatcher();
    fs::remove_all(h.sync);
    settle();
    EXPECT_EQ(calls, std::vector<Call>{WatcherHarness::full()});
    fs::create_directories(h.sync);
    settle();
    EXPECT_EQ(calls, std::vector<Call>{WatcherHarness::full()});
    // The old watch ended with the deleted folder, so this edit is seen only if the new root got a
    // watch of its own.
    writeFile(h.sync / "after.txt", "a");
    settle();
    EXPECT_EQ(onlyChangedPaths(), std::set<std::string>{h.at("after.txt")});
}

TEST_F(WatcherEndToEndTest, AnAtomicSaveIsAnEditNotADeletion) {
    writeFile(h.sync / "report.odt", "old");
    h.track("report.odt", "id-report");
    h.startWatcher();
    // An editor writes a temporary file and renames it over the original.
    writeFile(h.sync / ".~report.odt.tmp", "new");
    // The original is replaced by another file, but its path still exists, so no deletion may be
    // asked about. The temporary name is reported as well, although it is gone by then.
    fs::rename(h.sync / ".~report.odt.tmp", h.sync / "report.odt");
    settle();
    EXPECT_EQ(onlyChangedPaths(),
              (std::set<std::string>{h.at(".~report.odt.tmp"), h.at("report.odt")}));
    EXPECT_TRUE(h.question->counts.empty());
}

TEST_F(WatcherEndToEndTest, AHardLinkedPair) {
    writeFile(h.sync / "a.txt", "shared");
    h.track("a.txt", "id-a");
    h.startWatcher();
    fs::create_hard_link(h.sync / "a.txt", h.sync / "b.txt");
    settle();
    EXPECT_EQ(onlyChangedPaths(), std::set<std::string>{h.at("b.txt")});
    // Gives the second name a record too, so both names are known items before one is removed.
    h.track("b.txt", "id-b");

    // Removing one name deletes that item, although its twin has the same identity.
    fs::remove(h.sync / "a.txt");
    settle();
    // The remaining "b.txt" has the same inode, but it is already a known item and must not make
    // the removal look like a rename.
    EXPECT_EQ(h.question->counts, std::vector<int>{1});
}

TEST_F(WatcherEndToEndTest, NamesInAnotherFormOrNotInUtf8AreReportedAsOnDisk) {
    writeFile(h.sync / "caf\u00e9.txt", "nfc");
    h.track("caf\u00e9.txt", "id-cafe");
    h.startWatcher();
    // Here each accent is a combining mark after a plain "e", unlike the single character in the
    // tracked name. The next name has a lone 0xE9 byte, which is not valid UTF-8. Both must come
    // back byte for byte, without being normalized or replaced.
    const std::string nfd = "re\xcc\x81sume\xcc\x81.txt";
    const std::string notUtf8 = "latin1-\xe9t\xe9.txt";
    writeFile(h.sync / nfd, "1");
    writeFile(h.sync / notUtf8, "2");
    settle();
    EXPECT_EQ(onlyChangedPaths(), (std::set<std::string>{h.at(nfd), h.at(notUtf8)}));
    EXPECT_TRUE(h.question->counts.empty());
}

TEST_F(WatcherEndToEndTest, ABurstOfTwentyThousandEventsBecomesOneFullSync) {
    fs::create_directories(h.sync / "burst");
    h.startWatcher();
    // The main loop does not run while the files are made, so nothing reads the events and the
    // kernel queue overflows. The dropped events leave no list of paths to trust, which is why one
    // full sync is expected.
    for (int i = 0; i < WatcherHarness::burstSize(); ++i) {
        const int fd = ::open((h.sync / "burst" / std::to_string(i)).c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    settle();
    EXPECT_EQ(calls, std::vector<Call>{WatcherHarness::full()});
    // The overflow must not end the watching: a single later file is again reported by its path.
    writeFile(h.sync / "burst/after.txt", "a");
    settle();
    EXPECT_EQ(onlyChangedPaths(), std::set<std::string>{h.at("burst/after.txt")});
}

TEST_F(WatcherEndToEndTest, DeletingAFolderAndCreatingAnotherIsNoRename) {
    fs::create_directories(h.sync / "old-folder");
    h.track("old-folder", "id-old");
    h.startWatcher();
    fs::remove(h.sync / "old-folder");
    // Done before settle(), so the removal and the new folder fall into one batch and could be
    // mistaken for a rename.
    fs::create_directories(h.sync / "new-folder");  // may well get the freed inode number
    settle();
    EXPECT_EQ(h.question->counts, std::vector<int>{1});
    h.question->answer(true);
    h.pump();
    // Both paths arrive in one request after the answer.
    EXPECT_EQ(h.manager->takeCalls(),
              std::vector<Call>{WatcherHarness::changed({h.at("old-folder"), h.at("new-folder")})});
}

// Walks of the folder (a folder moved in, the whole tree after an overflow)
// are handed to the background; while one runs nothing more is read and the
// due batch waits, and its findings and the events behind it then reach the
// main queue as one batch.
TEST_F(WatcherEndToEndTest, WalksRunInTheBackgroundAndTheBatchWaitsForThem) {
    std::vector<std::function<void()>> jobs;
    // Must be set before startWatcher(), which copies the function into the watcher's
    // dependencies.
    h.runInBackground = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    bool allOffTheMainThread = true;
    auto runJobsOnAnotherThread = [&] {
        // Takes the list out before running it, so a job queued meanwhile lands in the emptied
        // vector and waits for the next call. Joining each thread at once runs the jobs one by
        // one, so the plain bool needs no lock.
        for (auto& job : std::exchange(jobs, {}))
            std::thread([&] {
                allOffTheMainThread = allOffTheMainThread && !qn::MainQueue::isMainThread();
                job();
            }).join();
        h.pump();
    };
    // The examination of a batch is background work too.
    auto settleWithJobs = [&] {
        h.pump();
        h.timers->advance(1000ms);
        h.pump();
        runJobsOnAnotherThread();
        calls = h.manager->takeCalls();
    };
    // True when the time has run out, yet one walk is waiting and no request was made. It is more
    // than a query: it advances the timers and takes away the recorded calls.
    auto holdsTheBatch = [&] {
        h.pump();
        h.timers->advance(1000ms);
        h.pump();
        return jobs.size() == 1 && h.manager->takeCalls().empty();
    };
    fs::create_directories(h.sync / "burst");
    h.startWatcher();
    // Runs what the start handed over, so that no earlier job is counted by holdsTheBatch().
    runJobsOnAnotherThread();
    ASSERT_TRUE(h.watcher->isListening());

    fs::create_directories(h.outside / "moved/inner");
    writeFile(h.outside / "moved/inner/a.txt", "a");
    fs::rename(h.outside / "moved", h.sync / "moved");
    // Written while the walk of "moved" is still due, so it has to wait and then travel in the
    // same request.
    writeFile(h.sync / "behind.txt", "b");
    EXPECT_TRUE(holdsTheBatch());
    // First the walk, then settleWithJobs() for the examination of the batch that the walk had
    // held back.
    runJobsOnAnotherThread();
    settleWithJobs();
    EXPECT_EQ(onlyChangedPaths(),
              (std::set<std::string>{h.at("moved"), h.at("moved/inner"), h.at("moved/inner/a.txt"),
                                     h.at("behind.txt")}));

    for (int i = 0; i < WatcherHarness::burstSize(); ++i)
        writeFile(h.sync / "burst" / std::to_string(i), "");
    // After the overflow the walk of the whole tree is a single job too, and it holds the batch in
    // the same way.
    EXPECT_TRUE(holdsTheBatch());
    runJobsOnAnotherThread();
    settleWithJobs();
    EXPECT_EQ(calls, std::vector<Call>{WatcherHarness::full()});
    // "moved/inner" arrived inside a moved folder, so this edit shows that it is watched, and
    // still is after the overflow.
    writeFile(h.sync / "moved/inner/after.txt", "a");
    settleWithJobs();
    EXPECT_EQ(onlyChangedPaths(), std::set<std::string>{h.at("moved/inner/after.txt")});
    EXPECT_TRUE(allOffTheMainThread);
}
