/*
 * Lists a cloud tree page by page and flattens it into one depth-first listing with full paths.
 * flattenRemoteStructure() filters the top listing with keep(), then a Walk reads the folders on
 * worker lanes, where each read filters its contents and queues the sub-folders it finds. The
 * result is put together on the calling thread once no folder is pending, because that step moves
 * the texts out of the stored listings. A folder that could not be read stays in the result and is
 * also named in failedFolders, which tells it apart from an empty one.
 */
#include "coordination/QNRemoteTree.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "coordination/TextCase.h"
#include "core/logging/LogText.h"
#include "core/logging/QNLogger.h"
#include "platform/QNError.h"
#include "platform/Tasks.h"

namespace {

using qn::coordination::isWord;
using qn::logging::bounded;

using PageFetch = std::function<QNListingItems(int64_t offset)>;

// Appends the items of `from` (which is left without text) without copying
// their texts.
void appendAll(CofferListing& to, CofferListing& from) {
    // Text room of 0 is enough because the texts move over as a whole. takeTexts() has to run
    // before the loop, since each appendTaken() needs the value it returns.
    to.reserve(from.size(), 0);
    const size_t taken = to.takeTexts(from);
    for (size_t i = 0; i < from.size(); ++i)
        to.appendTaken(from, i, taken);
}

struct WholeList {
    CofferListing items;
    int64_t reported = 0;  // the largest total any page reported
};

// Reads one list on its own offset until an empty or a short page. The
// reported totals never end the reading: a total of 0 or one too small
// would otherwise cut the list short.
WholeList readWholeList(const std::string& label, const PageFetch& fetch) {
    // Every page and folder of every cycle: detail for debugging only.
    QNLogger::debug([&] { return "Starting pagination for " + label; });
    WholeList list;
    int64_t offset = 0;
    while (true) {
        // An exception from the fetch drops the pages gathered so far; for a folder, fetchFolder()
        // then starts again at offset 0.
        QNListingItems page = fetch(offset);
        const auto count = static_cast<int64_t>(page.data.size());
        QNLogger::debug([&] {
            return " " + label + " - Page fetched: " + std::to_string(count) +
                   " items, Total reported: " + std::to_string(page.total) +
                   ", Accumulated so far: " + std::to_string(list.items.size());
        });
        // Taken before the check for an empty page: an empty first page that reports a total of 5
        // still makes requireComplete() throw.
        list.reported = std::max(list.reported, page.total);
        if (count == 0) {
            QNLogger::debug(
                [&] { return " " + label + " - Empty page received, stopping pagination"; });
            break;
        }
        appendAll(list.items, page.data);
        offset += count;
        // A short page ends the reading even if the reported total is larger; requireComplete()
        // then finds the gap. A list whose length is an exact multiple of kPageSize ends on an
        // extra, empty page instead.
        if (count < QNRemoteTree::kPageSize) {
            QNLogger::debug([&] {
                return " " + label + " - Partial page (" + std::to_string(count) + " < " +
                       std::to_string(QNRemoteTree::kPageSize) + "), stopping pagination";
            });
            break;
        }
        QNLogger::debug([&] {
            return " " + label +
                   " - More pages available, continuing... (offset now: " + std::to_string(offset) +
                   ")";
        });
    }
    QNLogger::debug([&] {
        return " " + label + " - Pagination complete: Fetched " +
               std::to_string(list.items.size()) + " total items";
    });
    return list;
}

std::string describe(const std::exception& error) {
    const auto* known = dynamic_cast<const QNError*>(&error);
    return known ? known->description() : error.what();
}

// Throws when fewer items came than were reported, so that a list cut short is not taken for the
// whole. Receiving 12 of 10 passes, and so does a reported total of 0. Within a folder read the
// exception counts as a failed attempt and leads to a retry.
void requireComplete(const std::string& label, size_t gathered, int64_t reported) {
    if (static_cast<int64_t>(gathered) >= reported)
        return;
    const std::string message = "Incomplete listing of " + label + ": received " +
                                std::to_string(gathered) + " of " + std::to_string(reported) +
                                " items";
    QNLogger::error(message);
    throw QNError("Sync", -4, message);
}

// Writes parent + "/" + name (one trailing "/" of the parent ignored, "/" +
// name at the top) into `out`, reusing its room.
void buildFullPath(std::string& out, std::string_view parentPath, std::string_view name) {
    // Parent "/a/" and name "b" give "/a/b"; an empty parent and "/" both give "/b".
    if (!parentPath.empty() && parentPath.back() == '/')
        parentPath.remove_suffix(1);
    out.assign(parentPath);
    out += '/';
    out += name;
}

}  // namespace

