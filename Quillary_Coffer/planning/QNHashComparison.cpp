// The decision for a record whose item sits where its cloud document
// belongs: from the three hashes, the names and the two times, whether the
// pair is in step, needs a download, an upload or a rename, or conflicts.
// No file is read here: every hash comes from the record or the document.

#include <chrono>
#include <cmath>

#include "core/logging/QNLogger.h"
#include "planning/QNBaseSyncStrategy.h"
#include "planning/QNPlanEdits.h"
#include "planning/QNPlanningText.h"
#include "planning/QNStaleHashMemory.h"
#include "planning/QNSyncDBHelpers.h"
#include "platform/Unicode.h"

using namespace qn::planning;

namespace {

// How much newer the cloud copy may be before equal hashes are no longer
// trusted, and within which a changed cloud hash may be a stale server answer.
constexpr double kTimestampMarginSeconds = 60.0;

const char* const kTag = "[HASH DIAGNOSTIC] ";

// One evaluation: the inputs, the figures derived from them, and the steps.
class HashComparison {
  public:
    // Derives the flags and the time difference once, so run() only chooses. An empty baseline
    // leaves both modified flags false, because there is nothing to compare with. timeDiff_ is
    // cloud minus local: positive means the cloud copy is newer.
    HashComparison(const QNFileRecord& record, const CofferDocument& doc, QNSyncPlan& plan,
                   QNDatabaseManagerProtocol& db, bool allowAutoUpdate,
                   const QNPlanningTools& tools)
        : record_(record),
          doc_(doc),
          plan_(plan),
          db_(db),
          allowAutoUpdate_(allowAutoUpdate),
          tools_(tools),
          current_(normalisedHash(record.hash)),
          remote_(normalisedHash(doc.md5.value_or(""))),
          baseline_(normalisedHash(record.lastSyncedHash.value_or(""))),
          remoteTime_(doc.lastModifiedDate()),
          timeDiff_(std::chrono::duration<double>(remoteTime_ - record.lastModified).count()) {
        localModified_ = !baseline_.empty() && current_ != baseline_;
        remoteModified_ = !remote_.empty() && !baseline_.empty() && remote_ != baseline_;
        // With no cloud hash, a synced record without a local edit counts as matching. Two sides
        // changed to the same content match as well: baseline a, local b, cloud b sets both
        // modified flags, but run() tests this one first.
        filesMatch_ = current_ == remote_ ||
                      (remote_.empty() && !localModified_ && record.status == QNFileStatus::synced);
        // Canonical comparison keeps a name that differs only in its normalisation form from being
        // taken for a rename.
        isRename_ = !qn::canonicallyEqual(lastPathComponent(record.path), doc.name);
    }

    // Decides the name first, then the content, so a renamed document whose content changed can
    // get both a rename and a download. With baseline a: local b and cloud a make an upload, local
    // a and cloud b go to handleRemoteModified, local b and cloud c conflict.
    void run() {
        logDiagnostics();
        if (isRename_) {
            debug("Decision: IS RENAME detected");
            // Comes before the hash match is looked at: a local edit under a renamed document is a
            // conflict whatever the cloud hash says, and the return keeps the rename out of the
            // plan.
            if (localModified_) {
                debug("Decision: RENAME + LOCAL MODIFIED = CONFLICT");
                markConflict();
                return;
            }
            debug("Decision: Adding to REMOTE RENAMES");
            plan_.remoteRenames.push_back({record_, doc_});
        }
        if (filesMatch_) {
            handleFilesMatch();
        } else if (localModified_ && remoteModified_) {
            debug("Decision: BOTH MODIFIED = CONFLICT");
            markConflict();
        } else if (localModified_) {
            debug("Decision: LOCAL MODIFIED ONLY - ADDING TO UPLOADS");
            appendUploadOnce(plan_, record_);
        } else if (remoteModified_) {
            handleRemoteModified();
        } else if (baseline_.empty() && !remote_.empty()) {
            handleNoBaselineHash();
        } else {
            // What is left here is a document without a hash beside a record that is neither
            // locally modified nor synced; had there been a cloud hash, one of the branches above
            // would have taken the pair.
            debug("Decision: ELSE branch - NO ACTION (file skipped)");
            debug(std::string("  localModified=") + flagText(localModified_) +
                  ", remoteModified=false, filesMatch=false");
        }
    }

  private:
    // The cast cuts the fraction off, so a difference of 60.7 that passed the margin is logged as
    // 60.
    std::string seconds() const { return std::to_string(static_cast<long long>(timeDiff_)); }

    void debug(const std::string& text) const {
        if (tools_.debugLogging)
            QNLogger::debug(kTag + text);
    }

    void logDiagnostics() const {
        if (!tools_.debugLogging)
            return;
        debug("File: " + doc_.name);
        debug("  Remote ID: " + doc_.id);
        debug("  Current Local Hash: '" + current_ + "'");
        debug("  Remote Hash: '" + remote_ + "'");
        debug("  Baseline Hash (lastSynced): '" + baseline_ + "'");
        debug(std::string("  Local Modified: ") + flagText(localModified_));
        debug(std::string("  Remote Modified: ") + flagText(remoteModified_));
        debug(std::string("  Files Match: ") + flagText(filesMatch_));
        debug(std::string("  Is Rename: ") + flagText(isRename_));
        debug("  Record Status: " + std::string(toText(record_.status)));
        debug("  Remote Modified Date: " + dateText(remoteTime_));
        debug("  Local Modified Date: " + dateText(record_.lastModified));
    }

    void download() {
        plan_.downloads.push_back(doc_);
        withdrawFromUploads(plan_, record_);
    }

