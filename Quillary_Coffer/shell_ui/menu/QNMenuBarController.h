#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Published.h"
#include "platform/TimerScheduler.h"
#include "shell_ui/app/QNShellPorts.h"
#include "shell_ui/menu/QNMenuModel.h"

class QNRecentActivity;
class QNTexts;

// The tray item as the controller drives it. Main queue only.
class QNTrayView {
  public:
    virtual ~QNTrayView() = default;
    virtual void setIcon(const std::string& iconName) = 0;
    // Replaces the whole menu.
    virtual void setMenu(const std::vector<QNMenuEntry>& entries) = 0;
};

// The settings window, which the menu opens. Main queue only.
class QNSettingsWindowHost {
  public:
    virtual ~QNSettingsWindowHost() = default;
    virtual bool isOpen() const = 0;
    // Builds the window with fresh content, or brings the open one to the
    // front; `closed` runs on the main queue when the window it built closes.
    virtual void show(std::function<void()> closed) = 0;
};

struct QNMenuBarDependencies {
    std::shared_ptr<QNShellSession> session{};
    std::shared_ptr<QNShellSync> sync{};
    std::shared_ptr<QNShellDialogs> dialogs{};
    std::shared_ptr<QNTrayView> view{};
    std::shared_ptr<QNSettingsWindowHost> settingsWindow{};
    std::shared_ptr<QNRecentActivity> recentActivity{};
    const QNTexts* texts = nullptr;
    // Today's log file and the log folder (FileLogger), and a flush of the
    // lines still queued; called on a worker.
    std::function<std::optional<std::filesystem::path>()> currentLogFile{};
    std::function<std::optional<std::filesystem::path>()> logDirectory{};
    std::function<void()> flushLog{};
    // Opens an address with the desktop's default application (main queue).
    std::function<void(const std::string& uri)> openURI{};
    std::string accountPageURL{};
    std::function<void()> quit{};
    std::shared_ptr<qn::TimerScheduler> timers{};              // absent: the main queue's
    std::function<void(std::function<void()>)> startWorker{};  // absent: qn::startTask
};

// The tray item: its icon, and its menu, rebuilt from the state whenever the
// state changes and whenever the tray host announces the menu's opening;
// the menu's commands; and the settings window it opens. The menu's opening
// and each showing of the settings window tell the session that the user
// brought the agent forward; a rebuild for a change of state does not.
//
// Thread safety: main queue only. Owned by a std::shared_ptr (create());
// subscriptions, timers and workers hold it weakly.
class QNMenuBarController : public std::enable_shared_from_this<QNMenuBarController> {
  public:
    static constexpr std::chrono::milliseconds signInDelay{100};

    static std::shared_ptr<QNMenuBarController> create(QNMenuBarDependencies dependencies);

    QNMenuState state() const;
    // Rebuilds the icon and the menu from the state.
    void menuNeedsUpdate();
    // The tray host is about to show the menu: the agent became active, and
    // the menu is rebuilt.
    void menuWillOpen();
    void perform(QNMenuAction action);

    void signInClicked();
    void signOutClicked();
    void recentActivityClicked();
    void myAccountClicked();
    // Builds or fronts the settings window (the menu's row, another
    // process's activation): the agent became active.
    void showSettingsWindow();
    void quitClicked();

  private:
    explicit QNMenuBarController(QNMenuBarDependencies dependencies);
    void subscribeToStateChanges();
    void showRecentActivity();

    QNMenuBarDependencies deps_;
    std::vector<qn::Subscription> subscriptions_;
};