// One flattening: the folders to read, read on up to kFolderFetches lanes
// (a folder's sub-folders are queued as soon as it has been read), and the
// listings they gave, put together depth first once all are in.
class QNRemoteTree::Walk {
  public:
    Walk(QNRemoteTree& tree, const std::stop_token& stop) : tree_(tree), stop_(stop) {}

    // The queued tasks hold `this`, so even when an exception ends the walk early, each of them
    // must finish before the members go.
    ~Walk() { waitAll(); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // Queues the folders of a kept listing that are not queued yet.
    void readFoldersOf(const CofferListing& kept) {
        // The calling thread comes here for the top listing and the lanes for the rest, so the
        // shared state needs the lock. Callers must not hold the mutex already.
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < kept.size(); ++i) {
            const auto doc = kept.item(i);
            // emplace() reports whether the id is new. A folder listed twice, or inside itself, is
            // therefore read once and the walk comes to an end.
            if (!isFolder(doc) || !queued_.emplace(doc.id()).second)
                continue;
            ++pending_;
            // The task gets strings of its own because read() moves the listing into listings_
            // while the task may still wait for a lane. fullPath() can be dereferenced since
            // keep() sets it on each item it keeps.
            lanes_.submit([this, folder = Folder{std::string(doc.id()), std::string(doc.name()),
                                                 std::string(*doc.fullPath())}](std::stop_token) {
                read(folder);
            });
        }
    }

    void waitAll() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
    }

    // The kept top listing and every folder's contents after it, depth
    // first; each folder's listing is released once it is in the result.
    void emitInto(CofferListing& top, Flattened& result) {
        // Reads listings_ without the lock, so waitAll() must have returned first. The sum only
        // sizes the result; a folder that failed adds 0.
        size_t items = top.size();
        for (const auto& [id, fetched] : listings_)
            items += fetched ? fetched->kept.size() : 0;
        result.documents.reserve(items, 0);
        emit(top, result);
    }

  private:
    struct Folder {
        std::string id;
        std::string name;
        std::string path;
    };

    void read(const Folder& folder) {
        // Stays without a value when a stop was requested or the attempts ran out; emit() then
        // names the folder in failedFolders.
        std::optional<Fetched> fetched;
        if (!stop_.stop_requested())
            fetched = tree_.fetchFolder(folder.id, folder.name, folder.path, stop_);
        // Sub-folders are queued before this folder is counted off. For a last pending folder that
        // holds two others, pending_ goes 1, 3, 2; counted off first, it would touch 0 and let
        // waitAll() return too early. The call also has to precede the lock below, because it
        // takes the same mutex.
        if (fetched)
            readFoldersOf(fetched->kept);
        std::lock_guard lock(mutex_);
        listings_[folder.id] = std::move(fetched);
        if (--pending_ == 0)
            done_.notify_all();
    }

    // The items of a kept listing, each folder followed by what it holds;
    // the texts are moved over, not copied.
    void emit(CofferListing& kept, Flattened& result) {
        const size_t taken = result.documents.takeTexts(kept);
        for (size_t i = 0; i < kept.size(); ++i) {
            result.documents.appendTaken(kept, i, taken);
            // Read back from the result, because the texts have already left `kept`.
            const auto doc = result.documents.item(result.documents.size() - 1);
            if (!isFolder(doc))
                continue;
            const auto found = listings_.find(std::string(doc.id()));
            // Covers an id without an entry as well as an entry that read() stored without a
            // value. The folder itself is already in the documents; only its contents are missing.
            if (found == listings_.end() || !found->second) {
                result.failedFolders.emplace_back(*doc.fullPath());
                continue;
            }
            // Taken out before it is walked: each listing is emitted once,
            // even where the cloud lists a folder inside itself.
            Fetched contents = std::move(*found->second);
            // Leaves an empty Fetched in place of no value, so meeting the same folder again adds
            // no contents and does not report it as failed.
            found->second.emplace();
            std::move(contents.leftOut.begin(), contents.leftOut.end(),
                      std::back_inserter(result.leftOut));
            emit(contents.kept, result);
        }
    }

    // The tree and the stop token are held by reference and must outlive the walk, since the lanes
    // use both.
    QNRemoteTree& tree_;
    const std::stop_token& stop_;
    std::mutex mutex_;
    std::condition_variable done_;
    // Folders queued whose result is not yet in listings_. The mutex guards this count, queued_
    // and listings_ while lanes run.
    size_t pending_ = 0;
    // Ids stay here after their folder was read; removing them would let a folder that contains
    // itself be queued again.
    std::unordered_set<std::string> queued_;
    std::unordered_map<std::string, std::optional<Fetched>> listings_;  // by folder id
    // Last: destroyed first, after every folder was read.
    qn::WorkerExecutor lanes_{kFolderFetches};
};

