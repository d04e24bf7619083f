/*
 * Decides from a set of changed paths whether anything needs uploading, without walking the
 * folder. A path is cut down to its part below the sync folder, filtered by name, looked up on
 * disk and then compared with its stored record. The first path that qualifies ends the search,
 * and nothing is written.
 */
#include "local_changes/QNUploadableChanges.h"

#include <sys/stat.h>

#include <chrono>

#include "local_changes/LocalPaths.h"

namespace {

// The part of `path` below `folder`, or empty when it is not strictly inside.
std::string relativePart(const std::string& path, std::string folder) {
    // Trailing slashes go first so that the separator test lands right after the folder name. With
    // folder "/s/Box/", "/s/Box/a/b" gives "a/b", while "/s/Boxes/a" has an "e" at that position
    // and gives nothing.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/')
        return {};
    return path.substr(folder.size() + 1);
}

// Items the scan never records: inside a hidden folder, hidden or ignored
// themselves, or named in something other than UTF-8.
bool isNeverUploaded(const std::string& relative) {
    namespace paths = qn::local_paths;
    return relative.front() == '.' || relative.find("/.") != std::string::npos ||
           !paths::isValidUtf8(relative) || paths::isIgnoredByScan(paths::lastComponent(relative));
}

qn::TimePoint modificationTime(const struct stat& st) {
    return qn::TimePoint(std::chrono::duration_cast<qn::TimePoint::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

bool hasUploadableChanges(const std::set<std::string>& changedPaths, const std::string& syncFolder,
                          QNDatabaseManagerProtocol& dbManager, double toleranceSeconds) {
    const auto tolerance = std::chrono::duration_cast<qn::TimePoint::duration>(
        std::chrono::duration<double>(toleranceSeconds));
    for (const auto& path : changedPaths) {
        const std::string relative = relativePart(path, syncFolder);
        // The empty test must come first, because isNeverUploaded reads the first character.
        if (relative.empty() || isNeverUploaded(relative))
            continue;
        struct stat st {};
        // lstat looks at a symbolic link itself, so a link is judged by its own time and not by
        // its target's.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        const auto record = dbManager.getFileRecordByPath(qn::local_paths::recordKey(path));
        // With a record time of 100.0 s and a tolerance of 1.0, a file time of 101.0 is passed
        // over and 101.5 counts.
        if (!record || modificationTime(st) > record->lastModified + tolerance)
            return true;
    }
    return false;
}
