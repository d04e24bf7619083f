#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/config/ConfigManagerProtocol.h"
#include "core/store/QNDatabaseManagerProtocol.h"
#include "platform/NotificationCenter.h"

// Finds the sync folder a cycle works on, recreating it when that is safe.
//
// The configured folder is never exchanged for another one. A folder that
// is missing while records lie below it has most likely gone with a disk
// that is not mounted, or been renamed or moved by the user: recreating it
// empty, or syncing elsewhere, would make every record read as a local
// deletion. So then nothing is created and the cycle stops. A folder without
// records below it is recreated in place (and "com.qnsyncapp.cofferFolderRecreated"
// is posted). Something at the path that is not a folder is never used.
//
// Thread safety: no state of its own; call from any thread (the cycles call
// it on their worker). The notification is posted from the calling thread.
class QNSyncFolderRecovery {
  public:
    QNSyncFolderRecovery(std::shared_ptr<ConfigManagerProtocol> config,
                         std::shared_ptr<QNDatabaseManagerProtocol> dbManager,
                         qn::NotificationCenter& center);

    // The sync folder to use, or none when there is no usable one (the
    // reason is logged).
    std::optional<std::filesystem::path> ensureSyncFolderExists() const;

  private:
    std::optional<std::filesystem::path> recreate(const std::filesystem::path& folder) const;

    std::shared_ptr<ConfigManagerProtocol> config_;
    std::shared_ptr<QNDatabaseManagerProtocol> dbManager_;
    qn::NotificationCenter& center_;
};
