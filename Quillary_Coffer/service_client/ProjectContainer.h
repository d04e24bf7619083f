#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/model/CofferDocument.h"
#include "core/model/CofferListing.h"
#include "platform/Clock.h"

// The body of "api/coffer/projects/<id>": the project's children (its
// sub-projects) and documents, each given either as objects or as ids. Only
// read, never written. A plain value.
struct ProjectContainer {
    std::string id;
    std::optional<int64_t> total;
    std::optional<std::vector<CofferDocument>> childrenObjects;  // "children" as objects
    std::optional<std::vector<CofferDocument>> documentObjects;  // "documents" as objects
    std::optional<std::vector<std::string>> childrenIds;         // "children" as ids
    std::optional<std::vector<std::string>> documentIds;         // "documents" as ids

    // Raises JsonDecodingError when "id" is not text or "total" is present and
    // not an integer. "children" and "documents" never fail the body: a list
    // that reads neither as documents nor as ids leaves both fields absent.
    static ProjectContainer fromJson(const nlohmann::json& json);
};

// The same body as a listing of the project's sub-projects reads it: "id"
// and "total" as ProjectContainer reads them, the children held compactly
// (CofferListing), and "documents" not read at all (it never fails the body,
// and the project's documents come from the documents listing). Read
// straight from the body when it has the usual shape, else through
// ProjectContainer; raises as that does.
struct ProjectChildren {
    std::optional<int64_t> total;
    std::optional<CofferListing> childrenObjects;
    std::optional<std::vector<std::string>> childrenIds;

    static ProjectChildren fromBody(std::string_view body);
};

// The folder document that stands for the sub-project `childId`, made from
// that sub-project's own body: its "title", and its "userId", "tenantId",
// "createdAt", "updatedAt" and "status" when present (times missing from the
// body are `now`). Raises JsonDecodingError when the body is not an object
// or has no text "title".
CofferDocument folderDocumentFromProjectBody(const std::string& childId, const nlohmann::json& body,
                                             qn::TimePoint now);
