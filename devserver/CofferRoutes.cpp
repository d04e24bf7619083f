// The REST contract of documents, projects, listings and usage.
#include "ApiError.h"
#include "HttpSupport.h"
#include "ItemJson.h"
#include "JsonFields.h"
#include "Services.h"

namespace qn::devserver {

namespace {

// "total" is taken from the page and not counted from "data", so the two can differ when paging
// cuts the list. Starting from an explicit array makes an empty page "[]" and not null.
nlohmann::json pageJson(const ListPage& page) {
    auto data = nlohmann::json::array();
    for (const auto& item : page.items)
        data.push_back(itemJson(item));
    return {{"data", data}, {"total", page.total}};
}

// The "uploadUrl" key is left out, not set to null, when the service issued none.
nlohmann::json issuedJson(const IssuedItem& issued) {
    auto j = itemJson(issued.item);
    if (issued.uploadUrl)
        j["uploadUrl"] = *issued.uploadUrl;
    return j;
}

// Children and documents are two lists with their own totals, and "total" is their sum: 3 children
// and 12 documents give 15, however many of them are on this page. The flag affects only the
// children, which become bare ids; documents are written in full either way.
nlohmann::json projectJson(const ProjectContents& contents, bool childrenAsIds) {
    auto j = itemJson(contents.project);
    auto children = nlohmann::json::array();
    for (const auto& child : contents.children.items) {
        // The id is wrapped so that both branches of the conditional have the JSON type.
        children.push_back(childrenAsIds ? nlohmann::json(child.id) : itemJson(child));
    }
    auto documents = nlohmann::json::array();
    for (const auto& doc : contents.documents.items)
        documents.push_back(itemJson(doc));
    j["children"] = children;
    j["documents"] = documents;
    j["total"] = contents.children.total + contents.documents.total;
    return j;
}

// An empty query value means "not given".
std::optional<std::string> nonEmptyQuery(const RequestContext& ctx, const char* key) {
    // A query ending in "parentId=" thus lists the same as one without the key.
    auto value = ctx.query(key);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

// Collects the fields of a PATCH body for both kinds of item; a field missing from the body stays
// unset. "parentId" has two levels of optional, so the service can tell a missing key from an
// explicit null. The name is read from `nameKey`, "name" for documents and "title" for projects,
// and "modifiedAt" is looked at for documents only.
ItemChanges readChanges(const nlohmann::json& body, const char* nameKey, bool document) {
    ItemChanges c;
    c.name = fields::text(body, nameKey);
    c.parentId = fields::nullableText(body, "parentId");
    c.trashed = fields::boolean(body, "trashed");
    if (document)
        c.modifiedAt = fields::time(body, "modifiedAt");
    return c;
}

using Listing = ListPage (CofferService::*)(const std::string& userId,
                                            const std::optional<std::string>& filter,
                                            int64_t offset, int64_t limit);

// A paged listing with one optional filter taken from the query.
void addListingRoute(Router& router, Services& s, const char* pattern, const char* filterKey,
                     Listing listing) {
    // The key and the member pointer are captured by value because this function returns long
    // before a request arrives. The key is still a bare pointer, so callers must pass text that
    // lives as long as the router, such as a literal.
    router.add("GET", pattern, [&s, filterKey, listing](RequestContext& ctx) {
        const auto user = requireUser(s, ctx);
        const auto paging = readPaging(ctx);
        const auto page =
            (s.coffer.*listing)(user, nonEmptyQuery(ctx, filterKey), paging.offset, paging.limit);
        http::sendJson(ctx.res, 200, pageJson(page));
    });
}

// The first two listings differ only in filter and service method and share one handler. A
// project's contents need their own, since they have an id in the path, no filter and two lists in
// the answer.
void addListingRoutes(Router& router, Services& s) {
    addListingRoute(router, s, "/api/coffer", "cofferType", &CofferService::listTopLevel);
    addListingRoute(router, s, "/api/coffer/documents", "parentId", &CofferService::listDocuments);
    router.add("GET", "/api/coffer/projects/{id}", [&s](RequestContext& ctx) {
        const auto user = requireUser(s, ctx);
        const auto paging = readPaging(ctx);
        // param(1) is the value of the first placeholder, here "{id}". A single offset and limit
        // are handed over for children and documents together.
        const auto contents =
            s.coffer.projectContents(user, ctx.param(1), paging.offset, paging.limit);
        // The flag is read on each request, so a change at run time shows in the next answer.
        http::sendJson(ctx.res, 200, projectJson(contents, s.runtime.projectChildrenAsIds));
    });
}

// Each handler establishes the user before it reads the body or calls the service, and passes that
// user on with the id, so the service can judge access.
void addDocumentRoutes(Router& router, Services& s) {
    router.add("POST", "/api/coffer/documents", [&s](RequestContext& ctx) {
        const auto user = requireUser(s, ctx);
        const auto body = ctx.jsonBody();
        NewDocument draft;
        draft.name = fields::requiredText(body, "name");
        // On creation a missing "parentId" and an explicit null mean the same, no parent, so the
        // two levels collapse into one. A PATCH keeps them apart.
        draft.parentId = fields::nullableText(body, "parentId").value_or(std::nullopt);
        draft.tags = fields::textList(body, "tags").value_or(std::vector<std::string>{});
        draft.cofferType = fields::text(body, "cofferType").value_or("private");
        draft.modifiedAt = fields::time(body, "modifiedAt");
        // The body carries only the document's description; the content goes to the "uploadUrl"
        // added here when the service issues one.
        http::sendJson(ctx.res, 201, issuedJson(s.coffer.createDocument(user, draft)));
    });
    router.add("GET", "/api/coffer/documents/{id}", [&s](RequestContext& ctx) {
        const auto user = requireUser(s, ctx);
        http::sendJson(ctx.res, 200, itemJson(s.coffer.getItem(user, ctx.param(1))));
    });
    router.add("PATCH", "/api/coffer/documents/{id}", [&s](RequestContext& ctx) {
        const auto user = requireUser(s, ctx);
        const auto changes = readChanges(ctx.jsonBody(), "name", true);
        // Written like the creation answer, because an update may bring an upload URL as well.
        http::sendJson(ctx.res, 200,
                       issuedJson(s.coffer.updateDocument(user, ctx.param(1), changes)));
    });
    router.add("DELETE", "/api/coffer/documents/{id}", [&s](RequestContext& ctx) {
        const auto user = requireUser(s, ctx);
        s.coffer.deleteDocument(user, ctx.param(1));
        // Set only after the deletion returned; an ApiError from the service leaves the handler
        // before this line.
        ctx.res.status = 204;
    });
    router.add("GET", "/api/coffer/documents/{id}/download", [&s](RequestContext& ctx) {
        const auto user = requireUser(s, ctx);
        // The link is returned as JSON for the client to fetch in a second request; this route
        // sends neither the content nor a redirect.
        http::sendJson(ctx.res, 200, {{"downloadUrl", s.coffer.downloadUrl(user, ctx.param(1))}});
    });
}

// Projects have no content of their own, so their answers use the plain item form without an
// upload URL.
void addProjectRoutes(Router& router, Services& s) {
    router.add("POST", "/api/coffer/projects", [&s](RequestContext& ctx) {
        const auto user = requireUser(s, ctx);
        const auto body = ctx.jsonBody();
        NewProject draft;
        draft.title = fields::requiredText(body, "title");
        // Stays unset when missing, unlike the type below, which falls back to "private".
        draft.description = fields::text(body, "description");
        draft.parentId = fields::nullableText(body, "parentId").value_or(std::nullopt);
        draft.cofferType = fields::text(body, "cofferType").value_or("private");
        http::sendJson(ctx.res, 201, itemJson(s.coffer.createProject(user, draft)));
    });
    router.add("PATCH", "/api/coffer/projects/{id}", [&s](RequestContext& ctx) {
        const auto user = requireUser(s, ctx);
        // A "modifiedAt" in the body is ignored here, as the last argument is false.
        const auto changes = readChanges(ctx.jsonBody(), "title", false);
        http::sendJson(ctx.res, 200, itemJson(s.coffer.updateProject(user, ctx.param(1), changes)));
    });
    router.add("DELETE", "/api/coffer/projects/{id}", [&s](RequestContext& ctx) {
        const auto user = requireUser(s, ctx);
        s.coffer.deleteProject(user, ctx.param(1));
        ctx.res.status = 204;
    });
}

}  // namespace

void addCofferRoutes(Router& router, Services& s) {
    addListingRoutes(router, s);
    addDocumentRoutes(router, s);
    addProjectRoutes(router, s);
    // HEAD is served by the same handler; every answer carries "Date".
    router.add("GET", "/api/usage", [&s](RequestContext& ctx) {
        const auto user = requireUser(s, ctx);
        const auto usage = s.coffer.usage(user);
        // The used amount is sent as "total" under "usage" and the limit separately under "plan":
        // 300 used of 1000 gives a total of 300 and a storageLimit of 1000.
        http::sendJson(ctx.res, 200,
                       {{"usage", {{"storage", {{"total", usage.used}}}}},
                        {"plan", {{"storageLimit", usage.limit}}}});
    });
}

}  // namespace qn::devserver
