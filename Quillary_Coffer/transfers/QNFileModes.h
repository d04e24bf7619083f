#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

// The permissions of the items the agent creates in the sync folder: what the
// user's umask gives any new item, as if the user had made it.
namespace qn::file_modes {

// The "Umask:" field of a process status text (proc(5)), none when absent or
// malformed.
std::optional<mode_t> parseUmask(std::string_view statusText);

// The process's umask, read once from /proc/self/status (reading it with
// umask(2) would change it for every thread for a moment). 022 when the field
// cannot be read.
mode_t processUmask();

// 0666 and 0777 without the bits of the umask.
mode_t newFileMode(mode_t umask = processUmask());
mode_t newFolderMode(mode_t umask = processUmask());

}  // namespace qn::file_modes
