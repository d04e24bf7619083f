#pragma once

#include <filesystem>

namespace qn::testing {

// A folder beside a scenario's sync folder holding one file. Hostile names
// aim at it, so a containment regression writes there and nowhere outside the
// scenario's scratch folder; `expectUntouched` fails the test if anything in
// it changed. Test thread only.
class Sentinel {
  public:
    // Makes the folder and its one file.
    explicit Sentinel(const std::filesystem::path& syncFolder);

    const std::filesystem::path& folder() const { return folder_; }
    void expectUntouched() const;

  private:
    std::filesystem::path folder_;
};

}  // namespace qn::testing
