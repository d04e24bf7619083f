#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "WatcherHarness.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "platform/Unicode.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"

using namespace qn::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Call = RecordingSyncManager::Call;

namespace {

void setModificationTime(const fs::path& path, qn::TimePoint when) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class FileWatcherTest : public ::testing::Test {
  protected:
    ScopedLogLevel level{"debug"};
    LogCapture log;
};

}  // namespace

TEST_F(FileWatcherTest, ABurstBecomesOneBatchOneSecondAfterItsLastEvent) {
    WatcherHarness h;
    h.startWatcher();
    for (int i = 0; i < 10; ++i) {
        writeFile(h.sync / ("f" + std::to_string(i)), "x");
        h.pump();
        h.timers->advance(300ms);
    }
    h.timers->advance(699ms);
    h.pump();
    EXPECT_TRUE(h.manager->takeCalls().empty());
    h.timers->advance(1ms);
    h.pump();
    std::set<std::string> all;
    for (int i = 0; i < 10; ++i)
        all.insert(h.at("f" + std::to_string(i)));
    EXPECT_EQ(h.manager->takeCalls(), std::vector<Call>{WatcherHarness::changed(all)});
    EXPECT_EQ(h.timers->pending(), 0u);
}

TEST_F(FileWatcherTest, AfterStoppingNothingFires) {
    WatcherHarness h;
    h.startWatcher();
    writeFile(h.sync / "a.txt", "a");
    h.pump();
    EXPECT_EQ(h.timers->pending(), 1u);
    h.watcher->stopWatching();
    EXPECT_EQ(h.timers->pending(), 0u);
    EXPECT_FALSE(h.watcher->isListening());
    writeFile(h.sync / "b.txt", "b");
    EXPECT_TRUE(h.settleAndTakeCalls().empty());
    EXPECT_TRUE(log.contains("[INFO] File watcher stopped for: " + h.sync.string()));
}

TEST_F(FileWatcherTest, HeldBatchesKeepTheirPathsAndGoOutOnceReleased) {
    struct Case {
        const char* name;
        std::function<void(WatcherHarness&)> hold;
        std::function<void(WatcherHarness&)> release;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"a path being downloaded",
         [](WatcherHarness& h) { h.manager->downloadTracker()->insert(h.at("b.txt")); },
         [](WatcherHarness& h) { h.manager->downloadTracker()->remove(h.at("b.txt")); },
         "[DEBUG] Holding the changes while a file downloads: b.txt"},
        {"suspended", [](WatcherHarness& h) { h.manager->suspended = true; },
         [](WatcherHarness& h) { h.manager->suspended = false; },
         "[DEBUG] Watcher suspended. Holding the folder changes until the agent's own changes "
         "end."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WatcherHarness h;
        h.startWatcher();
        c.hold(h);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            writeFile(h.sync / name, "x");
        EXPECT_TRUE(h.settleAndTakeCalls().empty());
        EXPECT_TRUE(log.contains(c.line));
        c.release(h);
        writeFile(h.sync / "d.txt", "x");
        EXPECT_EQ(h.settleAndTakeCalls(),
                  std::vector<Call>{WatcherHarness::changed(
                      {h.at("a.txt"), h.at("b.txt"), h.at("c.txt"), h.at("d.txt")})});

        // Nor does a held batch wait for another change: once released it
        // goes out by itself (a deletion made meanwhile is asked about).
        c.hold(h);
        writeFile(h.sync / "b.txt", "y");
        EXPECT_TRUE(h.settleAndTakeCalls().empty());
        c.release(h);
        EXPECT_EQ(h.settleAndTakeCalls(),
                  std::vector<Call>{WatcherHarness::changed({h.at("b.txt")})});
        log.clear();
    }
}

TEST_F(FileWatcherTest, ChangedPathsGoToTheSyncManagerAsReportedAndOnlyOnce) {
    WatcherHarness h;
    h.startWatcher();
    fs::create_directories(h.sync / "sub");
    writeFile(h.sync / "sub/one.txt", "1");
    writeFile(h.sync / "two.txt", "2");
    EXPECT_EQ(h.settleAndTakeCalls(), std::vector<Call>{WatcherHarness::changed(
                                          {h.at("sub"), h.at("sub/one.txt"), h.at("two.txt")})});
    EXPECT_TRUE(log.contains(
        "[DEBUG] File watcher detected 3 changed path(s). Triggering incremental sync."));
    writeFile(h.sync / "three.txt", "3");
    EXPECT_EQ(h.settleAndTakeCalls(),
              std::vector<Call>{WatcherHarness::changed({h.at("three.txt")})});
}

