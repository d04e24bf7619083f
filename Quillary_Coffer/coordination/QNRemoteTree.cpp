#include "coordination/QNRemoteTree.h"

#include <algorithm>
#include <cctype>

#include "coordination/BoundedTaskGroup.h"
#include "coordination/TextCase.h"
#include "core/logging/QNLogger.h"
#include "platform/QNError.h"
#include "platform/Tasks.h"

namespace {

using qn::coordination::lower;

using PageFetch = std::function<QNListingPage(int64_t offset)>;

struct WholeList {
    std::vector<CofferDocument> items;
    int64_t reported = 0;  // the largest total any page reported
};

// Reads one list on its own offset until an empty or a short page. The
// reported totals never end the reading: a total of 0 or one too small
// would otherwise cut the list short.
WholeList readWholeList(const std::string& label, const PageFetch& fetch) {
    QNLogger::info("Starting pagination for " + label);
    WholeList list;
    int64_t offset = 0;
    while (true) {
        QNListingPage page = fetch(offset);
        const auto count = static_cast<int64_t>(page.documents.size());
        QNLogger::info(" " + label + " - Page fetched: " + std::to_string(count) +
                       " items, Total reported: " + std::to_string(page.total) +
                       ", Accumulated so far: " + std::to_string(list.items.size()));
        list.reported = std::max(list.reported, page.total);
        if (count == 0) {
            QNLogger::info(" " + label + " - Empty page received, stopping pagination");
            break;
        }
        std::move(page.documents.begin(), page.documents.end(), std::back_inserter(list.items));
        offset += count;
        if (count < QNRemoteTree::kPageSize) {
            QNLogger::info(" " + label + " - Partial page (" + std::to_string(count) + " < " +
                           std::to_string(QNRemoteTree::kPageSize) + "), stopping pagination");
            break;
        }
        QNLogger::info(" " + label + " - More pages available, continuing... (offset now: " +
                       std::to_string(offset) + ")");
    }
    QNLogger::info(" " + label + " - Pagination complete: Fetched " +
                   std::to_string(list.items.size()) + " total items");
    return list;
}

std::string describe(const std::exception& error) {
    const auto* known = dynamic_cast<const QNError*>(&error);
    return known ? known->description() : error.what();
}

void requireComplete(const std::string& label, size_t gathered, int64_t reported) {
    if (static_cast<int64_t>(gathered) >= reported)
        return;
    const std::string message = "Incomplete listing of " + label + ": received " +
                                std::to_string(gathered) + " of " + std::to_string(reported) +
                                " items";
    QNLogger::error(message);
    throw QNError("Sync", -4, message);
}

}  // namespace

QNRemoteTree::QNRemoteTree(std::shared_ptr<QNAPIServiceProtocol> apiService,
                           std::shared_ptr<RecentlyTrashed> recentlyTrashed, Sleeper sleeper)
    : api_(std::move(apiService)),
      recentlyTrashed_(std::move(recentlyTrashed)),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper(qn::sleepFor)) {}

std::vector<CofferDocument> QNRemoteTree::fetchAllRemoteDocs(
    const std::optional<std::string>& projectId, const std::stop_token& stop) {
    if (!projectId) {
        WholeList root = readWholeList("ROOT", [&](int64_t offset) {
            return api_->fetchCofferDocuments("private", offset, kPageSize, stop);
        });
        requireComplete("ROOT", root.items.size(), root.reported);
        return std::move(root.items);
    }
    const std::string label = "Project(" + *projectId + ")";
    WholeList folders = readWholeList(label + " folders", [&](int64_t offset) {
        return api_->fetchSubProjects(*projectId, offset, kPageSize, stop);
    });
    WholeList documents = readWholeList(label + " documents", [&](int64_t offset) {
        return api_->fetchDocumentsInParent(*projectId, offset, kPageSize, stop);
    });
    requireComplete(label + " documents", documents.items.size(), documents.reported);
    // The project reports one total for its sub-projects and documents together.
    requireComplete(label, folders.items.size() + documents.items.size(), folders.reported);
    std::move(documents.items.begin(), documents.items.end(), std::back_inserter(folders.items));
    return std::move(folders.items);
}

std::optional<std::string> QNRemoteTree::skipReason(const CofferDocument& doc) const {
    if (doc.name == ".DS_Store")
        return "Skipping remote file: " + doc.name;
    const std::string status = lower(doc.status);
    if (doc.deletedAt || status == "trashed" || status == "deleted") {
        return "Skipping trashed item: " + doc.name + " (status: " + doc.status +
               ", deletedAt: " + doc.deletedAt.value_or("nil") + ")";
    }
    if (recentlyTrashed_->isRecentlyTrashed(doc.id, kRecentlyTrashedWindowSeconds)) {
        return "Skipping recently trashed item: " + doc.name + " (trashed within last 30 seconds)";
    }
    return std::nullopt;
}

