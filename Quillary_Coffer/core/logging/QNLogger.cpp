#include "core/logging/QNLogger.h"

#include <atomic>
#include <mutex>

#include "core/logging/FileLogger.h"
#include "core/logging/LogText.h"

namespace {

// A sink installed in place of the day files (tests read what was logged).
// The agent never installs one, so its lines take no lock here.
struct InstalledSink {
    std::atomic<bool> present{false};
    std::mutex mutex;
    std::shared_ptr<LogSink> sink;
};

InstalledSink& installed() {
    static auto* value = new InstalledSink();  // never destroyed: threads may log during exit
    return *value;
}

}  // namespace

std::shared_ptr<LogSink> QNLogger::setSink(std::shared_ptr<LogSink> sink) {
    auto& slot = installed();
    std::lock_guard lock(slot.mutex);
    slot.present.store(sink != nullptr, std::memory_order_release);
    return std::exchange(slot.sink, std::move(sink));
}

void QNLogger::write(LogLevel level, const std::string& line) {
    if (line.size() > qn::logging::kMaxLineBytes) {
        deliver(level, qn::logging::bounded(line, qn::logging::kMaxLineBytes));
        return;
    }
    deliver(level, line);
}

void QNLogger::deliver(LogLevel level, const std::string& line) {
    auto& slot = installed();
    std::shared_ptr<LogSink> sink;
    if (slot.present.load(std::memory_order_acquire)) {
        std::lock_guard lock(slot.mutex);
        sink = slot.sink;
    }
    if (sink) {
        sink->write(line, level);
    } else {
        FileLogger::shared().write(line, level);
    }
}
