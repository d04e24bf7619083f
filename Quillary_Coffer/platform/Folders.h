#pragma once

#include <filesystem>

// The user's folders on a Linux desktop. Every call reads the environment
// afresh (nothing is cached), so a process or a test that points HOME or
// XDG_* elsewhere is followed at once. Thread-safe as long as no thread
// changes the environment concurrently.
namespace qn::folders {

// $HOME, else the password database's home folder.
std::filesystem::path home();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share: the
// "application support" folder of the agent.
std::filesystem::path dataHome();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path configHome();

// XDG_DOCUMENTS_DIR as xdg-user-dir reports it (from user-dirs.dirs in the
// config folder, "$HOME" expanded), else ~/Documents.
std::filesystem::path documents();

// $TMPDIR when set and absolute, else /tmp.
std::filesystem::path temp();

// Expands a leading "~" or "~/" to home(); other texts are returned unchanged.
std::string expandTilde(const std::string& path);

}  // namespace qn::folders
