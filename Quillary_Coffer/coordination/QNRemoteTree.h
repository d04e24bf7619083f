#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/CofferDocument.h"
#include "core/model/SyncBookkeeping.h"
#include "service_client/QNAPIServiceProtocol.h"

// Reads the whole cloud tree and flattens it into one list in which every
// item carries its path below the sync folder, for planning.
//
// A listing is read page by page (100 items a request) until an empty or a
// short page; a project's sub-projects and its documents are two lists,
// each paged on its own offset. A listing that gathered fewer items than
// the back end reported is incomplete and raises: a missing item would read
// as deleted in the cloud.
//
// Thread safety: one walk at a time per object; it blocks on every request,
// so run it on a worker. Reads `recentlyTrashed`, which serialises itself.
class QNRemoteTree {
  public:
    using Sleeper = std::function<bool(std::chrono::nanoseconds, const std::stop_token&)>;

    static constexpr int64_t kPageSize = 100;
    static constexpr int kFolderAttempts = 3;
    static constexpr double kRecentlyTrashedWindowSeconds = 30.0;

    struct Flattened {
        std::vector<CofferDocument> documents;   // depth first, each with fullPath set
        std::vector<std::string> failedFolders;  // full paths whose contents could not be read
        std::vector<std::string> leftOut;        // full paths of items with unusable names
    };

    // `sleeper` absent: qn::sleepFor.
    QNRemoteTree(std::shared_ptr<QNAPIServiceProtocol> apiService,
                 std::shared_ptr<RecentlyTrashed> recentlyTrashed, Sleeper sleeper = nullptr);

    // The complete listing of the root (no project) or of one project, in
    // the service's order (a project's sub-projects before its documents).
    // Raises the first request's error, or QNError("Sync", -4) for an
    // incomplete listing; nothing is returned then.
    std::vector<CofferDocument> fetchAllRemoteDocs(const std::optional<std::string>& projectId,
                                                   const std::stop_token& stop = {});

    // Walks `docs` (the listing of the folder at `parentPath`, "" for the
    // root) depth first: skips ".DS_Store", trashed and recently trashed
    // items, leaves out an item whose name cannot be a file name here (with
    // its subtree), and reads every folder's contents with up to three
    // attempts (waits of 1 s and 2 s between them). Never raises.
    Flattened flattenRemoteStructure(const std::vector<CofferDocument>& docs,
                                     const std::string& parentPath,
                                     const std::stop_token& stop = {});

    // "/" + name at the top, parent + "/" + name below (one trailing "/" of
    // the parent ignored).
    static std::string fullPath(const std::string& parentPath, const std::string& name);
    // A name that is a file name of its own in one folder: not empty, not "."
    // or "..", without "/" or NUL.
    static bool isUsableName(const std::string& name);

  private:
    // Why a document is not synchronised, or none when it is.
    std::optional<std::string> skipReason(const CofferDocument& doc) const;
    void flattenFolder(CofferDocument folder, Flattened& result, const std::stop_token& stop);

    std::shared_ptr<QNAPIServiceProtocol> api_;
    std::shared_ptr<RecentlyTrashed> recentlyTrashed_;
    Sleeper sleeper_;
};
