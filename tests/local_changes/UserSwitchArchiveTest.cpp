// The user-switch archive on real folders inside a scratch folder of the
// test; a sentinel folder beside the sync folder must stay untouched.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config/QNSettingsManager.h"
#include "core/store/QNDatabaseManager.h"
#include "local_changes/QNBackupManager.h"
#include "local_changes/QNUserSwitchPreparation.h"
#include "support/FakeConfig.h"
#include "support/ForeignTimeZone.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using qn::testing::readFile;
using qn::testing::writeFile;

namespace {

// The shared-memory file system, when it is another device than the
// scratch folder's: a folder of the test's own there, removed at the end.
class OtherFileSystem {
  public:
    // Leaves folder_ empty when either stat fails, when both paths lie on one device, or when no
    // folder can be made; the test then skips itself.
    explicit OtherFileSystem(const fs::path& here) {
        struct stat local {
        }, shm{};
        if (::stat(here.c_str(), &local) != 0 || ::stat("/dev/shm", &shm) != 0 ||
            local.st_dev == shm.st_dev)
            return;
        // mkdtemp replaces the X characters in this buffer, so afterwards the string holds the
        // real folder name.
        std::string pattern = "/dev/shm/qn-archive-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            folder_ = pattern;
    }
    ~OtherFileSystem() {
        if (folder_)
            fs::remove_all(*folder_);
    }
    const std::optional<fs::path>& folder() const { return folder_; }

  private:
    std::optional<fs::path> folder_;
};

// The members build on each other in order of declaration: home comes first because the paths are
// derived from it, and so it is also destroyed last.
class Scratch {
  public:
    qn::testing::TempHome home;
    fs::path sync = home.root() / "sync";
    fs::path documents = home.root() / "Documents";
    fs::path sentinel = home.root() / "sentinel";
    std::shared_ptr<qn::testing::ManualClock> clock =
        std::make_shared<qn::testing::ManualClock>(qn::fromSecondsSince1970(1717164187.0));

    Scratch() { writeFile(sentinel / "keep.txt", "untouched"); }
    // Checks the sentinel at the end of each test that uses a Scratch. The body runs before the
    // members are destroyed, so the folder is still there; the count of 1 also catches an item
    // added beside keep.txt.
    ~Scratch() {
        EXPECT_EQ(readFile(sentinel / "keep.txt"), "untouched");
        EXPECT_EQ(std::distance(fs::directory_iterator(sentinel), fs::directory_iterator()), 1);
    }