// Cloud-only: a batch passes when a changed path holds a new item or one
// modified more than a second after its record, wherever it lies.
TEST_F(FileWatcherTest, CloudOnlyPassesNewAndModifiedItemsAtAnyDepth) {
    struct Case {
        const char* name;
        std::function<void(WatcherHarness&)> change;
        bool passes;
    };
    const auto editAfter = [](std::chrono::milliseconds delta) {
        return [delta](WatcherHarness& h) {
            const auto record = *h.db->getFileRecordByPath(h.at("deep/er/doc.txt"));
            setModificationTime(h.sync / "deep/er/doc.txt", record.lastModified + delta);
        };
    };
    const std::vector<Case> cases = {
        {"new file deep down",
         [](WatcherHarness& h) { writeFile(h.sync / "deep/er/new.txt", "n"); }, true},
        {"new folder deep down",
         [](WatcherHarness& h) { fs::create_directories(h.sync / "deep/er/folder"); }, true},
        {"edited 1.001 s after its record", editAfter(1001ms), true},
        {"edited exactly 1.0 s after its record", editAfter(1000ms), false},
        {"touched with an older time", editAfter(-5s), false},
        {"new hidden file", [](WatcherHarness& h) { writeFile(h.sync / "deep/.hidden", "h"); },
         false},
        {"new file in a hidden folder",
         [](WatcherHarness& h) { writeFile(h.sync / ".cache/x.txt", "x"); }, false},
        {"new conflict copy",
         [](WatcherHarness& h) { writeFile(h.sync / "deep/doc.conflict", "c"); }, false},
        {"new file named in Latin-1",
         [](WatcherHarness& h) { writeFile(h.sync / "deep/caf\xe9.txt", "l"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WatcherHarness h(QNSyncMode::cloudOnly);
        fs::create_directories(h.sync / "deep/er");
        writeFile(h.sync / "deep/er/doc.txt", "d");
        h.track("deep");
        h.track("deep/er");
        h.track("deep/er/doc.txt");
        h.startWatcher();
        c.change(h);
        const auto calls = h.settleAndTakeCalls();
        EXPECT_EQ(calls.size(), c.passes ? 1u : 0u);
        EXPECT_EQ(log.contains("[DEBUG] Watcher (Cloud-Only): No created or updated files "
                               "detected. Ignoring event (likely deletion)."),
                  !c.passes);
        log.clear();
    }
}

TEST_F(FileWatcherTest, AuthorisedDeletionsPassSilentlyAndStayForTheCycleThatCarriesThemOut) {
    WatcherHarness h;
    QNAuthorizedDeletes authorised(h.store, h.clock);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        writeFile(h.sync / name, "x");
        h.track(name, std::string("id-") + name);
        authorised.authorize(h.at(name));
    }
    h.startWatcher();
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        fs::remove(h.sync / name);
    EXPECT_EQ(
        h.settleAndTakeCalls(),
        std::vector<Call>{WatcherHarness::changed({h.at("a.txt"), h.at("b.txt"), h.at("c.txt")})});
    EXPECT_TRUE(h.question->counts.empty());
    // Planning needs them to carry the deletions to the cloud copies.
    EXPECT_EQ(authorised.currentPaths(),
              (std::set<std::string>{h.at("a.txt"), h.at("b.txt"), h.at("c.txt")}));

    // The cycle carries the deletions out: their records go and their
    // authorisations are used up. The same path deleted again by the user is
    // then asked about.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        h.db->deleteRecord(*h.db->getFileRecordByPath(h.at(name)));
    authorised.consume({h.at("a.txt"), h.at("b.txt"), h.at("c.txt")});
    writeFile(h.sync / "a.txt", "again");
    h.settleAndTakeCalls();
    h.track("a.txt", "id-a2");
    fs::remove(h.sync / "a.txt");
    h.settle();
    EXPECT_EQ(h.question->counts, std::vector<int>{1});
}

TEST_F(FileWatcherTest, AnExpiredAuthorisationAsksTheUser) {
    WatcherHarness h;
    writeFile(h.sync / "a.txt", "x");
    h.track("a.txt", "id-a");
    QNAuthorizedDeletes(h.store, h.clock).authorize(h.at("a.txt"));
    h.clock->advance(10min);
    h.startWatcher();
    fs::remove(h.sync / "a.txt");
    h.settle();
    EXPECT_EQ(h.question->counts, std::vector<int>{1});
}

TEST_F(FileWatcherTest, TheUserDecidesTheWholeBatchWhenOneIsNotAuthorised) {
    for (const bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "refused");
        WatcherHarness h;
        QNAuthorizedDeletes authorised(h.store, h.clock);
        writeFile(h.sync / "a.txt", "a");
        writeFile(h.sync / "b.txt", "b");
        writeFile(h.sync / "local-only.txt", "c");
        const std::vector<QNFileRecord> gone = {h.track("a.txt", "id-a"), h.track("b.txt", "id-b"),
                                                h.track("local-only.txt")};
        authorised.authorize(h.at("a.txt"));
        authorised.authorize(h.at("b.txt"));
        h.startWatcher();
        for (const char* name : {"a.txt", "b.txt", "local-only.txt"})
            fs::remove(h.sync / name);
        h.settle();
        EXPECT_EQ(h.question->counts, std::vector<int>{3});
        EXPECT_TRUE(h.manager->takeCalls().empty());
        h.question->answer(confirmed);
        h.pump();
        // A user following one file finds its deletion and what became of it.
        for (const std::string prefix :
             {"[INFO] Deleted on this computer, waiting for the user's confirmation: ",
              confirmed ? "[INFO] Deletion confirmed by the user: "
                        : "[INFO] To be restored from Coffer: "}) {
            const auto lines = log.lines();
            const auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& text) {
                return text.starts_with(prefix);
            });
            ASSERT_NE(line, lines.end()) << prefix;
            for (const char* name : {"a.txt", "b.txt", "local-only.txt"})
                EXPECT_NE(line->find(name), std::string::npos) << *line;
        }
        const std::set<std::string> paths = {h.at("a.txt"), h.at("b.txt"), h.at("local-only.txt")};
        if (confirmed) {
            EXPECT_EQ(h.manager->takeCalls(), std::vector<Call>{WatcherHarness::changed(paths)});
            EXPECT_EQ(h.db->getAllFiles().size(), 3u);
        } else {
            EXPECT_EQ(h.manager->takeCalls(), std::vector<Call>{WatcherHarness::full()});
            EXPECT_TRUE(
                log.contains("[INFO] User cancelled deletion. Attempting to restore "
                             "files from Coffer..."));
            // Exactly the refused items with a cloud copy are to come back.
            EXPECT_EQ(h.manager->restores(), (std::set<std::string>{"id-a", "id-b"}));
            // Only the record that has nothing in the cloud stays.
            const auto left = h.db->getAllFiles();
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].path, h.at("local-only.txt"));
            // The paths wait for the next batch.
            writeFile(h.sync / "new.txt", "n");
            auto next = h.settleAndTakeCalls();
            ASSERT_EQ(next.size(), 1u);
            EXPECT_TRUE(next[0].paths.count(h.at("a.txt")));
            EXPECT_TRUE(next[0].paths.count(h.at("new.txt")));
        }
        // A confirmation covers exactly the confirmed deletions, of these
        // records, with what the question said, for the next cycle; a
        // refusal voids any earlier authorisation of them.
        const auto consent = authorised.read();
        for (const auto& record : gone) {
            EXPECT_EQ(consent.covers(record, QNDeletionEffect::comesBack), confirmed)
                << record.path;
            EXPECT_EQ(consent.covers(record, QNDeletionEffect::cloudTrash),
                      confirmed && record.remoteId)
                << record.path << ": the agent's own authorisation";
        }
        const std::set<std::string> agentsOwn = {h.at("a.txt"), h.at("b.txt")};
        EXPECT_EQ(authorised.currentPaths(), confirmed ? agentsOwn : std::set<std::string>{});
        EXPECT_EQ(h.question->counts.size(), 1u);  // never asked twice for the same items
        log.clear();
    }
}

