/*
 * Wraps SQLite handles in owning classes and turns failing result codes into QNError through
 * raise. A Connection prepares each cached text once and lends out the same Statement again; the
 * caller binds, steps and reads columns, and the statement stays on its row until it is stepped
 * again or reset. Text views belong to the current row, so they have to be used before moving on.
 */
#include "core/store/SQLiteConnection.h"

#include <cstring>

namespace qn::sqlite {

// With a handle, the message and extended code describe its most recent failed call, so raise has
// to come before unrelated work on that connection. Without one, both derive from rc alone.
void raise(sqlite3* db, int rc) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    QNErrorDetails details;
    details.extra["extendedCode"] =
        std::to_string(db != nullptr ? sqlite3_extended_errcode(db) : rc);
    // The low byte is the primary code: the extended code 2067 (a unique constraint) gives 2067 &
    // 255 = 19, SQLITE_CONSTRAINT.
    throw QNError(kErrorDomain, rc & 0xff, message, std::move(details));
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK)
        raise(db_, rc);
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, int64_t value) {
    if (const int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK)
        raise(db_, rc);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so callers may pass
    // views of temporaries.
    const int rc =
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        raise(db_, rc);
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (const int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK)
        raise(db_, rc);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The statement's own error is reported by the connection after a failed step.
    sqlite3_reset(stmt_);
    raise(db_, rc);
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// The names are read on first use and kept. A hint past the end, such as 8 for a list of 8
// columns, is skipped and the search starts from the front; among duplicate names that search
// finds the first.
int Statement::columnIndex(std::string_view name, int expected) {
    if (names_.empty()) {
        const int count = sqlite3_column_count(stmt_);
        for (int i = 0; i < count; ++i)
            names_.emplace_back(sqlite3_column_name(stmt_, i));
    }
    if (expected >= 0 && static_cast<size_t>(expected) < names_.size() &&
        names_[static_cast<size_t>(expected)] == name)
        return expected;
    for (size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name)
            return static_cast<int>(i);
    }
    throw QNError(kErrorDomain, SQLITE_RANGE, "No column named " + std::string(name));
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string Statement::text(int column) const {
    return std::string(textView(column));
}

std::string_view Statement::textView(int column) const {
    // The text call comes first because it may convert the value to UTF-8, and the byte count must
    // be that of the converted text.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data != nullptr ? std::string_view(data, static_cast<size_t>(size)) : std::string_view();
}

Connection::Connection(const std::filesystem::path& path) {
    // Whoever owns the connection serialises its use, so SQLite's own lock
    // around every call (several per column read) is left out.
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite hands out a handle even when opening fails; it carries the message.
        try {
            raise(db_, rc);
        } catch (...) {
            // The destructor does not run for a constructor that throws, so the handle is closed
            // here, after raise has read its message.
            sqlite3_close(db_);
            throw;
        }
    }
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() {
    // The cached statements have to be finalised first: sqlite3_close refuses with SQLITE_BUSY
    // while prepared statements remain, and the connection would stay open.
    cache_.clear();
    sqlite3_close(db_);
}

void Connection::exec(const std::string& sql) {
    if (const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK)
        raise(db_, rc);
}

std::string Connection::queryText(const std::string& sql) {
    Statement statement(db_, sql);
    return statement.step() ? statement.text(0) : std::string();
}

void Connection::setBusyTimeout(std::chrono::milliseconds timeout) {
    if (const int rc = sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
        rc != SQLITE_OK)
        raise(db_, rc);
}

Statement& Connection::cached(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end())
        it = cache_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
    // Clears what the previous user left, so a position that is not bound again reads as NULL
    // rather than as an old value.
    it->second->reset();
    return *it->second;
}

void Connection::resetActiveStatements() {
    // Walks SQLite's own list, so statements outside the cache are covered too. Only the run is
    // ended; the bindings stay until the next reset().
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s != nullptr;
         s = sqlite3_next_stmt(db_, s)) {
        if (sqlite3_stmt_busy(s) != 0)
            sqlite3_reset(s);
    }
}

int64_t Connection::lastInsertRowid() const {
    return sqlite3_last_insert_rowid(db_);
}

int Connection::changes() const {
    return sqlite3_changes(db_);
}

}  // namespace qn::sqlite
