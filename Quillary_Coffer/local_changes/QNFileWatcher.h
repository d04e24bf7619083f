#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/config/QNSettingsManagerProtocol.h"
#include "core/model/QNFileRecord.h"
#include "core/store/QNDatabaseManagerProtocol.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "local_changes/QNDeletionCheck.h"
#include "local_changes/QNDeletionConfirmationPresenter.h"
#include "local_changes/QNFileWatcherFactory.h"
#include "local_changes/QNSyncManagerProtocol.h"
#include "platform/Clock.h"
#include "platform/TimerScheduler.h"

class InotifyWatchTree;
struct FolderEvents;

// What a watcher works with. The sync manager and the presenter are required;
// the others default to the process's own services.
struct QNFileWatcherDependencies {
    std::shared_ptr<QNSyncManagerProtocol> syncManager;
    std::shared_ptr<QNDeletionConfirmationPresenter> deletionPresenter;
    // Absent: QNSettingsManager::shared(). Its key-value store holds "AuthorizedDeletes".
    std::shared_ptr<QNSettingsManagerProtocol> settingsManager;
    // Absent: QNDatabaseManager::shared().
    std::shared_ptr<QNDatabaseManagerProtocol> dbManager;
    // Absent: timers on the main queue.
    std::shared_ptr<qn::TimerScheduler> timers;
    // Absent: the system clock.
    std::shared_ptr<qn::Clock> clock;
    // Runs blocking work (the first walk of the folder, the deletion check)
    // away from the main thread. Absent: a new task per job.
    std::function<void(std::function<void()>)> runInBackground;
};

// Watches the sync folder and turns bursts of changes into sync requests.
//
// It collects the paths that change, waits until the folder has been quiet for
// one second, and then handles the batch: nothing while it is stopped, while
// the sync manager has it suspended or while one of the paths is being
// downloaded (the paths then wait for the next batch); vanished items that did
// not just move, are not currently authorised (by the agent itself or the file
// manager's request), not confirmed by the user for this very record and the
// present settings, and were not refused before are put to the user, the
// question saying what the deletion does to the cloud copies. The answer
// covers the deletion it was asked about, no other: a confirmation is bound
// to each record as it was and to the effect the question said (the settings
// changed meanwhile: the question is put again), and is dropped for an item
// that is back; a refusal makes the next full sync bring the items still gone
// back. A question whose items all came back meanwhile is withdrawn, and a
// confirmation whose item is back is forgotten. In cloud-only mode a batch
// passes only when a changed path holds a new or modified item; then the
// paths go to syncChangedPaths(), or to sync() when changes may have gone
// unseen (the event queue overflowed, a folder could not be watched, the sync
// folder went or came back) or when there are none to name.
//
// One batch is handled at a time: batches that fall due meanwhile wait and
// are merged, so the user never sees a second question stacked on the first.
// A batch that falls due while a walk of the folder runs waits for the walk,
// whose findings belong to it.
//
// Thread safety: main thread only (the blocking checks and every walk of the
// folder run in the background and report back to the main queue; events are
// not read while a walk runs, and are handled in their order once it is
// done). Create it with start(); it stays alive
// only as long as its owner holds it.
class QNFileWatcher final : public QNFileWatcherProtocol,
                            public std::enable_shared_from_this<QNFileWatcher> {
  public:
    static constexpr std::chrono::milliseconds debounceInterval{1000};
    static constexpr double mtimeToleranceSeconds = 1.0;

    // Builds a watcher on `folder` and starts listening: the watches are set
    // up in the background, then events are read on the main queue. Raises
    // std::invalid_argument without a sync manager or a presenter.
    static std::shared_ptr<QNFileWatcher> start(std::filesystem::path folder,
                                                QNFileWatcherDependencies dependencies);
    ~QNFileWatcher() override;

    void stopWatching() override;

    const std::filesystem::path& folderURL() const { return folder_; }
    // True once the watches are set up and events are read, until stopped.
    bool isListening() const { return listening_; }

  private:
    struct Examination;

    QNFileWatcher(std::filesystem::path folder, QNFileWatcherDependencies dependencies);
    void startWatching();
    void attach(std::shared_ptr<InotifyWatchTree> tree);
    void listen();
    // False when reading stopped for a walk (the descriptor is then not polled
    // until the walk is done).
    bool readEvents();
    void walkInBackground();
    void afterWalk(const FolderEvents& found);
    void deliver(const FolderEvents& events);
    void handleFolderChange(const FolderEvents& events);
    void processFolderChanges();
    void lookAgainLater();
    bool isDownloading(const std::set<std::string>& paths) const;
    void onExamined(Examination examination);
    void askUser(Examination examination, QNDeletionEffect effect);
    void onAnswered(bool confirmed, Examination examination);
    void settleAnswer(bool confirmed, Examination examination, std::vector<QNFileRecord> gone,
                      std::vector<QNFileRecord> unchanged);
    void restore(Examination examination);
    // While a question is open: withdraws it once none of its items is gone.
    void checkOpenQuestion();
    void closeQuestion();
    QNDeletionEffect currentEffect() const;
    void afterDeletions(const Examination& examination);
    void trigger();
    void finishRun(bool restoring);

    std::filesystem::path folder_;
    QNFileWatcherDependencies deps_;
    std::shared_ptr<QNAuthorizedDeletes> authorizedDeletes_;
    std::shared_ptr<QNDeletionCheck> deletionCheck_;
    std::shared_ptr<InotifyWatchTree> tree_;
    std::stop_source buildStop_;
    unsigned sourceId_ = 0;
    qn::TimerScheduler::TimerId debounceTimer_ = 0;
    bool isStopped_ = false;
    bool listening_ = false;
    bool walking_ = false;  // the tree is in the background's hands
    bool batchAwaitsWalk_ = false;
    bool running_ = false;
    bool rerunPending_ = false;
    bool fullSyncRequested_ = false;
    std::set<std::string> accumulatedPaths_;
    // Vanished records whose deletion the user refused, by path, as they were
    // when refused; they are not put to the user again while they stay
    // vanished and unchanged. (Confirmed ones are kept as consent bound to
    // their record, and asked about again once that has expired unused.)
    std::map<std::string, QNFileRecord> refusedDeletions_;
    // The question open now (its number; 0: none), and whether a look at its
    // items is under way.
    uint64_t openQuestion_ = 0;
    uint64_t questionsAsked_ = 0;
    std::vector<QNFileRecord> asked_;
    bool questionCheckRunning_ = false;
};
