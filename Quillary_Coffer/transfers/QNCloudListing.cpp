#include "transfers/QNCloudListing.h"

#include "platform/Unicode.h"
#include "transfers/QNRecordUpdates.h"

namespace qn::cloud_listing {

QNListingPage page(QNAPIServiceProtocol& api, const std::optional<std::string>& parentId,
                   int64_t offset, const std::stop_token& stop) {
    if (parentId)
        return api.fetchProjectContents(*parentId, offset, kPageSize, stop);
    return api.fetchCofferDocuments("private", offset, kPageSize, stop);
}

bool matchesName(const CofferDocument& doc, const std::string& name) {
    return !doc.deletedAt && qn::canonicallyEqual(doc.name, name);
}

bool isLiveProjectNamed(const CofferDocument& doc, const std::string& name) {
    return isProject(doc) && matchesName(doc, name);
}

}  // namespace qn::cloud_listing
