#include "local_changes/QNFileWatcher.h"

#include <glib-unix.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/config/QNSettingsManager.h"
#include "core/logging/QNLogger.h"
#include "core/store/QNDatabaseManager.h"
#include "local_changes/InotifyWatchTree.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNUploadableChanges.h"
#include "platform/MainQueue.h"
#include "platform/QNError.h"
#include "platform/Tasks.h"

struct QNFileWatcher::Examination {
    QNSyncMode mode = QNSyncMode::bidirectional;
    std::string syncFolder;
    std::vector<QNFileRecord> deletions;  // vanished and not just moved
    QNDeletionConsent consent;            // what counted, when there are deletions
    bool uploadable = true;               // cloud-only: a changed path holds something new
    bool confirmedByUser = false;         // the user confirmed the deletions just now
    QNDeletionEffect effect = QNDeletionEffect::cloudTrash;  // what the question said
};

namespace {

QNFileWatcherDependencies withDefaults(QNFileWatcherDependencies deps) {
    if (!deps.syncManager || !deps.deletionPresenter)
        throw std::invalid_argument("A folder watcher needs a sync manager and a presenter.");
    if (!deps.settingsManager)
        deps.settingsManager = QNSettingsManager::shared();
    if (!deps.dbManager)
        deps.dbManager = QNDatabaseManager::shared();
    if (!deps.timers)
        deps.timers = qn::TimerScheduler::mainQueue();
    if (!deps.clock)
        deps.clock = qn::Clock::system();
    if (!deps.runInBackground) {
        deps.runInBackground = [](std::function<void()> job) {
            qn::startTask([job = std::move(job)](const std::stop_token&) { job(); });
        };
    }
    return deps;
}

std::vector<std::string> pathsOf(const std::vector<QNFileRecord>& records) {
    std::vector<std::string> paths;
    for (const auto& record : records)
        paths.push_back(record.path);
    return paths;
}

// "a.txt, docs/b.txt and 3 more": the first items below the sync folder, for
// a log line that a user following one file finds it in.
std::string namedItems(const std::vector<QNFileRecord>& records, const std::string& syncFolder) {
    constexpr size_t kNamed = 10;
    std::string text;
    for (size_t i = 0; i < std::min(records.size(), kNamed); ++i) {
        const std::filesystem::path path(records[i].path);
        const auto relative = path.lexically_relative(syncFolder);
        const bool inside = !relative.empty() && *relative.begin() != "..";
        text += (i ? ", " : "") + qn::local_paths::printable((inside ? relative : path).string());
    }
    if (records.size() > kNamed)
        text += " and " + std::to_string(records.size() - kNamed) + " more";
    return text;
}

// A confirmation whose item is back (restored, recreated) answers a deletion
// that no longer is: it is forgotten, so a later deletion there is asked about.
void forgetConfirmationsOfItemsBack(QNDeletionConsent& consent, QNAuthorizedDeletes& store) {
    std::vector<std::string> back;
    for (const auto& path : consent.confirmedPaths()) {
        if (qn::local_paths::findOnDisk(path).state != qn::local_paths::DiskLookup::State::missing)
            back.push_back(path);
    }
    if (back.empty())
        return;
    store.forgetConfirmations(back);
    consent = store.read();
}

// The readable-descriptor source's handler: false removes the source.
using ReadableHandler = std::function<bool()>;

gboolean onReadable(gint, GIOCondition, gpointer data) {
    return (*static_cast<ReadableHandler*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void deleteHandler(gpointer data) {
    delete static_cast<ReadableHandler*>(data);
}

}  // namespace

std::shared_ptr<QNFileWatcher> QNFileWatcher::start(std::filesystem::path folder,
                                                    QNFileWatcherDependencies dependencies) {
    std::shared_ptr<QNFileWatcher> watcher(
        new QNFileWatcher(std::move(folder), withDefaults(std::move(dependencies))));
    watcher->startWatching();
    return watcher;
}

QNFileWatcher::QNFileWatcher(std::filesystem::path folder, QNFileWatcherDependencies dependencies)
    : folder_(std::move(folder)),
      deps_(std::move(dependencies)),
      authorizedDeletes_(
          std::make_shared<QNAuthorizedDeletes>(deps_.settingsManager->defaults(), deps_.clock)),
      deletionCheck_(std::make_shared<QNDeletionCheck>(deps_.dbManager)) {}

QNFileWatcher::~QNFileWatcher() {
    buildStop_.request_stop();
    if (sourceId_ != 0)
        g_source_remove(sourceId_);
    deps_.timers->cancel(debounceTimer_);
    QNLogger::info("File watcher for " + folder_.string() + " deinitialized.");
}

void QNFileWatcher::startWatching() {
    std::shared_ptr<InotifyWatchTree> tree;
    try {
        tree = std::make_shared<InotifyWatchTree>(folder_);
    } catch (const QNError& error) {
        QNLogger::error("File Watcher: Failed to create inotify instance for path: " +
                        folder_.string() + " (" + error.description() + ")");
        return;
    }
    deps_.runInBackground([tree, weak = weak_from_this(), stop = buildStop_.get_token()]() mutable {
        tree->build(stop);
        qn::MainQueue::post([tree = std::move(tree), weak = std::move(weak)]() mutable {
            if (auto self = weak.lock())
                self->attach(std::move(tree));
        });
    });
}

void QNFileWatcher::attach(std::shared_ptr<InotifyWatchTree> tree) {
    if (isStopped_)
        return;
    tree_ = std::move(tree);
    listening_ = true;
    listen();
    QNLogger::info("File watcher started (inotify) for: " + folder_.string() +
                   " [Mode: " + std::string(qn::rawValue(deps_.settingsManager->syncMode())) + "]");
}

void QNFileWatcher::listen() {
    auto* handler = new ReadableHandler([weak = weak_from_this()] {
        auto self = weak.lock();
        return self && self->readEvents();
    });
    sourceId_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, tree_->fd(), G_IO_IN, &onReadable, handler,
                                   deleteHandler);
}

bool QNFileWatcher::readEvents() {
    deliver(tree_->readEvents());
    if (!tree_->hasPendingWalk())
        return true;
    sourceId_ = 0;  // the source ends as this handler returns
    walkInBackground();
    return false;
}

void QNFileWatcher::walkInBackground() {
    walking_ = true;
    deps_.runInBackground([tree = tree_, weak = weak_from_this(), stop = buildStop_.get_token()] {
        FolderEvents found = tree->runPendingWalk(stop);
        qn::MainQueue::post([weak, found = std::move(found)] {
            if (auto self = weak.lock())
                self->afterWalk(found);
        });
    });
}

void QNFileWatcher::afterWalk(const FolderEvents& found) {
    walking_ = false;
    if (isStopped_)
        return;
    deliver(found);
    // The events buffered behind the walk first; then the descriptor again.
    if (readEvents())
        listen();
    if (!walking_ && debounceTimer_ == 0 && std::exchange(batchAwaitsWalk_, false))
        processFolderChanges();
}

void QNFileWatcher::deliver(const FolderEvents& events) {
    if (!events.paths.empty() || events.needsFullSync)
        handleFolderChange(events);
}

void QNFileWatcher::handleFolderChange(const FolderEvents& events) {
    if (isStopped_)
        return;
    accumulatedPaths_.insert(events.paths.begin(), events.paths.end());
    fullSyncRequested_ = fullSyncRequested_ || events.needsFullSync;
    deps_.timers->cancel(debounceTimer_);
    debounceTimer_ = deps_.timers->schedule(debounceInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->debounceTimer_ = 0;
            self->processFolderChanges();
        }
    });
}

