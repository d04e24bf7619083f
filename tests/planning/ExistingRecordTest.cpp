/*
 * Pins what evaluateExistingFile does with a record whose document is still listed. The first
 * table varies what lies at the record's path and at the path the document implies, and the second
 * covers folder records and cloud renames. Each row gets a fresh store, disk and plan, with the
 * record already among the planned uploads. The result is read from both sides, since the call
 * edits the plan and may rewrite the stored record.
 */
#include <gtest/gtest.h>

#include "PlanningFixture.h"
#include "planning/QNBidirectionalSyncStrategy.h"

namespace qn::testing {
namespace {

// What one evaluation left: the plan's entries and the stored record.
struct Outcome {
    size_t downloads = 0;
    size_t localMoves = 0;
    size_t remoteRenames = 0;
    // Holds the type of the first planned conflict, or nothing if the plan has none.
    std::optional<QNConflictType> conflict;
    // True when the evaluated record was taken out of the planned uploads, so that it is not
    // uploaded alongside another decision about it.
    bool withdrawn = false;
    std::string storedPath;
    QNFileStatus storedStatus = QNFileStatus::pendingUpload;

    // Compares every field, so a row also fails on a side effect it did not expect, such as a
    // changed stored path.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print both outcomes
// when a row fails.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{downloads " << o.downloads << ", moves " << o.localMoves << ", renames "
               << o.remoteRenames << ", conflict "
               << (o.conflict ? (*o.conflict == QNConflictType::collision ? "collision" : "version")
                              : "none")
               << ", withdrawn " << o.withdrawn << ", stored " << o.storedPath << " "
               << toText(o.storedStatus) << "}";
}

class ExistingRecordTest : public PlanningTest {
  protected:
    // Evaluates a pendingUpload record at `recordPath` against `doc`, with the
    // record and another one planned for upload beforehand.
    Outcome evaluate(const std::string& recordPath, const CofferDocument& doc,
                     std::string hash = "h1") {
        // Goes straight to the store instead of through the fixture's add, so the disk holds only
        // what the row lists. Sharing the document's id is what links the two.
        const auto record =
            store->add(makeRecord(recordPath, doc.id, hash, QNFileStatus::pendingUpload));
        const auto other = store->add(makeRecord("/S/other.txt", std::nullopt));
        // The order matters: with the other record last, back() still finds it whether or not the
        // first entry is withdrawn, and a remaining size of 1 means that the evaluated record
        // left.
        plan.uploads = {record, other};
        QNBidirectionalSyncStrategy strategy(tools());
        strategy.evaluateExistingFile(record, doc, syncFolder, plan, *store, true);
        EXPECT_EQ(plan.uploads.back().id, other.id) << "another record's upload was withdrawn";
        // Read again from the store, because the local record is a copy from before the
        // evaluation.
        const auto after = stored(record);
        return Outcome{
            plan.downloads.size(),
            plan.localMoves.size(),
            plan.remoteRenames.size(),
            plan.conflicts.empty() ? std::nullopt : std::optional(plan.conflicts.front().type),
            plan.uploads.size() == 1,
            after->path,
            after->status};
    }
};

// In the X rows the record's path is the one the document implies, or the cloud path is unusable;
// in the M rows the document has moved from /S/old.txt to /S/new.txt.
TEST_F(ExistingRecordTest, ExistenceAndPathMismatchTable) {
    using S = QNFileStatus;
    using C = QNConflictType;
    struct Case {
        const char* what;
        std::string recordPath;
        std::vector<std::pair<std::string, std::string>> files;  // path, digest
        std::vector<std::string> folders;
        CofferDocument doc;
        // Given in the field order of Outcome: downloads, local moves, remote renames, conflict,
        // withdrawn, stored path, stored status.
        Outcome expected;
    };
    const auto pending = S::pendingUpload;
    // The M3 rows show how an item at the new place is recognised. With record hash h1 and cloud
    // hash h7, a file with digest h1 or h7 is accepted and the record takes the new path, whereas
    // h9 matches neither and gives a collision. A planned download or move leaves the stored
    // record as it was. The last row spells one name in two Unicode forms: they count as the same
    // place, and the composed form is stored.
    const std::vector<Case> cases = {
        {"X0 cloud path climbs out: nothing at all",
         "/S/Q1.txt",
         {{"/S/Q1.txt", "h1"}},
         {},
         makeDoc("d", "../Q1.txt", "h2"),
         {0, 0, 0, std::nullopt, false, "/S/Q1.txt", pending}},
        {"X1 folder at its place, same name, not synced: stored synced, left in uploads",
         "/S/A",
         {},
         {"/S/A"},
         makeProject("d", "/A"),
         {0, 0, 0, std::nullopt, false, "/S/A", S::synced}},
        {"X2 file at its place: the hash rules (equal hashes, synced)",
         "/S/Q1.txt",
         {{"/S/Q1.txt", "h1"}},
         {},
         makeDoc("d", "/Q1.txt", "h1"),
         {0, 0, 0, std::nullopt, true, "/S/Q1.txt", S::synced}},
        {"X3 nothing at its place: download, record untouched",
         "/S/Q1.txt",
         {},
         {},
         makeDoc("d", "/Q1.txt", "h1"),
         {1, 0, 0, std::nullopt, true, "/S/Q1.txt", pending}},
        {"M1 items at both places: collision, no move",
         "/S/old.txt",
         {{"/S/old.txt", "h1"}, {"/S/new.txt", "h9"}},
         {},
         makeDoc("d", "/new.txt", "h1"),
         {0, 0, 0, C::collision, true, "/S/old.txt", S::conflicted}},
        {"M2 item only at the old place: local move",
         "/S/old.txt",
         {{"/S/old.txt", "h1"}},
         {},
         makeDoc("d", "/new.txt", "h1"),
         {0, 1, 0, std::nullopt, true, "/S/old.txt", pending}},
        {"M3 the record's content at the new place: record follows",
         "/S/old.txt",
         {{"/S/new.txt", "h1"}},
         {},
         makeDoc("d", "/new.txt", "h7"),
         {0, 0, 0, std::nullopt, true, "/S/new.txt", S::synced}},
        {"M3 the document's content at the new place: record follows",
         "/S/old.txt",
         {{"/S/new.txt", "h7"}},
         {},
         makeDoc("d", "/new.txt", "h7"),
         {0, 0, 0, std::nullopt, true, "/S/new.txt", S::synced}},
        {"M3 something else at the new place: collision, nothing adopted",
         "/S/old.txt",
         {{"/S/new.txt", "h9"}},
         {},
         makeDoc("d", "/new.txt", "h7"),
         {0, 0, 0, C::collision, true, "/S/old.txt", S::conflicted}},
        {"M4 nothing at either place: download",
         "/S/old.txt",
         {},
         {},
         makeDoc("d", "/new.txt", "h1"),
         {1, 0, 0, std::nullopt, true, "/S/old.txt", pending}},
        {"decomposed record path is the composed expected path",
         "/S/Re\xCC\x81sume\xCC\x81.txt",
         {{"/S/R\xC3\xA9sum\xC3\xA9.txt", "h1"}},
         {},
         makeDoc("d", "/R\xC3\xA9sum\xC3\xA9.txt", "h1"),
         {0, 0, 0, std::nullopt, true, "/S/R\xC3\xA9sum\xC3\xA9.txt", S::synced}},
    };
    for (const auto& c : cases) {
        // A new disk must be in place before evaluate runs, because that is where the strategy is
        // built from tools().
        store->clearAll();
        disk = std::make_shared<FakePlanningFileSystem>();
        plan = {};
        for (const auto& [path, digest] : c.files)
            disk->addFile(path, digest);
        for (const auto& folder : c.folders)
            disk->addFolder(folder);
        EXPECT_EQ(evaluate(c.recordPath, c.doc), c.expected) << c.what;
    }
}

// Covers records of folders, where no content hash can decide; the name and the kind of item on
// disk do.
TEST_F(ExistingRecordTest, FolderRecordTable) {
    struct Case {
        const char* what;
        bool folderThere;  // else a regular file sits at the record's path
        std::string docName;
        QNFileStatus status;
        size_t downloads;
        size_t renames;
        QNFileStatus storedStatus;
        // The record is the only planned upload, so an empty upload list means it was withdrawn.
        bool withdrawn;
    };
    using S = QNFileStatus;
    const std::vector<Case> cases = {
        {"same name, synced: left alone", true, "A", S::synced, 0, 0, S::synced, false},
        {"same name, pending: stored synced, upload kept", true, "A", S::pendingUpload, 0, 0,
         S::synced, false},
        {"other name: the local folder takes the cloud name", true, "B", S::synced, 0, 1, S::synced,
         true},
        {"a file where the folder was: download", false, "A", S::synced, 1, 0, S::synced, false},
    };
    for (const auto& c : cases) {
        store->clearAll();
        disk = std::make_shared<FakePlanningFileSystem>();
        plan = {};
        if (c.folderThere)
            disk->addFolder("/S/A");
        else
            disk->addFile("/S/A", "h1");
        auto doc = makeProject("d", "/A");
        // Only the name changes while the path stays /A. The row with B thus shows that a rename
        // is noticed from the name: one entry in remoteRenames, with the stored record still
        // synced.
        doc.name = c.docName;
        // The expected results therefore hold for a type written in upper case.
        doc.objectType = "PROJECT";
        // Folder records carry DIR where a file's record has its content hash.
        const auto record = store->add(makeRecord("/S/A", "d", "DIR", c.status));
        plan.uploads = {record};
        QNBidirectionalSyncStrategy(tools()).evaluateExistingFile(record, doc, syncFolder, plan,
                                                                  *store, true);
        EXPECT_EQ(plan.downloads.size(), c.downloads) << c.what;
        EXPECT_EQ(plan.remoteRenames.size(), c.renames) << c.what;
        EXPECT_EQ(stored(record)->status, c.storedStatus) << c.what;
        EXPECT_EQ(plan.uploads.empty(), c.withdrawn) << c.what;
    }
}

}  // namespace
}  // namespace qn::testing
