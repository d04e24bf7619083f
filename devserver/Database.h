#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qn::devserver {

// A failure of SQLite itself (disk full, corrupt file); the server answers 500.
class DatabaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A value bound to a statement's parameter: NULL, an integer or text.
using SqlValue = std::variant<std::monostate, int64_t, std::string>;

// One prepared statement. Values are always bound as parameters, never spliced
// into the SQL text. Used by one thread at a time, under the database's lock.
class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const SqlValue& value);  // 1-based
    Statement& bindAll(const std::vector<SqlValue>& values);

    // Advances to the next row; false when there is none.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    bool isNull(int column) const;
    int64_t integer(int column) const;
    std::string text(int column) const;
    std::optional<int64_t> optInteger(int column) const;
    std::optional<std::string> optText(int column) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// One SQLite connection in WAL mode with a busy time-out, so another process
// (the user-creation command) may write to the same file. Every use goes through
// `lock()`, which serialises the connection between the server's threads.
class Database {
  public:
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

    Statement prepare(std::string_view sql) { return Statement(db_, sql); }
    void exec(std::string_view sql);
    int64_t changes() const;

  private:
    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back when destroyed without `commit()`.
// The caller holds the database's lock for the transaction's lifetime.
class Transaction {
  public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Database& db_;
    bool done_ = false;
};

}  // namespace qn::devserver