    void handleFilesMatch() {
        // Strictly greater: at 60 seconds the pair is marked as synced, at 61 it is downloaded,
        // provided automatic updates are allowed.
        if (allowAutoUpdate_ && timeDiff_ > kTimestampMarginSeconds) {
            QNLogger::warning(std::string(kTag) + "Decision: FILES MATCH but remote timestamp is " +
                              seconds() +
                              "s newer - DOWNLOADING to be safe (possible stale server hash)");
            download();
            return;
        }
        debug("Decision: FILES MATCH - marking as synced, NO DOWNLOAD");
        // The stored hash is compared as it stands, not through baseline_, so one kept in a form
        // that normalisedHash would change is written anew. A record already in step is not saved
        // again.
        const bool inStep =
            record_.status == QNFileStatus::synced &&
            ((record_.lastSyncedHash && *record_.lastSyncedHash == remote_) || remote_.empty());
        if (!inStep) {
            QNFileRecord synced = record_;
            synced.status = QNFileStatus::synced;
            // Taking over the cloud time brings timeDiff_ to zero for the saved record as long as
            // the document keeps its time. Without a cloud hash the stored baseline and time stay,
            // and only the status changes.
            if (!remote_.empty()) {
                synced.lastModified = remoteTime_;
                synced.lastSyncedHash = remote_;
            }
            QNSyncDBHelpers::saveQuietly(synced, db_);
        }
        withdrawFromUploads(plan_, record_);
    }

    void handleRemoteModified() {
        debug(std::string("Decision: REMOTE MODIFIED (local not) - allowAutoUpdate=") +
              flagText(allowAutoUpdate_));
        // Only a synced record gets this delay. The test has no lower bound, so a cloud copy older
        // than the local one falls under it just as one 5 seconds newer does.
        if (record_.status == QNFileStatus::synced && timeDiff_ <= kTimestampMarginSeconds) {
            // A server may report a new hash before its time catches up; give
            // it one cycle, never more, so a genuine edit is not skipped forever.
            if (tools_.staleHashes->suspectOnce(doc_.id, remote_)) {
                debug("Decision: REMOTE HASH DIFFERS but timestamp unchanged (" + seconds() +
                      "s) and file is synced - likely stale server hash, SKIPPING DOWNLOAD");
                withdrawFromUploads(plan_, record_);
                return;
            }
            QNLogger::info(std::string(kTag) + "Decision: remote hash of '" + doc_.name +
                           "' unchanged since the last cycle - no longer taken for stale");
        }
        if (!allowAutoUpdate_)
            return;
        debug("Decision: ADDING TO DOWNLOADS (timeDiff=" + seconds() + "s)");
        download();
    }

    void handleNoBaselineHash() {
        debug("Decision: NO BASELINE HASH scenario");
        const bool localRecentlyModified = record_.status == QNFileStatus::pendingUpload;
        debug(std::string("  localRecentlyModified: ") + flagText(localRecentlyModified));
        debug(std::string("  allowAutoUpdate: ") + flagText(allowAutoUpdate_));
        // Without a baseline, two different hashes do not tell which side changed. A synced status
        // is taken as word that the local side did not, so the cloud copy may replace it; in
        // another state, or with automatic updates off, the pair becomes a conflict.
        if (!localRecentlyModified && allowAutoUpdate_ && record_.status == QNFileStatus::synced) {
            debug("Decision: NO BASELINE but synced state - ADDING TO DOWNLOADS");
            QNLogger::info("[Bidirectional] No baseline hash for '" + doc_.name +
                           "', but local is synced state. Downloading remote version.");
            download();
            return;
        }
        debug("Decision: NO BASELINE + uncertain state = CONFLICT");
        QNLogger::warning("[Bidirectional] No baseline hash for '" + doc_.name +
                          "' and cannot determine modification state. Creating conflict.");
        markConflict();
    }

    // Saves a copy as conflicted, while the plan's entry carries the record with the status it had
    // before. The upload is withdrawn so that the local version is not sent while the conflict is
    // open.
    void markConflict() {
        QNLogger::warning([&] {
            return "[Conflict] VERSION detected for: " + lastPathComponent(record_.path) + " at " +
                   record_.path;
        });
        QNLogger::warning([&] {
            return "[Conflict]   Local modified: " + dateText(record_.lastModified) +
                   ", Remote modified: " + dateText(remoteTime_);
        });
        QNLogger::warning([&] {
            return "[Conflict]   Local hash: " + record_.hash +
                   ", Remote hash: " + doc_.md5.value_or("nil");
        });
        QNFileRecord conflicted = record_;
        conflicted.status = QNFileStatus::conflicted;
        QNSyncDBHelpers::saveQuietly(conflicted, db_);
        plan_.conflicts.emplace_back(record_, doc_, QNConflictType::versionConflict);
        withdrawFromUploads(plan_, record_);
    }

    const QNFileRecord& record_;
    const CofferDocument& doc_;
    QNSyncPlan& plan_;
    QNDatabaseManagerProtocol& db_;
    const bool allowAutoUpdate_;
    const QNPlanningTools& tools_;
    const std::string current_;
    const std::string remote_;
    const std::string baseline_;
    // Must stay declared before timeDiff_: members are initialised in declaration order, and
    // timeDiff_ is computed from this one.
    const qn::TimePoint remoteTime_;
    const double timeDiff_;
    bool localModified_ = false;
    bool remoteModified_ = false;
    bool filesMatch_ = false;
    bool isRename_ = false;
};

}  // namespace

void QNBaseSyncStrategy::evaluateHashComparison(const QNFileRecord& localRecord,
                                                const CofferDocument& remoteDoc, QNSyncPlan& plan,
                                                QNDatabaseManagerProtocol& dbManager,
                                                bool allowAutoUpdate) {
    HashComparison(localRecord, remoteDoc, plan, dbManager, allowAutoUpdate, tools_).run();
}
