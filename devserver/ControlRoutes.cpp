// The test-control interface (only with --enable-control): another device's
// changes written straight into the store, injected faults, counters and
// settings. Names and times are taken as given, so hostile names can be
// planted; nothing here checks a token.
#include "ApiError.h"
#include "Crypto.h"
#include "HttpSupport.h"
#include "ItemJson.h"
#include "JsonFields.h"
#include "Services.h"
#include "Time.h"
#include "UserTokens.h"

namespace qn::devserver {

namespace {

User requireUserNamed(Services& s, const std::string& name) {
    auto user = s.data.users.findByName(name);
    if (!user)
        throw ApiError(404, "User not found");
    return *user;
}

// Content given as "content" (UTF-8 text) or "contentBase64".
std::optional<std::string> readContent(const nlohmann::json& body) {
    // When both members are present, "content" wins and "contentBase64" is not even decoded.
    if (auto text = fields::text(body, "content"))
        return text;
    if (auto encoded = fields::text(body, "contentBase64")) {
        auto bytes = crypto::base64Decode(*encoded);
        if (!bytes)
            throw fieldError("contentBase64", "must be base64");
        return bytes;
    }
    return std::nullopt;
}

// Puts new content in place of the item's; returns the blob it replaces.
std::optional<std::string> replaceContent(Services& s, Item& item, const std::string& bytes,
                                          const std::optional<std::string>& md5) {
    if (item.isProject())
        throw ApiError(400, "A project has no content");
    // The old blob is returned, not removed, so that the caller can save the record first; until
    // then the stored item still refers to it.
    auto replaced = item.blob;
    item.blob = s.data.blobs.storeBytes(bytes);
    item.objectKey = crypto::randomHex(16);
    item.fileSize = int64_t(bytes.size());
    // A checksum in the request is taken without comparing it to the bytes, so a test can plant a
    // mismatch.
    item.md5 = md5 ? *md5 : crypto::md5Hex(bytes);
    return replaced;
}

// Looser than the check in CofferService: a project in the trash is accepted as parent, while a
// project of another user or a document is still refused.
void requireControlParent(Services& s, const std::string& userId,
                          const std::optional<std::string>& parentId) {
    if (!parentId)
        return;
    auto parent = s.data.items.find(*parentId);
    if (!parent || parent->userId != userId || !parent->isProject()) {
        throw ApiError(404, "Parent project not found");
    }
}

// Applies no name rules and looks for no duplicates, so an item can be planted that CofferService
// would refuse. The user must exist already.
Item plantItem(Services& s, const nlohmann::json& body) {
    const User user = requireUserNamed(s, fields::requiredText(body, "user"));
    const auto objectType = fields::text(body, "objectType").value_or(kDocument);
    if (objectType != kDocument && objectType != kProject) {
        throw fieldError("objectType", "must be \"document\" or \"project\"");
    }
    Item item =
        newItem(user.id, objectType, fields::requiredText(body, "name"),
                fields::nullableText(body, "parentId").value_or(std::nullopt),
                fields::text(body, "cofferType").value_or("private"), toMillis(s.clock->now()));
    item.description = fields::text(body, "description");
    item.tags = fields::textList(body, "tags").value_or(std::vector<std::string>{});
    item.createdAt = fields::time(body, "createdAt").value_or(item.createdAt);
    // Falls back to the item's createdAt, which the line above may just have replaced: a createdAt
    // of 1000 without an updatedAt gives 1000 for both. Swapping the two lines would leave the
    // current time here.
    item.updatedAt = fields::time(body, "updatedAt").value_or(item.createdAt);
    item.deletedAt = fields::time(body, "deletedAt");
    // Read before the lock is taken, so bad base64 is refused without holding up other users of
    // the database.
    const auto content = readContent(body);
    auto lock = s.data.db.lock();
    // The parent is checked before content is stored, so a refused parent leaves no blob behind.
    requireControlParent(s, user.id, item.parentId);
    if (content) {
        replaceContent(s, item, *content, fields::text(body, "md5"));
        item.status = "UPLOADED";
    }
    // A status in the request wins even over the one that content has just set; with neither, the
    // status from newItem stays.
    item.status = fields::text(body, "status").value_or(item.status);
    s.data.items.insert(item);
    return item;
}

// Applies the members present in the request to a copy and saves it once at the end, so an error
// on the way leaves the stored record unchanged. The item is looked up by id alone, whoever owns
// it.
Item changeItem(Services& s, const std::string& id, const nlohmann::json& body) {
    const int64_t now = toMillis(s.clock->now());
    std::optional<std::string> replaced;
    Item item;
    {
        auto lock = s.data.db.lock();
        auto found = s.data.items.find(id);
        if (!found)
            throw ApiError(404, "Item not found");
        item = *found;
        if (auto name = fields::text(body, "name"))
            item.name = *name;
        // An absent parentId skips the move, while an explicit null enters the block and moves the
        // item to the top level. The second check keeps a project from ending up inside its own
        // subtree.
        if (auto parent = fields::nullableText(body, "parentId")) {
            requireControlParent(s, item.userId, *parent);
            s.data.items.requireNotBelowItself(item, *parent);
            item.parentId = *parent;
        }
        if (auto trashed = fields::boolean(body, "trashed")) {
            item.deletedAt = *trashed ? std::optional<int64_t>(now) : std::nullopt;
        }
        // Comes after "trashed" so that an exact time replaces the current one set there. Without
        // the test for presence, an absent member would give an empty time and take the item out
        // of the trash.
        if (body.contains("deletedAt"))
            item.deletedAt = fields::time(body, "deletedAt");
        if (auto status = fields::text(body, "status"))
            item.status = *status;
        if (auto content = readContent(body)) {
            replaced = replaceContent(s, item, *content, fields::text(body, "md5"));
        } else if (auto md5 = fields::text(body, "md5")) {
            item.md5 = *md5;
        }
        if (auto created = fields::time(body, "createdAt"))
            item.createdAt = *created;
        // Unlike an update through CofferService, this moves the time forward even when nothing
        // else changed, unless the request names a time.
        item.updatedAt = fields::time(body, "updatedAt").value_or(now);
        s.data.items.save(item);
    }
    // Runs after the save and outside the lock: by now the record points at the new blob, so the
    // old one can go.
    if (replaced)
        s.data.blobs.remove(*replaced);
    return item;
}

void addUserRoutes(Router& router, Services& s) {
    router.add("POST", "/control/users", [&s](RequestContext& ctx) {
        const auto body = ctx.jsonBody();
        const auto answer = createUserWithTokens(
            s.data.users, s.auth, fields::requiredText(body, "name"),
            fields::integer(body, "storageLimit"), s.options.defaultStorageLimit,
            toMillis(s.clock->now()), fields::integer(body, "accessTtl"),
            fields::integer(body, "refreshTtl"));
        // The password is stored under the user's id, which is known only from the answer, so the
        // user has to be created first.
        if (const auto password = fields::text(body, "password"))
            s.data.passwords.set(answer["userId"].get<std::string>(), *password);
        http::sendJson(ctx.res, 200, answer);
    });
    router.add("PATCH", "/control/users/{name}", [&s](RequestContext& ctx) {
        User user = requireUserNamed(s, ctx.param(1));
        // Without a storageLimit the request changes nothing and just reports the user and the
        // space used.
        if (auto limit = fields::integer(ctx.jsonBody(), "storageLimit")) {
            s.data.users.setStorageLimit(user.id, *limit);
            // The user was read before the change, so the copy is updated too; otherwise the
            // answer would show the old limit.
            user.storageLimit = *limit;
        }
        nlohmann::json j{{"userId", user.id},
                         {"name", user.name},
                         {"storageLimit", user.storageLimit},
                         {"used", s.data.users.usage(user.id)}};
        http::sendJson(ctx.res, 200, j);
    });
    router.add("POST", "/control/tokens", [&s](RequestContext& ctx) {
        const auto body = ctx.jsonBody();
        const User user = requireUserNamed(s, fields::requiredText(body, "user"));
        const auto pair = s.auth.issue(user.id, fields::integer(body, "accessTtl"),
                                       fields::integer(body, "refreshTtl"));
        http::sendJson(ctx.res, 200, userTokensJson(user, pair));
    });
}

void addItemRoutes(Router& router, Services& s) {
    router.add("POST", "/control/items", [&s](RequestContext& ctx) {
        http::sendJson(ctx.res, 201, itemJson(plantItem(s, ctx.jsonBody())));
    });
    router.add("PATCH", "/control/items/{id}", [&s](RequestContext& ctx) {
        http::sendJson(ctx.res, 200, itemJson(changeItem(s, ctx.param(1), ctx.jsonBody())));
    });
    router.add("DELETE", "/control/items/{id}", [&s](RequestContext& ctx) {
        // The list outlives the locked block because the blobs are removed after the records, with
        // the lock released.
        std::vector<std::string> blobs;
        {
            auto lock = s.data.db.lock();
            if (!s.data.items.find(ctx.param(1)))
                throw ApiError(404, "Item not found");
            blobs = s.data.items.deleteSubtree(ctx.param(1));
        }
        s.data.blobs.remove(blobs);
        ctx.res.status = 204;
    });
    router.add("POST", "/control/uploads/accept", [&s](RequestContext& ctx) {
        s.data.items.releaseHeldUploads(toMillis(s.clock->now()));
        ctx.res.status = 204;
    });
}

void addFaultRoutes(Router& router, Services& s) {
    router.add("POST", "/control/faults", [&s](RequestContext& ctx) {
        // The id in the answer is the one that the DELETE route for a single fault expects.
        const auto id = s.faults.add(Fault::fromJson(ctx.jsonBody()));
        http::sendJson(ctx.res, 201, {{"id", id}});
    });
    router.add("GET", "/control/faults",
               [&s](RequestContext& ctx) { http::sendJson(ctx.res, 200, s.faults.list()); });
    router.add("DELETE", "/control/faults", [&s](RequestContext& ctx) {
        // Clearing answers 204 even when no fault is set, whereas removing one fault by an unknown
        // id gives 404.
        s.faults.clear();
        ctx.res.status = 204;
    });
    router.add("DELETE", "/control/faults/{id}", [&s](RequestContext& ctx) {
        if (!s.faults.remove(ctx.param(1)))
            throw ApiError(404, "Fault not found");
        ctx.res.status = 204;
    });
    router.add("GET", "/control/counters", [&s](RequestContext& ctx) {
        http::sendJson(
            ctx.res, 200,
            {{"requests", s.counters.snapshot()}, {"apiKeyByOrigin", s.counters.apiKeySnapshot()}});
    });
    router.add("DELETE", "/control/counters", [&s](RequestContext& ctx) {
        s.counters.reset();
        ctx.res.status = 204;
    });
}

// Writes the children setting with the same words that PATCH accepts, so an answer can be sent
// back as a request.
nlohmann::json settingsJson(const RuntimeSettings& runtime) {
    return {{"acceptDelayMs", runtime.acceptDelayMs.load()},
            {"projectChildrenAs", runtime.projectChildrenAsIds ? "ids" : "objects"}};
}

void addSettingRoutes(Router& router, Services& s) {
    router.add("GET", "/control/settings", [&s](RequestContext& ctx) {
        http::sendJson(ctx.res, 200, settingsJson(s.runtime));
    });
    router.add("PATCH", "/control/settings", [&s](RequestContext& ctx) {
        const auto body = ctx.jsonBody();
        const auto delay = fields::integer(body, "acceptDelayMs");
        const auto children = fields::text(body, "projectChildrenAs");
        // Checked before either setting is stored: a request with a delay of 500 and an unknown
        // word for the children is refused, and the delay keeps its old value.
        if (children && *children != "ids" && *children != "objects") {
            throw fieldError("projectChildrenAs", "must be \"ids\" or \"objects\"");
        }
        if (delay)
            s.runtime.acceptDelayMs = *delay;
        if (children)
            s.runtime.projectChildrenAsIds = *children == "ids";
        http::sendJson(ctx.res, 200, settingsJson(s.runtime));
    });
    router.add("POST", "/control/keys/rotate", [&s](RequestContext& ctx) {
        // The old key is unpublished only on request; an absent member counts as false.
        const bool unpublish = fields::boolean(ctx.jsonBody(), "unpublishOld").value_or(false);
        const auto kid = s.data.keys.rotate(unpublish, toMillis(s.clock->now()));
        http::sendJson(ctx.res, 200, {{"kid", kid}});
    });
}

}  // namespace

// The handlers keep a reference to `s`, so the services must live as long as the router can still
// call them.
void addControlRoutes(Router& router, Services& s) {
    addUserRoutes(router, s);
    addItemRoutes(router, s);
    addFaultRoutes(router, s);
    addSettingRoutes(router, s);
}

}  // namespace qn::devserver
