#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/config/QNSettingsManagerProtocol.h"
#include "core/system/QNBandwidthThrottler.h"
#include "platform/Clock.h"
#include "platform/Published.h"

// The user's settings, each an observable property stored in a key-value
// store (by default the shared configuration) at every assignment:
//
//   deleteServerCopy             "deleteServerCopy"                boolean  default false
//   syncMode                     "qnSyncMode"                      raw text default cloud-only
//   detailedLogging              "qnDetailedLogging"               boolean  default false
//   bandwidthLimitBytesPerSecond "qnBandwidthLimitBytesPerSecond"  integer  default 0 (unlimited)
//   conflictPolicy               "qnConflictPolicy"                raw text default keep newest
//   themeMode                    "qnThemeMode"                     raw text default system
//
// The values are loaded once, at construction (a missing or mistyped value
// gives the default); a later change of the store by someone else is not
// picked up. The first construction on a store (no "qnHasLaunchedBefore")
// writes the first-launch defaults. Every assignment, also of an equal value
// and also through a publisher's set(), publishes the value and then stores
// it (and logs or applies it where that setting asks for it).
//
// Thread safety: reads from any thread; assignments belong on the main
// thread (elsewhere the published change is posted to the main queue and the
// store write follows it there). Subscribers run on the main thread.
class QNSettingsManager final : public QNSettingsManagerProtocol {
  public:
    // The process-wide settings on QNSharedConfig::shared() and
    // ConfigManager::shared(). Created on first use, never destroyed.
    static const std::shared_ptr<QNSettingsManager>& shared();

    // `keyValueStore` absent: QNSharedConfig::shared(). The loaded bandwidth
    // limit is handed to `throttler`.
    QNSettingsManager(std::shared_ptr<QNKeyValueStore> keyValueStore,
                      std::shared_ptr<ConfigManagerProtocol> configManager,
                      QNBandwidthThrottler& throttler = QNBandwidthThrottler::shared());
    QNSettingsManager(const QNSettingsManager&) = delete;
    QNSettingsManager& operator=(const QNSettingsManager&) = delete;

    bool deleteServerCopy() const override { return deleteServerCopy_.get(); }
    void setDeleteServerCopy(bool on) { deleteServerCopy_.set(on); }
    QNSyncMode syncMode() const override { return syncMode_.get(); }
    void setSyncMode(QNSyncMode mode) override { syncMode_.set(mode); }
    bool detailedLogging() const override { return detailedLogging_.get(); }
    void setDetailedLogging(bool on) override { detailedLogging_.set(on); }
    int64_t bandwidthLimitBytesPerSecond() const override { return bandwidthLimit_.get(); }
    void setBandwidthLimitBytesPerSecond(int64_t limit) override { bandwidthLimit_.set(limit); }
    QNConflictPolicy conflictPolicy() const override { return conflictPolicy_.get(); }
    void setConflictPolicy(QNConflictPolicy policy) override { conflictPolicy_.set(policy); }
    QNThemeMode themeMode() const override { return themeMode_.get(); }
    void setThemeMode(QNThemeMode mode) override { themeMode_.set(mode); }

    // The observable properties, for bindings of the settings window. A set()
    // on them runs the same handling as the setters above.
    qn::Published<bool>& deleteServerCopyPublisher() { return deleteServerCopy_; }
    qn::Published<QNSyncMode>& syncModePublisher() override { return syncMode_; }
    qn::Published<bool>& detailedLoggingPublisher() { return detailedLogging_; }
    qn::Published<int64_t>& bandwidthLimitPublisher() { return bandwidthLimit_; }
    qn::Published<QNConflictPolicy>& conflictPolicyPublisher() { return conflictPolicy_; }
    qn::Published<QNThemeMode>& themeModePublisher() { return themeMode_; }

    bool needsReconciliation() const override;
    void setNeedsReconciliation(bool needed) override;
    // Stored under "qnEulaAccepted"; nothing reads it back.
    void setEulaAccepted(bool accepted);
    // "qnLastEulaInstallID"; setting an absent value removes it.
    std::optional<std::string> lastEulaInstallID() const;
    void setLastEulaInstallID(const std::optional<std::string>& id);
    // "qnLastSyncDate", a point in time.
    std::optional<qn::TimePoint> lastSyncDate() const;
    void setLastSyncDate(const std::optional<qn::TimePoint>& date);

    std::filesystem::path syncFolder() const override;
    double syncInterval() const override;
    bool autoSync() const override { return syncMode() == QNSyncMode::bidirectional; }

    std::shared_ptr<QNKeyValueStore> defaults() const override { return defaults_; }
    std::shared_ptr<ConfigManagerProtocol> configManager() const override { return configManager_; }

    // Restores the defaults (each setting through its handling), forgets the
    // agreement and the last sync date, and leaves "qnNeedsReconciliation"
    // false and "qnHasLaunchedBefore" true.
    void reset();

    // Applies themeMode on the main queue through the installed theme
    // applier; may be called from any thread.
    void applyTheme();
    // Installs what applies a theme to the application's windows (the user
    // interface does); without one, applying a theme does nothing.
    static void setThemeApplier(std::function<void(QNThemeMode)> applier);

    // The installation identifier: the running executable's modification
    // time as seconds since 1970, in the shortest text that reads back as the
    // same number, always with a fraction ("2.0", "1.5"). Absent when the
    // executable or its time cannot be read.
    static std::optional<std::string> currentInstallID();
    static std::optional<std::string> installID(const std::filesystem::path& executable);

  private:
    struct Loaded {
        bool deleteServerCopy = false;
        QNSyncMode syncMode = QNSyncMode::cloudOnly;
        bool detailedLogging = false;
        int64_t bandwidthLimit = 0;
        QNConflictPolicy conflictPolicy = QNConflictPolicy::keepNewest;
        QNThemeMode themeMode = QNThemeMode::system;
    };
    static Loaded load(QNKeyValueStore& store);

    QNSettingsManager(std::shared_ptr<QNKeyValueStore> store,
                      std::shared_ptr<ConfigManagerProtocol> configManager,
                      QNBandwidthThrottler& throttler, const Loaded& loaded);
    void installHandlers();
    void storeRaw(std::string_view raw, const char* key);

    std::shared_ptr<QNKeyValueStore> defaults_;
    std::shared_ptr<ConfigManagerProtocol> configManager_;
    QNBandwidthThrottler& throttler_;

    qn::Published<bool> deleteServerCopy_;
    qn::Published<QNSyncMode> syncMode_;
    qn::Published<bool> detailedLogging_;
    qn::Published<int64_t> bandwidthLimit_;
    qn::Published<QNConflictPolicy> conflictPolicy_;
    qn::Published<QNThemeMode> themeMode_;
    std::vector<qn::Subscription> handlers_;
};
