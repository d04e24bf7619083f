#pragma once

#include <memory>

#include "session/QNWakeMonitor.h"

// Wake-ups as logind announces them: the signal PrepareForSleep(false) of
// org.freedesktop.login1.Manager on the system bus, received through GDBus.
// The bus is connected on the first observeWake(), without blocking; where
// there is no system bus (containers, CI) one line is logged and no wake-up
// is ever reported.
//
// Thread safety: observeWake() and the end of a subscription may happen on
// any thread; callbacks run on the main queue. Owned by a shared_ptr; the
// bus callbacks hold its state, not the monitor.
class LogindWakeMonitor final : public QNWakeMonitor {
  public:
    // The process's monitor. Created on first use, never destroyed.
    static const std::shared_ptr<LogindWakeMonitor>& shared();

    LogindWakeMonitor();
    ~LogindWakeMonitor() override;
    LogindWakeMonitor(const LogindWakeMonitor&) = delete;
    LogindWakeMonitor& operator=(const LogindWakeMonitor&) = delete;

    [[nodiscard]] qn::Subscription observeWake(std::function<void()> onWake) override;

    struct State;

  private:
    void connect();

    std::shared_ptr<State> state_;
};
