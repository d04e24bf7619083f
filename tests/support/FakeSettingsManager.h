/*
 * Serves settings from plain members, a shared in-memory store and a shared FakeConfig. The sync
 * mode, the reconciliation flag and the sync folder can vary; the other settings are constants
 * whose setters do nothing. There is no lock around the plain members, so change them only while
 * no other thread reads them.
 */
#pragma once

#include <memory>
#include <string>

#include "core/config/QNSettingsManagerProtocol.h"
#include "platform/Published.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"

namespace qn::testing {

// Settings whose values the test sets directly; the key-value store behind
// them is in memory ("AuthorizedDeletes" lives there).
class FakeSettingsManager final : public QNSettingsManagerProtocol {
  public:
    QNSyncMode mode = QNSyncMode::bidirectional;
    bool deleteServerCopyValue = false;
    bool needsReconciliationValue = false;
    // defaults() hands out this same object, so the test sees what the code under test writes to
    // it, and the reverse.
    std::shared_ptr<InMemoryKeyValueStore> store = std::make_shared<InMemoryKeyValueStore>();
    // The source of syncFolder(): a path set through config->setSyncFolderPath() shows up here at
    // once.
    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>("/S");
    qn::Published<QNSyncMode> modePublisher{QNSyncMode::bidirectional};  // not followed here

    // Authorises the deletion of the path now.
    void authorizeDeletion(const std::string& path);

    std::filesystem::path syncFolder() const override { return config->syncFolderPath(); }
    // Fixed, and independent of config->syncIntervalValue.
    double syncInterval() const override { return 60; }
    // Derived from the mode, so switching to any mode other than bidirectional also turns
    // automatic sync off.
    bool autoSync() const override { return mode == QNSyncMode::bidirectional; }
    bool deleteServerCopy() const override { return deleteServerCopyValue; }
    QNSyncMode syncMode() const override { return mode; }
    // Changes what syncMode() and autoSync() return, but leaves modePublisher as it is; a test
    // that needs the publisher to change must do that itself.
    void setSyncMode(QNSyncMode value) override { mode = value; }
    qn::Published<QNSyncMode>& syncModePublisher() override { return modePublisher; }
    bool detailedLogging() const override { return false; }
    void setDetailedLogging(bool) override {}
    bool needsReconciliation() const override { return needsReconciliationValue; }
    void setNeedsReconciliation(bool needed) override { needsReconciliationValue = needed; }
    int64_t bandwidthLimitBytesPerSecond() const override { return 0; }
    void setBandwidthLimitBytesPerSecond(int64_t) override {}
    QNConflictPolicy conflictPolicy() const override { return QNConflictPolicy::keepNewest; }
    void setConflictPolicy(QNConflictPolicy) override {}
    QNThemeMode themeMode() const override { return QNThemeMode::system; }
    void setThemeMode(QNThemeMode) override {}
    std::shared_ptr<QNKeyValueStore> defaults() const override { return store; }
    std::shared_ptr<ConfigManagerProtocol> configManager() const override { return config; }
};

}  // namespace qn::testing
