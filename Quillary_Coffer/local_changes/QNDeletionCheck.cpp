#include "local_changes/QNDeletionCheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/logging/QNLogger.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "platform/Unicode.h"

namespace {

// `path` strictly inside `folder` (both as texts, no trailing separator on `folder`).
bool isInside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

std::string trimmed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names that are never taken as an item's new place (their folders are still entered).
bool isIgnoredLocation(const char* name) {
    return std::strcmp(name, "Icon") == 0 || std::strchr(name, '\r') != nullptr;
}

struct WalkEntry {
    int dirFd;
    const char* name;
    ino_t inode;
    const std::string& rawPath;
    const std::string& nfcPath;
};

// Visits every item below `root` except hidden ones (a name starting with ".",
// not entered either), without following links and without leaving the
// root's file system. Unreadable folders are skipped.
void walkFolder(const std::string& root, const std::function<void(const WalkEntry&)>& visit) {
    struct Folder {
        std::string raw;
        std::string nfc;
    };
    struct stat rootStat {};
    if (stat(root.c_str(), &rootStat) != 0)
        return;
    std::vector<Folder> pending{{root, qn::toNFC(root)}};
    while (!pending.empty()) {
        const Folder folder = std::move(pending.back());
        pending.pop_back();
        const bool isRoot = folder.raw == root;
        const int fd = open(folder.raw.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW));
        if (fd < 0)
            continue;
        struct stat st {};
        DIR* dir = fstat(fd, &st) == 0 && st.st_dev == rootStat.st_dev ? fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            close(fd);
            continue;
        }
        while (const struct dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string raw = folder.raw + "/" + entry->d_name;
            const std::string nfc = folder.nfc + "/" + qn::toNFC(entry->d_name);
            visit(WalkEntry{dirfd(dir), entry->d_name, entry->d_ino, raw, nfc});
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat child {};
                isFolder = fstatat(dirfd(dir), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(child.st_mode);
            }
            if (isFolder)
                pending.push_back({raw, nfc});
        }
        closedir(dir);
    }
}

}  // namespace

QNDeletionCheck::QNDeletionCheck(std::shared_ptr<QNDatabaseManagerProtocol> dbManager)
    : dbManager_(std::move(dbManager)) {}

std::vector<QNFileRecord> QNDeletionCheck::checkForDeletions(const std::string& syncFolder) const {
    const std::string rawFolder = trimmed(syncFolder);
    const std::string nfcFolder = qn::toNFC(rawFolder);
    std::vector<QNFileRecord> gone;
    for (auto& record : dbManager_->getAllFiles()) {
        if (!isInside(record.path, nfcFolder))
            continue;
        // The folder's own bytes as configured, the rest as recorded; another
        // form of a name on disk is found by the walk of the rename filter.
        const std::string onDisk = rawFolder + record.path.substr(nfcFolder.size());
        struct stat st {};
        if (lstat(onDisk.c_str(), &st) != 0)
            gone.push_back(std::move(record));
    }
    return gone;
}

std::vector<QNFileRecord> QNDeletionCheck::filterOutRenamesAndMoves(
    std::vector<QNFileRecord> candidates, const std::string& syncFolder) const {
    if (candidates.empty())
        return candidates;
    std::unordered_map<std::string, size_t> byPath;
    std::unordered_multimap<int64_t, size_t> byInode;
    for (size_t i = 0; i < candidates.size(); ++i) {
        byPath.emplace(candidates[i].path, i);
        if (candidates[i].inode)
            byInode.emplace(*candidates[i].inode, i);
    }
    std::unordered_set<std::string> tracked;
    for (const auto& record : dbManager_->getAllFiles())
        tracked.insert(record.path);

    std::vector<bool> stays(candidates.size(), true);
    size_t moved = 0;
    walkFolder(trimmed(syncFolder), [&](const WalkEntry& entry) {
        if (auto it = byPath.find(entry.nfcPath); it != byPath.end()) {
            stays[it->second] = false;  // still there, its name in another form
            return;
        }
        if (isIgnoredLocation(entry.name) || tracked.count(entry.nfcPath))
            return;
        // The folder entry's inode number spares a metadata read for most items.
        if (!byInode.count(static_cast<int64_t>(entry.inode)))
            return;
        const auto metadata = QNHasher::metadataAt(entry.dirFd, entry.name, entry.rawPath);
        if (!metadata)
            return;
        const auto [begin, end] = byInode.equal_range(metadata->inode);
        for (auto it = begin; it != end; ++it) {
            const QNFileRecord& candidate = candidates[it->second];
            if (!stays[it->second] || !isSameItem(candidate, *metadata))
                continue;
            stays[it->second] = false;
            ++moved;
            QNLogger::debug([&] {
                return "Rename/move detected for '" + lastComponent(candidate.path) +
                       "' \u2014 inode " + std::to_string(metadata->inode) + " found at " +
                       entry.nfcPath;
            });
        }
    });
    if (moved > 0)
        QNLogger::info("Filtered out " + std::to_string(moved) +
                       " rename/move(s) from deletion candidates.");
    std::vector<QNFileRecord> remaining;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (stays[i])
            remaining.push_back(std::move(candidates[i]));
    }
    return remaining;
}

void QNDeletionCheck::forgetRefusedRecords(const std::vector<QNFileRecord>& records) const {
    for (const auto& record : records) {
        if (!record.remoteId)
            continue;
        try {
            dbManager_->deleteRecord(record);
        } catch (const std::exception&) {
            // The next full sync meets the record again; nothing to add here.
        }
    }
}
