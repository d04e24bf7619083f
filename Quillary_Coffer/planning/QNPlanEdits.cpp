/*
 * Edits a plan's lists in place with linear scans. Uploads and deletions are matched by record id,
 * except where a path decides, and a cloud deletion goes into one of two lists, so taking it back
 * has to search both.
 */
#include "planning/QNPlanEdits.h"

#include <algorithm>

#include "platform/Unicode.h"

namespace qn::planning {

void withdrawFromUploads(QNSyncPlan& plan, const QNFileRecord& record) {
    std::erase_if(plan.uploads, [&](const QNFileRecord& upload) { return upload.id == record.id; });
}

void clearUploadsOfPath(QNSyncPlan& plan, std::string_view path) {
    // Compared under canonical equivalence because the same name can come composed or decomposed;
    // a byte comparison would leave one spelling behind.
    std::erase_if(plan.uploads,
                  [&](const QNFileRecord& upload) { return canonicallyEqual(upload.path, path); });
}

bool hasUpload(const QNSyncPlan& plan, const QNFileRecord& record) {
    return std::any_of(plan.uploads.begin(), plan.uploads.end(),
                       [&](const QNFileRecord& upload) { return upload.id == record.id; });
}

void appendUploadOnce(QNSyncPlan& plan, const QNFileRecord& record) {
    if (!hasUpload(plan, record))
        plan.uploads.push_back(record);
}

// Appends without looking for an earlier entry, so planning the same record twice lists it twice.
void planCloudDeletion(QNSyncPlan& plan, const QNFileRecord& record, bool authorised) {
    (authorised ? plan.deletions : plan.deletionsAwaitingConfirmation).push_back(record);
}

void withdrawCloudDeletion(QNSyncPlan& plan, const QNFileRecord& record) {
    const auto sameRecord = [&](const QNFileRecord& entry) { return entry.id == record.id; };
    std::erase_if(plan.deletions, sameRecord);
    std::erase_if(plan.deletionsAwaitingConfirmation, sameRecord);
}

}  // namespace qn::planning
