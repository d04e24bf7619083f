#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/CofferDocument.h"
#include "core/model/CofferListing.h"

// Where planning places things: the rules that turn a cloud path into a path
// of the sync folder and that decide whether a path lies inside it. Pure text
// functions (nothing asks the file system); thread-safe.
namespace qn::planning {

// The path with "." and ".." resolved as text and no repeated or trailing
// "/" (as the local change detection standardises paths).
std::string standardPath(std::string_view path);

// A path as records key it: standardised, in NFC.
std::string pathKey(std::string_view path);

// The sync folder as planning compares against it: standardised, in NFC.
std::string syncRootText(const std::filesystem::path& syncFolder);

// The document's place in the sync folder: its `fullPath` (else "/" + its
// name), trimmed of "/" at both ends, appended to the folder, standardised and
// in NFC. A cloud path that climbs out with ".." yields a path outside the
// folder; callers test it with isStrictlyBelow before acting.
std::string computeExpectedLocalPath(const CofferDocument& doc,
                                     const std::filesystem::path& syncFolder);
std::string computeExpectedLocalPath(const CofferListing::Item& doc,
                                     const std::filesystem::path& syncFolder);

// True when `path` lies inside `root` as whole components ("/s/a" is below
// "/s", "/s" and "/sa" are not). Both are compared as given.
bool isStrictlyBelow(std::string_view root, std::string_view path);

// `path` equal to `prefix` or strictly below it.
bool isSameOrBelow(std::string_view prefix, std::string_view path);

// The part of `path` below `root` without slashes at either end ("" for the
// root itself), or none when `path` is not the root nor inside it. Only a
// leading whole-component prefix is removed: "/s/x/s/y" under "/s" is "x/s/y".
std::optional<std::string> relativePathUnder(std::string_view root, std::string_view path);

// The text without "/" at either end.
std::string_view trimSlashes(std::string_view text);

// True when the document stands for a folder: its type, lower-cased, is "project".
bool isProject(const CofferDocument& doc);
bool isProject(const CofferListing::Item& doc);

}  // namespace qn::planning
