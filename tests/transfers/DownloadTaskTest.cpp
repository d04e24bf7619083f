/*
 * Runs downloadDocument against an in-memory cloud and a temporary sync folder, and checks the
 * outcome together with the file, its record, the journal and the log. A download passes its gates
 * first, is fetched into a private folder, compared with the server's MD5 and only then put in
 * place. Failed attempts are repeated after a pause that the fixture records. The clock is moved
 * by hand, because starting the same document again too soon is turned away.
 */
#include <fcntl.h>

#include "platform/Dates.h"
#include "transfers/QNFileModes.h"
#include "transfers/TransferFixture.h"

namespace fs = std::filesystem;
using namespace qn::testing;

namespace {

// value() throws when the metadata cannot be read, so a missing file fails the test instead of
// yielding a default time.
qn::TimePoint modificationTime(const fs::path& path) {
    return QNHasher::metadata(path).value().modificationDate;
}

// is_empty throws for a path that does not exist, so a true result also shows that the folder is
// still there.
bool isEmptyFolder(const fs::path& path) {
    return fs::is_empty(path);
}

}  // namespace

using DownloadTaskTest = TransferTest;

TEST_F(DownloadTaskTest, NewFileArrivesWithTheCloudTimeTheUmaskModeAndASyncedRecord) {
    const auto doc = document("d1", "Docs/Été/report.txt", "cloud bytes");
    EXPECT_EQ(transfers().downloadDocument(doc, {}, {}), QNDownloadOutcome::placed);

    const fs::path file = root() / "Docs/Été/report.txt";
    EXPECT_EQ(readFile(file), "cloud bytes");
    // The fake cloud writes its temporary file with mode 0600, so the mode has to be set on the
    // way; a plain move would leave the file readable by its owner alone.
    EXPECT_EQ(modeOf(file), qn::file_modes::newFileMode());
    EXPECT_EQ(modificationTime(file), *qn::dates::parseRfc3339("2024-03-02T08:09:10.500Z"));
    const auto record = stored("Docs/Été/report.txt").value();
    EXPECT_EQ(record.remoteId, "d1");
    EXPECT_EQ(record.status, QNFileStatus::synced);
    EXPECT_EQ(record.hash, md5Hex("cloud bytes"));
    EXPECT_EQ(record.lastSyncedHash, record.hash);
    // The inode must be that of the file in its final place, so it has to be read after the
    // download has been put there.
    EXPECT_EQ(record.inode, QNHasher::metadata(file)->inode);
    EXPECT_EQ(lastSyncedFile(), "report.txt");
    // No temporary body may stay behind in the private download folder once the file is placed.
    EXPECT_TRUE(isEmptyFolder(home_.root() / "private-dl"));
    EXPECT_TRUE(db_->journalManager()->getInterruptedOperations().empty());
    EXPECT_EQ(suspensions_, 0);
}

