#pragma once

#include "nautilus_extension/nautilus/NautilusApi.h"

namespace quillary_sync {

// Registers with `module` the one type of the extension: a GObject that
// implements NautilusMenuProvider over the running FinderSync.
void registerMenuProviderType(GTypeModule* module);
GType menuProviderType();

}  // namespace quillary_sync
