#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace qn::devserver {

// The state of web sign-ins in progress, in memory only (a restart forgets
// it): browser sessions made by a correct password, the sign-ins those
// sessions started at the identity provider, and the one-time codes it hands
// back. Everything lives 10 minutes. Thread-safe.
class WebSignIn {
  public:
    explicit WebSignIn(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

    // A new session of the user; its id is the cookie's value.
    std::string openSession(const std::string& userId);
    // A sign-in of that session at the identity provider: its "state".
    std::string beginSignIn(const std::string& sessionId);
    // The identity provider's one-time code for a known state; none otherwise.
    std::optional<std::string> issueCode(const std::string& state);
    // The user of the code, when the code belongs to `state` and to a sign-in
    // started by `sessionId`; the code is used up either way.
    std::optional<std::string> redeem(const std::string& code, const std::string& state,
                                      const std::string& sessionId);

  private:
    struct Entry {
        std::string value;  // session: user id; state: session id; code: state
        int64_t expiresAt = 0;
    };
    std::optional<std::string> find(std::map<std::string, Entry>& table, const std::string& key);
    std::string add(std::map<std::string, Entry>& table, std::string value);

    std::shared_ptr<Clock> clock_;
    std::mutex mutex_;
    std::map<std::string, Entry> sessions_;
    std::map<std::string, Entry> states_;
    std::map<std::string, Entry> codes_;
};

}  // namespace qn::devserver
