#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logging/QNLogger.h"

namespace qn::testing {

// Installs itself as the process's log sink while it lives and keeps every
// line (with its level tag) in order.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    // Number of lines that contain `fragment`.
    size_t count(const std::string& fragment) const;
    void clear();

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<LogSink> previous_;
};

}  // namespace qn::testing
