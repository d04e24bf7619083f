#pragma once

#include <functional>
#include <memory>

#include "platform/Published.h"

// The state of the machine's network path.
enum class QNNetworkPathStatus { satisfied, unsatisfied, requiresConnection };

// Where path updates come from. start() installs the handler and delivers the
// current status once, then every later status (duplicates allowed), on any
// thread. Destroying the source stops the deliveries.
class QNNetworkPathSource {
  public:
    using Handler = std::function<void(QNNetworkPathStatus)>;
    virtual ~QNNetworkPathSource() = default;
    virtual void start(Handler handler) = 0;
};

// The desktop's network path through GIO's GNetworkMonitor: satisfied while
// the system reports a usable network, requiresConnection behind a captive
// portal, unsatisfied otherwise. Signals are delivered by GLib's default main
// context (the main queue).
class GioNetworkPathSource final : public QNNetworkPathSource {
  public:
    GioNetworkPathSource();
    ~GioNetworkPathSource() override;
    GioNetworkPathSource(const GioNetworkPathSource&) = delete;
    GioNetworkPathSource& operator=(const GioNetworkPathSource&) = delete;

    void start(Handler handler) override;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Whether the machine has a usable network path, republished on the main
// queue as `isConnected` (true at creation) only when it changes. Every path
// update is logged, with the outcome.
//
// Thread safety: isConnected may be read and subscribed to from any thread;
// it changes only on the main queue, in the order the updates arrived.
class QNNetworkMonitor {
  public:
    // The agent's monitor on GNetworkMonitor; created and started on first
    // use, never destroyed.
    static QNNetworkMonitor& shared();

    // Starts watching `source` at once.
    explicit QNNetworkMonitor(std::unique_ptr<QNNetworkPathSource> source);
    ~QNNetworkMonitor();
    QNNetworkMonitor(const QNNetworkMonitor&) = delete;
    QNNetworkMonitor& operator=(const QNNetworkMonitor&) = delete;

    bool isConnected() const { return state_->isConnected.get(); }
    qn::Published<bool>& isConnectedPublisher() { return state_->isConnected; }

  private:
    struct State {
        qn::Published<bool> isConnected{true};
    };
    static void handlePathUpdate(const std::weak_ptr<State>& weak, QNNetworkPathStatus status);

    std::shared_ptr<State> state_;
    std::unique_ptr<QNNetworkPathSource> source_;
};
