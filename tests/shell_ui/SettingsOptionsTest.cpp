/*
 * Checks the guarded switches, the log address that is opened and the version text of the settings
 * window. The switch tests queue prompt answers, write through QNSettingsOptions and then read the
 * result back from both the options and the settings object or store beneath them, so a value
 * shown but not stored would fail. The log and version tests hand in fake log files and a fake
 * bundle and compare the exact strings that come out.
 */
#include <gtest/gtest.h>

#include "shell_ui/SettingsFakes.h"
#include "shell_ui/settings/QNSettingsLogs.h"
#include "shell_ui/settings/QNSettingsOptions.h"
#include "support/FakeBundle.h"
#include "support/TempHome.h"

using namespace qn::testing;

namespace {

enum class Switch { deleteCloudCopy, bidirectional };

// One write to one switch. `answers` holds the queued replies and is empty where no question is
// expected; `asked` says whether the write must put exactly one question or none.
struct GuardCase {
    const char* name;
    Switch which;
    bool initiallyOn;
    bool write;
    std::deque<bool> answers;
    bool asked;
    bool finallyOn;
};

TEST(SettingsOptionsTest, SwitchingOnAsksFirstSwitchingOffDoesNot) {
    const GuardCase cases[] = {
        {"delete copy on, cancelled", Switch::deleteCloudCopy, false, true, {false}, true, false},
        {"delete copy on, confirmed", Switch::deleteCloudCopy, false, true, {true}, true, true},
        {"delete copy off", Switch::deleteCloudCopy, true, false, {}, false, false},
        {"two-way on, cancelled", Switch::bidirectional, false, true, {false}, true, false},
        {"two-way on, confirmed", Switch::bidirectional, false, true, {true}, true, true},
        {"two-way off", Switch::bidirectional, true, false, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = makeTestSettings();
        auto prompts = std::make_shared<FakeSettingsPrompts>();
        // Both settings are given a value on each pass, so the switch that is not under test
        // starts off. The checks further down that the other switch is still off rely on this.
        settings->setDeleteServerCopy(c.which == Switch::deleteCloudCopy && c.initiallyOn);
        settings->setSyncMode(c.which == Switch::bidirectional && c.initiallyOn
                                  ? QNSyncMode::bidirectional
                                  : QNSyncMode::cloudOnly);
        // Both questions get the same replies, so one loop body serves either switch; the size of
        // `asked` then tells whether a question was put.
        prompts->deleteCloudCopy = prompts->bidirectional = c.answers;
        QNSettingsOptions options(settings, prompts);

        if (c.which == Switch::deleteCloudCopy) {
            options.writeDeleteServerCopy(c.write);
            EXPECT_EQ(options.deleteServerCopy(), c.finallyOn);
            EXPECT_EQ(settings->deleteServerCopy(), c.finallyOn);
            EXPECT_FALSE(options.bidirectionalSync());
        } else {
            options.writeBidirectionalSync(c.write);
            EXPECT_EQ(options.bidirectionalSync(), c.finallyOn);
            EXPECT_EQ(settings->syncMode(),
                      c.finallyOn ? QNSyncMode::bidirectional : QNSyncMode::cloudOnly);
            EXPECT_FALSE(settings->deleteServerCopy());
        }
        EXPECT_EQ(prompts->asked.size(), c.asked ? 1u : 0u);
        // Confirmed, declined or never asked, no mode may be left pending once the write has
        // returned.
        EXPECT_FALSE(options.pendingSyncMode());
    }
}

TEST(SettingsOptionsTest, TheTwoWayModeWaitsForTheSheetAndIsStoredOnlyAfterIt) {
    auto store = std::make_shared<InMemoryKeyValueStore>();
    auto settings = std::make_shared<QNSettingsManager>(store, std::make_shared<FakeConfig>());
    auto prompts = std::make_shared<FakeSettingsPrompts>();
    QNSettingsOptions options(settings, prompts);
    std::optional<QNSyncMode> pendingWhileAsked;
    std::optional<qn::PlistValue> storedWhileAsked;
    // Copies the state in the middle of the question. After the write returns it would be too
    // late: the pending mode is cleared and the store already holds the new value.
    prompts->during = [&] {
        pendingWhileAsked = options.pendingSyncMode();
        storedWhileAsked = store->objectForKey("qnSyncMode");
    };
    prompts->bidirectional = {true};

    options.writeBidirectionalSync(true);
    EXPECT_EQ(pendingWhileAsked, QNSyncMode::bidirectional);
    // Stops the test if the hook never ran or the key was missing, because the next line reads
    // through the optional.
    ASSERT_TRUE(storedWhileAsked);
    EXPECT_EQ(storedWhileAsked->asString(), "cloud_only");
    EXPECT_EQ(store->objectForKey("qnSyncMode")->asString(), "bidirectional");
}

TEST(SettingsOptionsTest, ViewOpensTodaysLogElseTheFolderElseNothing) {
    TempHome home;
    auto logs = std::make_shared<FakeLogFiles>();
    std::vector<std::string> opened;
    QNSettingsLogs card(logs, std::make_shared<FakeSettingsPrompts>(),
                        [&](const std::string& uri) { opened.push_back(uri); });
    const auto folder = home.root() / "Log folder";
    logs->folder = folder;
    logs->today = folder / "QNCofferSync_2026-03-04.log";

    card.openTodaysLog();  // no line written today yet
    writeFile(*logs->today, "line\n");
    card.openTodaysLog();
    // With neither a folder nor a file to open, the third call must add nothing, so three calls
    // leave two entries in `opened`.
    logs->folder.reset();
    logs->today.reset();
    card.openTodaysLog();

    // The space in "Log folder" has to arrive as %20, in the folder address and in the file
    // address alike.
    EXPECT_EQ(opened,
              (std::vector<std::string>{
                  "file://" + home.root().string() + "/Log%20folder",
                  "file://" + home.root().string() + "/Log%20folder/QNCofferSync_2026-03-04.log",
              }));
}

TEST(SettingsOptionsTest, VersionJoinsVersionAndBuildWithFallbacks) {
    // Each half falls back on its own: "1.0" for the version and "0" for the build. An empty
    // bundle therefore gives 1.0.0, and "0.4" without a build gives 0.4.0. The number 3 is not a
    // string, so it counts as missing and build "7" yields 1.0.7.
    const struct {
        qn::PlistValue::Dictionary info;
        const char* expected;
    } cases[] = {
        {{{"CFBundleShortVersionString", "2.1.0"}, {"CFBundleVersion", "145"}}, "2.1.0.145"},
        {{}, "1.0.0"},
        {{{"CFBundleShortVersionString", int64_t{3}}, {"CFBundleVersion", "7"}}, "1.0.7"},
        {{{"CFBundleShortVersionString", "0.4"}}, "0.4.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getFullAppVersion(FakeBundle(c.info)), c.expected);
}

}  // namespace
