// Re-rooting the records below a folder that moved or changed its name.
#include <gtest/gtest.h>

#include "core/store/QNDatabaseManager.h"
#include "platform/Unicode.h"
#include "structure_ops/QNChildPaths.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

using namespace qn::testing;

namespace {

// Runs updateChildPaths against a real store in a temporary home. The tests create no files for
// the paths they add, so the outcome is judged by the stored records and the log alone. db_ is
// declared after home_ because its location comes from home_.root(), and it is destroyed first.
class ChildPathsTest : public ::testing::Test {
  protected:
    // Returns the row id, read back from the record that saveOrUpdate was given. The tests keep
    // that id to follow a row after its path has changed.
    int64_t add(const std::string& path) {
        QNFileRecord record;
        record.path = path;
        record.hash = "0cc175b9c0f1b6a831c399e269772661";
        record.status = QNFileStatus::synced;
        db_.saveOrUpdate(record);
        return *record.id;
    }
    std::string pathOf(int64_t id) { return db_.getFileRecordById(id)->path; }

    TempHome home_;
    LogCapture log_;
    QNDatabaseManager db_{home_.root() / "store"};
};

TEST_F(ChildPathsTest, OnlyRecordsBelowTheFolderFollowItKeepingTheirRows) {
    const int64_t folder = add("/s/A");
    const int64_t file = add("/s/A/x.txt");
    const int64_t deep = add("/s/A/sub/y.txt");
    // Shares the text "/s/A" with the folder but lies beside it, so the match has to include the
    // slash after the folder's name.
    const int64_t sibling = add("/s/AB/z.txt");
    const int64_t otherCase = add("/s/a/w.txt");

    updateChildPaths(db_, "/s/A", "/s/B");

    EXPECT_EQ(pathOf(file), "/s/B/x.txt");
    EXPECT_EQ(pathOf(deep), "/s/B/sub/y.txt");
    EXPECT_EQ(pathOf(folder), "/s/A") << "the folder's own record is the caller's";
    EXPECT_EQ(pathOf(sibling), "/s/AB/z.txt");
    EXPECT_EQ(pathOf(otherCase), "/s/a/w.txt");
    EXPECT_TRUE(log_.contains("[INFO] Updating 2 child record path(s) from 'A' to 'B'"));
    EXPECT_TRUE(log_.contains("[INFO] Successfully updated 2 child record path(s)."));
}

TEST_F(ChildPathsTest, AFolderNamedInAnotherUnicodeFormFindsItsComposedChildren) {
    const std::string composed = "/s/Caf\xC3\xA9";     // é as one code point
    const std::string decomposed = "/s/Cafe\xCC\x81";  // e + combining acute
    const int64_t child = add(composed + "/menu.txt");
    // The two spellings differ in length: "/s/Café" takes 8 bytes composed and 9 decomposed.
    // Cutting 9 bytes off the child's path would also take its slash and give "/s/Bistromenu.txt".
    // This sibling checks that the looser comparison still stops at a whole folder name.
    const int64_t sibling = add(composed + "s/other.txt");

    updateChildPaths(db_, decomposed, "/s/Bistro");

    EXPECT_EQ(pathOf(child), "/s/Bistro/menu.txt");
    EXPECT_EQ(pathOf(sibling), composed + "s/other.txt");
}

TEST_F(ChildPathsTest, AFolderWithoutChildrenLogsAndSavesNothing) {
    const int64_t folder = add("/s/Empty");
    updateChildPaths(db_, "/s/Empty", "/s/Full");
    EXPECT_EQ(pathOf(folder), "/s/Empty");
    EXPECT_EQ(log_.count("child record path"), 0u);
}

TEST_F(ChildPathsTest, AFailedBatchIsLoggedAndRaisesNothing) {
    add("/s/A/x.txt");
    add("/s/B/x.txt");  // holds the path the child would take

    EXPECT_NO_THROW(updateChildPaths(db_, "/s/A", "/s/B"));

    EXPECT_EQ(log_.count("[ERROR] Failed to batch-update child paths: "), 1u);
    EXPECT_EQ(log_.count("Successfully updated"), 0u);
    // The child keeps its old path after the failed batch, so its record can still be found.
    EXPECT_TRUE(db_.getFileRecordByPath("/s/A/x.txt"));
}

}  // namespace
