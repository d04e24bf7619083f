#pragma once

#include <filesystem>
#include <string>

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"
#include "structure_ops/QNStructureContext.h"

// Cloud moves and renames applied in the sync folder: the local item follows
// its cloud document to a new place or name, and its record (with the
// records below a folder) follows the item.
//
// Every target lies strictly below the real sync folder: a cloud name that is
// empty, "." or "..", or holds "/" or NUL, and a path that leaves the folder
// (directly or through a link) are refused, and the item stays where it is.
// Moves never replace: an item in the way is left alone, and so is the
// user's item when a move fails.
//
// Blocking, on the executor's worker, one operation at a time; raises nothing
// (every outcome is logged and recorded).
class QNLocalStructure {
  public:
    explicit QNLocalStructure(const QNStructureContext& context) : context_(context) {}

    // The local item of `record` moves to `newPath` (the document's place).
    void performLocalMove(const QNFileRecord& record, const CofferDocument& doc,
                          const std::string& newPath) const;
    // The local item of `record` takes the document's name in its folder.
    void performRemoteRename(const QNFileRecord& record, const CofferDocument& doc) const;

  private:
    void moveFailed(const CofferDocument& doc, const std::filesystem::path& target,
                    const std::string& description) const;
    void renameInPlace(const std::filesystem::path& from, const std::filesystem::path& to) const;

    const QNStructureContext& context_;
};
