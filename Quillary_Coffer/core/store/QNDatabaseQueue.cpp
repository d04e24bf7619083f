#include "core/store/QNDatabaseQueue.h"

#include "core/logging/QNLogger.h"

QNDatabaseQueue::QNDatabaseQueue(const std::filesystem::path& path) : connection_(path) {
    connection_.setBusyTimeout(kBusyTimeout);
    std::string mode;
    try {
        mode = connection_.queryText("PRAGMA journal_mode=WAL");
    } catch (const QNError& error) {
        // Turning to a write-ahead log needs the file to itself for a moment.
        if (error.domain() != qn::sqlite::kErrorDomain || error.code() != SQLITE_BUSY)
            throw;
        QNLogger::warning("The database keeps its rollback journal until the next start: " +
                          error.description());
        return;
    }
    if (mode != "wal") {
        QNLogger::warning("The database keeps its " + mode +
                          " journal: this file system does not allow a write-ahead log");
        return;
    }
    // With a write-ahead log, a commit is safe without its own flush to the
    // disk (the log is flushed at each checkpoint); with a rollback journal
    // SQLite's full flushing stays.
    connection_.exec("PRAGMA synchronous=NORMAL");
}

QNDatabaseQueue::Guard::Guard(QNDatabaseQueue& queue) : queue_(queue) {
    if (queue_.owner_.load() == std::this_thread::get_id()) {
        throw QNError(qn::sqlite::kErrorDomain, SQLITE_MISUSE,
                      "A database block may not start another database block");
    }
    queue_.mutex_.lock();
    queue_.owner_.store(std::this_thread::get_id());
}

QNDatabaseQueue::Guard::~Guard() {
    queue_.connection_.resetActiveStatements();
    queue_.owner_.store(std::thread::id());
    queue_.mutex_.unlock();
}

void QNDatabaseQueue::rollback() noexcept {
    connection_.resetActiveStatements();
    // A failed COMMIT or a statement error may already have ended the transaction.
    if (sqlite3_get_autocommit(connection_.handle()) == 0)
        sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}
