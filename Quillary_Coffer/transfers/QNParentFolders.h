#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "transfers/QNRecordUpdates.h"
#include "transfers/QNTransferContext.h"

// Where in the cloud an item's parent is.
struct QNParentResolution {
    enum class Kind {
        topLevel,    // the item lies directly in the sync folder
        project,     // `parentId` is its parent project
        unresolved,  // a folder on the way could not be found or created
        outside,     // the item does not lie below the sync folder
    };
    Kind kind = Kind::topLevel;
    std::optional<std::string> parentId;
    std::string failure;  // why, for unresolved

    bool resolved() const { return kind == Kind::topLevel || kind == Kind::project; }
};

// Makes sure every folder between the sync folder and an item exists in the
// cloud as a project, reusing projects the records or the cloud already know
// and creating the missing ones, each with a synced folder record (and the
// local folder). Blocking; never raises. Thread-safe (several walks may run at
// once; the records and the service serialise their own work).
class QNParentFolders {
  public:
    QNParentFolders(const QNTransferContext& context, const QNRecordUpdates& records)
        : context_(context), records_(records) {}

    QNParentResolution ensureParentFoldersExist(const std::filesystem::path& item,
                                                const std::stop_token& stop = {}) const;

    // The id of the first live project named `folderName` among all pages of
    // the parent's children; none when there is none or a page fails.
    std::optional<std::string> findFolderIdInFullPagination(
        const std::optional<std::string>& parentId, const std::string& folderName,
        const std::stop_token& stop = {}) const;

  private:
    // One step of the walk; none when it gave up (with `failure` set).
    std::optional<std::string> resolveComponent(const std::optional<std::string>& parentId,
                                                const std::string& component,
                                                const std::string& currentPath,
                                                const std::stop_token& stop,
                                                std::string& failure) const;

    const QNTransferContext& context_;
    const QNRecordUpdates& records_;
};
