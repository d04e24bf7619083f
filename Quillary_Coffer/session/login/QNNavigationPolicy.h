#pragma once

#include <optional>
#include <set>
#include <string>

#include "session/login/QNSystemLog.h"

// Which navigations the login web view lets happen.
//
// An address with the scheme "qn" or "custom-https" (compared exactly) is
// allowed; any other is allowed only when its host is one of the trusted
// hosts. A refused address is written as "Untrusted URL: <address>" to the
// system journal and, at error level, to the log file. No address at all is
// refused without a line.
//
// Thread safety: immutable after construction; decide() may run anywhere.
class QNNavigationPolicy {
  public:
    enum class Decision { allow, cancel };

    explicit QNNavigationPolicy(std::set<std::string> trustedHosts,
                                QNSystemLogWriter systemLog = qnSystemLogError);

    Decision decide(const std::optional<std::string>& url) const;

    // True when `url` has a host in the trusted set (case-insensitive).
    bool isTrustedHost(const std::string& url) const;

    // Writes the refusal line for `url` to both logs.
    void reportUntrusted(const std::string& url) const;

  private:
    std::set<std::string> trustedHosts_;
    QNSystemLogWriter systemLog_;
};
