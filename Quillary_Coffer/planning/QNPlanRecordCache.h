#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/store/QNDatabaseManagerProtocol.h"

// The file records as one plan sees them: every record, as the store holds
// it, plus the plan's own writes. The plan's writes go to the store first and
// reach the view only when the store took them.
//
// Made from the store alone, the first lookups go to the store; once a plan
// has asked more than a few hundred times (it asks about every document of
// the listing), the records are read from the store in one pass and the rest
// are answered from memory: a query of the store per document would cost
// more than all the rest of planning. Made from records the caller already
// holds (every record of the store, checked with its mark), nothing is read:
// the view answers from those records, which must outlive it.
//
// The tables of the records by remote id, path and row id are made when
// first needed, as sorted arrays of a few bytes per record. Changes other
// writers make after the records were read are not seen (the coordinator runs
// one full cycle at a time). Not thread-safe: one plan uses it on one thread.
// Operations planning does not use pass straight through to the store.
class QNPlanRecordCache final : public QNDatabaseManagerProtocol {
  public:
    explicit QNPlanRecordCache(std::shared_ptr<QNDatabaseManagerProtocol> store);
    QNPlanRecordCache(std::shared_ptr<QNDatabaseManagerProtocol> store,
                      const std::vector<QNFileRecord>& records);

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

    // True when lookups are to be answered from memory (read now if due).
    bool useCopy();
    void reload();
    void forget(int64_t id);
    void remember(const QNFileRecord& record);
    // The position of the base record with the key, unless the plan changed it.
    std::optional<uint32_t> baseWithRemoteId(std::string_view remoteId);
    std::optional<uint32_t> baseWithPath(std::string_view path);
    std::optional<uint32_t> baseWithId(int64_t id);
    std::optional<uint32_t> current(std::optional<uint32_t> position) const;
    std::optional<QNFileRecord> at(std::optional<uint32_t> position) const;

    std::shared_ptr<QNDatabaseManagerProtocol> store_;
    bool loaded_ = false;
    int directLookups_ = 0;
    // The records as read or given: `base_` is `owned_` or the caller's.
    std::vector<QNFileRecord> owned_;
    const std::vector<QNFileRecord>* base_ = nullptr;
    // (hash of the key, position) and (row id, position), sorted; made when
    // first needed.
    std::optional<std::vector<std::pair<uint64_t, uint32_t>>> byRemoteId_, byPath_;
    std::optional<std::vector<std::pair<int64_t, uint32_t>>> byId_;
    // Base records the plan changed or deleted (by position).
    std::unordered_set<uint32_t> superseded_;
    // The plan's own writes by row id, and their keys.
    std::unordered_map<int64_t, QNFileRecord> changed_;
    std::unordered_map<std::string, int64_t> changedByPath_;      // NFC path
    std::unordered_map<std::string, int64_t> changedByRemoteId_;  // as given
};
