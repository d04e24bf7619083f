#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/config/QNSettingsManagerProtocol.h"
#include "core/store/QNDatabaseManagerProtocol.h"
#include "local_changes/QNBackupManager.h"
#include "session/QNUserSwitchPreparing.h"

// Archives the previous user's files (QNBackupManager), then removes every
// file record and marks the next sync for a full reconciliation. When any
// visible item stays in the sync folder, or the records cannot be removed,
// it stops there: records and flag stay as they were, so no sync ever pairs
// the previous user's records or files with the new user's cloud.
//
// Thread safety: one preparation at a time; any thread.
class QNUserSwitchPreparation final : public QNUserSwitchPreparing {
  public:
    // On the process's backup manager, database and settings.
    static std::shared_ptr<QNUserSwitchPreparation> makeShared();

    QNUserSwitchPreparation(std::shared_ptr<QNBackupManager> backupManager,
                            std::shared_ptr<QNDatabaseManagerProtocol> dbManager,
                            std::shared_ptr<QNSettingsManagerProtocol> settingsManager);

    std::optional<std::string> prepareForNewUser() override;

  private:
    std::shared_ptr<QNBackupManager> backupManager_;
    std::shared_ptr<QNDatabaseManagerProtocol> dbManager_;
    std::shared_ptr<QNSettingsManagerProtocol> settingsManager_;
};
