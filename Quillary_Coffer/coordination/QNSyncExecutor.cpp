/*
 * Carries out one finished sync plan by calling the operations object for each item, and tells the
 * caller how it ended. execute() runs the structure operations on the calling thread, hands over
 * the conflicts, counts the work, and only then sorts the transfers and starts them. The transfers
 * share one counter and one task group, whose lanes hold references into execute()'s local lists,
 * so each group phase is waited for before the next step. The stop token is looked at during the
 * transfers only.
 */
#include "coordination/QNSyncExecutor.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "coordination/BoundedTaskGroup.h"
#include "coordination/MainRoundTrip.h"
#include "core/logging/QNLogger.h"
#include "core/model/SyncBookkeeping.h"

namespace {

// Throws std::overflow_error instead of wrapping. In execute() that happens after the structure
// operations have run but before a transfer starts.
int64_t checkedSum(std::initializer_list<size_t> sizes) {
    int64_t total = 0;
    for (size_t size : sizes) {
        if (__builtin_add_overflow(total, static_cast<int64_t>(size), &total))
            throw std::overflow_error("plan work count overflows");
    }
    return total;
}

// Deletions and conflicts are not counted: 2 downloads, 1 upload and 3 deletions give 3, and
// deletions alone give 0, which takes execute()'s short way out.
int64_t workCountOf(const QNSyncPlan& plan) {
    return checkedSum({plan.downloads.size(), plan.uploads.size(), plan.remoteRenames.size(),
                       plan.localMoves.size(), plan.remoteMoves.size(), plan.remoteTrash.size()});
}

void logSummary(const QNSyncPlan& plan) {
    auto n = [](size_t count) { return std::to_string(count); };
    QNLogger::info("Executing sync plan: " + n(plan.downloads.size()) + " downloads, " +
                   n(plan.uploads.size()) + " uploads, " + n(plan.deletions.size()) +
                   " deletions, " + n(plan.conflicts.size()) + " conflicts, " +
                   n(plan.remoteRenames.size()) + " renames, " + n(plan.localMoves.size()) +
                   " local moves, " + n(plan.remoteMoves.size()) + " remote moves, " +
                   n(plan.remoteTrash.size()) + " trash ops");
}

// A directory that is itself the item (a link to a folder is not one).
bool isFolderOnDisk(const std::string& path) {
    // With an error code nothing is thrown: a path that is missing or cannot be read gives false,
    // so its record goes with the file uploads.
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
}

size_t lengthOf(const std::string& text) {
    // Characters, not bytes: count the bytes that start a UTF-8 sequence.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9, of which only
        // C3 counts, so its length is 1.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

// Sorted copies of the plan's transfers. A folder's path is shorter than a path inside it, so
// ordering by length puts parents before their contents; the stable sort keeps the plan's order
// among equal lengths.
struct QNSyncExecutor::Transfers {
    std::vector<CofferDocument> downloads;
    std::vector<QNFileRecord> folderUploads;
    std::vector<QNFileRecord> fileUploads;

    explicit Transfers(const QNSyncPlan& plan) : downloads(plan.downloads) {
        // A download without a fullPath counts as length 0 and sorts to the front.
        std::stable_sort(downloads.begin(), downloads.end(), [](const auto& a, const auto& b) {
            return lengthOf(a.fullPath.value_or("")) < lengthOf(b.fullPath.value_or(""));
        });
        // Copied because the plan is const and the records are moved out into the two lists below,
        // each of which keeps the length order.
        std::vector<QNFileRecord> uploads = plan.uploads;
        std::stable_sort(uploads.begin(), uploads.end(), [](const auto& a, const auto& b) {
            return lengthOf(a.path) < lengthOf(b.path);
        });
        for (auto& record : uploads)
            (isFolderOnDisk(record.path) ? folderUploads : fileUploads)
                .push_back(std::move(record));
    }
};

QNSyncExecutor::QNSyncExecutor(QNSyncConstants constants,
                               std::weak_ptr<QNSyncOperations> operations,
                               std::function<bool()> networkCheck)
    : constants_(constants),
      operations_(std::move(operations)),
      networkCheck_(std::move(networkCheck)) {}

QNExecutionOutcome QNSyncExecutor::execute(const QNSyncPlan& plan, const Callbacks& callbacks,
                                           const std::stop_token& stop) {
    // The strong pointer is held until execute() returns, so the operations object cannot go away
    // while lanes still use it.
    const std::shared_ptr<QNSyncOperations> operations = operations_.lock();
    if (!operations)
        return QNExecutionOutcome::abandoned;
    logSummary(plan);
    applyStructureOperations(plan, *operations);

    if (!plan.conflicts.empty()) {
        const auto count = static_cast<int64_t>(plan.conflicts.size());
        QNLogger::warning("Found " + std::to_string(count) +
                          " conflicts - queuing for resolution after sync work");
        qn::runOnMainAndWait([&] { callbacks.setPendingConflicts(plan.conflicts, count); });
    }

    const int64_t workCount = workCountOf(plan);
    // A plan with only deletions or conflicts ends here as finished, without the network check or
    // the task group flag.
    if (workCount == 0) {
        operations->presentQueuedConflicts();
        callbacks.finishSyncCycle();
        return QNExecutionOutcome::finished;
    }
    qn::runOnMainAndWait([&] { callbacks.setPendingFilesCount(workCount, 0.0); });

    // Folders are told from files by looking at the disk now, after the local moves have been
    // carried out.
    const Transfers transfers(plan);
    // This way out skips presentQueuedConflicts() and finishSyncCycle(), while the structure
    // operations above have already been done.
    if (!networkCheck_()) {
        QNLogger::warning("Network lost before file transfers. Aborting sync plan execution.");
        return QNExecutionOutcome::networkLost;
    }
    callbacks.setTaskGroupActive(true);
    const bool completed = runTransfers(transfers, workCount, *operations, stop);
    callbacks.setTaskGroupActive(false);
    operations->presentQueuedConflicts();
    callbacks.finishSyncCycle();
    return completed ? QNExecutionOutcome::finished : QNExecutionOutcome::cancelled;
}

// Each call returns before the next begins, and no stop token is passed in, so a stop request does
// not cut this sequence short.
void QNSyncExecutor::applyStructureOperations(const QNSyncPlan& plan,
                                              QNSyncOperations& operations) const {
    for (const auto& record : plan.deletions)
        operations.createDeleteTask(record);
    if (!plan.deletions.empty())
        QNLogger::info("Completed " + std::to_string(plan.deletions.size()) + " cloud deletions");
    for (const auto& move : plan.localMoves)
        operations.performLocalMove(move.record, move.doc, move.newPath);
    for (const auto& move : plan.remoteMoves)
        operations.performRemoteMove(move.record, move.newParentId);
    for (const auto& trash : plan.remoteTrash)
        operations.performRemoteTrash(trash.record, trash.trash);
    for (const auto& rename : plan.remoteRenames)
        operations.performRemoteRename(rename.record, rename.doc);
}

bool QNSyncExecutor::runTransfers(const Transfers& transfers, int64_t workCount,
                                  QNSyncOperations& operations, const std::stop_token& stop) const {
    TaskCounter counter(0);
    // Counts an item once its operation has returned, whatever its result, since the operations
    // give none back. The lane waits for the main queue, which keeps the captured references
    // valid.
    auto finished = [&] {
        const int64_t current = counter.incrementAndGet();
        qn::runOnMainAndWait([&] { operations.updateProgress(current, workCount); });
    };
    BoundedTaskGroup group(stop);
    // A limit of 0 or less becomes one lane; cast directly, -1 would turn into a huge size_t.
    const auto downloadLanes =
        static_cast<size_t>(std::max<int64_t>(1, constants_.maxConcurrentDownloads));
    for (const auto& document : transfers.downloads) {
        // The lane refers to the list element and to locals of this method, so the method must not
        // return before waitAll().
        const bool started =
            !stop.stop_requested() &&
            group.spawn(downloadLanes, [&operations, &finished, &document](std::stop_token lane) {
                operations.createDownloadTask(document, lane);
                finished();
            });
        if (!started)
            break;
    }
    // Uploads begin only when the last download lane has ended.
    group.waitAll();

    for (const auto& record : transfers.folderUploads) {
        if (stop.stop_requested())
            break;
        // Runs on the calling thread, so a parent folder's upload call has returned before that of
        // a folder inside it starts.
        operations.createUploadTask(record, 0, stop);
        finished();
    }

    const auto uploadLanes =
        static_cast<size_t>(std::max<int64_t>(1, constants_.maxConcurrentUploads));
    for (const auto& record : transfers.fileUploads) {
        const bool started =
            !stop.stop_requested() &&
            group.spawn(uploadLanes, [&operations, &finished, &record](std::stop_token lane) {
                operations.createUploadTask(record, 0, lane);
                finished();
            });
        if (!started)
            break;
    }
    group.waitAll();
    // A stop that arrives after the last transfer still gives false, which execute() reports as
    // cancelled.
    return !stop.stop_requested();
}
