/*
 * Turns timer firings, sign-in changes and sync mode changes into calls of the performSync
 * callback. start() must come first: it registers the observers and builds the first timer. Mode
 * changes and sign-ins then rebuild that timer, while an auth status notification calls
 * performSync directly. The repeating timer is a chain of single firings, with syncTimer_ holding
 * the id of the next one.
 */
#include "coordination/QNSyncScheduler.h"

#include <chrono>
#include <cmath>

#include "core/logging/QNLogger.h"
#include "core/model/QNNotificationNames.h"

// The constructor is private, so make_shared can't be used. The object must be owned by a
// shared_ptr before start(), because weak_from_this() gives an empty pointer otherwise.
std::shared_ptr<QNSyncScheduler> QNSyncScheduler::create(Dependencies dependencies) {
    return std::shared_ptr<QNSyncScheduler>(new QNSyncScheduler(std::move(dependencies)));
}

QNSyncScheduler::QNSyncScheduler(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.timers)
        deps_.timers = qn::TimerScheduler::mainQueue();
    if (deps_.notificationCenter == nullptr)
        deps_.notificationCenter = &qn::NotificationCenter::defaultCenter();
}

void QNSyncScheduler::start() {
    std::weak_ptr<QNSyncScheduler> weak = weak_from_this();
    observers_.push_back(deps_.notificationCenter->addObserver(
        QNNotificationName::authStatusChanged,
        [weak](const qn::Notification&) {
            if (auto self = weak.lock())
                self->handleAuthStatusChanged();
        },
        qn::NotificationCenter::Delivery::mainQueue));
    observers_.push_back(deps_.settingsManager->syncModePublisher().subscribe(
        [weak](QNSyncMode) {
            if (auto self = weak.lock())
                self->updateTimerBasedOnSettings();
        },
        false));
    observeSignIn();
    updateTimerBasedOnSettings();
}

void QNSyncScheduler::observeSignIn() {
    // Read before subscribing, so that the first change is compared with the real state; a user
    // already signed in doesn't count as signing in.
    signedIn_ = deps_.isAuthenticated->get();
    std::weak_ptr<QNSyncScheduler> weak = weak_from_this();
    observers_.push_back(deps_.isAuthenticated->subscribe(
        [weak](bool signedIn) {
            auto self = weak.lock();
            if (!self)
                return;
            // Only a change from false to true rebuilds the timer; a repeated true would otherwise
            // restart the interval.
            const bool signingIn = signedIn && !self->signedIn_;
            self->signedIn_ = signedIn;
            if (signingIn)
                self->updateTimerBasedOnSettings();
        },
        false));
}

void QNSyncScheduler::invalidateTimer() {
    if (syncTimer_)
        deps_.timers->cancel(*syncTimer_);
    syncTimer_.reset();
}

void QNSyncScheduler::updateTimerBasedOnSettings() {
    invalidateTimer();
    if (deps_.settingsManager->syncMode() == QNSyncMode::cloudOnly) {
        QNLogger::info("Auto Sync timer suspended because Sync Mode is Cloud-Only.");
        return;
    }
    double interval = deps_.settingsManager->syncInterval();
    // NaN, infinity and values under one second fall back to 60, as a tiny interval would fire
    // almost without pause. A fraction above that is kept: 1.5 gives 1500 ms.
    if (!std::isfinite(interval) || interval < 1) {
        QNLogger::warning("Sync interval " + std::to_string(interval) +
                          " is not usable; using 60 seconds.");
        interval = 60;
    }
    QNLogger::info("Auto Sync enabled. Scheduling sync every " +
                   std::to_string(static_cast<int64_t>(interval)) + " seconds.");
    scheduleTimer(std::chrono::milliseconds(std::llround(interval * 1000)));
}

void QNSyncScheduler::scheduleTimer(std::chrono::milliseconds interval) {
    syncTimer_ = deps_.timers->schedule(interval, [weak = weak_from_this(), interval] {
        QNLogger::debug("Auto-sync timer fired.");
        auto self = weak.lock();
        if (!self)
            return;
        // The next firing is scheduled before the sync is triggered, so syncTimer_ already names
        // it and an invalidateTimer() made during performSync() ends the chain.
        self->scheduleTimer(interval);
        self->deps_.performSync();
    });
}

void QNSyncScheduler::handleAuthStatusChanged() {
    if (!deps_.isAuthenticated->get())
        return;
    deps_.performSync();
    // Holds the scheduler, as the second sync must come whatever happens meanwhile.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::nanoseconds(deps_.constants.authSyncDelayNs));
    // This timer's id isn't kept, so invalidateTimer() doesn't cancel it.
    deps_.timers->schedule(delay, [self = shared_from_this()] { self->deps_.performSync(); });
}
