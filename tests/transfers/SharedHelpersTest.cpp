/*
 * Exercises the helpers that the transfer tasks share, against the fixture's fake cloud and a real
 * record store. The error checks run on hand-made QNError values with no fixture. The polling,
 * folder and record tests build their cloud state first, call one helper through transfers() or
 * poll(), then compare the result with the stored records and the number of cloud calls. Hooks on
 * cloud_ stay set until replaced, so the order of steps within a test matters.
 */
#include "platform/Dates.h"
#include "transfers/QNDocumentPolling.h"
#include "transfers/QNUploadErrors.h"
#include "transfers/TransferFixture.h"

namespace fs = std::filesystem;
using namespace qn::testing;

// The two checks read different forms of the response. A pending upload is found in the message or
// in raw bytes that parse as JSON, a name conflict in the message or in the decoded JSON. The same
// words in the other form count for nothing: "already exists" in raw bytes gives false for both.
TEST(UploadErrors, PendingUploadAndNameConflictReadTheirOwnResponseForm) {
    auto withRaw = [](const std::string& message, const std::string& raw) {
        QNErrorDetails details;
        details.responseBytes = raw;
        return QNError("APIError", 400, message, details);
    };
    auto withDecoded = [](const std::string& message, nlohmann::json decoded) {
        QNErrorDetails details;
        details.responseJson = std::move(decoded);
        return QNError("APIError", 400, message, details);
    };
    struct Case {
        QNError error;
        bool pending;
        bool nameConflict;
    };
    // Letter case is ignored, as the first row shows. Bare "duplicate" in decoded JSON is no name
    // conflict, while "Duplicate name" as the message is one.
    const Case cases[] = {
        {QNError("APIError", 400, "Oops: YOU HAVE A PENDING upload"), true, false},
        {withRaw("Bad request", R"({"message":"Pending Upload exists"})"), true, false},
        {withDecoded("Bad request", {{"message", "pending upload exists"}}), false, false},
        {withRaw("Bad request", "pending upload, not JSON"), false, false},
        {withDecoded("Bad request", {{"message", "Name already exists"}}), false, true},
        {withDecoded("Bad request", {{"message", "duplicate"}}), false, false},
        {withRaw("Bad request", R"({"message":"already exists"})"), false, false},
        {QNError("APIError", 400, "Duplicate name"), false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qn::upload_errors::isPendingUploadError(c.error), c.pending)
            << c.error.fullDescription();
        EXPECT_EQ(qn::upload_errors::isNameConflictError(c.error), c.nameConflict)
            << c.error.fullDescription();
    }
}

class PollingTest : public TransferTest {
  protected:
    // The two-second interval costs no real time, because the fixture's sleeper notes each pause
    // and returns at once.
    CofferDocument poll(int attempts, std::stop_token stop = {}) {
        return pollDocumentStatus(*cloud_, "doc", attempts, std::chrono::seconds(2),
                                  transfers().context().sleeper, stop);
    }
    void addPending() {
        CofferDocument doc;
        doc.id = "doc";
        doc.name = "doc";
        doc.objectType = "document";
        doc.status = "PROCESSING";
        cloud_->add(doc);
    }
};

TEST_F(PollingTest, ReturnsTheAcceptedDocumentAndPausesAfterEachOtherAnswer) {
    addPending();
    // The poll number starts at 1, so polls 1 to 3 answer PROCESSING and poll 4 answers Active.
    // That makes four calls with three pauses between them, and none after the accepted answer.
    cloud_->statusForPoll = [](int n) { return n < 4 ? "PROCESSING" : "Active"; };
    EXPECT_EQ(poll(10).status, "Active");
    EXPECT_EQ(cloud_->calls("getDocumentDetails"), 4);
    EXPECT_EQ(pauses(), (std::vector<int64_t>{2, 2, 2}));
}

TEST_F(PollingTest, GivesUpWithSyncMinusTwoOrPassesTheServiceErrorOn) {
    addPending();
    cloud_->statusForPoll = [](int) { return ""; };
    try {
        poll(1);
        // Reached if poll returns normally, which would otherwise let the test pass without an
        // error.
        FAIL();
    } catch (const QNError& error) {
        EXPECT_EQ(error.domain(), "Sync");
        EXPECT_EQ(error.code(), -2);
    }
    // The pause follows the last attempt too: one attempt leaves one pause, not zero.
    EXPECT_EQ(pauses().size(), 1u);

    cloud_->before = [](const std::string&) { throw QNError("APIError", 500, "down"); };
    EXPECT_THROW(
        {
            try {
                poll(10);
            } catch (const QNError& error) {
                EXPECT_EQ(error.code(), 500);
                // EXPECT_THROW has to see the exception itself, so it goes on after its code is
                // checked.
                throw;
            }
        },
        QNError);

    // With the hook still set, the 500 could end the poll before the stop does.
    cloud_->before = nullptr;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(poll(10, stop.get_token()), QNCancellationError);
}

using ParentFoldersTest = TransferTest;

