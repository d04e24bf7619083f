#pragma once

#include "planning/QNPlanningFileSystem.h"

// Planning's view of the real folder, on the local change detection's name
// lookup and walker: an NFC record path finds an item whose name was written
// in another normalisation form. An item the file system will not describe
// (a folder on the way cannot be searched) is of kind `other`: present, not
// gone. Stateless: safe to use from several threads at once.
class QNLocalPlanningFileSystem final : public QNPlanningFileSystem {
  public:
    QNItemKind kind(const std::string& path) override;
    std::optional<QNFileMetadata> metadata(const std::string& path) override;
    std::optional<std::string> md5(const std::string& path) override;
    void walk(const std::string& root, bool includeHidden,
              const std::function<bool(const QNFolderEntry&)>& visit) override;
    std::optional<std::string> moveItem(const std::string& root, const std::string& from,
                                        const std::string& to) override;
};
