/*
 * Collects log messages through a sink that is swapped in on construction and swapped out on
 * destruction. The sink has its own mutex, since messages may come from other threads while a test
 * reads them.
 */
#include "support/LogCapture.h"

#include <algorithm>

namespace qn::testing {

class LogCapture::Sink final : public LogSink {
  public:
    void write(const std::string& message, LogLevel) override {
        std::lock_guard lock(mutex);
        lines.push_back(message);
    }
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    previous_ = QNLogger::setSink(sink_);
}

LogCapture::~LogCapture() {
    // Puts back the sink found at construction, so nested captures must end in reverse order.
    QNLogger::setSink(previous_);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
}

// Matches a whole line exactly, whereas count looks for a fragment and counts a line once however
// often it occurs there.
bool LogCapture::contains(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

size_t LogCapture::count(const std::string& fragment) const {
    const auto all = lines();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
        return l.find(fragment) != std::string::npos;
    }));
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->lines.clear();
}

}  // namespace qn::testing
