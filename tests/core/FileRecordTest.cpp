/*
 * Checks that file records keep their values on the way from QNFileRecord into rows of
 * qnFileRecord and back. Rows go in through db() or as raw SQL on a second handle to the same
 * file, which lets a test plant odd status texts, a NULL count or a date that cannot be parsed.
 * They come back through four reads (by path, as a list, through a callback and into a map), and
 * the tests pin where those agree and how each one reports a bad row.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <unordered_map>

#include "StoreTestSupport.h"
#include "platform/Dates.h"
#include "support/ForeignTimeZone.h"
#include "support/LogCapture.h"

using namespace qn::testing;

namespace {

// Ends after VALUES so that a test can append one or more tuples, in the order path, lastModified,
// hash, status, failureCount. Columns not listed here get whatever the table gives them by
// default.
const std::string kInsertRaw =
    "INSERT INTO qnFileRecord (path, lastModified, hash, status, failureCount) VALUES ";

}  // namespace

TEST(QNFileStatus, TextsAreExactAndCaseSensitive) {
    const std::pair<QNFileStatus, std::string> cases[] = {
        {QNFileStatus::synced, "synced"},
        {QNFileStatus::pendingUpload, "pendingUpload"},
        {QNFileStatus::pendingDownload, "pendingDownload"},
        {QNFileStatus::pendingDelete, "pendingDelete"},
        {QNFileStatus::conflicted, "conflicted"},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(toText(status), text);
        EXPECT_EQ(fileStatusFromText(text), status);
    }
    // Near misses in case, trailing space, emptiness and prefix all give nullopt here. A row
    // holding such a text is treated differently: it is read as pendingUpload.
    for (const char* other : {"Synced", "synced ", "", "pending"})
        EXPECT_EQ(fileStatusFromText(other), std::nullopt) << other;
}

using FileRecordRows = StoreTest;

TEST_F(FileRecordRows, EveryFieldSurvivesTheRoundTrip) {
    QNFileRecord full = makeRecord("/sync/a.txt", "abc");
    full.remoteId = "doc-1";
    full.lastSyncedHash = "abc";
    full.inode = 4242;
    // 2^40 is 1,099,511,627,776, so a size squeezed through 32 bits anywhere on the way would fail
    // the comparison.
    full.fileSize = 1LL << 40;
    full.status = QNFileStatus::conflicted;
    full.failureCount = 3;
    full.device = -2;  // a device number above the signed range keeps its bits
    // Nanoseconds survive: two readings of one item's creation time must compare equal.
    full.birthTime =
        qn::fromSecondsSince1970(1'700'000'000) + std::chrono::nanoseconds(123'456'789);
    QNFileRecord bare = makeRecord("/sync/folder", std::string(QNFileRecord::kFolderHash));

    db().saveOrUpdate(full);
    db().saveOrUpdate(bare);

    EXPECT_EQ(db().getFileRecordByPath("/sync/a.txt"), full);
    const auto readBare = db().getFileRecordByPath("/sync/folder");
    ASSERT_TRUE(readBare);
    EXPECT_EQ(*readBare, bare);
    EXPECT_FALSE(readBare->remoteId || readBare->lastSyncedHash || readBare->inode ||
                 readBare->fileSize || readBare->device || readBare->birthTime);
    RawDatabase raw(file());
    // SQLite's quote() turns a real NULL into the text NULL, while an empty string would show as
    // '' and a zero as 0. Without it, one NULL operand would make the whole || expression NULL.
    EXPECT_EQ(raw.column("SELECT quote(remoteId) || quote(lastSyncedHash) || quote(inode) || "
                         "quote(fileSize) || quote(device) || quote(birthTime) FROM qnFileRecord "
                         "WHERE path = '/sync/folder'"),
              std::vector<std::string>{"NULLNULLNULLNULLNULLNULL"});
}

TEST_F(FileRecordRows, TimesAreStoredAsUtcTextWhateverTheLocalZone) {
    // Stays in scope for the whole test, so that both the write and the read happen under it. A
    // conversion through local time would shift the stored text away from 12:00:00.500.
    ForeignTimeZone zone;
    QNFileRecord record = makeRecord("/sync/t");
    record.lastModified = *qn::dates::parseRfc3339("2021-01-01T12:00:00.5Z");
    db().saveOrUpdate(record);

    RawDatabase raw(file());
    EXPECT_EQ(raw.value("SELECT lastModified FROM qnFileRecord"), "2021-01-01 12:00:00.500");
    EXPECT_EQ(db().getFileRecordByPath("/sync/t")->lastModified, record.lastModified);
}

TEST_F(FileRecordRows, UnknownStatusTextsReadAsPendingUploadAndNullCountAsZero) {
    // Called only for its effect: the raw insert below needs the table to be in place.
    db();
    RawDatabase raw(file());
    raw.exec(kInsertRaw +
             "('/a', '2021-01-01 00:00:00.000', 'h', 'Synced', NULL), "
             "('/b', '2021-01-01 00:00:00.000', 'h', 'synced ', 1), "
             "('/c', '2021-01-01 00:00:00.000', 'h', '', 2)");

    const auto all = db().getAllFiles();
    ASSERT_EQ(all.size(), 3u);
    for (const auto& record : all)
        EXPECT_EQ(record.status, QNFileStatus::pendingUpload) << record.path;
    // Indexes 0 and 2 stand for /a and /c, so these checks also rely on the rows coming back in
    // that order.
    EXPECT_EQ(all[0].failureCount, 0);
    EXPECT_EQ(all[2].failureCount, 2);
}

TEST_F(FileRecordRows, AnUnreadableDateIsAFailureOfTheReadingOperation) {
    db();
    RawDatabase raw(file());
    raw.exec(kInsertRaw + "('/bad', 'yesterday', 'h', 'synced', 0)");
    LogCapture log;

    // One bad date surfaces in three ways: the read by path returns nullopt, the list read returns
    // an empty list and logs one error, and the callback read throws QNError.
    EXPECT_EQ(db().getFileRecordByPath("/bad"), std::nullopt);
    EXPECT_TRUE(db().getAllFiles().empty());
    EXPECT_EQ(log.count("[ERROR] Failed to fetch all file records: Cannot read column "
                        "lastModified"),
              1u);
    EXPECT_THROW(db().forEachFileRecord([](const QNFileRecord&) {}), QNError);
}

// The bulk read a scan starts with gives exactly what the row-by-row reads
// give: every field, paths byte for byte (one stored in NFC, and one in
// another form that an older writer left), texts with quotes and zero-length
// values, and raw rows with odd status texts and no count.
TEST_F(FileRecordRows, TheBulkReadByPathGivesWhatTheOtherReadsGive) {
    // The bytes C3 A9 are é as one code point, while the raw row below spells it as e plus the
    // combining accent CC 81. They look alike but must stay two separate keys, which is why four
    // records are expected.
    QNFileRecord full = makeRecord("/sync/caf\xC3\xA9.txt", "abc");
    full.remoteId = "doc-'1'";
    // An empty text and, below, a size of 0 must come back as set values and not as unset
    // optionals.
    full.lastSyncedHash = "";
    full.inode = 4242;
    full.fileSize = 0;
    full.status = QNFileStatus::synced;
    full.failureCount = 7;
    full.device = -2;
    full.birthTime = qn::fromSecondsSince1970(1'700'000'000) + std::chrono::nanoseconds(1);
    QNFileRecord folder = makeRecord("/sync/a folder", std::string(QNFileRecord::kFolderHash));
    db().saveOrUpdate(full);
    db().saveOrUpdate(folder);
    // The temporary handle is gone at the end of this statement, before the bulk read starts. Its
    // dates have no fraction and a one-digit fraction, so both forms have to be readable.
    RawDatabase(file()).exec(kInsertRaw +
                             "('/raw', '2021-01-01 00:00:00', '', 'Synced', NULL), "
                             "('/sync/cafe\xCC\x81.txt', '2021-01-01 00:00:00.5', 'h', "
                             "'synced', 1)");

    std::unordered_map<std::string, QNFileRecord> byPath;
    db().addFileRecordsByPath(byPath);
    const auto all = db().getAllFiles();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(byPath.size(), all.size());
    // at() throws for a missing path, so this loop together with the equal sizes proves that both
    // reads give the same set of paths.
    for (const auto& record : all)
        EXPECT_EQ(byPath.at(record.path), record) << record.path;
    EXPECT_EQ(byPath.at(full.path), full);
    EXPECT_EQ(byPath.at("/raw").status, QNFileStatus::pendingUpload);
    EXPECT_EQ(byPath.at("/raw").failureCount, 0);

    // A path already in the map keeps its entry.
    QNFileRecord mine = makeRecord(folder.path, "mine");
    // The held entry has the hash "mine", unlike the stored folder row, so an overwrite would be
    // noticed. Of the four stored rows only three are added, which again makes four.
    std::unordered_map<std::string, QNFileRecord> held{{folder.path, mine}};
    db().addFileRecordsByPath(held);
    EXPECT_EQ(held.at(folder.path), mine);
    EXPECT_EQ(held.size(), all.size());
}

TEST_F(FileRecordRows, TheBulkReadStopsAtAnUnreadableRowKeepingWhatCameBefore) {
    // The order of the inserts matters. Read in that order, the bad row comes second and one entry
    // is kept; read by path, /bad would come first and the map would stay empty.
    QNFileRecord first = makeRecord("/sync/first");
    QNFileRecord after = makeRecord("/sync/after");
    db().saveOrUpdate(first);
    RawDatabase(file()).exec(kInsertRaw + "('/bad', 'yesterday', 'h', 'synced', 0)");
    db().saveOrUpdate(after);

    std::unordered_map<std::string, QNFileRecord> byPath;
    // The exception does not undo earlier insertions, so a caller that catches it holds a partly
    // filled map.
    EXPECT_THROW(db().addFileRecordsByPath(byPath), QNError);
    EXPECT_EQ(byPath.size(), 1u);
    EXPECT_TRUE(byPath.count("/sync/first"));
}
