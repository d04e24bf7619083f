// The same account on two computers at once: two whole engines (each with
// its own folder, store, secrets and trash) against one local back end. Each
// scenario makes both devices change the same things before or while they
// sync, then lets them settle: both folders and the cloud agree, every edit
// still exists as a file, a kept copy or a loser in a desktop trash, and a
// last round changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "FullEngine.h"
#include "TwoDevices.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "service_client/QNAPIService.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// When both devices' changes reach their engines.
enum class Order { aFirst, bFirst, together };

std::string nameOf(Order order) {
    switch (order) {
        case Order::aFirst:
            return "AFirst";
        case Order::bFirst:
            return "BFirst";
        case Order::together:
            return "Together";
    }
    return {};
}

class TwoDeviceScenario : public ::testing::TestWithParam<Order> {
  protected:
    void TearDown() override {
        if (HasFailure())
            printLastLines(log_, 250);
    }
    TwoDevices& devices() { return *devices_; }
    Device& a() { return devices().a(); }
    Device& b() { return devices().b(); }

    // Both devices synced with what `prepare` wrote on A.
    void start(const std::function<void(Device&)>& prepare,
               QNConflictPolicy policy = QNConflictPolicy::keepNewest) {
        devices_ = std::make_unique<TwoDevices>(policy);
        prepare(a());
        ASSERT_TRUE(devices().settle());
    }
    // The devices' first cycles after their changes, in the test's order.
    void syncInOrder() {
        switch (GetParam()) {
            case Order::aFirst:
                devices().later();
                a().sync();
                devices().later();
                b().sync();
                break;
            case Order::bFirst:
                devices().later();
                b().sync();
                devices().later();
                a().sync();
                break;
            case Order::together:
                ASSERT_TRUE(devices().syncTogether());
                break;
        }
    }
    // Settled, agreeing, and a further round transfers nothing.
    void expectSettled() {
        ASSERT_TRUE(devices().settle(8)) << "the devices never settled";
        const auto puts = devices().cloud().requestCount("PUT /storage/{key}");
        const auto gets = devices().cloud().requestCount("GET /storage/{key}");
        devices().later();
        a().sync();
        devices().later();
        b().sync();
        EXPECT_TRUE(devices().agree());
        // No content twice: every scenario here writes distinct contents.
        std::set<std::string> contents;
        for (const auto& entry : devices().cloud().remoteTree()) {
            if (!entry.folder) {
                EXPECT_TRUE(contents.insert(entry.md5).second) << "duplicate: " << entry;
            }
        }
        EXPECT_EQ(devices().cloud().requestCount("PUT /storage/{key}"), puts) << "uploads loop";
        EXPECT_EQ(devices().cloud().requestCount("GET /storage/{key}"), gets) << "downloads loop";
    }
    // Every record of a device that says synced stands for a cloud document
    // holding its content.
    void expectSyncedRecordsHoldContent(Device& device) {
        for (const auto& record : device.engine().database().getAllFiles()) {
            if (record.status != QNFileStatus::synced || !record.remoteId ||
                record.hash == QNFileRecord::kFolderHash)
                continue;
            const CofferDocument doc =
                device.engine().service().getDocumentDetails(*record.remoteId);
            EXPECT_FALSE(doc.awaitsContent()) << record.path << " is synced without content";
            EXPECT_EQ(record.lastSyncedHash.value_or(""), doc.md5.value_or("?")) << record.path;
        }
    }
    void expectNoContentLost(const std::vector<std::string>& contents) {
        const auto found = devices().everyContent();
        for (const auto& content : contents)
            EXPECT_TRUE(found.count(md5OfBytes(content))) << "lost: \"" << content << "\"";
    }

    LogCapture log_;
    std::unique_ptr<TwoDevices> devices_;
};

}  // namespace

// A renames a folder while B adds a file inside it: the file ends inside the
// renamed folder on both devices and in the cloud, with its content, and the
// old name does not come back.
TEST_P(TwoDeviceScenario, AFileAddedInAFolderTheOtherRenamesEndsInTheRenamedFolder) {
    start([](Device& a) {
        fs::create_directories(a.path("dir00"));
        writeFile(a.path("dir00/one.txt"), "one");
    });
    fs::rename(a().path("dir00"), a().path("dir00-renamed"));
    writeFile(b().path("dir00/added-by-B.txt"), "added by B");
    syncInOrder();
    expectSettled();

    EXPECT_EQ(readFile(a().path("dir00-renamed/added-by-B.txt")), "added by B");
    EXPECT_EQ(readFile(a().path("dir00-renamed/one.txt")), "one");
    EXPECT_FALSE(fs::exists(a().path("dir00")));
    expectSyncedRecordsHoldContent(a());
    expectSyncedRecordsHoldContent(b());
}

