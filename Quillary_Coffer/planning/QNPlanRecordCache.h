#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store/QNDatabaseManagerProtocol.h"

// The file records as one plan sees them. The first lookups go to the store;
// once a plan has asked more than a few hundred times (it asks about every
// document of the listing), the records are read from the store in one pass
// and the rest are answered from memory: a query of the store per document
// would cost more than all the rest of planning. The plan's own writes go to
// the store first and reach the copy only when the store took them.
//
// Changes other writers make after the copy was read are not seen (the
// coordinator runs one full cycle at a time). Not thread-safe: one plan uses
// it on one thread. Operations planning does not use pass straight through to
// the store.
class QNPlanRecordCache final : public QNDatabaseManagerProtocol {
  public:
    explicit QNPlanRecordCache(std::shared_ptr<QNDatabaseManagerProtocol> store);

    void saveOrUpdate(QNFileRecord& record) override;
    void deleteRecord(const QNFileRecord& record) override;
    std::optional<QNFileRecord> getFileRecordByPath(const std::string& path) override;
    std::optional<QNFileRecord> getFileRecordByRemoteId(const std::string& remoteId) override;
    std::optional<QNFileRecord> getFileRecordById(int64_t id) override;
    // In ascending row id, as the store lists them.
    std::vector<QNFileRecord> getAllFiles() override;

    void batchSaveOrUpdate(std::vector<QNFileRecord>& records) override;
    void batchDelete(const std::vector<QNFileRecord>& records) override;
    std::optional<QNFileRecord> getFileRecordByInode(int64_t inode) override;
    std::vector<QNFileRecord> getFilesWithStatus(QNFileStatus status) override;
    std::vector<QNFileRecord> getAllSyncedFiles() override;
    void clearAll() override;
    std::optional<QNFileRecord> updateFilePath(const std::string& from,
                                               const std::string& to) override;
    std::vector<QNFileRecord> getChildRecords(const std::string& folderPath) override;
    void forEachFileRecord(const std::function<void(const QNFileRecord&)>& callback) override;
    bool checkIntegrity() override { return store_->checkIntegrity(); }

  private:
    // Direct lookups a plan makes before the records are read in one pass.
    static constexpr int kDirectLookups = 500;

    // True when lookups are to be answered from the copy (read now if due).
    bool useCopy();
    void forget(int64_t id);
    void remember(const QNFileRecord& record);
    void reload();
    std::optional<QNFileRecord> at(size_t slot) const;

    std::shared_ptr<QNDatabaseManagerProtocol> store_;
    bool loaded_ = false;
    int directLookups_ = 0;
    // The records in the order read; a forgotten one leaves an empty slot.
    // A deque keeps each record where it is, so the indexes may point into
    // the records' own texts.
    std::deque<std::optional<QNFileRecord>> slots_;  // stable addresses
    std::unordered_map<int64_t, size_t> byId_;
    std::unordered_map<std::string_view, size_t> byPath_;      // NFC path
    std::unordered_map<std::string_view, size_t> byRemoteId_;  // as given
};
