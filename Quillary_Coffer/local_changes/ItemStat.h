#pragma once

#include <optional>

#include "local_changes/QNFileMetadata.h"

namespace qn::local_changes {

// Reads the metadata of the entry `name` of the open folder `directoryFd`
// (AT_FDCWD for a path) without following a link and without logging. Gives
// 0 and the metadata (none when the file system leaves out the inode, size or
// modification time), or the errno of the failed read. An empty name reads
// the open item `directoryFd` itself.
int statItem(int directoryFd, const char* name, std::optional<QNFileMetadata>& metadata);

}  // namespace qn::local_changes
