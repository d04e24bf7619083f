/*
 * Keeps secrets in a map keyed by service and account, behind one mutex. write, read, remove and
 * removeAll first ask maybeFail whether the failure set by failAlways applies, and touch the map
 * only if it does not.
 */
#include "support/InMemorySecretBackend.h"

namespace qn::testing {

// The caller holds the mutex. A failure without an account matches every account, and throwing
// leaves it set, so it repeats until cleared.
void InMemorySecretBackend::maybeFail(Operation operation, const std::string& account) const {
    if (failure_ && failure_->operation == operation &&
        (!failure_->account || *failure_->account == account)) {
        throw failure_->error;
    }
}

void InMemorySecretBackend::write(const std::string& service, const std::string& account,
                                  const std::string& bytes) {
    std::lock_guard lock(mutex_);
    // Comes before the change, so a refused write keeps the old bytes and is not counted.
    maybeFail(Operation::write, account);
    items_[{service, account}] = bytes;
    ++writes_;
}

std::optional<std::string> InMemorySecretBackend::read(const std::string& service,
                                                       const std::string& account) {
    std::lock_guard lock(mutex_);
    maybeFail(Operation::read, account);
    auto it = items_.find({service, account});
    if (it == items_.end())
        return std::nullopt;
    return it->second;
}

void InMemorySecretBackend::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    maybeFail(Operation::remove, account);
    // Removing an item that does not exist is not an error.
    items_.erase({service, account});
}

void InMemorySecretBackend::removeAll(const std::string& service) {
    std::lock_guard lock(mutex_);
    maybeFail(Operation::remove, "");
    std::erase_if(items_, [&](const auto& item) { return item.first.first == service; });
}

void InMemorySecretBackend::failAlways(Operation operation, KeychainError error,
                                       std::optional<std::string> account) {
    std::lock_guard lock(mutex_);
    // Only one failure is held at a time; a second call replaces the first.
    failure_ = Failure{operation, std::move(error), std::move(account)};
}

void InMemorySecretBackend::clearFailures() {
    std::lock_guard lock(mutex_);
    failure_.reset();
}

// Skips maybeFail, so a test can inspect an item even while reads are set to fail.
std::optional<std::string> InMemorySecretBackend::bytes(const std::string& service,
                                                        const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end())
        return std::nullopt;
    return it->second;
}

int InMemorySecretBackend::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace qn::testing
