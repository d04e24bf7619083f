/*
 * Checks how the extension manager's start-up task behaves on a first launch, an update, an
 * ordinary relaunch and a launch without the module. Each run uses a new manager, so what one
 * launch tells the next is carried by the stored defaults and the files in the temporary home. The
 * status returned reflects whether the module is present, while a separate stored flag tells
 * whether enabling has been completed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "shell_ui/extension/QNExtensionManager.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using qn::testing::readFile;
using qn::testing::writeFile;

namespace {

struct ExtensionLaunch {
    qn::testing::TempHome home;
    qn::testing::LogCapture log;
    qn::testing::InMemoryKeyValueStore defaults;
    QNExtensionPaths paths{home.root() / "extensions-4/libquillary-coffer-sync.so",
                           home.root() / "data/dbus-1/services/com.qnsyncapp.agent.service",
                           "/opt/agent dir/quillary-coffer"};

    // Placeholder content is enough: the tests need the module to exist at its path, not to be
    // loadable.
    void installModule() { writeFile(paths.module, "module"); }
    PluginStatus run(const std::string& version) {
        QNExtensionManager manager(paths);
        manager.runStartupTask(defaults, version);
        // Read straight after the task, which therefore has to set the status before it returns.
        return manager.pluginStatus.get();
    }
};

TEST(ExtensionManager, FirstLaunchWritesTheActivationFileAndLeavesTheFileManagerRunning) {
    ExtensionLaunch l;
    l.installModule();
    EXPECT_EQ(l.run("1.0.0.7"), PluginStatus::active());
    EXPECT_EQ(readFile(l.paths.activationFile),
              "[D-BUS Service]\nName=com.qnsyncapp.agent\nExec=/opt/agent dir/quillary-coffer\n");
    EXPECT_TRUE(l.defaults.boolForKey("qnPluginInitialized"));
    EXPECT_EQ(l.defaults.stringForKey("qnLastAppVersion"), "1.0.0.7");
    EXPECT_TRUE(
        l.log.contains("[INFO] First launch detected - setting up the file-manager extension"));
    EXPECT_TRUE(
        l.log.contains("[INFO] The file manager shows the agent's items from its next "
                       "start."));
    EXPECT_TRUE(l.log.contains("[INFO] File-manager extension enabled"));
    for (const auto& line : l.log.lines())
        EXPECT_EQ(line.find("Finder restarted"), std::string::npos) << line;
}

TEST(ExtensionManager, LaterLaunchesByVersionAndPresence) {
    // storedVersion is what the previous launch left and version what runs now. An empty line
    // means that the launch has nothing to announce beyond its routine check.
    struct Case {
        const char* name;
        bool module;
        std::string storedVersion;
        std::string version;
        PluginStatus status;
        bool rewritesActivation;
        std::string line;
    };
    const Case cases[] = {
        {"same version, installed", true, "2.1.0.57", "2.1.0.57", PluginStatus::active(), false,
         ""},
        {"an update", true, "2.1.0.57", "2.1.1.60", PluginStatus::active(), true,
         "[INFO] App update detected (2.1.0.57 -> 2.1.1.60) - setting up the file-manager "
         "extension again"},
        {"same version, module gone", false, "2.1.0.57", "2.1.0.57", PluginStatus::notFound(),
         false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExtensionLaunch l;
        if (c.module)
            l.installModule();
        // The flag and the stored version together make this a later launch; without the flag it
        // would count as a first one.
        l.defaults.set(true, "qnPluginInitialized");
        l.defaults.set(qn::PlistValue(c.storedVersion), "qnLastAppVersion");
        // Taken after the seeding, so the difference below covers the run alone.
        const auto before = l.log.lines().size();
        EXPECT_EQ(l.run(c.version), c.status);
        // The temporary home starts without this file, so its existence means that this run wrote
        // it.
        EXPECT_EQ(fs::exists(l.paths.activationFile), c.rewritesActivation);
        // The running version is stored in each case, also when the module is gone.
        EXPECT_EQ(l.defaults.stringForKey("qnLastAppVersion"), c.version);
        if (!c.line.empty()) {
            EXPECT_TRUE(l.log.contains(c.line));
        }
        if (!c.module) {
            EXPECT_TRUE(l.log.contains(
                "[INFO] File-manager extension not found at path: " + l.paths.module.string() +
                " (the file-manager extension is not installed)"));
        }
        EXPECT_EQ(l.log.count("[ERROR]") + l.log.count("[WARNING]"), 0u);
        if (c.line.empty()) {
            EXPECT_EQ(l.log.lines().size() - before, 2u);  // the check and its result only
        }
    }
}

// Without the extension installed the agent is as healthy as with it: the
// activation file is written, nothing is an error, and the enabling completes
// at the first start after the extension has been installed.
TEST(ExtensionManager, AnExtensionNotInstalledIsInformationAndEnabledOnceInstalled) {
    ExtensionLaunch l;
    EXPECT_EQ(l.run("1.0.0.7"), PluginStatus::notFound());
    EXPECT_TRUE(fs::exists(l.paths.activationFile));
    // Left unset although the activation file was written, so that a later start tries the
    // enabling again.
    EXPECT_FALSE(l.defaults.boolForKey("qnPluginInitialized"));
    EXPECT_EQ(l.log.count("[ERROR]") + l.log.count("[WARNING]"), 0u);
    EXPECT_TRUE(l.log.contains(
        "[INFO] The file-manager extension is set up at the first start after it is installed"));

    l.installModule();
    // The version is unchanged from the first run, so it is the missing flag, not an update, that
    // completes the enabling here.
    EXPECT_EQ(l.run("1.0.0.7"), PluginStatus::active());
    EXPECT_TRUE(l.defaults.boolForKey("qnPluginInitialized"));
}

TEST(ExtensionManager, AFailedFirstEnablingIsTriedAgainNextTime) {
    ExtensionLaunch l;
    // The activation folder cannot be made: a file stands where it would go.
    writeFile(l.paths.activationFile.parent_path().parent_path(), "in the way");
    l.installModule();
    // Active despite the failed set-up, because the module itself is in place.
    EXPECT_EQ(l.run("1.0.0.1"), PluginStatus::active());
    EXPECT_FALSE(l.defaults.boolForKey("qnPluginInitialized"));
    // The version is stored even after a failure, so a retry cannot depend on a version change; it
    // rests on the flag that stayed false.
    EXPECT_EQ(l.defaults.stringForKey("qnLastAppVersion"), "1.0.0.1");
    EXPECT_TRUE(l.log.contains("[WARNING] File-manager extension set-up incomplete"));
    EXPECT_TRUE(
        l.log.contains("[INFO] The file-manager extension could not be enabled automatically (see "
                       "the error above); it is tried again at the next start"));
}

TEST(ExtensionManager, VersionText) {
    // The build number is appended as a fourth part. Missing values fall back to zeros, "0.0.0"
    // and "0", which keeps the text in four parts.
    EXPECT_EQ(QNExtensionManager::versionText("2.1.0", "57"), "2.1.0.57");
    EXPECT_EQ(QNExtensionManager::versionText(std::nullopt, std::nullopt), "0.0.0.0");
}

}  // namespace
