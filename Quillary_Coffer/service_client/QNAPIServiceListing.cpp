// Reading the cloud tree one page at a time.
#include <algorithm>
#include <exception>
#include <mutex>

#include "core/logging/QNLogger.h"
#include "core/model/JsonDecoding.h"
#include "core/model/ServiceResponses.h"
#include "service_client/ProjectContainer.h"
#include "service_client/QNAPIService.h"
#include "service_client/ServicePaths.h"

using nlohmann::json;
using qn::service_paths::projectPath;
using qn::service_paths::withQuery;
using QueryItems = std::vector<std::pair<std::string, std::string>>;

namespace {

// Sub-projects resolved at once for one page: enough to overlap the requests
// without a thread per child of a large project.
constexpr size_t kMaxChildFetches = 8;

// The ids of a page's items as a bracketed list of quoted texts.
std::string idList(const std::vector<CofferDocument>& documents) {
    // The separator precedes every item but the first: ids a and b give ["a", "b"], and an empty
    // page gives []. The ids are not escaped, so the text suits the log, not a JSON reader.
    std::string out = "[";
    for (size_t i = 0; i < documents.size(); ++i)
        out += (i ? ", \"" : "\"") + documents[i].id + "\"";
    return out + "]";
}

// Gives the same text for the compact form of a page, so the templates below can log either form
// with one call.
std::string idList(const CofferListing& listing) {
    std::string out = "[";
    for (size_t i = 0; i < listing.size(); ++i)
        out += (i ? ", \"" : "\"") + std::string(listing.item(i).id()) + "\"";
    return out + "]";
}

// Hands the address back unchanged when it can be used. Otherwise it throws before any request is
// made, and outside the retry loop, so a malformed address is reported at once and never retried.
std::string requireFormable(std::string url, const std::string& failure) {
    if (!qn::service_paths::isFormable(url))
        throw QNError("QNAPIService", -1, failure);
    return url;
}

// A decoded body as the page it is returned as.
QNListingPage pageOf(QNCofferListResponse response) {
    // `total` is taken from the body and may exceed the number of items moved into this page.
    return {std::move(response.data), response.total};
}

QNListingItems pageOf(QNCofferListItems response) {
    return response;
}

// Together with the overload below, this lets one template read the items of either page form. It
// returns a reference into the page, so the page must outlive its use.
const std::vector<CofferDocument>& itemsOf(const QNListingPage& page) {
    return page.documents;
}

const CofferListing& itemsOf(const QNListingItems& page) {
    return page.data;
}

// Takes the documents by value and moves them out, so a temporary result is added without copying
// its texts.
void appendAll(QNListingPage& page, std::vector<CofferDocument> documents) {
    std::move(documents.begin(), documents.end(), std::back_inserter(page.documents));
}

void appendAll(QNListingItems& page, const std::vector<CofferDocument>& documents) {
    for (const auto& doc : documents)
        page.data.push_back(doc);
}

// Adds children that arrived in the compact form field by field, without building a CofferDocument
// for each. The type of the decoded children selects this overload or the one above.
void appendAll(QNListingItems& page, const CofferListing& listing) {
    for (size_t i = 0; i < listing.size(); ++i)
        page.data.append(listing.item(i).fields());
}

}  // namespace

// The order is address, request, conversion, log. `Response` selects the pageOf overload, whose
// result must convert to `Page`, so a mismatched pair of types fails to compile.
template <class Page, class Response>
Page QNAPIService::rootPage(const std::string& cofferType, int64_t offset, int64_t limit,
                            std::stop_token stop) {
    QNLogger::debug([&] {
        return ">> API CALL: fetchCofferDocuments (ROOT). Offset: " + std::to_string(offset) +
               ", Limit: " + std::to_string(limit);
    });
    const std::string url = requireFormable(
        withQuery(baseURL() + "/api/coffer", QueryItems{{"cofferType", cofferType},
                                                        {"offset", std::to_string(offset)},
                                                        {"limit", std::to_string(limit)}}),
        "Invalid URL");
    Page page = pageOf(performRequestAndDecode<Response>(url, HTTPMethod::GET, json::object(), true,
                                                         std::move(stop)));
    QNLogger::debug([&] {
        return ">> ROOT FETCH RESULT: Found " + std::to_string(itemsOf(page).size()) +
               " items. IDs: " + idList(itemsOf(page));
    });
    return page;
}

