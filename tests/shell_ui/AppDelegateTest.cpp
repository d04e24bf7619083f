/*
 * Runs the app delegate against fakes and checks start-up order, the licence agreement, sign-out
 * handling, quitting and the creation of the sync folder. Launch holds every collaborator, and its
 * factories and callbacks write their names into steps, so order can be compared directly. Time
 * moves only when a test advances the manual timers, and work posted to the main queue runs when a
 * test drains it. Most cases first store the current installation identifier, which keeps the
 * agreement dialog out of the way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "ShellFakes.h"
#include "coordination/MainRoundTrip.h"
#include "core/config/QNSettingsManager.h"
#include "core/model/QNNotificationNames.h"
#include "platform/MainQueue.h"
#include "shell_ui/app/QNAppDelegate.h"
#include "shell_ui/requests/QNAgentRequests.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/LogCapture.h"
#include "support/ManualTimers.h"
#include "support/ScopedLogLevel.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class RecordingIcon final : public QNFolderIconApplier {
  public:
    std::vector<fs::path> folders;
    // Handed to the callback as it stands, so a test sets it before the folder is prepared.
    QNFolderIconOutcome outcome;
    void apply(const fs::path& folder, std::function<void(QNFolderIconOutcome)> done) override {
        folders.push_back(folder);
        // Answers before apply() returns, so no further wait is needed for the outcome once
        // apply() has been called.
        done(outcome);
    }
};

// Runs the main queue until the work posted so far has run.
void drainMainQueue() {
    // A marker goes to the back of the queue and the queue is served until it has run, with five
    // seconds as the limit. Work that is posted while draining may land behind the marker and is
    // then not waited for.
    bool done = false;
    qn::MainQueue::post([&done] { done = true; });
    qn::MainQueue::runUntil([&done] { return done; }, 5s);
}

// The delegate gets lambdas that capture this, a plain pointer to center and a reference to steps.
// A Launch must therefore outlive the delegate made from it, which the tests ensure by declaring
// it first.
struct Launch {
    qn::testing::ScopedLogLevel level{"info"};
    qn::testing::LogCapture log;
    qn::testing::TempHome home;
    // Neither docs nor Coffer exists at first, so preparing the folder also has to create its
    // parent.
    fs::path folder = home.root() / "docs/Coffer";
    std::shared_ptr<qn::testing::InMemoryKeyValueStore> store =
        std::make_shared<qn::testing::InMemoryKeyValueStore>();
    std::shared_ptr<qn::testing::FakeConfig> config =
        std::make_shared<qn::testing::FakeConfig>(folder.string());
    QNBandwidthThrottler throttler;
    std::shared_ptr<QNSettingsManager> settings =
        std::make_shared<QNSettingsManager>(store, config, throttler);
    std::shared_ptr<qn::testing::FakeDialogs> dialogs =
        std::make_shared<qn::testing::FakeDialogs>();
    std::shared_ptr<qn::testing::FakeSession> session =
        std::make_shared<qn::testing::FakeSession>();
    std::shared_ptr<qn::testing::FakeSync> sync = std::make_shared<qn::testing::FakeSync>();
    std::shared_ptr<qn::testing::ManualTimers> timers =
        std::make_shared<qn::testing::ManualTimers>();
    std::shared_ptr<RecordingIcon> icon = std::make_shared<RecordingIcon>();
    qn::NotificationCenter center;
    // What the delegate reads as the current installation. Empty stands for an identifier that
    // cannot be read; a test may change it until the launch runs.
    std::optional<std::string> installID = "1700000000.5";
    std::vector<std::string> steps;
    // Kept apart from steps, so that serving a waiting request does not disturb the start-up order
    // compared there.
    std::vector<std::string> served;
    // Cleared: worker bodies are kept in `workers` instead of run at once.
    bool runWorkersAtOnce = true;
    std::vector<std::function<void()>> workers;
    // Real request handling with an inline worker, so tests can see whether the delegate starts or
    // abandons it through what happens to a waiting call.
    std::shared_ptr<QNAgentRequests> requests = QNAgentRequests::create({
        .sync = [this] { served.push_back("sync"); },
        .activate = [] {},
        .deleteFiles = [](const std::vector<std::string>&) { return std::nullopt; },
        .startWorker = [](std::function<void()> body) { body(); },
    });

    class Background final : public QNShellBackground {
      public:
        // Writes into the list owned by Launch, so starts and stops of the watcher interleave
        // correctly with the other steps.
        explicit Background(std::vector<std::string>& steps) : steps_(steps) {}
        void start(bool signedIn) override {
            steps_.push_back(signedIn ? "watcher start" : "watcher start signed out");
        }
        void stop() override { steps_.push_back("watcher stop"); }

      private:
        std::vector<std::string>& steps_;
    };

    std::shared_ptr<QNAppDelegate> make(bool development = false) {
        return QNAppDelegate::create({
            .dialogs = dialogs,
            .settings = settings,
            .currentInstallID = [this] { return installID; },
            .isRunningFromDevelopment = development,
            .makeSession =
                [this] {
                    steps.push_back("session");
                    return session;
                },
            .sharedStore = store,
            .startExtensionTask = [this] { steps.push_back("extension"); },
            .makeMenuBar =
                [this] {
                    steps.push_back("menu");
                    return nullptr;
                },
            .iconApplier = icon,
            .makeConnectionStatus =
                [this] {
                    steps.push_back("toast");
                    return nullptr;
                },
            .sync = sync,
            .background = std::make_shared<Background>(steps),
            .requests = requests,
            .center = &center,
            .timers = timers,
            .startWorker =
                [this](std::function<void()> body) {
                    // Noted before the body runs, so whatever the body records comes after
                    // "worker".
                    steps.push_back("worker");
                    if (runWorkersAtOnce)
                        body();
                    else
                        workers.push_back(std::move(body));
                },
            .terminate = [this] { steps.push_back("terminate"); },
        });
    }
};

TEST(AppDelegate, StartUpRunsInOrderAndServesRequestsOnlyAtItsEnd) {
    Launch l;
    l.store->set(qn::PlistValue(*l.installID), "qnLastEulaInstallID");
    l.session->hasToken = true;
    // Made before the launch, so it has to wait; its appearance in served shows that start-up
    // reached the point where requests are let through.
    l.requests->triggerSync([](auto) {});
    auto delegate = l.make();
    delegate->applicationDidFinishLaunching();
    // Compared whole: with a token there is no sign-in prompt, and neither a watcher start nor a
    // worker is recorded while authenticated has not turned true.
    EXPECT_EQ(l.steps, (std::vector<std::string>{"session", "extension", "menu", "toast"}));
    EXPECT_EQ(l.served, std::vector<std::string>{"sync"});
    EXPECT_TRUE(l.dialogs->shown.empty());
    EXPECT_TRUE(delegate->hasFinishedLaunching());
    EXPECT_EQ(l.store->stringForKey("SharedSyncFolderPath"), l.folder.string());
    EXPECT_TRUE(l.log.contains("[INFO] Shared Path set to: " + l.folder.string()));
    EXPECT_TRUE(l.log.contains("[INFO] [SignInDiscovery] Launch check — hasToken: true"));
    // Read before the main queue is drained, because the folder work can log further lines after
    // this one.
    EXPECT_EQ(l.log.lines().back(), "[INFO] QNSyncApp launched successfully.");

    // The folder is created (with its parents) and gets the icon.
    drainMainQueue();
    EXPECT_TRUE(fs::is_directory(l.folder));
    EXPECT_EQ(l.icon->folders, std::vector<fs::path>{l.folder});
    EXPECT_TRUE(l.log.contains("[INFO] Icon applied successfully."));

    // Made anew by the sync: created again and the icon set again.
    fs::remove_all(l.folder);
    l.center.post(QNNotificationName::cofferFolderRecreated);
    drainMainQueue();
    EXPECT_TRUE(fs::is_directory(l.folder));
    // Two in total: one from the launch and one from the notification.
    EXPECT_EQ(l.icon->folders.size(), 2u);
}

// A desktop without custom folder icons is no fault: only a real failure is
// an error, and both say why.
TEST(AppDelegate, TheFolderIconOutcomeIsLoggedAtItsWeight) {
    using Kind = QNFolderIconOutcome::Kind;
    // Each outcome is paired with the exact line it must produce. The reason text is carried into
    // the line for unsupported and failed, and is empty for applied.
    const std::pair<QNFolderIconOutcome, std::string> cases[] = {
        {{Kind::applied, ""}, "[INFO] Icon applied successfully."},
        {{Kind::unsupported, "Setting attribute metadata::custom-icon not supported"},
         "[INFO] Folder icon not applied: this desktop keeps no custom folder icons (Setting "
         "attribute metadata::custom-icon not supported)."},
        {{Kind::failed, "Permission denied"}, "[ERROR] Failed to apply icon: Permission denied"},
    };
    for (const auto& [outcome, line] : cases) {
        Launch l;
        l.store->set(qn::PlistValue(*l.installID), "qnLastEulaInstallID");
        l.session->hasToken = true;
        l.icon->outcome = outcome;
        auto delegate = l.make();
        delegate->applicationDidFinishLaunching();
        drainMainQueue();
        EXPECT_TRUE(l.log.contains(line)) << line;
        // Counts error lines of any kind, so an unsupported desktop must not cause one elsewhere
        // in the launch either.
        EXPECT_EQ(l.log.count("[ERROR]"), outcome.kind == Kind::failed ? 1u : 0u) << line;
    }
}

TEST(AppDelegate, TheAgreementIsAskedWhenTheInstallationChanged) {
    // current is the identifier read now and stored the one kept from the last acceptance; asked
    // and starts are the expected results. The dialog is due when the two differ, unless it is a
    // development launch. For example, "6.0" against "5.0" asks, while two absent values count as
    // equal and do not.
    struct Case {
        const char* name;
        std::optional<std::string> current;
        std::optional<std::string> stored;
        bool development;
        bool answer;
        bool asked;
        bool starts;
    };
    const Case cases[] = {
        {"both absent", std::nullopt, std::nullopt, false, false, false, true},
        {"same installation", "5.0", "5.0", false, false, false, true},
        {"first launch, accepted", "5.0", std::nullopt, false, true, true, true},
        {"update, declined", "6.0", "5.0", false, false, true, false},
        {"identifier unreadable now", std::nullopt, "5.0", false, true, true, true},
        {"development launch", "6.0", "5.0", true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.installID = c.current;
        l.store->set(c.stored ? std::optional<qn::PlistValue>(*c.stored) : std::nullopt,
                     "qnLastEulaInstallID");
        l.dialogs->eulaAnswer = c.answer;
        l.session->hasToken = true;
        // Stays empty unless the waiting request is refused, which is how a declined agreement
        // shows up for callers outside the app.
        std::optional<QNRequestRefusal> refusal;
        l.requests->triggerSync([&refusal](auto r) { refusal = r; });
        l.make(c.development)->applicationDidFinishLaunching();
        EXPECT_EQ(l.dialogs->shown == std::vector<std::string>{"eula"}, c.asked);
        if (!c.starts) {
            // Nothing but "terminate": the agreement is settled before the session is made, so
            // declining leaves no session, menu or extension task behind.
            EXPECT_EQ(l.steps, std::vector<std::string>{"terminate"});
            EXPECT_EQ(refusal, QNRequestRefusal::notStarted);
            // A refusal must not be stored as an acceptance, or the next launch would start
            // without asking.
            EXPECT_EQ(l.settings->lastEulaInstallID(), c.stored);
            continue;
        }
        EXPECT_EQ(l.steps.front(), "session");
        if (c.asked) {
            // Acceptance stores the current value even when it is absent. In the unreadable case
            // "5.0" is replaced by nothing, so a next launch that still cannot read it finds both
            // absent and does not ask again.
            EXPECT_EQ(l.settings->lastEulaInstallID(), c.current);
            EXPECT_TRUE(l.store->boolForKey("qnEulaAccepted"));
        }
    }
}

TEST(AppDelegate, SignOutReactions) {
    // throughLogout chooses between logout() and a bare change of the published value;
    // backWithinDelay signs in again before the reaction is due. stops and prompts are the
    // expected effects.
    struct Case {
        const char* name;
        bool throughLogout;
        bool backWithinDelay;
        bool stops;
        bool prompts;
    };
    const Case cases[] = {
        {"the user's sign-out (or an expiry through logout)", true, false, true, false},
        {"signed out without logout", false, false, true, true},
        {"signed out and in again within 0.25 s", false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.store->set(qn::PlistValue(*l.installID), "qnLastEulaInstallID");
        l.session->hasToken = true;
        l.session->authenticated.set(true);
        auto delegate = l.make();
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(l.sync->calls, std::vector<std::string>{"resume"});
        // Forgets the launch, so that a "watcher stop" found later can only come from the
        // sign-out.
        l.steps.clear();

        if (c.throughLogout)
            l.session->logout();
        else
            l.session->authenticated.set(false);
        if (c.backWithinDelay) {
            // 200 ms is inside the 250 ms delay. The later advance brings the clock to 450 ms,
            // past the moment the first reaction was due, and by then the user is signed in again.
            l.timers->advance(200ms);
            l.session->authenticated.set(true);
        }
        l.timers->advance(250ms);
        const bool stopped =
            std::find(l.steps.begin(), l.steps.end(), "watcher stop") != l.steps.end();
        EXPECT_EQ(stopped, c.stops);
        // The launch has already recorded "resume", so the list is not empty here and its last
        // entry tells whether the sign-out stopped the sync.
        EXPECT_EQ(l.sync->calls.back() == "stopAllOperations", c.stops);
        // A sign-out through logout() must not be followed by a prompt; one that arrives without
        // it must be.
        EXPECT_EQ(l.dialogs->shown == std::vector<std::string>{"signIn"}, c.prompts);
        // The flag has to be down again in each case, also after logout(); left up, it would make
        // a later unexpected sign-out look wanted.
        EXPECT_FALSE(l.session->userInitiatedLogout);
        EXPECT_EQ(l.log.contains("[INFO] Aborting shutdown task because user has authenticated "
                                 "in the meantime."),
                  c.backWithinDelay);
    }
}

TEST(AppDelegate, ALaunchWithoutTokenPromptsOnceAndSignsInFromThePrompt) {
    Launch l;
    l.store->set(qn::PlistValue(*l.installID), "qnLastEulaInstallID");
    l.dialogs->answerSignIn = true;
    // The delayed reaction to the first (signed-out) value runs while the
    // prompt is still open: start-up has not finished, so no second prompt.
    l.dialogs->whilePromptOpen = [&l] { l.timers->advance(300ms); };
    auto delegate = l.make();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(l.dialogs->shown, std::vector<std::string>{"signIn"});
    // Proves that the delayed reaction did run during the prompt, so the single prompt is not
    // merely the result of a timer that had not fired.
    EXPECT_TRUE(
        l.log.contains("[INFO] [SignInDiscovery] handleAuthStatusChange — "
                       "hasFinishedLaunching: false, didUserInitiateLogout: false"));
    EXPECT_EQ(l.session->calls, std::vector<std::string>{"startWebViewLogin"});

    // With the login window already up, the prompt's sign-in fronts it.
    l.session->loginWindowVisible = true;
    // Signing in and out again produces a fresh sign-out after start-up has finished, and this one
    // is allowed to prompt.
    l.session->authenticated.set(true);
    l.session->authenticated.set(false);
    l.timers->advance(250ms);
    // The second prompt leads to focusLoginWindow instead of a second startWebViewLogin, because a
    // login window is already visible.
    EXPECT_EQ(l.session->calls,
              (std::vector<std::string>{"startWebViewLogin", "focusLoginWindow"}));
}

TEST(AppDelegate, AnotherInstanceAndQuit) {
    Launch l;
    auto delegate = l.make();
    std::optional<QNRequestRefusal> refusal;
    l.requests->activate([&refusal](auto r) { refusal = r; });
    // Called in place of applicationDidFinishLaunching(), so nothing of start-up may happen: no
    // session step, no shared folder path, and the waiting request is refused.
    delegate->anotherInstanceIsRunning();
    EXPECT_EQ(l.dialogs->shown, std::vector<std::string>{"alreadyRunning"});
    EXPECT_EQ(l.steps, std::vector<std::string>{"terminate"});
    EXPECT_EQ(refusal, QNRequestRefusal::notStarted);
    EXPECT_FALSE(l.store->objectForKey("SharedSyncFolderPath"));

    // Quitting must also work for a delegate that never finished launching; it still stops the
    // watcher and writes the closing line.
    delegate->applicationWillTerminate();
    EXPECT_EQ(l.steps.back(), "watcher stop");
    EXPECT_EQ(l.log.lines().back(), "[INFO] QNSyncApp terminated.");
}

// Signed in at launch, then signed out without logout(): the delayed
// reaction is due 0.25 s later on the manual timers.
std::shared_ptr<QNAppDelegate> launchThenSignOut(Launch& l) {
    l.store->set(qn::PlistValue(*l.installID), "qnLastEulaInstallID");
    l.session->hasToken = true;
    l.session->authenticated.set(true);
    auto delegate = l.make();
    delegate->applicationDidFinishLaunching();
    l.session->authenticated.set(false);
    return delegate;
}

TEST(AppDelegate, AQuitLetsTheSignOutsStopEndBeforeTheLastLine) {
    struct Case {
        const char* name;
        bool stopEndsInTime;
    };
    const Case cases[] = {
        {"a stop that needs the main queue to end", true},
        {"a stop stuck past the allowance", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch l;
        // Keeps the stop's body for the test to run on a real thread, since run at once it would
        // be over before the quit begins.
        l.runWorkersAtOnce = false;
        auto delegate = launchThenSignOut(l);
        // Advancing by exactly the delay is enough to fire the reaction, which hands one body to
        // startWorker.
        l.timers->advance(QNAppDelegate::signOutDelay);
        ASSERT_EQ(l.workers.size(), 1u);

        // Like the sync manager's stop: a round trip to the main queue, then
        // its line; the stuck one waits for the test after that.
        std::promise<void> release;
        // A shared_future can be copied into the closure below, which a plain future could not.
        auto released = release.get_future().share();
        l.sync->whileStopping = [&c, released] {
            // Ends only when the main queue is served, so applicationWillTerminate() has to keep
            // serving it while it waits. A plain blocking wait would hold up this stop until the
            // allowance ran out.
            qn::runOnMainAndWait([] {});
            if (!c.stopEndsInTime)
                released.wait();
            QNLogger::info("stop ended");
        };
        // Written on the worker thread and polled on the main one, hence atomic.
        std::atomic<bool> workerDone = false;
        std::thread worker([&l, &workerDone] {
            l.workers.front()();
            workerDone = true;
        });

        delegate->applicationWillTerminate();
        // Copied before the release, so a stuck stop that ends afterwards cannot put its line
        // among those checked.
        const auto lines = l.log.lines();
        release.set_value();
        // The main queue is served until the worker is done, because joining at once would hang if
        // the body still needed a round trip. Only then is the join certain not to wait for this
        // thread.
        qn::MainQueue::runUntil([&workerDone] { return workerDone.load(); }, 5s);
        worker.join();

        EXPECT_EQ(lines.back(), "[INFO] QNSyncApp terminated.");
        const bool stopLogged =
            std::find(lines.begin(), lines.end(), "[INFO] stop ended") != lines.end();
        EXPECT_EQ(stopLogged, c.stopEndsInTime);
        // The warning and "stop ended" exclude each other: either the stop ended within the
        // allowance or the quit went on without it.
        EXPECT_EQ(std::find(lines.begin(), lines.end(),
                            "[WARNING] Quitting while the sync operations are still stopping.") !=
                      lines.end(),
                  !c.stopEndsInTime);
    }
}

TEST(AppDelegate, ASignOutReactionStillDueAtQuitIsDropped) {
    Launch l;
    auto delegate = launchThenSignOut(l);
    l.steps.clear();
    delegate->applicationWillTerminate();
    // Would fire the reaction if it were still pending. The one "watcher stop" below comes from
    // the quit itself, and no prompt may appear.
    l.timers->advance(QNAppDelegate::signOutDelay);
    EXPECT_EQ(l.steps, std::vector<std::string>{"watcher stop"});
    EXPECT_TRUE(l.dialogs->shown.empty());
    EXPECT_EQ(l.log.lines().back(), "[INFO] QNSyncApp terminated.");
}

TEST(AppDelegate, AFolderThatCannotBeMadeIsLogged) {
    Launch l;
    l.store->set(qn::PlistValue(*l.installID), "qnLastEulaInstallID");
    l.session->hasToken = true;
    // A regular file at docs makes creating docs/Coffer fail.
    qn::testing::writeFile(l.folder.parent_path(), "a file where the folder's parent goes");
    auto delegate = l.make();
    delegate->applicationDidFinishLaunching();
    drainMainQueue();
    // The icon is not attempted on a folder that does not exist.
    EXPECT_TRUE(l.icon->folders.empty());
    EXPECT_EQ(l.log.count("[ERROR] Could not create sync folder: "), 1u);
}

}  // namespace
