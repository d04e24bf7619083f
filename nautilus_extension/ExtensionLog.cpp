/*
 * Prefixes a line and hands it to the sink; with an empty sink the line is dropped.
 */
#include "nautilus_extension/ExtensionLog.h"

#include <glib.h>

namespace quillary_sync {

void ExtensionLog::write(LogLevel level, const std::string& text) const {
    if (sink_)
        sink_(level, "[FinderSync] " + text);
}

LogSink glibLogSink() {
    return [](LogLevel level, const std::string& line) {
        // The fixed "%s" format keeps percent signs in a path literal.
        g_log("QuillaryCofferSync",
              level == LogLevel::error ? G_LOG_LEVEL_WARNING : G_LOG_LEVEL_MESSAGE, "%s",
              line.c_str());
    };
}

}  // namespace quillary_sync
