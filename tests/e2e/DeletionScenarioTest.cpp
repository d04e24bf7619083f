// Local deletions put to the user, on the whole engine against the local
// back end: the real folder watcher on the sync folder, answered through its
// presenter, then the next cycle. A confirmation carries exactly the
// confirmed deletions to the cloud's trash, once; a refusal brings the items
// back from the cloud.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

#include "FullEngine.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "local_changes/QNFileWatcher.h"
#include "service_client/QNAPIService.h"
#include "support/LogCapture.h"
#include "support/MainLoopPump.h"
#include "support/TempHome.h"
#include "support/scenario/Sentinel.h"
#include "support/scenario/SyncScenario.h"

using namespace qn::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The sync manager as the watcher sees it, with its sync requests counted
// instead of started: the test runs the next cycle itself.
class HeldSyncRequests final : public QNSyncManagerProtocol {
  public:
    explicit HeldSyncRequests(std::shared_ptr<QNSyncManager> manager)
        : manager_(std::move(manager)) {}
    bool isWatcherSuspended() const override { return manager_->isWatcherSuspended(); }
    const std::shared_ptr<DownloadTracker>& downloadTracker() const override {
        return manager_->downloadTracker();
    }
    void sync() override { ++requests; }
    void syncChangedPaths(const std::set<std::string>&) override { ++requests; }
    void restoreFromCloud(const std::set<std::string>& remoteIds) override {
        manager_->restoreFromCloud(remoteIds);
    }
    void setDeletionQuestion(int64_t count) override { manager_->setDeletionQuestion(count); }

    std::atomic<int> requests{0};

  private:
    std::shared_ptr<QNSyncManager> manager_;
};

// The user, answering each deletion question as told.
class User final : public QNDeletionConfirmationPresenter {
  public:
    User(bool confirms, std::shared_ptr<HeldSyncRequests> requests)
        : confirms_(confirms), requests_(std::move(requests)) {}
    void confirmDeletion(const std::vector<std::string>& paths, QNDeletionEffect,
                         std::function<void(bool)> completion) override {
        counts.push_back(static_cast<int>(paths.size()));
        requestsWhenAsked = requests_->requests;
        completion(confirms_);
    }
    void withdraw() override {}
    std::vector<int> counts;
    int requestsWhenAsked = 0;

  private:
    bool confirms_;
    std::shared_ptr<HeldSyncRequests> requests_;
};

// The user, who leaves the question open until the test answers it.
class HeldQuestion final : public QNDeletionConfirmationPresenter {
  public:
    void confirmDeletion(const std::vector<std::string>& paths, QNDeletionEffect effect,
                         std::function<void(bool)> completion) override {
        counts.push_back(static_cast<int>(paths.size()));
        effects.push_back(effect);
        pending_ = std::move(completion);
        open = true;
    }
    void withdraw() override {
        withdrawals += open ? 1 : 0;
        open = false;
    }
    // An answer given in the dialog (also one that crosses its withdrawal).
    void answer(bool confirmed) {
        open = false;
        if (auto pending = std::exchange(pending_, nullptr))
            pending(confirmed);
    }
    std::vector<int> counts;
    std::vector<QNDeletionEffect> effects;
    int withdrawals = 0;
    bool open = false;

  private:
    std::function<void(bool)> pending_;
};

struct Case {
    const char* what;
    QNSyncMode mode;
    bool confirms;
};

// The engine and a watcher on its folder whose questions `user_` answers.
class DeletionFixture : public ::testing::Test {
  protected:
    void start(QNSyncMode mode, bool confirms) {
        start(mode, true, [this, confirms] {
            user_ = std::make_shared<User>(confirms, requests_);
            return user_;
        });
    }
    void start(QNSyncMode mode, bool deleteServerCopy,
               const std::function<std::shared_ptr<QNDeletionConfirmationPresenter>()>& presenter) {
        SyncScenario::Options options;
        options.mode = mode;
        options.deleteServerCopy = deleteServerCopy;
        installEveryPart(
            options,
            [this](const fs::path& item) {
                return throwInto(scenario().scratch() / "trash", item);
            },
            50ms);
        scenario_ = std::make_unique<SyncScenario>(std::move(options));
        sentinel_.emplace(folder());
        requests_ = std::make_shared<HeldSyncRequests>(scenario().engine().sharedManager());
        QNFileWatcherDependencies deps;
        deps.syncManager = requests_;
        deps.deletionPresenter = presenter();
        deps.settingsManager = scenario().engine().sharedSettings();
        deps.dbManager = scenario().engine().sharedDatabase();
        watcher_ = QNFileWatcher::start(folder(), std::move(deps));
        ASSERT_TRUE(pumpMainQueueUntil([this] { return watcher_->isListening(); }));
    }
    void TearDown() override {
        if (HasFailure())
            printLastLines(engineLog_, 120);
        if (!scenario_)
            return;
        watcher_->stopWatching();
        watcher_.reset();
        sentinel_->expectUntouched();
    }

