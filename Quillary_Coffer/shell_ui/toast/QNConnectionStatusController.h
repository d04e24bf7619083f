#pragma once

#include <chrono>
#include <memory>

#include "platform/Published.h"
#include "platform/TimerScheduler.h"

// The small notice that the network went away or came back, as the
// controller drives it. Main queue only.
class QNToastView {
  public:
    virtual ~QNToastView() = default;
    // Shows the notice for `isConnected` (creating its window on first use)
    // and fades it in; a visible notice takes the new content.
    virtual void present(bool isConnected) = 0;
    // Fades the notice out; the window stays, invisible and click-through.
    virtual void dismiss() = 0;
};

// Follows the network monitor's connected flag: every value but a first
// "connected" shows the notice, which fades out 3 s after the latest value.
//
// Thread safety: main queue only; the subscription holds the controller
// weakly (create()).
class QNConnectionStatusController
    : public std::enable_shared_from_this<QNConnectionStatusController> {
  public:
    static constexpr std::chrono::milliseconds visibleFor{3000};

    static std::shared_ptr<QNConnectionStatusController> create(
        qn::Published<bool>& isConnected, std::shared_ptr<QNToastView> view,
        std::shared_ptr<qn::TimerScheduler> timers = qn::TimerScheduler::mainQueue());
    ~QNConnectionStatusController();

    void handleStatusChange(bool isConnected);

  private:
    QNConnectionStatusController(std::shared_ptr<QNToastView> view,
                                 std::shared_ptr<qn::TimerScheduler> timers);

    std::shared_ptr<QNToastView> view_;
    std::shared_ptr<qn::TimerScheduler> timers_;
    qn::Subscription subscription_;
    qn::TimerScheduler::TimerId dismissTask_ = 0;
    bool isFirstLaunch_ = true;
};
