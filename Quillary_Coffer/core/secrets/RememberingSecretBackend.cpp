#include "core/secrets/RememberingSecretBackend.h"

#include <gio/gio.h>

#include "core/logging/QNLogger.h"
#include "core/secrets/LibsecretBackend.h"

namespace {

// The Secret Service announces every item created, changed or deleted in a
// collection; any of them, by whichever process, makes the memory start over.
// The notices arrive on the main queue.
void watchSecretService(std::function<void()> forgetAll) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        // Without the session bus the Secret Service cannot be reached either:
        // every read fails, and a failed read is never remembered.
        QNLogger::warning(std::string("Changes to the stored secrets cannot be watched: ") +
                          (error != nullptr ? error->message : "no session bus"));
        g_clear_error(&error);
        return;
    }
    auto* forget = new std::function<void()>(std::move(forgetAll));
    g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.secrets", "org.freedesktop.Secret.Collection", nullptr, nullptr,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer user) { (*static_cast<std::function<void()>*>(user))(); },
        forget, [](gpointer user) { delete static_cast<std::function<void()>*>(user); });
    // The bus connection stays for the life of the process, as the watch does.
}

}  // namespace

const std::shared_ptr<RememberingSecretBackend>& RememberingSecretBackend::desktop() {
    static const auto* instance =
        new std::shared_ptr<RememberingSecretBackend>(std::make_shared<RememberingSecretBackend>(
            std::make_shared<LibsecretBackend>(), &watchSecretService));
    return *instance;
}

RememberingSecretBackend::RememberingSecretBackend(std::shared_ptr<QNSecretBackend> store,
                                                   OutsideChanges watch)
    : store_(std::move(store)), watch_(std::move(watch)) {}

QNSecretBackend& RememberingSecretBackend::store() {
    std::call_once(watching_, [this] {
        if (watch_)
            watch_([this] { forgetAll(); });
    });
    return *store_;
}

void RememberingSecretBackend::forgetAll() {
    std::lock_guard lock(mutex_);
    known_.clear();
    // A read under way may have fetched what the outside change replaced.
    ++changes_;
}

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
    std::optional<std::string> bytes = store().read(service, account);
    std::lock_guard lock(mutex_);
    // A change under way, or begun since, may have made what was read stale.
    if (quiet && changes_ == seen)
        known_.insert_or_assign(std::move(key), bytes);
    return bytes;
}

void RememberingSecretBackend::write(const std::string& service, const std::string& account,
                                     const std::string& bytes) {
    change(service, &account, bytes, [&] { store().write(service, account, bytes); });
}

void RememberingSecretBackend::remove(const std::string& service, const std::string& account) {
    change(service, &account, std::nullopt, [&] { store().remove(service, account); });
}

void RememberingSecretBackend::removeAll(const std::string& service) {
    change(service, nullptr, std::nullopt, [&] { store().removeAll(service); });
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