TEST_F(DownloadTaskTest, ReplacedFileKeepsItsModeWhileAChangedOneIsLeftAlone) {
    // Mode 0604 is not what a usual umask gives (022 gives 0644), so finding it after the download
    // shows that it was carried over from the old file.
    writeFile(root() / "a.txt", "old");
    ::chmod((root() / "a.txt").c_str(), 0604);
    track("a.txt", "d1");
    writeFile(root() / "b.txt", "old");
    const auto bRecord = track("b.txt", "d2");
    // Written after track, so the file differs from its record while the record still shows the
    // synced state.
    writeFile(root() / "b.txt", "edited by the user after the plan");

    EXPECT_EQ(transfers().downloadDocument(document("d1", "a.txt", "new"), {}, {}),
              QNDownloadOutcome::placed);
    EXPECT_EQ(readFile(root() / "a.txt"), "new");
    EXPECT_EQ(modeOf(root() / "a.txt"), 0604u);

    EXPECT_EQ(transfers().downloadDocument(document("d2", "b.txt", "new"), {}, {}),
              QNDownloadOutcome::leftLocalChanges);
    EXPECT_EQ(readFile(root() / "b.txt"), "edited by the user after the plan");
    // The change is written into the record (the scan may not have seen it:
    // the same size within its time tolerance), so the next plan sees the
    // item changed on both sides instead of planning this download again.
    const auto noted = stored("b.txt").value();
    EXPECT_EQ(noted.hash, md5Hex("edited by the user after the plan"));
    // The last synced hash stays at the old value; overwriting it too would make the edit look
    // synced and open the way for the next download to replace it.
    EXPECT_EQ(noted.lastSyncedHash, bRecord.hash);
    EXPECT_EQ(noted.status, QNFileStatus::pendingUpload);
    EXPECT_EQ(noted.remoteId, bRecord.remoteId);

    // Taking the cloud's side of a conflict replaces it anyway.
    clock_->advance(std::chrono::seconds(6));
    // The clock was moved six seconds because this document was started a moment ago; without that
    // the call could end as recentlyStarted before the option counted.
    QNDownloadOptions takeCloud;
    takeCloud.replaceLocalChanges = true;
    EXPECT_EQ(transfers().downloadDocument(document("d2", "b.txt", "new"), takeCloud, {}),
              QNDownloadOutcome::placed);
    EXPECT_EQ(readFile(root() / "b.txt"), "new");
}

