#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell_ui/settings/QNSettingsStatus.h"

class BundleProtocol;
class QNSettingsLogFiles;
class QNSettingsPrompts;

// The recent-activity card: how many log files exist, and opening or
// clearing them.
//
// Thread safety: main queue only.
class QNSettingsLogs {
  public:
    // `openURI` hands an address to the desktop's default application and
    // returns at once; its failures are not reported.
    QNSettingsLogs(std::shared_ptr<QNSettingsLogFiles> logs,
                   std::shared_ptr<QNSettingsPrompts> prompts,
                   std::function<void(const std::string& uri)> openURI);

    // "settings.recentActivity.logEntries" with the count, or
    // "settings.recentActivity.logEmpty" for none.
    static QNSettingsText recentActivityText(int64_t eventCount);

    // Opens today's log file when it exists, else the log folder when there
    // is one, else nothing.
    void openTodaysLog() const;

    // Asks (naming the `count` files), then removes every log file. True
    // when the files are gone (the count is then 0); a failure is logged at
    // error level ("Failed to clear logs: ...") and gives false, as does a
    // cancelled confirmation.
    bool clearLogs(int64_t count);

  private:
    std::shared_ptr<QNSettingsLogFiles> logs_;
    std::shared_ptr<QNSettingsPrompts> prompts_;
    std::function<void(const std::string& uri)> openURI_;
};

// "<CFBundleShortVersionString>.<CFBundleVersion>" of the bundle, "1.0" and
// "0" standing in for a value that is missing or not text.
std::string getFullAppVersion(const BundleProtocol& bundle);
