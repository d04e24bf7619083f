// Which items a location gets: the menu kinds, the containment of the
// selection in the sync folder, and the folder named by the shared
// configuration rather than a fixed one.

#include <gtest/gtest.h>

#include "Fakes.h"
#include "Scratch.h"
#include "nautilus_extension/MenusAndRequests.h"

using namespace quillary_sync;

namespace {

// Relative to the scratch folder, like the other paths of the cases; makeFinderSync() and
// locations() put the scratch root in front.
constexpr const char* inDocuments = "Documents/Coffer";
constexpr const char* elsewhere = "Elsewhere/Sync";
// A marker, not a path: locations() compares by text and turns it into an empty Location, which
// stands for an item without a local path.
constexpr const char* nonLocal = "<non-local>";
// The byte 0xE9 would open a three-byte sequence in UTF-8, but a full stop follows it, so the name
// cannot be decoded. The full stop also ends the hex escape: a hex digit there would be read as
// part of it.
const std::string notUtf8 = "Documents/Coffer/caf\xe9.txt";  // Latin-1 bytes

// A home with a Documents folder, a sync folder inside it and another one
// elsewhere, a sibling whose name extends the sync folder's, and links.
class MenuTest : public ::testing::Test {
  protected:
    // The parent folders come into being with the files, so "Documents/Coffer/sub" exists only
    // because b.txt is written into it.
    void SetUp() override {
        scratch.file("Documents/notes.txt");
        scratch.file("Documents/Coffer/a.txt");
        scratch.file("Documents/Coffer/with space ü.txt");
        scratch.file("Documents/Coffer/sub/b.txt");
        scratch.file(notUtf8);
        scratch.file("Documents/Coffer2/c.txt");
        scratch.file("Elsewhere/Sync/d.txt");
        // A second way into the sync folder from outside it: "link-to-coffer/a.txt" is the same
        // file as "Documents/Coffer/a.txt".
        scratch.link("link-to-coffer", scratch.path(inDocuments));
        // The opposite: the link lies in the sync folder but leads out of it, so
        // "Documents/Coffer/out-link/Sync/d.txt" is really "Elsewhere/Sync/d.txt".
        scratch.link("Documents/Coffer/out-link", scratch.path("Elsewhere"));
    }

    // Takes the sync folder relative to the scratch root; nullopt stands for a configuration that
    // names none. The presenter factory may return null because these tests only build menus and
    // never choose a deletion.
    FinderSync makeFinderSync(std::optional<std::string> syncFolder) {
        FinderSync finderSync(
            StringTable::parse("finder.syncToCoffer = Sync\n"
                               "finder.deleteFromCoffer = Delete\n"),
            std::make_shared<FakeAgent>(), [] { return nullptr; }, log.log());
        // Called for nullopt as well, so a FinderSync made without a folder has already been told
        // of the absence once. The test that counts log lines relies on this.
        finderSync.setSyncFolder(syncFolder ? std::optional(scratch.path(*syncFolder))
                                            : std::nullopt);
        return finderSync;
    }

    // Keeps the order of the selection, which the check of deletePaths depends on.
    std::vector<Location> locations(const std::vector<std::string>& relative) const {
        std::vector<Location> result;
        for (const auto& r : relative)
            result.push_back(r == nonLocal ? Location{} : Location{scratch.path(r)});
        return result;
    }

    // Writes a menu as one string in the order of its items, so comparing with "sync+delete"
    // checks number, kind and order at once. An action other than triggerSync reads as "delete";
    // an empty menu gives "".
    static std::string itemsOf(const Menu& menu) {
        std::string names;
        for (const auto& item : menu.items)
            names += std::string(names.empty() ? "" : "+") +
                     (item.action == MenuAction::triggerSync ? "sync" : "delete");
        return names;
    }

