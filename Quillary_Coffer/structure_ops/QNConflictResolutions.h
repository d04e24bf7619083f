#pragma once

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"
#include "core/model/QNSyncPlan.h"

// The three ways of settling one conflict. Each returns true when the
// conflict is settled (the winner stands on both sides) and raises nothing;
// the losing version is never lost (it goes to the desktop trash, or is kept
// as a numbered copy). Blocking; one conflict at a time.
class QNConflictResolutions {
  public:
    virtual ~QNConflictResolutions() = default;

    // The local version replaces the cloud's.
    virtual bool resolveByUploading(const QNFileRecord& localRecord,
                                    const CofferDocument& remoteDoc, QNConflictType type) = 0;
    // The cloud version replaces the local one.
    virtual bool resolveByDownloading(const QNFileRecord& localRecord,
                                      const CofferDocument& remoteDoc) = 0;
    // The local file moves to a numbered name (and uploads later as a new
    // item); the cloud version takes its place.
    virtual bool resolveByKeepingBoth(const QNFileRecord& localRecord,
                                      const CofferDocument& remoteDoc) = 0;
    // The cloud moved the record's own item to `place` (absolute) where
    // another, new local item stands: these are two items, not two versions,
    // so under every policy the new item steps aside to a numbered name (and
    // uploads later) and the record's item takes its cloud place.
    virtual bool resolveByMakingRoom(const QNFileRecord& localRecord,
                                     const CofferDocument& remoteDoc, const std::string& place) = 0;
};
