#pragma once

#include <optional>
#include <string>

#include "coordination/QNSyncOperations.h"
#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"
#include "structure_ops/QNStructureContext.h"

// The renames and moves found in the sync folder before a cycle's scan,
// carried to the cloud and into the records (the records below a moved or
// renamed folder follow it at once).
//
// A record is marked synced only for what the service did: a move sends the
// new parent (found or created along the path when the folder has no cloud
// id yet) and, when the name changed too, the new name. Whatever the service
// refused or could not be asked leaves the record at its new path waiting for
// upload, and the upload brings the cloud item's name and place in line.
// An item whose record has no cloud id only has its record moved.
//
// Blocking, on the cycle's worker, one operation at a time; raises nothing.
class QNLocalRenamePush final : public QNRenamePass {
  public:
    explicit QNLocalRenamePush(const QNStructureContext& context) : context_(context) {}

    void performLocalFolderRename(const std::string& from, const std::string& to) override;
    void performLocalRename(const std::string& from, const std::string& to) override;
    void performLocalFolderMove(const std::string& from, const std::string& to) override;

  private:
    enum class Rewrite { localOnly, success, fallback };
    struct Parent;

    // The cloud folder that the item at `to` now lies in.
    Parent cloudParentOf(const std::string& to) const;
    // Renames the cloud item; the updated document.
    CofferDocument renameInCloud(const QNFileRecord& record, const std::string& name) const;
    // The record at `to` with the item's identity, the time and status of
    // `kind` and no counted failures (a quarantined item is tried afresh),
    // saved.
    void rewrite(QNFileRecord record, const std::string& to, Rewrite kind,
                 const CofferDocument* doc, const std::string& label) const;

    const QNStructureContext& context_;
};
