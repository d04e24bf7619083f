#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "support/scenario/SyncScenario.h"
#include "transfers/QNTransferContext.h"

namespace qn::testing {

// Helpers of the scenarios of the whole engine.

// The wall clock, moved on by the test: the engines' notes of what they just
// transferred age as they would between the user's cycles.
class LaterClock final : public qn::Clock {
  public:
    qn::TimePoint now() const override { return std::chrono::system_clock::now() + ahead_.load(); }
    void advance(std::chrono::seconds by) { ahead_ = ahead_.load() + by; }

  private:
    std::atomic<std::chrono::seconds> ahead_{std::chrono::seconds(0)};
};

// Moves a thrown-away item into `folder`, numbering repeated names.
bool throwInto(const std::filesystem::path& folder, const std::filesystem::path& item);

// Makes a scenario's engine run every part of its own: the transfers (what
// they throw away goes to `trash`, their pauses and polls last at most
// `pauseCap`), the structure operations and the rename pass.
void installEveryPart(SyncScenario::Options& options, QNTrashFunction trash,
                      std::chrono::milliseconds pauseCap);

// Writes the engine's last `count` log lines to stderr, to tell why a test
// failed.
void printLastLines(const LogCapture& log, size_t count = 150);

// The paths of a tree.
std::set<std::string> pathsOf(const std::vector<TreeEntry>& tree);

}  // namespace qn::testing
