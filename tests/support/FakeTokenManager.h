/*
 * Holds an access token, a refresh token and an expiry that the test seeds with set() and the code
 * under test replaces through storeTokens() or clearTokens(). A mutex guards the token state,
 * while the armed failure and the counters are atomics that can be used without it.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "core/secrets/QNTokenManagerProtocol.h"
#include "platform/QNError.h"

namespace qn::testing {

// Tokens held in memory. storeTokens() keeps the whole QNToken and sets the
// expiry from `clock` (when given) plus expiresIn; a failure to store can be
// armed. Thread-safe.
class FakeTokenManager final : public QNTokenManagerProtocol {
  public:
    explicit FakeTokenManager(std::shared_ptr<qn::Clock> clock = qn::Clock::system())
        : clock_(std::move(clock)) {}

    // Replaces all three values, so leaving out `expiry` removes an earlier one. Neither
    // storeCount() nor lastStored() is affected, which keeps seeding apart from real stores.
    void set(std::optional<std::string> access, std::optional<std::string> refresh,
             std::optional<qn::TimePoint> expiry = std::nullopt) {
        std::lock_guard lock(mutex_);
        access_ = std::move(access);
        refresh_ = std::move(refresh);
        expiry_ = expiry;
    }
    void failNextStore(bool fail) { failStore_ = fail; }
    int storeCount() const { return stores_; }
    int clearCount() const { return clears_; }
    std::optional<QNToken> lastStored() const {
        std::lock_guard lock(mutex_);
        return lastStored_;
    }

    std::optional<std::string> getAccessToken() override {
        std::lock_guard lock(mutex_);
        return access_;
    }
    std::optional<std::string> getRefreshToken() override {
        std::lock_guard lock(mutex_);
        return refresh_;
    }
    std::optional<qn::TimePoint> getExpiryDate() override {
        std::lock_guard lock(mutex_);
        return expiry_;
    }
    void storeTokens(const QNToken& token) override {
        // The exchange disarms the failure as it reads it, so exactly one store throws. It throws
        // before anything changes: the old tokens stay and storeCount() does not rise.
        if (failStore_.exchange(false))
            throw QNError("KeychainError", -25299, "The item could not be stored.");
        std::lock_guard lock(mutex_);
        ++stores_;
        access_ = token.accessToken;
        refresh_ = token.refreshToken;
        // With expiresIn 3600, the expiry is one hour after the clock's current time.
        expiry_ = clock_->now() + std::chrono::seconds(token.expiresIn);
        lastStored_ = token;
    }
    // Leaves lastStored_ alone, so a test can still inspect the last token after a sign-out.
    void clearTokens() override {
        std::lock_guard lock(mutex_);
        ++clears_;
        access_.reset();
        refresh_.reset();
        expiry_.reset();
    }

  private:
    std::shared_ptr<qn::Clock> clock_;
    mutable std::mutex mutex_;
    std::optional<std::string> access_, refresh_;
    std::optional<qn::TimePoint> expiry_;
    std::optional<QNToken> lastStored_;
    std::atomic<bool> failStore_{false};
    std::atomic<int> stores_{0}, clears_{0};
};

}  // namespace qn::testing
