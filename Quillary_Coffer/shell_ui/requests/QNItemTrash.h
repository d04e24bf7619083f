#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Where the items of a delete request go.
class QNItemTrash {
  public:
    virtual ~QNItemTrash() = default;
    // Moves the item at `path` (a link itself, never its target; a folder
    // with everything in it) out of the folder. Absent on success, else the
    // reason it stayed. Blocking; any thread.
    virtual std::optional<std::string> trash(const std::filesystem::path& path) = 0;
};

// The desktop trash through GIO (g_file_trash): the user can take an item
// back. Where there is no trash the item stays and the reason says so.
class QNGioTrash final : public QNItemTrash {
  public:
    std::optional<std::string> trash(const std::filesystem::path& path) override;
};
