#pragma once

#include <optional>
#include <string>

// Where secret items live: each item is a byte string identified by a
// service name and an account name. The agent's backend is the desktop's
// Secret Service; there is deliberately no file-based fallback.
//
// Every failure is thrown as a KeychainError. Implementations must be safe to
// call from any thread.
class QNSecretBackend {
  public:
    virtual ~QNSecretBackend() = default;

    // Creates the item, or replaces the bytes of an existing one.
    virtual void write(const std::string& service, const std::string& account,
                       const std::string& bytes) = 0;
    // The item's bytes; absent when there is no such item.
    virtual std::optional<std::string> read(const std::string& service,
                                            const std::string& account) = 0;
    // Removes the item; removing an absent item succeeds.
    virtual void remove(const std::string& service, const std::string& account) = 0;
    // Removes every item of the service.
    virtual void removeAll(const std::string& service) = 0;
};
