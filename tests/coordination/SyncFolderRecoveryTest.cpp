/*
 * Checks what ensureSyncFolderExists does when the configured folder is present, missing without
 * records, missing with records below it, or blocked by a file. Each test prepares disk and
 * database in a RecoveryFixture under its own TempHome, makes one call, and compares the result
 * with the disk, the log and the posted notifications. A usable folder is returned as its path,
 * anything else as nullopt.
 */
#include <gtest/gtest.h>

#include "coordination/QNSyncFolderRecovery.h"
#include "core/model/QNNotificationNames.h"
#include "core/store/QNDatabaseManager.h"
#include "support/FakeConfig.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

struct RecoveryFixture {
    TempHome home;
    // Two levels below the home and not created here, so a test can also tell whether the parent
    // folder was made.
    fs::path folder = home.root() / "disk" / "Coffer";
    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>(folder.string());
    std::shared_ptr<QNDatabaseManager> db = std::make_shared<QNDatabaseManager>(home.root() / "db");
    qn::NotificationCenter center;
    int posted = 0;
    // Counts the notifications; the subscription is kept as a member so that it lasts as long as
    // the fixture.
    qn::Subscription observer = center.addObserver(QNNotificationName::cofferFolderRecreated,
                                                   [this](const qn::Notification&) { ++posted; });
    QNSyncFolderRecovery recovery{config, db, center};

    void addRecord(const std::string& path) {
        QNFileRecord record;
        record.path = path;
        record.hash = "abc";
        db->saveOrUpdate(record);
    }
};

}  // namespace

TEST(SyncFolderRecovery, AnExistingFolderIsUsedAsItIs) {
    RecoveryFixture fx;
    fs::create_directories(fx.folder);
    LogCapture log;
    EXPECT_EQ(fx.recovery.ensureSyncFolderExists(), fx.folder);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(fx.posted, 0);
}

TEST(SyncFolderRecovery, AMissingFolderWithoutRecordsIsRecreatedInPlace) {
    RecoveryFixture fx;
    // The path continues the folder's own name, as in "Coffer2/elsewhere.txt". A plain string
    // prefix test would take it for a record inside "Coffer" and refuse to recreate the folder.
    fx.addRecord((fx.folder.string() + "2/elsewhere.txt"));  // a neighbour, not below it
    LogCapture log;
    EXPECT_EQ(fx.recovery.ensureSyncFolderExists(), fx.folder);
    EXPECT_TRUE(fs::is_directory(fx.folder));
    EXPECT_EQ(fx.posted, 1);
    EXPECT_EQ(fx.config->syncFolderPath(), fx.folder.string());
    EXPECT_TRUE(
        log.contains("[WARNING] [CofferFolderRecovery] Coffer sync folder is missing at "
                     "configured path: " +
                     fx.folder.string() + ". Attempting to recreate..."));
    EXPECT_EQ(
        log.count("[INFO] [CofferFolderRecovery] Coffer sync folder successfully recreated at: " +
                  fx.folder.string()),
        1u);
}

// A folder gone with its records still in place has most likely gone with
// an unmounted disk or been renamed: recreating it (or syncing elsewhere)
// would make every record read as a local deletion.
TEST(SyncFolderRecovery, AMissingFolderWithRecordsBelowItIsNeitherRecreatedNorReplaced) {
    RecoveryFixture fx;
    // One record at any depth below the folder is enough to block the recreation, hence the extra
    // level.
    fx.addRecord((fx.folder / "deep" / "file.txt").string());
    LogCapture log;
    EXPECT_EQ(fx.recovery.ensureSyncFolderExists(), std::nullopt);
    EXPECT_FALSE(fs::exists(fx.folder));
    EXPECT_FALSE(fs::exists(fx.folder.parent_path())) << "nothing created on the way";
    EXPECT_EQ(fx.config->syncFolderPath(), fx.folder.string()) << "the setting never changes";
    EXPECT_EQ(fx.posted, 0);
    EXPECT_EQ(log.count("[ERROR] [CofferFolderRecovery] Not recreating '" + fx.folder.string()),
              1u);
}

TEST(SyncFolderRecovery, SomethingThatIsNoFolderIsNeverUsed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    // The second case turns "disk" into a file, so "Coffer" neither exists nor can be created
    // below it.
    const Case cases[] = {
        {"a file at the path", [](const fs::path& p) { writeFile(p, "not a folder"); }},
        {"a file where a parent folder should be",
         [](const fs::path& p) { writeFile(p.parent_path(), "in the way"); }},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so that planted files and the notification count do not
        // carry over.
        RecoveryFixture fx;
        c.plant(fx.folder);
        LogCapture log;
        EXPECT_EQ(fx.recovery.ensureSyncFolderExists(), std::nullopt) << c.name;
        EXPECT_FALSE(fs::is_directory(fx.folder)) << c.name;
        EXPECT_EQ(fx.posted, 0) << c.name;
        // Matches the prefix alone, so each case must log exactly one error, whatever its wording.
        EXPECT_EQ(log.count("[ERROR] [CofferFolderRecovery]"), 1u) << c.name;
    }
}
