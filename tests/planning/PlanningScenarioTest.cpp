// Whole plans over real small folders, in both sync modes: the records left
// by the previous cycle, then as in a full cycle the real scan, the clean-up
// of missing records and the real reconciler over the real folder and
// record database.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "PlanningFakes.h"
#include "core/store/QNDatabaseManager.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "local_changes/QNLocalStateManager.h"
#include "planning/QNLocalPlanningFileSystem.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNSyncReconciler.h"
#include "platform/Dates.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

namespace qn::testing {
namespace {

namespace fs = std::filesystem;
using S = QNFileStatus;

const qn::TimePoint kNow = qn::fromSecondsSince1970(1'700'000'000.0);
const auto kWeekAgo = kNow - std::chrono::hours(24 * 7);

// Lower-case hex MD5 of a text, used both as a document's md5 and as a record's last synced hash.
// It has to match the form QNHasher::md5 gives for the same bytes, or equal contents would look
// like edits.
std::string md5Of(const std::string& content) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        // Two digits and the terminator. The padding in the format matters: a byte of 10 has to
        // become "0a", not "a".
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

// One scenario's world: a sync folder with files, the record database, the
// cloud listing and the settings.
class World {
  public:
    // The database sits beside the sync folder, not in it: for a root of .../data/s it is
    // .../data/db. Inside, its own files would turn up in the scan and in contents().
    explicit World(const fs::path& root)
        : root_(root), db_(std::make_shared<QNDatabaseManager>(root.parent_path() / "db")) {
        fs::create_directories(root_);
    }

    // A file on disk, modified `age` ago; returns its path.
    std::string file(const std::string& relative, const std::string& content,
                     std::chrono::seconds age = std::chrono::hours(24 * 7)) {
        const auto path = root_ / relative;
        writeFile(path, content);
        // The file clock may count from another epoch than the system clock, so the time is
        // carried over as a distance from now. With the default age of 604,800 seconds the file is
        // dated 1,699,395,200 seconds since 1970, a week before kNow. The two clocks are read one
        // after the other, so the result can be off by the moment between.
        fs::last_write_time(path, fs::file_time_type::clock::now() -
                                      std::chrono::duration_cast<fs::file_time_type::duration>(
                                          std::chrono::system_clock::now() - (kNow - age)));
        return path.string();
    }

    // The record the scan keeps for a file: its hash and identity; linked to
    // `remoteId` with `syncedContent` as the last synced content when given.
    QNFileRecord record(const std::string& relative, std::optional<std::string> remoteId,
                        std::optional<std::string> syncedContent = std::nullopt) {
        const auto path = (root_ / relative).string();
        QNFileRecord r;
        r.path = path;
        r.remoteId = std::move(remoteId);
        // The item has to exist at this point: both the metadata and the digest are dereferenced
        // unchecked. Scenarios about deleted files therefore create the file, record it and remove
        // it afterwards.
        const auto metadata = QNHasher::metadata(path);
        r.hash = metadata->isDirectory() ? "DIR" : *QNHasher::md5(path);
        r.lastModified = metadata->modificationDate;
        takeIdentity(r, *metadata);
        // The caller gives the content of the last sync as text, independent of what is on disk
        // now. That is how a local edit is staged: "edited" in the file, "original" here.
        if (syncedContent)
            r.lastSyncedHash = metadata->isDirectory() ? "DIR" : md5Of(*syncedContent);
        // Synced needs both a link and a last synced hash equal to the current one. An unlinked
        // record, or a linked one whose content moved on, is left waiting for upload.
        r.status = r.remoteId && r.lastSyncedHash == r.hash ? S::synced : S::pendingUpload;
        db_->saveOrUpdate(r);
        return r;
    }

    // Adds a document to the listing. Its md5 comes from the given content, so passing the text of
    // a local file makes both sides equal. The default time is a week before kNow; scenarios about
    // remote edits pass a later one.
    void cloud(const std::string& id, const std::string& fullPath, const std::string& content,
               qn::TimePoint updated = kWeekAgo) {
        CofferDocument doc;
        doc.id = id;
        doc.fullPath = fullPath;
        // Without a slash, npos + 1 wraps to 0 and the whole path becomes the name.
        doc.name = fullPath.substr(fullPath.rfind('/') + 1);
        doc.objectType = "document";
        doc.status = "active";
        doc.md5 = md5Of(content);
        doc.updatedAt = qn::dates::formatRfc3339Millis(updated);
        doc.createdAt = doc.updatedAt;
        listing_.push_back(doc);
    }

    const fs::path& root() const { return root_; }
    std::shared_ptr<QNDatabaseManager> db() const { return db_; }
    std::vector<CofferDocument>& listing() { return listing_; }

  private:
    fs::path root_;
    std::shared_ptr<QNDatabaseManager> db_;
    std::vector<CofferDocument> listing_;
};

// One row of the table: a starting state and what planning should make of it in each mode. A row
// is run several times, so setUp must put everything into the World and settings it is given and
// keep no state of its own.
struct Scenario {
    const char* what;
    std::function<void(World&, FakeSettingsManager&)> setUp;
    // Expected summaries, per mode: the plan, then the records afterwards.
    std::string bidirectionalPlan;
    // An empty text here means the records are not compared; a store expected to hold no records
    // is written "[]".
    std::string bidirectionalRecords;
    std::string cloudOnlyPlan;
    std::string cloudOnlyRecords;
};

// Paths outside the root are shown whole, so a stray path stands out in a failed comparison.
std::string nameOf(const std::string& path, const fs::path& root) {
    return qn::planning::relativePathUnder(root.string(), path).value_or(path);
}

template <class T, class F>
std::string listOf(const std::vector<T>& items, F&& name) {
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(name(item));
    // Sorting makes the text independent of the order in the plan or the store. The whole entry is
    // compared, and '/' sorts before ':', so "x/data/s/y.txt:-" comes ahead of its own folder
    // "x/data/s:-".
    std::sort(names.begin(), names.end());
    std::string text = "[";
    for (size_t i = 0; i < names.size(); ++i)
        text += (i ? " " : "") + names[i];
    return text + "]";
}

// Boils a plan down to one line that can be compared as text. Records appear relative to the root
// and documents by their cloud path, hence "up[local.txt]" but "down[/cloud.txt]". Remote moves,
// trash and refused deletions appear as counts without names.
std::string summary(const QNSyncPlan& plan, const fs::path& root) {
    const auto record = [&](const QNFileRecord& r) { return nameOf(r.path, root); };
    const auto doc = [](const CofferDocument& d) { return d.fullPath.value_or(d.name); };
    std::ostringstream out;
    out << "down" << listOf(plan.downloads, doc) << " up" << listOf(plan.uploads, record) << " del"
        << listOf(plan.deletions, record) << " ren"
        << listOf(plan.remoteRenames, [&](const QNRemoteRename& r) { return record(r.record); })
        << " mv"
        << listOf(plan.localMoves,
                  [&](const QNLocalMove& m) {
                      return record(m.record) + ">" + nameOf(m.newPath, root);
                  })
        << " rmv" << plan.remoteMoves.size() << " trash" << plan.remoteTrash.size() << " conf"
        << listOf(plan.conflicts,
                  [&](const QNConflictEvent& e) {
                      // The conflict's type is part of the text because both kinds name the same
                      // record: a.txt:version and a.txt:collision are different outcomes.
                      return record(e.localRecord) +
                             (e.type == QNConflictType::collision ? ":collision" : ":version");
                  })
        << " ask" << listOf(plan.deletionsAwaitingConfirmation, record) << " refused"
        << (plan.refusedListingDeletions ? plan.refusedListingDeletions->records.size() : 0);
    return out.str();
}

// Shows each record as path, remote id and status, with "-" for an unlinked one:
// "a.txt:d1:synced", "local.txt:-:pendingUpload". It is read after planning, so it shows what
// planning itself wrote.
std::string recordsSummary(QNDatabaseManager& db, const fs::path& root) {
    return listOf(db.getAllFiles(), [&](const QNFileRecord& r) {
        return nameOf(r.path, root) + ":" + r.remoteId.value_or("-") + ":" +
               std::string(toText(r.status));
    });
}

// Every file of the folder with its content digest.
std::map<std::string, std::string> contents(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders have no content to lose and are left out. The digest is dereferenced, so each
        // file must be readable.
        if (entry.is_regular_file())
            files[entry.path().string()] = *QNHasher::md5(entry.path());
    }
    return files;
}

// No byte the user has not confirmed may be lost: every local content before
// planning is still on disk after it (moved aside at most), and no deletion
// or download will replace content that differs from what was last synced.
void expectNothingLost(const std::map<std::string, std::string>& before, const QNSyncPlan& plan,
                       QNDatabaseManager& db, const fs::path& root, const char* what) {
    const auto after = contents(root);
    for (const auto& [path, digest] : before) {
        // The digest may turn up at any path, since planning is allowed to set a file aside:
        // c.txt's content counts as kept when it is found in c.txt.conflicted.
        const bool kept = std::any_of(after.begin(), after.end(),
                                      [&](const auto& entry) { return entry.second == digest; });
        EXPECT_TRUE(kept) << what << ": content of " << path << " is gone";
    }
    // The plan has not been carried out, so files due for deletion are still there to be compared.
    // One that is already gone from disk has nothing left to lose and is passed over.
    for (const auto& record : plan.deletions) {
        const auto it = after.find(record.path);
        if (it != after.end()) {
            EXPECT_EQ(it->second, record.lastSyncedHash.value_or(""))
                << what << ": deleting unsynced content at " << record.path;
        }
    }
    // A download writes to the document's expected local path, so that is where content could be
    // replaced. If nothing is there after planning, as when the local file was set aside, there is
    // nothing to check.
    for (const auto& doc : plan.downloads) {
        const auto target = qn::planning::computeExpectedLocalPath(doc, root);
        const auto it = after.find(target);
        if (it == after.end())
            continue;
        // Replacing a file is acceptable when a record at that path says the bytes on disk are the
        // last synced ones. A file without a record fails, and so does one edited since its last
        // sync.
        const auto stored = db.getFileRecordByPath(target);
        EXPECT_TRUE(stored && stored->lastSyncedHash == it->second)
            << what << ": download over unsynced content at " << target;
    }
}

// The table is built on first use and shared by the tests that loop over it. The four texts of a
// row are the bidirectional plan and records, then the cloud-only plan and records.
const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"first sync both ways",
         [](World& w, auto&) {
             // An unlinked local file goes up in both modes. The document without a local
             // counterpart comes down in bidirectional mode alone.
             w.file("local.txt", "mine");
             w.record("local.txt", std::nullopt);
             w.cloud("c1", "/cloud.txt", "theirs");
         },
         "down[/cloud.txt] up[local.txt] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[local.txt:-:pendingUpload]",
         "down[] up[local.txt] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[local.txt:-:pendingUpload]"},
        {"a local edit",
         [](World& w, auto&) {
             // The cloud still has the last synced content and the disk does not, so just the
             // local side changed and the upload is planned in both modes.
             w.file("a.txt", "edited");
             w.record("a.txt", "d1", "original");
             w.cloud("d1", "/a.txt", "original");
         },
         "down[] up[a.txt] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[a.txt:d1:pendingUpload]",
         "down[] up[a.txt] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[a.txt:d1:pendingUpload]"},
        {"a remote edit",
         [](World& w, auto&) {
             // The mirror image: the disk still holds the last synced content, so the newer
             // document may replace it. Cloud-only mode plans no download and leaves the record as
             // it was.
             w.file("a.txt", "original");
             w.record("a.txt", "d1", "original");
             w.cloud("d1", "/a.txt", "edited in the cloud", kNow - std::chrono::hours(1));
         },
         "down[/a.txt] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[a.txt:d1:synced]", "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[a.txt:d1:synced]"},
        {"both edited",
         [](World& w, auto&) {
             // Three different contents: here, in the cloud, and at the last sync. Bidirectional
             // mode reports a version conflict and transfers nothing; cloud-only mode lets the
             // local edit go up.
             w.file("a.txt", "edited here");
             w.record("a.txt", "d1", "original");
             w.cloud("d1", "/a.txt", "edited there", kNow - std::chrono::hours(1));
         },
         "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[a.txt:version] ask[] refused0",
         "[a.txt:d1:conflicted]",
         "down[] up[a.txt] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[a.txt:d1:pendingUpload]"},
        {"renamed in the cloud",
         [](World& w, auto&) {
             // The id d1 ties the record to a document whose path is now /b.txt. Since the content
             // is the same, a local move is planned instead of a download. The record still says
             // a.txt afterwards, because planning just lists the move.
             w.file("a.txt", "same");
             w.record("a.txt", "d1", "same");
             w.cloud("d1", "/b.txt", "same");
         },
         "down[] up[] del[] ren[] mv[a.txt>b.txt] rmv0 trash0 conf[] ask[] refused0",
         "[a.txt:d1:synced]", "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[a.txt:d1:synced]"},
        {"renamed locally (detected and carried to the cloud before planning)",
         [](World& w, auto&) {
             // Disk, record and listing already agree on b.txt, so the plan must be empty: a
             // finished rename is not to be planned a second time.
             w.file("b.txt", "same");
             w.record("b.txt", "d1", "same");
             w.cloud("d1", "/b.txt", "same");
         },
         "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0", "[b.txt:d1:synced]",
         "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0", "[b.txt:d1:synced]"},
        {"deleted locally, server copies kept",
         [](World& w, auto&) {
             // The missing file's record does not survive the run, which leaves d1 as a document
             // without a local side. It comes down again in bidirectional mode and is left alone
             // in cloud-only mode.
             w.file("a.txt", "same");
             w.record("a.txt", "d1", "same");
             fs::remove(w.root() / "a.txt");
             w.cloud("d1", "/a.txt", "same");
         },
         "down[/a.txt] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0", "[]",
         "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0", "[]"},
        {"deleted locally with server deletion, not confirmed",
         [](World& w, FakeSettingsManager& s) {
             // Now the record is kept, since it is what carries the deletion to the cloud. Without
             // the user's consent it is listed under "ask" and not under "del".
             s.deleteServerCopyValue = true;
             w.file("a.txt", "same");
             w.record("a.txt", "d1", "same");
             fs::remove(w.root() / "a.txt");
             w.cloud("d1", "/a.txt", "same");
         },
         "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[a.txt] refused0", "[a.txt:d1:synced]",
         "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[a.txt] refused0",
         "[a.txt:d1:synced]"},
        {"deleted locally with server deletion, authorised",
         [](World& w, FakeSettingsManager& s) {
             s.deleteServerCopyValue = true;
             // Consent is given per path, for the one that file() returns. It is the sole
             // difference from the scenario before, and it moves a.txt from "ask" to "del".
             s.authorizeDeletion(w.file("a.txt", "same"));
             w.record("a.txt", "d1", "same");
             fs::remove(w.root() / "a.txt");
             w.cloud("d1", "/a.txt", "same");
         },
         "down[] up[] del[a.txt] ren[] mv[] rmv0 trash0 conf[] ask[] refused0", "[a.txt:d1:synced]",
         "down[] up[] del[a.txt] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[a.txt:d1:synced]"},
        {"an empty listing",
         [](World& w, auto&) {
             // Both linked documents are missing from the listing. Taken at face value, that would
             // delete two unchanged local files; the plan refuses both deletions and the records
             // stay linked.
             w.file("a.txt", "one");
             w.record("a.txt", "d1", "one");
             w.file("b.txt", "two");
             w.record("b.txt", "d2", "two");
         },
         "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused2",
         "[a.txt:d1:synced b.txt:d2:synced]",
         "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused2",
         "[a.txt:d1:synced b.txt:d2:synced]"},
        {"a listing missing more than half of many documents",
         [](World& w, auto&) {
             for (int i = 0; i < 40; ++i) {
                 const auto name = "f" + std::to_string(i) + ".txt";
                 w.file(name, "content " + std::to_string(i));
                 w.record(name, "d" + std::to_string(i), "content " + std::to_string(i));
                 // Documents 21 to 39 are listed, 19 of 40, so 21 are missing. That is 52.5
                 // percent, just over half, and all 21 deletions are refused.
                 if (i >= 21)
                     w.cloud("d" + std::to_string(i), "/" + name, "content " + std::to_string(i));
             }
         },
         "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused21", "",
         "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused21", ""},
        {"documents gone from the cloud: unchanged items go, edited ones stay",
         [](World& w, auto&) {
             // Two of three linked documents are missing, yet nothing is refused, so the share
             // alone does not decide. In bidirectional mode the unchanged file is deleted, while
             // the edited one loses its link and goes up as new. In cloud-only mode both records
             // are dropped and no deletion is planned.
             w.file("keep.txt", "k");
             w.record("keep.txt", "k", "k");
             w.cloud("k", "/keep.txt", "k");
             w.file("same.txt", "s");
             w.record("same.txt", "ds", "s");
             w.file("edited.txt", "edited");
             w.record("edited.txt", "de", "original");
         },
         "down[] up[edited.txt] del[same.txt] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[edited.txt:-:pendingUpload keep.txt:k:synced same.txt:ds:synced]",
         "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0", "[keep.txt:k:synced]"},
        {"a change of user with the reconciliation flag set",
         [](World& w, FakeSettingsManager& s) {
             // The plan is that of a first sync. What the flag adds is checked in the test body:
             // it must be cleared once planning is through.
             s.needsReconciliationValue = true;
             w.file("fresh.txt", "new user's file");
             w.record("fresh.txt", std::nullopt);
             w.cloud("c1", "/cloud.txt", "theirs");
         },
         "down[/cloud.txt] up[fresh.txt] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[fresh.txt:-:pendingUpload]",
         "down[] up[fresh.txt] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[fresh.txt:-:pendingUpload]"},
        {"a local-only file where a different cloud file is",
         [](World& w, auto&) {
             // Neither side knows the other, as the record has no remote id. Bidirectional mode
             // renames the local file to c.txt.conflicted, which frees the path for the download;
             // cloud-only mode uploads it as it is.
             w.file("c.txt", "local version");
             w.record("c.txt", std::nullopt);
             w.cloud("dc", "/c.txt", "cloud version");
         },
         "down[/c.txt] up[] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[c.txt.conflicted:-:synced]",
         "down[] up[c.txt] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[c.txt:-:pendingUpload]"},
        {"the sync folder's name further down a path",
         [](World& w, auto&) {
             // The root itself ends in /data/s. Cutting that text out of the middle of the path
             // would turn /x/data/s/y.txt into /x/y.txt, which is the document's path with the
             // same bytes, and the two would be linked by mistake. They have to stay apart: one
             // up, one down. The folder records in the result were not set up here; they are added
             // during the run.
             w.file("x/data/s/y.txt", "same bytes");
             w.record("x/data/s/y.txt", std::nullopt);
             w.cloud("other", "/x/y.txt", "same bytes");
         },
         "down[/x/y.txt] up[x/data/s/y.txt] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[x/data/s/y.txt:-:pendingUpload x/data/s:-:pendingUpload x/data:-:pendingUpload "
         "x:-:pendingUpload]",
         "down[] up[x/data/s/y.txt] del[] ren[] mv[] rmv0 trash0 conf[] ask[] refused0",
         "[x/data/s/y.txt:-:pendingUpload x/data/s:-:pendingUpload x/data:-:pendingUpload "
         "x:-:pendingUpload]"},
    };
    return all;
}

