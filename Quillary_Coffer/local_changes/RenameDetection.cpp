/*
 * Finds vanished records whose item still sits in the sync folder under another path, and returns
 * them as pairs of old path and new place. Detection lists the missing records, walks the folder
 * once for items no record names, and then applies three rules in turn: same inode, sole candidate
 * under the same parent, same content. The rules share the tables filled by the walk, and their
 * order decides which evidence is tried first. The database is at most read.
 */
#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/logging/QNLogger.h"
#include "core/store/QNDatabaseManagerProtocol.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNFolderWalker.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "local_changes/QNLocalStateManager.h"
#include "platform/Unicode.h"

namespace fs = std::filesystem;
using qn::local_paths::DiskLookup;
using qn::local_paths::isFolderRecord;
using qn::local_paths::lastComponent;

namespace {

constexpr const char* kTag = "[RenameDetect] ";

std::string parentOf(const std::string& path) {
    return qn::local_paths::standardise(fs::path(path).parent_path().string());
}

// An untracked item. The disk path goes into the result, while the key is the form that is
// compared with record paths.
struct Item {
    fs::path diskPath;
    std::string key;
    QNFileMetadata metadata;
};

// Splits the vanished records by the rule that can serve them: those with an inode go to rule 1,
// the others to rules 2 and 3. A record with neither an inode nor a cloud id is left out.
struct Missing {
    std::vector<QNFileRecord> withInode;
    std::vector<QNFileRecord> preMigration;  // no inode, but a cloud document
};

class Detection {
  public:
    // Only a reference is kept, so the list must outlive this object.
    Detection(const std::vector<QNFileRecord>& records) : records_(records) {}

    // Meant for one call per object: the tables are not emptied afterwards and the pairs are moved
    // out to the caller.
    std::vector<DetectedRename> run(const fs::path& root) {
        census();
        const Missing missing = findMissing();
        // With nothing missing there is nothing to pair, so the folder walk is spared.
        if (missing.withInode.empty() && missing.preMigration.empty()) {
            QNLogger::debug(std::string(kTag) + "No missing records found — nothing to detect");
            return {};
        }
        // Digests mean reading the content of each untracked file, so they are made only when a
        // record without an inode may need them.
        collectUntracked(root, !missing.preMigration.empty());
        // Rule 1 has to run before rule 2, because it takes its matches out of the folder table.
        // If a parent holds two untracked folders and one is matched by inode, rule 2 sees a
        // single candidate left and can still decide.
        pairByInode(missing.withInode);
        pairFoldersByParent(missing.preMigration);
        pairByDigest(missing.preMigration);
        // Folders come before files, and shallow paths before deep ones, so the rename of "a" is
        // listed ahead of that of "a/b" and of any file.
        std::stable_sort(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) {
            if (a.isFolder != b.isFolder)
                return a.isFolder;
            return qn::local_paths::componentCount(a.oldPath) <
                   qn::local_paths::componentCount(b.oldPath);
        });
        QNLogger::info(std::string(kTag) +
                       "Total renames detected: " + std::to_string(pairs_.size()));
        return std::move(pairs_);
    }

  private:
    void census() const {
        if (!QNLogger::isEnabled(LogLevel::debug))
            return;  // its one line is all it is for
        const auto folders = std::count_if(records_.begin(), records_.end(), isFolderRecord);
        QNLogger::debug(std::string(kTag) + "Total records: " + std::to_string(records_.size()) +
                        ", Folder records: " + std::to_string(folders));
    }

    Missing findMissing() const {
        Missing missing;
        for (const auto& record : records_) {
            // A place that could not be examined is neither found nor missing. It is skipped here,
            // since failing to look does not prove that the item has gone.
            if (qn::local_paths::findOnDisk(record.path).state != DiskLookup::State::missing)
                continue;
            if (record.inode)
                missing.withInode.push_back(record);
            else if (record.remoteId)
                missing.preMigration.push_back(record);
        }
        QNLogger::debug(
            std::string(kTag) + "Missing with inode: " + std::to_string(missing.withInode.size()) +
            ", Missing pre-migration (no inode): " + std::to_string(missing.preMigration.size()));
        return missing;
    }

