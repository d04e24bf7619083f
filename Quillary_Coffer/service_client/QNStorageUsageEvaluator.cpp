/*
 * Maps used bytes and a quota to a warning level by whole percentages, testing the highest
 * threshold first.
 */
#include "service_client/QNStorageUsageEvaluator.h"

#include <cmath>

QNStorageUsageLevel QNStorageUsageEvaluator::evaluate(int64_t used, int64_t limit) {
    if (limit <= 0)
        return QNStorageUsageLevel::normal();
    // Truncation keeps 899 of 1000 at 89, which warns with 85 and not 90.
    const double percent =
        std::trunc(static_cast<double>(used) / static_cast<double>(limit) * 100.0);
    if (percent >= 100.0)
        return QNStorageUsageLevel::critical();
    if (percent >= 95.0)
        return QNStorageUsageLevel::warning(95);
    if (percent >= 90.0)
        return QNStorageUsageLevel::warning(90);
    if (percent >= 85.0)
        return QNStorageUsageLevel::warning(85);
    return QNStorageUsageLevel::normal();
}