TEST(PlanningScenarios, BothModes) {
    for (const auto& scenario : scenarios()) {
        for (const auto mode : {QNSyncMode::bidirectional, QNSyncMode::cloudOnly}) {
            const bool bidirectional = mode == QNSyncMode::bidirectional;
            const std::string what =
                std::string(scenario.what) + (bidirectional ? " (bidirectional)" : " (cloud-only)");
            // Each run has its own home, so files and records of one scenario or mode cannot reach
            // the next. It is declared before the world and thus outlives the database inside it.
            TempHome home;
            // The scenario about the folder's name further down a path depends on this root ending
            // in data/s.
            World world(home.root() / "data" / "s");
            auto settings = std::make_shared<FakeSettingsManager>();
            settings->mode = mode;
            settings->config->setSyncFolderPath(world.root().string());
            scenario.setUp(world, *settings);
            // Taken after setUp, so a file the scenario deleted itself is not reported as lost by
            // planning.
            const auto before = contents(world.root());
            auto clock = std::make_shared<ManualClock>(kNow);
            QNSyncContext context{world.db(), std::make_shared<RecentDownloads>(clock),
                                  std::make_shared<RecentUploads>(clock),
                                  std::make_shared<DownloadTracker>(),
                                  std::make_shared<UploadTracker>()};
            const QNLocalStateManager localState(world.db(), settings,
                                                 QNSyncConstants(3, 3, 50, 100, 1.0, 0, 0));
            // The order is that of a cycle: the scan brings the records up to date with the disk,
            // the clean-up needs the scan's result to know which files are missing, and planning
            // starts from what both leave behind.
            const auto scanned = localState.scanLocalFilesAndRefreshDB(world.root());
            localState.cleanUpMissingFileRecords(scanned, *context.recentDownloads);
            std::vector<QNFileRecord> cached;
            for (const auto& [path, record] : scanned)
                cached.push_back(record);
            // Gives planning its records in a fixed order, whatever order the scan's result has.
            std::sort(cached.begin(), cached.end(),
                      [](const auto& a, const auto& b) { return a.path < b.path; });
            QNSyncReconciler reconciler(context, settings, nullptr, clock);
            const auto plan =
                reconciler.calculateSyncPlan(world.listing(), world.root(), std::move(cached));
            EXPECT_EQ(summary(plan, world.root()),
                      bidirectional ? scenario.bidirectionalPlan : scenario.cloudOnlyPlan)
                << what;
            const auto& records =
                bidirectional ? scenario.bidirectionalRecords : scenario.cloudOnlyRecords;
            if (!records.empty()) {
                EXPECT_EQ(recordsSummary(*world.db(), world.root()), records) << what;
            }
            // The flag may stay set in one case, when deletions were refused because of the
            // listing. After any other plan it has to be clear.
            EXPECT_FALSE(settings->needsReconciliation() && !plan.refusedListingDeletions) << what;
            expectNothingLost(before, plan, *world.db(), world.root(), what.c_str());
        }
    }
}

