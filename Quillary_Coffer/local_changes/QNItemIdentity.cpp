/*
 * Compares and copies the identity fields shared by a file record and an item's metadata.
 */
#include "local_changes/QNItemIdentity.h"

bool isSameItem(const QNFileRecord& record, const QNFileMetadata& metadata) {
    if (!record.inode || *record.inode != metadata.inode)
        return false;
    if (record.device && *record.device != metadata.device)
        return false;
    // Creation times decide alone when both exist, so a file edited in place still matches despite
    // its new size.
    if (record.birthTime && metadata.birthTime)
        return *record.birthTime == *metadata.birthTime;
    return record.fileSize && *record.fileSize == metadata.fileSize &&
           metadata.modificationDate >= record.lastModified;
}

void takeIdentity(QNFileRecord& record, const QNFileMetadata& metadata) {
    record.inode = metadata.inode;
    record.fileSize = metadata.fileSize;
    record.device = metadata.device;
    record.birthTime = metadata.birthTime;
}

bool lacksIdentity(const QNFileRecord& record, const QNFileMetadata& metadata) {
    // A missing creation time counts only if the item has one to give.
    return !record.inode || !record.fileSize || !record.device ||
           (!record.birthTime && metadata.birthTime);
}
