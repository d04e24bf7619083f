/*
 * Checks how the user's folders are found from environment variables and the user-dirs.dirs file,
 * and how text is brought to composed Unicode form. Each folder test builds its own temporary
 * home, and the folder functions pick up changes made during the test.
 */
#include <gtest/gtest.h>

#include "platform/Folders.h"
#include "platform/Unicode.h"
#include "support/TempHome.h"

using qn::testing::TempHome;

TEST(Folders, FollowTheEnvironment) {
    TempHome home;
    EXPECT_EQ(qn::folders::home(), home.home());
    EXPECT_EQ(qn::folders::dataHome(), home.dataHome());
    EXPECT_EQ(qn::folders::configHome(), home.configHome());
    EXPECT_EQ(qn::folders::documents(), home.home() / "Documents");
    EXPECT_EQ(qn::folders::expandTilde("~/x"), (home.home() / "x").string());
    // A tilde is expanded only at the start of a path.
    EXPECT_EQ(qn::folders::expandTilde("a/~"), "a/~");
    // A relative XDG path is ignored and the default below the home folder is used.
    setenv("XDG_DATA_HOME", "relative/path", 1);
    EXPECT_EQ(qn::folders::dataHome(), home.home() / ".local/share");
}

TEST(Folders, DocumentsComeFromUserDirs) {
    TempHome home;
    qn::testing::writeFile(home.configHome() / "user-dirs.dirs",
                           "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(qn::folders::documents(), home.home() / "Dokumente");
    qn::testing::writeFile(home.configHome() / "user-dirs.dirs",
                           "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    EXPECT_EQ(qn::folders::documents(), "/srv/docs");
    // An entry naming the home folder itself does not count, so Documents is used.
    qn::testing::writeFile(home.configHome() / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
    EXPECT_EQ(qn::folders::documents(), home.home() / "Documents");
}

TEST(Unicode, NormalisesToComposedForm) {
    EXPECT_EQ(qn::toNFC("/a/Caf\x65\xCC\x81"), "/a/Caf\xC3\xA9");
    EXPECT_EQ(qn::toNFC("plain"), "plain");
    // Invalid UTF-8 comes back unchanged.
    EXPECT_EQ(qn::toNFC("bad\xFF"), "bad\xFF");
    EXPECT_TRUE(qn::canonicallyEqual("e\xCC\x81", "\xC3\xA9"));
    EXPECT_FALSE(qn::canonicallyEqual("E", "e"));
    EXPECT_EQ(qn::makeUuid().size(), 36u);
    EXPECT_NE(qn::makeUuid(), qn::makeUuid());
}
