#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/QNFileRecord.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "platform/Clock.h"

class QNKeyValueStore;

namespace qn::planning {

// The deletions the agent authorised and the user confirmed, as the shared
// configuration holds them (see QNAuthorizedDeletes), read once per plan.
// Only current entries count (ten minutes); a malformed value authorises
// nothing. Reading is thread-safe; settle() and consumeSettled() belong to
// the plan that read it.
class AuthorizedDeletesSnapshot {
  public:
    AuthorizedDeletesSnapshot() = default;
    static AuthorizedDeletesSnapshot read(std::shared_ptr<QNKeyValueStore> store,
                                          std::shared_ptr<qn::Clock> clock);

    // True when the deletion of the vanished `record` may reach its cloud
    // copy's trash: the agent authorised exactly its path (a folder's
    // authorisation does not extend to what it held), or the user confirmed
    // the deletion of this record after a question that said its cloud copy
    // goes to the trash.
    bool covers(const QNFileRecord& record) const;

    // The record of `path` was forgotten by this plan: whatever consent its
    // deletion had is used up.
    void settle(std::string_view path);
    // Removes the used-up consent from the store, in one update.
    void consumeSettled();

  private:
    std::shared_ptr<QNKeyValueStore> store_;
    std::shared_ptr<qn::Clock> clock_;
    QNDeletionConsent consent_;
    std::vector<std::string> settled_;
};

}  // namespace qn::planning
