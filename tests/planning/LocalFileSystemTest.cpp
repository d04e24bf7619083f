/*
 * Runs QNLocalPlanningFileSystem against real files in a temporary home. SetUp builds a sync
 * folder with one visible and one hidden file, plus a sentinel folder beside it that must stay
 * untouched. The tests cover lookup across Unicode name forms, walking, and moves that refuse to
 * overwrite or to leave the sync folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "planning/QNLocalPlanningFileSystem.h"
#include "support/TempHome.h"

namespace qn::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDecomposedName = "Re\xCC\x81sume\xCC\x81.txt";
const std::string kComposedName = "R\xC3\xA9sum\xC3\xA9.txt";

class LocalFileSystemTest : public ::testing::Test {
  public:
    // Must stay declared before root and sentinel, whose initialisers use it.
    TempHome home;
    const fs::path root = home.root() / "Sync";
    const fs::path sentinel = home.root() / "sentinel";
    QNLocalPlanningFileSystem view;

    void SetUp() override {
        fs::create_directories(root / "Docs" / ".hidden");
        fs::create_directories(sentinel);
        // Written in decomposed form, while the tests ask for the composed one.
        writeFile(root / "Docs" / kDecomposedName, "hello");
        writeFile(root / "Docs" / ".hidden" / "h.txt", "h");
        writeFile(sentinel / "keep.txt", "sentinel");
    }
};

TEST_F(LocalFileSystemTest, AComposedPathFindsAnItemNamedInDecomposedForm) {
    const auto path = (root / "Docs" / kComposedName).string();
    EXPECT_EQ(view.kind(path), QNItemKind::file);
    // Digest and size belong to the five bytes of hello written in SetUp.
    EXPECT_EQ(view.md5(path), "5d41402abc4b2a76b9719d911017c592");
    ASSERT_TRUE(view.metadata(path));
    EXPECT_EQ(view.metadata(path)->fileSize, 5);
    EXPECT_EQ(view.kind((root / "Docs").string()), QNItemKind::folder);
    EXPECT_EQ(view.kind((root / "Docs" / "absent.txt").string()), QNItemKind::missing);
}

TEST_F(LocalFileSystemTest, AWalkGivesComposedPathsAndHiddenItemsOnlyWhenAsked) {
    for (const bool includeHidden : {false, true}) {
        std::vector<std::string> seen;
        view.walk(root.string(), includeHidden, [&](const QNFolderEntry& entry) {
            seen.push_back(entry.path);
            // Returning false lets the walk go on; the complete list is expected below.
            return false;
        });
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> expected = {(root / "Docs").string(),
                                             (root / "Docs" / kComposedName).string()};
        // Without the flag h.txt is absent too, although its own name is not hidden, so a hidden
        // folder is not entered.
        if (includeHidden) {
            expected.push_back((root / "Docs" / ".hidden").string());
            expected.push_back((root / "Docs" / ".hidden" / "h.txt").string());
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected) << includeHidden;
    }
}

TEST_F(LocalFileSystemTest, AMoveNeverReplacesAnItem) {
    const auto from = (root / "Docs" / kComposedName).string();
    const auto to = (root / "Docs" / "taken.txt").string();
    writeFile(to, "other");
    // A returned value means the move was refused, and nullopt that it was done.
    EXPECT_TRUE(view.moveItem(root.string(), from, to));
    EXPECT_EQ(readFile(to), "other");
    EXPECT_EQ(readFile(root / "Docs" / kDecomposedName), "hello");

    const auto free = (root / "Docs" / (kComposedName + ".conflicted")).string();
    EXPECT_EQ(view.moveItem(root.string(), from, free), std::nullopt);
    EXPECT_EQ(readFile(free), "hello");
}

TEST_F(LocalFileSystemTest, AMoveNeverLeavesTheSyncFolder) {
    // The link makes an outside file look as if it lay below root, so comparing path text would
    // not catch it.
    fs::create_directory_symlink(sentinel, root / "link");
    const auto through = (root / "link" / "keep.txt").string();
    EXPECT_TRUE(view.moveItem(root.string(), through, through + ".conflicted"));
    // Here the destination lies outside; the next call instead climbs out through its source.
    EXPECT_TRUE(view.moveItem(root.string(), (root / "Docs" / kComposedName).string(),
                              (sentinel / "stolen.txt").string()));
    EXPECT_TRUE(view.moveItem(root.string(), (root / ".." / "sentinel" / "keep.txt").string(),
                              (root / "keep.txt").string()));
    EXPECT_EQ(readFile(sentinel / "keep.txt"), "sentinel");
    // One entry left means that neither a renamed copy nor stolen.txt appeared.
    EXPECT_EQ(std::distance(fs::directory_iterator(sentinel), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qn::testing