void QNRemoteTree::reportLeftOut(const CofferDocument& doc, const std::string& parentPath) {
    const std::string reason = doc.name.size() > kMaxNameBytes
                                   ? "its name is longer than a file name may be (" +
                                         std::to_string(doc.name.size()) + " bytes)"
                                   : "its name cannot be a file name";
    const std::string line = "Leaving out remote item " + doc.id + " in '" +
                             (parentPath.empty() ? "/" : parentPath) + "': " + reason + " (\"" +
                             doc.name + "\")";
    bool first;
    {
        std::lock_guard lock(reportedMutex_);
        first = reported_.emplace(doc.id, doc.name).second;
    }
    if (first)
        QNLogger::warning(line);
    else
        QNLogger::debug(line);
}

std::vector<CofferDocument> QNRemoteTree::keep(std::vector<CofferDocument> docs,
                                               const std::string& parentPath,
                                               std::vector<std::string>& leftOut) {
    std::vector<CofferDocument> kept;
    for (CofferDocument& doc : docs) {
        if (const auto reason = skipReason(doc)) {
            QNLogger::debug(*reason);
            continue;
        }
        const std::string path = fullPath(parentPath, doc.name);
        if (!isUsableName(doc.name)) {
            reportLeftOut(doc, parentPath);
            leftOut.push_back(path);
            continue;
        }
        doc.fullPath = path;
        kept.push_back(std::move(doc));
    }
    return kept;
}

QNRemoteTree::Flattened QNRemoteTree::flattenRemoteStructure(
    const std::vector<CofferDocument>& docs, const std::string& parentPath,
    const std::stop_token& stop) {
    Flattened result;
    Listings listings;
    std::vector<CofferDocument> top = keep(docs, parentPath, result.leftOut);
    // Level by level, the folders of a level fetched side by side.
    std::vector<CofferDocument> level;
    std::copy_if(top.begin(), top.end(), std::back_inserter(level), isFolder);
    while (!level.empty()) {
        std::vector<std::optional<Fetched>> fetched(level.size());
        {
            BoundedTaskGroup group(stop);
            for (size_t i = 0; i < level.size(); ++i) {
                group.spawn(kFolderFetches, [this, &level, &fetched, i](std::stop_token lane) {
                    fetched[i] = fetchFolder(level[i], lane);
                });
            }
        }
        std::vector<CofferDocument> next;
        for (size_t i = 0; i < level.size(); ++i) {
            if (!fetched[i]) {
                listings.emplace(level[i].id, std::nullopt);
                continue;
            }
            auto& [kept, leftOut] = *fetched[i];
            std::move(leftOut.begin(), leftOut.end(), std::back_inserter(result.leftOut));
            std::copy_if(kept.begin(), kept.end(), std::back_inserter(next), isFolder);
            listings.emplace(level[i].id, std::move(kept));
        }
        level = std::move(next);
    }
    emit(top, listings, result);
    return result;
}

void QNRemoteTree::emit(std::vector<CofferDocument>& kept, Listings& listings, Flattened& result) {
    for (CofferDocument& doc : kept) {
        const bool folder = isFolder(doc);
        const std::string id = doc.id;
        const std::string path = *doc.fullPath;
        result.documents.push_back(std::move(doc));  // each listing is emitted once
        if (!folder)
            continue;
        auto& contents = listings.at(id);
        if (contents)
            emit(*contents, listings, result);
        else
            result.failedFolders.push_back(path);
    }
    kept.clear();
}

std::optional<QNRemoteTree::Fetched> QNRemoteTree::fetchFolder(const CofferDocument& folder,
                                                               const std::stop_token& stop) {
    const std::string& path = *folder.fullPath;
    QNLogger::info("Fetching contents for folder: " + path);
    for (int attempt = 1; attempt <= kFolderAttempts; ++attempt) {
        try {
            auto contents = fetchAllRemoteDocs(folder.id, stop);
            QNLogger::info("Successfully fetched " + std::to_string(contents.size()) +
                           " items from folder: " + path);
            Fetched result;
            result.kept = keep(std::move(contents), path, result.leftOut);
            return result;
        } catch (const std::exception& error) {
            const std::string description = describe(error);
            if (attempt < kFolderAttempts) {
                QNLogger::warning("Failed to fetch contents for folder '" + folder.name +
                                  "' (attempt " + std::to_string(attempt) + "/" +
                                  std::to_string(kFolderAttempts) + "): " + description +
                                  ". Retrying...");
                sleeper_(std::chrono::seconds(attempt), stop);
                continue;
            }
            QNLogger::error("CRITICAL: Failed to fetch contents for folder '" + folder.name +
                            "' after " + std::to_string(kFolderAttempts) +
                            " attempts: " + description + ". Folder will be empty!");
        }
    }
    return std::nullopt;
}

bool QNRemoteTree::isFolder(const CofferDocument& doc) {
    return lower(doc.objectType) == "project";
}

std::string QNRemoteTree::fullPath(const std::string& parentPath, const std::string& name) {
    if (parentPath.empty())
        return "/" + name;
    const bool trailing = parentPath.back() == '/';
    return parentPath.substr(0, parentPath.size() - (trailing ? 1 : 0)) + "/" + name;
}

bool QNRemoteTree::isUsableName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxNameBytes && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}
