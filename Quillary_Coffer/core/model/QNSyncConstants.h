#pragma once

#include <cstdint>

// The fixed limits and delays of a sync. It has no defaults of its own: who
// builds it supplies all seven values. Copied by value into each keeper.
struct QNSyncConstants {
    QNSyncConstants(int64_t maxConcurrentDownloads, int64_t maxConcurrentUploads,
                    int64_t incrementalSyncThreshold, int64_t maxScanDepth,
                    double mtimeToleranceSeconds, uint64_t watcherUnsuspendDelayNs,
                    uint64_t authSyncDelayNs)
        : maxConcurrentDownloads(maxConcurrentDownloads),
          maxConcurrentUploads(maxConcurrentUploads),
          incrementalSyncThreshold(incrementalSyncThreshold),
          maxScanDepth(maxScanDepth),
          mtimeToleranceSeconds(mtimeToleranceSeconds),
          watcherUnsuspendDelayNs(watcherUnsuspendDelayNs),
          authSyncDelayNs(authSyncDelayNs) {}

    int64_t maxConcurrentDownloads;    // downloads running at once
    int64_t maxConcurrentUploads;      // file uploads running at once
    int64_t incrementalSyncThreshold;  // changed paths above which a batch runs a full sync
    int64_t maxScanDepth;              // deepest folder level the local scan visits
    double mtimeToleranceSeconds;      // closer modification times count as unchanged
    uint64_t watcherUnsuspendDelayNs;  // before the watcher listens again after our own write
    uint64_t authSyncDelayNs;          // between the two syncs after a sign-in

    bool operator==(const QNSyncConstants&) const = default;
};
