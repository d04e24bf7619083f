/*
 * Judges from three figures whether a cloud listing may cause local removals, and writes a refusal
 * into the plan. listingRefusal only tests; a caller that gets a reason passes it to
 * reportListingRefusal with the records it held back.
 */
#include "planning/QNListingGuard.h"

#include <string>

#include "core/logging/QNLogger.h"

namespace qn::planning {

std::optional<QNListingRefusalReason> listingRefusal(bool listingEmpty, std::size_t linkedCount,
                                                     std::size_t vanishedCount) {
    if (vanishedCount == 0)
        return std::nullopt;
    if (listingEmpty && linkedCount > 0)
        return QNListingRefusalReason::emptyListing;
    // Doubling avoids the rounding of a halved count: of 45 linked items, 22 vanished give 44 and
    // pass, 23 give 46 and are refused. Twenty of twenty still pass.
    if (vanishedCount > kVanishedItemsTolerated && vanishedCount * 2 > linkedCount)
        return QNListingRefusalReason::tooManyVanished;
    return std::nullopt;
}

void reportListingRefusal(QNSyncPlan& plan, QNListingRefusalReason reason, std::size_t linkedCount,
                          std::vector<QNFileRecord> heldBack, std::string_view tag) {
    // Counted before heldBack is moved into the plan, which leaves it unspecified.
    const auto vanished = heldBack.size();
    QNLogger::warning([&] {
        const std::string why = reason == QNListingRefusalReason::emptyListing
                                    ? "the cloud listing is empty"
                                    : "the cloud listing lacks too many documents";
        return std::string(tag) + " Refusing to remove local items: " + why + " (" +
               std::to_string(vanished) + " of " + std::to_string(linkedCount) +
               " linked items missing). Waiting for the user's decision.";
    });
    plan.refusedListingDeletions =
        QNRefusedListingDeletions{reason, linkedCount, vanished, std::move(heldBack)};
}

}  // namespace qn::planning
