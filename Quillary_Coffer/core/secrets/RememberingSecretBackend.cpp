#include "core/secrets/RememberingSecretBackend.h"

#include "core/secrets/LibsecretBackend.h"

const std::shared_ptr<RememberingSecretBackend>& RememberingSecretBackend::desktop() {
    static const auto* instance = new std::shared_ptr<RememberingSecretBackend>(
        std::make_shared<RememberingSecretBackend>(std::make_shared<LibsecretBackend>()));
    return *instance;
}

RememberingSecretBackend::RememberingSecretBackend(std::shared_ptr<QNSecretBackend> store)
    : store_(std::move(store)) {}

std::optional<std::string> RememberingSecretBackend::read(const std::string& service,
                                                          const std::string& account) {
    Key key{service, account};
    uint64_t seen = 0;
    bool quiet = false;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = known_.find(key); found != known_.end())
            return found->second;
        seen = changes_;
        quiet = inFlight_ == 0;
    }
    std::optional<std::string> bytes = store_->read(service, account);
    std::lock_guard lock(mutex_);
    // A change under way, or begun since, may have made what was read stale.
    if (quiet && changes_ == seen)
        known_.insert_or_assign(std::move(key), bytes);
    return bytes;
}

void RememberingSecretBackend::write(const std::string& service, const std::string& account,
                                     const std::string& bytes) {
    change(service, &account, bytes, [&] { store_->write(service, account, bytes); });
}

void RememberingSecretBackend::remove(const std::string& service, const std::string& account) {
    change(service, &account, std::nullopt, [&] { store_->remove(service, account); });
}

void RememberingSecretBackend::removeAll(const std::string& service) {
    change(service, nullptr, std::nullopt, [&] { store_->removeAll(service); });
}

void RememberingSecretBackend::change(const std::string& service, const std::string* account,
                                      const std::optional<std::string>& state,
                                      const std::function<void()>& apply) {
    uint64_t ticket = 0;
    bool alone = false;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(known_, [&](const auto& item) {
            return item.first.first == service &&
                   (account == nullptr || item.first.second == *account);
        });
        alone = inFlight_ == 0;
        ++inFlight_;
        ticket = ++changes_;
    }
    try {
        apply();
    } catch (...) {
        std::lock_guard lock(mutex_);
        --inFlight_;
        throw;
    }
    std::lock_guard lock(mutex_);
    --inFlight_;
    // The store applies overlapping changes in an order this process cannot
    // see: only a change of one item that overlapped no other change knows
    // what the store now holds.
    if (account != nullptr && alone && changes_ == ticket)
        known_.insert_or_assign(Key{service, *account}, state);
}
