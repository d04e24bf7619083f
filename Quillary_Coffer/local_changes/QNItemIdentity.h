#pragma once

#include "core/model/QNFileRecord.h"
#include "local_changes/QNFileMetadata.h"

// The one test of whether an item on disk is the item a record was written
// for. Linux hands a freed inode number to the next new item at once, so the
// inode alone would take a new file for a deleted one. Pure functions.
//
// Same item when all hold:
// - the record knows its inode and it equals the item's;
// - the record's device, when known, equals the item's;
// - the record's creation time equals the item's, when both are known;
//   otherwise (an older record, or a file system without creation times) the
//   record's size is known and equal and the item's modification time is not
//   older than the record's.
bool isSameItem(const QNFileRecord& record, const QNFileMetadata& metadata);

// Writes what identifies the item into the record: inode, size, device and
// creation time (cleared when the file system keeps none).
void takeIdentity(QNFileRecord& record, const QNFileMetadata& metadata);

// True when the record lacks a part of the identity the item could give it
// (a record written before device and creation time were kept).
bool lacksIdentity(const QNFileRecord& record, const QNFileMetadata& metadata);