// Both devices edit the same file within a second, three times over, a few
// seconds apart (A's edits keep the file's size): after each round's cycles
// every edit of the round exists somewhere the user finds it, also when both
// uploads overlap in time. (An edit the same device later wrote over itself
// may be gone: the user replaced it.)
TEST_P(TwoDeviceScenario, EditsOfOneFileOnBothDevicesAreNeverLost) {
    start([](Device& a) { writeFile(a.path("report.txt"), "first"); });
    const auto edit = [start = fs::file_time_type::clock::now()](
                          const fs::path& file, const std::string& content, double seconds) {
        writeFile(file, content);
        fs::last_write_time(file, start + std::chrono::duration_cast<fs::file_time_type::duration>(
                                              std::chrono::duration<double>(seconds)));
    };
    std::vector<std::string> edits;
    for (int round = 1; round <= 3; ++round) {
        const std::string onA = "A's edit " + std::to_string(round);
        const std::string onB = "B's edit, round " + std::to_string(round);
        edit(a().path("report.txt"), onA, 5.0 * round);
        edit(b().path("report.txt"), onB, 5.0 * round + (round % 2 ? 0.5 : -0.5));
        syncInOrder();
        expectNoContentLost({onA, onB});
        edits = {onA, onB};
    }
    expectSettled();
    expectNoContentLost(edits);
    expectSyncedRecordsHoldContent(a());
    expectSyncedRecordsHoldContent(b());
}

// A edits a file that B deletes (B's user confirmed it): the edit is not
// removed; it stays in the folders and the cloud.
TEST_P(TwoDeviceScenario, AnEditMeetingADeletionOnTheOtherDeviceStays) {
    start([](Device& a) {
        writeFile(a.path("report.txt"), "first");
        writeFile(a.path("other.txt"), "other");
    });
    b().engine().settings().setDeleteServerCopy(true);
    writeFile(a().path("report.txt"), "edited on A");
    QNAuthorizedDeletes(b().engine().settings().defaults(), qn::Clock::system())
        .authorize(b().path("report.txt").string());
    fs::remove(b().path("report.txt"));
    syncInOrder();
    expectSettled();

    EXPECT_EQ(readFile(a().path("report.txt")), "edited on A");
    EXPECT_EQ(readFile(b().path("report.txt")), "edited on A");
}

// B's user deletes a folder (and confirms it) while A writes a new content
// into a file in it, three rounds over: the edit stays in Coffer with its
// folder and comes back to B; the rest of the folder goes.
TEST_P(TwoDeviceScenario, AFolderDeletedAgainstAnEditInsideItKeepsTheEdit) {
    start(
        [](Device& a) {
            for (int dir = 0; dir < 3; ++dir)
                for (int file = 0; file < 3; ++file)
                    writeFile(a.path("dir0" + std::to_string(dir) + "/file-0000" +
                                     std::to_string(file) + ".txt"),
                              "dir " + std::to_string(dir) + " file " + std::to_string(file));
        },
        QNConflictPolicy::keepBoth);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string dir = "dir0" + std::to_string(round);
        const std::string edited = dir + "/file-0000" + std::to_string(round) + ".txt";
        const std::string edit = "A's edit in round " + std::to_string(round);
        devices().deleteConfirmed(b(), dir);
        writeFile(a().path(edited), edit);
        syncInOrder();
        expectNoContentLost({edit});
        ASSERT_TRUE(devices().settle(8)) << "the devices never settled";
        expectNoContentLost({edit});
        EXPECT_EQ(readFile(a().path(edited)), edit);
        EXPECT_EQ(readFile(b().path(edited)), edit);
    }
    expectSettled();
    expectSyncedRecordsHoldContent(a());
    expectSyncedRecordsHoldContent(b());
}

// Both devices create a new file of the same name: both contents stay.
TEST_P(TwoDeviceScenario, TheSameNewNameOnBothDevicesKeepsBothFiles) {
    start([](Device& a) { writeFile(a.path("keep.txt"), "kept"); });
    writeFile(a().path("new.txt"), "new on A");
    writeFile(b().path("new.txt"), "new on B, longer");
    syncInOrder();
    expectSettled();
    expectNoContentLost({"new on A", "new on B, longer"});
    expectSyncedRecordsHoldContent(a());
    expectSyncedRecordsHoldContent(b());
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoDeviceScenario,
                         ::testing::Values(Order::aFirst, Order::bFirst, Order::together),
                         [](const auto& info) { return nameOf(info.param); });

