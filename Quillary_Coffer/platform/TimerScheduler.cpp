#include "platform/TimerScheduler.h"

#include "platform/MainQueue.h"

namespace qn {
namespace {

class MainQueueTimers final : public TimerScheduler {
  public:
    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> fn) override {
        return MainQueue::postAfter(delay, std::move(fn));
    }
    void cancel(TimerId id) override {
        MainQueue::cancelTimer(static_cast<MainQueue::TimerId>(id));
    }
};

}  // namespace

std::shared_ptr<TimerScheduler> TimerScheduler::mainQueue() {
    static const std::shared_ptr<TimerScheduler> timers = std::make_shared<MainQueueTimers>();
    return timers;
}

}  // namespace qn