// A held batch is not dropped: it is looked at again once the agent's own
// changes are done, so that a deletion or an edit made meanwhile is not left
// waiting for the next change in the folder.
void QNFileWatcher::lookAgainLater() {
    if (debounceTimer_ != 0)
        return;
    debounceTimer_ = deps_.timers->schedule(debounceInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->debounceTimer_ = 0;
            self->processFolderChanges();
        }
    });
}

bool QNFileWatcher::isDownloading(const std::set<std::string>& paths) const {
    const auto& tracker = deps_.syncManager->downloadTracker();
    for (const auto& path : paths) {
        if (tracker && tracker->contains(qn::local_paths::standardise(path))) {
            QNLogger::debug("Holding the changes while a file downloads: " +
                            qn::local_paths::lastComponent(path));
            return true;
        }
    }
    return false;
}

void QNFileWatcher::processFolderChanges() {
    if (running_) {
        rerunPending_ = true;  // merged into the batch that follows the running one
        checkOpenQuestion();
        return;
    }
    if (walking_) {
        batchAwaitsWalk_ = true;  // what the walk finds belongs to this batch
        return;
    }
    if (isStopped_) {
        QNLogger::debug("Watcher is stopped. Ignoring change.");
        return;
    }
    if (deps_.syncManager->isWatcherSuspended()) {
        QNLogger::debug(
            "Watcher suspended. Holding the folder changes until the agent's own changes end.");
        lookAgainLater();
        return;
    }
    const std::set<std::string> snapshot = accumulatedPaths_;
    if (isDownloading(snapshot)) {
        lookAgainLater();
        return;
    }
    if (tree_ && !walking_ && tree_->requestRebuildIfIncomplete()) {
        fullSyncRequested_ = true;
        if (const unsigned source = std::exchange(sourceId_, 0))
            g_source_remove(source);
        walkInBackground();
    }

    running_ = true;
    Examination base;
    base.mode = deps_.settingsManager->syncMode();
    base.syncFolder = deps_.settingsManager->configManager()->syncFolderPath();
    deps_.runInBackground([examination = std::move(base), snapshot, check = deletionCheck_,
                           authorised = authorizedDeletes_, db = deps_.dbManager,
                           weak = weak_from_this()]() mutable {
        auto gone = check->checkForDeletions(examination.syncFolder);
        examination.deletions =
            check->filterOutRenamesAndMoves(std::move(gone), examination.syncFolder);
        examination.consent = authorised->read();
        forgetConfirmationsOfItemsBack(examination.consent, *authorised);
        if (examination.mode == QNSyncMode::cloudOnly)
            examination.uploadable =
                hasUploadableChanges(snapshot, examination.syncFolder, *db, mtimeToleranceSeconds);
        qn::MainQueue::post([weak, examination = std::move(examination)]() mutable {
            if (auto self = weak.lock())
                self->onExamined(std::move(examination));
        });
    });
}