// A cycle hands planning the records its scan read, with the store's mark
// when nothing was written since: planning then reads no record again. The
// plans and the records they leave are those of planning that reads them.
TEST(PlanningScenarios, RecordsHandedOverWithTheStoresMarkPlanAsRecordsReadAgain) {
    int handedOver = 0;
    for (const auto& scenario : scenarios()) {
        for (const auto mode : {QNSyncMode::bidirectional, QNSyncMode::cloudOnly}) {
            // Indexed by withMark: false is entry 0 and true is entry 1.
            std::string outcome[2];
            for (const bool withMark : {false, true}) {
                TempHome home;
                World world(home.root() / "data" / "s");
                auto settings = std::make_shared<FakeSettingsManager>();
                settings->mode = mode;
                settings->config->setSyncFolderPath(world.root().string());
                scenario.setUp(world, *settings);
                auto clock = std::make_shared<ManualClock>(kNow);
                QNSyncContext context{world.db(), std::make_shared<RecentDownloads>(clock),
                                      std::make_shared<RecentUploads>(clock),
                                      std::make_shared<DownloadTracker>(),
                                      std::make_shared<UploadTracker>()};
                const QNLocalStateManager localState(world.db(), settings,
                                                     QNSyncConstants(3, 3, 50, 100, 1.0, 0, 0));
                // Taken before the scan, so a write by the scan or the clean-up shows as a
                // different mark below.
                const auto before = world.db()->storeMark();
                const auto scanned = localState.scanLocalFilesAndRefreshDB(world.root());
                localState.cleanUpMissingFileRecords(scanned, *context.recentDownloads);
                std::vector<QNFileRecord> cached;
                for (const auto& [path, record] : scanned)
                    cached.push_back(record);
                std::sort(cached.begin(), cached.end(),
                          [](const auto& a, const auto& b) { return a.path < b.path; });
                std::optional<QNStoreMark> mark;
                // If something was written in between, planning gets no mark and this run repeats
                // the one without. Such pairs agree trivially, which is why the real hand-overs
                // are counted.
                if (withMark && before == world.db()->storeMark()) {
                    mark = before;
                    ++handedOver;
                }
                QNSyncReconciler reconciler(context, settings, nullptr, clock);
                const auto plan = reconciler.calculateSyncPlan(world.listing(), world.root(),
                                                               std::move(cached), mark);
                // Both texts use paths relative to the root, so results from two different
                // temporary homes can be compared.
                outcome[withMark] =
                    summary(plan, world.root()) + " " + recordsSummary(*world.db(), world.root());
            }
            EXPECT_EQ(outcome[true], outcome[false])
                << scenario.what
                << (mode == QNSyncMode::bidirectional ? " (bidirectional)" : " (cloud-only)");
        }
    }
    // Fifteen scenarios in two modes make 30 possible hand-overs. Without this floor the test
    // would still pass if the mark never matched and nothing was compared in earnest.
    EXPECT_GE(handedOver, 20) << "most scenarios write nothing before planning";
}

