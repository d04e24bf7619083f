#pragma once

#include <functional>
#include <string>

// Decides whether an access token may be trusted before it is stored.
// Implementations call `completion` exactly once, on any thread but never
// with a lock of theirs held, and never raise.
class AccessTokenValidating {
  public:
    virtual ~AccessTokenValidating() = default;
    virtual void validate(const std::string& accessToken, std::function<void(bool)> completion) = 0;
};