    // Copies the two paths at the time of the call, so a test that changes `documents` must do so
    // before calling this. Each call makes a separate manager, but all share one clock, which
    // stands still unless a test moves it.
    QNBackupManager manager(QNBackupManager::MoveItem move = QNFileCoordinator::moveItem) const {
        return QNBackupManager([s = sync] { return s; }, [d = documents] { return d; }, clock,
                               std::move(move));
    }
    fs::path root() const { return documents / ".CofferAgent_Backups"; }
    // Gives an empty list for a missing folder as well as for an empty one; the "missing folder"
    // case relies on that. Hidden names are included, and sorting is needed because directory
    // iteration has no fixed order.
    std::vector<std::string> names(const fs::path& folder) const {
        std::vector<std::string> out;
        if (!fs::exists(folder))
            return out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Stands in for the real move and throws before touching the disk, so the item stays where it was.
void refuseToMove(const fs::path& from, const fs::path&) {
    throw QNError("PosixError", EACCES, "move " + from.string() + ": Permission denied");
}

}  // namespace

TEST(UserSwitchArchive, MovesEveryVisibleItemAndReportsWhatIsLeft) {
    struct Case {
        const char* name;
        std::function<void(const Scratch&)> prepare;
        QNBackupManager::MoveItem move;
        bool archiveCreated;
        std::vector<std::string> archived;
        std::vector<std::string> leftInSync;
        bool complete;
    };
    // Hidden items are left behind without making the result incomplete: with nothing but
    // ".hidden" present, an archive folder is still created, stays empty, and the report is
    // complete.
    const Case cases[] = {
        {"missing folder", [](const Scratch&) {}, QNFileCoordinator::moveItem, false, {}, {}, true},
        {"only hidden items",
         [](const Scratch& s) { writeFile(s.sync / ".hidden", "h"); },
         QNFileCoordinator::moveItem,
         true,
         {},
         {".hidden"},
         true},
        {"files, a folder and a link",
         [](const Scratch& s) {
             writeFile(s.sync / "a.txt", "a");
             writeFile(s.sync / "b.txt", "b");
             writeFile(s.sync / "folder/inner/c.txt", "c");
             writeFile(s.sync / ".keep", "k");
             // The link points out of the sync folder to the sentinel. The link itself must be
             // moved, not its target, which the destructor of Scratch checks.
             fs::create_symlink("../sentinel/keep.txt", s.sync / "link");
         },
         QNFileCoordinator::moveItem,
         true,
         {"a.txt", "b.txt", "folder", "link"},
         {".keep"},
         true},
        {"a move that fails",
         [](const Scratch& s) {
             writeFile(s.sync / "a.txt", "a");
             writeFile(s.sync / "b.txt", "b");
         },
         refuseToMove,
         true,
         {},
         {"a.txt", "b.txt"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        c.prepare(s);
        const auto report = s.manager(c.move).archiveSyncFolderForUserSwitch();
        EXPECT_EQ(report.complete(), c.complete);
        EXPECT_EQ(report.moved, static_cast<int>(c.archived.size()));
        // Items left in place count as failures only in the incomplete case: there both files
        // stay, so failed is 2 and moved is 0. In the complete cases what is left is hidden and
        // failed is 0.
        EXPECT_EQ(report.failed, c.complete ? 0 : static_cast<int>(c.leftInSync.size()));
        EXPECT_EQ(s.names(s.sync), c.leftInSync);
        EXPECT_EQ(fs::exists(s.root()), c.archiveCreated);
        if (!c.archiveCreated)
            continue;
        // The lines below dereference the optional, so an empty one must end the test here.
        ASSERT_TRUE(report.archiveFolder.has_value());
        EXPECT_EQ(report.archiveFolder->parent_path(), s.root());
        EXPECT_EQ(s.names(*report.archiveFolder), c.archived);
        EXPECT_EQ(report.remaining, c.complete ? std::vector<std::string>{} : c.leftInSync);
    }
}

TEST(UserSwitchArchive, AcrossFileSystemsItemsArriveWholeOrStayWhole) {
    Scratch s;
    OtherFileSystem other(s.home.root());
    if (!other.folder())
        GTEST_SKIP() << "no second file system";
    // Must come before s.manager(), which copies the path. With the archive on another device a
    // plain rename is refused, so items have to be copied and then removed.
    s.documents = *other.folder() / "Documents";
    writeFile(s.sync / "folder/inner/c.txt", "contents");
    fs::create_symlink("../sentinel/keep.txt", s.sync / "link");
    // A pipe cannot be archived: the copy of its folder fails part-way.
    writeFile(s.sync / "broken/a.txt", "a");
    ASSERT_EQ(::mkfifo((s.sync / "broken/pipe").c_str(), 0600), 0);

    const auto report = s.manager().archiveSyncFolderForUserSwitch();
    EXPECT_FALSE(report.complete());
    // Counts are of top-level items, not of the files inside: "folder" and "link" moved, and
    // "broken" is one failure although it holds two entries.
    EXPECT_EQ(report.moved, 2);
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(report.remaining, std::vector<std::string>{"broken"});
    EXPECT_EQ(readFile(*report.archiveFolder / "folder/inner/c.txt"), "contents");
    // Compares the text of the link rather than what it leads to; the relative target must arrive
    // unchanged, even though it no longer resolves to the sentinel from here.
    EXPECT_EQ(fs::read_symlink(*report.archiveFolder / "link"), "../sentinel/keep.txt");
    EXPECT_EQ(s.names(*report.archiveFolder), (std::vector<std::string>{"folder", "link"}))
        << "a half copy was left in the archive";
    // The source of the failed copy must still hold both entries, including a.txt, which could be
    // copied on its own.
    EXPECT_EQ(s.names(s.sync / "broken"), (std::vector<std::string>{"a.txt", "pipe"}));
}

TEST(UserSwitchArchive, TwoSwitchesInOneSecondGetFoldersOfTheirOwn) {
    Scratch s;
    // Stays in force until the test ends, because the folder names are made from local time.
    qn::testing::ForeignTimeZone zone;
    writeFile(s.sync / "report.txt", "first user's");
    const auto first = s.manager().archiveSyncFolderForUserSwitch();
    writeFile(s.sync / "report.txt", "second user's");
    // The clock has not moved, so the second archive would get the same name as the first; it
    // takes the suffix "_2" instead. This manager is a new object, so it has no member state left
    // from the first run.
    const auto second = s.manager().archiveSyncFolderForUserSwitch();
    ASSERT_TRUE(first.complete());
    ASSERT_TRUE(second.complete()) << "the second file met the first one's name";
    // 2024-05-31 14:03:07 UTC is 19:33:07 in a zone 5 h 30 min east.
    EXPECT_EQ(first.archiveFolder->filename(), "UserSwitch_2024-05-31_19-33-07");
    EXPECT_EQ(second.archiveFolder->filename(), "UserSwitch_2024-05-31_19-33-07_2");
    EXPECT_EQ(readFile(*first.archiveFolder / "report.txt"), "first user's");
    EXPECT_EQ(readFile(*second.archiveFolder / "report.txt"), "second user's");
}

TEST(UserSwitchArchive, ItLogsEachItemAndASummary) {
    Scratch s;
    writeFile(s.sync / "a.txt", "a");
    qn::testing::LogCapture log;
    const auto report = s.manager().archiveSyncFolderForUserSwitch();
    // Compares the whole list of captured lines, so an additional line, another order or other
    // wording fails the test. The archive path is taken from the report, as it depends on the time
    // and the scratch folder.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[INFO] Created user-switch archive at: " + report.archiveFolder->string(),
                  "[INFO] Archived file: a.txt",
                  "[INFO] User Switch Archive completed. Moved: 1, Failed: 0"}));
}

namespace {

// The preparation on a real record database and real settings.
struct Preparation {
    // Declared first because the database path is derived from it; it is therefore destroyed last,
    // after the database that lives inside it.
    Scratch scratch;
    std::shared_ptr<QNDatabaseManager> db =
        std::make_shared<QNDatabaseManager>(scratch.home.root() / "db");
    std::shared_ptr<QNSettingsManager> settings =
        std::make_shared<QNSettingsManager>(std::make_shared<qn::testing::InMemoryKeyValueStore>(),
                                            std::make_shared<qn::testing::FakeConfig>());
    std::shared_ptr<QNBackupManager> backup;
    std::unique_ptr<QNUserSwitchPreparation> preparation;

