/*
 * Turns changes of the connected flag into a notice that hides itself. Each value arrives through
 * the subscription in handleStatusChange(), which presents the view and starts a one-shot timer
 * that dismisses it; dismissTask_ ties the two together, so that only the latest timer counts.
 */
#include "shell_ui/toast/QNConnectionStatusController.h"

#include "core/logging/QNLogger.h"

std::shared_ptr<QNConnectionStatusController> QNConnectionStatusController::create(
    qn::Published<bool>& isConnected, std::shared_ptr<QNToastView> view,
    std::shared_ptr<qn::TimerScheduler> timers) {
    std::shared_ptr<QNConnectionStatusController> controller(
        new QNConnectionStatusController(std::move(view), std::move(timers)));
    QNLogger::info("[ToastController] Initialized.");
    // Subscribed only once a shared_ptr owns the controller, since the weak pointers here and in
    // the timer need one. A strong capture would keep the controller alive through its own
    // subscription.
    controller->subscription_ =
        isConnected.subscribe([weak = std::weak_ptr(controller)](const bool& connected) {
            if (auto self = weak.lock())
                self->handleStatusChange(connected);
        });
    return controller;
}

QNConnectionStatusController::QNConnectionStatusController(
    std::shared_ptr<QNToastView> view, std::shared_ptr<qn::TimerScheduler> timers)
    : view_(std::move(view)), timers_(std::move(timers)) {}

QNConnectionStatusController::~QNConnectionStatusController() {
    timers_->cancel(dismissTask_);
}

void QNConnectionStatusController::handleStatusChange(bool isConnected) {
    QNLogger::info(std::string("[ToastController] Handling status change: ") +
                   (isConnected ? "true" : "false"));
    // Only the first value can be swallowed: true, false, true shows nothing, then the offline
    // notice, then the online one.
    if (isFirstLaunch_) {
        isFirstLaunch_ = false;
        if (isConnected)
            return;
    }
    // Without this an older timer would cut the new notice short: with values at 0 s and 2 s, it
    // fades at 5 s, not 3 s.
    timers_->cancel(dismissTask_);
    view_->present(isConnected);
    dismissTask_ = timers_->schedule(visibleFor, [weak = weak_from_this()] {
        QNLogger::info("[ToastController] Timer fired. Dismissing toast.");
        if (auto self = weak.lock()) {
            self->dismissTask_ = 0;
            self->view_->dismiss();
        }
    });
}
