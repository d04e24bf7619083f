#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

// The kind of transfer a journal entry records; stored as its text.
enum class QNJournalOperation { upload, download, delete_ };
// The state of a journal entry; stored as its text.
enum class QNJournalStatus { pending, inProgress, completed, failed };

// "upload", "download", "delete".
std::string_view toText(QNJournalOperation operation);
std::optional<QNJournalOperation> journalOperationFromText(std::string_view text);
// "pending", "inProgress", "completed", "failed".
std::string_view toText(QNJournalStatus status);
std::optional<QNJournalStatus> journalStatusFromText(std::string_view text);

// One row of the table "qnSyncJournal": a transfer opened before it touched
// the cloud or the sync folder. A plain value.
struct QNSyncJournalEntry {
    std::optional<int64_t> id;  // row id; absent until inserted
    QNJournalOperation operationType = QNJournalOperation::download;
    std::string filePath;  // exactly as the transfer passed it (not normalised)
    std::optional<std::string> remoteId;
    QNJournalStatus status = QNJournalStatus::pending;
    std::optional<std::string> errorMessage;
    qn::TimePoint startedAt;
    std::optional<qn::TimePoint> completedAt;  // set when the entry is marked failed

    bool operator==(const QNSyncJournalEntry&) const = default;
};
