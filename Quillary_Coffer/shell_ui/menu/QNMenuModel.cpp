/*
 * Turns a QNMenuState into the tray icon, the status text and the rows, without keeping state or
 * causing side effects. The icon and the text share showsUnreachable(), so both treat a silent
 * back end alike. The order of the checks sets which condition wins: signed out first, then
 * unreachable, then the sync status.
 */
#include "shell_ui/menu/QNMenuModel.h"

#include "shell_ui/texts/QNTexts.h"

namespace {

// Signed in, unreachable and syncing gives true; the same state while paused gives false, so the
// text reads paused and the icon stays OK.
bool showsUnreachable(const QNMenuState& state) {
    return state.signedIn && !state.backendReachable &&
           state.syncStatus.kind() != QNSyncStatusCase::paused;
}

}  // namespace

const char* qnMenuIconName(const QNMenuState& state) {
    if (!state.signedIn || state.syncStatus.isError() || showsUnreachable(state))
        return kMenuBarIconError;
    return kMenuBarIconOK;
}

std::string qnMenuStatusText(const QNMenuState& state, const QNTexts& texts) {
    if (!state.signedIn)
        return texts.text("menu.status.signedOut");
    if (showsUnreachable(state))
        return texts.text("menu.status.unreachable");
    switch (state.syncStatus.kind()) {
        case QNSyncStatusCase::idle:
            // One state at a time: up to date, or what still waits.
            if (state.deletionsAwaitingAnswer == 1)
                return texts.text("menu.status.deletionAwaiting");
            // Deletions hide the pending count: with 3 deletions and 7 pending files the text
            // names the 3, and the 7 appear only once no deletion waits.
            if (state.deletionsAwaitingAnswer > 1)
                return texts.format("menu.status.deletionsAwaiting", state.deletionsAwaitingAnswer);
            if (state.pendingFilesCount > 0)
                return texts.format("menu.status.cloudCheck", state.pendingFilesCount);
            return texts.text("menu.status.upToDate");
        case QNSyncStatusCase::syncing:
            return texts.text("menu.status.syncing");
        case QNSyncStatusCase::paused:
            return texts.text("menu.status.paused");
        case QNSyncStatusCase::error:
            return texts.format("menu.status.error", state.syncStatus.message());
    }
    // Reached only for a kind outside the cases above.
    return {};
}

std::vector<QNMenuEntry> qnBuildMenu(const QNMenuState& state, const QNTexts& texts) {
    const bool blocked = state.settingsWindowOpen || state.loginWindowVisible;
    // Replacing the action with none is what disables a row, since enabled() tests for it. The
    // status row has no action for the same reason, and Quit bypasses this helper to stay usable.
    const auto command = [blocked](QNMenuAction action) {
        return blocked ? QNMenuAction::none : action;
    };
    const QNMenuEntry separator{.separator = true};
    return {
        {.title = texts.format("menu.status", qnMenuStatusText(state, texts))},
        separator,
        state.signedIn ? QNMenuEntry{.title = texts.text("menu.signOut"),
                                     .action = command(QNMenuAction::signOut)}
                       : QNMenuEntry{.title = texts.text("menu.signIn"),
                                     .action = command(QNMenuAction::signIn)},
        separator,
        {.title = texts.text("menu.recentActivity"),
         .action = command(QNMenuAction::recentActivity)},
        separator,
        {.title = texts.text("menu.myAccount"), .action = command(QNMenuAction::myAccount)},
        {.title = texts.text("menu.settings"), .action = command(QNMenuAction::settings)},
        separator,
        {.title = texts.text("menu.quit"), .action = QNMenuAction::quit},
    };
}
