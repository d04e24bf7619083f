/*
 * Checks the rules that keep a path inside a folder, and the modes that new files and folders get.
 * The first test uses path text alone, so its folders need not exist. The DownloadTargetTest cases
 * need real directories and symlinks, which SetUp makes in a temporary home, with a sentinel
 * folder beside the sync folder to show any write that escapes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/TempHome.h"
#include "transfers/QNFileModes.h"
#include "transfers/QNPathContainment.h"

namespace fs = std::filesystem;
using namespace qn::containment;

TEST(PathContainment, TextTestKeepsSiblingsOutAndStandardises) {
    struct Case {
        const char* target;
        const char* folder;
        std::optional<std::string> expected;
    };
    // A bare prefix comparison would let "/u/Folder2/x" pass for "/u/Folder", so a match has to
    // end at a component boundary. Dots are resolved before comparing: "/u/Folder/a/../../Other/x"
    // becomes "/u/Other/x", which lies outside.
    const Case cases[] = {
        {"/u/Folder/a/b.txt", "/u/Folder", "/u/Folder/a/b.txt"},
        {"/u/Folder", "/u/Folder", "/u/Folder"},
        {"/u/Folder/", "/u/Folder", "/u/Folder"},
        {"/u/Folder2/x", "/u/Folder", std::nullopt},
        {"/u/Fold", "/u/Folder", std::nullopt},
        {"/u/Folder/a/../../Other/x", "/u/Folder", std::nullopt},
        {"/u/Folder/./a/b", "/u/Folder", "/u/Folder/a/b"},
        {"/u/Folder/a", "/u/Folder/", "/u/Folder/a"},
        {"/anything/at/all", "/", "/anything/at/all"},
        // The same name in decomposed form is the same folder.
        {"/u/Cafe\xCC\x81/x", "/u/Caf\xC3\xA9", "/u/Cafe\xCC\x81/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validatePathContainment(c.target, c.folder), c.expected) << c.target;
}

class DownloadTargetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(folder() / "inside");
        fs::create_directories(sentinel());
        qn::testing::writeFile(sentinel() / "keep.txt", "keep");
    }
    fs::path folder() const { return home_.root() / "sync"; }
    fs::path sentinel() const { return home_.root() / "sentinel"; }

    qn::testing::TempHome home_;
};

TEST_F(DownloadTargetTest, RefusesEveryPathThatIsNotStrictlyBelowTheFolder) {
    // The text of "out/keep.txt" lies below the folder, so only following the link shows that it
    // leads to the sentinel.
    fs::create_directory_symlink(sentinel(), folder() / "out");
    fs::create_directory_symlink(folder() / "inside", folder() / "alias");
    // The explicit length keeps the bytes after the NUL; without it the string would be just "a",
    // an ordinary name.
    const std::string nul("a\0b", 3);
    struct Case {
        std::string relative;
        bool accepted;
    };
    const Case cases[] = {
        {"a/b.txt", true},
        {"inside/new/deeper/file", true},
        {"alias/file", true},  // a link that stays inside
        {"", false},
        {".", false},
        {"..", false},
        {"a/../../x", false},
        {"a/./b", false},
        {"a//b", false},
        {nul, false},
        {"out/keep.txt", false},
        {"out/new/file", false},
    };
    for (const auto& c : cases) {
        const auto target = downloadTarget(folder(), c.relative);
        EXPECT_EQ(target.path.has_value(), c.accepted) << c.relative << ": " << target.refusal;
        // An accepted path keeps the link name as given, so "alias/file" is not rewritten to
        // "inside/file".
        if (target.path) {
            EXPECT_EQ(*target.path, (folder() / c.relative).string());
        }
    }
    EXPECT_EQ(qn::testing::readFile(sentinel() / "keep.txt"), "keep");
}

TEST(PathContainment, TrimsLeadingAndTrailingSlashes) {
    EXPECT_EQ(trimSlashes("//a/b//"), "a/b");
    EXPECT_EQ(trimSlashes("/"), "");
    EXPECT_EQ(trimSlashes("name"), "name");
}

TEST(FileModes, UmaskIsReadFromTheStatusText) {
    EXPECT_EQ(qn::file_modes::parseUmask("Name:\tx\nUmask:\t0027\nState:\tR\n"), 027);
    EXPECT_EQ(qn::file_modes::parseUmask("Umask:\t0002"), 02);
    EXPECT_EQ(qn::file_modes::parseUmask("Name:\tx\n"), std::nullopt);
    EXPECT_EQ(qn::file_modes::parseUmask("Umask:\tzz\n"), std::nullopt);
    // New files start from 0666 and new folders from 0777, less the umask bits: 0666 without 027
    // is 0640, and 0777 without 022 is 0755.
    EXPECT_EQ(qn::file_modes::newFileMode(027), 0640u);
    EXPECT_EQ(qn::file_modes::newFolderMode(022), 0755u);
    // The process's own value matches what umask(2) says.
    const mode_t actual = ::umask(0);
    ::umask(actual);
    // umask(2) cannot read the mask without setting it, which is why the old value is put back
    // before this comparison.
    EXPECT_EQ(qn::file_modes::processUmask(), actual);
}
