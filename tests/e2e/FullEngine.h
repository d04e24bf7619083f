#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "support/scenario/SyncScenario.h"

namespace qn::testing {

// Moves a thrown-away item into `folder`, numbering repeated names.
bool throwInto(const std::filesystem::path& folder, const std::filesystem::path& item);

// Makes a scenario's engine run every part of its own: the transfers (what
// they throw away goes into the folder `trash` gives, their pauses and polls
// last at most `pauseCap`), the structure operations and the rename pass.
void installEveryPart(SyncScenario::Options& options, std::function<std::filesystem::path()> trash,
                      std::chrono::milliseconds pauseCap);

}  // namespace qn::testing
