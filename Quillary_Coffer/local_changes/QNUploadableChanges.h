#pragma once

#include <set>
#include <string>

#include "core/store/QNDatabaseManagerProtocol.h"

// Whether a watcher batch holds something to upload in cloud-only mode: an
// item at one of the changed paths, inside the sync folder and one the scan
// records (no part of its path below the folder starts with ".", its name is
// not ignored, the path is UTF-8), that has no record yet or whose
// modification time lies more than `toleranceSeconds` after its record's. Each path is judged
// against its own record, so an edit deep in a sub-folder counts as much as one at the top level.
// Paths that no longer exist are passed over.
//
// Blocking (one record lookup and one attribute read per path): call it off
// the main thread.
bool hasUploadableChanges(const std::set<std::string>& changedPaths, const std::string& syncFolder,
                          QNDatabaseManagerProtocol& dbManager, double toleranceSeconds = 1.0);
