#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Published.h"
#include "platform/TimerScheduler.h"
#include "shell_ui/settings/QNSettingsLogs.h"
#include "shell_ui/settings/QNSettingsOptions.h"
#include "shell_ui/settings/QNSettingsStatistics.h"
#include "shell_ui/settings/QNSettingsStatus.h"

class BundleProtocol;
class QNSettingsManager;
class QNSettingsPrompts;
class QNSettingsSession;
class QNSettingsSync;
class QNSettingsLogFiles;

struct QNSettingsDependencies {
    std::shared_ptr<QNSettingsSession> session;
    std::shared_ptr<QNSettingsSync> sync;
    std::shared_ptr<QNSettingsManager> settings;
    std::shared_ptr<QNSettingsLogFiles> logs;
    std::shared_ptr<QNSettingsPrompts> prompts;
    // The numbers' sources other than the logs (those are `logs`).
    QNSettingsStatisticsSources statistics{};
    // Hands an address to the desktop's default application.
    std::function<void(const std::string& uri)> openURI{};
    // The version's source (absent: the agent's bundle).
    std::shared_ptr<const BundleProtocol> bundle{};
    std::shared_ptr<qn::TimerScheduler> timers{};              // absent: the main queue's
    std::function<void(std::function<void()>)> startWorker{};  // absent: a new task
};

// The settings window's state and actions for one opening: the account card,
// the status line and buttons, the numbers, and the options and logs cards
// (QNSettingsOptions, QNSettingsLogs). The view draws what this says and
// calls its actions; `changed` tells it to draw again.
//
// Lifetime: one per opening. start() subscribes to the state it shows and
// starts gathering the numbers, which are gathered again each time a sync
// cycle ends; stop() (or destruction) ends both, so numbers still arriving
// for a closed window are dropped. Work that outlives
// the window (the sign-in delay, the sign-out, a stop of the sync) holds
// the services it needs, never the model.
//
// Thread safety: main queue only. Owned by a std::shared_ptr (create()).
class QNSettingsModel : public std::enable_shared_from_this<QNSettingsModel> {
  public:
    static constexpr std::chrono::milliseconds signInDelay{100};

    // `dismiss` closes the settings window; it may be called after the
    // window is gone.
    static std::shared_ptr<QNSettingsModel> create(QNSettingsDependencies dependencies,
                                                   std::function<void()> dismiss);
    ~QNSettingsModel();
    QNSettingsModel(const QNSettingsModel&) = delete;
    QNSettingsModel& operator=(const QNSettingsModel&) = delete;

    // `changed` runs after anything shown changed.
    void start(std::function<void()> changed);
    void stop();

    bool isAuthenticated() const;
    QNAccountRow account() const;
    QNStatusLine status() const;
    std::vector<QNStatusButtonModel> buttons() const;
    QNStatusButton activeStatusButton() const { return activeStatusButton_; }
    const QNSettingsStatistics& statistics() const { return statistics_; }
    QNSettingsText recentActivityText() const;
    std::string version() const;

    void accountButtonPressed();
    void signInPressed();
    void signOutPressed();
    // A disabled button (sync now, pause, stop while signed out) does nothing;
    // reset asks first and does nothing when the user cancels.
    void statusButtonPressed(QNStatusButton button);

    // The options card: the guarded switches (each may ask first) and the
    // settings behind the pickers.
    const QNSettingsOptions& options() const { return options_; }
    void writeDeleteServerCopy(bool on);
    void writeBidirectionalSync(bool on);
    QNSettingsManager& settings() { return *deps_.settings; }
    void viewLogsPressed() const { logs_.openTodaysLog(); }
    void clearLogsPressed();

  private:
    QNSettingsModel(QNSettingsDependencies dependencies, std::function<void()> dismiss);
    void notify() const;
    void subscribe();
    void syncChanged();
    // Starts gathering the numbers anew; results of an earlier gathering
    // still on their way are dropped.
    void gatherStatistics();

    QNSettingsDependencies deps_;
    std::function<void()> dismiss_;
    QNSettingsOptions options_;
    QNSettingsLogs logs_;
    QNStatusButton activeStatusButton_ = QNStatusButton::pause;
    QNSettingsStatistics statistics_;
    std::unique_ptr<QNSettingsStatisticsRefresh> refresh_;
    bool started_ = false;
    bool wasSyncing_ = false;
    std::vector<qn::Subscription> subscriptions_;
    std::function<void()> changed_;
};
