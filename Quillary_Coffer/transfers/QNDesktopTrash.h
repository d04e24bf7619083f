#pragma once

#include <filesystem>

namespace qn::desktop_trash {

// Moves the item (a folder with everything in it) to the user's desktop
// trash, where it can be restored. False when its volume has no trash; raises
// QNError ("GIOError", the GIO code) for any other failure. Any thread.
bool trashItem(const std::filesystem::path& item);

}  // namespace qn::desktop_trash
