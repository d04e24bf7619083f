#include "core/store/QNCrashRecoveryHandler.h"

#include <filesystem>

#include "core/logging/QNLogger.h"

namespace {

std::string lastComponent(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Runs a step whose failure must not stop the recovery.
template <class F>
void ignoringFailure(F&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

}  // namespace

qn::TaskHandle QNCrashRecoveryHandler::recovery() const {
    return qn::startTask([handler = *this](std::stop_token) { handler.run(); });
}

void QNCrashRecoveryHandler::run() const {
    std::vector<QNSyncJournalEntry> entries;
    try {
        entries = journalManager->getInterruptedOperations();
    } catch (const std::exception& error) {
        QNLogger::error(std::string("Crash recovery failed: ") + error.what());
        return;
    }
    if (entries.empty()) {
        ignoringFailure([&] { journalManager->cleanupOldEntries(kEntryRetentionSeconds); });
        return;
    }

    QNLogger::info("Crash recovery: Found " + std::to_string(entries.size()) +
                   " interrupted operation(s)");
    for (const auto& entry : entries) {
        switch (entry.operationType) {
            case QNJournalOperation::upload:
                recoverUpload(entry);
                break;
            case QNJournalOperation::download:
                recoverDownload(entry);
                break;
            case QNJournalOperation::delete_:
                break;
        }
        closeEntry(entry);
    }
    ignoringFailure([&] { journalManager->cleanupOldEntries(kEntryRetentionSeconds); });
    QNLogger::info("Crash recovery complete. Triggering sync to reconcile.");
    triggerSync();
}

void QNCrashRecoveryHandler::recoverUpload(const QNSyncJournalEntry& entry) const {
    auto record = dbManager->getFileRecordByPath(entry.filePath);
    if (!record)
        return;
    record->status = QNFileStatus::pendingUpload;
    ignoringFailure([&] { dbManager->saveOrUpdate(*record); });
    QNLogger::info("Crash recovery: Re-queued upload for " + lastComponent(entry.filePath));
}

void QNCrashRecoveryHandler::recoverDownload(const QNSyncJournalEntry& entry) const {
    // The file at the path is whole: either the version from before the
    // download or the downloaded one, perhaps edited since. Keep it and its
    // record; the sync that follows compares them with the cloud.
    if (fileManager->fileExists(entry.filePath)) {
        QNLogger::info("Crash recovery: Kept file of interrupted download at " +
                       lastComponent(entry.filePath) + " for the next sync to check");
    }
}

void QNCrashRecoveryHandler::closeEntry(const QNSyncJournalEntry& entry) const {
    if (!entry.id)
        return;
    // An upload's entry stays (as failed, until the old entries are cleaned
    // up): it is how the next sync knows a document without content at that
    // place as this agent's own upload, cut short before its answer came.
    if (entry.operationType == QNJournalOperation::upload)
        ignoringFailure(
            [&] { journalManager->failOperation(*entry.id, "Interrupted: the agent stopped"); });
    else
        ignoringFailure([&] { journalManager->completeOperation(*entry.id); });
}