template <class Page, class Response>
Page QNAPIService::documentsPage(const std::optional<std::string>& parentId, int64_t offset,
                                 int64_t limit, std::stop_token stop) {
    const std::string label = parentId ? "Parent(" + *parentId + ")" : "ROOT";
    QNLogger::debug([&] {
        return ">> API CALL: fetchDocumentsInParent for " + label +
               ". Offset: " + std::to_string(offset) + ", Limit: " + std::to_string(limit);
    });
    QueryItems query{{"offset", std::to_string(offset)}, {"limit", std::to_string(limit)}};
    // An absent and an empty parent lead to the same request, one without "parentId". Only the log
    // label tells them apart: "ROOT" against "Parent()".
    if (parentId && !parentId->empty())
        query.emplace_back("parentId", *parentId);
    const std::string url =
        requireFormable(withQuery(baseURL() + qn::service_paths::kDocumentsPath, query),
                        "Invalid documents URL for parent: " + parentId.value_or("root"));
    Page page = pageOf(performRequestAndDecode<Response>(url, HTTPMethod::GET, json::object(), true,
                                                         std::move(stop)));
    QNLogger::debug([&] {
        return ">> " + label + " FETCH RESULT: Found " + std::to_string(itemsOf(page).size()) +
               " items. IDs: " + idList(itemsOf(page));
    });
    return page;
}

template <class Page, class Body>
Page QNAPIService::subProjectsPage(const std::string& projectId, int64_t offset, int64_t limit,
                                   std::stop_token stop) {
    // Offset and limit go to the project's own address, whose answer contains the children.
    const std::string url = requireFormable(
        withQuery(baseURL() + projectPath(projectId),
                  QueryItems{{"offset", std::to_string(offset)}, {"limit", std::to_string(limit)}}),
        "Invalid project contents URL");
    // The body is fetched as bytes and decoded after the retries have ended, so decoding never
    // repeats a request. `stop` is copied, not moved, because resolving the children below still
    // needs it.
    const Body container = qn::json::decode<Body>(
        performRequestAndReturnData(url, HTTPMethod::GET, json::object(), stop));

    Page page;
    // A body without a total counts as 0. The value is not adjusted to the number of children
    // added below.
    page.total = container.total.value_or(0);
    // Children may come as whole objects, as bare ids, as both or as neither. Objects are added
    // first, then resolved ids: 3 objects and 12 ids, one of them answered with 404, give 14
    // items. With neither, the page stays empty.
    if (container.childrenObjects) {
        QNLogger::debug([&] {
            return ">> Found " + std::to_string(container.childrenObjects->size()) +
                   " children/folders from project endpoint";
        });
        appendAll(page, *container.childrenObjects);
    }
    // The test for an empty list also keeps resolveChildFolders from creating an executor with
    // zero workers.
    if (container.childrenIds && !container.childrenIds->empty()) {
        QNLogger::debug([&] {
            return ">> Project " + projectId + " returned " +
                   std::to_string(container.childrenIds->size()) +
                   " children IDs requiring detail fetch";
        });
        // The base address is read once here and shared by all the child requests of this page.
        appendAll(page, resolveChildFolders(*container.childrenIds, baseURL(), stop));
    }
    return page;
}

QNListingPage QNAPIService::fetchCofferDocuments(const std::string& cofferType, int64_t offset,
                                                 int64_t limit, std::stop_token stop) {
    return rootPage<QNListingPage, QNCofferListResponse>(cofferType, offset, limit,
                                                         std::move(stop));
}

// Makes the same request as fetchCofferDocuments; only the form in which the items are decoded and
// returned differs.
QNListingItems QNAPIService::fetchCofferListing(const std::string& cofferType, int64_t offset,
                                                int64_t limit, std::stop_token stop) {
    return rootPage<QNListingItems, QNCofferListItems>(cofferType, offset, limit, std::move(stop));
}

QNListingPage QNAPIService::fetchDocumentsInParent(const std::optional<std::string>& parentId,
                                                   int64_t offset, int64_t limit,
                                                   std::stop_token stop) {
    return documentsPage<QNListingPage, QNCofferListResponse>(parentId, offset, limit,
                                                              std::move(stop));
}

QNListingItems QNAPIService::fetchDocumentListing(const std::optional<std::string>& parentId,
                                                  int64_t offset, int64_t limit,
                                                  std::stop_token stop) {
    return documentsPage<QNListingItems, QNCofferListItems>(parentId, offset, limit,
                                                            std::move(stop));
}

QNListingPage QNAPIService::fetchSubProjects(const std::string& projectId, int64_t offset,
                                             int64_t limit, std::stop_token stop) {
    return subProjectsPage<QNListingPage, ProjectContainer>(projectId, offset, limit,
                                                            std::move(stop));
}

QNListingItems QNAPIService::fetchSubProjectListing(const std::string& projectId, int64_t offset,
                                                    int64_t limit, std::stop_token stop) {
    return subProjectsPage<QNListingItems, ProjectChildren>(projectId, offset, limit,
                                                            std::move(stop));
}