QNDeletionEffect QNFileWatcher::currentEffect() const {
    return qnDeletionEffect(deps_.settingsManager->deleteServerCopy(),
                            deps_.settingsManager->syncMode());
}

void QNFileWatcher::onExamined(Examination examination) {
    if (isStopped_) {
        finishRun(false);
        return;
    }
    // A refusal covers the deletion it answered, no other: it is forgotten
    // once the item is back, and a record that changed since (the item was
    // restored, then deleted again) is a new deletion to ask about.
    std::set<std::string> vanished;
    std::vector<QNFileRecord> undecided;
    for (auto& record : examination.deletions) {
        vanished.insert(record.path);
        const auto refused = refusedDeletions_.find(record.path);
        if (refused != refusedDeletions_.end() && refused->second == record)
            continue;
        if (refused != refusedDeletions_.end())
            refusedDeletions_.erase(refused);
        undecided.push_back(std::move(record));
    }
    std::erase_if(refusedDeletions_,
                  [&](const auto& refusal) { return !vanished.count(refusal.first); });
    examination.deletions = std::move(undecided);

    if (examination.deletions.empty()) {
        afterDeletions(examination);
        return;
    }
    // Authorised and confirmed deletions pass: the consent stays until the
    // deletion is carried out (or expires), since planning needs it as well.
    // A confirmation given under other settings does not cover what the
    // deletion would do now.
    const QNDeletionEffect effect = currentEffect();
    const bool allCovered =
        std::all_of(examination.deletions.begin(), examination.deletions.end(),
                    [&](const auto& record) { return examination.consent.covers(record, effect); });
    if (allCovered) {
        afterDeletions(examination);
        return;
    }
    askUser(std::move(examination), effect);
}

