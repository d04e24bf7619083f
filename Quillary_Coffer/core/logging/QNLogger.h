#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/logging/LogLevelSource.h"

// Where written lines go. The agent's writer is the daily file logger; tests
// may install a sink of their own to read what was logged.
class LogSink {
  public:
    virtual ~LogSink() = default;
    // `message` already carries its level tag ("[INFO] ..."). Must not block
    // on file work and must be callable from any thread.
    virtual void write(const std::string& message, LogLevel level) = 0;
};

// The logging calls every subsystem makes. A message is built only when the
// effective level admits it: pass a literal, a string, or a callable that
// returns the text (`QNLogger::debug([&] { return "x: " + x; })`).
//
// Thread safety: every call may be made from any thread.
class QNLogger {
  public:
    template <class M>
    static void debug(M&& message) {
        log(LogLevel::debug, "[DEBUG] ", std::forward<M>(message));
    }
    template <class M>
    static void info(M&& message) {
        log(LogLevel::info, "[INFO] ", std::forward<M>(message));
    }
    template <class M>
    static void warning(M&& message) {
        log(LogLevel::warning, "[WARNING] ", std::forward<M>(message));
    }
    template <class M>
    static void error(M&& message) {
        log(LogLevel::error, "[ERROR] ", std::forward<M>(message));
    }

    // The effective level, as the configuration keeps it in LogLevelSource
    // (info until the configuration has installed its resolver).
    static LogLevel currentLevel() noexcept { return LogLevelSource::current(); }
    static bool isEnabled(LogLevel level) noexcept {
        return static_cast<int>(currentLevel()) <= static_cast<int>(level);
    }

    // Replaces the process's sink and returns the previous one. Installing
    // null restores the default writer.
    static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);

  private:
    template <class M>
    static void log(LogLevel level, const char* tag, M&& message) {
        if (!isEnabled(level))
            return;
        if constexpr (std::is_invocable_v<M>) {
            write(level, std::string(tag) + std::string(message()));
        } else {
            write(level, std::string(tag) + std::string(std::string_view(message)));
        }
    }
    // Lines longer than qn::logging::kMaxLineBytes are cut, saying their length.
    static void write(LogLevel level, const std::string& line);
    static void deliver(LogLevel level, const std::string& line);
};
