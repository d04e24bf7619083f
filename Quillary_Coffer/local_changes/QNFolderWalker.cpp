#include "local_changes/QNFolderWalker.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNHasher.h"
#include "platform/Unicode.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;
using qn::local_paths::printable;

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Entry {
    std::string name;  // bytes on disk
    std::string nfc;   // the name in NFC; empty when it is `name` itself

    const std::string& recordName() const { return nfc.empty() ? name : nfc; }
};

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

void warnUnreadable(const std::string& folder, int error) {
    QNLogger::warning(
        [&] { return "Cannot read folder " + printable(folder) + ": " + std::strerror(error); });
}

std::string joined(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

// The names of the open folder (consumes `fd`), sorted by their bytes, with
// hidden, non-UTF-8 and twin names left out (the latter two with a warning).
bool listFolder(int fd, const std::string& folder, std::vector<Entry>& entries) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        warnUnreadable(folder, errno);
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        warnUnreadable(folder, error);
        return false;
    }
    std::sort(names.begin(), names.end());
    // ASCII names are valid UTF-8, already in NFC and distinct in NFC: the
    // usual folder needs neither check.
    if (std::all_of(names.begin(), names.end(), [](const auto& name) { return isAscii(name); })) {
        entries.reserve(names.size());
        for (auto& name : names)
            entries.push_back({std::move(name), {}});
        return true;
    }
    std::map<std::string, size_t> byNfc;
    for (auto& name : names) {
        if (!qn::local_paths::isValidUtf8(name)) {
            QNLogger::warning([&] {
                return "Skipping an item whose name is not valid UTF-8: " +
                       printable(joined(folder, name));
            });
            continue;
        }
        std::string nfc = qn::toNFC(name);
        const auto [at, fresh] = byNfc.emplace(nfc, entries.size());
        if (fresh) {
            if (nfc == name)
                nfc.clear();
            entries.push_back({std::move(name), std::move(nfc)});
            continue;
        }
        // Two names for one record path: keep the one already in NFC.
        Entry& kept = entries[at->second];
        if (name == nfc) {
            std::swap(kept.name, name);
            kept.nfc.clear();
        } else if (kept.nfc.empty()) {
            kept.nfc = nfc;
        }
        QNLogger::warning([&] {
            return "Two items differ only in Unicode normalisation: " + joined(folder, kept.name) +
                   " is synced, " + joined(folder, name) + " is left alone";
        });
    }
    return true;
}

class Walk {
  public:
    Walk(const QNFolderWalker::Visitor& visit, int64_t device) : visit_(visit), device_(device) {}

    // False when the walk was stopped.
    // Takes ownership of `fd`.
    bool folder(int fd, const std::string& diskPath, const std::string& key, int depth) {
        const qn::UniqueFd self(fd);
        // The listing consumes a descriptor of its own; items are read
        // relative to this one.
        const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (listing < 0) {
            warnUnreadable(diskPath, errno);
            return true;
        }
        std::vector<Entry> entries;
        if (!listFolder(listing, diskPath, entries))
            return true;
        // One buffer for the items' paths and one for their keys, reused.
        std::string itemPath = diskPath.ends_with('/') ? diskPath : diskPath + "/";
        std::string itemKey = key + "/";
        const size_t pathStem = itemPath.size();
        const size_t keyStem = itemKey.size();
        for (const auto& entry : entries) {
            itemPath.resize(pathStem);
            itemPath += entry.name;
            itemKey.resize(keyStem);
            itemKey += entry.recordName();
            if (!item(self.get(), itemPath, itemKey, entry.name, depth))
                return false;
        }
        return true;
    }

  private:
    bool item(int folderFd, const std::string& diskPath, const std::string& key,
              const std::string& name, int depth) {
        const auto metadata = QNHasher::metadataAt(folderFd, name.c_str(), diskPath);
        if (!metadata)
            return true;
        if (metadata->device != device_)
            return true;  // another file system mounted here
        const QNWalkStep step = visit_({diskPath, key, name, depth, *metadata, folderFd});
        if (step == QNWalkStep::stop)
            return false;
        if (step == QNWalkStep::skipDescendants || !metadata->isDirectory())
            return true;
        const int child = ::openat(folderFd, name.c_str(), kOpenFolder);
        if (child < 0) {
            warnUnreadable(diskPath, errno);
            return true;
        }
        return folder(child, diskPath, key, depth + 1);
    }

    const QNFolderWalker::Visitor& visit_;
    int64_t device_;
};

}  // namespace

bool QNFolderWalker::walk(const fs::path& root, const Visitor& visit) {
    const std::string diskRoot = qn::local_paths::standardise(root.string());
    const int fd = ::open(diskRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        warnUnreadable(diskRoot, errno);
        return false;
    }
    const auto rootMetadata = QNHasher::metadataAt(fd, "", diskRoot);
    if (!rootMetadata) {
        ::close(fd);
        return false;
    }
    Walk(visit, rootMetadata->device).folder(fd, diskRoot, qn::toNFC(diskRoot), 1);
    return true;
}
