#pragma once

#include <memory>

#include "nautilus_extension/MenusAndRequests.h"

namespace quillary_sync {

// The extension's process-wide state while Nautilus has the module loaded:
// the FinderSync and the watcher of the agent's shared configuration.
// Main thread only.
namespace extension {

// Loads the string table, connects the logic to the session bus and the GTK
// dialogs, and starts following the shared configuration.
void start();
void stop();

// The running logic; null before start() and after stop().
std::shared_ptr<FinderSync> finderSync();

}  // namespace extension

}  // namespace quillary_sync
