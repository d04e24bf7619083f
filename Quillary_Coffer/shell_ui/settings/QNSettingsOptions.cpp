/*
 * Reads both switches straight from the settings manager, so a declined question needs no undo,
 * and lets only a change to on pass through a modal prompt.
 */
#include "shell_ui/settings/QNSettingsOptions.h"

#include "core/config/QNSettingsManager.h"
#include "shell_ui/settings/QNSettingsPorts.h"

QNSettingsOptions::QNSettingsOptions(std::shared_ptr<QNSettingsManager> settings,
                                     std::shared_ptr<QNSettingsPrompts> prompts)
    : settings_(std::move(settings)), prompts_(std::move(prompts)) {}

bool QNSettingsOptions::deleteServerCopy() const {
    return settings_->deleteServerCopy();
}

bool QNSettingsOptions::bidirectionalSync() const {
    return settings_->syncMode() == QNSyncMode::bidirectional;
}

void QNSettingsOptions::writeDeleteServerCopy(bool on) {
    if (!on) {
        settings_->setDeleteServerCopy(false);
        return;
    }
    if (prompts_->confirmDeleteCloudCopy())
        settings_->setDeleteServerCopy(true);
}

void QNSettingsOptions::writeBidirectionalSync(bool on) {
    if (!on) {
        settings_->setSyncMode(QNSyncMode::cloudOnly);
        return;
    }
    pendingSyncMode_ = QNSyncMode::bidirectional;
    const bool confirmed = prompts_->confirmBidirectionalSync();
    // The main queue is served while the sheet is open, so a second call may finish inside this
    // one and reset the pending mode; nothing is then written here.
    if (confirmed && pendingSyncMode_)
        settings_->setSyncMode(*pendingSyncMode_);
    pendingSyncMode_.reset();
}
