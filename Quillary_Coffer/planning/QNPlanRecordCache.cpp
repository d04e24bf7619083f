/*
 * Answers record lookups from two layers: a base of records that is never edited, and the plan's
 * own writes kept beside it. A lookup tries the written records first, then the base, where
 * positions the plan changed or deleted are masked. Writes go to the store before the view, and
 * they touch the view only once it is loaded. Base records are referred to by position, so the
 * sorted tables and the mask are valid only for the base they were made from.
 */
#include "planning/QNPlanRecordCache.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "core/logging/QNLogger.h"
#include "platform/Unicode.h"

namespace {

// The hash only narrows the search; find compares the real keys, so a collision costs time but not
// correctness.
uint64_t keyHash(std::string_view key) {
    return std::hash<std::string_view>()(key);
}

using HashTable = std::vector<std::pair<uint64_t, uint32_t>>;

// The table of the records' keys (those that have one), sorted.
template <class Key>
HashTable hashTable(const std::vector<QNFileRecord>& records, Key key) {
    HashTable table;
    table.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        // Records without the key get no entry, such as those with no remote id.
        if (const auto k = key(records[i]))
            table.emplace_back(keyHash(*k), static_cast<uint32_t>(i));
    }
    std::sort(table.begin(), table.end());
    return table;
}

// Of the records with the key, the one with the highest row id (as a reading
// in ascending row id that keeps the last one would give).
template <class Key>
std::optional<uint32_t> find(const HashTable& table, const std::vector<QNFileRecord>& records,
                             std::string_view wanted, Key key) {
    const auto hash = keyHash(wanted);
    std::optional<uint32_t> found;
    // Position 0 is the lowest possible, so the search lands on the first entry of this hash and
    // the loop walks the whole run of equal hashes.
    for (auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(hash, uint32_t{0}));
         it != table.end() && it->first == hash; ++it) {
        const QNFileRecord& record = records[it->second];
        if (key(record) == wanted && (!found || records[*found].id < record.id))
            found = it->second;
    }
    return found;
}

// The view points into the record, so it must not outlive it.
std::optional<std::string_view> remoteIdOf(const QNFileRecord& record) {
    return record.remoteId ? std::optional<std::string_view>(*record.remoteId) : std::nullopt;
}

std::optional<std::string_view> pathOf(const QNFileRecord& record) {
    return std::string_view(record.path);
}

}  // namespace

QNPlanRecordCache::QNPlanRecordCache(std::shared_ptr<QNDatabaseManagerProtocol> store)
    : store_(std::move(store)) {}

// Counts as loaded from the start, so lookups never go to the store and the counter is not used.
QNPlanRecordCache::QNPlanRecordCache(std::shared_ptr<QNDatabaseManagerProtocol> store,
                                     const std::vector<QNFileRecord>& records)
    : store_(std::move(store)), loaded_(true), base_(&records) {}

bool QNPlanRecordCache::useCopy() {
    // The three kinds of lookup share one counter. The first 500 go to the store; the 501st loads
    // the records and is itself answered from memory.
    if (!loaded_ && ++directLookups_ > kDirectLookups)
        reload();
    return loaded_;
}

// Starts the view afresh on its own copy, even if it was made on the caller's records. Tables and
// mask are dropped because their positions belong to the old base. Writes made before loading are
// not lost: the store already has them, so this reading brings them in.
void QNPlanRecordCache::reload() {
    owned_.clear();
    base_ = &owned_;
    byRemoteId_.reset();
    byPath_.reset();
    byId_.reset();
    superseded_.clear();
    changed_.clear();
    changedByPath_.clear();
    changedByRemoteId_.clear();
    // Set before the reading, so a failed one is not tried again at each lookup.
    loaded_ = true;
    try {
        store_->forEachFileRecord([&](const QNFileRecord& record) {
            // The overlay and the final sort in getAllFiles work by row id, so a record without
            // one cannot take part.
            if (record.id)
                owned_.push_back(record);
        });
    } catch (const std::exception& error) {
        // As a failed listing of the store: planning goes on without records.
        QNLogger::error(std::string("Failed to fetch all file records: ") + error.what());
        // Drops the part read before the failure, so the view is empty rather than incomplete.
        owned_.clear();
    }
}

std::optional<uint32_t> QNPlanRecordCache::baseWithRemoteId(std::string_view remoteId) {
    if (!byRemoteId_)
        byRemoteId_ = hashTable(*base_, remoteIdOf);
    return current(find(*byRemoteId_, *base_, remoteId, remoteIdOf));
}

std::optional<uint32_t> QNPlanRecordCache::baseWithPath(std::string_view path) {
    if (!byPath_)
        byPath_ = hashTable(*base_, pathOf);
    return current(find(*byPath_, *base_, path, pathOf));
}

std::optional<uint32_t> QNPlanRecordCache::baseWithId(int64_t id) {
    if (!byId_) {
        byId_.emplace();
        byId_->reserve(base_->size());
        for (size_t i = 0; i < base_->size(); ++i) {
            if ((*base_)[i].id)
                byId_->emplace_back(*(*base_)[i].id, static_cast<uint32_t>(i));
        }
        std::sort(byId_->begin(), byId_->end());
    }
    // The last of equal ids: a reading that keeps the last one gives it.
    const auto it = std::upper_bound(byId_->begin(), byId_->end(), std::make_pair(id, UINT32_MAX));
    if (it == byId_->begin() || std::prev(it)->first != id)
        return std::nullopt;
    return current(std::prev(it)->second);
}

