#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"

// What kind of conflict an event describes.
enum class QNConflictType {
    versionConflict,  // both sides changed and the rules cannot tell which one wins
    collision,        // one name is taken on both sides by items without shared history
};

// One conflict between a local item and a cloud item, resolved later by the
// user's policy. Its identity is `id`, a UUID made when the event is created:
// two events are equal exactly when their ids are equal. A plain value.
struct QNConflictEvent {
    QNConflictEvent(QNFileRecord localRecord, CofferDocument remoteDoc, QNConflictType type);

    std::string id;
    QNFileRecord localRecord;
    CofferDocument remoteDoc;
    QNConflictType type;

    bool operator==(const QNConflictEvent& other) const { return id == other.id; }
};

// A cloud rename to apply locally: the local item of `record` takes the name of `doc`.
struct QNRemoteRename {
    QNFileRecord record;
    CofferDocument doc;
};

// A cloud move to apply locally: the local item of `record` moves to `newPath`.
struct QNLocalMove {
    QNFileRecord record;
    CofferDocument doc;
    std::string newPath;
};

// A local move to apply in the cloud: under the project `newParentId`, or at
// the top level when it is absent.
struct QNRemoteMove {
    QNFileRecord record;
    std::optional<std::string> newParentId;
};

// The trashed state to give the cloud counterpart of `record`.
struct QNRemoteTrash {
    QNFileRecord record;
    bool trash = false;
};

// Why planning refused the local deletions a cloud listing asked for.
enum class QNListingRefusalReason {
    emptyListing,     // the listing holds no document while records are linked
    tooManyVanished,  // more than half of the linked items (and more than 20) vanished
};

// Local deletions and unlinkings that the cloud listing called for but that
// planning held back because the listing looks incomplete (an empty answer, a
// paging fault). The records were left exactly as stored; nothing of them is
// in the plan's lists. The user may approve them (QNSyncReconciler).
struct QNRefusedListingDeletions {
    QNListingRefusalReason reason = QNListingRefusalReason::emptyListing;
    std::size_t linkedCount = 0;        // linked records planning examined
    std::size_t vanishedCount = 0;      // of those, the ones whose document is not listed
    std::vector<QNFileRecord> records;  // the held-back records, in the order examined

    bool operator==(const QNRefusedListingDeletions&) const = default;
};

// The decisions of one sync cycle, from planning to execution. Every list
// starts empty; planning appends, filtering removes, and the executor takes
// the plan whole. A plain value without identity or equality.
//
// Besides the eight lists the executor runs, a plan reports what planning
// would not decide alone: listing-driven deletions it refused, and locally
// vanished items whose cloud deletion needs the user's confirmation.
struct QNSyncPlan {
    std::vector<CofferDocument> downloads;  // cloud items to fetch
    std::vector<QNFileRecord> uploads;      // local items to create or update
    std::vector<QNFileRecord> deletions;    // the local item if present, else the cloud copy
    std::vector<QNRemoteRename> remoteRenames;
    std::vector<QNLocalMove> localMoves;
    std::vector<QNRemoteMove> remoteMoves;
    std::vector<QNRemoteTrash> remoteTrash;
    std::vector<QNConflictEvent> conflicts;

    // Set when planning refused the deletions an incomplete-looking listing
    // asked for; absent otherwise.
    std::optional<QNRefusedListingDeletions> refusedListingDeletions;
    // Linked items gone from the folder whose cloud copy would be deleted, but
    // whose paths are not authorised under "AuthorizedDeletes". Their records
    // stay unchanged; once the user confirms, authorising the paths lets the
    // next plan delete the cloud copies.
    std::vector<QNFileRecord> deletionsAwaitingConfirmation;
};
