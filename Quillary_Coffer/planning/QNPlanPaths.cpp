/*
 * Turns cloud paths into local ones and compares paths as plain text. Every expected path ends in
 * pathKey, which standardises and then normalises to NFC, so equal places give equal bytes. The
 * containment tests do no normalising of their own and rely on callers passing paths already in
 * that form.
 */
#include "planning/QNPlanPaths.h"

#include "local_changes/LocalPaths.h"
#include "planning/QNPlanningText.h"
#include "platform/Unicode.h"

namespace qn::planning {

namespace {

// True when the path has nothing to resolve: no empty, "." or ".." component
// and no trailing "/". Most paths are like this, and the check is far cheaper
// than resolving them.
bool isStandard(std::string_view path) {
    if (path.empty())
        return false;
    if (path == "/")
        return true;
    if (path.back() == '/')
        return false;
    // Skips the leading slash of an absolute path, which would otherwise look like an empty first
    // component.
    size_t start = path.front() == '/' ? 1 : 0;
    // For "/a/b" start takes the values 1 and 3, then 5, which is past the size 4 and ends the
    // loop. For "/a//b" the component at 3 is empty, so the path needs resolving.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const auto part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string standardPath(std::string_view path) {
    return isStandard(path) ? std::string(path) : qn::local_paths::standardise(path);
}

std::string pathKey(std::string_view path) {
    return toNFC(standardPath(path));
}

std::string syncRootText(const std::filesystem::path& syncFolder) {
    return pathKey(syncFolder.string());
}

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view trimSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

namespace {

// The place of a document with this full path (else this name).
std::string expectedLocalPath(std::optional<std::string_view> fullPath, std::string_view name,
                              const std::filesystem::path& syncFolder) {
    // Folder "/s" with full path "/Docs/a.txt/" gives "/s/Docs/a.txt". A full path that is present
    // but empty, or only slashes, gives the sync folder itself; the name is used only when there
    // is no full path.
    std::string joined = syncFolder.string();
    const auto relative = fullPath ? trimSlashes(*fullPath) : trimSlashes(name);
    if (!relative.empty()) {
        if (joined.empty() || joined.back() != '/')
            joined += '/';
        joined += relative;
    }
    return pathKey(joined);
}

}  // namespace

std::string computeExpectedLocalPath(const CofferDocument& doc,
                                     const std::filesystem::path& syncFolder) {
    return expectedLocalPath(doc.fullPath, doc.name, syncFolder);
}

std::string computeExpectedLocalPath(const CofferListing::Item& doc,
                                     const std::filesystem::path& syncFolder) {
    return expectedLocalPath(doc.fullPath(), doc.name(), syncFolder);
}

bool isStrictlyBelow(std::string_view root, std::string_view path) {
    // The root already ends in its slash, so the general test would look for a second one at index
    // 1 and reject "/a".
    if (root == "/")
        return path.size() > 1 && path.front() == '/';
    // The size test comes first: it keeps the index in range and rejects "/s/" under "/s", where
    // nothing follows the slash.
    return path.size() > root.size() + 1 && path.substr(0, root.size()) == root &&
           path[root.size()] == '/';
}

bool isSameOrBelow(std::string_view prefix, std::string_view path) {
    return path == prefix || isStrictlyBelow(prefix, path);
}

std::optional<std::string> relativePathUnder(std::string_view root, std::string_view path) {
    if (path == root)
        return std::string();
    if (!isStrictlyBelow(root, path))
        return std::nullopt;
    return std::string(trimSlashes(path.substr(root == "/" ? 0 : root.size())));
}

bool isProject(const CofferDocument& doc) {
    return isAsciiWord(doc.objectType, "project");
}

bool isProject(const CofferListing::Item& doc) {
    return isAsciiWord(doc.objectType(), "project");
}

}  // namespace qn::planning
