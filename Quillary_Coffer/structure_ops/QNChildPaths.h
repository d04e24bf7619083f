#pragma once

#include <string>

#include "core/store/QNDatabaseManagerProtocol.h"

// Re-roots the records below a folder that moved or changed its name: every
// record whose stored path begins with `oldFolder` + "/" (byte for byte, in
// the stored composed form; a sibling "AB" of "A" is not below "A") takes
// `newFolder` in place of that prefix. All changed records are saved in one
// batch; the folder's own record is left to the caller. Logs what it did;
// raises nothing (a failed batch is logged, and the chunks saved before the
// failing one stay saved). Blocking; any worker.
void updateChildPaths(QNDatabaseManagerProtocol& db, const std::string& oldFolder,
                      const std::string& newFolder);
