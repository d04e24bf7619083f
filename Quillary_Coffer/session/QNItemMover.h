#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

// Moves one item (a file, a folder with everything in it, a symbolic link
// itself) to a path where nothing exists yet, never replacing anything.
//
// Within one file system the move is a rename. Across file systems (EXDEV)
// the item is copied whole (contents, permissions and times; links as links),
// every copied file and folder is flushed to disk, and only then is the
// original removed. A copy that fails part-way is removed again, so the
// original stays whole; a removal that fails part-way leaves the complete
// copy and what remains of the original, and reports the error.
//
// Thread safety: stateless; concurrent moves of unrelated items are fine.
class QNItemMover {
  public:
    // Renames `from` to `to` unless something exists at `to`: 0 or an errno.
    using Rename =
        std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

    // renameat2 with RENAME_NOREPLACE.
    static int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

    explicit QNItemMover(Rename rename = renameNoReplace);

    // The first error met; empty on success.
    std::error_code move(const std::filesystem::path& from, const std::filesystem::path& to) const;

  private:
    Rename rename_;
};
