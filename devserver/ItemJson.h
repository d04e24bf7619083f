#pragma once

#include <nlohmann/json.hpp>

#include "ItemStore.h"

namespace qn::devserver {

inline constexpr const char* kTenantId = "devserver";

// The service's JSON form of a document or project: "id", "userId",
// "tenantId", "createdAt"/"updatedAt" (RFC 3339 with milliseconds),
// "deletedAt" while trashed, "name" (and "title" for a project), "tags",
// "status", "sharedWith", "cofferType", "fileSize", "objectType", "parentId"
// below the top level, and for a document with content "md5" and "objectKey".
nlohmann::json itemJson(const Item& item);

}  // namespace qn::devserver
