#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "planning/QNRemoteListing.h"
#include "planning/QNSyncStrategy.h"

// The steps both sync modes share: the local-side pass over the records and
// the evaluation of a record against its cloud document. Holds only the
// tools it was made with; a strategy object serves one plan.
//
// Every step appends to or removes from the caller's plan, may write file
// records (failures are logged or dropped, never raised) and reads the folder
// only through the tools' file-system view. No step raises.
class QNMemoisedFileSystem;

class QNBaseSyncStrategy {
  public:
    explicit QNBaseSyncStrategy(QNPlanningTools tools);
    virtual ~QNBaseSyncStrategy() = default;

    // The local side: each record becomes an upload, a cloud deletion (only
    // for a path authorised under "AuthorizedDeletes"; others are reported in
    // `deletionsAwaitingConfirmation`), a forgotten record, a link to the
    // cloud document with identical content at its path, or nothing.
    void identifyLocalUploads(const std::vector<QNFileRecord>& records, QNSyncPlan& plan,
                              const QNSyncContext& context,
                              const qn::planning::RemoteMapByPath& remoteMapByPath,
                              const QNSettingsManagerProtocol& settings,
                              const std::filesystem::path& syncFolder);

    // Decides what a record and its cloud document need: nothing, a local
    // move, a path repair, a download, an upload, a rename, or a conflict.
    void evaluateExistingFile(const QNFileRecord& localRecord, const CofferDocument& remoteDoc,
                              const std::filesystem::path& syncFolder, QNSyncPlan& plan,
                              QNDatabaseManagerProtocol& dbManager, bool allowAutoUpdate);

  protected:
    const QNPlanningTools& tools() const { return tools_; }
    // What the folder holds at the plan's records' paths is remembered beside
    // them (the records must outlive the strategy).
    void rememberBeside(const std::vector<QNFileRecord>& records);

    // evaluateExistingFile with the document's place and the sync folder's
    // root already computed (a plan computes them once per document).
    void evaluateExistingFileAt(const QNFileRecord& localRecord, const CofferDocument& remoteDoc,
                                const std::string& expectedLocalPath, const std::string& syncRoot,
                                QNSyncPlan& plan, QNDatabaseManagerProtocol& dbManager,
                                bool allowAutoUpdate);

  private:
    void handlePathMismatch(const QNFileRecord& localRecord, const CofferDocument& remoteDoc,
                            const std::string& currentLocalPath,
                            const std::string& expectedLocalPath, QNSyncPlan& plan,
                            QNDatabaseManagerProtocol& dbManager);
    void handleFolderRecord(const QNFileRecord& localRecord, const CofferDocument& remoteDoc,
                            QNSyncPlan& plan, QNDatabaseManagerProtocol& dbManager);
    void evaluateHashComparison(const QNFileRecord& localRecord, const CofferDocument& remoteDoc,
                                QNSyncPlan& plan, QNDatabaseManagerProtocol& dbManager,
                                bool allowAutoUpdate);

    QNPlanningTools tools_;
    std::shared_ptr<QNMemoisedFileSystem> memo_;
};