TEST_F(FileWatcherTest, BatchesDueWhileTheQuestionIsOpenWaitAndMerge) {
    WatcherHarness h;
    writeFile(h.sync / "gone.txt", "g");
    h.track("gone.txt", "id-g");
    h.startWatcher();
    fs::remove(h.sync / "gone.txt");
    h.settle();
    ASSERT_TRUE(h.question->isOpen());
    writeFile(h.sync / "later1.txt", "1");
    h.settle();
    writeFile(h.sync / "later2.txt", "2");
    h.settle();
    EXPECT_EQ(h.question->counts, std::vector<int>{1});
    EXPECT_TRUE(h.manager->takeCalls().empty());
    h.question->answer(true);
    h.pump();
    EXPECT_EQ(h.manager->takeCalls(),
              std::vector<Call>{WatcherHarness::changed(
                  {h.at("gone.txt"), h.at("later1.txt"), h.at("later2.txt")})});
    EXPECT_EQ(h.question->counts.size(), 1u);
}

// An answer covers the deletion it was asked about, no other. The item comes
// back while the question is open (the cycle forgot its record and
// downloaded it again): the question is withdrawn, and an answer that
// crosses the withdrawal authorises nothing. Deleted again under other
// settings, it is a new deletion, asked about with what it does now; a
// confirmation given after the settings changed under the question is asked
// again; and one whose item is back is forgotten.
TEST_F(FileWatcherTest, AnAnswerCoversOnlyTheDeletionItWasAskedAbout) {
    WatcherHarness h;  // two-way, "Delete the cloud copy" off
    QNAuthorizedDeletes consent(h.store, h.clock);
    writeFile(h.sync / "Recipe.txt", "r");
    h.track("Recipe.txt", "id-r");
    h.startWatcher();
    fs::remove(h.sync / "Recipe.txt");
    h.settle();
    ASSERT_TRUE(h.question->isOpen());
    EXPECT_EQ(h.question->effects.back(), QNDeletionEffect::comesBack);
    EXPECT_EQ(h.manager->questionShown, 1) << "the interface shows a deletion waits";

    h.db->deleteRecord(*h.db->getFileRecordByPath(h.at("Recipe.txt")));
    writeFile(h.sync / "Recipe.txt", "r");
    h.track("Recipe.txt", "id-r");
    h.settle();
    EXPECT_EQ(h.question->withdrawals, 1);
    EXPECT_EQ(h.manager->questionShown, 0);
    h.question->answer(true);
    h.pump();
    EXPECT_TRUE(consent.read().empty()) << "a withdrawn question's answer counts for nothing";
    h.manager->takeCalls();

    h.settings->setDeleteServerCopy(true);
    fs::remove(h.sync / "Recipe.txt");
    h.settle();
    ASSERT_EQ(h.question->counts.size(), 2u) << "a later deletion is a new one";
    EXPECT_EQ(h.question->effects.back(), QNDeletionEffect::cloudTrash);
    EXPECT_TRUE(h.manager->takeCalls().empty()) << "nothing goes before the answer";

    h.settings->setDeleteServerCopy(false);
    h.question->answer(true);
    h.pump();
    ASSERT_EQ(h.question->counts.size(), 3u) << "the settings changed under the question";
    EXPECT_EQ(h.question->effects.back(), QNDeletionEffect::comesBack);
    EXPECT_TRUE(consent.read().empty());
    h.question->answer(true);
    h.pump();
    const auto record = *h.db->getFileRecordByPath(h.at("Recipe.txt"));
    EXPECT_TRUE(consent.read().covers(record, QNDeletionEffect::comesBack));
    EXPECT_FALSE(consent.read().covers(record, QNDeletionEffect::cloudTrash));

    writeFile(h.sync / "Recipe.txt", "made again");
    h.settle();
    EXPECT_TRUE(consent.read().empty()) << "the item is back: its confirmation is forgotten";
}

