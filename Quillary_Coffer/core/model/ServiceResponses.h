#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/model/CofferDocument.h"
#include "core/model/CofferListing.h"

// The fixed shapes of the service's JSON bodies. Keys match exactly; extra
// keys are ignored. fromJson raises JsonDecodingError for the first field
// that fails: a required field missing, null or of another type, or an
// optional field present with another type.

// One page of a listing.
struct QNCofferListResponse {
    std::vector<CofferDocument> data;  // "data"; one bad element fails the page
    int64_t total = 0;                 // "total": items across all pages

    static QNCofferListResponse fromJson(const nlohmann::json& json);
    nlohmann::ordered_json toJson() const;
};

// One page of a listing in the compact form (CofferListing): the documents
// and total QNCofferListResponse reads, with the fields a listing keeps. Read
// straight from the body when it has the usual shape, else through
// QNCofferListResponse; raises as that does.
struct QNCofferListItems {
    CofferListing data;
    int64_t total = 0;

    static QNCofferListItems fromBody(std::string_view body);
};

struct QNStorage {
    int64_t total = 0;  // "total": bytes in use
};

struct QNUsage {
    QNStorage storage;  // "storage"
};

struct QNPlan {
    std::optional<int64_t> storageLimit;  // "storageLimit": the quota in bytes
};

// The storage-usage body.
struct QNUsageResponse {
    QNUsage usage;               // "usage"
    std::optional<QNPlan> plan;  // "plan"

    static QNUsageResponse fromJson(const nlohmann::json& json);
};

// The presigned address from which a document's content is fetched.
struct PresignedURLResponse {
    std::string downloadUrl;  // "downloadUrl"

    static PresignedURLResponse fromJson(const nlohmann::json& json);
};

// The body of a token refresh.
struct TokenAPIResponse {
    std::string accessToken;   // "access_token"
    std::string refreshToken;  // "refresh_token"

    static TokenAPIResponse fromJson(const nlohmann::json& json);
};
