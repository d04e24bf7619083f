/*
 * Maps the signed-in flag, the back end's reachability and the sync status to plain values for
 * display, without touching a widget. The status line is decided in order: signed out first, then
 * an unreachable back end, then the sync state itself. For that last step the dot and the text
 * come from two parallel switches over the same inputs, so a case changed in one needs the
 * matching change in the other.
 */
#include "shell_ui/settings/QNSettingsStatus.h"

QNAccountRow accountRow(bool isAuthenticated, const QNBackendState& backend) {
    if (isAuthenticated) {
        return {backend.reachable ? QNStatusDot::green : QNStatusDot::orange,
                {backend.reachable ? "settings.account.signedIn"
                                   : "settings.account.signedInUnreachable"},
                {"settings.account.signOut"},
                75,
                false};
    }
    // The back end is not consulted here: signed out, the row is the same whether or not the
    // server answers.
    return {QNStatusDot::faint,
            {"settings.account.notSignedIn"},
            {"settings.account.signIn"},
            67,
            true};
}

// The pause flag and the waiting count matter only while idle. A status of syncing stays blue even
// with isPaused set, and an error stays red.
QNStatusDot statusColor(const QNSyncStatus& status, bool isPaused, int64_t awaitingAnswer) {
    switch (status.kind()) {
        case QNSyncStatusCase::idle:
            return isPaused || awaitingAnswer > 0 ? QNStatusDot::orange : QNStatusDot::green;
        case QNSyncStatusCase::syncing:
            return QNStatusDot::blue;
        case QNSyncStatusCase::paused:
            return QNStatusDot::orange;
        case QNSyncStatusCase::error:
            return QNStatusDot::red;
    }
    // Reached only if kind() holds a value outside the four cases; it then looks like an error, as
    // in statusText.
    return QNStatusDot::red;
}

QNSettingsText statusText(const QNSyncStatus& status, bool isPaused, int64_t awaitingAnswer) {
    switch (status.kind()) {
        case QNSyncStatusCase::idle:
            // Pause is tested before the waiting deletions, so paused with 3 waiting reads as
            // paused and the count is not shown. The dot is orange either way.
            if (isPaused)
                return {"settings.status.paused"};
            if (awaitingAnswer == 1)
                return {"settings.status.deletionAwaiting"};
            // One deletion has its own key without a placeholder; from two on, the number is
            // passed as text, so 3 gives the argument "3". Zero or less falls through to plain
            // idle.
            if (awaitingAnswer > 1)
                return {"settings.status.deletionsAwaiting", {std::to_string(awaitingAnswer)}};
            return {"settings.status.idle"};
        case QNSyncStatusCase::syncing:
            return {"settings.status.syncing"};
        case QNSyncStatusCase::paused:
            return {"settings.status.paused"};
        case QNSyncStatusCase::error:
            return {"settings.status.error", {status.message()}};
    }
    return {"settings.status.error", {status.message()}};
}

QNStatusLine statusLine(bool isAuthenticated, const QNBackendState& backend,
                        const QNSyncStatus& status, bool isPaused, int64_t awaitingAnswer) {
    if (!isAuthenticated)
        return {QNStatusDot::faint, {"settings.status.signedOut"}, true};
    // A pause can come from the flag or from the status itself, and either one suppresses the
    // unreachable message. Unreachable with kind paused therefore ends in the orange paused line
    // below.
    const bool paused = isPaused || status.kind() == QNSyncStatusCase::paused;
    if (!backend.reachable && !paused)
        return {QNStatusDot::red, {"settings.status.unreachable", {backend.address}}, false};
    return {statusColor(status, isPaused, awaitingAnswer),
            statusText(status, isPaused, awaitingAnswer), false};
}

std::vector<QNStatusButtonModel> statusButtons(bool isAuthenticated, bool isPaused,
                                               QNStatusButton activeButton) {
    // The highlight depends only on activeButton, not on enabled, so a greyed button can still be
    // the active one.
    const auto make = [&](QNStatusButton button, std::string label, int width, bool enabled,
                          std::optional<std::string> tooltip) {
        return QNStatusButtonModel{button,  {std::move(label)},     width,
                                   enabled, button == activeButton, std::move(tooltip)};
    };
    // Signed out, isPaused is ignored, which keeps label and tooltip on Pause. Both must follow
    // this one value to stay in step.
    const bool resumes = isAuthenticated && isPaused;
    // Reset is the one button that stays enabled when signed out; the other three follow
    // isAuthenticated.
    return {
        make(QNStatusButton::syncNow, "settings.status.syncNow", 87, isAuthenticated, std::nullopt),
        make(QNStatusButton::pause, resumes ? "settings.status.resume" : "settings.status.pause",
             60, isAuthenticated,
             resumes ? "settings.status.resumeTooltip" : "settings.status.pauseTooltip"),
        make(QNStatusButton::stop, "settings.status.stop", 60, isAuthenticated,
             "settings.status.stopTooltip"),
        make(QNStatusButton::reset, "settings.status.reset", 60, true,
             "settings.status.resetTooltip"),
    };
}
