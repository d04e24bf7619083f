#pragma once

#include <memory>

#include "core/model/SyncBookkeeping.h"
#include "core/store/QNDatabaseManagerProtocol.h"

// What planning needs beside its inputs: the database and the bookkeeping
// objects of the running sync manager. The objects are shared, not copied,
// so planning sees and changes the same state as the transfers.
struct QNSyncContext {
    std::shared_ptr<QNDatabaseManagerProtocol> dbManager;
    std::shared_ptr<RecentDownloads> recentDownloads;
    std::shared_ptr<RecentUploads> recentUploads;
    std::shared_ptr<DownloadTracker> downloadTracker;
    std::shared_ptr<UploadTracker> uploadTracker;
};
