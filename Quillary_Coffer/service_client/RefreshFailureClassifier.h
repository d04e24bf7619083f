#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/QNError.h"

// Sorts the failures of a token refresh into those that end the session and
// those that may pass, counting the latter: the third counted failure in a
// row turns into a final "Auth" -1 error and the count starts again.
//
// Thread safety: one classification at a time (the refresh runs as a single
// flight); failCount() may be read from any thread.
class RefreshFailureClassifier {
  public:
    static constexpr int64_t kMaxRefreshRetries = 3;

    struct Verdict {
        bool sessionExpired = false;         // post "QNAuthSessionExpired"
        std::optional<QNError> replacement;  // raise this instead of the failure
    };

    Verdict classify(const QNError& failure);
    void recordSuccess() { failCount_ = 0; }
    int64_t failCount() const { return failCount_; }

  private:
    Verdict countFailure(const char* reason, const char* description);

    std::atomic<int64_t> failCount_{0};
};
