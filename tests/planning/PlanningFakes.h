#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "planning/QNPlanningFileSystem.h"
#include "support/FakeSettingsManager.h"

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

}  // namespace qn::testing