    void collectUntracked(const fs::path& root, bool withDigests) {
        // The views refer to the paths inside the records, which stay in place during the walk.
        std::unordered_set<std::string_view> tracked;
        for (const auto& record : records_)
            tracked.insert(record.path);
        QNFolderWalker::walk(root, [&](const QNWalkItem& item) {
            if (qn::local_paths::isIgnoredName(item.name) ||
                tracked.contains(std::string_view(item.key)))
                return QNWalkStep::enter;
            const QNFileMetadata& metadata = item.metadata;
            if (metadata.isDirectory()) {
                folders_[metadata.inode] = {item.diskPath, item.key, metadata};
                QNLogger::debug([&] {
                    return std::string(kTag) + "Untracked folder: '" + std::string(item.name) +
                           "' inode=" + std::to_string(metadata.inode);
                });
            } else if (metadata.isRegularFile() && metadata.linkCount.value_or(1) < 2) {
                // Hard-linked files are never paired: which name is "the" file?
                files_[metadata.inode] = {item.diskPath, item.key, metadata};
                if (withDigests) {
                    const auto digest = QNHasher::md5At(
                        item.folderFd, std::string(item.name).c_str(), item.diskPath);
                    // A file whose digest could not be made stays in the inode table and is merely
                    // out of reach for rule 3.
                    if (digest)
                        byDigest_[*digest] = {item.diskPath, item.key, metadata};
                }
            }
            return QNWalkStep::enter;
        });
        QNLogger::info(std::string(kTag) +
                       "Untracked folders found: " + std::to_string(folders_.size()) +
                       ", Untracked files: " + std::to_string(files_.size()));
    }

    // Rule 1: the same item (inode, device and creation time) under a new name.
    // A paired item is withdrawn, so no second record takes it.
    void pairByInode(const std::vector<QNFileRecord>& missing) {
        for (const auto& record : missing) {
            const bool folder = isFolderRecord(record);
            // Separate tables keep a file record from matching a folder that now has its inode
            // number, and the other way round.
            auto& table = folder ? folders_ : files_;
            const auto found = table.find(*record.inode);
            // Files must also have kept their size: a record of 120 bytes does not pair with a
            // file of 150, even under the same inode. Folders have no such test. The check against
            // end() has to come before the entry is read.
            const bool sameSize = folder || (found != table.end() &&
                                             record.fileSize == found->second.metadata.fileSize);
            if (found == table.end() || !sameSize || !isSameItem(record, found->second.metadata)) {
                QNLogger::debug([&] {
                    return std::string(kTag) + "No inode match for missing " +
                           (folder ? "folder '" : "file '") + lastComponent(record.path) +
                           "' inode=" + std::to_string(*record.inode);
                });
                continue;
            }
            QNLogger::info(std::string(kTag) + "MATCHED " + (folder ? "folder" : "file") +
                           " rename: '" + lastComponent(record.path) + "' -> '" +
                           lastComponent(found->second.key) +
                           "' (inode=" + std::to_string(*record.inode) + ")");
            // The pair is added before the erase, which destroys the entry that found points to.
            add(record, found->second, folder);
            table.erase(found);
        }
    }

