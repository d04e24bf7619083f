// Storage in use, the quota, and the warnings as the store fills up.
#include <limits>

#include "core/logging/QNLogger.h"
#include "core/model/ServiceResponses.h"
#include "platform/MainQueue.h"
#include "service_client/QNAPIService.h"
#include "service_client/QNStorageUsageEvaluator.h"

namespace {

// The quota when the back end names none.
constexpr int64_t kDefaultStorageLimit = 1'000'000'000;

}  // namespace

// The figures are remembered on each successful fetch, so a background check also renews what
// admit() works from. A failed request throws before that and leaves the remembered figures alone.
QNStorageFigures QNAPIService::fetchStorageUsage(std::stop_token stop) {
    const auto response = performRequestAndDecode<QNUsageResponse>(
        baseURL() + "/api/usage", HTTPMethod::GET, nlohmann::json::object(), true, std::move(stop));
    // A missing plan and a plan without a limit both fall back to the default quota.
    const int64_t limit = response.plan && response.plan->storageLimit
                              ? *response.plan->storageLimit
                              : kDefaultStorageLimit;
    const QNStorageFigures figures{response.usage.storage.total, limit};
    storageFigures_.remember(figures);
    return figures;
}

// While checks are held, deferCheck() takes note of this one and nothing starts here;
// releaseStorageChecks() starts it later.
void QNAPIService::checkStorageUsageAndNotify() {
    if (!storageFigures_.deferCheck())
        startStorageCheck();
}

void QNAPIService::holdStorageChecks() {
    storageFigures_.hold();
}

void QNAPIService::releaseStorageChecks() {
    if (storageFigures_.release())
        startStorageCheck();
}

void QNAPIService::startStorageCheck() {
    storageChecks_.submit([this](std::stop_token stop) {
        QNStorageFigures figures;
        try {
            // A QNError ends the check with a log entry, so the user gets no alert based on
            // figures that could not be read.
            figures = fetchStorageUsage(stop);
        } catch (const QNError& error) {
            QNLogger::error("Failed to check storage usage: " + error.description());
            return;
        }
        // An unlimited plan: nothing to warn about or to show.
        if (figures.limit == std::numeric_limits<int64_t>::max())
            return;
        const QNStorageUsageLevel level =
            QNStorageUsageEvaluator::evaluate(figures.used, figures.limit);
        // The task captures copies and not `this`, so the report does not need the service by the
        // time the main queue runs it.
        qn::MainQueue::post([alerts = deps_.storageAlerts, level, figures] {
            alerts->report(level, figures.used, figures.limit);
        });
    });
}

void QNAPIService::checkStorageAvailability(int64_t bytes, std::stop_token stop) {
    if (storageFigures_.admit(bytes))
        return;
    const QNStorageFigures figures =
        storageFigures_.fetchShared([&] { return fetchStorageUsage(stop); });
    int64_t total = 0;
    // The sum is checked for overflow because a wrapped total would be negative and pass the limit
    // test. Reaching the limit exactly is allowed: with 999,999,000 used of 1,000,000,000, a file
    // of 1,000 bytes passes and one of 1,001 is refused.
    const bool overflows = __builtin_add_overflow(figures.used, bytes, &total);
    if (overflows || total > figures.limit) {
        QNLogger::error([&] {
            return "Storage quota exceeded! Used: " + std::to_string(figures.used) +
                   ", Limit: " + std::to_string(figures.limit) + ", File: " + std::to_string(bytes);
        });
        throw QNError("QNAPIService", 413, "Storage quota exceeded. Cannot upload file.");
    }
    // Counted only after the quota test, so a refused upload takes no room from later ones.
    storageFigures_.countAdmitted(bytes);
}