    SyncScenario& scenario() { return *scenario_; }
    fs::path folder() { return scenario().syncFolder(); }
    // One cycle, and then the agent's own changes are no longer hidden from
    // the watcher.
    void sync() {
        EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
        EXPECT_TRUE(
            pumpMainQueueUntil([this] { return !scenario().manager().isWatcherSuspended(); }));
    }
    // Removes the items and waits for the question and for the sync request
    // that follows the answer.
    void removeAndWaitForTheAnswer(const std::vector<std::string>& relatives) {
        const size_t asked = user_->counts.size();
        for (const auto& relative : relatives)
            fs::remove(folder() / relative);
        EXPECT_TRUE(pumpMainQueueUntil(
            [&] {
                return user_->counts.size() > asked &&
                       requests_->requests > user_->requestsWhenAsked;
            },
            15s));
    }
    std::string idOf(const std::string& relative) {
        const auto record =
            scenario().database().getFileRecordByPath((folder() / relative).string());
        return record && record->remoteId ? *record->remoteId : std::string();
    }
    bool inCloudTrash(const std::string& id) {
        return scenario().service().getDocumentDetails(id).deletedAt.has_value();
    }

    LogCapture engineLog_;
    std::unique_ptr<SyncScenario> scenario_;
    std::optional<Sentinel> sentinel_;
    std::shared_ptr<User> user_;
    std::shared_ptr<HeldSyncRequests> requests_;
    std::shared_ptr<QNFileWatcher> watcher_;
};

class DeletionScenario : public DeletionFixture, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override { start(GetParam().mode, GetParam().confirms); }
};

}  // namespace

// The file manager's request authorises its deletions before it makes them:
// the watcher lets them pass without a question, and the next cycle carries
// them to the cloud (the watcher leaves the authorisations to it).
TEST_F(DeletionFixture, DeletionsAuthorisedBeforehandPassSilentlyAndReachTheCloud) {
    start(QNSyncMode::bidirectional, false);
    writeFile(folder() / "a.txt", "alpha");
    sync();
    const std::string a = idOf("a.txt");
    ASSERT_FALSE(a.empty());

    QNAuthorizedDeletes(scenario().settings().defaults(), qn::Clock::system())
        .authorize((folder() / "a.txt").string());
    const int before = requests_->requests;
    fs::remove(folder() / "a.txt");
    ASSERT_TRUE(pumpMainQueueUntil([&] { return requests_->requests > before; }, 15s));
    sync();

    EXPECT_TRUE(user_->counts.empty());
    EXPECT_TRUE(inCloudTrash(a));
    EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
}

// What the agent removes or moves itself (another device deleted or renamed
// the items) is never put to the user, also once the watcher looks at the
// changes it held while the agent worked.
TEST_F(DeletionFixture, TheAgentsOwnRemovalsAndMovesAreNeverAskedAbout) {
    start(QNSyncMode::bidirectional, false);
    writeFile(folder() / "gone.txt", "gone");
    writeFile(folder() / "renamed.txt", "renamed");
    fs::create_directories(folder() / "sub");
    writeFile(folder() / "sub" / "inside.txt", "inside");
    sync();
    const std::string gone = idOf("gone.txt"), renamed = idOf("renamed.txt"), sub = idOf("sub");
    ASSERT_FALSE(gone.empty() || renamed.empty() || sub.empty());

    scenario().deleteItem(gone);
    scenario().changeItem(renamed, {{"name", "now-named.txt"}});
    scenario().changeItem(sub, {{"trashed", true}});
    const int before = requests_->requests;
    sync();
    EXPECT_FALSE(fs::exists(folder() / "gone.txt"));
    EXPECT_TRUE(fs::exists(folder() / "now-named.txt"));
    EXPECT_FALSE(fs::exists(folder() / "sub"));
    // The watcher looked at what it held: it asked for a sync, not the user.
    EXPECT_TRUE(pumpMainQueueUntil([&] { return requests_->requests > before; }, 15s));
    EXPECT_TRUE(user_->counts.empty());
}

