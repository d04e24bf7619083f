#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qn::testing {

class DevServer;

// Iterates the default main context until `done` or `timeout`.
bool turnUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A scratch home for one agent: HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR in a fresh folder; XDG_DATA_HOME too unless the caller
// shares one (the session bus reads activation files from its own).
class AgentHome {
  public:
    explicit AgentHome(std::optional<std::filesystem::path> dataHome = std::nullopt);
    ~AgentHome();
    AgentHome(const AgentHome&) = delete;
    AgentHome& operator=(const AgentHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    const std::filesystem::path& dataHome() const { return dataHome_; }
    std::filesystem::path syncFolder() const { return home() / "Documents/Coffer"; }
    std::filesystem::path sharedConfig() const;
    std::map<std::string, std::string> environment() const;

    // Marks the agreement as accepted for `agent`, as the agent does.
    void acceptAgreement(const std::filesystem::path& agent) const;
    // Today's log of the agent, as lines.
    std::vector<std::string> log() const;
    bool logged(const std::string& line) const;

  private:
    std::filesystem::path root_;
    std::filesystem::path dataHome_;
};

// The real agent in a child process with the home's environment.
class AgentProcess {
  public:
    AgentProcess(const std::filesystem::path& agent, const AgentHome& home);
    ~AgentProcess();  // SIGKILL when still running
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void terminate();
    // The exit status once it ended within `timeout` (iterating the main
    // context meanwhile); absent otherwise. -1 for a death by signal.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A copy of the agent's bundle (texts, images, build configuration) from
// beside `agent` into `folder`, its build configuration naming `server`, with
// `program` (the agent itself when empty) as its executable. Returns the
// executable's path. Throws when the configuration lacks a key it rewrites.
std::filesystem::path agentBundleFor(const DevServer& server, const std::filesystem::path& agent,
                                     const std::filesystem::path& folder,
                                     const std::filesystem::path& program = {});

// Runs `command` through the shell with the test's display; its exit status.
int runTool(const std::string& command);
// True when a window with this exact title is mapped on the display.
bool windowShown(const std::string& title);

}  // namespace qn::testing
