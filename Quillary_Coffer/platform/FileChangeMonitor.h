#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace qn {

// Watches one file for changes by anyone (written, replaced by a rename,
// created, removed) through GIO's file monitor, and calls `onChange` on the
// main queue for each. Watching begins on the main queue shortly after
// construction, so a change made before that may go unreported.
//
// Thread safety: may be created and destroyed on any thread. Once the
// destructor has begun no new call of `onChange` starts; one already running
// on the main queue may still finish after a destructor on another thread
// has returned, so `onChange` should hold only what it owns or weak references.
class FileChangeMonitor {
  public:
    FileChangeMonitor(std::filesystem::path file, std::function<void()> onChange);
    ~FileChangeMonitor();
    FileChangeMonitor(const FileChangeMonitor&) = delete;
    FileChangeMonitor& operator=(const FileChangeMonitor&) = delete;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace qn
