#pragma once

#include <optional>
#include <string>

#include "planning/QNBaseSyncStrategy.h"
#include "planning/QNPlanningFileSystem.h"

// The two-way mode: local changes go up, cloud changes come down, and what
// cannot be told apart becomes a conflict. One object per plan.
class QNBidirectionalSyncStrategy final : public QNBaseSyncStrategy, public QNSyncStrategy {
  public:
    using QNBaseSyncStrategy::QNBaseSyncStrategy;

    // De-duplicates the listing, runs the local-side pass, decides each cloud
    // document, runs the pass over vanished documents and logs the summary.
    QNSyncPlan generatePlan(const CofferListing& remoteDocuments,
                            const std::vector<QNFileRecord>& localRecords,
                            const std::filesystem::path& syncFolder, const QNSyncContext& context,
                            const QNSettingsManagerProtocol& settings) override;

  private:
    class DocumentDecisions;

    // A local item the records do not know sits where the document belongs:
    // adopted when it is the same thing, raised as a collision when either
    // side changed within the hour, otherwise set aside under a free
    // ".conflicted" name so the cloud version can come down.
    // `syncRoot` bounds the one move this may make.
    void handleUnlinkedLocalItem(const CofferDocument& remoteDoc,
                                 const std::string& expectedLocalPath, const std::string& syncRoot,
                                 QNSyncPlan& plan, QNDatabaseManagerProtocol& dbManager);
    void raiseUnlinkedCollision(const CofferDocument& remoteDoc,
                                const std::string& expectedLocalPath, const std::string& localHash,
                                const std::optional<QNFileMetadata>& metadata, QNSyncPlan& plan,
                                QNDatabaseManagerProtocol& dbManager);
    std::string freeSetAsidePath(const std::string& expectedLocalPath);
};
