#include "core/logging/QNLogger.h"

#include <atomic>

#include "core/logging/FileLogger.h"

namespace {

// Null: the agent's day files. Never destroyed: threads may log during exit.
std::atomic<std::shared_ptr<LogSink>>& installedSink() {
    static auto* value = new std::atomic<std::shared_ptr<LogSink>>();
    return *value;
}

}  // namespace

std::shared_ptr<LogSink> QNLogger::setSink(std::shared_ptr<LogSink> sink) {
    return installedSink().exchange(std::move(sink));
}

void QNLogger::write(LogLevel level, const std::string& line) {
    if (const auto sink = installedSink().load()) {
        sink->write(line, level);
    } else {
        FileLogger::shared().write(line, level);
    }
}