// An answer covers the deletion it was asked about, under the settings it
// was asked with: the file is deleted while "Delete the cloud copy" is off,
// the cycle brings it back while the question is still open (which is then
// withdrawn), and the user confirms in the dialog all the same. Deleted again
// once the setting is on, it is a new deletion: asked about, and its cloud
// copy stays until that answer comes.
TEST_F(DeletionFixture, AnAnswerThatOutlivesItsDeletionDeletesNothingLater) {
    auto question = std::make_shared<HeldQuestion>();
    start(QNSyncMode::bidirectional, false, [question] { return question; });
    writeFile(folder() / "Recipe.txt", "flour, water, salt");
    writeFile(folder() / "keep.txt", "kept");
    sync();
    const std::string recipe = idOf("Recipe.txt");
    ASSERT_FALSE(recipe.empty());

    fs::remove(folder() / "Recipe.txt");
    ASSERT_TRUE(pumpMainQueueUntil([&] { return question->open; }, 15s));
    EXPECT_EQ(question->effects.back(), QNDeletionEffect::comesBack);
    EXPECT_EQ(scenario().manager().deletionsAwaitingAnswer(), 1);
    sync();
    ASSERT_EQ(readFile(folder() / "Recipe.txt"), "flour, water, salt");
    EXPECT_TRUE(pumpMainQueueUntil([&] { return question->withdrawals == 1; }, 15s))
        << "the question of a deletion undone stays open";
    EXPECT_EQ(scenario().manager().deletionsAwaitingAnswer(), 0);
    question->answer(true);
    pumpMainQueueUntil([] { return false; }, 200ms);

    scenario().settings().setDeleteServerCopy(true);
    fs::remove(folder() / "Recipe.txt");
    ASSERT_TRUE(pumpMainQueueUntil([&] { return question->open; }, 15s))
        << "the later deletion was not asked about";
    EXPECT_EQ(question->counts.size(), 2u);
    EXPECT_EQ(question->effects.back(), QNDeletionEffect::cloudTrash);
    sync();
    EXPECT_FALSE(inCloudTrash(recipe)) << "deleted in the cloud before the answer";
    EXPECT_EQ(engineLog_.count("Cloud deletion awaits confirmation"), 1u);

    const int before = requests_->requests;
    question->answer(true);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return requests_->requests > before; }, 15s));
    sync();
    EXPECT_TRUE(inCloudTrash(recipe));
    EXPECT_EQ(readFile(folder() / "keep.txt"), "kept");
}

TEST_P(DeletionScenario, TheAnswerDecidesWhatTheNextCycleDoesWithTheCloudCopies) {
    writeFile(folder() / "a.txt", "alpha");
    fs::create_directories(folder() / "sub");
    writeFile(folder() / "sub" / "b.txt", "beta");
    writeFile(folder() / "keep.txt", "kept");
    sync();
    const std::string a = idOf("a.txt"), b = idOf("sub/b.txt"), kept = idOf("keep.txt");
    ASSERT_FALSE(a.empty() || b.empty() || kept.empty());

    // Another device's new file: the cycle that restores brings it only in
    // two-way mode.
    const bool twoWay = GetParam().mode == QNSyncMode::bidirectional;
    scenario().plantFile("other.txt", "from elsewhere");

    removeAndWaitForTheAnswer({"a.txt", "sub/b.txt"});
    EXPECT_EQ(user_->counts, std::vector<int>{2});
    sync();
    EXPECT_EQ(fs::exists(folder() / "other.txt"), twoWay);
    if (twoWay) {
        EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
    }

    EXPECT_FALSE(inCloudTrash(kept));
    if (GetParam().confirms) {
        EXPECT_TRUE(inCloudTrash(a));
        EXPECT_TRUE(inCloudTrash(b));
        EXPECT_FALSE(fs::exists(folder() / "a.txt"));

        // The confirmation was used up: a new item at the same place is
        // asked about again, and nothing happens to it before the answer.
        writeFile(folder() / "a.txt", "alpha again");
        sync();
        const std::string again = idOf("a.txt");
        ASSERT_FALSE(again.empty());
        removeAndWaitForTheAnswer({"a.txt"});
        EXPECT_EQ(user_->counts, (std::vector<int>{2, 1}));
    } else {
        // Exactly the cancelled items come back, in either mode.
        EXPECT_FALSE(inCloudTrash(a));
        EXPECT_FALSE(inCloudTrash(b));
        EXPECT_EQ(readFile(folder() / "a.txt"), "alpha");
        EXPECT_EQ(readFile(folder() / "sub" / "b.txt"), "beta");
        EXPECT_EQ(idOf("a.txt"), a);

        // The refusal covered that deletion only: the restored item, deleted
        // again, is asked about again, by itself.
        removeAndWaitForTheAnswer({"a.txt"});
        EXPECT_EQ(user_->counts, (std::vector<int>{2, 1}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DeletionScenario,
    ::testing::Values(Case{"TwoWayConfirmed", QNSyncMode::bidirectional, true},
                      Case{"TwoWayCancelled", QNSyncMode::bidirectional, false},
                      Case{"CloudOnlyConfirmed", QNSyncMode::cloudOnly, true},
                      Case{"CloudOnlyCancelled", QNSyncMode::cloudOnly, false}),
    [](const auto& info) { return std::string(info.param.what); });