// A mark taken before a write no longer fits the store: planning reads the
// records again rather than plan on records that are no longer there.
TEST(PlanningScenarios, AStaleMarkMakesPlanningReadTheRecordsAgain) {
    TempHome home;
    World world(home.root() / "data" / "s");
    world.file("a.txt", "mine");
    // Kept as a copy, to be handed to planning after the store has dropped it.
    const auto handedOver = world.record("a.txt", "d1", "mine");
    // Recent on purpose: half an hour before kNow. In the table's c.txt scenario, where the
    // document is a week old, the local file is set aside and no conflict is reported.
    world.cloud("d1", "/a.txt", "theirs", kNow - std::chrono::minutes(30));
    const auto mark = world.db()->storeMark();
    // Without a mark planning would read the records anyway, and the test would show nothing.
    ASSERT_TRUE(mark);
    // Meanwhile another step forgets the record.
    world.db()->deleteRecord(handedOver);
    // The premise of the test: the deletion has changed the store's mark, so the one taken earlier
    // is stale.
    ASSERT_NE(world.db()->storeMark(), mark);

    auto settings = std::make_shared<FakeSettingsManager>();
    settings->mode = QNSyncMode::bidirectional;
    settings->config->setSyncFolderPath(world.root().string());
    auto clock = std::make_shared<ManualClock>(kNow);
    QNSyncContext context{world.db(), std::make_shared<RecentDownloads>(clock),
                          std::make_shared<RecentUploads>(clock),
                          std::make_shared<DownloadTracker>(), std::make_shared<UploadTracker>()};
    QNSyncReconciler reconciler(context, settings, nullptr, clock);
    const auto plan = reconciler.calculateSyncPlan(world.listing(), world.root(),
                                                   std::vector<QNFileRecord>{handedOver}, mark);
    // Without its record, the local a.txt and the recently edited document
    // collide; on the stale record the document would simply come down.
    EXPECT_EQ(summary(plan, world.root()),
              "down[] up[] del[] ren[] mv[] rmv0 trash0 conf[a.txt:collision] ask[] refused0");
}

}  // namespace
}  // namespace qn::testing