TEST_F(DownloadTaskTest, CorruptBodiesNeverTouchTheUserFile) {
    struct Case {
        int corruptAttempts;
        QNDownloadOutcome outcome;
        std::vector<int64_t> pauses;
    };
    // An item gets three attempts, with a pause of 1 after the first and 4 after the second. No
    // pause follows the third, so two and three corrupt bodies both give {1, 4} and differ only in
    // the outcome.
    const Case cases[] = {
        {1, QNDownloadOutcome::placed, {1}},
        {2, QNDownloadOutcome::placed, {1, 4}},
        {3, QNDownloadOutcome::failed, {1, 4}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "file" + std::to_string(++n) + ".txt";
        writeFile(root() / name, "previous version");
        const auto before = track(name, "id" + name);
        int attempt = 0;
        // The body is changed after the store has computed its MD5 from "fresh", so "garbage"
        // fails the comparison. The hook refers to this round's counter and case, so each round
        // has to install its own.
        cloud_->corruptDownload = [&](std::string& body) {
            if (++attempt <= c.corruptAttempts)
                body = "garbage";
        };
        pauses_.clear();
        EXPECT_EQ(transfers().downloadDocument(document("id" + name, name, "fresh"), {}, {}),
                  c.outcome)
            << c.corruptAttempts;
        EXPECT_EQ(pauses(), c.pauses);
        if (c.outcome == QNDownloadOutcome::placed) {
            EXPECT_EQ(readFile(root() / name), "fresh");
            continue;
        }
        // The previous version and its record stay; only the failure is counted.
        EXPECT_EQ(readFile(root() / name), "previous version");
        // The whole record is compared, so a failed download may change nothing in it but the
        // counter, and three bad attempts add one failure, not three.
        auto expected = before;
        expected.failureCount = 1;
        EXPECT_EQ(stored(name), expected);
        EXPECT_EQ(lastSyncedFile(), "Failed to download: " + name);
        // One integrity line is expected for each of the three attempts.
        EXPECT_TRUE(log_.count("INTEGRITY: Downloaded file hash mismatch for " + name) == 3);
        EXPECT_EQ(db_->journalManager()->getInterruptedOperations().size(), 0u);
    }
    EXPECT_TRUE(isEmptyFolder(home_.root() / "private-dl"));
}

TEST_F(DownloadTaskTest, HostileCloudPathsWriteNothing) {
    fs::create_directory_symlink(sentinel(), root() / "link");
    writeFile(root() / "mine.txt", "mine");
    struct Case {
        std::optional<std::string> fullPath;
        std::string name;
    };
    // Without a full path the name is used, and "" or "." would then name the sync folder itself,
    // as "/A/.." does after resolving. The "/link" rows look harmless as text but pass through the
    // symlink to the sentinel folder.
    const Case cases[] = {
        {std::nullopt, ""},
        {std::nullopt, "."},
        {"/A/..", "x"},
        {"/", "x"},
        {"/../sentinel/keep.txt", "keep.txt"},
        {"/link/keep.txt", "keep"},
        {"/link/new.txt", "new"},
        {"/a//b", "b"},
    };
    int n = 0;
    for (const auto& c : cases) {
        CofferDocument doc;
        doc.id = "hostile" + std::to_string(++n);
        doc.name = c.name;
        doc.fullPath = c.fullPath;
        doc.objectType = "document";
        // The store holds real contents for each document, so a refusal cannot be mistaken for a
        // failed fetch.
        cloud_->add(doc, "server bytes");
        EXPECT_EQ(transfers().downloadDocument(doc, {}, {}), QNDownloadOutcome::refused)
            << c.fullPath.value_or(c.name);
    }
    // The path has to be judged before the transfer: not one body may be fetched for a refused
    // document.
    EXPECT_EQ(cloud_->calls("downloadCofferDocument"), 0);
    EXPECT_EQ(readFile(root() / "mine.txt"), "mine");
    EXPECT_TRUE(fs::is_directory(root()));
    EXPECT_EQ(suspensions_, 0);
}

TEST_F(DownloadTaskTest, AFolderIsNeverReplacedByAFile) {
    writeFile(root() / "Taken/inside.txt", "inside");
    EXPECT_EQ(transfers().downloadDocument(document("d1", "Taken", "bytes"), {}, {}),
              QNDownloadOutcome::leftLocalChanges);
    EXPECT_EQ(readFile(root() / "Taken/inside.txt"), "inside");
    // A record here would tie the user's folder to the cloud document and make it look synced.
    EXPECT_FALSE(stored("Taken"));
}

TEST_F(DownloadTaskTest, ProjectsBecomeFoldersWithAFolderRecordAndNoJournal) {
    EXPECT_EQ(transfers().downloadDocument(project("p1", "Projects/Plans"), {}, {}),
              QNDownloadOutcome::folderCreated);
    EXPECT_TRUE(fs::is_directory(root() / "Projects/Plans"));
    EXPECT_EQ(modeOf(root() / "Projects/Plans"), qn::file_modes::newFolderMode());
    const auto record = stored("Projects/Plans").value();
    // Folders have no contents to hash, so both hash fields hold the fixed text "DIR", and equal
    // values mark the folder as synced.
    EXPECT_EQ(record.hash, "DIR");
    EXPECT_EQ(record.lastSyncedHash, "DIR");
    EXPECT_EQ(record.remoteId, "p1");
    // Creating a folder leaves the last synced name empty; only a file's download sets it in these
    // tests.
    EXPECT_EQ(lastSyncedFile(), "");

    // A file holding the name is not recorded as the folder.
    writeFile(root() / "Plain", "a file");
    EXPECT_EQ(transfers().downloadDocument(project("p2", "Plain"), {}, {}),
              QNDownloadOutcome::leftLocalChanges);
    EXPECT_FALSE(stored("Plain"));
}

TEST_F(DownloadTaskTest, GatesQuarantineRecentStartsAndStops) {
    writeFile(root() / "q.txt", "q");
    auto quarantined = track("q.txt", "dq");
    // Three counted failures are enough to hold the item back, and the local file then stays as it
    // is even though the cloud has new contents.
    quarantined.failureCount = 3;
    db_->saveOrUpdate(quarantined);
    EXPECT_EQ(transfers().downloadDocument(document("dq", "q.txt", "new"), {}, {}),
              QNDownloadOutcome::quarantined);
    EXPECT_EQ(readFile(root() / "q.txt"), "q");

    const auto doc = document("d1", "r.txt", "r");
    EXPECT_EQ(transfers().downloadDocument(doc, {}, {}), QNDownloadOutcome::placed);
    clock_->advance(std::chrono::seconds(1));
    // One second after the first start the same document is turned away. After five more seconds,
    // six from that start, it is accepted again.
    EXPECT_EQ(transfers().downloadDocument(doc, {}, {}), QNDownloadOutcome::recentlyStarted);
    clock_->advance(std::chrono::seconds(5));
    EXPECT_EQ(transfers().downloadDocument(doc, {}, {}), QNDownloadOutcome::placed);

    // A document whose upload never finished has nothing to download.
    auto unfinished = document("dp", "p.txt", "");
    unfinished.status = "PENDING";
    // Earlier downloads in this test have already raised the counter, so it is compared with its
    // value before the call and not with zero.
    const int fetches = cloud_->calls("downloadCofferDocument");
    EXPECT_EQ(transfers().downloadDocument(unfinished, {}, {}), QNDownloadOutcome::noContent);
    EXPECT_EQ(cloud_->calls("downloadCofferDocument"), fetches);
    EXPECT_FALSE(std::filesystem::exists(root() / "p.txt"));

    // A stop during the pause ends the item without counting a failure.
    writeFile(root() / "s.txt", "s");
    const auto before = track("s.txt", "ds");
    cloud_->before = [](const std::string& op) {
        if (op == "downloadCofferDocument")
            throw QNError("TransportError", -1001, "The request timed out.");
    };
    // The stop is requested before the call and the hook makes every fetch time out, so nothing
    // can be placed; the result must still be stopped and not failed.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(transfers().downloadDocument(document("ds", "s.txt", "new"), {}, stop.get_token()),
              QNDownloadOutcome::stopped);
    // Comparing the whole record shows that the failure counter did not move either, so repeated
    // stops cannot push an item into quarantine.
    EXPECT_EQ(stored("s.txt"), before);
}

