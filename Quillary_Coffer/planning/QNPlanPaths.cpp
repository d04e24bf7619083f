#include "planning/QNPlanPaths.h"

#include <vector>

#include "planning/QNPlanningText.h"
#include "platform/Unicode.h"

namespace qn::planning {

std::string standardisePath(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const auto part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty())
        return absolute ? std::string("/") : std::string(".");
    std::string result;
    for (const auto part : parts) {
        if (absolute || !result.empty())
            result += '/';
        result += part;
    }
    return result;
}

std::string syncRootText(const std::filesystem::path& syncFolder) {
    return toNFC(standardisePath(syncFolder.string()));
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
    return toNFC(standardisePath(joined));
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
