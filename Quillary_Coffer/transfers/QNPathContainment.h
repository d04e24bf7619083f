#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Whether a path built from cloud data (a document's full path or name) may
// be written in the sync folder. Any thread.
namespace qn::containment {

// Text only: the standardised target when it lies inside the standardised
// folder or is the folder itself; none otherwise. Names compare under
// canonical Unicode equivalence; links are not resolved.
std::optional<std::string> validatePathContainment(const std::filesystem::path& target,
                                                   const std::filesystem::path& syncFolder);

// True when the deepest existing folder on the way to `target` (its parent,
// else the parent's parent, ...) resolves, links followed, to the real sync
// folder or a folder below it. Reads the file system.
bool resolvesInside(const std::filesystem::path& target, const std::filesystem::path& syncFolder);

// Where an item of the cloud lands: `relativePath` below the sync folder
// (leading and trailing "/" trimmed). None, with the reason, when a
// component is empty, ".", ".." or holds a NUL byte, when the target would be
// the folder itself or lie outside it, or when a link on the way leads out.
struct DownloadTarget {
    std::optional<std::string> path;
    std::string refusal;  // why, when there is no path
};
DownloadTarget downloadTarget(const std::filesystem::path& syncFolder,
                              const std::string& relativePath);

// The relative path of a document: its full path, else "/" + its name, with
// leading and trailing "/" trimmed.
std::string trimSlashes(std::string_view path);

}  // namespace qn::containment
