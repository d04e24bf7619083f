#pragma once

#include <atomic>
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
// A write block runs inside one transaction that commits when the block
// returns and is rolled back whole when it throws; a read block runs as is.
// A block must not start another block of the same queue (it would wait for
// itself): such a call raises a QNError instead. Thread-safe.
class QNDatabaseQueue {
  public:
    // Opens the file with SQLite's default settings; raises a QNError of the
    // domain "SQLite" when it cannot be opened.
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
        connection_.exec("BEGIN");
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
