#pragma once

#include <memory>

#include "coordination/QNSyncManagerView.h"
#include "coordination/QNSyncOperations.h"
#include "structure_ops/QNConflictResolver.h"
#include "structure_ops/QNLocalRenamePush.h"
#include "structure_ops/QNLocalStructure.h"
#include "structure_ops/QNRemoteStructure.h"
#include "structure_ops/QNResolutions.h"
#include "structure_ops/QNStructureContext.h"

// The structure operations of a sync manager, the resolution of its queued
// conflicts and its rename pass, on one context. The plan executor and the
// cycle call them one at a time; none raises.
class QNStructureOps final : public QNStructureOperations, public QNRenamePass {
  public:
    explicit QNStructureOps(QNStructureContext context);
    // On the sync manager's view, which must outlive the object (the manager
    // owns it). `trash` absent: the desktop trash.
    static std::shared_ptr<QNStructureOps> create(QNSyncManagerView& view,
                                                  QNTrashFunction trash = {});
    // Makes the process's sync manager use these operations and rename
    // pass; call before its first QNSyncManager::shared().
    static void installInProcessManager();

    QNStructureOps(const QNStructureOps&) = delete;
    QNStructureOps& operator=(const QNStructureOps&) = delete;

    void performLocalMove(const QNFileRecord& localRecord, const CofferDocument& remoteDoc,
                          const std::string& newPath) override;
    void performRemoteMove(const QNFileRecord& localRecord,
                           const std::optional<std::string>& toParentId) override;
    void performRemoteTrash(const QNFileRecord& localRecord, bool trash) override;
    void performRemoteRename(const QNFileRecord& localRecord,
                             const CofferDocument& remoteDoc) override;
    void presentQueuedConflicts() override;

    void performLocalFolderRename(const std::string& from, const std::string& to) override;
    void performLocalRename(const std::string& from, const std::string& to) override;
    void performLocalFolderMove(const std::string& from, const std::string& to) override;

    QNConflictResolutions& resolutions() { return resolutions_; }
    const QNConflictResolver& resolver() const { return resolver_; }

  private:
    QNStructureContext context_;
    QNLocalStructure local_;
    QNRemoteStructure remote_;
    QNLocalRenamePush renames_;
    QNResolutions resolutions_;
    QNConflictResolver resolver_;
};
