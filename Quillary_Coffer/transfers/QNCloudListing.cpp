#include "transfers/QNCloudListing.h"

#include "platform/Unicode.h"
#include "transfers/QNRecordUpdates.h"

namespace qn::cloud_listing {

namespace {

using PageFetch = std::function<QNListingPage(int64_t offset)>;

// Reads one list page after page on its own offset until `wanted` accepts an
// item or an empty or short page ends the list. The reported totals never end
// the reading: a total too small would leave the rest unread.
std::optional<CofferDocument> firstIn(const PageFetch& fetch,
                                      const std::function<bool(const CofferDocument&)>& wanted) {
    for (int64_t offset = 0;;) {
        QNListingPage listed = fetch(offset);
        for (auto& doc : listed.documents)
            if (wanted(doc))
                return std::move(doc);
        const auto count = static_cast<int64_t>(listed.documents.size());
        if (count < kPageSize)
            return std::nullopt;
        offset += count;
    }
}

}  // namespace

QNListingPage page(QNAPIServiceProtocol& api, const std::optional<std::string>& parentId,
                   int64_t offset, const std::stop_token& stop) {
    if (parentId)
        return api.fetchProjectContents(*parentId, offset, kPageSize, stop);
    return api.fetchCofferDocuments("private", offset, kPageSize, stop);
}

std::optional<CofferDocument> findFirst(QNAPIServiceProtocol& api,
                                        const std::optional<std::string>& parentId,
                                        const std::function<bool(const CofferDocument&)>& wanted,
                                        const std::stop_token& stop) {
    if (!parentId) {
        // The top level is one list, projects and documents together.
        return firstIn(
            [&](int64_t offset) {
                return api.fetchCofferDocuments("private", offset, kPageSize, stop);
            },
            wanted);
    }
    // A project's sub-projects and its documents are two lists, each paged on
    // its own: one offset for both would skip documents behind the folders.
    if (auto folder = firstIn(
            [&](int64_t offset) {
                return api.fetchSubProjects(*parentId, offset, kPageSize, stop);
            },
            wanted))
        return folder;
    return firstIn(
        [&](int64_t offset) {
            return api.fetchDocumentsInParent(parentId, offset, kPageSize, stop);
        },
        wanted);
}

QNProjectChildren readChildren(QNAPIServiceProtocol& api, const std::string& projectId,
                               const std::stop_token& stop) {
    QNProjectChildren children;
    firstIn(
        [&](int64_t offset) { return api.fetchSubProjects(projectId, offset, kPageSize, stop); },
        [&](const CofferDocument& doc) {
            children.folders.push_back(doc);
            return false;
        });
    firstIn(
        [&](int64_t offset) {
            return api.fetchDocumentsInParent(projectId, offset, kPageSize, stop);
        },
        [&](const CofferDocument& doc) {
            children.documents.push_back(doc);
            return false;
        });
    return children;
}

bool matchesName(const CofferDocument& doc, const std::string& name) {
    return !doc.deletedAt && qn::canonicallyEqual(doc.name, name);
}

bool isLiveProjectNamed(const CofferDocument& doc, const std::string& name) {
    return isProject(doc) && matchesName(doc, name);
}

}  // namespace qn::cloud_listing
