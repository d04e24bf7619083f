#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/secrets/KeychainError.h"
#include "core/secrets/QNSecretBackend.h"

namespace qn::testing {

// Secret items in memory, for unit tests. A test can make the next calls of
// one kind fail, to show how callers treat a store that refuses.
class InMemorySecretBackend final : public QNSecretBackend {
  public:
    enum class Operation { write, read, remove };

    void write(const std::string& service, const std::string& account,
               const std::string& bytes) override;
    std::optional<std::string> read(const std::string& service,
                                    const std::string& account) override;
    void remove(const std::string& service, const std::string& account) override;
    void removeAll(const std::string& service) override;

    // Every later call of `operation` (on any account, or only on `account`)
    // throws `error`, until clearFailures().
    void failAlways(Operation operation, KeychainError error,
                    std::optional<std::string> account = std::nullopt);
    void clearFailures();

    // The raw bytes of an item, for checking encodings.
    std::optional<std::string> bytes(const std::string& service, const std::string& account) const;
    // Number of successful writes so far.
    int writeCount() const;

  private:
    void maybeFail(Operation operation, const std::string& account) const;

    struct Failure {
        Operation operation;
        KeychainError error;
        std::optional<std::string> account;
    };

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    std::optional<Failure> failure_;
    int writes_ = 0;
};

}  // namespace qn::testing
