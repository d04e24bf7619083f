#pragma once

#include <functional>

#include "platform/Published.h"

// Tells when the machine has resumed from sleep.
//
// Thread safety: observeWake() on the main queue; `onWake` runs on the main
// queue. Ending the subscription stops the calls.
class QNWakeMonitor {
  public:
    virtual ~QNWakeMonitor() = default;
    [[nodiscard]] virtual qn::Subscription observeWake(std::function<void()> onWake) = 0;
};
