#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillary_sync {

// A request the agent did not answer with success: the error's name (a D-Bus
// error name such as "com.qnsyncapp.agent.Error.NotStarted") and its message.
struct AgentError {
    std::string name;
    std::string message;
};

// The agent's answer to a delete request: how many of the received paths it
// deleted, or why it refused.
struct DeleteReply {
    uint32_t deleted = 0;
    uint32_t received = 0;
    std::optional<AgentError> error;
};

// The two requests the extension makes of the agent. Both return at once and
// call `done` exactly once, later, on the main thread; neither ever blocks it.
class AgentConnection {
  public:
    virtual ~AgentConnection() = default;

    // Asks a running agent for a full sync; starts no agent. `done` gets the
    // error when no agent took the request.
    virtual void triggerSync(std::function<void(std::optional<AgentError>)> done) = 0;

    // Hands the agent `paths` (absolute, valid UTF-8) to delete, starting the
    // agent first when it is not running, and waits without time limit for
    // its answer.
    virtual void deleteFiles(std::vector<std::string> paths,
                             std::function<void(DeleteReply)> done) = 0;
};

}  // namespace quillary_sync
