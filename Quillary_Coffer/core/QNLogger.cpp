#include "core/QNLogger.h"

#include <mutex>

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<LogSink>& installedSink() {
    static std::shared_ptr<LogSink> sink;
    return sink;
}

}  // namespace

// TODO(core services): evaluate the bundle's level word and the detailed-logging setting.
LogLevel QNLogger::currentLevel() {
    return LogLevel::info;
}

std::shared_ptr<LogSink> QNLogger::setSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(installedSink(), std::move(sink));
}

void QNLogger::write(LogLevel level, const std::string& line) {
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = installedSink();
    }
    // TODO(core services): the default writer is the daily file logger.
    if (sink)
        sink->write(line, level);
}
