#pragma once

#include <string_view>

#include "core/model/QNSyncPlan.h"

// Edits of a plan's upload list that several planning steps share. The
// plan is the caller's; the other entries keep their order.
namespace qn::planning {

// Removes every upload whose record id equals the record's (two absent ids
// count as equal).
void withdrawFromUploads(QNSyncPlan& plan, const QNFileRecord& record);

// Removes every upload whose record path equals `path` under canonical
// Unicode equivalence.
void clearUploadsOfPath(QNSyncPlan& plan, std::string_view path);

// Appends the record unless an upload with an equal record id is there.
void appendUploadOnce(QNSyncPlan& plan, const QNFileRecord& record);

// True when the plan already holds the record among its uploads (by id).
bool hasUpload(const QNSyncPlan& plan, const QNFileRecord& record);

// Plans the cloud deletion of a linked item that is gone from the folder:
// into `deletions` when its path is authorised, otherwise into
// `deletionsAwaitingConfirmation`.
void planCloudDeletion(QNSyncPlan& plan, const QNFileRecord& record, bool authorised);

// Takes the record (by id) out of `deletions` and
// `deletionsAwaitingConfirmation`: its item turned out not to be gone.
void withdrawCloudDeletion(QNSyncPlan& plan, const QNFileRecord& record);

}  // namespace qn::planning
