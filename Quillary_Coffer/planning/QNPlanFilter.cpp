/*
 * Takes a computed plan by value and drops or converts what should not run now, then returns it.
 * Downloads are checked against the tracker, uploads against quarantine, and local moves against
 * the file system. The steps run in a fixed order: downloads are filtered before missing move
 * sources add to them, and moves are sorted only after the missing ones are gone.
 */
#include "planning/QNPlanFilter.h"

#include <algorithm>
#include <string>

#include "core/logging/QNLogger.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningText.h"
#include "platform/Unicode.h"

using namespace qn::planning;

namespace {

// Counts the slashes plus one, so "/s/a/b" gives 4. Only the comparison between two paths matters,
// not the number itself.
size_t depthOf(const std::string& path) {
    return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

// Downloads whose target is being downloaded right now are dropped.
std::vector<CofferDocument> downloadsNotRunning(const std::vector<CofferDocument>& downloads,
                                                const std::filesystem::path& syncFolder,
                                                const DownloadTracker* tracker) {
    std::vector<CofferDocument> kept;
    kept.reserve(downloads.size());
    size_t dropped = 0;
    for (const auto& doc : downloads) {
        // Without a tracker nothing is dropped. The tracker is asked for the standardised NFC
        // path, so its entries must be in that form to match.
        if (tracker && tracker->contains(computeExpectedLocalPath(doc, syncFolder))) {
            ++dropped;
            QNLogger::debug("Filtered download (already in progress): " + doc.name);
            continue;
        }
        kept.push_back(doc);
    }
    if (dropped > 0)
        QNLogger::info("Filtered " + std::to_string(dropped) +
                       " downloads that are already in progress");
    return kept;
}

// Uploads of quarantined records are dropped: the back end refused them too
// often, and only a change of the item (which frees it) makes another try
// worth it. The upload task said so when it quarantined the item.
std::vector<QNFileRecord> uploadsNotQuarantined(std::vector<QNFileRecord> uploads) {
    std::erase_if(uploads, [](const QNFileRecord& record) {
        if (record.isQuarantined())
            QNLogger::debug("Filtered upload of quarantined item: " +
                            lastPathComponent(record.path));
        return record.isQuarantined();
    });
    return uploads;
}

// Moves ordered shallow to deep; a move inside a folder that moves itself is dropped.
std::vector<QNLocalMove> orderedMoves(std::vector<QNLocalMove> moves) {
    // Shallow first, so a moving folder is already in movingFolders when the items inside it are
    // tested. The stable sort keeps the plan's order among moves of equal depth.
    std::stable_sort(moves.begin(), moves.end(), [](const QNLocalMove& a, const QNLocalMove& b) {
        return depthOf(a.record.path) < depthOf(b.record.path);
    });
    std::vector<std::string> movingFolders;
    std::vector<QNLocalMove> kept;
    for (auto& move : moves) {
        // The prefix test compares bytes, so both sides are brought to NFC first.
        const auto source = qn::toNFC(move.record.path);
        // With folder "/s/a" moving, "/s/a/b.txt" is dropped since it travels with the folder,
        // while "/s/ab" stays.
        const bool insideMovingFolder =
            std::any_of(movingFolders.begin(), movingFolders.end(),
                        [&](const std::string& folder) { return isStrictlyBelow(folder, source); });
        if (insideMovingFolder) {
            QNLogger::debug("Filtering redundant child move (parent folder being moved): " +
                            lastPathComponent(move.record.path));
            continue;
        }
        // A dropped subfolder never gets here and need not: whatever lies below it also lies below
        // the folder that caused the drop.
        if (move.record.hash == QNFileRecord::kFolderHash)
            movingFolders.push_back(source);
        kept.push_back(std::move(move));
    }
    return kept;
}

}  // namespace

QNSyncPlan filterPlanForExecution(QNSyncPlan raw, const std::filesystem::path& syncFolder,
                                  const DownloadTracker* downloadTracker,
                                  QNPlanningFileSystem& fileSystem) {
    raw.downloads = downloadsNotRunning(raw.downloads, syncFolder, downloadTracker);
    raw.uploads = uploadsNotQuarantined(std::move(raw.uploads));
    std::vector<QNLocalMove> present;
    // Missing sources are sorted out before orderedMoves sees the list. Otherwise a vanished
    // folder would count as moving and suppress the moves of items below its path.
    for (auto& move : raw.localMoves) {
        if (fileSystem.exists(move.record.path)) {
            present.push_back(std::move(move));
            continue;
        }
        QNLogger::debug("Local move source missing, converting to download: " + move.doc.name);
        raw.downloads.push_back(std::move(move.doc));
    }
    raw.localMoves = orderedMoves(std::move(present));
    return raw;
}
