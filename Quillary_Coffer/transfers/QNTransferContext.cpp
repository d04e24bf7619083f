/*
 * Fills the gaps in a transfer context and gives the sync folder in standard form. Callbacks
 * already set are left alone, so a caller can replace any of them before applyDefaults runs.
 */
#include "transfers/QNTransferContext.h"

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "platform/MainQueue.h"
#include "platform/Tasks.h"
#include "service_client/QNStorageAlerts.h"
#include "transfers/QNDesktopTrash.h"

namespace {

// Shows the critical storage alert with the figures of the moment.
std::function<void()> storageAlert(std::shared_ptr<QNAPIServiceProtocol> api) {
    return [api] {
        // Zeroed so that a failed request still leads to an alert, with 0 used of 0.
        QNStorageFigures figures{};
        try {
            figures = api->fetchStorageUsage();
        } catch (const QNError& error) {
            QNLogger::error("Failed to check storage usage: " + error.description());
        }
        qn::MainQueue::post([figures] {
            QNStorageAlerts::shared().report(QNStorageUsageLevel::critical(), figures.used,
                                             figures.limit);
        });
    };
}

}  // namespace

void QNTransferContext::applyDefaults() {
    if (!sleeper)
        sleeper = [](std::chrono::nanoseconds duration, const std::stop_token& stop) {
            return qn::sleepFor(duration, stop);
        };
    if (!clock)
        clock = qn::Clock::system();
    if (!trash)
        trash = qn::desktop_trash::trashItem;
    // The alert copies the `api` pointer at this moment, so `api` must be set before applyDefaults
    // is called.
    if (!quotaExceeded)
        quotaExceeded = storageAlert(api);
}

std::filesystem::path QNTransferContext::syncFolder() const {
    return qn::local_paths::standardise(settings->syncFolder().string());
}
