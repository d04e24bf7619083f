#include "planning/QNPlanPaths.h"

#include "local_changes/LocalPaths.h"
#include "planning/QNPlanningText.h"
#include "platform/Unicode.h"

namespace qn::planning {

std::string syncRootText(const std::filesystem::path& syncFolder) {
    return qn::local_paths::recordKey(syncFolder.string());
}

std::string_view trimSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

std::string computeExpectedLocalPath(const CofferDocument& doc,
                                     const std::filesystem::path& syncFolder) {
    const std::string cloudPath = doc.fullPath ? *doc.fullPath : "/" + doc.name;
    std::string joined = syncFolder.string();
    const auto relative = trimSlashes(cloudPath);
    if (!relative.empty()) {
        if (joined.empty() || joined.back() != '/')
            joined += '/';
        joined += relative;
    }
    return qn::local_paths::recordKey(joined);
}

bool isStrictlyBelow(std::string_view root, std::string_view path) {
    if (root == "/")
        return path.size() > 1 && path.front() == '/';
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
    return asciiLower(doc.objectType) == "project";
}

}  // namespace qn::planning
