// Operations on one document or project of the cloud tree.
#include "core/logging/QNLogger.h"
#include "platform/Dates.h"
#include "service_client/QNAPIService.h"
#include "service_client/ServicePaths.h"

using nlohmann::json;
namespace paths = qn::service_paths;

namespace {

// Called once per operation, before the retries start: all attempts of one call share the address,
// while executeRequest reads the headers again for each attempt. A changed "BackendURL" therefore
// takes effect with the next operation, not in the middle of one.
std::string documentAddress(const QNAPIService& service, const std::string& documentId) {
    return service.baseURL() + paths::documentPath(documentId);
}

std::string projectAddress(const QNAPIService& service, const std::string& projectId) {
    return service.baseURL() + paths::projectPath(projectId);
}

// A parent that the move sends as JSON null when absent (the top level).
json parentOrNull(const std::optional<std::string>& parentId) {
    // Both branches are wrapped in json because the conditional needs one common type. An id "p1"
    // gives the JSON string "p1" and nullopt gives null; an empty text is still a text and goes
    // out as "".
    return parentId ? json(*parentId) : json(nullptr);
}

// "modifiedAt": UTC, whole seconds, a trailing "Z".
std::string modifiedAt(qn::TimePoint t) {
    // Used for creating and updating alike, so both send one format. Two changes within the same
    // second can go out with the same text.
    return qn::dates::formatIso8601(t);
}

}  // namespace

CofferDocument QNAPIService::getDocumentDetails(const std::string& documentId,
                                                std::stop_token stop) {
    QNLogger::debug([&] { return ">> API CALL: getDocumentDetails called for ID: " + documentId; });
    return performRequestAndDecode<CofferDocument>(
        documentAddress(*this, documentId), HTTPMethod::GET, json::object(), true, std::move(stop));
}

// Ends normally only once the back end has accepted the deletion; a failure left after the retries
// passes to the caller as an exception.
void QNAPIService::deleteDocument(const std::string& documentId, std::stop_token stop) {
    performRequestWithoutBody(documentAddress(*this, documentId), HTTPMethod::DELETE,
                              json::object(), std::move(stop));
    // Reached only after a successful deletion, which can change the storage figures. The check
    // gets no stop token, so the caller's token covers the deletion alone.
    checkStorageUsageAndNotify();
}

// Serves both directions: true sends {"trashed": true} and false sends {"trashed": false}, which
// takes the document out of the trash again. Unlike deleteDocument, it starts no storage check.
CofferDocument QNAPIService::trashDocument(const std::string& documentId, bool trashed,
                                           std::stop_token stop) {
    return performRequestAndDecode<CofferDocument>(documentAddress(*this, documentId),
                                                   HTTPMethod::PATCH, json{{"trashed", trashed}},
                                                   true, std::move(stop));
}

// The body holds the name alone, so the request says nothing about the parent or the modification
// date; updateDocument sends those together with the name.
CofferDocument QNAPIService::renameDocument(const std::string& documentId,
                                            const std::string& newName, std::stop_token stop) {
    return performRequestAndDecode<CofferDocument>(documentAddress(*this, documentId),
                                                   HTTPMethod::PATCH, json{{"name", newName}}, true,
                                                   std::move(stop));
}

CofferDocument QNAPIService::moveDocument(const std::string& documentId,
                                          const std::optional<std::string>& newParentId,
                                          std::stop_token stop) {
    // The key "parentId" is present in every move. Without a new parent the body is {"parentId":
    // null}, an explicit request for the top level; leaving the key out would ask for no move.
    return performRequestAndDecode<CofferDocument>(
        documentAddress(*this, documentId), HTTPMethod::PATCH,
        json{{"parentId", parentOrNull(newParentId)}}, true, std::move(stop));
}

