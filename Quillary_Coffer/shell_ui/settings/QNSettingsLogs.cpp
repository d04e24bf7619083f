/*
 * Words the recent-activity line, opens the log and clears the log files, and also composes the
 * version text. Locations come from the log-files port and are converted to file URIs before being
 * handed to the opener. Clearing asks through the prompts first and reports its result as a
 * boolean.
 */
#include "shell_ui/settings/QNSettingsLogs.h"

#include <glib.h>

#include <filesystem>
#include <system_error>

#include "core/config/QNBundle.h"
#include "core/logging/QNLogger.h"
#include "platform/QNError.h"
#include "shell_ui/settings/QNSettingsPorts.h"

namespace {

std::string logFileURI(const std::filesystem::path& path) {
    // GLib allocates the URI, so it is copied and freed. A path it cannot convert, such as a
    // relative one, gives an empty string.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr)
        return {};
    std::string text(uri);
    g_free(uri);
    return text;
}

std::string infoText(const BundleProtocol& bundle, const char* key, const char* fallback) {
    if (auto value = bundle.objectForInfoDictionaryKey(key)) {
        if (auto text = value->asString())
            return *text;
    }
    return fallback;
}

}  // namespace

QNSettingsLogs::QNSettingsLogs(std::shared_ptr<QNSettingsLogFiles> logs,
                               std::shared_ptr<QNSettingsPrompts> prompts,
                               std::function<void(const std::string& uri)> openURI)
    : logs_(std::move(logs)), prompts_(std::move(prompts)), openURI_(std::move(openURI)) {}

QNSettingsText QNSettingsLogs::recentActivityText(int64_t eventCount) {
    if (eventCount == 0)
        return {"settings.recentActivity.logEmpty"};
    return {"settings.recentActivity.logEntries", {std::to_string(eventCount)}};
}

void QNSettingsLogs::openTodaysLog() const {
    std::error_code error;
    // With the error_code overload a failed check does not throw; it counts as no file, and the
    // folder is tried instead.
    if (auto file = logs_->currentLogFile(); file && std::filesystem::exists(*file, error)) {
        openURI_(logFileURI(*file));
        return;
    }
    if (auto folder = logs_->logDirectory())
        openURI_(logFileURI(*folder));
}

bool QNSettingsLogs::clearLogs(int64_t count) {
    if (!prompts_->confirmClearLogs(count))
        return false;
    try {
        logs_->clearAllLogs();
        return true;
    } catch (const QNError& error) {
        QNLogger::error("Failed to clear logs: " + error.description());
    } catch (const std::exception& error) {
        QNLogger::error(std::string("Failed to clear logs: ") + error.what());
    }
    return false;
}

std::string getFullAppVersion(const BundleProtocol& bundle) {
    // Values "2.3" and "45" give "2.3.45"; with neither present the result is "1.0.0".
    return infoText(bundle, "CFBundleShortVersionString", "1.0") + "." +
           infoText(bundle, "CFBundleVersion", "0");
}
