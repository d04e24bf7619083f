#pragma once

#include <functional>
#include <string>

namespace quillary_sync {

enum class LogLevel { info, error };

// Where the extension's log lines go: the file manager's GLib log (and so the
// journal) in the product, a recorder in tests.
using LogSink = std::function<void(LogLevel, const std::string& line)>;

// Writes the extension's lines, each beginning with "[FinderSync] ".
// A copyable value; it holds nothing but the sink.
class ExtensionLog {
  public:
    explicit ExtensionLog(LogSink sink) : sink_(std::move(sink)) {}

    void info(const std::string& text) const { write(LogLevel::info, text); }
    void error(const std::string& text) const { write(LogLevel::error, text); }

  private:
    void write(LogLevel level, const std::string& text) const;

    LogSink sink_;
};

// The sink of the product: g_log in the domain "QuillaryCofferSync", info
// lines as messages (shown by default) and errors as warnings.
LogSink glibLogSink();

}  // namespace quillary_sync