    explicit Preparation(QNBackupManager::MoveItem move = QNFileCoordinator::moveItem) {
        backup = std::make_shared<QNBackupManager>(scratch.manager(std::move(move)));
        preparation = std::make_unique<QNUserSwitchPreparation>(backup, db, settings);
        // Starts from false, so a true value seen later must have been set by prepareForNewUser().
        settings->setNeedsReconciliation(false);
        QNFileRecord record;
        record.path = (scratch.sync / "a.txt").string();
        record.hash = "0cc175b9c0f1b6a831c399e269772661";
        // One record and one file of the same path: a successful switch must remove the record,
        // and a failed one must leave it.
        db->saveOrUpdate(record);
        writeFile(scratch.sync / "a.txt", "a");
    }
};

}  // namespace

TEST(UserSwitchPreparation, ClearsRecordsAndSetsTheFlagOnlyWhenTheFolderIsEmpty) {
    Preparation done;
    // No value means success; otherwise the returned text describes the problem.
    EXPECT_EQ(done.preparation->prepareForNewUser(), std::nullopt);
    EXPECT_TRUE(done.db->getAllFiles().empty());
    EXPECT_TRUE(done.settings->needsReconciliation());

    // The same start with a move that fails. The records must survive, since they describe files
    // that still lie in the sync folder, and the flag must stay false.
    Preparation stuck(refuseToMove);
    const auto problem = stuck.preparation->prepareForNewUser();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("1 item could not be archived (a.txt)"), std::string::npos);
    EXPECT_EQ(stuck.db->getAllFiles().size(), 1u) << "records of files still in place were lost";
    EXPECT_FALSE(stuck.settings->needsReconciliation());
}

TEST(UserSwitchPreparation, RecordsThatCannotBeClearedStopTheSwitch) {
    Preparation p;
    // Breaks the database through a second connection while p.db is open, so that clearing the
    // records fails.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(p.db->databasePath().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE qnFileRecord", nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the preparation runs, so the failure comes from the missing table and not from
    // a lock held by this connection.
    sqlite3_close(raw);
    const auto problem = p.preparation->prepareForNewUser();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("the file records could not be cleared"), std::string::npos);
    // The flag depends on the records being cleared, not just on the archive.
    EXPECT_FALSE(p.settings->needsReconciliation());
}
