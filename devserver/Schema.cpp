/*
 * Creates the tables and indexes that the stores work on, in one script that can run at every
 * start, because each statement skips what already exists. For the same reason, a column added to
 * a CREATE TABLE here doesn't reach a database that already has the table.
 */
#include "Schema.h"

namespace qn::devserver {

void createSchema(Database& db) {
    auto lock = db.lock();
    // `parent_id` has no foreign key, so the database neither refuses nor cascades the removal of
    // a parent; deleting what lies below is left to the code. The unique `object_key` and
    // `upload_key` may be null in many rows, since nulls don't collide. The index on `accept_at`
    // holds only uploads whose `pending_md5` is set, so a query has to state that condition to use
    // it.
    db.exec(R"sql(
CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    storage_limit INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);

-- Documents and projects. Times are milliseconds since 1970 (UTC). The current
-- content is blob/object_key/md5/file_size; an upload in progress has an
-- upload_key (address handed out, no bytes yet) or pending_* (bytes arrived,
-- not yet accepted).
CREATE TABLE IF NOT EXISTS items (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id),
    object_type TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    parent_id TEXT,
    coffer_type TEXT NOT NULL,
    status TEXT NOT NULL,
    tags TEXT NOT NULL DEFAULT '[]',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    file_size INTEGER NOT NULL DEFAULT 0,
    md5 TEXT,
    object_key TEXT UNIQUE,
    blob TEXT,
    upload_key TEXT UNIQUE,
    pending_key TEXT,
    pending_blob TEXT,
    pending_size INTEGER,
    pending_md5 TEXT,
    accept_at INTEGER
);
-- Listings walk this index in their order: projects first, then by name.
CREATE INDEX IF NOT EXISTS items_in_folder
    ON items(user_id, parent_id, deleted_at, object_type DESC, name, id);
CREATE INDEX IF NOT EXISTS items_by_parent_id ON items(parent_id);
CREATE INDEX IF NOT EXISTS items_awaiting_acceptance ON items(accept_at)
    WHERE pending_md5 IS NOT NULL;

-- Refresh tokens are kept only as SHA-256 hashes.
CREATE TABLE IF NOT EXISTS refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id),
    expires_at INTEGER NOT NULL,
    revoked_at INTEGER,
    revoked_reason TEXT
);

-- Token signing keys (PEM, private) and the secret of presigned addresses.
CREATE TABLE IF NOT EXISTS signing_keys (
    kid TEXT PRIMARY KEY,
    private_pem TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    active INTEGER NOT NULL,
    published INTEGER NOT NULL
);
-- Web sign-in passwords (salted PBKDF2-SHA256, hex).
CREATE TABLE IF NOT EXISTS user_passwords (
    user_id TEXT PRIMARY KEY REFERENCES users(id),
    salt TEXT NOT NULL,
    hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS secrets (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql");
}

}  // namespace qn::devserver
