/*
 * Adds moves and renames to the fake cloud. Each override hands change() an operation name and a
 * small edit; change() notes the call, runs the `before` hook, looks the item up, applies the edit
 * and stores the item again. A call that the hook refuses, or that names an unknown id, is
 * therefore listed in structureCalls() but alters no item. The mutex here guards that list alone.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transfers/FakeCloud.h"

namespace qn::testing {

// The in-memory cloud of the transfer tests, with moves and renames. Every move and rename is kept
// in order as
// "<operation> <id> <argument>" ("root" for no parent).
class StructureCloud final : public FakeCloud {
  public:
    using FakeCloud::FakeCloud;

    CofferDocument moveDocument(const std::string& id, const std::optional<std::string>& parent,
                                std::stop_token = {}) override {
        return change("moveDocument", id, parent.value_or("root"),
                      [&](CofferDocument& doc) { doc.parentId = parent; });
    }
    CofferDocument moveProject(const std::string& id, const std::optional<std::string>& parent,
                               std::stop_token = {}) override {
        return change("moveProject", id, parent.value_or("root"),
                      [&](CofferDocument& doc) { doc.parentId = parent; });
    }
    CofferDocument renameDocument(const std::string& id, const std::string& name,
                                  std::stop_token = {}) override {
        return change("renameDocument", id, name, [&](CofferDocument& doc) { doc.name = name; });
    }
    CofferDocument renameProject(const std::string& id, const std::string& name,
                                 std::stop_token = {}) override {
        return change("renameProject", id, name, [&](CofferDocument& doc) { doc.name = name; });
    }

    std::vector<std::string> structureCalls() const {
        std::lock_guard lock(mutex_);
        return structureCalls_;
    }

  private:
    template <class Edit>
    CofferDocument change(const std::string& operation, const std::string& id,
                          const std::string& argument, Edit edit) {
        {
            // The lock ends with this block, before the hook runs: a hook that reads
            // structureCalls() would otherwise lock the same non-recursive mutex twice.
            std::lock_guard lock(mutex_);
            structureCalls_.push_back(operation + " " + id + " " + argument);
        }
        if (before)
            before(operation);
        auto found = item(id);
        if (!found)
            throw QNError("APIError", 404, "Not found: " + id);
        edit(found->doc);
        // A fixed time, later than the ones the fixture and the conflict tests give by default, so
        // the changed item counts as newer.
        found->doc.updatedAt = "2024-06-01T12:00:00Z";
        add(found->doc, found->contents);
        return found->doc;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> structureCalls_;
};

}  // namespace qn::testing