QNRemoteTree::QNRemoteTree(std::shared_ptr<QNAPIServiceProtocol> apiService,
                           std::shared_ptr<RecentlyTrashed> recentlyTrashed, Sleeper sleeper)
    : api_(std::move(apiService)),
      recentlyTrashed_(std::move(recentlyTrashed)),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper(qn::sleepFor)) {}

CofferListing QNRemoteTree::fetchAllRemoteDocs(const std::optional<std::string>& projectId,
                                               const std::stop_token& stop) {
    if (!projectId) {
        WholeList root = readWholeList("ROOT", [&](int64_t offset) {
            return api_->fetchCofferListing("private", offset, kPageSize, stop);
        });
        requireComplete("ROOT", root.items.size(), root.reported);
        return std::move(root.items);
    }
    const std::string label = "Project(" + *projectId + ")";
    WholeList folders = readWholeList(label + " folders", [&](int64_t offset) {
        return api_->fetchSubProjectListing(*projectId, offset, kPageSize, stop);
    });
    WholeList documents = readWholeList(label + " documents", [&](int64_t offset) {
        return api_->fetchDocumentListing(*projectId, offset, kPageSize, stop);
    });
    // Both totals must be met: 3 sub-projects and 7 documents pass when the document list reports
    // 7 and the sub-project list reports 10. The checks run before appendAll(), which changes the
    // number of items in `folders`.
    requireComplete(label + " documents", documents.items.size(), documents.reported);
    // The project reports one total for its sub-projects and documents together.
    requireComplete(label, folders.items.size() + documents.items.size(), folders.reported);
    appendAll(folders.items, documents.items);
    return std::move(folders.items);
}

// Items refused here appear in the debug log alone; unlike those with an unusable name, they are
// not added to leftOut.
bool QNRemoteTree::isSkipped(const CofferListing::Item& doc) const {
    if (doc.name() == ".DS_Store") {
        QNLogger::debug([&] { return "Skipping remote file: " + std::string(doc.name()); });
        return true;
    }
    // One sign is enough: an item with a deletion time is skipped whatever its status says.
    if (doc.deletedAt() || isWord(doc.status(), "trashed") || isWord(doc.status(), "deleted")) {
        QNLogger::debug([&] {
            return "Skipping trashed item: " + std::string(doc.name()) +
                   " (status: " + std::string(doc.status()) +
                   ", deletedAt: " + std::string(doc.deletedAt().value_or("nil")) + ")";
        });
        return true;
    }
    // Catches an item that the listing still shows as live although its id was noted as trashed
    // within the window.
    if (recentlyTrashed_->isRecentlyTrashed(doc.id(), kRecentlyTrashedWindowSeconds)) {
        QNLogger::debug([&] {
            return "Skipping recently trashed item: " + std::string(doc.name()) +
                   " (trashed within last 30 seconds)";
        });
        return true;
    }
    return false;
}

void QNRemoteTree::reportLeftOut(const CofferListing::Item& doc, const std::string& parentPath) {
    const std::string name(doc.name());
    // keep() calls this only for names that isUsableName() refused, so one within the length limit
    // is empty, "." or "..", or contains a slash or a NUL.
    const std::string reason = name.size() > kMaxNameBytes
                                   ? "its name is longer than a file name may be (" +
                                         std::to_string(name.size()) + " bytes)"
                                   : "its name cannot be a file name";
    // The name and the place come from the cloud: a hostile one may be
    // megabytes long.
    const std::string line = "Leaving out remote item " + bounded(doc.id()) + " in '" +
                             (parentPath.empty() ? "/" : bounded(parentPath)) + "': " + reason +
                             " (\"" + bounded(name) + "\")";
    bool first;
    {
        std::lock_guard lock(reportedMutex_);
        // Each pair of id and bounded name warns once and goes to the debug log afterwards, so an
        // item left out in every cycle does not repeat its warning. The lock is needed because
        // several lanes may report at the same time.
        first = reported_.emplace(std::string(doc.id()), bounded(name)).second;
    }
    if (first)
        QNLogger::warning(line);
    else
        QNLogger::debug(line);
}

