#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/config/QNSettingsEnums.h"

class QNTexts;

// Everything the tray menu and icon are a function of.
struct QNMenuState {
    bool signedIn = false;
    // Whether the back end answered the last request made to it.
    bool backendReachable = true;
    QNSyncStatus syncStatus{};
    int64_t pendingFilesCount = 0;
    // Local deletions the last sync found waiting for the user's answer.
    int64_t deletionsAwaitingAnswer = 0;
    bool settingsWindowOpen = false;
    bool loginWindowVisible = false;

    bool operator==(const QNMenuState&) const = default;
};

enum class QNMenuAction { none, signIn, signOut, recentActivity, myAccount, settings, quit };

// One row of the menu: a separator, or a titled item that runs `action`
// when chosen. An item without an action is shown disabled.
struct QNMenuEntry {
    bool separator = false;
    std::string title{};
    QNMenuAction action = QNMenuAction::none;

    bool enabled() const { return !separator && action != QNMenuAction::none; }
    bool operator==(const QNMenuEntry&) const = default;
};

// The icon names of the two states of the tray item.
inline constexpr const char* kMenuBarIconOK = "MenuBarIconOK";
inline constexpr const char* kMenuBarIconError = "MenuBarIconError";

// The error icon when signed out, when the sync reports an error or when the
// back end does not answer (unless the user paused).
const char* qnMenuIconName(const QNMenuState& state);

// The status text inside the menu's first line: one state at a time. Signed
// in, a back end that does not answer is the status, unless the user paused;
// idle is up to date, or what still waits: deletions waiting for the user's
// answer first, then the number of items waiting to sync. Signed out says so.
std::string qnMenuStatusText(const QNMenuState& state, const QNTexts& texts);

// The whole menu, top to bottom. While the settings window is open or the
// login window shows, every command but Quit is disabled.
std::vector<QNMenuEntry> qnBuildMenu(const QNMenuState& state, const QNTexts& texts);