// Joins two listings, folders first and then documents. Both get the same offset and limit, so the
// result can hold more than `limit` items: with a limit of 50, up to 50 from each when both
// listings keep to it.
QNListingPage QNAPIService::fetchProjectContents(const std::string& projectId, int64_t offset,
                                                 int64_t limit, std::stop_token stop) {
    QNLogger::debug([&] {
        return ">> API CALL: fetchProjectContents for ProjectID: " + projectId +
               ". Offset: " + std::to_string(offset) + ", Limit: " + std::to_string(limit);
    });
    QNListingPage page = fetchSubProjects(projectId, offset, limit, stop);
    // Must be counted before the documents are appended, since `page` then holds both kinds and
    // the total below needs the folders alone.
    const auto folders = static_cast<int64_t>(page.documents.size());

    // A failure here stops the caller: a page of folders only would make the
    // project's documents look deleted in the cloud.
    QNListingPage documents = fetchDocumentsInParent(projectId, offset, limit, stop);
    const size_t documentCount = documents.documents.size();
    std::move(documents.documents.begin(), documents.documents.end(),
              std::back_inserter(page.documents));
    // Replaces the total that came with the folder listing by the folders actually read plus the
    // documents' reported total: 3 folders and 120 documents give 123, even if this page holds
    // only 50 of the documents.
    page.total = folders + documents.total;
    QNLogger::debug([&] {
        return ">> Found " + std::to_string(documentCount) + " documents from documents endpoint";
    });
    QNLogger::debug([&] {
        return ">> Total items for project " + projectId + ": " +
               std::to_string(page.documents.size()) + " (" + std::to_string(folders) +
               " folders + " + std::to_string(documentCount) + " documents)";
    });
    return page;
}

std::optional<CofferDocument> QNAPIService::fetchChildFolder(const std::string& id,
                                                             const std::string& base,
                                                             const std::stop_token& stop) {
    try {
        const std::string body = performRequestAndReturnData(base + projectPath(id),
                                                             HTTPMethod::GET, json::object(), stop);
        // The id is passed in beside the parsed body, so the folder is built with the id that was
        // asked for.
        CofferDocument folder =
            folderDocumentFromProjectBody(id, qn::json::parse(body), deps_.clock->now());
        QNLogger::debug([&] {
            return ">> SUCCESS: ID " + id + " recovered as Project Folder: " + folder.name;
        });
        return folder;
    } catch (const QNError& error) {
        // Only 404 means "leave this child out". Any other failure, such as a 503 that outlasted
        // the retries, is thrown on: dropping the child then would pass off an incomplete listing
        // as complete.
        if (error.details().status != 404)
            throw;
        // Definitely not (or no longer) a project: left out.
        QNLogger::debug(">> FAILED: ID " + id + " could not be recovered as project.");
        return std::nullopt;
    }
}

// Requests the children in parallel and returns the folders found. The result may be shorter than
// `ids`, and its order is that in which the requests finish, so callers must not match the two by
// position.
std::vector<CofferDocument> QNAPIService::resolveChildFolders(const std::vector<std::string>& ids,
                                                              const std::string& base,
                                                              const std::stop_token& stop) {
    // These three are shared by the tasks and declared outside the block, so they outlive the
    // executor and its threads.
    std::mutex mutex;
    std::vector<CofferDocument> folders;
    std::exception_ptr failure;
    {
        // One worker per id up to the limit: 3 ids get 3 workers, while 20 ids get 8 and the rest
        // wait their turn.
        qn::WorkerExecutor fetches(std::min(ids.size(), kMaxChildFetches));
        std::vector<qn::TaskHandle> handles;
        for (const std::string& id : ids) {
            // The executor's own token is left unnamed and unused; the caller's `stop` is what
            // ends the retry waits inside a task.
            handles.push_back(fetches.submit([&, id](std::stop_token) {
                std::optional<CofferDocument> folder;
                try {
                    folder = fetchChildFolder(id, base, stop);
                } catch (const QNError&) {
                    // Keeps the failure that occurs first in time, not the first in the order of
                    // the ids. The exception is held here because it has to reach the calling
                    // thread, and the remaining tasks run on regardless.
                    std::lock_guard lock(mutex);
                    if (!failure)
                        failure = std::current_exception();
                    return;
                }
                // An empty result is a child answered with 404; it adds nothing and is no failure.
                if (folder) {
                    std::lock_guard lock(mutex);
                    folders.push_back(std::move(*folder));
                }
            }));
        }
        // Waits for every task, including after a failure, since each one writes to the locals
        // above by reference.
        for (const auto& handle : handles)
            handle.wait();
    }
    // Read without the lock, as no task is running any more. One failure discards all the folders:
    // with 10 ids, 9 successes and one 503 still throw, so the caller never receives a partial
    // list.
    if (failure)
        std::rethrow_exception(failure);
    return folders;
}
