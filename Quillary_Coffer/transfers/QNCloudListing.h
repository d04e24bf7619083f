#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/CofferDocument.h"
#include "service_client/QNAPIServiceProtocol.h"

// Reading the children of a cloud folder by name. Any thread.
namespace qn::cloud_listing {

inline constexpr int64_t kPageSize = 100;

// One page of the children of the project `parentId`, or of the store's top
// level (type "private") without one. Raises the service's error.
QNListingPage page(QNAPIServiceProtocol& api, const std::optional<std::string>& parentId,
                   int64_t offset, const std::stop_token& stop);

// The first child of the project `parentId` (or of the top level) that
// `wanted` accepts, reading page after page until one is found or the
// listing ends. Raises the service's error.
std::optional<CofferDocument> findFirst(QNAPIServiceProtocol& api,
                                        const std::optional<std::string>& parentId,
                                        const std::function<bool(const CofferDocument&)>& wanted,
                                        const std::stop_token& stop);

// Everything the project `projectId` holds directly: its sub-projects and its
// documents, each list read to its end. Raises the service's error.
struct QNProjectChildren {
    std::vector<CofferDocument> folders;
    std::vector<CofferDocument> documents;
};
QNProjectChildren readChildren(QNAPIServiceProtocol& api, const std::string& projectId,
                               const std::stop_token& stop);

// Not in the trash, and named `name` (exact, under canonical equivalence).
bool matchesName(const CofferDocument& doc, const std::string& name);
// The same, and a project.
bool isLiveProjectNamed(const CofferDocument& doc, const std::string& name);

}  // namespace qn::cloud_listing
