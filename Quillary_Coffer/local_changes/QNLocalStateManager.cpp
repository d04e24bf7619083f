/*
 * Keeps shared ownership of both managers and a copy of the constants; construction calls nothing
 * on either manager.
 */
#include "local_changes/QNLocalStateManager.h"

QNLocalStateManager::QNLocalStateManager(std::shared_ptr<QNDatabaseManagerProtocol> dbManager,
                                         std::shared_ptr<QNSettingsManagerProtocol> settingsManager,
                                         QNSyncConstants constants)
    : dbManager_(std::move(dbManager)),
      settingsManager_(std::move(settingsManager)),
      constants_(constants) {}
