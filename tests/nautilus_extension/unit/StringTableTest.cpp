/*
 * Checks how the table of displayed texts is parsed, which of several files it is loaded from, and
 * that the shipped one is complete. Looking up a missing text returns the key itself, and the
 * tests use this to tell a missing entry from one that is there but empty.
 */
#include <gtest/gtest.h>

#include "Scratch.h"
#include "nautilus_extension/StringTable.h"

using namespace quillary_sync;

namespace {

TEST(StringTable, ReadsKeyValueLines) {
    // Each line holds one peculiarity: a comment, a Windows line end, spaces around key and value,
    // a second equals sign, lines without a key or a separator, a repeated key and an empty value.
    const auto table = StringTable::parse(
        "# comment = not a text\n"
        "finder.syncToCoffer = Sync with Coffer\r\n"
        "  finder.delete.title=Delete = for good?  \n"
        "no equals sign here\n"
        " = no key\n"
        "\n"
        "finder.delete.cancel = Cancel\n"
        "finder.delete.cancel = Keep\n"
        "finder.delete.confirm =");
    EXPECT_EQ(table.text("finder.syncToCoffer"), "Sync with Coffer");
    // Only the first equals sign separates, and the outer spaces are dropped.
    EXPECT_EQ(table.text("finder.delete.title"), "Delete = for good?");
    // Of two lines with the same key the later one wins.
    EXPECT_EQ(table.text("finder.delete.cancel"), "Keep");
    EXPECT_EQ(table.text("finder.delete.confirm"), "");
    // The line contains an equals sign, so it would yield " not a text" trimmed if comments were
    // not skipped.
    EXPECT_EQ(table.text("# comment"), "# comment");
    EXPECT_EQ(table.text("finder.missing"), "finder.missing");
}

TEST(StringTable, LoadsTheFirstReadableCandidate) {
    Scratch scratch;
    scratch.file("installed.strings", "finder.syncToCoffer = Installed\n");
    scratch.file("beside.strings", "finder.syncToCoffer = Beside\n");
    auto table =
        StringTable::loadFirst({scratch.path("missing.strings"), scratch.path("installed.strings"),
                                scratch.path("beside.strings")});
    // The missing file is passed over, and "beside" is not merged in once "installed" has been
    // read.
    EXPECT_EQ(table.text("finder.syncToCoffer"), "Installed");
    EXPECT_EQ(table.loadedFrom(), scratch.path("installed.strings"));

    // With no readable candidate the table is empty but still usable.
    table = StringTable::loadFirst({scratch.path("missing.strings")});
    EXPECT_EQ(table.text("finder.syncToCoffer"), "finder.syncToCoffer");
    EXPECT_FALSE(table.loadedFrom());
}

TEST(StringTable, TheShippedTableHasEveryTextTheExtensionShows) {
    const auto table = StringTable::loadFirst({QN_SHIPPED_STRINGS});
    ASSERT_TRUE(table.loadedFrom());
    for (const char* key :
         {"finder.syncToCoffer", "finder.deleteFromCoffer", "finder.delete.title",
          "finder.delete.titleMultiple", "finder.delete.message", "finder.delete.confirm",
          "finder.delete.cancel", "finder.delete.checkbox",
          "finder.delete.confirmationRequired.title", "finder.delete.confirmationRequired.message",
          "finder.delete.confirmationRequired.ok", "finder.delete.messageSingle",
          "finder.delete.messageComesBack", "finder.delete.messageComesBackSingle",
          "finder.delete.messageCloudTrash", "finder.delete.messageCloudTrashSingle",
          "finder.delete.checkboxSingle", "finder.delete.confirmationRequired.messageSingle"}) {
        // Getting the key back would mean that the shipped file lacks it.
        EXPECT_NE(table.text(key), key);
        EXPECT_FALSE(table.text(key).empty()) << key;
    }
}

}  // namespace
