#pragma once

#include "planning/QNBaseSyncStrategy.h"

// The upload-only mode: local items are pushed to the cloud and nothing comes
// down. Conflicts are settled for the local side; a record whose document is
// gone from the cloud is forgotten while its local item stays (so it is
// uploaded again as a new item). One object per plan.
class QNCloudOnlySyncStrategy final : public QNBaseSyncStrategy, public QNSyncStrategy {
  public:
    using QNBaseSyncStrategy::QNBaseSyncStrategy;

    // The plan holds uploads and the deletions of the local-side pass; its
    // downloads, local moves and conflicts are always empty.
    QNSyncPlan generatePlan(const CofferListing& remoteDocuments,
                            const std::vector<QNFileRecord>& localRecords,
                            const std::filesystem::path& syncFolder, const QNSyncContext& context,
                            const QNSettingsManagerProtocol& settings) override;
};
