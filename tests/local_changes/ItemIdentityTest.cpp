/*
 * Checks the rule that tells whether a stored record and an item on disk are the same thing. The
 * first test starts from a matching pair of record and metadata, bends one side or both per row
 * and compares the verdict of isSameItem. The second follows lacksIdentity and takeIdentity
 * through a record that loses fields and gets them back. The last one leaves the made-up values
 * behind and asks about real files, one created after the other was deleted.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using namespace qn::testing;
using std::chrono::seconds;

namespace {

const qn::TimePoint kMtime = qn::fromSecondsSince1970(1'700'000'000.5);
const qn::TimePoint kBorn = qn::fromSecondsSince1970(1'690'000'000.25);

QNFileMetadata item() {
    QNFileMetadata m;
    m.inode = 42;
    m.fileSize = 100;
    m.modificationDate = kMtime;
    m.device = 7;
    m.birthTime = kBorn;
    m.kind = QNFileMetadata::Kind::regularFile;
    return m;
}

// The identity fields come from takeIdentity, so the pair agrees until a case changes one side.
QNFileRecord recordOf(const QNFileMetadata& m) {
    QNFileRecord r;
    r.path = "/sync/a";
    r.lastModified = m.modificationDate;
    r.hash = "h";
    takeIdentity(r, m);
    return r;
}

}  // namespace

TEST(ItemIdentity, InodeAloneNeverMakesTheSameItem) {
    struct Case {
        const char* what;
        std::function<void(QNFileRecord&, QNFileMetadata&)> change;
        bool same;
    };
    // Inode and device have to match. When both sides have a creation time it settles the matter,
    // so size 5 and a time 60 s later still pass. When either side lacks it, the size must be
    // equal and the time on disk not older than the record's: 9 s later passes, 1 s earlier fails.
    const Case cases[] = {
        {"untouched", [](auto&, auto&) {}, true},
        {"renamed and edited (identity holds)",
         [](auto&, auto& m) { m.fileSize = 5, m.modificationDate += seconds(60); }, true},
        {"another inode", [](auto&, auto& m) { m.inode = 43; }, false},
        {"record without inode", [](auto& r, auto&) { r.inode.reset(); }, false},
        {"another device", [](auto&, auto& m) { m.device = 8; }, false},
        {"inode reused by a newer item", [](auto&, auto& m) { m.birthTime = kBorn + seconds(1); },
         false},
        // Older records and file systems without creation times.
        {"old record, same size and time",
         [](auto& r, auto&) { r.device.reset(), r.birthTime.reset(); }, true},
        {"old record, newer time",
         [](auto& r, auto& m) {
             r.device.reset(), r.birthTime.reset(), m.modificationDate += seconds(9);
         },
         true},
        {"old record, other size", [](auto& r, auto& m) { r.birthTime.reset(), m.fileSize = 101; },
         false},
        {"old record, older time",
         [](auto& r, auto& m) { r.birthTime.reset(), m.modificationDate -= seconds(1); }, false},
        {"old record without size", [](auto& r, auto&) { r.birthTime.reset(), r.fileSize.reset(); },
         false},
        {"no creation time on disk, other size",
         [](auto&, auto& m) { m.birthTime.reset(), m.fileSize = 99; }, false},
        {"no creation time on disk, same size and time",
         [](auto&, auto& m) { m.birthTime.reset(); }, true},
    };
    for (const auto& c : cases) {
        // A fresh pair per row, so that no change reaches the next row.
        QNFileMetadata m = item();
        QNFileRecord r = recordOf(m);
        c.change(r, m);
        EXPECT_EQ(isSameItem(r, m), c.same) << c.what;
    }
}

// A field counts as lacking when the item on disk has it and the record does not. With no creation
// time on either side nothing is lacking, because there is nothing to fill in.
TEST(ItemIdentity, TakingTheIdentityFillsWhatAnOldRecordLacks) {
    const QNFileMetadata m = item();
    QNFileRecord r = recordOf(m);
    EXPECT_FALSE(lacksIdentity(r, m));
    r.device.reset();
    EXPECT_TRUE(lacksIdentity(r, m));
    r.device = 7;
    r.birthTime.reset();
    EXPECT_TRUE(lacksIdentity(r, m));
    QNFileMetadata noBirth = m;
    noBirth.birthTime.reset();
    EXPECT_FALSE(lacksIdentity(r, noBirth));
    takeIdentity(r, m);
    EXPECT_EQ(r.birthTime, kBorn);
    EXPECT_EQ(r.device, 7);
}

TEST(ItemIdentity, AFileCreatedAfterADeletionIsNotTheDeletedFile) {
    TempHome home;
    const fs::path dir = home.root() / "items";
    writeFile(dir / "old", "same size");
    const auto before = QNHasher::metadata(dir / "old");
    ASSERT_TRUE(before);
    // Without creation times the size and time decide, and the new file would pass for the old one
    // whenever it got the same inode.
    if (!before->birthTime)
        GTEST_SKIP() << "this file system keeps no creation times";
    const QNFileRecord record = recordOf(*before);
    fs::remove(dir / "old");
    // Creation times tick coarsely: a file made in the same tick as the deleted
    // one is indistinguishable from it, so make the new one in a later tick
    // (Linux usually hands it the freed inode number as well).
    std::optional<QNFileMetadata> after;
    // The last round's file is removed first: rewriting it in place could keep its creation time,
    // and the loop would not end.
    do {
        fs::remove(dir / "new");
        writeFile(dir / "new", "same size");
        after = QNHasher::metadata(dir / "new");
        ASSERT_TRUE(after);
    } while (after->birthTime == before->birthTime);
    EXPECT_FALSE(isSameItem(record, *after));
}
