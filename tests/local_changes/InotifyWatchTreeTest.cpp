#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "WatcherHarness.h"
#include "local_changes/InotifyWatchTree.h"
#include "support/TempHome.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// A sync folder "sync" and a folder "outside" beside it, in a scratch folder.
class InotifyWatchTreeTest : public ::testing::Test {
  protected:
    TempHome home;
    fs::path sync = home.root() / "sync";
    fs::path outside = home.root() / "outside";

    void SetUp() override {
        fs::create_directories(sync);
        fs::create_directories(outside);
    }

    std::string at(const std::string& relative) const { return (sync / relative).string(); }

    // The paths of everything queued now, as a set, with the walks that
    // reading leaves pending run in between.
    static std::set<std::string> read(InotifyWatchTree& tree, bool* fullSync = nullptr) {
        std::set<std::string> paths;
        bool full = false;
        for (;;) {
            const bool walked = tree.hasPendingWalk();
            const FolderEvents events = walked ? tree.runPendingWalk() : tree.readEvents();
            if (!walked && events.paths.empty() && !events.needsFullSync && !tree.hasPendingWalk())
                break;
            paths.insert(events.paths.begin(), events.paths.end());
            full = full || events.needsFullSync;
        }
        if (fullSync != nullptr)
            *fullSync = full;
        return paths;
    }

    std::unique_ptr<InotifyWatchTree> builtTree() {
        auto tree = std::make_unique<InotifyWatchTree>(sync);
        tree->build();
        return tree;
    }
};

void touch(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

}  // namespace

TEST_F(InotifyWatchTreeTest, ReportsChangesAtEveryDepthOfTheTree) {
    fs::create_directories(sync / "a/b/c");
    writeFile(sync / "a/b/c/deep.txt", "1");
    auto tree = builtTree();
    EXPECT_EQ(tree->watchedFolderCount(), 4u);

    writeFile(sync / "top.txt", "new");
    writeFile(sync / "a/b/c/deep.txt", "edited");
    fs::remove(sync / "a/b/c/deep.txt");
    bool fullSync = true;
    EXPECT_EQ(read(*tree, &fullSync), (std::set<std::string>{at("top.txt"), at("a/b/c/deep.txt")}));
    EXPECT_FALSE(fullSync);
}

TEST_F(InotifyWatchTreeTest, ANewFolderIsWatchedAndWalkedForWhatItAlreadyHolds) {
    auto tree = builtTree();
    // All made before the watcher reads a single event: no event names the inner items.
    fs::create_directories(sync / "new/sub");
    writeFile(sync / "new/sub/early.txt", "x");
    EXPECT_EQ(read(*tree),
              (std::set<std::string>{at("new"), at("new/sub"), at("new/sub/early.txt")}));

    writeFile(sync / "new/sub/late.txt", "y");
    EXPECT_EQ(read(*tree), std::set<std::string>{at("new/sub/late.txt")});
}

TEST_F(InotifyWatchTreeTest, AFolderMovedInIsWalkedAndWatched) {
    fs::create_directories(outside / "album/2024");
    for (int i = 0; i < 3; ++i)
        writeFile(outside / "album/2024" / ("p" + std::to_string(i) + ".jpg"), "img");
    auto tree = builtTree();
    fs::rename(outside / "album", sync / "album");
    EXPECT_EQ(read(*tree),
              (std::set<std::string>{at("album"), at("album/2024"), at("album/2024/p0.jpg"),
                                     at("album/2024/p1.jpg"), at("album/2024/p2.jpg")}));
    writeFile(sync / "album/2024/p3.jpg", "img");
    EXPECT_EQ(read(*tree), std::set<std::string>{at("album/2024/p3.jpg")});
}

TEST_F(InotifyWatchTreeTest, RenamesReportBothPathsAndWatchesFollowAMovedFolder) {
    fs::create_directories(sync / "docs/inner");
    fs::create_directories(sync / "archive");
    writeFile(sync / "note.txt", "n");
    auto tree = builtTree();

    fs::rename(sync / "note.txt", sync / "renamed.txt");
    fs::rename(sync / "docs", sync / "archive/docs");
    EXPECT_EQ(read(*tree), (std::set<std::string>{at("note.txt"), at("renamed.txt"), at("docs"),
                                                  at("archive/docs")}));

    writeFile(sync / "archive/docs/inner/after.txt", "a");
    EXPECT_EQ(read(*tree), std::set<std::string>{at("archive/docs/inner/after.txt")});
}

TEST_F(InotifyWatchTreeTest, ReadingStopsAtAWalkAndGoesOnAfterItInOrder) {
    auto tree = builtTree();
    fs::create_directories(sync / "new");
    writeFile(sync / "new/early.txt", "e");
    writeFile(sync / "behind.txt", "b");
    EXPECT_EQ(tree->readEvents().paths, std::vector<std::string>{at("new")});
    ASSERT_TRUE(tree->hasPendingWalk());
    EXPECT_TRUE(tree->readEvents().paths.empty()) << "nothing is read while a walk waits";
    EXPECT_EQ(tree->runPendingWalk().paths, std::vector<std::string>{at("new/early.txt")});
    EXPECT_FALSE(tree->hasPendingWalk());
    EXPECT_EQ(read(*tree), std::set<std::string>{at("behind.txt")});
    writeFile(sync / "new/late.txt", "l");
    EXPECT_EQ(read(*tree), std::set<std::string>{at("new/late.txt")});
}

