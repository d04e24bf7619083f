#pragma once

#include <memory>

#include "nautilus_extension/DeleteConfirmation.h"

namespace quillary_sync {

// The deletion dialogs in GTK 4, modal and transient for the file manager's
// active window when it has one. Null when GTK is not initialised in this
// process (no display).
std::shared_ptr<DeleteConfirmationPresenter> makeGtkDeletePresenter();

}  // namespace quillary_sync
