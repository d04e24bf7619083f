/*
 * Keeps documents and projects as rows of one `items` table, where parent_id links them into a
 * tree and deleted_at marks the trashed ones. Single-row lookups go through queryOne() and
 * query(), which turn rows into Item values; a change is made on such a value and written back
 * with save(). Recursive queries walk the tree upwards for ancestor and trash checks and downwards
 * for deletion. Methods take the database lock themselves and call one another while holding it,
 * so that lock must be re-entrant.
 */
#include "ItemStore.h"

#include <nlohmann/json.hpp>

#include "ApiError.h"
#include "Crypto.h"

namespace qn::devserver {

namespace {

// This order is a contract: values() binds and readItem() reads the 22 columns by position, and
// save() repeats them in its SET list. A new column has to be added at the same place in each,
// with one more placeholder in insert().
constexpr const char* kColumns =
    "id, user_id, object_type, name, description, parent_id, coffer_type, status, tags, "
    "created_at, updated_at, deleted_at, file_size, md5, object_key, blob, upload_key, "
    "pending_key, pending_blob, pending_size, pending_md5, accept_at";

// An empty optional becomes the variant's empty state, so that an absent value is kept apart from
// an empty string or 0.
template <typename T>
SqlValue opt(const std::optional<T>& v) {
    if (!v)
        return std::monostate{};
    return SqlValue(*v);
}

std::vector<SqlValue> values(const Item& i) {
    return {i.id,
            i.userId,
            i.objectType,
            i.name,
            opt(i.description),
            opt(i.parentId),
            i.cofferType,
            i.status,
            nlohmann::json(i.tags).dump(),
            i.createdAt,
            i.updatedAt,
            opt(i.deletedAt),
            i.fileSize,
            opt(i.md5),
            opt(i.objectKey),
            opt(i.blob),
            opt(i.uploadKey),
            opt(i.pendingKey),
            opt(i.pendingBlob),
            opt(i.pendingSize),
            opt(i.pendingMd5),
            opt(i.acceptAt)};
}

// Lenient on purpose of reading: malformed text or a non-array gives no tags, and array elements
// that are not strings are skipped, so a bad value does not make the row unreadable.
std::vector<std::string> parseTags(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> tags;
    if (j.is_array()) {
        for (const auto& t : j) {
            if (t.is_string())
                tags.push_back(t.get<std::string>());
        }
    }
    return tags;
}

Item readItem(const Statement& st) {
    Item i;
    i.id = st.text(0);
    i.userId = st.text(1);
    i.objectType = st.text(2);
    i.name = st.text(3);
    i.description = st.optText(4);
    i.parentId = st.optText(5);
    i.cofferType = st.text(6);
    i.status = st.text(7);
    i.tags = parseTags(st.text(8));
    i.createdAt = st.integer(9);
    i.updatedAt = st.integer(10);
    i.deletedAt = st.optInteger(11);
    i.fileSize = st.integer(12);
    i.md5 = st.optText(13);
    i.objectKey = st.optText(14);
    i.blob = st.optText(15);
    i.uploadKey = st.optText(16);
    i.pendingKey = st.optText(17);
    i.pendingBlob = st.optText(18);
    i.pendingSize = st.optInteger(19);
    i.pendingMd5 = st.optText(20);
    i.acceptAt = st.optInteger(21);
    return i;
}

}  // namespace

// Only builds the value; nothing is stored until insert().
Item newItem(const std::string& userId, const std::string& objectType, const std::string& name,
             const std::optional<std::string>& parentId, const std::string& cofferType,
             int64_t nowMs) {
    Item item;
    item.id = crypto::randomHex(16);
    item.userId = userId;
    item.objectType = objectType;
    item.name = name;
    item.parentId = parentId;
    item.cofferType = cofferType;
    // A project is usable at once, while anything else starts out as pending.
    item.status = objectType == kProject ? "ACTIVE" : "PENDING";
    item.createdAt = nowMs;
    item.updatedAt = nowMs;
    return item;
}

void ItemStore::insert(const Item& item) {
    auto lock = db_.lock();
    db_.prepare(std::string("INSERT INTO items(") + kColumns +
                ") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bindAll(values(item))
        .run();
}

// Writes every column, so an item read earlier overwrites whatever changed in its row since. An
// unknown id updates no row and raises nothing here.
void ItemStore::save(const Item& item) {
    auto lock = db_.lock();
    auto args = values(item);
    // The id is bound twice: first as a column to set, then as the 23rd argument for the WHERE
    // clause.
    args.push_back(item.id);
    db_.prepare(
           "UPDATE items SET id = ?, user_id = ?, object_type = ?, name = ?, description = ?, "
           "parent_id = ?, coffer_type = ?, status = ?, tags = ?, created_at = ?, "
           "updated_at = ?, deleted_at = ?, file_size = ?, md5 = ?, object_key = ?, blob = ?, "
           "upload_key = ?, pending_key = ?, pending_blob = ?, pending_size = ?, "
           "pending_md5 = ?, accept_at = ? WHERE id = ?")
        .bindAll(args)
        .run();
}

// `whereAndOrder` becomes part of the SQL text, so it must be fixed text, with values passed
// through `args` in the order of their placeholders.
std::vector<Item> ItemStore::query(const std::string& whereAndOrder,
                                   const std::vector<SqlValue>& args) {
    auto lock = db_.lock();
    auto st = db_.prepare(std::string("SELECT ") + kColumns + " FROM items " + whereAndOrder);
    st.bindAll(args);
    std::vector<Item> items;
    while (st.step())
        items.push_back(readItem(st));
    return items;
}

// Adds its own LIMIT, so `where` must not bring one.
std::optional<Item> ItemStore::queryOne(const std::string& where,
                                        const std::vector<SqlValue>& args) {
    auto items = query(where + " LIMIT 1", args);
    if (items.empty())
        return std::nullopt;
    return std::move(items.front());
}

// Trashed items are found as well; a caller that wants live ones has to check deletedAt, and
// isInTrash() for the parents.
std::optional<Item> ItemStore::find(const std::string& id) {
    return queryOne("WHERE id = ?", {id});
}

// Another user's item gives nullopt just like an id that does not exist.
std::optional<Item> ItemStore::findForUser(const std::string& userId, const std::string& id) {
    return queryOne("WHERE id = ? AND user_id = ?", {id, userId});
}

std::optional<Item> ItemStore::findByObjectKey(const std::string& key) {
    return queryOne("WHERE object_key = ?", {key});
}

std::optional<Item> ItemStore::findByUploadKey(const std::string& key) {
    return queryOne("WHERE upload_key = ?", {key});
}

// "parent_id IS ?" also matches NULL with NULL, which "=" would not, so an absent parentId finds
// items at the top level.
std::optional<Item> ItemStore::findLiveByName(const std::string& userId,
                                              const std::optional<std::string>& parentId,
                                              const std::string& name) {
    return queryOne("WHERE user_id = ? AND parent_id IS ? AND deleted_at IS NULL AND name = ?",
                    {userId, opt(parentId), name});
}

ListPage ItemStore::list(const ListQuery& q) {
    // The SQL text is made of fixed fragments only; the order follows the
    // index, so a page costs no sort whatever the folder's size.
    std::string where = "WHERE user_id = ? AND parent_id IS ? AND deleted_at IS NULL";
    std::vector<SqlValue> args{q.userId, opt(q.parentId)};
    if (q.objectType) {
        where += " AND object_type = ?";
        args.push_back(*q.objectType);
    }
    if (q.cofferType) {
        where += " AND coffer_type = ?";
        args.push_back(*q.cofferType);
    }
    // Held across the trash check, the count and the page, so that no other holder of the lock can
    // change the items between them and make the total disagree.
    auto lock = db_.lock();
    ListPage page;
    // An item below a trashed project need not have its own deleted_at, so the parents are checked
    // too and the page stays empty.
    if (q.parentId && isInTrash(*q.parentId))
        return page;
    auto count = db_.prepare("SELECT COUNT(*) FROM items " + where);
    count.bindAll(args);
    count.step();
    page.total = count.integer(0);
    // Added only now because the count above takes just the filter's arguments. The final sort
    // key, id, settles equal names, so that successive offsets neither repeat nor skip items while
    // the data stays the same.
    args.push_back(q.limit);
    args.push_back(q.offset);
    page.items = query(where + " ORDER BY object_type DESC, name, id LIMIT ? OFFSET ?", args);
    return page;
}

// Climbs from `id` through its parents, with `id` itself as the first row. For A holding B holding
// C, asking about A and C visits C, B, A and gives true. UNION drops rows already seen, so even a
// loop of parents would end.
bool ItemStore::isSelfOrAncestor(const std::string& ancestorId, const std::string& id) {
    auto lock = db_.lock();
    auto st = db_.prepare(
        "WITH RECURSIVE up(id, parent_id) AS ("
        "  SELECT id, parent_id FROM items WHERE id = ?"
        "  UNION SELECT i.id, i.parent_id FROM items i JOIN up ON i.id = up.parent_id"
        ") SELECT 1 FROM up WHERE id = ? LIMIT 1");
    st.bindAll({id, ancestorId});
    return st.step();
}

// True when the item itself or one of its ancestors has deleted_at set: with A trashed, C inside B
// inside A counts as trashed although its own column is NULL.
bool ItemStore::isInTrash(const std::string& id) {
    auto lock = db_.lock();
    auto st = db_.prepare(
        "WITH RECURSIVE up(id, parent_id, deleted_at) AS ("
        "  SELECT id, parent_id, deleted_at FROM items WHERE id = ?"
        "  UNION SELECT i.id, i.parent_id, i.deleted_at FROM items i JOIN up ON i.id = up.parent_id"
        ") SELECT 1 FROM up WHERE deleted_at IS NOT NULL LIMIT 1");
    st.bind(1, id);
    return st.step();
}

// Only a project is checked, and a move to the top level passes. Call it before saving a new
// parentId: moving A under its own descendant C would cut both off from the top level.
void ItemStore::requireNotBelowItself(const Item& item,
                                      const std::optional<std::string>& parentId) {
    if (item.isProject() && parentId && isSelfOrAncestor(item.id, *parentId))
        throw ApiError(409, "A project cannot move into itself or one of its sub-projects");
}

// Deletes the rows only and returns the names of their blobs, current and pending, for the caller
// to deal with. The names are collected before the DELETE, as they are gone with the rows
// afterwards.
std::vector<std::string> ItemStore::deleteSubtree(const std::string& id) {
    auto lock = db_.lock();
    Transaction tx(db_);
    const std::string subtree =
        "WITH RECURSIVE down(id) AS ("
        "  SELECT id FROM items WHERE id = ?"
        "  UNION SELECT i.id FROM items i JOIN down ON i.parent_id = down.id"
        ") ";
    std::vector<std::string> blobs;
    auto st = db_.prepare(subtree +
                          "SELECT blob, pending_blob FROM items WHERE id IN (SELECT id FROM down)");
    st.bind(1, id);
    while (st.step()) {
        if (auto b = st.optText(0))
            blobs.push_back(*b);
        if (auto b = st.optText(1))
            blobs.push_back(*b);
    }
    db_.prepare(subtree + "DELETE FROM items WHERE id IN (SELECT id FROM down)").bind(1, id).run();
    tx.commit();
    return blobs;
}

// An upload whose accept_at is NULL is never due, since comparing NULL is not true in SQL; it
// waits until releaseHeldUploads() sets a time.
std::vector<Item> ItemStore::dueForAcceptance(int64_t nowMs) {
    return query("WHERE pending_md5 IS NOT NULL AND accept_at <= ?", {nowMs});
}

// These have their content but no hash yet, which also keeps them out of dueForAcceptance().
std::vector<Item> ItemStore::awaitingHash() {
    return query("WHERE pending_blob IS NOT NULL AND pending_md5 IS NULL", {});
}

// Called with 5000, it makes held uploads that already have a hash due for dueForAcceptance(5000),
// as the comparison includes equality. Those without one become due once their hash is saved.
void ItemStore::releaseHeldUploads(int64_t nowMs) {
    auto lock = db_.lock();
    db_.prepare(
           "UPDATE items SET accept_at = ? WHERE pending_blob IS NOT NULL AND accept_at IS NULL")
        .bind(1, nowMs)
        .run();
}

// Trashed items count too, so their blobs stay listed until the rows are deleted. UNION lists a
// blob once even if several columns or rows name it.
std::vector<std::string> ItemStore::allBlobs() {
    auto lock = db_.lock();
    auto st = db_.prepare(
        "SELECT blob FROM items WHERE blob IS NOT NULL "
        "UNION SELECT pending_blob FROM items WHERE pending_blob IS NOT NULL");
    std::vector<std::string> blobs;
    while (st.step())
        blobs.push_back(st.text(0));
    return blobs;
}

}  // namespace qn::devserver
