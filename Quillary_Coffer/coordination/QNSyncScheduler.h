#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/config/QNSettingsManagerProtocol.h"
#include "core/model/QNSyncConstants.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/TimerScheduler.h"

// Starts full syncs on its own: every "SyncInterval" seconds (60 by
// default) while the sync mode is bidirectional, and, while a user is
// signed in, at once and again `authSyncDelayNs` later whenever
// "com.qnsyncapp.authStatusChanged" is posted. It only calls the trigger it
// was given; whether a cycle really runs is the sync manager's decision.
//
// The timer is rebuilt (restarting its interval) by start(), by every
// change of the sync mode, by a sign-in (the signed-in state turning true)
// and by the sync manager's resume(); a stop of all operations removes it
// until one of those comes.
//
// Thread safety: main queue only, from start() on. Owned by a shared_ptr
// (create()); observers and timers hold it weakly.
class QNSyncScheduler : public std::enable_shared_from_this<QNSyncScheduler> {
  public:
    struct Dependencies {
        std::shared_ptr<QNSettingsManagerProtocol> settingsManager;
        std::shared_ptr<qn::Published<bool>> isAuthenticated;
        QNSyncConstants constants;
        std::function<void()> performSync;
        std::shared_ptr<qn::TimerScheduler> timers;            // absent: the main queue's
        qn::NotificationCenter* notificationCenter = nullptr;  // absent: the default centre
    };

    static std::shared_ptr<QNSyncScheduler> create(Dependencies dependencies);

    // Registers the observers, then builds the timer from the settings. Once.
    void start();
    // Removes the timer, then schedules a new one in bidirectional mode.
    void updateTimerBasedOnSettings();
    // Removes the timer (a stop of all operations).
    void invalidateTimer();
    bool hasTimer() const { return syncTimer_.has_value(); }

    // Syncs at once and after the delay, while a user is signed in.
    void handleAuthStatusChanged();

  private:
    explicit QNSyncScheduler(Dependencies dependencies);
    void observeSignIn();
    // Schedules the next firing of the repeating timer one interval from now.
    void scheduleTimer(std::chrono::milliseconds interval);

    Dependencies deps_;
    std::optional<qn::TimerScheduler::TimerId> syncTimer_;
    std::vector<qn::Subscription> observers_;
    bool signedIn_ = false;
};
