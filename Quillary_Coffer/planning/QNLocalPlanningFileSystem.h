#pragma once

#include "planning/QNPlanningFileSystem.h"

// Planning's view of the real folder. A path whose exact bytes are not on
// disk is looked up component by component under Unicode canonical
// equivalence, so an NFC record path finds an item whose name was written in
// another form. Stateless: safe to use from several threads at once.
class QNLocalPlanningFileSystem final : public QNPlanningFileSystem {
  public:
    QNItemKind kind(const std::string& path) override;
    std::optional<QNFileMetadata> metadata(const std::string& path) override;
    std::optional<std::string> md5(const std::string& path) override;
    void walk(const std::string& root, bool enterHidden,
              const std::function<bool(const QNFolderEntry&)>& visit) override;
    std::optional<std::string> moveItem(const std::string& root, const std::string& from,
                                        const std::string& to) override;
};
