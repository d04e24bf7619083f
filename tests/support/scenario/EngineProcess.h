#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/scenario/SyncEngine.h"

namespace qn::testing {

// A sync engine in a process of its own: the test-only runner program
// (tests/e2e/runner) started on an engine setup's folder, database, back end
// and tokens, for a scenario that kills the engine mid-transfer. The setup's
// planner and customisation do not travel: the runner uses the engine's own
// transfer tasks. Its stdout goes to `outputFile`.
//
// Not thread-safe. Destruction kills (SIGKILL) and reaps a process still running.
class EngineProcess {
  public:
    EngineProcess(const std::filesystem::path& runner, const EngineSetup& setup,
                  const std::filesystem::path& outputFile, int cycles = 1);
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Whether the process has not ended yet (it is not reaped).
    bool running() const;
    // Sends SIGKILL and reaps the process.
    void kill();
    // Waits for the process and gives its exit code (-signal when killed).
    int wait();
    // What the process wrote so far.
    std::string output() const;

  private:
    pid_t pid_ = -1;
    std::filesystem::path outputFile_;
};

}  // namespace qn::testing
