#include "planning/QNPlanRecordCache.h"

#include <algorithm>
#include <exception>

#include "core/logging/QNLogger.h"
#include "platform/Unicode.h"

QNPlanRecordCache::QNPlanRecordCache(std::shared_ptr<QNDatabaseManagerProtocol> store)
    : store_(std::move(store)) {}

bool QNPlanRecordCache::useCopy() {
    if (!loaded_ && ++directLookups_ > kDirectLookups)
        reload();
    return loaded_;
}

void QNPlanRecordCache::reload() {
    slots_.clear();
    byId_.clear();
    byPath_.clear();
    byRemoteId_.clear();
    loaded_ = true;
    try {
        store_->forEachFileRecord([&](const QNFileRecord& record) { remember(record); });
    } catch (const std::exception& error) {
        // As a failed listing of the store: planning goes on without records.
        QNLogger::error(std::string("Failed to fetch all file records: ") + error.what());
        slots_.clear();
        byId_.clear();
        byPath_.clear();
        byRemoteId_.clear();
    }
}

void QNPlanRecordCache::forget(int64_t id) {
    const auto it = byId_.find(id);
    if (it == byId_.end())
        return;
    auto& slot = slots_[it->second];
    byPath_.erase(slot->path);
    if (slot->remoteId)
        byRemoteId_.erase(*slot->remoteId);
    slot.reset();
    byId_.erase(it);
}

void QNPlanRecordCache::remember(const QNFileRecord& record) {
    if (!record.id)
        return;
    forget(*record.id);
    const size_t index = slots_.size();
    const QNFileRecord& kept = *slots_.emplace_back(record);
    byId_[*kept.id] = index;
    byPath_[kept.path] = index;
    if (kept.remoteId)
        byRemoteId_[*kept.remoteId] = index;
}

std::optional<QNFileRecord> QNPlanRecordCache::at(size_t slot) const {
    return slots_[slot];
}

void QNPlanRecordCache::saveOrUpdate(QNFileRecord& record) {
    store_->saveOrUpdate(record);  // raises before the copy changes
    if (loaded_)
        remember(record);
}

void QNPlanRecordCache::deleteRecord(const QNFileRecord& record) {
    store_->deleteRecord(record);
    if (loaded_ && record.id)
        forget(*record.id);
}

std::optional<QNFileRecord> QNPlanRecordCache::getFileRecordByPath(const std::string& path) {
    if (!useCopy())
        return store_->getFileRecordByPath(path);
    const auto it = byPath_.find(qn::toNFC(path));
    return it == byPath_.end() ? std::nullopt : at(it->second);
}

std::optional<QNFileRecord> QNPlanRecordCache::getFileRecordByRemoteId(
    const std::string& remoteId) {
    if (!useCopy())
        return store_->getFileRecordByRemoteId(remoteId);
    const auto it = byRemoteId_.find(remoteId);
    return it == byRemoteId_.end() ? std::nullopt : at(it->second);
}

std::optional<QNFileRecord> QNPlanRecordCache::getFileRecordById(int64_t id) {
    if (!useCopy())
        return store_->getFileRecordById(id);
    const auto it = byId_.find(id);
    return it == byId_.end() ? std::nullopt : at(it->second);
}

std::vector<QNFileRecord> QNPlanRecordCache::getAllFiles() {
    if (!loaded_)
        return store_->getAllFiles();
    std::vector<QNFileRecord> records;
    records.reserve(byId_.size());
    for (const auto& slot : slots_) {
        if (slot)
            records.push_back(*slot);
    }
    std::sort(records.begin(), records.end(),
              [](const QNFileRecord& a, const QNFileRecord& b) { return *a.id < *b.id; });
    return records;
}

// What planning does not use goes to the store, and the copy is read again
// after a write.

void QNPlanRecordCache::batchSaveOrUpdate(std::vector<QNFileRecord>& records) {
    for (auto& record : records)
        saveOrUpdate(record);
}

void QNPlanRecordCache::batchDelete(const std::vector<QNFileRecord>& records) {
    for (const auto& record : records)
        deleteRecord(record);
}

std::optional<QNFileRecord> QNPlanRecordCache::getFileRecordByInode(int64_t inode) {
    return store_->getFileRecordByInode(inode);
}

std::vector<QNFileRecord> QNPlanRecordCache::getFilesWithStatus(QNFileStatus status) {
    return store_->getFilesWithStatus(status);
}

std::vector<QNFileRecord> QNPlanRecordCache::getAllSyncedFiles() {
    return store_->getAllSyncedFiles();
}

void QNPlanRecordCache::clearAll() {
    store_->clearAll();
    if (loaded_)
        reload();
}

std::optional<QNFileRecord> QNPlanRecordCache::updateFilePath(const std::string& from,
                                                              const std::string& to) {
    auto moved = store_->updateFilePath(from, to);
    if (moved && loaded_)
        remember(*moved);
    return moved;
}

std::vector<QNFileRecord> QNPlanRecordCache::getChildRecords(const std::string& folderPath) {
    return store_->getChildRecords(folderPath);
}

void QNPlanRecordCache::forEachFileRecord(
    const std::function<void(const QNFileRecord&)>& callback) {
    store_->forEachFileRecord(callback);
}
