#pragma once

#include <optional>
#include <string>

#include "core/model/QNFileRecord.h"
#include "structure_ops/QNStructureContext.h"

// Local moves and the trash state carried to the cloud for an item whose
// record already describes it where it lies locally: the cloud item moves
// under another project, or goes into (or out of) the cloud trash. The local
// item is never touched; only records change (see each operation).
//
// Blocking, on the executor's worker, one operation at a time; raises nothing.
class QNRemoteStructure {
  public:
    explicit QNRemoteStructure(const QNStructureContext& context) : context_(context) {}

    // Moves the cloud item under `parentId` (none: the top level); on
    // success the record takes the cloud's time and becomes synced.
    void performRemoteMove(const QNFileRecord& record,
                           const std::optional<std::string>& parentId) const;
    // Trashes (true) or restores (false) the cloud item. On success the
    // records below a folder are dropped, and a trashed item's own record
    // too; trashed ids are marked as recently trashed.
    void performRemoteTrash(const QNFileRecord& record, bool trash) const;

  private:
    void trashFolder(const QNFileRecord& record, bool trash, const std::string& name) const;
    void trashDocument(const QNFileRecord& record, bool trash, const std::string& name) const;

    const QNStructureContext& context_;
};