TEST_F(DownloadTaskTest, TimeOutsOnEveryAttemptAreCountedAndExplained) {
    writeFile(root() / "big.bin", "old");
    track("big.bin", "d1");
    cloud_->before = [](const std::string& op) {
        if (op == "downloadCofferDocument")
            throw QNError("TransportError", -1001, "The request timed out.");
    };
    EXPECT_EQ(transfers().downloadDocument(document("d1", "big.bin", "new"), {}, {}),
              QNDownloadOutcome::failed);
    // With three attempts, the timeout line is expected twice and the closing hint once, so
    // neither is written on every attempt.
    EXPECT_EQ(log_.count("  -> Timeout error detected for large file: big.bin"), 2u);
    EXPECT_EQ(log_.count("  -> This file may be too large"), 1u);
    // However many attempts time out, the item as a whole counts as one failure.
    EXPECT_EQ(stored("big.bin")->failureCount, 1);
    EXPECT_EQ(readFile(root() / "big.bin"), "old");
}

TEST_F(DownloadTaskTest, AnUnreadableCloudTimeKeepsTheTimeOfWriting) {
    auto doc = document("d1", "t.txt", "t");
    doc.updatedAt = "not a time";
    doc.createdAt = "";
    // Adding the document again under the same id replaces the stored one, so the cloud holds the
    // unreadable times too.
    cloud_->add(doc, "t");
    // The file system stamps files from the real clock, so the test's own clock cannot be used
    // here. The five seconds allow for coarse file times.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
    EXPECT_EQ(transfers().downloadDocument(doc, {}, {}), QNDownloadOutcome::placed);
    EXPECT_GT(modificationTime(root() / "t.txt"), before);

    // createdAt serves when updatedAt cannot be read; no fraction is needed.
    auto second = document("d2", "u.txt", "u");
    second.updatedAt = "";
    second.createdAt = "2023-01-02T03:04:05Z";
    cloud_->add(second, "u");
    EXPECT_EQ(transfers().downloadDocument(second, {}, {}), QNDownloadOutcome::placed);
    EXPECT_EQ(modificationTime(root() / "u.txt"), *qn::dates::parseRfc3339("2023-01-02T03:04:05Z"));
}