// A's large upload is still under way (its document waits for content) when
// B syncs a different file of the same name: B neither writes over A's
// document nor deletes it, and once A's upload lands both contents stay.
TEST(TwoDeviceUploads, AnotherDevicesUploadUnderWayIsNotTakenOver) {
    LogCapture log;
    TwoDevices devices;
    Device& a = devices.a();
    Device& b = devices.b();
    writeFile(a.path("keep.txt"), "kept");
    ASSERT_TRUE(devices.settle());

    devices.cloud().control("PATCH", "/control/settings", {{"acceptDelayMs", -1}});
    const std::string onA(1 << 20, 'a');
    writeFile(a.path("big.bin"), onA);
    devices.later();
    a.sync();
    devices.cloud().control("PATCH", "/control/settings", {{"acceptDelayMs", 0}});

    const auto aRecord = a.engine().database().getFileRecordByPath(a.path("big.bin").string());
    ASSERT_TRUE(aRecord && aRecord->remoteId);
    const std::string onB = "B's own big.bin";
    writeFile(b.path("big.bin"), onB);
    for (int i = 0; i < 2; ++i) {
        devices.later();
        b.sync();
    }
    // B neither wrote into A's document nor removed it, and sent nothing
    // under another name meanwhile.
    const CofferDocument underway = b.engine().service().getDocumentDetails(*aRecord->remoteId);
    EXPECT_TRUE(underway.awaitsContent());
    EXPECT_FALSE(underway.deletedAt);
    EXPECT_EQ(readFile(b.path("big.bin")), onB);
    devices.cloud().control("POST", "/control/uploads/accept");
    ASSERT_TRUE(devices.settle(8));

    const auto found = devices.everyContent();
    EXPECT_TRUE(found.count(md5OfBytes(onA))) << "A's upload was lost";
    EXPECT_TRUE(found.count(md5OfBytes(onB))) << "B's file was lost";
    EXPECT_TRUE(devices.agree());
    if (::testing::Test::HasFailure())
        printLastLines(log, 250);
}

// The other device acts between a device's listing and its task: its edit
// lands as A's upload is about to read the document, or as A's deleted folder
// goes to the trash. Nothing of it is written over or deleted.
TEST(TwoDeviceSeams, AVersionSentBetweenTheListingAndTheTaskIsKept) {
    struct Case {
        const char* what;
        const char* operation;  // A's request the other device acts before
        bool deletesFolder;     // A deletes the folder instead of editing the file
    };
    const Case cases[] = {
        {"B's edit lands as A's upload reads the document", "getDocumentDetails", false},
        {"B's edit lands as A's upload opens", "updateDocument", false},
        {"B's edit lands as A's deleted folder goes to the trash", "trashProject", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        TwoDevices devices(QNConflictPolicy::keepBoth);
        Device& a = devices.a();
        Device& b = devices.b();
        writeFile(a.path("box/report.txt"), "first");
        writeFile(a.path("box/other.txt"), "other");
        ASSERT_TRUE(devices.settle());

        if (c.deletesFolder)
            devices.deleteConfirmed(a, "box");
        else
            writeFile(a.path("box/report.txt"), "A's edit");
        writeFile(b.path("box/report.txt"), "B's edit, longer");
        a.seam().before(c.operation, 1, [&] { b.syncFromOtherEngine(); });
        devices.later();
        a.sync();
        EXPECT_TRUE(a.seam().allRan()) << "A never made that request";
        ASSERT_TRUE(devices.settle(8));

        const auto found = devices.everyContent();
        EXPECT_TRUE(found.count(md5OfBytes("B's edit, longer"))) << "B's edit was lost";
        if (!c.deletesFolder) {
            EXPECT_TRUE(found.count(md5OfBytes("A's edit"))) << "A's edit was lost";
        }
        EXPECT_EQ(readFile(a.path("box/report.txt")), "B's edit, longer");
        EXPECT_TRUE(devices.agree());
        if (::testing::Test::HasFailure())
            printLastLines(log, 250);
    }
}

// The back end accepts a finished upload 4 s after it arrived, while both
// devices send new contents of one file: a version of the other device met
// during the wait is a conflict for the policy, never an integrity error, and
// every edit stays.
TEST(TwoDeviceUploads, LateAcceptanceMeetsTheOtherVersionAsAConflict) {
    LogCapture log;
    TwoDevices devices(QNConflictPolicy::keepBoth, {}, std::chrono::milliseconds(1000));
    Device& a = devices.a();
    Device& b = devices.b();
    writeFile(a.path("report.txt"), "first");
    ASSERT_TRUE(devices.settle());
    devices.cloud().control("PATCH", "/control/settings", {{"acceptDelayMs", 4000}});
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string onA = "A's edit " + std::to_string(round);
        const std::string onB = "B's edit, round " + std::to_string(round);
        writeFile(a.path("report.txt"), onA);
        writeFile(b.path("report.txt"), onB);
        ASSERT_TRUE(devices.syncTogether());
        ASSERT_TRUE(devices.settle(8));
        const auto found = devices.everyContent();
        EXPECT_TRUE(found.count(md5OfBytes(onA))) << "lost: " << onA;
        EXPECT_TRUE(found.count(md5OfBytes(onB))) << "lost: " << onB;
    }
    EXPECT_EQ(log.count("INTEGRITY"), 0u);
    if (::testing::Test::HasFailure())
        printLastLines(log, 250);
}
