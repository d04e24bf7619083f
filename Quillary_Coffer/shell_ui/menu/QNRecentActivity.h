#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

// The tail of today's log as a file a viewer can open.
//
// Each copy is a new file made with mkstemp (mode 0600) in the user's private
// runtime folder, named "RecentActivity.log." plus a random suffix, so no
// other user can read it or plant a link under its name; the previous copy
// is removed when the next one is written.
//
// Thread safety: writeTail() may be called from any thread; calls are
// serialised.
class QNRecentActivity {
  public:
    static constexpr const char* filePrefix = "RecentActivity.log.";
    static constexpr size_t tailLength = 50;

    explicit QNRecentActivity(std::filesystem::path runtimeFolder);

    // The last `count` non-empty lines of `text`, joined with line feeds.
    // Lines end at LF, VT, FF, CR, NEL, LS and PS.
    static std::string tail(const std::string& text, size_t count = tailLength);

    // Reads `logFile`, writes its tail to a new file and returns that file's
    // path. Throws QNError ("RecentActivity", 1: "Unable to decode log file")
    // for a log that is not UTF-8, QNError ("FileError", errno) when the log
    // cannot be read or the copy cannot be written.
    std::filesystem::path writeTail(const std::filesystem::path& logFile);

  private:
    std::filesystem::path runtimeFolder_;
    std::mutex mutex_;
    std::optional<std::filesystem::path> previous_;
};
