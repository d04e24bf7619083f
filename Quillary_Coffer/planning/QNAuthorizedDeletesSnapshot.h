#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/Clock.h"

class QNKeyValueStore;

namespace qn::planning {

// The deletions the agent or the user authorised, as the shared key
// "AuthorizedDeletes" holds them (a dictionary from an item's absolute path to
// the time of the authorisation), read once per plan. Only current entries
// count (ten minutes, as QNAuthorizedDeletes keeps them); a malformed value
// authorises nothing. Reading is thread-safe; settle() and consumeSettled()
// belong to the plan that read it.
class AuthorizedDeletesSnapshot {
  public:
    AuthorizedDeletesSnapshot() = default;
    static AuthorizedDeletesSnapshot read(std::shared_ptr<QNKeyValueStore> store,
                                          std::shared_ptr<qn::Clock> clock);

    // True when exactly this path is authorised (compared standardised, in
    // NFC). A folder's authorisation does not extend to what it held.
    bool covers(std::string_view path) const;

    // The record of `path` was forgotten by this plan: an authorisation it
    // had is used up.
    void settle(std::string_view path);
    // Removes the used-up authorisations from the store, in one update.
    void consumeSettled();

  private:
    std::shared_ptr<QNKeyValueStore> store_;
    std::shared_ptr<qn::Clock> clock_;
    std::unordered_set<std::string> paths_;
    std::vector<std::string> settled_;
};

}  // namespace qn::planning
