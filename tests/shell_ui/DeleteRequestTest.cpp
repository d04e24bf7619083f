/*
 * Checks that a delete request touches only items strictly inside the sync folder, records them as
 * authorised and moves them to the trash. Paths first pass the containment check, then the handler
 * marks each accepted item with what lies below it, and finally removes the items. A scratch tree
 * with links and a similarly named neighbour provides the awkward paths. Most tests use a
 * recording trash; the last one uses the desktop's own.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "shell_ui/requests/QNDeleteRequest.h"
#include "shell_ui/requests/QNItemTrash.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using qn::testing::readFile;
using qn::testing::writeFile;

namespace {

// Records what it is asked to remove and removes it (without following a
// final link), or refuses with a reason.
class RecordingTrash final : public QNItemTrash {
  public:
    std::vector<fs::path> asked;
    // When set, trash() fails with this reason and leaves the item in place; the request is still
    // recorded in asked.
    std::optional<std::string> refusal;
    std::optional<std::string> trash(const fs::path& path) override {
        asked.push_back(path);
        if (refusal)
            return refusal;
        // remove_all does not follow symbolic links, so removing a folder that holds one deletes
        // the link and spares its target.
        fs::remove_all(path);
        return std::nullopt;
    }
};

// A scratch tree: home/Coffer (the sync folder, reached through the link
// "CofferLink"), a sentinel folder beside it and links out of it.
struct Tree {
    qn::testing::TempHome home;
    fs::path root = home.root() / "scratch";
    fs::path folder = root / "Coffer";
    fs::path sentinel = root / "sentinel";

    Tree() {
        writeFile(folder / "a.txt", "a");
        writeFile(folder / "sub/b.txt", "b");
        writeFile(folder / "sub/deeper/c.txt", "c");
        // The name begins with "Coffer" as well, so a containment check by bare string prefix
        // would let it in.
        writeFile(root / "Coffer2/other.txt", "o");
        writeFile(sentinel / "keep.txt", "keep");
        // Two ways out of the folder, one at the top and one deeper, both leading to the sentinel
        // whose file must survive.
        fs::create_directory_symlink(sentinel, folder / "out");
        fs::create_directory_symlink(sentinel, folder / "sub/outToo");
        fs::create_directory_symlink(folder, root / "CofferLink");
    }
    std::string at(const std::string& relative) const { return (root / relative).string(); }
};

TEST(DeleteContainment, OnlyItemsStrictlyInsideTheRealFolderAreKept) {
    Tree tree;
    // The resolved folder can differ from tree.folder when the temporary directory is itself
    // reached through a link, so the two are kept apart.
    const fs::path real = fs::canonical(tree.folder);
    struct Case {
        std::string path;
        std::optional<std::string> actual;  // relative to the scratch root
    };
    // What decides is the resolved parent plus the last name. Coffer/missing.txt is kept because
    // its parent exists, while Coffer/nowhere/x.txt has no parent to resolve. Coffer/sub/.. comes
    // back to the folder itself, which is not strictly inside, and Coffer/out/keep.txt passes
    // through a link to the outside. Relative and empty paths are turned down.
    const Case cases[] = {
        {tree.at("Coffer/a.txt"), "Coffer/a.txt"},
        {tree.at("Coffer/sub/"), "Coffer/sub"},
        {tree.at("Coffer/missing.txt"), "Coffer/missing.txt"},
        // A link inside the folder is the link itself, never its target.
        {tree.at("Coffer/out"), "Coffer/out"},
        // The folder reached through a link to it.
        {tree.at("CofferLink/a.txt"), "Coffer/a.txt"},
        {tree.at("Coffer"), std::nullopt},
        {tree.at("Coffer/"), std::nullopt},
        {tree.at("Coffer/."), std::nullopt},
        {tree.at("Coffer/sub/.."), std::nullopt},
        {tree.at("CofferLink"), std::nullopt},
        {tree.at("Coffer2/other.txt"), std::nullopt},
        {tree.at("sentinel/keep.txt"), std::nullopt},
        {tree.at("Coffer/out/keep.txt"), std::nullopt},
        {tree.at("Coffer/sub/outToo/keep.txt"), std::nullopt},
        {tree.at("Coffer/../sentinel/keep.txt"), std::nullopt},
        {tree.at("Coffer/nowhere/x.txt"), std::nullopt},
        {"Coffer/a.txt", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto item = qnContainedItem(c.path, tree.folder, real);
        // Stops the test on a mismatch, so both optionals are known to be set when they are
        // dereferenced below.
        ASSERT_EQ(item.has_value(), c.actual.has_value());
        if (item) {
            EXPECT_EQ(item->actual, real.parent_path() / *c.actual);
            // The second spelling uses the folder as configured: CofferLink/a.txt still comes out
            // as Coffer/a.txt.
            EXPECT_EQ(item->inFolder, tree.root / *c.actual);
        }
    }
}

struct Handler {
    Tree tree;
    qn::testing::LogCapture log;
    std::shared_ptr<qn::testing::InMemoryKeyValueStore> config =
        std::make_shared<qn::testing::InMemoryKeyValueStore>();
    std::shared_ptr<RecordingTrash> trash = std::make_shared<RecordingTrash>();
    std::shared_ptr<qn::testing::ManualClock> clock = std::make_shared<qn::testing::ManualClock>();
    // Declared last because it is built from the members above. The folder comes through a
    // callback instead of a fixed path.
    QNDeleteRequestHandler handler{[this] { return tree.folder; }, config, trash, clock};

    // Reads back the stored marks, a dictionary from path to date, and returns the paths. With
    // nothing stored the list is empty.
    std::vector<std::string> authorized() {
        std::vector<std::string> paths;
        if (auto entries = config->dictionaryForKey("AuthorizedDeletes")) {
            for (const auto& [path, when] : *entries) {
                EXPECT_TRUE(when.isDate()) << path;
                paths.push_back(path);
            }
        }
        return paths;
    }
};

TEST(DeleteRequest, AuthorisesTheSubtreeThenTrashesDeepestFirst) {
    Handler h;
    const auto outcome = h.handler.handle(
        {h.tree.at("Coffer/sub"), h.tree.at("Coffer/sub/b.txt"), h.tree.at("Coffer/a.txt")});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (QNDeleteOutcome{3, 3}));
    const fs::path real = fs::canonical(h.tree.root);
    // b.txt goes before the sub folder that holds it; the other way round it would already have
    // gone with its parent.
    EXPECT_EQ(h.trash->asked, (std::vector<fs::path>{real / "Coffer/sub/b.txt", real / "Coffer/sub",
                                                     real / "Coffer/a.txt"}));
    // Everything below the folder, the link inside it as itself.
    const auto marked = h.authorized();
    for (const char* relative : {"Coffer/sub", "Coffer/sub/b.txt", "Coffer/sub/deeper",
                                 "Coffer/sub/deeper/c.txt", "Coffer/sub/outToo", "Coffer/a.txt"}) {
        EXPECT_NE(std::find(marked.begin(), marked.end(), h.tree.at(relative)), marked.end())
            << relative;
    }
    for (const auto& path : marked)
        EXPECT_TRUE(path.starts_with(h.tree.folder.string() + "/")) << path;
    // Seven is five for sub and what lies below it, plus b.txt and a.txt named in the request.
    // b.txt is thus counted twice, though as a dictionary key it appears once.
    EXPECT_TRUE(h.log.contains("[INFO] Marked 7 path(s) as authorized deletes"));
    EXPECT_TRUE(h.log.contains("[INFO] Deletion complete: 3/3 items deleted"));
    EXPECT_EQ(readFile(h.tree.sentinel / "keep.txt"), "keep");
}

TEST(DeleteRequest, PathsOutsideOrThroughLinksAreNeitherMarkedNorRemoved) {
    Handler h;
    const auto outcome = h.handler.handle({h.tree.at("Coffer"), h.tree.at("Coffer/out/keep.txt"),
                                           h.tree.at("sentinel"), h.tree.at("Coffer2/other.txt"),
                                           h.tree.at("Coffer/a.txt")});
    ASSERT_TRUE(outcome);
    // Received counts the accepted paths, not those sent: five went in, one was inside, and the
    // answer is 1 of 1.
    EXPECT_EQ(*outcome, (QNDeleteOutcome{1, 1}));
    EXPECT_EQ(h.authorized(), std::vector<std::string>{h.tree.at("Coffer/a.txt")});
    EXPECT_EQ(h.trash->asked.size(), 1u);
    EXPECT_TRUE(fs::exists(h.tree.folder / "sub/b.txt"));
    EXPECT_EQ(readFile(h.tree.sentinel / "keep.txt"), "keep");
    EXPECT_TRUE(fs::exists(h.tree.root / "Coffer2/other.txt"));

    // Nothing inside: nothing marked, nothing removed, no answer.
    Handler none;
    for (const std::vector<std::string>& paths :
         {std::vector<std::string>{}, {none.tree.at("Coffer")}, {none.tree.at("sentinel")}}) {
        EXPECT_FALSE(none.handler.handle(paths));
    }
    EXPECT_TRUE(none.trash->asked.empty());
    EXPECT_TRUE(none.authorized().empty());
    // One line for each of the three lists, the empty one included.
    EXPECT_EQ(none.log.count("[ERROR] No delete paths found in notification."), 3u);
}

TEST(DeleteRequest, GoneItemsCountAndAFailedRemovalLeavesTheItem) {
    Handler h;
    const auto gone = h.handler.handle({h.tree.at("Coffer/missing.txt")});
    ASSERT_TRUE(gone);
    // An item that is already gone has the wanted result, so it counts as deleted without the
    // trash being asked.
    EXPECT_EQ(*gone, (QNDeleteOutcome{1, 1}));
    EXPECT_TRUE(h.log.contains("[INFO] Skipping (already deleted): missing.txt"));
    EXPECT_TRUE(h.trash->asked.empty());

    h.trash->refusal = "no trash on this volume";
    const auto refused = h.handler.handle({h.tree.at("Coffer/a.txt")});
    ASSERT_TRUE(refused);
    // A failed removal is still an answer, not a refusal: the item was received, but none was
    // deleted.
    EXPECT_EQ(*refused, (QNDeleteOutcome{0, 1}));
    EXPECT_TRUE(fs::exists(h.tree.folder / "a.txt"));
    EXPECT_TRUE(h.log.contains("[ERROR] Failed to delete a.txt: no trash on this volume"));
}

// The desktop trash keeps what was removed: the user can take it back.
TEST(DeleteRequest, ItemsGoToTheDesktopTrash) {
    Tree tree;
    qn::testing::LogCapture log;
    // The desktop trash keeps the content under files and a matching .trashinfo record under info.
    const fs::path trashFiles = fs::path(g_get_user_data_dir()) / "Trash/files";
    auto config = std::make_shared<qn::testing::InMemoryKeyValueStore>();
    QNDeleteRequestHandler handler([&tree] { return tree.folder; }, config,
                                   std::make_shared<QNGioTrash>());
    writeFile(tree.folder / "qn-trash-probe-7f3a.txt", "probe");
    const auto outcome = handler.handle({tree.at("Coffer/qn-trash-probe-7f3a.txt")});
    ASSERT_TRUE(outcome);
    ASSERT_EQ(*outcome, (QNDeleteOutcome{1, 1}));
    EXPECT_FALSE(fs::exists(tree.folder / "qn-trash-probe-7f3a.txt"));
    // Stops here if the file is missing, as reading and removing it would then fail.
    ASSERT_TRUE(fs::exists(trashFiles / "qn-trash-probe-7f3a.txt"));
    EXPECT_EQ(readFile(trashFiles / "qn-trash-probe-7f3a.txt"), "probe");
    // Both halves of the entry are removed. A leftover would make the next run's probe land under
    // a different name, and the checks above would look at the old one.
    fs::remove(trashFiles / "qn-trash-probe-7f3a.txt");
    fs::remove(trashFiles.parent_path() / "info/qn-trash-probe-7f3a.txt.trashinfo");
}

}  // namespace
