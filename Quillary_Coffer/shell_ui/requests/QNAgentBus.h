#pragma once

#include <functional>
#include <memory>

class QNAgentRequests;

// The agent on the session bus: it owns the well-known name
// "com.qnsyncapp.agent" (never waiting in the name's queue) and serves the
// object "/com/qnsyncapp/agent", interface "com.qnsyncapp.agent":
//
//   TriggerSync()
//   DeleteFiles(as paths) -> (u deleted, u received)
//   Activate()
//
// The object is registered as soon as the bus connection is there, before the
// name is owned, so a call the bus holds for an activated agent is never
// lost; each call is answered after it was handled by QNAgentRequests.
// Refusals are the errors "com.qnsyncapp.agent.Error.NotStarted" and
// "com.qnsyncapp.agent.Error.NoDeletePaths".
//
// Thread safety: main queue only; the events run on the main queue.
class QNAgentBus {
  public:
    static constexpr const char* busName = "com.qnsyncapp.agent";
    static constexpr const char* objectPath = "/com/qnsyncapp/agent";
    static constexpr const char* interfaceName = "com.qnsyncapp.agent";

    enum class Ownership { owned, takenByAnother, noSessionBus };

    // Starts owning the name; `decided` runs once with the outcome.
    QNAgentBus(std::shared_ptr<QNAgentRequests> requests, std::function<void(Ownership)> decided);
    // Gives up the name and unregisters the object.
    ~QNAgentBus();
    QNAgentBus(const QNAgentBus&) = delete;
    QNAgentBus& operator=(const QNAgentBus&) = delete;

    // Asks the agent that owns the name to show itself (Activate()), waiting
    // at most `timeoutMs`. False when there is no such agent or no answer.
    static bool activateRunningAgent(int timeoutMs = 5000);

    // The connection's state, shared with GIO's callbacks (defined in the .cpp).
    struct State;

  private:
    std::shared_ptr<State> state_;
};
