#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where the structure operations may put an item. Pure functions unless a
// line says they read the file system; thread-safe.
namespace qn::structure_paths {

// Why a name given by the cloud cannot name a local item ("", ".", "..", a
// "/" or a NUL byte in it); empty when it can.
std::string nameRefusal(std::string_view name);

// A place strictly below the sync folder for an item, or why there is none.
struct Target {
    std::optional<std::filesystem::path> path;  // standardised
    std::string refusal;
};
// `path` (absolute, unstandardised) as a place strictly below `syncFolder`:
// no component of its part below the folder may be empty, "." or "..", and
// the deepest folder on the way that exists must resolve, links followed,
// inside the real sync folder. Reads the file system.
Target placeBelow(const std::filesystem::path& syncFolder, const std::string& path);

// The first "<stem> - <n><.ext>" (n from 2) beside `item` at which nothing
// exists, links included. Reads the file system.
std::filesystem::path firstFreeNumberedPath(const std::filesystem::path& item);

// True when something (a link included) exists at `path`.
bool existsItem(const std::filesystem::path& path);

// True when both paths name the same item (device and inode, links not
// followed); false when either cannot be read.
bool sameItem(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qn::structure_paths
