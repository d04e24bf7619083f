#include "core/store/QNDatabaseQueue.h"

QNDatabaseQueue::QNDatabaseQueue(const std::filesystem::path& path) : connection_(path) {}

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