// Hides base records the plan has replaced or deleted; the base itself stays untouched, as it may
// belong to the caller.
std::optional<uint32_t> QNPlanRecordCache::current(std::optional<uint32_t> position) const {
    if (!position || superseded_.contains(*position))
        return std::nullopt;
    return position;
}

std::optional<QNFileRecord> QNPlanRecordCache::at(std::optional<uint32_t> position) const {
    if (!position)
        return std::nullopt;
    return (*base_)[*position];
}

// Removes the record from both layers: its own written version, if any, and its base position,
// which is masked. With no remember after it, this is how a deletion shows in the view.
void QNPlanRecordCache::forget(int64_t id) {
    if (const auto it = changed_.find(id); it != changed_.end()) {
        const QNFileRecord& old = it->second;
        // The path entry goes only if it still names this record. If record 1 was written at
        // "/s/a" and record 2 after it at the same path, forgetting 1 must leave the entry of 2.
        // The remote id below follows the same rule.
        if (const auto p = changedByPath_.find(old.path);
            p != changedByPath_.end() && p->second == id)
            changedByPath_.erase(p);
        if (old.remoteId) {
            const auto r = changedByRemoteId_.find(*old.remoteId);
            if (r != changedByRemoteId_.end() && r->second == id)
                changedByRemoteId_.erase(r);
        }
        // Erased last, because old refers into this entry.
        changed_.erase(it);
    }
    if (const auto position = baseWithId(id))
        superseded_.insert(*position);
}

void QNPlanRecordCache::remember(const QNFileRecord& record) {
    if (!record.id)
        return;
    // Clears the former keys first. After a change from "/s/a" to "/s/b" the old path would
    // otherwise still find the record.
    forget(*record.id);
    const QNFileRecord& kept = changed_.insert_or_assign(*record.id, record).first->second;
    changedByPath_[kept.path] = *record.id;
    if (kept.remoteId)
        changedByRemoteId_[*kept.remoteId] = *record.id;
}

void QNPlanRecordCache::saveOrUpdate(QNFileRecord& record) {
    store_->saveOrUpdate(record);  // raises before the view changes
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
    // Records hold NFC paths, so the wanted path is normalised before it is compared byte by byte.
    const std::string key = qn::toNFC(path);
    if (const auto it = changedByPath_.find(key); it != changedByPath_.end())
        return changed_.at(it->second);
    return at(baseWithPath(key));
}

std::optional<QNFileRecord> QNPlanRecordCache::getFileRecordByRemoteId(
    const std::string& remoteId) {
    if (!useCopy())
        return store_->getFileRecordByRemoteId(remoteId);
    if (const auto it = changedByRemoteId_.find(remoteId); it != changedByRemoteId_.end())
        return changed_.at(it->second);
    return at(baseWithRemoteId(remoteId));
}

std::optional<QNFileRecord> QNPlanRecordCache::getFileRecordById(int64_t id) {
    if (!useCopy())
        return store_->getFileRecordById(id);
    if (const auto it = changed_.find(id); it != changed_.end())
        return it->second;
    // A deleted id is in neither layer: its written version is erased and its base position
    // masked.
    return at(baseWithId(id));
}

std::vector<QNFileRecord> QNPlanRecordCache::getAllFiles() {
    // A full listing does not count towards the direct lookups and does not load the view.
    if (!loaded_)
        return store_->getAllFiles();
    std::vector<QNFileRecord> records;
    records.reserve(base_->size() + changed_.size());
    for (size_t i = 0; i < base_->size(); ++i) {
        if (!superseded_.contains(static_cast<uint32_t>(i)))
            records.push_back((*base_)[i]);
    }
    // No record appears twice, since remember masks the base version of each record it adds.
    for (const auto& [id, record] : changed_)
        records.push_back(record);
    // The map has no useful order, so the list is sorted as a whole. Every record must have an id
    // here, including those the caller handed in.
    std::sort(records.begin(), records.end(),
              [](const QNFileRecord& a, const QNFileRecord& b) { return *a.id < *b.id; });
    return records;
}

// What planning does not use goes to the store, and the view is read again
// after a write.

void QNPlanRecordCache::batchSaveOrUpdate(std::vector<QNFileRecord>& records) {
    // Goes one by one so that store and view stay in step: if a save raises, the earlier ones are
    // in both and the later ones in neither.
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
    // The store is cleared first; if that raises, the view keeps its records.
    store_->clearAll();
    if (loaded_)
        reload();
}

std::optional<QNFileRecord> QNPlanRecordCache::updateFilePath(const std::string& from,
                                                              const std::string& to) {
    auto moved = store_->updateFilePath(from, to);
    // Only a record the store reports as moved enters the view, replacing its version under the
    // old path.
    if (moved && loaded_)
        remember(*moved);
    return moved;
}

std::vector<QNFileRecord> QNPlanRecordCache::getChildRecords(const std::string& folderPath) {
    return store_->getChildRecords(folderPath);
}

// Reads the store even when the view is loaded. The plan's own writes are included, since they are
// stored before the view takes them.
void QNPlanRecordCache::forEachFileRecord(
    const std::function<void(const QNFileRecord&)>& callback) {
    store_->forEachFileRecord(callback);
}
