#pragma once

#include "nautilus_extension/AgentConnection.h"
#include "nautilus_extension/ExtensionLog.h"

namespace quillary_sync {

// The agent on the D-Bus session bus: name "com.qnsyncapp.agent", object
// "/com/qnsyncapp/agent", interface "com.qnsyncapp.agent". Every call is
// asynchronous; replies arrive through the main context of the calling thread.
// A request in flight keeps what it needs; the connection object may go first.
class BusAgentConnection final : public AgentConnection {
  public:
    static constexpr const char* busName = "com.qnsyncapp.agent";
    static constexpr const char* objectPath = "/com/qnsyncapp/agent";
    static constexpr const char* interfaceName = "com.qnsyncapp.agent";

    explicit BusAgentConnection(ExtensionLog log) : log_(std::move(log)) {}

    // TriggerSync() without auto-start: with no agent running the request is
    // refused by the bus and reported to `done`.
    void triggerSync(std::function<void(std::optional<AgentError>)> done) override;

    // Logs whether the agent runs, asks the bus to start it through its
    // activation file when it does not, then calls DeleteFiles(as) -> (uu)
    // with no time limit.
    void deleteFiles(std::vector<std::string> paths,
                     std::function<void(DeleteReply)> done) override;

  private:
    ExtensionLog log_;
};

}  // namespace quillary_sync