CofferListing QNRemoteTree::keep(const CofferListing& docs, const std::string& parentPath,
                                 std::vector<std::string>& leftOut) {
    CofferListing kept;
    // The text room is an estimate made ahead: 10 items under a 6-byte parent path add 10 * (6 +
    // 2) = 80 bytes to the size of the existing texts.
    kept.reserve(docs.size(), docs.textBytes() + docs.size() * (parentPath.size() + 2));
    std::string path;
    for (size_t i = 0; i < docs.size(); ++i) {
        const auto doc = docs.item(i);
        // Checked before the name, so a trashed item with an unusable name is neither warned about
        // nor added to leftOut.
        if (isSkipped(doc))
            continue;
        buildFullPath(path, parentPath, doc.name());
        if (!isUsableName(doc.name())) {
            reportLeftOut(doc, parentPath);
            leftOut.push_back(path);
            continue;
        }
        CofferListing::Fields fields = doc.fields();
        fields.fullPath = path;
        kept.append(fields);
    }
    return kept;
}

QNRemoteTree::Flattened QNRemoteTree::flattenRemoteStructure(const CofferListing& docs,
                                                             const std::string& parentPath,
                                                             const std::stop_token& stop) {
    // A stop raises nothing here: folders not read by then end up in failedFolders, so a caller
    // has to look at that list before it treats the tree as complete.
    Flattened result;
    CofferListing top = keep(docs, parentPath, result.leftOut);
    Walk walk(*this, stop);
    walk.readFoldersOf(top);
    walk.waitAll();
    walk.emitInto(top, result);
    return result;
}

std::optional<QNRemoteTree::Fetched> QNRemoteTree::fetchFolder(const std::string& id,
                                                               const std::string& name,
                                                               const std::string& path,
                                                               const std::stop_token& stop) {
    QNLogger::debug([&] { return "Fetching contents for folder: " + path; });
    // Each attempt reads the folder from the start and fills a new result, so a failed one leaves
    // no partial items or duplicate leftOut paths behind.
    for (int attempt = 1; attempt <= kFolderAttempts; ++attempt) {
        try {
            const CofferListing contents = fetchAllRemoteDocs(id, stop);
            QNLogger::debug([&] {
                return "Successfully fetched " + std::to_string(contents.size()) +
                       " items from folder: " + path;
            });
            Fetched result;
            result.kept = keep(contents, path, result.leftOut);
            return result;
        } catch (const std::exception& error) {
            const std::string description = describe(error);
            if (attempt < kFolderAttempts) {
                QNLogger::warning("Failed to fetch contents for folder '" + name + "' (attempt " +
                                  std::to_string(attempt) + "/" + std::to_string(kFolderAttempts) +
                                  "): " + description + ". Retrying...");
                // The wait grows with the attempt number: 1 second after the first failure, 2
                // after the second if another attempt remains. The last failure is not followed by
                // a wait.
                sleeper_(std::chrono::seconds(attempt), stop);
                continue;
            }
            QNLogger::error("CRITICAL: Failed to fetch contents for folder '" + name + "' after " +
                            std::to_string(kFolderAttempts) + " attempts: " + description +
                            ". Nothing is planned until it can be read.");
        }
    }
    // No value, as opposed to an empty listing, which would say that the folder holds nothing.
    return std::nullopt;
}

bool QNRemoteTree::isFolder(const CofferListing::Item& doc) {
    return isWord(doc.objectType(), "project");
}

std::string QNRemoteTree::fullPath(std::string_view parentPath, std::string_view name) {
    if (parentPath.empty())
        return "/" + std::string(name);
    std::string path;
    buildFullPath(path, parentPath, name);
    return path;
}

bool QNRemoteTree::isUsableName(std::string_view name) {
    // The limit counts bytes, so a name in a multi-byte script reaches it with fewer characters.
    // The explicit length 2 keeps the NUL in the search set; without it the literal would end
    // after the slash. A name such as "..." passes.
    return !name.empty() && name.size() <= kMaxNameBytes && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}
