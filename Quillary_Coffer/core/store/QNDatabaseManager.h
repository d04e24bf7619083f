#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>

#include "core/store/QNDatabaseManagerProtocol.h"
#include "core/store/QNDatabaseQueue.h"
#include "core/store/QNSyncJournalManager.h"
#include "platform/Clock.h"

// The agent's file-record database: "QNCofferSync.sqlite" in the folder
// "QNCofferSync" of the data home, holding the tables qnFileRecord and
// qnSyncJournal on one serialised connection that lives as long as the
// manager, in write-ahead-log mode so that other readers of the file never
// fail a write (QNDatabaseQueue). See QNDatabaseManagerProtocol for the
// operations' guarantees.
//
// Opening: a file that SQLite reports as not a database or corrupt, or whose
// integrity check is not "ok", is set aside as "QNCofferSync.sqlite.corrupt.<Unix
// seconds>" (with its companion files) and a new database is created. Any
// other failure to open or prepare the file is a set-up failure: nothing is
// moved.
//
// Thread-safe; the connection serialises every block.
class QNDatabaseManager final : public QNDatabaseManagerProtocol {
  public:
    static constexpr const char* kFolderName = "QNCofferSync";
    static constexpr const char* kFileName = "QNCofferSync.sqlite";

    // The process's instance on "<data home>/QNCofferSync", created on first
    // use and never destroyed. A set-up failure writes "FATAL: Database setup
    // failed: <description>" to standard error and exits with failure status.
    static std::shared_ptr<QNDatabaseManager> shared();

    // Opens the database in `folder` (created when missing). Raises a QNError
    // on a set-up failure. The clock gives "now" to path updates, the journal
    // and the names of set-aside files.
    explicit QNDatabaseManager(const std::filesystem::path& folder,
                               std::shared_ptr<qn::Clock> clock = qn::Clock::system());

    const std::filesystem::path& databasePath() const { return path_; }

    // The journal on the same connection, created on first use.
    std::shared_ptr<QNSyncJournalManager> journalManager();

    void saveOrUpdate(QNFileRecord& record) override;
    void deleteRecord(const QNFileRecord& record) override;
    void batchSaveOrUpdate(std::vector<QNFileRecord>& records) override;
    void batchDelete(const std::vector<QNFileRecord>& records) override;
    std::optional<QNFileRecord> getFileRecordByPath(const std::string& path) override;
    std::optional<QNFileRecord> getFileRecordByRemoteId(const std::string& remoteId) override;
    std::optional<QNFileRecord> getFileRecordById(int64_t id) override;
    std::optional<QNFileRecord> getFileRecordByInode(int64_t inode) override;
    std::vector<QNFileRecord> getFilesWithStatus(QNFileStatus status) override;
    std::vector<QNFileRecord> getAllFiles() override;
    std::vector<QNFileRecord> getAllSyncedFiles() override;
    void clearAll() override;
    std::optional<QNFileRecord> updateFilePath(const std::string& from,
                                               const std::string& to) override;
    std::vector<QNFileRecord> getChildRecords(const std::string& folderPath) override;
    // One UPDATE of the paths in the folder's range of the path index: the
    // rows are neither read into records nor written whole.
    int64_t moveChildRecords(const std::string& fromFolder, const std::string& toFolder) override;
    void forEachFileRecord(const std::function<void(const QNFileRecord&)>& callback) override;
    void addFileRecordsByPath(std::unordered_map<std::string, QNFileRecord>& byPath) override;
    bool checkIntegrity() override;

    // Deletes the records whose path is neither the sync folder nor inside it
    // and gives their number. Raises on failure.
    int64_t cleanupInvalidRecords(const std::filesystem::path& syncFolder);

  private:
    // One write that saves every record (path to NFC, new ids written back);
    // on failure the records get back the ids they had before.
    void saveAll(std::span<QNFileRecord> records);

    static std::shared_ptr<QNDatabaseQueue> open(const std::filesystem::path& folder,
                                                 const qn::Clock& clock);

    std::filesystem::path path_;
    std::shared_ptr<qn::Clock> clock_;
    std::shared_ptr<QNDatabaseQueue> dbQueue_;
    std::once_flag journalOnce_;
    std::shared_ptr<QNSyncJournalManager> journalManager_;
};
