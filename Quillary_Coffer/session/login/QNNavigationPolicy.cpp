/*
 * Judges a navigation by its scheme first and its host second, and logs only when both tests fail.
 * The host test and the refusal line are public members, so other callers can apply them without
 * decide().
 */
#include "session/login/QNNavigationPolicy.h"

#include "core/logging/QNLogger.h"
#include "session/login/QNLoginAddress.h"

QNNavigationPolicy::QNNavigationPolicy(std::set<std::string> trustedHosts,
                                       QNSystemLogWriter systemLog)
    : trustedHosts_(std::move(trustedHosts)), systemLog_(std::move(systemLog)) {}

QNNavigationPolicy::Decision QNNavigationPolicy::decide(
    const std::optional<std::string>& url) const {
    if (!url)
        return Decision::cancel;
    const auto scheme = qn::login_address::scheme(*url);
    if (scheme == "qn" || scheme == "custom-https")
        return Decision::allow;
    if (isTrustedHost(*url))
        return Decision::allow;
    reportUntrusted(*url);
    return Decision::cancel;
}

bool QNNavigationPolicy::isTrustedHost(const std::string& url) const {
    const auto host = qn::login_address::host(url);
    // An address without a host is not trusted. The set compares exactly, so its entries must be
    // spelled the way host() returns them.
    return host && trustedHosts_.contains(*host);
}

void QNNavigationPolicy::reportUntrusted(const std::string& url) const {
    const std::string line = "Untrusted URL: " + url;
    // An empty writer is skipped; the log file still gets the line.
    if (systemLog_)
        systemLog_(line);
    QNLogger::error(line);
}
