#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/QNError.h"

// A thin layer over SQLite's C API: a connection, prepared statements with
// named-column reads, and errors raised as QNError of the domain "SQLite"
// whose code is SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...).
//
// Thread safety: none. A connection and its statements belong to whoever
// serialises access to them (QNDatabaseQueue).
namespace qn::sqlite {

inline constexpr const char* kErrorDomain = "SQLite";

// Raises the error of `rc` with the connection's message.
[[noreturn]] void raise(sqlite3* db, int rc);

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binding by 1-based position. Absent optionals bind NULL.
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bindNull(int index);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bindNull(index);
    }

    // Advances to the next row: true while a row is available, false at the
    // end; raises on failure.
    bool step();
    // Runs a statement that returns no rows to its end.
    void run();
    // Makes the statement ready for new bindings and a new run.
    void reset();

    // Column reads of the current row, by 0-based index or by name. A name
    // that the result does not have raises. `expected` is where the caller
    // believes the column stands; it is checked first, so reads in the order
    // of the select list cost one comparison each.
    int columnIndex(std::string_view name, int expected = 0);
    bool isNull(int column) const;
    int64_t int64(int column) const;
    std::string text(int column) const;
    // The text of the column without a copy; valid until the next step or
    // reset of the statement. Empty for NULL.
    std::string_view textView(int column) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::vector<std::string> names_;
};

class Connection {
  public:
    // Opens (and creates when missing) the database file with SQLite's default
    // settings, without SQLite's per-call locking (the owner serialises all
    // use); raises when SQLite cannot open it.
    explicit Connection(const std::filesystem::path& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements without results.
    void exec(const std::string& sql);
    // The first column of the first row of `sql` as text ("" when there is no row).
    std::string queryText(const std::string& sql);

    // How long a statement waits for a lock another connection holds before
    // it fails with SQLITE_BUSY (0: it fails at once, SQLite's default).
    void setBusyTimeout(std::chrono::milliseconds timeout);

    // A prepared statement kept for the life of the connection, reset and
    // with its bindings cleared. Do not use the same text in two nested steps.
    Statement& cached(const std::string& sql);

    // Resets every statement that is still stepping, so that no read stays
    // open (and holds its lock) after the block that started it.
    void resetActiveStatements();

    int64_t lastInsertRowid() const;
    int changes() const;
    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache_;
};

}  // namespace qn::sqlite
