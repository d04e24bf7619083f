#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
// An item whose name cannot be a file name here is left out with its
// subtree, with one warning per item (and name) for the life of the object,
// not one per cycle.
//
// Thread safety: calls may come from any thread but the main queue (they
// block on every request); concurrent calls are allowed. The service client
// and `recentlyTrashed` serialise themselves; the sleeper must be callable
// from several threads.
class QNRemoteTree {
  public:
    using Sleeper = std::function<bool(std::chrono::nanoseconds, const std::stop_token&)>;

    static constexpr int64_t kPageSize = 100;
    static constexpr int kFolderAttempts = 3;
    // Folders whose contents are read at the same time.
    static constexpr size_t kFolderFetches = 8;
    static constexpr double kRecentlyTrashedWindowSeconds = 30.0;
    // The longest name a Linux file system holds (NAME_MAX), in bytes.
    static constexpr size_t kMaxNameBytes = 255;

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

    // Flattens `docs` (the listing of the folder at `parentPath`, "" for the
    // root) into depth-first order, a folder before its contents: skips
    // ".DS_Store", trashed and recently trashed items, leaves out an item
    // whose name cannot be a file name here (with its subtree), and reads
    // every folder's contents with up to three attempts (waits of 1 s and
    // 2 s between them). The folders of one level are read side by side, up
    // to kFolderFetches at once. Never raises.
    Flattened flattenRemoteStructure(const std::vector<CofferDocument>& docs,
                                     const std::string& parentPath,
                                     const std::stop_token& stop = {});

    // "/" + name at the top, parent + "/" + name below (one trailing "/" of
    // the parent ignored).
    static std::string fullPath(const std::string& parentPath, const std::string& name);
    // A name that is a file name of its own in one folder: not empty, not "."
    // or "..", without "/" or NUL, at most kMaxNameBytes long.
    static bool isUsableName(const std::string& name);

  private:
    // A folder's kept contents by its id; none when they could not be read.
    using Listings = std::map<std::string, std::optional<std::vector<CofferDocument>>>;

    // Why a document is not synchronised, or none when it is.
    std::optional<std::string> skipReason(const CofferDocument& doc) const;
    // A folder's listing as kept, and the paths of what it left out.
    struct Fetched {
        std::vector<CofferDocument> kept;
        std::vector<std::string> leftOut;
    };

    // The documents of a listing that are synchronised, with their full paths.
    std::vector<CofferDocument> keep(std::vector<CofferDocument> docs,
                                     const std::string& parentPath,
                                     std::vector<std::string>& leftOut);
    // Logs that the item is left out: a warning the first time, then at debug level.
    void reportLeftOut(const CofferDocument& doc, const std::string& parentPath);
    // A folder's whole listing, kept, with its retries; none after the last failure.
    std::optional<Fetched> fetchFolder(const CofferDocument& folder, const std::stop_token& stop);
    // Moves the kept listings into `result` in depth-first order.
    static void emit(std::vector<CofferDocument>& kept, Listings& listings, Flattened& result);
    static bool isFolder(const CofferDocument& doc);

    std::shared_ptr<QNAPIServiceProtocol> api_;
    std::shared_ptr<RecentlyTrashed> recentlyTrashed_;
    Sleeper sleeper_;
    std::mutex reportedMutex_;
    std::set<std::pair<std::string, std::string>> reported_;  // (id, name) left out and warned of
};
