#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qn::testing {

// A private temporary folder that HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// TMPDIR point into while the object lives; the previous values come back and
// the folder is removed on destruction. Not for concurrent use from threads
// that read the environment.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path dataHome() const { return root_ / "home/.local/share"; }
    std::filesystem::path configHome() const { return root_ / "home/.config"; }

  private:
    void setEnv(const char* name, const std::string& value);

    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Writes `content` to `path`, creating parent folders.
void writeFile(const std::filesystem::path& path, const std::string& content);
std::string readFile(const std::filesystem::path& path);
// The permission bits (and set-id and sticky bits) of `path` itself, not
// following a link; -1 when it cannot be read.
int modeOf(const std::filesystem::path& path);

}  // namespace qn::testing
