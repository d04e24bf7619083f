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

std::optional<CofferDocument> findFirst(QNAPIServiceProtocol& api,
                                        const std::optional<std::string>& parentId,
                                        const std::function<bool(const CofferDocument&)>& wanted,
                                        const std::stop_token& stop) {
    for (int64_t offset = 0;;) {
        QNListingPage listed = page(api, parentId, offset, stop);
        for (auto& doc : listed.documents)
            if (wanted(doc))
                return std::move(doc);
        const auto count = static_cast<int64_t>(listed.documents.size());
        offset += count;
        if (count < kPageSize || offset >= listed.total)
            return std::nullopt;
    }
}

bool matchesName(const CofferDocument& doc, const std::string& name) {
    return !doc.deletedAt && qn::canonicallyEqual(doc.name, name);
}

bool isLiveProjectNamed(const CofferDocument& doc, const std::string& name) {
    return isProject(doc) && matchesName(doc, name);
}

}  // namespace qn::cloud_listing
