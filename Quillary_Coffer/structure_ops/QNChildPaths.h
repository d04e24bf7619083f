#pragma once

#include <string>

#include "core/store/QNDatabaseManagerProtocol.h"

// Re-roots the records below a folder that moved or changed its name: every
// record whose stored path begins with `oldFolder` + "/" (byte for byte, in
// the stored composed form; a sibling "AB" of "A" is not below "A") takes
// `newFolder` in place of that prefix, in one write of the store. The
// folder's own record is left to the caller. Logs what it did; raises
// nothing (a failed write is logged, and no record moved). Blocking; any
// worker.
void updateChildPaths(QNDatabaseManagerProtocol& db, const std::string& oldFolder,
                      const std::string& newFolder);
