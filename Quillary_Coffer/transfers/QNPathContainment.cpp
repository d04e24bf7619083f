/*
 * Decides whether a path from the cloud may be used below the sync folder, and gives the local
 * path or a reason for refusal. downloadTarget runs three checks in order: the components of the
 * text, the standardised path, and the real path after following links. The first two never touch
 * the links on disk, so the third is needed as well.
 */
#include "transfers/QNPathContainment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "local_changes/LocalPaths.h"
#include "platform/Unicode.h"

namespace fs = std::filesystem;

namespace qn::containment {
namespace {

bool isInsideOrSame(const std::string& candidate, const std::string& folder) {
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    const std::string item = qn::toNFC(candidate);
    return item.starts_with(qn::toNFC(prefix)) || item == qn::toNFC(folder);
}

std::optional<std::string> realPath(const fs::path& path) {
    // realpath allocates the result when given a null buffer, so it must be released with free. It
    // fails for a path that does not exist.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// Why a relative path from the cloud cannot be used, or empty.
std::string componentRefusal(const std::string& relative) {
    if (relative.empty())
        return "empty path";
    size_t at = 0;
    // The bound is inclusive so that a trailing slash is seen: "a/" has size 2, and the pass at 2
    // finds an empty component and refuses it.
    while (at <= relative.size()) {
        const size_t end = std::min(relative.find('/', at), relative.size());
        const std::string_view component(relative.data() + at, end - at);
        if (component.empty() || component == "." || component == "..")
            return "component \"" + std::string(component) + "\"";
        // C file calls would end the name at the NUL and act on a shorter path.
        if (component.find('\0') != std::string_view::npos)
            return "NUL byte in a name";
        at = end + 1;
    }
    return {};
}

}  // namespace

std::optional<std::string> validatePathContainment(const fs::path& target,
                                                   const fs::path& syncFolder) {
    const std::string targetPath = qn::local_paths::standardise(target.string());
    const std::string folderPath = qn::local_paths::standardise(syncFolder.string());
    if (isInsideOrSame(targetPath, folderPath))
        return targetPath;
    return std::nullopt;
}

bool resolvesInside(const fs::path& target, const fs::path& syncFolder) {
    const auto realFolder = realPath(syncFolder);
    if (!realFolder)
        return false;
    // Starts at the parent, as the target may not exist yet, and climbs to the nearest item that
    // does. lstat also stops at a dangling link, which realpath then cannot resolve, so the answer
    // is false.
    fs::path existing = fs::path(qn::local_paths::standardise(target.string())).parent_path();
    struct stat info {};
    while (::lstat(existing.c_str(), &info) != 0) {
        if (existing == existing.parent_path())
            return false;
        existing = existing.parent_path();
    }
    const auto realExisting = realPath(existing);
    return realExisting && isInsideOrSame(*realExisting, *realFolder);
}

DownloadTarget downloadTarget(const fs::path& syncFolder, const std::string& relativePath) {
    // Must come before the join: appending an absolute path would replace the folder, and "/x" is
    // refused here for its empty first component.
    if (auto refusal = componentRefusal(relativePath); !refusal.empty())
        return {std::nullopt, refusal};
    const std::string folder = qn::local_paths::standardise(syncFolder.string());
    const auto contained = validatePathContainment(fs::path(folder) / relativePath, folder);
    // The containment check accepts the sync folder itself, which is no valid target.
    if (!contained || qn::toNFC(*contained) == qn::toNFC(folder))
        return {std::nullopt, "not below the sync folder"};
    if (!resolvesInside(*contained, folder))
        return {std::nullopt, "a link on the way leads out of the sync folder"};
    return {*contained, {}};
}

std::string trimSlashes(std::string_view path) {
    // "/a/b/" becomes "a/b", and "//" becomes empty, which downloadTarget refuses.
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return std::string(path);
}

}  // namespace qn::containment