CofferDocument QNAPIService::updateDocument(const std::string& documentId, const std::string& name,
                                            qn::TimePoint modifiedDate,
                                            const std::optional<std::string>& parentId,
                                            std::stop_token stop) {
    json body = {{"name", name}, {"modifiedAt", modifiedAt(modifiedDate)}};
    // An absent parent is left out here rather than sent as null, so nullopt means "no statement
    // about the parent". Moving a document to the top level needs moveDocument.
    if (parentId)
        body["parentId"] = *parentId;
    return performRequestAndDecode<CofferDocument>(documentAddress(*this, documentId),
                                                   HTTPMethod::PATCH, body, true, std::move(stop));
}

CofferDocument QNAPIService::createDocument(const std::string& name, const std::string& /*hash*/,
                                            qn::TimePoint modifiedDate,
                                            const std::optional<std::string>& parentId,
                                            std::stop_token stop) {
    // Each inner pair starts with a text, which makes the JSON library build an object from the
    // outer list. json::array() states an empty list explicitly, sent as [].
    json body = {{"name", name},
                 {"tags", json::array()},
                 {"cofferType", "private"},
                 {"modifiedAt", modifiedAt(modifiedDate)}};
    // Without a parent the key is missing from the body, as in updateDocument; moveDocument is the
    // one that sends null.
    if (parentId)
        body["parentId"] = *parentId;
    return performRequestAndDecode<CofferDocument>(baseURL() + paths::kDocumentsPath,
                                                   HTTPMethod::POST, body, true, std::move(stop));
}

// A project carries its name as "title", where a document uses "name". The answer is still decoded
// as a CofferDocument, so callers handle folders and documents through one type.
CofferDocument QNAPIService::createProject(const std::string& title,
                                           const std::optional<std::string>& description,
                                           const std::optional<std::string>& parentId,
                                           std::stop_token stop) {
    // The double braces matter: the inner pair becomes a member of an object. With single braces
    // the library would build the array ["title", ...] instead, and the assignments by key below
    // would fail.
    json body = {{"title", title}};
    // Absent and empty differ: nullopt leaves the key out, while an empty description is sent as
    // "".
    if (description)
        body["description"] = *description;
    if (parentId)
        body["parentId"] = *parentId;
    return performRequestAndDecode<CofferDocument>(baseURL() + paths::kProjectsPath,
                                                   HTTPMethod::POST, body, true, std::move(stop));
}

CofferDocument QNAPIService::moveProject(const std::string& projectId,
                                         const std::optional<std::string>& newParentId,
                                         std::stop_token stop) {
    // "root" is wording for the log only; the request itself carries null for an absent parent.
    QNLogger::debug([&] {
        return ">> API CALL: moveProject " + projectId +
               " to parent: " + newParentId.value_or("root");
    });
    return performRequestAndDecode<CofferDocument>(
        projectAddress(*this, projectId), HTTPMethod::PATCH,
        json{{"parentId", parentOrNull(newParentId)}}, true, std::move(stop));
}

CofferDocument QNAPIService::trashProject(const std::string& projectId, bool trashed,
                                          std::stop_token stop) {
    QNLogger::debug([&] {
        return ">> API CALL: trashProject " + projectId +
               ", trashed: " + (trashed ? "true" : "false");
    });
    return performRequestAndDecode<CofferDocument>(projectAddress(*this, projectId),
                                                   HTTPMethod::PATCH, json{{"trashed", trashed}},
                                                   true, std::move(stop));
}

// Sends "title", not the "name" of renameDocument; the two bodies are not interchangeable.
CofferDocument QNAPIService::renameProject(const std::string& projectId,
                                           const std::string& newTitle, std::stop_token stop) {
    QNLogger::debug([&] { return ">> API CALL: renameProject " + projectId + " to: " + newTitle; });
    return performRequestAndDecode<CofferDocument>(projectAddress(*this, projectId),
                                                   HTTPMethod::PATCH, json{{"title", newTitle}},
                                                   true, std::move(stop));
}

void QNAPIService::deleteProject(const std::string& projectId, std::stop_token stop) {
    QNLogger::debug([&] { return ">> API CALL: deleteProject " + projectId; });
    performRequestWithoutBody(projectAddress(*this, projectId), HTTPMethod::DELETE, json::object(),
                              std::move(stop));
    // As with documents, a failed deletion throws before this point and starts no check.
    checkStorageUsageAndNotify();
}
