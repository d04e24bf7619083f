#pragma once

#include <filesystem>
#include <system_error>

// The agent's own folders and files are readable by their owner only: the
// list of the user's files, the logs and the settings are nobody else's
// business. Folders the agent creates are made 0700 (as the XDG base-directory
// rules ask), its files 0600, and those left more open by an earlier version
// are tightened.
//
// Thread safety: plain file-system calls; safe from any thread.
namespace qn::private_files {

// Creates `folder` and any missing parents, each new one with mode 0700, then
// tightens `folder` itself (an existing one too). Returns the first error
// (a path component that is not a folder, say); success when all is in place.
std::error_code createFolder(const std::filesystem::path& folder);

// Removes the group and other permission bits of the regular file or folder
// at `path`. A link is never followed (so a planted link cannot redirect the
// change) and is left as it is; a missing path is no error.
std::error_code restrict(const std::filesystem::path& path);

// The mode for files the agent creates for itself.
constexpr unsigned kFileMode = 0600;

}  // namespace qn::private_files
