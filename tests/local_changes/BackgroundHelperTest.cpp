/*
 * Tests when QNBackgroundHelper makes, stops and replaces its folder watcher, and when it asks the
 * sync manager for a full sync. A recording factory takes the place of real watchers, a recording
 * manager collects the requests, and the captured log gives the order of events. Starts and
 * restarts run on the main queue, so their effects show only after the test pumps it, while a stop
 * acts at once. The last test leaves the recording factory aside and builds a real watcher.
 */
#include <gtest/gtest.h>

#include "WatcherHarness.h"
#include "core/model/QNNotificationNames.h"
#include "local_changes/QNBackgroundHelper.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"

using namespace qn::testing;

namespace {

// Watchers that only remember their folder and whether they were stopped;
// every step is also written to one shared list, in order.
class RecordingFactory final : public QNFileWatcherFactory {
  public:
    struct Watcher final : QNFileWatcherProtocol {
        std::filesystem::path folder;
        // Borrowed from the factory, which must therefore outlive any call to stopWatching.
        std::vector<std::string>* steps = nullptr;
        bool stopped = false;
        void stopWatching() override {
            stopped = true;
            steps->push_back("stop " + folder.string());
        }
    };

    std::vector<std::string> steps;
    // Holds a reference to each watcher, so a test can still read its stopped flag after the
    // helper has let go of it.
    std::vector<std::shared_ptr<Watcher>> made;

    std::shared_ptr<QNFileWatcherProtocol> makeWatcher(
        const std::filesystem::path& folder) override {
        auto watcher = std::make_shared<Watcher>();
        watcher->folder = folder;
        watcher->steps = &steps;
        steps.push_back("make " + folder.string());
        made.push_back(watcher);
        return watcher;
    }
};

struct BackgroundHelperTest : ::testing::Test {
    ScopedLogLevel level{"debug"};
    LogCapture log;
    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>("/data/sync");
    std::shared_ptr<QNSettingsManager> settings =
        std::make_shared<QNSettingsManager>(std::make_shared<InMemoryKeyValueStore>(), config);
    std::shared_ptr<RecordingSyncManager> manager = std::make_shared<RecordingSyncManager>();
    std::shared_ptr<RecordingFactory> factory = std::make_shared<RecordingFactory>();
    qn::NotificationCenter center;
    // Declared last because it is built from the members above, and so it is destroyed before
    // them.
    std::shared_ptr<QNBackgroundHelper> helper =
        QNBackgroundHelper::create(settings, manager, factory, center);

    // The indexes of the log lines that contain each fragment, in order.
    std::vector<size_t> linesWith(const std::string& fragment) const {
        std::vector<size_t> at;
        const auto lines = log.lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(fragment) != std::string::npos)
                at.push_back(i);
        }
        return at;
    }
};

}  // namespace

TEST_F(BackgroundHelperTest, SignedOutStartsNothing) {
    helper->start(false);
    // Turns the queue even though nothing is expected, so that a start queued by mistake would
    // show in the checks below.
    WatcherHarness::pump();
    EXPECT_TRUE(factory->made.empty());
    EXPECT_TRUE(manager->takeCalls().empty());
    EXPECT_TRUE(
        log.contains("[WARNING] Cannot start background helper: User is not authenticated."));
}

TEST_F(BackgroundHelperTest, EachStartReplacesTheWatcherAndAsksForAFullSync) {
    helper->start(true);
    helper->start(true);
    EXPECT_TRUE(factory->made.empty());  // the restart runs on the main queue
    WatcherHarness::pump();
    ASSERT_EQ(factory->made.size(), 2u);
    // The two queued starts are not merged: the first makes a watcher, the second stops that one
    // before it makes its own, so two watchers never run side by side.
    EXPECT_EQ(factory->steps,
              (std::vector<std::string>{"make /data/sync", "stop /data/sync", "make /data/sync"}));
    EXPECT_FALSE(factory->made[1]->stopped);
    EXPECT_EQ(manager->takeCalls().size(), 2u);
    // Two lines although only one watcher was stopped: each start stops first and logs it, even
    // when nothing runs yet.
    const auto stopped = linesWith("[INFO] Background helper stopped.");
    const auto started = linesWith("[INFO] Background helper started. Watching folder: /data/sync");
    ASSERT_EQ(stopped.size(), 2u);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_LT(stopped[0], started[0]);
    EXPECT_LT(started[0], stopped[1]);
    EXPECT_LT(stopped[1], started[1]);

    helper->stop();
    EXPECT_TRUE(factory->made[1]->stopped);
    helper->stop();  // nothing runs: only the line
    // Two lines from the starts and two from the explicit stops make four.
    EXPECT_EQ(linesWith("[INFO] Background helper stopped.").size(), 4u);
}

TEST_F(BackgroundHelperTest, TheRecreatedFolderRestartsTheWatcherEvenWhenSignedOut) {
    helper->start(true);
    WatcherHarness::pump();
    // Throws away the request made by the first start, so that the comparison below sees only what
    // the notification caused.
    manager->takeCalls();
    // Changed while the first watcher runs; the restart has to read the path anew to watch the new
    // folder.
    config->setSyncFolderPath("/data/new-sync");
    center.post(QNNotificationName::cofferFolderRecreated);
    WatcherHarness::pump();
    ASSERT_EQ(factory->made.size(), 2u);
    EXPECT_TRUE(factory->made[0]->stopped);
    EXPECT_EQ(factory->made[0]->folder, "/data/sync");  // a watcher keeps its own folder
    EXPECT_EQ(factory->made[1]->folder, "/data/new-sync");
    EXPECT_EQ(manager->takeCalls(),
              std::vector<RecordingSyncManager::Call>{WatcherHarness::full()});
    const auto complete = linesWith("[CofferFolderRecovery] File watcher restart complete.");
    const auto started = linesWith("Background helper started. Watching folder: /data/new-sync");
    ASSERT_EQ(complete.size(), 1u);
    ASSERT_EQ(started.size(), 1u);
    // The completion line comes before the start line, so in a log it is not the last step of a
    // restart.
    EXPECT_LT(complete[0], started[0]);
    EXPECT_TRUE(log.contains(
        "[INFO] [CofferFolderRecovery] Received .cofferFolderRecreated notification. Restarting "
        "file watcher for folder: /data/new-sync"));
}

TEST_F(BackgroundHelperTest, TheDefaultFactoryBuildsAListeningWatcher) {
    WatcherHarness h;
    DefaultFileWatcherFactory defaultFactory(h.dependencies());
    auto watcher = defaultFactory.makeWatcher(h.sync);
    WatcherHarness::pump();
    // The factory returns the protocol type; the listening state and the folder are read through
    // the concrete class.
    auto* fileWatcher = dynamic_cast<QNFileWatcher*>(watcher.get());
    ASSERT_NE(fileWatcher, nullptr);
    EXPECT_TRUE(fileWatcher->isListening());
    EXPECT_EQ(fileWatcher->folderURL(), h.sync);
    watcher->stopWatching();
    // Empty dependencies are refused when the factory is built, before any watcher is asked for.
    EXPECT_THROW(DefaultFileWatcherFactory(QNFileWatcherDependencies{}), std::invalid_argument);
}
