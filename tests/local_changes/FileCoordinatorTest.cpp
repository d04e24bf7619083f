/*
 * Runs the moves, replacements and removals of QNFileCoordinator, and the rename that refuses a
 * taken name, on real files in a temporary home. A small tree is built before each test, and whole
 * trees are turned into sorted lists of text, so that one comparison shows the wanted change and
 * any unwanted one. Failures are compared by errno, taken from the QNError that the coordinator
 * throws. A sentinel folder beside the tree reveals an operation that followed a link out of it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "local_changes/FileTree.h"
#include "local_changes/QNFileCoordinator.h"
#include "platform/QNError.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using namespace qn::testing;

namespace {

// The errno an operation raised, or 0.
int errorOf(const std::function<void()>& operation) {
    // Only QNError is caught; any other exception passes through and fails the test.
    try {
        operation();
        return 0;
    } catch (const QNError& error) {
        EXPECT_EQ(error.domain(), "PosixError");
        return static_cast<int>(error.code());
    }
}

// A file's content, or every entry below `folder` as "relative path=content" (folders end in "/",
// links show their target), sorted, for comparing whole trees.
std::vector<std::string> treeOf(const fs::path& folder) {
    std::vector<std::string> entries;
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // present. A missing path gives an empty list.
    if (!fs::exists(fs::symlink_status(folder)))
        return entries;
    // A single file gives one entry without a name, such as "=A", so it compares equal before and
    // after a rename.
    if (!fs::is_directory(fs::symlink_status(folder)))
        return {"=" + readFile(folder)};
    // By default the iterator does not enter linked folders, so a link into the sentinel is listed
    // but its content is not.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const auto relative = it->path().lexically_relative(folder).string();
        // Must come before the folder check, since is_directory follows links and would show a
        // link to a folder as a plain folder.
        if (it->is_symlink())
            entries.push_back(relative + "->" + fs::read_symlink(it->path()).string());
        else if (it->is_directory())
            entries.push_back(relative + "/");
        else
            entries.push_back(relative + "=" + readFile(it->path()));
    }
    // Directory order is unspecified; without sorting, equal trees could compare as different.
    std::sort(entries.begin(), entries.end());
    return entries;
}

class FileCoordinator : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(dir() / "a.txt", "A");
        writeFile(dir() / "b.txt", "B");
        writeFile(dir() / "folder/inner.txt", "inner");
        fs::create_directories(dir() / "empty");
        fs::create_directories(dir() / "other");
        writeFile(sentinel() / "keep.txt", "keep");
    }
    fs::path dir() const { return home_.root() / "sync"; }
    // Beside the tree: no operation on the tree may reach it.
    fs::path sentinel() const { return home_.root() / "sentinel"; }
    void expectSentinelUntouched() {
        EXPECT_EQ(treeOf(sentinel()), std::vector<std::string>{"keep.txt=keep"});
    }
    TempHome home_;
};

}  // namespace

TEST_F(FileCoordinator, MovesNeverReplaceAndFailuresLeaveBothItems) {
    struct Case {
        const char* from;
        const char* to;
        int error;
    };
    // An error of 0 marks a move that must succeed; the other rows must fail with that errno.
    const Case cases[] = {
        {"a.txt", "renamed.txt", 0},
        {"a.txt", "other/a.txt", 0},
        {"folder", "other/folder", 0},
        {"a.txt", "b.txt", EEXIST},
        {"folder", "empty", EEXIST},  // a plain rename would replace
                                      // an empty folder
        {"empty", "folder", EEXIST},
        {"missing", "new", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        const auto before = treeOf(dir());
        // Paths in the list are relative to the moved item, so the same list is expected at the
        // new place.
        const auto movedFrom = treeOf(dir() / c.from);
        EXPECT_EQ(errorOf([&] { QNFileCoordinator::moveItem(dir() / c.from, dir() / c.to); }),
                  c.error);
        if (c.error == 0) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / c.from)));
            EXPECT_EQ(treeOf(dir() / c.to), movedFrom);
            QNFileCoordinator::moveItem(dir() / c.to, dir() / c.from);  // back for the next case
        }
        // Holds for both outcomes: a successful move was undone above, and a failed one must have
        // changed nothing.
        EXPECT_EQ(treeOf(dir()), before);
    }
}

TEST_F(FileCoordinator, ReplacingPutsTheReplacementInPlace) {
    // The result is the path of the replaced item, and the replacement's old name is gone: it is
    // moved, not copied.
    EXPECT_EQ(QNFileCoordinator::replaceItem(dir() / "a.txt", dir() / "b.txt"), dir() / "a.txt");
    EXPECT_EQ(readFile(dir() / "a.txt"), "B");
    EXPECT_FALSE(fs::exists(dir() / "b.txt"));

    // A folder with content is never replaced.
    writeFile(dir() / "other/x.txt", "x");
    EXPECT_EQ(errorOf([&] { QNFileCoordinator::replaceItem(dir() / "folder", dir() / "other"); }),
              ENOTEMPTY);
    EXPECT_EQ(readFile(dir() / "folder/inner.txt"), "inner");
    EXPECT_EQ(readFile(dir() / "other/x.txt"), "x");
}

TEST_F(FileCoordinator, RemovalTakesLinksNotWhatTheyPointAt) {
    // One link goes with the folder around it, the other is removed by its own path; in both cases
    // the target must stay.
    fs::create_symlink(sentinel(), dir() / "folder/link-to-sentinel");
    fs::create_symlink(sentinel() / "keep.txt", dir() / "file-link");
    QNFileCoordinator::removeItem(dir() / "folder");
    QNFileCoordinator::removeItem(dir() / "file-link");
    QNFileCoordinator::removeItem(dir() / "a.txt");
    EXPECT_EQ(treeOf(dir()), (std::vector<std::string>{"b.txt=B", "empty/", "other/"}));
    expectSentinelUntouched();
    EXPECT_EQ(errorOf([&] { QNFileCoordinator::removeItem(dir() / "missing"); }), ENOENT);
}

TEST_F(FileCoordinator, TheNoReplaceFallbackRefusesATakenName) {
    using qn::file_tree::renameWithoutReplacing;
    const auto before = treeOf(dir());
    // This function returns the errno, or 0, and does not throw it, so errorOf is not needed.
    EXPECT_EQ(renameWithoutReplacing(dir() / "a.txt", dir() / "b.txt"), EEXIST);
    EXPECT_EQ(renameWithoutReplacing(dir() / "folder", dir() / "empty"), EEXIST);
    EXPECT_EQ(renameWithoutReplacing(dir() / "missing", dir() / "new"), ENOENT);
    EXPECT_EQ(treeOf(dir()), before);
    EXPECT_EQ(renameWithoutReplacing(dir() / "a.txt", dir() / "c.txt"), 0);
    EXPECT_EQ(renameWithoutReplacing(dir() / "folder", dir() / "moved"), 0);
    EXPECT_EQ(readFile(dir() / "c.txt"), "A");
    EXPECT_EQ(readFile(dir() / "moved/inner.txt"), "inner");
    EXPECT_FALSE(fs::exists(dir() / "a.txt") || fs::exists(dir() / "folder"));
}

// Across file systems: the shared-memory file system is another device than
// the test's temporary folder on this machine; elsewhere the test is skipped.
TEST_F(FileCoordinator, MovesAcrossFileSystemsCopyThenRemove) {
    struct stat here {
    }, there{};
    const fs::path shm = "/dev/shm";
    // A rename cannot cross devices, so the copying path is reached only when the two device
    // numbers differ.
    if (::stat(dir().c_str(), &here) != 0 || ::stat(shm.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system";
    // mkdtemp writes the chosen name over the X characters, so the string must be writable and is
    // turned into a path only afterwards.
    std::string pattern = (shm / "qn-xdev-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const fs::path away = pattern;
    // A local object's destructor runs even when a failed ASSERT leaves the test early, so nothing
    // stays in shared memory.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{away};

    // The target is relative, so the copy must keep the link's text as it is; a copy that followed
    // the link would show up as a file in the tree list.
    fs::create_symlink("inner.txt", dir() / "folder/link");
    // Read before the move, because a plain copy would get a new time and the original is gone
    // afterwards.
    const fs::file_time_type mtime = fs::last_write_time(dir() / "folder/inner.txt");
    const auto tree = treeOf(dir() / "folder");
    QNFileCoordinator::moveItem(dir() / "folder", away / "folder");
    EXPECT_EQ(treeOf(away / "folder"), tree);
    EXPECT_EQ(fs::last_write_time(away / "folder/inner.txt"), mtime);
    EXPECT_FALSE(fs::exists(dir() / "folder"));

    // Never onto a taken name, and nothing left behind.
    writeFile(away / "taken.txt", "taken");
    EXPECT_EQ(errorOf([&] { QNFileCoordinator::moveItem(dir() / "a.txt", away / "taken.txt"); }),
              EEXIST);
    EXPECT_EQ(readFile(away / "taken.txt"), "taken");
    EXPECT_EQ(readFile(dir() / "a.txt"), "A");

    // Replacing across file systems.
    QNFileCoordinator::replaceItem(away / "taken.txt", dir() / "a.txt");
    EXPECT_EQ(readFile(away / "taken.txt"), "A");
    EXPECT_FALSE(fs::exists(dir() / "a.txt"));
    // Listing the whole folder also shows that no temporary copy is left beside the results.
    EXPECT_EQ(treeOf(away), (std::vector<std::string>{"folder/", "folder/inner.txt=inner",
                                                      "folder/link->inner.txt", "taken.txt=A"}));
    expectSentinelUntouched();
}
