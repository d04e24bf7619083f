/*
 * Keeps the folder rules for one user's documents and projects and hands out presigned addresses
 * for their content. A write takes the database lock, loads or builds an Item, checks it against
 * the store, changes that copy in memory and stores it last, so a refusal on the way leaves the
 * stored record as it was. Listings, single-item reads and downloads first let the acceptor take
 * in uploads that are due, so their answers reflect them. Addresses are signed for a key held in
 * the item, which ties each upload or download to its record.
 */
#include "CofferService.h"

#include "ApiError.h"
#include "Crypto.h"
#include "NameRules.h"
#include "Time.h"

namespace qn::devserver {

namespace {

// Building a std::string makes this a comparison of text; two plain char pointers would be
// compared by address.
std::string notFound(const char* objectType) {
    return std::string(objectType) == kProject ? "Project not found" : "Document not found";
}

void requireValidName(const std::string& name, const char* field) {
    if (auto problem = nameProblem(name))
        throw fieldError(field, *problem);
}

std::string newKey() {
    return crypto::randomHex(16);
}

}  // namespace

int64_t CofferService::now() const {
    return toMillis(clock_->now());
}

// A null objectType accepts both kinds, and a miss is then worded as a missing document. An item
// of the wrong kind gets the same 404 as an absent one. The result is a copy, so changes to it
// count only once they are saved.
Item CofferService::requireItem(const std::string& userId, const std::string& id,
                                const char* objectType) {
    auto item = items_.findForUser(userId, id);
    if (!item || (objectType && item->objectType != objectType)) {
        throw ApiError(404, notFound(objectType ? objectType : kDocument));
    }
    return *item;
}

void CofferService::requireParent(const std::string& userId,
                                  const std::optional<std::string>& parentId) {
    if (!parentId)
        return;
    auto parent = items_.findForUser(userId, *parentId);
    // The lookup is limited to the user, so another user's project is refused with the same 404 as
    // a missing one or a document.
    if (!parent || !parent->isProject())
        throw ApiError(404, "Parent project not found");
    if (parent->isTrashed())
        throw ApiError(400, "The parent project is in the trash");
}

// The item's own id is exempt, so an update that keeps its name and place does not clash with
// itself. If a live "a.txt" has neither a blob nor a pending one, creating a second "a.txt" gives
// 400 with a hint about the open upload, while renaming another item to "a.txt" gives 409.
void CofferService::requireFreeName(const Item& item, const std::optional<std::string>& parentId,
                                    const std::string& name, bool creatingDocument) {
    auto existing = items_.findLiveByName(item.userId, parentId, name);
    if (!existing || existing->id == item.id)
        return;
    const bool neverReceivedContent =
        !existing->isProject() && !existing->blob && !existing->pendingBlob;
    if (creatingDocument && neverReceivedContent) {
        throw ApiError(400, "You have a pending upload of \"" + name +
                                "\" in this folder; finish it or delete that document first");
    }
    throw ApiError(409, "An item named \"" + name + "\" already exists in this folder");
}

// Overwrites the item's upload key, so the caller must store the item afterwards, or the address
// names a key the store has no record of. The clock is in milliseconds and the expiry in seconds:
// 1700000000500 ms with a lifetime of 3600 expires at 1700003600.
std::string CofferService::newUploadUrl(Item& item) {
    item.uploadKey = newKey();
    return presigner_.makeUrl("PUT", *item.uploadKey, now() / 1000 + presignTtl_);
}

ListPage CofferService::listTopLevel(const std::string& userId,
                                     const std::optional<std::string>& cofferType, int64_t offset,
                                     int64_t limit) {
    acceptor_.acceptDue();
    // The two empty values are the parent and the object type, so this returns both kinds, but
    // just those outside a project.
    return items_.list({userId, std::nullopt, std::nullopt, cofferType, offset, limit});
}

ListPage CofferService::listDocuments(const std::string& userId,
                                      const std::optional<std::string>& parentId, int64_t offset,
                                      int64_t limit) {
    acceptor_.acceptDue();
    return items_.list({userId, parentId, std::string(kDocument), std::nullopt, offset, limit});
}

ProjectContents CofferService::projectContents(const std::string& userId,
                                               const std::string& projectId, int64_t offset,
                                               int64_t limit) {
    acceptor_.acceptDue();
    // One lock spans the three reads, so the project and both lists show the same state. Offset
    // and limit apply to each list separately: a limit of 10 can return 10 sub-projects and 10
    // documents.
    auto lock = items_.db().lock();
    ProjectContents contents{requireItem(userId, projectId, kProject), {}, {}};
    contents.children =
        items_.list({userId, projectId, std::string(kProject), std::nullopt, offset, limit});
    contents.documents =
        items_.list({userId, projectId, std::string(kDocument), std::nullopt, offset, limit});
    return contents;
}

Item CofferService::getItem(const std::string& userId, const std::string& id) {
    acceptor_.acceptDue();
    return requireItem(userId, id, nullptr);
}

Item CofferService::newCheckedItem(const std::string& userId, const char* objectType,
                                   const std::string& name,
                                   const std::optional<std::string>& parentId,
                                   const std::string& cofferType) {
    const bool document = std::string_view(objectType) == kDocument;
    requireValidName(name, document ? "name" : "title");
    requireParent(userId, parentId);
    // The item is built before the name check because that check reads the user and the id from
    // it.
    Item item = newItem(userId, objectType, name, parentId, cofferType, now());
    requireFreeName(item, parentId, name, document);
    return item;
}

IssuedItem CofferService::createDocument(const std::string& userId, const NewDocument& draft) {
    auto lock = items_.db().lock();
    Item item = newCheckedItem(userId, kDocument, draft.name, draft.parentId, draft.cofferType);
    item.tags = draft.tags;
    if (draft.modifiedAt)
        item.updatedAt = *draft.modifiedAt;
    // Must come before the insert, which has to store the new upload key along with the item.
    std::string url = newUploadUrl(item);
    items_.insert(item);
    return {item, std::move(url)};
}

// Works on the caller's copy and does not save it. Each check runs before the first assignment, so
// an exception leaves even the copy untouched.
void CofferService::applyChanges(Item& item, const ItemChanges& c, int64_t t) {
    const char* nameField = item.isProject() ? "title" : "name";
    if (!c.name && !c.parentId && !c.trashed && !c.modifiedAt) {
        throw ApiError(400, "Nothing to change");
    }
    if (c.name)
        requireValidName(*c.name, nameField);
    // The outer optional tells whether a move was asked for; an empty inner one moves the item to
    // the top level.
    const auto parent = c.parentId ? *c.parentId : item.parentId;
    if (c.parentId) {
        requireParent(item.userId, parent);
        items_.requireNotBelowItself(item, parent);
    }
    const auto name = c.name.value_or(item.name);
    const bool trashedAfter = c.trashed.value_or(item.isTrashed());
    const bool placeChanges = name != item.name || parent != item.parentId;
    // A name must be free when the item ends up live and was moved, renamed or restored. A trashed
    // item may thus take a name already in use, and the clash appears on restore. Restoring "a" as
    // "b" in one request checks "b" alone.
    if (!trashedAfter && (placeChanges || item.isTrashed())) {
        requireFreeName(item, parent, name, false);
    }
    const bool changed = placeChanges || trashedAfter != item.isTrashed();
    item.name = name;
    item.parentId = parent;
    // Trashing an item that is already in the trash keeps its first deletion time.
    if (trashedAfter && !item.isTrashed())
        item.deletedAt = t;
    if (!trashedAfter)
        item.deletedAt.reset();
    // A time sent by the client wins over the clock. Without one, resending the current name or
    // parent leaves updatedAt alone.
    if (c.modifiedAt) {
        item.updatedAt = *c.modifiedAt;
    } else if (changed) {
        item.updatedAt = t;
    }
}

IssuedItem CofferService::updateDocument(const std::string& userId, const std::string& id,
                                         const ItemChanges& changes) {
    auto lock = items_.db().lock();
    Item item = requireItem(userId, id, kDocument);
    applyChanges(item, changes, now());
    std::optional<std::string> url;
    // A modification time announces new content, so a new upload key is issued; a plain rename or
    // move keeps the old key and returns no address.
    if (changes.modifiedAt)
        url = newUploadUrl(item);
    items_.save(item);
    return {item, std::move(url)};
}

Item CofferService::createProject(const std::string& userId, const NewProject& draft) {
    auto lock = items_.db().lock();
    Item item = newCheckedItem(userId, kProject, draft.title, draft.parentId, draft.cofferType);
    item.description = draft.description;
    items_.insert(item);
    return item;
}

Item CofferService::updateProject(const std::string& userId, const std::string& id,
                                  const ItemChanges& changes) {
    auto lock = items_.db().lock();
    Item item = requireItem(userId, id, kProject);
    applyChanges(item, changes, now());
    items_.save(item);
    return item;
}

void CofferService::deleteItem(const std::string& userId, const std::string& id,
                               const char* objectType) {
    // Declared outside the locked block so that the blobs are removed after the records are gone
    // and the lock is released.
    std::vector<std::string> blobs;
    {
        auto lock = items_.db().lock();
        requireItem(userId, id, objectType);
        blobs = items_.deleteSubtree(id);
    }
    blobs_.remove(blobs);
}

void CofferService::deleteDocument(const std::string& userId, const std::string& id) {
    deleteItem(userId, id, kDocument);
}

void CofferService::deleteProject(const std::string& userId, const std::string& id) {
    deleteItem(userId, id, kProject);
}

std::string CofferService::downloadUrl(const std::string& userId, const std::string& id) {
    acceptor_.acceptDue();
    const Item item = requireItem(userId, id, kDocument);
    // Downloads use the object key, not the upload key, so asking for a new upload address does
    // not change what is downloaded.
    if (!item.objectKey || !item.blob) {
        throw ApiError(409, "The document has no content yet");
    }
    return presigner_.makeUrl("GET", *item.objectKey, now() / 1000 + presignTtl_);
}

CofferService::Usage CofferService::usage(const std::string& userId) {
    auto user = users_.findById(userId);
    // An unknown user gets a limit of 0 instead of an error.
    return {users_.usage(userId), user ? user->storageLimit : 0};
}

}  // namespace qn::devserver
