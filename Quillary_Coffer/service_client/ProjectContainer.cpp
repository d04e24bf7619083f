/*
 * Reads project bodies in three forms: a full container, a compact listing of sub-projects, and a
 * folder document that stands for one sub-project. The listing tries a direct reader first and
 * falls back to the container's JSON route, so both give the same kind of result.
 */
#include "service_client/ProjectContainer.h"

#include "core/model/CofferListingJson.h"
#include "core/model/JsonDecoding.h"
#include "platform/Dates.h"

using nlohmann::json;

ProjectContainer ProjectContainer::fromJson(const json& body) {
    const JsonObjectReader reader(body);
    ProjectContainer container;
    container.id = reader.requiredString("id");
    container.total = reader.optionalInt64("total");
    readObjectsOrIds(reader, "children", container.childrenObjects, container.childrenIds);
    readObjectsOrIds(reader, "documents", container.documentObjects, container.documentIds);
    return container;
}

ProjectChildren ProjectChildren::fromBody(std::string_view body) {
    if (auto project = qn::listing_json::readProjectBody(body))
        return {project->total, std::move(project->children), std::move(project->childIds)};
    ProjectContainer container = ProjectContainer::fromJson(qn::json::parse(body));
    // Ids are moved across as they are, while child objects are converted to the compact form
    // below. The container's documents are dropped.
    ProjectChildren children{container.total, std::nullopt, std::move(container.childrenIds)};
    if (container.childrenObjects)
        children.childrenObjects = CofferListing(*container.childrenObjects);
    return children;
}

CofferDocument folderDocumentFromProjectBody(const std::string& childId, const json& body,
                                             qn::TimePoint now) {
    const JsonObjectReader reader(body);
    const std::string title = reader.requiredString("title");
    // Formatted once, so a body lacking both times gets identical "createdAt" and "updatedAt"
    // texts.
    const std::string nowText = qn::dates::formatIso8601(now);
    // Copies the body's value with its JSON type unchanged; whether it suits the field is decided
    // by CofferDocument::fromJson() at the end.
    const auto carried = [&](const char* key, const json& fallback) {
        const json* value = reader.member(key);
        return value != nullptr ? *value : fallback;
    };
    // nlohmann reads a braced list of pairs that each start with a string as an object, so every
    // entry here must keep that form.
    const json folder = {
        {"id", childId},
        {"userId", carried("userId", "")},
        {"tenantId", carried("tenantId", "")},
        {"createdAt", carried("createdAt", nowText)},
        {"updatedAt", carried("updatedAt", nowText)},
        {"title", title},
        {"status", carried("status", "ACTIVE")},
        {"objectType", "project"},
        {"fileSize", 0},
        {"cofferType", "tenant"},
        {"tags", json::array()},
    };
    return CofferDocument::fromJson(folder);
}
