#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/store/SQLiteConnection.h"

// The one database connection of the agent, serialised: every block runs
// alone on the connection, in the order the callers reach it, and the caller
// waits until its block has run. Shared by the file records and the journal.
//
// The file is kept in write-ahead-log mode with synchronous=NORMAL: another
// program reading it (a backup tool, an indexer, the sqlite3 shell holding a
// read transaction) never makes a write fail or wait, and a commit costs no
// flush to the disk (a crash of the machine may lose the last commits, never
// the file's consistency). A lock that another writer holds is waited for up
// to kBusyTimeout before a statement fails with SQLITE_BUSY.
//
// A write block runs inside one transaction that takes the write lock at its
// start, commits when the block returns and is rolled back whole when it
// throws; a read block runs as is. A block must not start another block of
// the same queue (it would wait for itself): such a call raises a QNError
// instead. Thread-safe.
class QNDatabaseQueue {
  public:
    static constexpr std::chrono::milliseconds kBusyTimeout{5000};

    // Opens the file and sets the connection up as above; raises a QNError of
    // the domain "SQLite" when it cannot be opened. A file that stays locked
    // by another connection while it would turn to write-ahead logging keeps
    // its rollback journal until a later start (with a warning).
    explicit QNDatabaseQueue(const std::filesystem::path& path);

    template <class F>
    auto read(F&& block) {
        Guard guard(*this);
        return block(connection_);
    }

    template <class F>
    auto write(F&& block) {
        Guard guard(*this);
        ++writeBlocks_;
        connection_.exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(block(connection_))>) {
                block(connection_);
                connection_.exec("COMMIT");
            } else {
                auto result = block(connection_);
                connection_.exec("COMMIT");
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    // Write blocks started so far (whether they committed or not).
    uint64_t writeBlocks() const { return writeBlocks_.load(); }

  private:
    class Guard {
      public:
        explicit Guard(QNDatabaseQueue& queue);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        QNDatabaseQueue& queue_;
    };

    void rollback() noexcept;

    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<uint64_t> writeBlocks_{0};
    qn::sqlite::Connection connection_;
};
