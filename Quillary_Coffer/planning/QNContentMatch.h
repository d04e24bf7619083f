#pragma once

#include <string>

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"
#include "planning/QNPlanningFileSystem.h"

// Whether an item on disk holds what a document or a record describes. These
// are the tests planning passes before it treats an item it did not place as
// already synced. The item's content is read (hashed) only when the kinds fit.
namespace qn::planning {

// A folder at `path` for a project, or a file there whose MD5 equals the
// document's (which must have one).
bool itemMatchesDocument(QNPlanningFileSystem& fileSystem, const std::string& path,
                         const CofferDocument& doc);

// A file at `path` whose MD5 equals the record's hash (a file record's).
bool fileMatchesRecord(QNPlanningFileSystem& fileSystem, const std::string& path,
                       const QNFileRecord& record);

}  // namespace qn::planning