    // Rule 2: the one vanished folder record without an inode and the one
    // untracked folder under the same parent.
    void pairFoldersByParent(const std::vector<QNFileRecord>& preMigration) {
        // Grouping by parent limits this rule to renames in place; a folder that went to another
        // parent finds no partner here.
        std::map<std::string, std::vector<QNFileRecord>> vanished;
        for (const auto& record : preMigration)
            if (isFolderRecord(record) && !pairedOld_.contains(record.path))
                vanished[parentOf(record.path)].push_back(record);
        if (vanished.empty())
            return;
        // The pointers lead into the folder table, which must not change while this map is in use.
        std::map<std::string, std::vector<const Item*>> untracked;
        for (const auto& [inode, item] : folders_)
            untracked[parentOf(item.key)].push_back(&item);
        for (const auto& [parent, records] : vanished) {
            const auto found = untracked.find(parent);
            if (found == untracked.end())
                continue;
            // Only one against one is clear enough. With two vanished records and one new folder,
            // nothing tells which of the two was renamed, so neither is paired.
            if (records.size() == 1 && found->second.size() == 1) {
                const Item& item = *found->second.front();
                QNLogger::info(std::string(kTag) + "MATCHED pre-migration folder rename: '" +
                               lastComponent(records.front().path) + "' -> '" +
                               lastComponent(item.key) + "' (parent-level match)");
                add(records.front(), item, true);
                continue;
            }
            QNLogger::info(std::string(kTag) + "Ambiguous pre-migration folder renames at '" +
                           parent + "': " + std::to_string(records.size()) + " missing, " +
                           std::to_string(found->second.size()) + " untracked — skipping");
        }
    }

    // Rule 3: a file record without an inode whose content is an untracked file's.
    void pairByDigest(const std::vector<QNFileRecord>& preMigration) {
        for (const auto& record : preMigration) {
            // The lookup uses a lowercase copy, so a stored "9F0A" is searched as "9f0a" and the
            // record keeps its spelling.
            std::string key = record.hash;
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // Empty files all share one digest, so a match between them would prove nothing.
            if (key.empty() || record.fileSize == 0)
                continue;
            const auto found = byDigest_.find(key);
            if (found == byDigest_.end())
                continue;
            QNLogger::info(std::string(kTag) + "MATCHED pre-migration rename: '" +
                           lastComponent(record.path) + "' -> '" +
                           lastComponent(found->second.key) + "' (hash=" + key + ")");
            add(record, found->second, false);
            // Once taken, the entry is withdrawn so that a second record with the same hash cannot
            // claim the same file.
            byDigest_.erase(found);
        }
    }

    void add(const QNFileRecord& record, const Item& item, bool folder) {
        // A change of parent makes it a move: "a/x" to "a/y" is a plain rename, "a/x" to "b/x" a
        // move. The record's parent is brought to NFC first, so that an accent stored in
        // decomposed form does not look like another folder.
        const bool isMove = qn::toNFC(parentOf(record.path)) != parentOf(item.key);
        pairs_.push_back({record.path, item.diskPath, folder, isMove});
        pairedOld_.insert(record.path);
    }

    const std::vector<QNFileRecord>& records_;
    std::unordered_map<int64_t, Item> folders_;
    std::unordered_map<int64_t, Item> files_;
    // Stays empty unless the walk was asked for digests, in which case rule 3 looks files up here
    // by content.
    std::unordered_map<std::string, Item> byDigest_;
    // Old paths that already have a partner; rule 2 skips them.
    std::unordered_set<std::string> pairedOld_;
    std::vector<DetectedRename> pairs_;
};

}  // namespace

std::vector<DetectedRename> QNLocalStateManager::detectRenames(
    const fs::path& syncFolder,
    const std::optional<std::vector<QNFileRecord>>& cachedRecords) const {
    if (cachedRecords)
        return Detection(*cachedRecords).run(syncFolder);
    // The temporary list lives until the end of this full expression, so the reference held by
    // Detection is valid throughout run.
    return Detection(dbManager_->getAllFiles()).run(syncFolder);
}

std::vector<DetectedRename> QNLocalStateManager::detectRenames(
    const fs::path& syncFolder, const std::vector<QNFileRecord>& cachedRecords) const {
    return Detection(cachedRecords).run(syncFolder);
}
