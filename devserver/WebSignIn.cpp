/*
 * Follows a web sign-in through three tables linked by their values: a code leads to its state, a
 * state to its session, a session to its user. Public methods take the mutex, and the helpers
 * `find` and `add` rely on it being held.
 */
#include "WebSignIn.h"

#include "Crypto.h"
#include "Time.h"

namespace qn::devserver {

namespace {
constexpr int64_t kLifetimeMs = 10 * 60 * 1000;
}

std::string WebSignIn::add(std::map<std::string, Entry>& table, std::string value) {
    std::string key = crypto::randomHex(16);
    table[key] = {std::move(value), toMillis(clock_->now()) + kLifetimeMs};
    return key;
}

std::optional<std::string> WebSignIn::find(std::map<std::string, Entry>& table,
                                           const std::string& key) {
    const auto found = table.find(key);
    if (found == table.end())
        return std::nullopt;
    // Expired entries go only when they are looked up. An entry added at 0 ms is still found at
    // 600000 and is gone at 600001.
    if (found->second.expiresAt < toMillis(clock_->now())) {
        table.erase(found);
        return std::nullopt;
    }
    return found->second.value;
}

std::string WebSignIn::openSession(const std::string& userId) {
    std::lock_guard lock(mutex_);
    return add(sessions_, userId);
}

std::string WebSignIn::beginSignIn(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    return add(states_, sessionId);
}

std::optional<std::string> WebSignIn::issueCode(const std::string& state) {
    std::lock_guard lock(mutex_);
    if (!find(states_, state))
        return std::nullopt;
    return add(codes_, state);
}

std::optional<std::string> WebSignIn::redeem(const std::string& code, const std::string& state,
                                             const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    const auto codeState = find(codes_, code);
    // Erased before the checks, so a code presented with the wrong state cannot be tried again.
    codes_.erase(code);
    if (!codeState || *codeState != state)
        return std::nullopt;
    const auto stateSession = find(states_, state);
    if (!stateSession || *stateSession != sessionId)
        return std::nullopt;
    // The state is spent only once code and session both match. The session stays, but may have
    // expired before its state, in which case the result is empty.
    states_.erase(state);
    return find(sessions_, sessionId);
}

}  // namespace qn::devserver