TEST_F(InotifyWatchTreeTest, AFolderMovedOutIsNoLongerWatched) {
    fs::create_directories(sync / "leaving/sub");
    auto tree = builtTree();
    EXPECT_EQ(tree->watchedFolderCount(), 3u);
    fs::rename(sync / "leaving", outside / "leaving");
    EXPECT_EQ(read(*tree), std::set<std::string>{at("leaving")});
    EXPECT_EQ(tree->watchedFolderCount(), 1u);

    writeFile(outside / "leaving/sub/elsewhere.txt", "e");
    EXPECT_TRUE(read(*tree).empty());
}

TEST_F(InotifyWatchTreeTest, AFolderReplacedUnderTheSameNameIsWatchedAsTheNewOne) {
    fs::create_directories(sync / "box");
    auto tree = builtTree();
    fs::rename(sync / "box", outside / "box");
    fs::create_directories(sync / "box");
    read(*tree);
    writeFile(outside / "box/old.txt", "o");
    writeFile(sync / "box/new.txt", "n");
    EXPECT_EQ(read(*tree), std::set<std::string>{at("box/new.txt")});
}

TEST_F(InotifyWatchTreeTest, NamesKeepTheirBytesAsOnDisk) {
    auto tree = builtTree();
    const std::string nfd = "cafe\xcc\x81.txt";  // "café" decomposed
    const std::string notUtf8 = "bad\xff\xfe.txt";
    writeFile(sync / nfd, "1");
    writeFile(sync / notUtf8, "2");
    EXPECT_EQ(read(*tree), (std::set<std::string>{at(nfd), at(notUtf8)}));
}

TEST_F(InotifyWatchTreeTest, ALinkToAFolderIsNotFollowed) {
    writeFile(outside / "target/file.txt", "t");
    fs::create_directory_symlink(outside / "target", sync / "link");
    auto tree = builtTree();
    EXPECT_EQ(tree->watchedFolderCount(), 1u);
    writeFile(outside / "target/file.txt", "changed");
    EXPECT_TRUE(read(*tree).empty());
}

TEST_F(InotifyWatchTreeTest, TheRootDeletedAndCreatedAgainIsNoticedAndWatchedAgain) {
    fs::create_directories(sync / "sub");
    auto tree = builtTree();
    fs::remove_all(sync);
    bool fullSync = false;
    EXPECT_TRUE(read(*tree, &fullSync).count(sync.string()));
    EXPECT_TRUE(fullSync);
    EXPECT_EQ(tree->watchedFolderCount(), 0u);

    fs::create_directories(sync);
    EXPECT_EQ(read(*tree, &fullSync), std::set<std::string>{sync.string()});
    EXPECT_TRUE(fullSync);
    fs::create_directories(sync / "fresh");
    writeFile(sync / "fresh/x.txt", "x");
    EXPECT_TRUE(read(*tree, &fullSync).count(at("fresh/x.txt")));
    EXPECT_FALSE(fullSync);
}

TEST_F(InotifyWatchTreeTest, TheRootMovedAwayIsNoticedAndItsOldTreeForgotten) {
    fs::create_directories(sync / "sub");
    auto tree = builtTree();
    fs::rename(sync, outside / "moved-sync");
    bool fullSync = false;
    EXPECT_EQ(read(*tree, &fullSync), std::set<std::string>{sync.string()});
    EXPECT_TRUE(fullSync);
    writeFile(outside / "moved-sync/sub/x.txt", "x");
    EXPECT_TRUE(read(*tree).empty());
}

TEST_F(InotifyWatchTreeTest, AnOverflowAsksForAFullSyncAndWatchesEveryFolderAgain) {
    fs::create_directories(sync / "burst");
    auto tree = builtTree();
    for (int i = 0; i < WatcherHarness::burstSize(); ++i)
        touch(sync / "burst" / ("f" + std::to_string(i)));
    // Made after the queue is full: its creation is lost with the overflow.
    fs::create_directories(sync / "late");
    bool fullSync = false;
    read(*tree, &fullSync);
    EXPECT_TRUE(fullSync);
    EXPECT_TRUE(tree->isComplete());

    writeFile(sync / "late/x.txt", "x");
    writeFile(sync / "burst/y.txt", "y");
    EXPECT_EQ(read(*tree, &fullSync), (std::set<std::string>{at("late/x.txt"), at("burst/y.txt")}));
    EXPECT_FALSE(fullSync);
}

TEST_F(InotifyWatchTreeTest, ARootThatDoesNotExistYetIsWatchedOnceItIsCreated) {
    fs::remove_all(sync);
    auto tree = builtTree();
    EXPECT_EQ(tree->watchedFolderCount(), 0u);
    fs::create_directories(sync);
    bool fullSync = false;
    read(*tree, &fullSync);
    EXPECT_TRUE(fullSync);
    writeFile(sync / "a.txt", "a");
    EXPECT_EQ(read(*tree), std::set<std::string>{at("a.txt")});
}
