#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

class QNKeyValueStore;

namespace qn::planning {

// The deletions the agent or the user authorised, as the shared key
// "AuthorizedDeletes" holds them (a dictionary from an item's absolute path to
// the time of the authorisation). A malformed value authorises nothing. A plain
// value read once; thread-safe to read.
class AuthorizedDeletes {
  public:
    static AuthorizedDeletes read(QNKeyValueStore& store);

    // True when exactly this path is authorised (compared standardised, in
    // NFC). A folder's authorisation does not extend to what it held: entries
    // are never removed, so a wider reach would let a stale one through.
    bool covers(std::string_view path) const;

  private:
    std::unordered_set<std::string> paths_;
};

}  // namespace qn::planning
