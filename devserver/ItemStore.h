#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Database.h"

namespace qn::devserver {

inline constexpr const char* kDocument = "document";
inline constexpr const char* kProject = "project";

// One document or project, as stored. Times are milliseconds since 1970.
struct Item {
    std::string id;
    std::string userId;
    std::string objectType;  // kDocument or kProject
    std::string name;        // a project's title
    std::optional<std::string> description;
    std::optional<std::string> parentId;  // none at the top level
    std::string cofferType;
    std::string status;
    std::vector<std::string> tags;
    int64_t createdAt = 0;
    int64_t updatedAt = 0;
    std::optional<int64_t> deletedAt;  // set while the item is in the trash

    // The current content.
    int64_t fileSize = 0;
    std::optional<std::string> md5;
    std::optional<std::string> objectKey;  // the key its download addresses name
    std::optional<std::string> blob;       // file name inside the blob folder

    // An upload: an address handed out and awaiting its bytes...
    std::optional<std::string> uploadKey;
    // ...or bytes that arrived and await acceptance (`pendingMd5` is set once
    // they are hashed; `acceptAt` is none while acceptance is held back).
    std::optional<std::string> pendingKey;
    std::optional<std::string> pendingBlob;
    std::optional<int64_t> pendingSize;
    std::optional<std::string> pendingMd5;
    std::optional<int64_t> acceptAt;

    bool isProject() const { return objectType == kProject; }
    bool isTrashed() const { return deletedAt.has_value(); }
};

// A new item with a fresh id, created and updated at `nowMs`, in its first
// status ("PENDING" for a document without content, "ACTIVE" for a project).
Item newItem(const std::string& userId, const std::string& objectType, const std::string& name,
             const std::optional<std::string>& parentId, const std::string& cofferType,
             int64_t nowMs);

struct ListQuery {
    std::string userId;
    std::optional<std::string> parentId;    // none: the top level
    std::optional<std::string> objectType;  // none: both kinds
    std::optional<std::string> cofferType;  // none: every type
    int64_t offset = 0;
    int64_t limit = 100;
};

struct ListPage {
    std::vector<Item> items;
    int64_t total = 0;
};

// The items table. Every call takes the database's lock; a caller that reads,
// decides and writes holds `db().lock()` around the whole sequence. Values
// are always bound as parameters.
class ItemStore {
  public:
    explicit ItemStore(Database& db) : db_(db) {}

    Database& db() { return db_; }

    void insert(const Item& item);
    // Writes every column of the item with this id.
    void save(const Item& item);

    std::optional<Item> find(const std::string& id);
    std::optional<Item> findForUser(const std::string& userId, const std::string& id);
    std::optional<Item> findByObjectKey(const std::string& key);
    std::optional<Item> findByUploadKey(const std::string& key);
    // A live (not trashed) item of this exact name under the parent.
    std::optional<Item> findLiveByName(const std::string& userId,
                                       const std::optional<std::string>& parentId,
                                       const std::string& name);

    // Live items under a parent, projects first, then by name and id, so that
    // pages are stable. Nothing is listed under a parent that lies in the
    // trash (itself or one of its ancestors trashed).
    ListPage list(const ListQuery& query);

    // True when the item or one of its ancestors is in the trash.
    bool isInTrash(const std::string& id);

    // True when `ancestorId` is `id` or lies above it.
    bool isSelfOrAncestor(const std::string& ancestorId, const std::string& id);
    // Raises ApiError 409 when moving `item` under `parentId` would put a
    // project into itself or below itself.
    void requireNotBelowItself(const Item& item, const std::optional<std::string>& parentId);

    // Removes the item and everything below it in one transaction; returns
    // the blob file names (current and pending) that no longer belong to any
    // item. The caller removes those files once it has let go of the lock.
    std::vector<std::string> deleteSubtree(const std::string& id);

    // Items whose hashed upload is due for acceptance at `nowMs`.
    std::vector<Item> dueForAcceptance(int64_t nowMs);
    // Items with bytes that arrived but were never hashed (after a restart).
    std::vector<Item> awaitingHash();
    // Sets `acceptAt` to `nowMs` on every upload held back.
    void releaseHeldUploads(int64_t nowMs);
    // Every blob file name any item refers to.
    std::vector<std::string> allBlobs();

  private:
    std::vector<Item> query(const std::string& whereAndOrder, const std::vector<SqlValue>& args);
    std::optional<Item> queryOne(const std::string& where, const std::vector<SqlValue>& args);

    Database& db_;
};

}  // namespace qn::devserver
