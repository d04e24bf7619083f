#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "planning/QNPlanningFileSystem.h"

// A view that asks the file system once per path what is there, for one
// plan: the local pass, the document decisions and the pass over vanished
// documents all test the same items. Its own move forgets every answer.
// Anything else that changes the folder while the plan is computed is seen
// only by the next plan. Not thread-safe: one plan, one thread.
class QNMemoisedFileSystem final : public QNPlanningFileSystem {
  public:
    explicit QNMemoisedFileSystem(std::shared_ptr<QNPlanningFileSystem> real)
        : real_(std::move(real)) {}

    QNItemKind kind(const std::string& path) override {
        const auto it = kinds_.find(path);
        if (it != kinds_.end())
            return it->second;
        const auto answer = real_->kind(path);
        kinds_.emplace(path, answer);
        return answer;
    }
    std::optional<QNFileMetadata> metadata(const std::string& path) override {
        return real_->metadata(path);
    }
    std::optional<std::string> md5(const std::string& path) override { return real_->md5(path); }
    void walk(const std::string& root, bool includeHidden,
              const std::function<bool(const QNFolderEntry&)>& visit) override {
        real_->walk(root, includeHidden, visit);
    }
    std::optional<std::string> moveItem(const std::string& root, const std::string& from,
                                        const std::string& to) override {
        kinds_.clear();
        return real_->moveItem(root, from, to);
    }

  private:
    std::shared_ptr<QNPlanningFileSystem> real_;
    std::unordered_map<std::string, QNItemKind> kinds_;
};
