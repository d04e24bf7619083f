#pragma once

#include <filesystem>

// The moves, replacements and removals the agent makes in the sync folder.
// Linux has no file coordination between processes; the callers suspend the
// folder watcher around these calls so the agent's own changes are not taken
// for the user's.
//
// Every operation blocks the calling thread until it is done, keeps no state
// and may run on any thread. Failures raise QNError (domain
// qn::posix_errors::kDomain, code errno); names are used as their bytes on disk.
namespace QNFileCoordinator {

// Moves a file, link or folder. Never replaces: an existing destination
// raises EEXIST and both items stay as they were, also on file systems that
// cannot rename without replacing. Across file systems the item is copied
// beside the destination (flushed to disk), renamed into place and only then
// removed at the source; a failed copy leaves the source untouched.
void moveItem(const std::filesystem::path& source, const std::filesystem::path& destination);

// Puts `replacement` in place of `original` in one step (an existing item of
// the same kind is replaced; a non-empty folder is not) and returns the path
// of the resulting item. Across file systems as moveItem.
std::filesystem::path replaceItem(const std::filesystem::path& original,
                                  const std::filesystem::path& replacement);

// Removes the item, a folder with everything in it; links are removed, never
// followed. A missing item raises ENOENT.
void removeItem(const std::filesystem::path& item);

}  // namespace QNFileCoordinator
