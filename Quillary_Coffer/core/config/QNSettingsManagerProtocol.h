#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/config/ConfigManagerProtocol.h"
#include "core/config/QNKeyValueStore.h"
#include "core/config/QNSettingsEnums.h"
#include "platform/Published.h"

// The user's settings as the services hold them. Reads may come from any
// thread and see the value before or after a concurrent change; changes are
// made on the main thread.
class QNSettingsManagerProtocol {
  public:
    virtual ~QNSettingsManagerProtocol() = default;

    // The sync folder (from the build configuration's syncFolderPath).
    virtual std::filesystem::path syncFolder() const = 0;
    // The auto-sync period in seconds (from the build configuration).
    virtual double syncInterval() const = 0;
    // True when the auto-sync timer may run: bidirectional mode.
    virtual bool autoSync() const = 0;

    // Whether deleting a local item also deletes its cloud copy.
    virtual bool deleteServerCopy() const = 0;
    virtual QNSyncMode syncMode() const = 0;
    virtual void setSyncMode(QNSyncMode mode) = 0;
    // The sync mode as an observable property (changes on the main queue).
    virtual qn::Published<QNSyncMode>& syncModePublisher() = 0;
    virtual bool detailedLogging() const = 0;
    virtual void setDetailedLogging(bool on) = 0;
    // Read from and written to the store at every access.
    virtual bool needsReconciliation() const = 0;
    virtual void setNeedsReconciliation(bool needed) = 0;
    virtual int64_t bandwidthLimitBytesPerSecond() const = 0;
    virtual void setBandwidthLimitBytesPerSecond(int64_t limit) = 0;
    virtual QNConflictPolicy conflictPolicy() const = 0;
    virtual void setConflictPolicy(QNConflictPolicy policy) = 0;
    virtual QNThemeMode themeMode() const = 0;
    virtual void setThemeMode(QNThemeMode mode) = 0;

    // The store behind the settings and the build configuration.
    virtual std::shared_ptr<QNKeyValueStore> defaults() const = 0;
    virtual std::shared_ptr<ConfigManagerProtocol> configManager() const = 0;
};
