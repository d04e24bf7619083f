/*
 * Builds a conflict event around a fresh UUID; copies keep that id and so compare equal.
 */
#include "core/model/QNSyncPlan.h"

#include "platform/Unicode.h"

QNConflictEvent::QNConflictEvent(QNFileRecord localRecord, CofferDocument remoteDoc,
                                 QNConflictType type)
    : id(qn::makeUuid()),
      localRecord(std::move(localRecord)),
      remoteDoc(std::move(remoteDoc)),
      type(type) {}