void QNFileWatcher::askUser(Examination examination, QNDeletionEffect effect) {
    const auto paths = pathsOf(examination.deletions);
    QNLogger::info("Deleted on this computer, waiting for the user's confirmation: " +
                   namedItems(examination.deletions, examination.syncFolder));
    examination.effect = effect;
    openQuestion_ = ++questionsAsked_;
    asked_ = examination.deletions;
    deps_.syncManager->setDeletionQuestion(static_cast<int64_t>(paths.size()));
    auto shared = std::make_shared<Examination>(std::move(examination));
    deps_.deletionPresenter->confirmDeletion(
        paths, effect, [weak = weak_from_this(), shared, question = openQuestion_](bool ok) {
            auto self = weak.lock();
            // A late answer to a question already withdrawn changes nothing.
            if (self && self->openQuestion_ != question)
                return;
            if (ok) {
                QNLogger::info("Deletion confirmed by the user: " +
                               namedItems(shared->deletions, shared->syncFolder));
            }
            if (self)
                self->onAnswered(ok, std::move(*shared));
        });
}

void QNFileWatcher::closeQuestion() {
    openQuestion_ = 0;
    asked_.clear();
    deps_.syncManager->setDeletionQuestion(0);
}

void QNFileWatcher::checkOpenQuestion() {
    if (openQuestion_ == 0 || questionCheckRunning_)
        return;
    questionCheckRunning_ = true;
    deps_.runInBackground([check = deletionCheck_, asked = asked_, question = openQuestion_,
                           weak = weak_from_this()] {
        const bool undone = check->stillGone(asked).empty();
        qn::MainQueue::post([weak, undone, question] {
            auto self = weak.lock();
            if (!self)
                return;
            self->questionCheckRunning_ = false;
            if (!undone || self->openQuestion_ != question)
                return;
            QNLogger::info(
                "The deleted items came back before the question about them was answered: the "
                "question is withdrawn: " +
                namedItems(self->asked_,
                           self->deps_.settingsManager->configManager()->syncFolderPath()));
            self->closeQuestion();
            self->deps_.deletionPresenter->withdraw();
            self->finishRun(false);
        });
    });
}

void QNFileWatcher::onAnswered(bool confirmed, Examination examination) {
    closeQuestion();
    // The answer covers what the question was about as it still stands: an
    // item that came back meanwhile is no deletion any more.
    deps_.runInBackground([check = deletionCheck_, confirmed, weak = weak_from_this(),
                           examination = std::move(examination)]() mutable {
        auto gone = check->stillGone(examination.deletions);
        auto unchanged = check->unchanged(gone);
        qn::MainQueue::post([weak, confirmed, examination = std::move(examination),
                             gone = std::move(gone), unchanged = std::move(unchanged)]() mutable {
            if (auto self = weak.lock())
                self->settleAnswer(confirmed, std::move(examination), std::move(gone),
                                   std::move(unchanged));
        });
    });
}

void QNFileWatcher::settleAnswer(bool confirmed, Examination examination,
                                 std::vector<QNFileRecord> gone,
                                 std::vector<QNFileRecord> unchanged) {
    const size_t asked = examination.deletions.size();
    if (gone.size() < asked) {
        QNLogger::info("The answer leaves out " + std::to_string(asked - gone.size()) +
                       " item(s) that came back before it was given.");
    }
    if (!confirmed) {
        examination.deletions = std::move(gone);
        restore(std::move(examination));
        return;
    }
    // Bound to each record as it stood when asked: a record forgotten or
    // replaced meanwhile is no longer the deletion the user answered.
    examination.deletions = std::move(unchanged);
    if (!examination.deletions.empty() && !isStopped_ && currentEffect() != examination.effect) {
        QNLogger::info(
            "The settings changed while the deletion question was open: it is asked again with "
            "what the deletion does now.");
        askUser(std::move(examination), currentEffect());
        return;
    }
    // The confirmation covers exactly these deletions, once, with what the
    // question said: the next cycle may carry them out.
    authorizedDeletes_->confirm(examination.deletions, examination.effect);
    if (isStopped_) {
        finishRun(false);
        return;
    }
    examination.confirmedByUser = !examination.deletions.empty();
    afterDeletions(examination);
}

