#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/model/QNFileRecord.h"
#include "planning/QNPlanningFileSystem.h"

// A view that asks the file system once per path what is there, for one
// plan: the local pass, the document decisions and the pass over vanished
// documents all test the same items. Its own move forgets every answer.
// Anything else that changes the folder while the plan is computed is seen
// only by the next plan.
//
// The answers for the paths of the plan's records (keepBeside) are kept in
// a byte per record, found through a sorted table of the paths' hashes: a
// table of the paths themselves would cost more than the records' listing.
// Not thread-safe: one plan, one thread.
class QNMemoisedFileSystem final : public QNPlanningFileSystem {
  public:
    explicit QNMemoisedFileSystem(std::shared_ptr<QNPlanningFileSystem> real)
        : real_(std::move(real)) {}

    // From now on the answers for the records' paths are kept beside them;
    // the records must outlive the view and stay as they are.
    void keepBeside(const std::vector<QNFileRecord>& records);

    QNItemKind kind(const std::string& path) override;
    std::optional<QNFileMetadata> metadata(const std::string& path) override {
        return real_->metadata(path);
    }
    std::optional<std::string> md5(const std::string& path) override { return real_->md5(path); }
    void walk(const std::string& root, bool includeHidden,
              const std::function<bool(const QNFolderEntry&)>& visit) override {
        real_->walk(root, includeHidden, visit);
    }
    std::optional<std::string> moveItem(const std::string& root, const std::string& from,
                                        const std::string& to) override;

  private:
    // The answer slot of the record with this path, if one has it.
    uint8_t* recordSlot(const std::string& path);

    std::shared_ptr<QNPlanningFileSystem> real_;
    const std::vector<QNFileRecord>* records_ = nullptr;
    std::vector<std::pair<uint64_t, uint32_t>> byPath_;  // (path hash, record), sorted
    std::vector<uint8_t> recordKinds_;                   // 0: not asked, else kind + 1
    std::unordered_map<std::string, QNItemKind> kinds_;  // the other paths asked
};
