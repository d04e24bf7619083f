#pragma once

#include <filesystem>

// Whole-tree file operations that never follow a symbolic link: a link is
// copied or removed as a link, never entered. Each works relative to open
// folder descriptors, so a folder swapped for a link while it runs cannot
// lead outside the tree. Failures raise QNError (domain qn::posix_errors::kDomain,
// code errno). Thread-safe (no shared state).
namespace qn::file_tree {

// Removes the item and, for a folder, everything in it. A missing item raises
// ENOENT. On failure part of a folder's content may already be gone.
void removeTree(const std::filesystem::path& item);

// Copies the item (a regular file, a link or a folder with its content) to
// `destination`, which must not exist; modes and modification times are kept
// and every copied file is flushed to disk. Pipes, sockets and devices are
// refused (ENOTSUP). On failure the partial copy is removed.
void copyTree(const std::filesystem::path& source, const std::filesystem::path& destination);

// A rename that never replaces, for file systems without RENAME_NOREPLACE:
// a file or link is linked to the new name (which fails when the name is
// taken) and then unlinked at the old one; a folder is renamed after a check
// that the name is free (a folder's rename never replaces a file or a
// non-empty folder, so the only window left is an empty folder made in
// between). Gives 0 or the errno (EEXIST when the name is taken).
int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the folder's entries (a rename or a new name in it) to disk.
void syncFolder(const std::filesystem::path& folder);

}  // namespace qn::file_tree