    Scratch scratch;
    // GoogleTest builds a new fixture for each test, so the counts of log lines start at zero in
    // each.
    LogRecorder log;
};

struct MenuCase {
    const char* name;
    // Without a value the case runs with no configured sync folder.
    std::optional<const char*> syncFolder;
    MenuKind kind;
    std::vector<std::string> selection;
    const char* items;  // "sync+delete", "sync" or ""
};

// Runs the cases on one tree, each with a FinderSync of its own, so no case inherits the folder of
// the one before.
TEST_F(MenuTest, ItemsByKindAndLocation) {
    const auto selected = MenuKind::selectedItems;
    const auto open = MenuKind::container;
    // One selected item outside the sync folder, or without a local path, empties the whole menu.
    // "Documents/Coffer2/c.txt" begins with the same characters as "Documents/Coffer", so
    // comparing plain text would wrongly count it as inside. A link that is itself selected counts
    // where it lies, while a path through a link counts where it leads. A name that is not UTF-8
    // costs only the delete item; an open folder gets just the sync item.
    const std::vector<MenuCase> cases = {
        {"one item inside", inDocuments, selected, {"Documents/Coffer/a.txt"}, "sync+delete"},
        {"two items inside, one deeper",
         inDocuments,
         selected,
         {"Documents/Coffer/a.txt", "Documents/Coffer/sub/b.txt"},
         "sync+delete"},
        {"a folder inside", inDocuments, selected, {"Documents/Coffer/sub"}, "sync+delete"},
        {"inside and outside",
         inDocuments,
         selected,
         {"Documents/Coffer/a.txt", "Documents/notes.txt"},
         ""},
        {"outside, in Documents", inDocuments, selected, {"Documents/notes.txt"}, ""},
        {"the sync folder itself", inDocuments, selected, {inDocuments}, ""},
        {"sibling sharing the name's start",
         inDocuments,
         selected,
         {"Documents/Coffer2/c.txt"},
         ""},
        {"the sibling itself", inDocuments, selected, {"Documents/Coffer2"}, ""},
        {"reached through a link to the folder",
         inDocuments,
         selected,
         {"link-to-coffer/a.txt", "link-to-coffer/sub"},
         "sync+delete"},
        {"a link inside, itself selected",
         inDocuments,
         selected,
         {"Documents/Coffer/out-link"},
         "sync+delete"},
        {"through a link inside that leads out",
         inDocuments,
         selected,
         {"Documents/Coffer/out-link/Sync/d.txt"},
         ""},
        {"dot-dot leading out",
         inDocuments,
         selected,
         {"Documents/Coffer/sub/../../notes.txt"},
         ""},
        {"no local path", inDocuments, selected, {nonLocal}, ""},
        {"inside and no local path",
         inDocuments,
         selected,
         {"Documents/Coffer/a.txt", nonLocal},
         ""},
        {"a name that is not UTF-8",
         inDocuments,
         selected,
         {notUtf8, "Documents/Coffer/a.txt"},
         "sync"},
        {"nothing selected", inDocuments, selected, {}, ""},
        {"open folder is the sync folder", inDocuments, open, {inDocuments}, "sync"},
        {"open folder below it", inDocuments, open, {"Documents/Coffer/sub"}, "sync"},
        {"open folder through a link", inDocuments, open, {"link-to-coffer"}, "sync"},
        {"open folder above it", inDocuments, open, {"Documents"}, ""},
        {"open folder is the sibling", inDocuments, open, {"Documents/Coffer2"}, ""},
        {"open folder without local path", inDocuments, open, {nonLocal}, ""},
        {"sidebar", inDocuments, MenuKind::sidebar, {"Documents/Coffer/a.txt"}, ""},
        {"toolbar item", inDocuments, MenuKind::toolbarItem, {"Documents/Coffer/a.txt"}, ""},
        {"sync folder elsewhere: inside",
         elsewhere,
         selected,
         {"Elsewhere/Sync/d.txt"},
         "sync+delete"},
        {"sync folder elsewhere: open folder", elsewhere, open, {elsewhere}, "sync"},
        {"sync folder elsewhere: Documents", elsewhere, selected, {"Documents/notes.txt"}, ""},
        {"sync folder elsewhere: open Documents", elsewhere, open, {"Documents"}, ""},
        {"no sync folder: Documents", std::nullopt, selected, {"Documents/notes.txt"}, ""},
        {"no sync folder: open Documents", std::nullopt, open, {"Documents"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto finderSync =
            makeFinderSync(c.syncFolder ? std::optional<std::string>(*c.syncFolder) : std::nullopt);
        const Menu menu = finderSync.menuFor(c.kind, locations(c.selection));
        EXPECT_EQ(itemsOf(menu), c.items);
        // The delete item acts on exactly the selection, in its order.
        if (itemsOf(menu) == "sync+delete") {
            // Built from the paths as selected, not as resolved: for "link-to-coffer/a.txt" the
            // menu must hand over that very path, although containment was decided by where it
            // leads.
            std::vector<std::string> expected;
            for (const auto& location : locations(c.selection))
                expected.push_back(*location);
            EXPECT_EQ(menu.deletePaths, expected);
        } else {
            // Covers the menus with only the sync item too: with the name that is not UTF-8 in the
            // selection, not even its valid neighbour a.txt may be left in deletePaths.
            EXPECT_TRUE(menu.deletePaths.empty());
        }
    }
}

TEST_F(MenuTest, ItemsCarryTheirTextsNamesAndIcons) {
    auto finderSync = makeFinderSync(inDocuments);
    const Menu menu =
        finderSync.menuFor(MenuKind::selectedItems, locations({"Documents/Coffer/a.txt"}));
    // An ASSERT, because the lines below index both items and would read past the end of a shorter
    // menu.
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].title, "Sync");
    EXPECT_EQ(menu.items[0].icon, "view-refresh");
    EXPECT_EQ(menu.items[1].title, "Delete");
    EXPECT_EQ(menu.items[1].icon, "user-trash-full");
    // Only the difference matters here; the names themselves are left open.
    EXPECT_NE(menu.items[0].name, menu.items[1].name);
}

TEST_F(MenuTest, FollowsTheConfiguredFolderAndLogsItsAbsenceOnce) {
    auto finderSync = makeFinderSync(std::nullopt);
    // The second report of the same absence, after the one in makeFinderSync(); it must not add a
    // log line, hence the count of 1 below.
    finderSync.setSyncFolder(std::nullopt);
    const std::string absent =
        "[FinderSync] No sync folder in the agent's shared configuration: no menu items";
    EXPECT_EQ(log.countOf(absent), 1u);

    finderSync.setSyncFolder(scratch.path(elsewhere));
    EXPECT_TRUE(log.has("[FinderSync] Monitoring directory: " + scratch.path(elsewhere)));
    EXPECT_EQ(itemsOf(finderSync.menuFor(MenuKind::container, locations({elsewhere}))), "sync");

    // The agent moves its folder: the old one loses its items, the new one gains them.
    finderSync.setSyncFolder(scratch.path(inDocuments));
    EXPECT_EQ(itemsOf(finderSync.menuFor(MenuKind::container, locations({elsewhere}))), "");
    EXPECT_EQ(itemsOf(finderSync.menuFor(MenuKind::container, locations({inDocuments}))), "sync");

    // Going from a folder back to none is a new absence, so it is logged again and the count rises
    // from 1 to 2.
    finderSync.setSyncFolder(std::nullopt);
    EXPECT_EQ(itemsOf(finderSync.menuFor(MenuKind::container, locations({inDocuments}))), "");
    EXPECT_EQ(log.countOf(absent), 2u);
}

TEST_F(MenuTest, AFolderCreatedAfterItWasConfiguredGetsItsItems) {
    // Nothing exists at "Later/Coffer" yet, and a configured folder that is not on the disk gives
    // no items.
    auto finderSync = makeFinderSync("Later/Coffer");
    EXPECT_EQ(itemsOf(finderSync.menuFor(MenuKind::container, locations({"Later/Coffer"}))), "");
    // Creates the folder along with the file. setSyncFolder() is not called again, so the menu has
    // to follow what is on the disk when it is asked for, not what was there when the folder was
    // set.
    scratch.file("Later/Coffer/e.txt");
    EXPECT_EQ(
        itemsOf(finderSync.menuFor(MenuKind::selectedItems, locations({"Later/Coffer/e.txt"}))),
        "sync+delete");
}

}  // namespace
