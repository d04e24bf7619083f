#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

class ConfigManagerProtocol;
class QNKeyValueStore;

// Five ordered levels; lower is more verbose. `critical` exists only as a
// threshold: no call writes a critical line.
enum class LogLevel { debug = 0, info = 1, warning = 2, error = 3, critical = 4 };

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

    // The effective level, evaluated afresh on every call: the bundle's
    // "LogLevel" word (any letter case; an unknown word gives info), unless
    // the shared configuration holds a boolean "qnDetailedLogging", which
    // alone decides: true gives debug, false gives info.
    static LogLevel currentLevel();
    // The level named by a "LogLevel" word; info for any other word.
    static LogLevel levelFromWord(std::string_view word);
    static bool isEnabled(LogLevel level) {
        return static_cast<int>(currentLevel()) <= static_cast<int>(level);
    }

    // Replaces the process's sink and returns the previous one. Installing
    // null restores the default writer.
    static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);

    // Where the level comes from: the configuration's logLevel() and the
    // store's "qnDetailedLogging". Null restores the defaults: the main
    // bundle's word (read without touching the secret store) and
    // QNSharedConfig::shared().
    static void setLevelSources(std::shared_ptr<const ConfigManagerProtocol> config,
                                std::shared_ptr<QNKeyValueStore> store);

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
    static void write(LogLevel level, const std::string& line);
};