// Each level of Upper/Lower/Leaf is resolved another way: Upper from its record, Lower from the
// cloud, Leaf by creating it.
TEST_F(ParentFoldersTest, TheWalkReusesRecordsAndCloudProjectsAndCreatesTheRest) {
    // Creates the folders on disk as well, which track needs because it reads the item's metadata.
    writeFile(root() / "Upper/Lower/Leaf/file.txt", "x");
    track("Upper", "p-upper");
    project("p-lower", "Upper/Lower", "p-upper");
    CofferDocument trashedLeaf;
    trashedLeaf.id = "p-old-leaf";
    trashedLeaf.name = "Leaf";
    trashedLeaf.objectType = "project";
    trashedLeaf.parentId = "p-lower";
    // Name and parent both match the wanted folder, so the deletion date is what rules this
    // project out.
    trashedLeaf.deletedAt = "2024-01-01T00:00:00Z";
    cloud_->add(trashedLeaf);

    const auto resolution =
        transfers().parentFolders().ensureParentFoldersExist(root() / "Upper/Lower/Leaf/file.txt");
    ASSERT_EQ(resolution.kind, QNParentResolution::Kind::project);
    EXPECT_EQ(cloud_->calls("fetchCofferDocuments"), 0);
    EXPECT_EQ(stored("Upper/Lower")->remoteId, "p-lower");
    const auto leaf = stored("Upper/Lower/Leaf").value();
    EXPECT_EQ(leaf.remoteId, resolution.parentId);
    EXPECT_NE(leaf.remoteId, "p-old-leaf");
    EXPECT_EQ(leaf.hash, "DIR");
    // One creation, for Leaf; a second would mean that Upper or Lower had been duplicated in the
    // cloud.
    EXPECT_EQ(cloud_->calls("createProject"), 1);

    const auto top = transfers().parentFolders().ensureParentFoldersExist(root() / "top.txt");
    EXPECT_EQ(top.kind, QNParentResolution::Kind::topLevel);
    const auto outside =
        transfers().parentFolders().ensureParentFoldersExist(sentinel() / "keep.txt");
    EXPECT_EQ(outside.kind, QNParentResolution::Kind::outside);
}

TEST_F(ParentFoldersTest, ARefusedCreateIsResolvedFromLaterPagesOrGivesUp) {
    // Ids p1000 to p1249 have equal length and sort before zz-found, which pushes the wanted
    // project behind 250 others.
    for (int i = 0; i < 250; ++i)
        project("p" + std::to_string(1000 + i), "folder" + std::to_string(i));
    project("zz-found", "Found");  // listed last: on the third page
    // Refuses creation alone; listings still work, so the existing project can be looked up after
    // the conflict.
    cloud_->before = [](const std::string& op) {
        if (op == "createProject")
            throw QNError("APIError", 409, "conflict");
    };
    const auto found =
        transfers().parentFolders().ensureParentFoldersExist(root() / "Found/file.txt");
    EXPECT_EQ(found.parentId, "zz-found");
    // The test puts no Found folder on disk, and the record takes its time from the manual clock.
    EXPECT_EQ(stored("Found")->lastModified, clock_->now());
    EXPECT_EQ(cloud_->calls("fetchCofferDocuments"), 4);  // the walk's page, then three

    // A 500 does not say that the folder exists, so the walk ends at Missing and leaves no record
    // for the level below.
    cloud_->before = [](const std::string& op) {
        if (op == "createProject")
            throw QNError("APIError", 500, "down");
    };
    const auto refused =
        transfers().parentFolders().ensureParentFoldersExist(root() / "Missing/Deeper/file.txt");
    EXPECT_EQ(refused.kind, QNParentResolution::Kind::unresolved);
    EXPECT_FALSE(stored("Missing/Deeper"));
}

using RecordUpdatesTest = TransferTest;

TEST_F(RecordUpdatesTest, AfterUploadTheServerHashInLowerCaseAndFoldersKeepTheirMarker) {
    writeFile(root() / "f.txt", "x");
    auto record = pending("f.txt");
    CofferDocument doc;
    doc.id = "d1";
    doc.name = "f.txt";
    // Upper case on purpose: the stored hash must come out in lower case.
    doc.md5 = "ABCDEF0123456789ABCDEF0123456789";
    doc.updatedAt = "2024-05-06T07:08:09.123Z";
    transfers().records().updateDBAfterUpload(record, doc);
    auto saved = stored("f.txt").value();
    EXPECT_EQ(saved.hash, "abcdef0123456789abcdef0123456789");
    EXPECT_EQ(saved.lastSyncedHash, saved.hash);
    EXPECT_EQ(saved.lastModified, *qn::dates::parseRfc3339("2024-05-06T07:08:09.123Z"));
    EXPECT_TRUE(transfers().context().recentUploads->isRecentlyUploaded("d1", 1));

    fs::create_directories(root() / "Dir");
    auto folder = pending("Dir");
    CofferDocument projectDoc;
    projectDoc.id = "p1";
    projectDoc.name = "Dir";
    projectDoc.objectType = "project";
    transfers().records().updateDBAfterUpload(folder, projectDoc);
    EXPECT_EQ(stored("Dir")->hash, "DIR");
    // A folder has no content hash to compare, so the field that pending cleared stays empty after
    // the upload.
    EXPECT_FALSE(stored("Dir")->lastSyncedHash);
}

TEST_F(RecordUpdatesTest, AfterDownloadTheRecordOfTheCloudIdMovesAndAClashIsLogged) {
    writeFile(root() / "new/place.txt", "x");
    writeFile(root() / "old.txt", "x");
    track("old.txt", "d1");
    CofferDocument doc;
    doc.id = "d1";
    doc.name = "place.txt";
    // The record is found by cloud id d1 and moves to the new path, so the old path must no longer
    // have one.
    transfers().records().updateDBForDownload(key("new/place.txt"), doc);
    EXPECT_FALSE(stored("old.txt"));
    EXPECT_EQ(stored("new/place.txt")->remoteId, "d1");

    auto record = *stored("new/place.txt");
    // Without its id the copy counts as a new record, yet its path is already taken. The save
    // fails, and the failure must reach the log with the label instead of being thrown at the
    // caller.
    record.id.reset();
    record.remoteId = "d9";
    transfers().records().dbSaveOrUpdate(record, "a label");
    EXPECT_TRUE(log_.count("DB saveOrUpdate FAILED (a label): ") == 1);
}
