/*
 * Keeps the users table through prepared statements with bound values, and adds up a user's
 * storage from the items table. Lookups by id and by name share one query helper. The methods that
 * query take the database lock themselves, so createOrGet holds it while findByName takes it
 * again, and the lock must allow that within one thread.
 */
#include "UserStore.h"

#include <algorithm>

#include "Crypto.h"

namespace qn::devserver {

User UserStore::createOrGet(const std::string& name, int64_t storageLimit, int64_t nowMs,
                            bool* created) {
    auto lock = db_.lock();
    // Lookup and insert share one transaction under one lock, so no other user of the lock can add
    // the name in between. The early return leaves `tx` uncommitted, having only read. An existing
    // user keeps the stored limit; `storageLimit` counts for a new row only.
    Transaction tx(db_);
    if (auto existing = findByName(name)) {
        if (created)
            *created = false;
        return *existing;
    }
    User user{crypto::randomHex(16), name, storageLimit, nowMs};
    db_.prepare("INSERT INTO users(id, name, storage_limit, created_at) VALUES(?, ?, ?, ?)")
        .bindAll({user.id, user.name, user.storageLimit, user.createdAt})
        .run();
    tx.commit();
    if (created)
        *created = true;
    return user;
}

std::optional<User> UserStore::findBy(bool byName, const std::string& value) {
    auto lock = db_.lock();
    auto st = db_.prepare(byName ? "SELECT id, name, storage_limit, created_at FROM users "
                                   "WHERE name = ?"
                                 : "SELECT id, name, storage_limit, created_at FROM users "
                                   "WHERE id = ?");
    st.bind(1, value);
    if (!st.step())
        return std::nullopt;
    return User{st.text(0), st.text(1), st.integer(2), st.integer(3)};
}

std::optional<User> UserStore::findById(const std::string& id) {
    return findBy(false, id);
}

std::optional<User> UserStore::findByName(const std::string& name) {
    return findBy(true, name);
}

void UserStore::setStorageLimit(const std::string& id, int64_t limit) {
    auto lock = db_.lock();
    db_.prepare("UPDATE users SET storage_limit = ? WHERE id = ?").bindAll({limit, id}).run();
}

int64_t UserStore::usage(const std::string& id) {
    auto lock = db_.lock();
    auto st = db_.prepare(
        "SELECT COALESCE(SUM(file_size), 0) + COALESCE(SUM(pending_size), 0) FROM items "
        "WHERE user_id = ?");
    st.bind(1, id);
    // A sum without GROUP BY yields one row even when nothing matches, and COALESCE makes its NULL
    // a 0. Files of 100 and 50 bytes with 30 pending give 180.
    st.step();
    return std::max<int64_t>(0, st.integer(0));
}

}  // namespace qn::devserver
