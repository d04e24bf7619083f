#pragma once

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

// The decisions of one sync cycle, from planning to execution. Every list
// starts empty; planning appends, filtering removes, and the executor takes
// the plan whole. A plain value without identity or equality.
struct QNSyncPlan {
    std::vector<CofferDocument> downloads;  // cloud items to fetch
    std::vector<QNFileRecord> uploads;      // local items to create or update
    std::vector<QNFileRecord> deletions;    // local deletions to apply in the cloud
    std::vector<QNRemoteRename> remoteRenames;
    std::vector<QNLocalMove> localMoves;
    std::vector<QNRemoteMove> remoteMoves;
    std::vector<QNRemoteTrash> remoteTrash;
    std::vector<QNConflictEvent> conflicts;
};
