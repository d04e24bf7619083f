#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

// Where an item stands in the synchronisation; stored as its text.
enum class QNFileStatus { synced, pendingUpload, pendingDownload, pendingDelete, conflicted };

// "synced", "pendingUpload", "pendingDownload", "pendingDelete", "conflicted".
std::string_view toText(QNFileStatus status);
// Exact, case-sensitive match of one of the five texts; any other text gives none.
std::optional<QNFileStatus> fileStatusFromText(std::string_view text);

// The agent's memory of one item (file or folder) of the sync folder: the
// state in which it was last seen and last synchronised. One row of the table
// "qnFileRecord". A plain value; copies are independent.
struct QNFileRecord {
    // The text in `hash` (and in `lastSyncedHash` once synchronised) that marks
    // a folder record; a file's content hash never equals it.
    static constexpr std::string_view kFolderHash = "DIR";
    // From this many counted transfer failures on, the item is quarantined:
    // no transfer of it is planned or tried until the item changes.
    static constexpr int64_t kQuarantineThreshold = 3;

    std::optional<int64_t> id;                  // row id; absent until stored once
    std::optional<std::string> remoteId;        // the cloud document's id, when it has one
    std::string path;                           // absolute path; in NFC once stored
    qn::TimePoint lastModified;                 // modification time as last recorded
    std::string hash;                           // content hash, or "DIR" for a folder
    std::optional<std::string> lastSyncedHash;  // `hash` at the last completed sync
    std::optional<int64_t> inode;               // recognises renames and moves
    std::optional<int64_t> fileSize;            // bytes
    QNFileStatus status = QNFileStatus::pendingUpload;
    int64_t failureCount = 0;  // failed transfer attempts
    // With `inode`, what tells the item apart from a later one that was given
    // the same inode number after it was deleted: the file system's device
    // number and the item's creation time (absent where the file system keeps
    // none, and in records written before these were kept).
    std::optional<int64_t> device;
    std::optional<qn::TimePoint> birthTime;

    bool isQuarantined() const { return failureCount >= kQuarantineThreshold; }

    bool operator==(const QNFileRecord&) const = default;
};