void QNFileWatcher::restore(Examination examination) {
    // Refused: no earlier consent to these deletions counts any more.
    const auto paths = pathsOf(examination.deletions);
    authorizedDeletes_->consume(paths);
    for (const auto& record : examination.deletions)
        refusedDeletions_[record.path] = record;
    if (isStopped_) {
        finishRun(false);
        return;
    }
    if (examination.deletions.empty()) {
        afterDeletions(examination);  // nothing to bring back: the batch's other changes go on
        return;
    }
    QNLogger::info("User cancelled deletion. Attempting to restore files from Coffer...");
    QNLogger::info("To be restored from Coffer: " +
                   namedItems(examination.deletions, examination.syncFolder));
    deps_.runInBackground([check = deletionCheck_, sync = deps_.syncManager,
                           records = std::move(examination.deletions), weak = weak_from_this()] {
        // Exactly these items come back, in either mode; the others stay as
        // they are.
        std::set<std::string> remoteIds;
        for (const auto& record : records) {
            if (record.remoteId)
                remoteIds.insert(*record.remoteId);
        }
        check->forgetRefusedRecords(records);
        sync->restoreFromCloud(remoteIds);
        sync->sync();
        qn::MainQueue::post([weak] {
            if (auto self = weak.lock())
                self->finishRun(true);
        });
    });
}

void QNFileWatcher::afterDeletions(const Examination& examination) {
    // A confirmed deletion that is to reach the cloud needs a cycle even in
    // cloud-only mode, which has no timer to bring one.
    const bool cloudDeletionConfirmed =
        examination.confirmedByUser && deps_.settingsManager->deleteServerCopy();
    if (examination.mode == QNSyncMode::cloudOnly && !fullSyncRequested_ &&
        !examination.uploadable && !cloudDeletionConfirmed) {
        QNLogger::debug(
            "Watcher (Cloud-Only): No created or updated files detected. Ignoring event (likely "
            "deletion).");
        finishRun(false);
        return;
    }
    trigger();
    finishRun(false);
}

void QNFileWatcher::trigger() {
    const std::set<std::string> taken = std::exchange(accumulatedPaths_, {});
    if (std::exchange(fullSyncRequested_, false)) {
        QNLogger::info("File watcher: changes may have gone unseen. Triggering full sync.");
        deps_.syncManager->sync();
    } else if (!taken.empty()) {
        QNLogger::debug("File watcher detected " + std::to_string(taken.size()) +
                        " changed path(s). Triggering incremental sync.");
        deps_.syncManager->syncChangedPaths(taken);
    } else {
        QNLogger::debug("File watcher detected valid changes. Triggering full sync.");
        deps_.syncManager->sync();
    }
}

void QNFileWatcher::finishRun(bool restoring) {
    running_ = false;
    // After a refusal the restoring full sync covers what came in meanwhile.
    if (std::exchange(rerunPending_, false) && !restoring &&
        (!accumulatedPaths_.empty() || fullSyncRequested_))
        processFolderChanges();
}

void QNFileWatcher::stopWatching() {
    isStopped_ = true;
    listening_ = false;
    buildStop_.request_stop();
    if (sourceId_ != 0) {
        g_source_remove(sourceId_);
        sourceId_ = 0;
    }
    tree_.reset();
    deps_.timers->cancel(debounceTimer_);
    debounceTimer_ = 0;
    QNLogger::info("File watcher stopped for: " + folder_.string());
}
