/*
 * Inserts each pair under the lock; the insertion result tells whether it was new.
 */
#include "planning/QNStaleHashMemory.h"

bool QNStaleHashMemory::suspectOnce(const std::string& documentId, const std::string& remoteHash) {
    std::lock_guard lock(mutex_);
    return suspected_.emplace(documentId, remoteHash).second;
}
