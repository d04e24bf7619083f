/*
 * Gives planning tests a fixed present moment, builders for cloud documents and file records, and
 * a base class that wires the in-memory collaborators together. The builders fill in a settled
 * state by default: times a week back, and a linked record whose content counts as synced. A test
 * changes just what it is about, puts records into the store and the fake disk through the base
 * class, and reads them back by id. Store, disk and clock are shared pointers, so the test and the
 * code under test see the same state.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "PlanningFakes.h"
#include "core/model/QNSyncContext.h"
#include "core/model/QNSyncPlan.h"
#include "planning/QNStaleHashMemory.h"
#include "planning/QNSyncStrategy.h"
#include "platform/Dates.h"
#include "support/InMemoryRecordStore.h"
#include "support/ManualClock.h"

namespace qn::testing {

// The moment every planning test runs at.
inline const qn::TimePoint kNow = qn::fromSecondsSince1970(1'700'000'000.0);

// Negative values give past moments; fractions finer than the clock's tick are cut off.
inline qn::TimePoint secondsFromNow(double seconds) {
    return kNow + std::chrono::duration_cast<qn::TimePoint::duration>(
                      std::chrono::duration<double>(seconds));
}

// A cloud document as the flattened listing gives it; `updated` is its time.
inline CofferDocument makeDoc(const std::string& id, const std::string& fullPath,
                              std::optional<std::string> md5 = std::nullopt,
                              qn::TimePoint updated = kNow - std::chrono::hours(24 * 7)) {
    CofferDocument doc;
    doc.id = id;
    doc.fullPath = fullPath;
    // "/Docs/a.txt" is named "a.txt"; a path without a slash is the name itself.
    const auto slash = fullPath.rfind('/');
    doc.name = slash == std::string::npos ? fullPath : fullPath.substr(slash + 1);
    doc.objectType = "document";
    doc.status = "active";
    doc.md5 = std::move(md5);
    doc.updatedAt = qn::dates::formatRfc3339Millis(updated);
    doc.createdAt = doc.updatedAt;
    return doc;
}

inline CofferDocument makeProject(const std::string& id, const std::string& fullPath) {
    auto doc = makeDoc(id, fullPath);
    doc.objectType = "project";
    return doc;
}

// A file record; linked when `remoteId` is given.
inline QNFileRecord makeRecord(const std::string& path, std::optional<std::string> remoteId,
                               std::string hash = "h1", QNFileStatus status = QNFileStatus::synced,
                               std::optional<std::string> lastSyncedHash = std::nullopt,
                               qn::TimePoint modified = kNow - std::chrono::hours(24 * 7)) {
    QNFileRecord record;
    record.path = path;
    record.remoteId = std::move(remoteId);
    record.hash = hash;
    // A given value wins. Otherwise a linked record counts as unchanged since its last sync and an
    // unlinked one as never synced. For a local edit, pass a different lastSyncedHash, such as
    // "h0" beside the hash "h1".
    record.lastSyncedHash = lastSyncedHash    ? lastSyncedHash
                            : record.remoteId ? std::optional<std::string>(hash)
                                              : std::nullopt;
    record.status = status;
    record.lastModified = modified;
    return record;
}

// The ids of the documents, in order.
inline std::vector<std::string> idsOf(const std::vector<CofferDocument>& docs) {
    std::vector<std::string> ids;
    for (const auto& doc : docs)
        ids.push_back(doc.id);
    return ids;
}

// The collaborators of one planning test: an in-memory store and folder, the
// settings, the clock, and the plan being built.
class PlanningTest : public ::testing::Test {
  public:
    std::shared_ptr<InMemoryRecordStore> store = std::make_shared<InMemoryRecordStore>();
    std::shared_ptr<FakePlanningFileSystem> disk = std::make_shared<FakePlanningFileSystem>();
    std::shared_ptr<FakeSettingsManager> settings = std::make_shared<FakeSettingsManager>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kNow);
    std::shared_ptr<QNStaleHashMemory> staleHashes = std::make_shared<QNStaleHashMemory>();
    // Built from store and clock, so it has to stay declared after them: members are initialised
    // in order of declaration.
    QNSyncContext context{store, std::make_shared<RecentDownloads>(clock),
                          std::make_shared<RecentUploads>(clock),
                          std::make_shared<DownloadTracker>(), std::make_shared<UploadTracker>()};
    QNSyncPlan plan;
    const std::filesystem::path syncFolder = "/S";

    QNPlanningTools tools(bool approved = false) const {
        return QNPlanningTools{disk, clock, staleHashes, approved};
    }

    // Stores the record and, when `onDisk`, puts a file (or folder) for it.
    QNFileRecord add(QNFileRecord record, bool onDisk = true) {
        if (onDisk) {
            if (record.hash == QNFileRecord::kFolderHash)
                disk->addFolder(record.path);
            else
                disk->addFile(record.path, record.hash);
        }
        return store->add(std::move(record));
    }

    std::optional<QNFileRecord> stored(const QNFileRecord& record) const {
        // Looked up by id, so the record is found even after its path changed. Pass the copy add()
        // returned, since the id must be set.
        return store->getFileRecordById(*record.id);
    }
};

}  // namespace qn::testing
