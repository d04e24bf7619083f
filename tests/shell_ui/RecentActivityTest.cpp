/*
 * Checks how a log is cut down to its last lines and how that tail is written to a file of its
 * own, using real files in a temporary home. The cutting works on text alone. Writing reads the
 * log, creates a new file in the folder given at construction and removes the copy made by the
 * previous call on the same object, so a returned path is good only until the next successful
 * call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/QNError.h"
#include "shell_ui/menu/QNRecentActivity.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using qn::testing::readFile;
using qn::testing::writeFile;

namespace {

TEST(RecentActivity, KeepsTheLastFiftyNonEmptyLinesWhateverTheLineBreak) {
    std::string log;
    // The break is picked by i % 8, so each kind occurs among the kept lines. The last three are
    // the UTF-8 forms of U+0085, U+2028 and U+2029, which must be removed whole.
    const char* breaks[] = {"\n", "\r\n",     "\r",           "\v",
                            "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (int i = 1; i <= 120; ++i) {
        log += "line " + std::to_string(i) + breaks[i % 8];
        if (i % 10 == 0)
            log += "\n\n";  // empty lines never count
    }
    std::string expected;
    // Fifty lines out of 120 start at 71. They are joined with plain newlines whatever separated
    // them before, with none at the end.
    for (int i = 71; i <= 120; ++i)
        expected += (i > 71 ? "\n" : "") + std::string("line ") + std::to_string(i);
    EXPECT_EQ(QNRecentActivity::tail(log), expected);
    EXPECT_EQ(QNRecentActivity::tail("a\nb\n"), "a\nb");
    EXPECT_EQ(QNRecentActivity::tail(""), "");
}

TEST(RecentActivity, EachCopyIsAPrivateNewFileAndThePreviousOneGoes) {
    qn::testing::TempHome home;
    const fs::path runtime = home.root() / "runtime";
    fs::create_directories(runtime);
    const fs::path log = home.root() / "today.log";
    writeFile(log, "first\nsecond\n");
    // A name planted where a fixed name would be written stays untouched.
    const fs::path sentinel = home.root() / "sentinel";
    writeFile(sentinel, "keep");
    // Writing through this link would overwrite the sentinel. The checks at the end show that both
    // the link and its target survived two copies.
    fs::create_symlink(sentinel, runtime / "RecentActivity.log");

    QNRecentActivity activity(runtime);
    const fs::path first = activity.writeTail(log);
    EXPECT_EQ(first.parent_path(), runtime);
    EXPECT_TRUE(first.filename().string().starts_with("RecentActivity.log."));
    EXPECT_EQ(readFile(first), "first\nsecond");
    struct stat st {};
    // lstat does not follow links, so this proves that the copy itself is a regular file. The mask
    // leaves the permission bits: read and write for the owner only.
    ASSERT_EQ(::lstat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    writeFile(log, "third\n");
    const fs::path second = activity.writeTail(log);
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(readFile(second), "third");
    EXPECT_EQ(readFile(sentinel), "keep");
    EXPECT_TRUE(fs::is_symlink(runtime / "RecentActivity.log"));
}

TEST(RecentActivity, ALogThatIsNotTextFailsWithoutACopy) {
    qn::testing::TempHome home;
    const fs::path log = home.root() / "today.log";
    // The byte 0xFF cannot occur in valid UTF-8, so the whole log is refused even though its first
    // line is readable.
    writeFile(log, std::string("ok\n\xFF\xFE broken\n"));
    QNRecentActivity activity(home.root());
    try {
        activity.writeTail(log);
        FAIL() << "no error";
    } catch (const QNError& error) {
        EXPECT_EQ(error.domain(), "RecentActivity");
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.description(), "Unable to decode log file");
    }
    // The copies would go into this same folder, so a partly written one left behind would be
    // found here.
    for (const auto& entry : fs::directory_iterator(home.root()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("RecentActivity"));
    EXPECT_THROW(activity.writeTail(home.root() / "missing.log"), QNError);
}

}  // namespace