TEST_F(FileWatcherTest, RenamesAndMovesInsideTheFolderAreNoDeletions) {
    struct Case {
        const char* name;
        std::function<void(WatcherHarness&)> change;
    };
    const std::vector<Case> cases = {
        {"a file moved into a sub-folder",
         [](WatcherHarness& h) { fs::rename(h.sync / "top.txt", h.sync / "folder/top.txt"); }},
        {"a file moved and grown",
         [](WatcherHarness& h) {
             fs::rename(h.sync / "top.txt", h.sync / "folder/top.txt");
             writeFile(h.sync / "folder/top.txt", "longer content");
         }},
        {"a folder with its files renamed",
         [](WatcherHarness& h) { fs::rename(h.sync / "folder", h.sync / "renamed"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WatcherHarness h;
        fs::create_directories(h.sync / "folder");
        writeFile(h.sync / "top.txt", "t");
        writeFile(h.sync / "folder/in.txt", "i");
        h.track("folder", "id-folder");
        h.track("top.txt", "id-top");
        h.track("folder/in.txt", "id-in");
        h.startWatcher();
        c.change(h);
        const auto calls = h.settleAndTakeCalls();
        EXPECT_TRUE(h.question->counts.empty());
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_GE(log.count("Rename/move detected for '"), 1u);
        log.clear();
    }
}

// A freed inode number goes to the next new item at once: the new item must
// not pass for the deleted one.
TEST_F(FileWatcherTest, ANewItemWithTheNumberOfADeletedOneIsNoMove) {
    struct Variant {
        const char* name;
        std::function<void(QNFileRecord&, const QNFileMetadata&)> adjust;
        int questions;
    };
    const std::vector<Variant> variants = {
        {"the same item (control)", [](QNFileRecord&, const QNFileMetadata&) {}, 0},
        {"creation times differ",
         [](QNFileRecord& r, const QNFileMetadata& m) {
             r.birthTime = m.birthTime.value_or(qn::TimePoint{}) - 5s;
         },
         1},
        {"no creation time and the size differs",
         [](QNFileRecord& r, const QNFileMetadata& m) {
             r.birthTime.reset();
             r.fileSize = m.fileSize + 1;
         },
         1},
        {"no creation time and the item is older than the record",
         [](QNFileRecord& r, const QNFileMetadata& m) {
             r.birthTime.reset();
             r.lastModified = m.modificationDate + 1h;
         },
         1},
        {"another device",
         [](QNFileRecord& r, const QNFileMetadata& m) { r.device = m.device + 1; }, 1},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        WatcherHarness h;
        // The new, untracked item holds the number the deleted item's record names.
        writeFile(h.sync / "new.txt", "same size");
        const auto now = *QNHasher::metadata(h.sync / "new.txt");
        QNFileRecord deleted;
        deleted.path = h.at("deleted.txt");
        deleted.remoteId = "id-deleted";
        deleted.hash = "x";
        deleted.lastModified = now.modificationDate;
        takeIdentity(deleted, now);
        v.adjust(deleted, now);
        h.db->saveOrUpdate(deleted);
        h.startWatcher();
        writeFile(h.sync / "other.txt", "o");
        h.settle();
        EXPECT_EQ(h.question->counts.size(), static_cast<size_t>(v.questions));
    }
}

// Names are recorded in NFC; on disk they keep the bytes they were written with.
TEST_F(FileWatcherTest, ANameStoredDecomposedIsNotMissing) {
    const std::string nfc = "caf\u00e9";
    const std::string nfd = "cafe\u0301";
    for (const bool folderDecomposed : {false, true}) {
        SCOPED_TRACE(folderDecomposed ? "the sync folder's own name" : "an item's name");
        WatcherHarness h;
        fs::path sync = h.sync;
        if (folderDecomposed) {
            sync = h.home.root() / ("sync-" + nfd);
            fs::create_directories(sync);
            h.config->setSyncFolderPath(sync.string());
        }
        writeFile(sync / (nfd + ".txt"), "d");
        QNFileRecord record;
        record.path = qn::toNFC((sync / (nfd + ".txt")).string());
        record.remoteId = "id-cafe";
        record.hash = "x";
        takeIdentity(record, *QNHasher::metadata(sync / (nfd + ".txt")));
        h.db->saveOrUpdate(record);
        h.startWatcher(sync);
        writeFile(sync / "other.txt", "o");
        EXPECT_EQ(h.settleAndTakeCalls().size(), 1u);
        EXPECT_TRUE(h.question->counts.empty());
    }
}
