#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/config/QNSettingsEnums.h"
#include "service_client/QNBackendReachability.h"

// What the account card and the status line of the settings window show, as
// plain values computed from the signed-in state and the sync manager's
// published state. Texts are named by their key in the string table, with
// the arguments that fill the key's placeholders in order.
//
// Thread safety: pure functions and plain values.

struct QNSettingsText {
    std::string key;
    std::vector<std::string> arguments{};

    bool operator==(const QNSettingsText&) const = default;
};

// The colour of a status dot; `faint` is gray at 0.3 opacity.
enum class QNStatusDot { faint, green, orange, blue, red };

// The status buttons, left to right.
enum class QNStatusButton { syncNow, pause, stop, reset };

struct QNAccountRow {
    QNStatusDot dot;
    QNSettingsText text;
    QNSettingsText button;
    int buttonWidth;
    // Drawn in the accent colour (sign in) rather than the plain style.
    bool buttonProminent;

    bool operator==(const QNAccountRow&) const = default;
};

struct QNStatusLine {
    QNStatusDot dot;
    // Shown in parentheses.
    QNSettingsText text;
    // Drawn in the secondary colour (signed out) rather than the primary one.
    bool secondary;

    bool operator==(const QNStatusLine&) const = default;
};

struct QNStatusButtonModel {
    QNStatusButton button;
    QNSettingsText label;
    int width;
    bool enabled;
    // Highlighted: the button pressed last.
    bool active;
    std::optional<std::string> tooltipKey;

    bool operator==(const QNStatusButtonModel&) const = default;
};

// Signed in while the back end does not answer: still signed in (the tokens
// are there), but not connected.
QNAccountRow accountRow(bool isAuthenticated, const QNBackendState& backend);

// The dot and text of the sync state (signed in). Idle with deletions that
// wait for the user's answer (`awaitingAnswer`), that is what the line says.
QNStatusDot statusColor(const QNSyncStatus& status, bool isPaused, int64_t awaitingAnswer = 0);
QNSettingsText statusText(const QNSyncStatus& status, bool isPaused, int64_t awaitingAnswer = 0);

// Signed in, an unanswering back end is the status (with its address) unless
// the user paused: the sync status then only repeats its consequence. Signed
// out, the line says so.
QNStatusLine statusLine(bool isAuthenticated, const QNBackendState& backend,
                        const QNSyncStatus& status, bool isPaused, int64_t awaitingAnswer = 0);

// The four buttons in their order: sync now, pause or resume, stop, reset.
// Signed out, nothing is paused: the second button is a greyed Pause.
std::vector<QNStatusButtonModel> statusButtons(bool isAuthenticated, bool isPaused,
                                               QNStatusButton activeButton);
