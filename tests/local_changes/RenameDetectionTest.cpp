/*
 * Drives rename detection against real folders and stored records: each test tracks or stores
 * items, lets disk and records drift apart, and compares what detect() returns with the expected
 * pairs. An expected pair joins the key of the old record with the full path where the item lies
 * now. The list is compared as a vector, so the order of pairs is part of the contract. Tests that
 * loop empty both folder and database at the start of a round, so no record of an earlier round
 * counts as missing.
 */
#include <gtest/gtest.h>

#include "LocalStateTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"

namespace fs = std::filesystem;
using namespace qn::testing;

namespace {

class RenameDetection : public LocalStateTest {
  protected:
    std::vector<DetectedRename> detect() { return manager().detectRenames(root(), std::nullopt); }
    // The move flag tells whether the parent path changed, not whether the name did: "a.txt" to
    // "b.txt" gives false, "a.txt" to "sub/a.txt" gives true.
    DetectedRename pair(const std::string& from, const std::string& to, bool folder, bool move) {
        return {key(from), root() / to, folder, move};
    }
};

}  // namespace

TEST_F(RenameDetection, TheSameFileUnderANewNameIsPaired) {
    struct Case {
        const char* what;
        const char* to;
        std::function<void(const fs::path&, QNFileRecord&)> change;
        bool paired;
        bool isMove;
    };
    const Case cases[] = {
        {"renamed in place", "b.txt", [](auto&, auto&) {}, true, false},
        {"moved", "sub/a.txt", [](auto&, auto&) {}, true, true},
        {"renamed and resized", "b.txt", [](auto& p, auto&) { writeFile(p, "longer now"); }, false,
         false},
        {"record without size", "b.txt", [](auto&, auto& r) { r.fileSize.reset(); }, false, false},
        {"hard-linked", "b.txt",
         [](auto& p, auto&) { fs::create_hard_link(p, p.parent_path() / "link"); }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        db().clearAll();
        writeFile(root() / "a.txt", "content");
        fs::create_directories(root() / "sub");
        QNFileRecord record = track("a.txt", "doc-a");
        track("sub");
        fs::rename(root() / "a.txt", root() / c.to);
        // Runs after the rename, on the new path, and before the save, so a change made to the
        // record (such as the cleared size) reaches the database. In the resized case the file
        // grows from 7 bytes to 10 and must stay unpaired.
        c.change(root() / c.to, record);
        db().saveOrUpdate(record);

        const auto pairs = detect();
        if (c.paired)
            EXPECT_EQ(pairs, (std::vector{pair("a.txt", c.to, false, c.isMove)}));
        else
            EXPECT_TRUE(pairs.empty());
    }
}

TEST_F(RenameDetection, ARenamedFolderComesBeforeItsChildrenAndFoldersBeforeFiles) {
    writeFile(root() / "top.txt", "t");
    writeFile(root() / "f/x.txt", "x");
    writeFile(root() / "f/deep/y.txt", "y");
    for (const char* item : {"top.txt", "f", "f/x.txt", "f/deep", "f/deep/y.txt"})
        track(item);
    fs::rename(root() / "top.txt", root() / "top2.txt");
    fs::rename(root() / "f", root() / "g");

    // Folders come first, parent before child. "f/deep" kept its name but counts as a move,
    // because its parent is now "g". The files run from shallow to deep; alphabetical order would
    // have put "f/deep/y.txt" first.
    EXPECT_EQ(detect(),
              (std::vector{pair("f", "g", true, false), pair("f/deep", "g/deep", true, true),
                           pair("top.txt", "top2.txt", false, false),
                           pair("f/x.txt", "g/x.txt", false, true),
                           pair("f/deep/y.txt", "g/deep/y.txt", false, true)}));
}

// A file system may give a freed inode number to the next item created, so an equal number alone
// does not prove that B is A.
TEST_F(RenameDetection, ANewItemThatReusedAVanishedItemsInodeIsNoRename) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder);
        db().clearAll();
        fs::remove_all(root());
        if (folder)
            fs::create_directories(root() / "A");
        else
            writeFile(root() / "A", "same size");
        track("A", "doc-a");
        replaceWithNewItem("A", "B");
        EXPECT_TRUE(detect().empty());
    }
}

TEST_F(RenameDetection, RecordsWithoutInodePairByParentFolderOrByContent) {
    // Stores a record without any identity and creates nothing on disk, so the item is missing
    // from the start.
    auto preMigration = [&](const std::string& relative, const std::string& hash, int64_t size) {
        QNFileRecord record;
        record.path = key(relative);
        record.hash = hash;
        record.fileSize = size;
        record.remoteId = "doc-" + relative;
        db().saveOrUpdate(record);
    };
    // One vanished and one new folder under "one"; two of each under "two".
    fs::create_directories(root() / "one/new");
    fs::create_directories(root() / "two/new1");
    fs::create_directories(root() / "two/new2");
    // With records of their own, the parents are not untracked folders themselves and cannot
    // disturb the count of candidates.
    for (const char* item : {"one", "two"})
        track(item);
    preMigration("one/old", "DIR", 4096);
    preMigration("two/old1", "DIR", 4096);
    preMigration("two/old2", "DIR", 4096);
    // By content: a file, an empty file (never), and a second record of the same content.
    writeFile(root() / "moved.txt", "payload");
    writeFile(root() / "empty-new", "");
    const std::string digest = QNHasher::md5(root() / "moved.txt").value();
    // Both records match the 7 bytes of "payload", yet one new file can serve one record:
    // "was.txt" gets it and "also.txt" stays unpaired.
    preMigration("was.txt", digest, 7);
    preMigration("also.txt", digest, 7);
    preMigration("empty-old", QNHasher::md5(root() / "empty-new").value(), 0);

    LogCapture log;
    const auto pairs = detect();
    EXPECT_EQ(pairs, (std::vector{pair("one/old", "one/new", true, false),
                                  pair("was.txt", "moved.txt", false, false)}));
    EXPECT_TRUE(log.contains("[INFO] [RenameDetect] Ambiguous pre-migration folder renames at '" +
                             key("two") + "': 2 missing, 2 untracked — skipping"));
}

TEST_F(RenameDetection, NothingMissingMeansNothingToDetect) {
    writeFile(root() / "a.txt", "a");
    track("a.txt");
    writeFile(root() / "untracked.txt", "u");
    // The expected message has debug level, so the level is lowered before detect() runs.
    ScopedLogLevel debug("debug");
    LogCapture log;
    EXPECT_TRUE(detect().empty());
    EXPECT_TRUE(
        log.contains("[DEBUG] [RenameDetect] No missing records found — nothing to detect"));
}
