#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/config/QNSettingsManagerProtocol.h"
#include "planning/QNPlanningFileSystem.h"
#include "platform/Published.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"

namespace qn::testing {

// A folder tree in memory for planning's view of the disk. Items are keyed by
// their NFC path; a file carries the digest md5() reports (tests use short
// stand-ins such as "h1") instead of content. Adding an item adds its parent
// folders. Metadata is made up per item (a fresh inode, device 1, the size
// given, the modification time given) and may be replaced whole.
class FakePlanningFileSystem final : public QNPlanningFileSystem {
  public:
    struct Item {
        QNItemKind kind = QNItemKind::file;
        std::optional<std::string> digest;  // none: unreadable
        QNFileMetadata metadata;
    };

    // Adds or replaces a file; returns its metadata for adjustments.
    QNFileMetadata& addFile(const std::string& path, std::optional<std::string> digest,
                            qn::TimePoint modified = qn::fromSecondsSince1970(1'600'000'000.0),
                            int64_t size = 10);
    QNFileMetadata& addFolder(const std::string& path);
    void remove(const std::string& path);  // with everything below it
    bool has(const std::string& path) const;
    const Item* item(const std::string& path) const;

    // Moves fail with this reason while it is set.
    std::optional<std::string> moveFailure;
    // Digests computed so far.
    size_t md5Calls = 0;

    QNItemKind kind(const std::string& path) override;
    std::optional<QNFileMetadata> metadata(const std::string& path) override;
    std::optional<std::string> md5(const std::string& path) override;
    void walk(const std::string& root, bool includeHidden,
              const std::function<bool(const QNFolderEntry&)>& visit) override;
    std::optional<std::string> moveItem(const std::string& root, const std::string& from,
                                        const std::string& to) override;

  private:
    Item& put(const std::string& path, QNItemKind kind);

    std::map<std::string, Item> items_;
    int64_t nextInode_ = 1000;
};

// Settings whose values the test sets directly; the key-value store behind
// them is in memory ("AuthorizedDeletes" lives there).
class FakeSettingsManager final : public QNSettingsManagerProtocol {
  public:
    QNSyncMode mode = QNSyncMode::bidirectional;
    bool deleteServerCopyValue = false;
    bool needsReconciliationValue = false;
    std::shared_ptr<InMemoryKeyValueStore> store = std::make_shared<InMemoryKeyValueStore>();
    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>("/S");
    qn::Published<QNSyncMode> modePublisher{QNSyncMode::bidirectional};  // not followed here

    // Authorises the deletion of the path now.
    void authorizeDeletion(const std::string& path);

    std::filesystem::path syncFolder() const override { return config->syncFolderPath(); }
    double syncInterval() const override { return 60; }
    bool autoSync() const override { return mode == QNSyncMode::bidirectional; }
    bool deleteServerCopy() const override { return deleteServerCopyValue; }
    QNSyncMode syncMode() const override { return mode; }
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
