#pragma once

#include <filesystem>

#include "core/model/QNSyncPlan.h"
#include "core/model/SyncBookkeeping.h"
#include "planning/QNPlanningFileSystem.h"

// Makes a strategy's plan fit for execution:
// - downloads whose target path the tracker holds (already running) are dropped;
// - uploads of quarantined records are dropped;
// - local moves whose source item is gone become downloads of their
//   documents, after the other downloads and not tested against the tracker;
// - the remaining moves are ordered by depth (stable), and a move whose
//   source lies inside a folder that is itself being moved is dropped.
// The other lists pass unchanged. Never raises.
QNSyncPlan filterPlanForExecution(QNSyncPlan raw, const std::filesystem::path& syncFolder,
                                  const DownloadTracker* downloadTracker,
                                  QNPlanningFileSystem& fileSystem);
