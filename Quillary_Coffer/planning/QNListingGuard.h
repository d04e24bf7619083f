#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/model/QNSyncPlan.h"

// The check that stands between a cloud listing and the local deletions (or
// unlinkings) it would cause. An empty answer or a paging fault looks like a
// cloud that lost everything; such a listing may not remove what the user has.
namespace qn::planning {

// More vanished items than this, being over half of the linked ones, is
// taken for an incomplete listing.
inline constexpr std::size_t kVanishedItemsTolerated = 20;

// Why the listing's deletions must be refused, or none when they may go ahead:
// the listing is empty while `linkedCount` records are linked, or
// `vanishedCount` exceeds both kVanishedItemsTolerated and half of `linkedCount`.
std::optional<QNListingRefusalReason> listingRefusal(bool listingEmpty, std::size_t linkedCount,
                                                     std::size_t vanishedCount);

// Records the refusal in the plan and logs it at warning level under `tag`
// ("[Bidirectional]", "[CloudOnly]").
void reportListingRefusal(QNSyncPlan& plan, QNListingRefusalReason reason, std::size_t linkedCount,
                          std::vector<QNFileRecord> heldBack, std::string_view tag);

}  // namespace qn::planning
