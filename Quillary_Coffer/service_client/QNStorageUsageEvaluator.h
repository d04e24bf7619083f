#pragma once

#include <cstdint>

// How full the user's cloud storage is.
struct QNStorageUsageLevel {
    enum class Kind { normal, warning, critical };

    Kind kind = Kind::normal;
    int threshold = 0;  // 85, 90 or 95 for `warning`; 0 otherwise

    static QNStorageUsageLevel normal() { return {Kind::normal, 0}; }
    static QNStorageUsageLevel warning(int threshold) { return {Kind::warning, threshold}; }
    static QNStorageUsageLevel critical() { return {Kind::critical, 0}; }

    bool operator==(const QNStorageUsageLevel&) const = default;
};

// Pure, thread-safe.
class QNStorageUsageEvaluator {
  public:
    // The whole percentage of `limit` that `used` makes (truncated): 85 to 89
    // warns with 85, 90 to 94 with 90, 95 to 99 with 95, 100 or more is
    // critical; anything else, or a limit of 0 or less, is normal.
    static QNStorageUsageLevel evaluate(int64_t used, int64_t limit);
};
