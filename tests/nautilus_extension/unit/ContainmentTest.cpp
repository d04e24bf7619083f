// The component-wise test under the menus, on canonical paths.

#include <gtest/gtest.h>

#include "Scratch.h"
#include "nautilus_extension/SyncFolder.h"

using namespace quillary_sync;

namespace {

TEST(Containment, StrictlyBelowComparesWholeComponents) {
    struct Case {
        const char* base;
        const char* candidate;
        bool below;
    };
    // "/h/Coffer2" begins with the same characters as the base but is a different component, so a
    // plain prefix test would fail here. A path is not below itself, and the root rows cover a
    // base that already ends in a separator.
    const Case cases[] = {
        {"/h/Coffer", "/h/Coffer/a", true},
        {"/h/Coffer", "/h/Coffer/a/b", true},
        {"/h/Coffer", "/h/Coffer", false},
        {"/h/Coffer", "/h/Coffer2", false},
        {"/h/Coffer", "/h/Coffer2/a", false},
        {"/h/Coffer", "/h/Coffe", false},
        {"/h/Coffer", "/h", false},
        {"/h/Coffer", "/x/h/Coffer/a", false},
        {"/", "/a", true},
        {"/", "/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isStrictlyBelow(c.base, c.candidate), c.below) << c.base << " " << c.candidate;
}

TEST(Containment, AnItemKeepsItsOwnNameButItsFolderIsResolved) {
    Scratch scratch;
    scratch.file("real/a.txt");
    scratch.link("via", scratch.path("real"));
    scratch.link("real/link", scratch.path("elsewhere"));
    // One cache serves all the calls below, so a folder remembered from one lookup must not spoil
    // the next.
    ParentCache parents;
    EXPECT_EQ(realPathOfItem(scratch.path("via/a.txt"), parents), scratch.path("real/a.txt"));
    // The link itself, not where it leads.
    EXPECT_EQ(realPathOfItem(scratch.path("real/link"), parents), scratch.path("real/link"));
    EXPECT_EQ(realPathOfItem(scratch.path("missing/a.txt"), parents), std::nullopt);
    // A missing folder and a relative path both give no result, whereas the root, which has no
    // name of its own to keep, comes back as itself.
    EXPECT_EQ(realPathOfItem("relative/a.txt", parents), std::nullopt);
    EXPECT_EQ(realPathOfItem("/", parents), "/");
}

}  // namespace
