// Scenarios of uploads, downloads and deletions on the whole engine
// (planning, transfers, structure operations) against the local back end,
// with the back end's faults: corrupted and dropped transfers, uploads never
// accepted, an exhausted quota, names taken meanwhile by another device, a
// stalled line, and an engine killed in the middle of a transfer. Things
// thrown away go to a trash folder of the scenario's home, and a sentinel
// folder beside the sync folder must never change.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "FullEngine.h"
#include "core/logging/QNLogger.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "platform/Dates.h"
#include "platform/QNError.h"
#include "platform/Tasks.h"
#include "service_client/QNAPIService.h"
#include "service_client/QNStorageAlerts.h"
#include "support/LogCapture.h"
#include "support/MainLoopPump.h"
#include "support/TempHome.h"
#include "support/scenario/EngineProcess.h"
#include "support/scenario/Sentinel.h"
#include "support/scenario/SyncScenario.h"

using namespace qn::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The engine's own planner, followed by `then` (another device acting
// between the cycle's listing and its transfers).
class ThenPlanner final : public QNPlanCalculator {
  public:
    ThenPlanner(std::shared_ptr<QNPlanCalculator> inner, std::function<void()> then)
        : inner_(std::move(inner)), then_(std::move(then)) {}
    QNSyncPlan calculateSyncPlan(const std::vector<CofferDocument>& remote, const fs::path& folder,
                                 const std::vector<QNFileRecord>& records) override {
        // The plan is complete before then_ runs, so whatever then_ changes in the cloud is absent
        // from the plan the engine goes on to carry out.
        QNSyncPlan plan = inner_->calculateSyncPlan(remote, folder, records);
        then_();
        return plan;
    }
    void approveRefusedListingDeletions() override { inner_->approveRefusedListingDeletions(); }

  private:
    std::shared_ptr<QNPlanCalculator> inner_;
    std::function<void()> then_;
};

// Options whose first planning is followed by `meanwhile`.
SyncScenario::Options actingMeanwhile(std::function<void()> meanwhile) {
    SyncScenario::Options options;
    // The flag sits behind a shared pointer because std::function copies its closure: the copies,
    // and planners built later, must agree on whether the action has run.
    auto done = std::make_shared<std::atomic<bool>>(false);
    options.planner = [meanwhile, done](const QNSyncContext& context,
                                        std::shared_ptr<QNSettingsManagerProtocol> settings) {
        return std::make_shared<ThenPlanner>(
            std::make_shared<QNReconcilerPlanner>(
                std::make_shared<QNSyncReconciler>(context, settings)),
            [meanwhile, done] {
                // exchange() returns the old value, so just the first planning sees false and
                // acts, even if two were to run at once.
                if (!done->exchange(true))
                    meanwhile();
            });
    };
    return options;
}

// The same size and seed give the same bytes on each run, so a test can make content and compare
// it later without a fixture file.
std::string randomBytes(size_t size, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    // Fills eight bytes a step and cuts the last copy to what is left: for size 12 the steps copy
    // 8 and then 4 bytes. Size 0 skips the loop and gives an empty string.
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t value = generator();
        std::memcpy(bytes.data() + i, &value, std::min<size_t>(8, size - i));
    }
    return bytes;
}

// Used to plant binary content through the control requests, whose fields are text. GLib allocates
// the result, so it is copied and then released with g_free.
std::string base64Of(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

// Compares in blocks of 1 MiB, so two large files need not be held in memory whole. Differing
// block lengths mean differing sizes and end the comparison at once.
bool sameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    while (left && right) {
        left.read(x.data(), std::streamsize(x.size()));
        right.read(y.data(), std::streamsize(y.size()));
        if (left.gcount() != right.gcount() ||
            !std::equal(x.begin(), x.begin() + left.gcount(), y.begin()))
            return false;
    }
    // Both streams must have stopped at their end. A file that could not be opened skips the loop
    // without reaching it, so the answer is false and not a match of nothing with nothing.
    return left.eof() && right.eof();
}

mode_t currentUmask() {
    // umask() hands back the old mask only while setting a new one, so reading it means setting 0
    // and restoring the old value straight away.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::set<std::string> treePaths(const std::vector<TreeEntry>& tree) {
    std::set<std::string> paths;
    for (const auto& entry : tree)
        paths.insert(entry.path);
    return paths;
}

// start() builds the engine and the sentinel, and TearDown() checks the sentinel. sync() is for
// cycles that must end idle; where a fault is expected, tests call scenario().syncOnce() and judge
// by records, files and request counts instead.
class TransferScenario : public ::testing::Test {
  protected:
    // The engine with every part installed. Pauses between attempts and polls
    // last at most `pauseCap` (a poll still waits for the back end).
    void start(SyncScenario::Options options = {}, std::chrono::milliseconds pauseCap = 50ms) {
        installEveryPart(
            options,
            [this](const fs::path& item) {
                // The flag is read at each throw, so a test can switch it between cycles. The
                // exception comes before throwInto(), which leaves the item where it was.
                if (trashRefuses_)
                    throw QNError("GIOError", 26, "Device or resource busy");
                return throwInto(trash(), item);
            },
            pauseCap);
        scenario_ = std::make_unique<SyncScenario>(std::move(options));
        sentinel_.emplace(folder());
    }
    void TearDown() override {
        // Done before the check for a scenario, so a failure while starting one still prints its
        // log. Setting the variable prints the log of passing tests too.
        if (HasFailure() || std::getenv("QN_SCENARIO_LOG"))
            printLastLines(engineLog_);
        if (!scenario_)
            return;
        sentinel_->expectUntouched();
    }

    SyncScenario& scenario() { return *scenario_; }
    fs::path folder() { return scenario().syncFolder(); }
    fs::path trash() { return scenario().scratch() / "trash"; }
    fs::path sentinel() { return sentinel_->folder(); }
    void sync() { EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle()); }
    // Records are looked up by absolute path, so the relative name is joined to the sync folder
    // first. The result is empty if there is no record.
    std::optional<QNFileRecord> record(const std::string& relative) {
        return scenario().database().getFileRecordByPath((folder() / relative).string());
    }
    void expectInStep() { EXPECT_EQ(scenario().localTree(), scenario().remoteTree()); }
    // The full engine, as another device of the same user on folders of its own.
    EngineSetup otherDevice() {
        // Starts from a copy of this device's setup and changes the folders, so the two engines
        // share neither files nor database.
        EngineSetup setup = scenario().setup();
        setup.syncFolder = scenario().scratch() / "home" / "Other";
        setup.databaseFolder = scenario().scratch() / "other-db";
        // Drops a planner given in the scenario's options, so an action tied to this device's
        // planning does not run for the other one.
        setup.planner = nullptr;
        fs::create_directories(setup.syncFolder);
        return setup;
    }
    // Another device's edit, an hour after this one's last sync (an edit
    // reported within seconds of it is first taken for a stale cloud hash).
    void editInCloud(const std::string& id, const std::string& content) {
        scenario().changeItem(
            id, {{"content", content},
                 {"updatedAt", qn::dates::formatIso8601(std::chrono::system_clock::now() + 1h)}});
    }
    std::string documentOf(const std::string& relative) {
        // A missing record and a record without a link both give an empty string, so callers check
        // for that before comparing ids.
        const auto found = record(relative);
        return found && found->remoteId ? *found->remoteId : std::string();
    }

    // Declared before scenario_ and so destroyed after it: what the engine logs while it shuts
    // down still has somewhere to go.
    LogCapture engineLog_;
    // The desktop trash refuses every item, as on a busy mount.
    std::atomic<bool> trashRefuses_{false};
    std::unique_ptr<SyncScenario> scenario_;
    std::optional<Sentinel> sentinel_;
};

}  // namespace

TEST_F(TransferScenario, AFirstSyncCarriesEveryKindOfItemBothWaysAndThenRests) {
    start();
    const std::string big = randomBytes(5 << 20, 1);
    writeFile(folder() / "Local/nested/deep/a.txt", "deep");
    // No file inside would bring this folder into being, so it has to be carried as an item of its
    // own. Leer below is the same case in the other direction.
    fs::create_directories(folder() / "Local/empty");
    writeFile(folder() / "empty.txt", "");
    writeFile(folder() / "five.bin", big);
    writeFile(folder() / "Café/naïve – 日本.txt", "non-ascii here");
    const std::string cloud = scenario().plantFolder("Cloud");
    const std::string sub = scenario().plantFolder("Sub", cloud);
    scenario().plantFile("b.txt", "from the cloud", sub);
    scenario().plantFolder("Leer", cloud);
    scenario().plantFile("Ünïcode – 中文.txt", "cloud non-ascii");

    sync();
    sync();

    // Lists the items of both sides, folders included. The path check fixes what must be there;
    // expectInStep() then shows that the cloud agrees.
    const std::set<std::string> expected = {"/Café",
                                            "/Café/naïve – 日本.txt",
                                            "/Cloud",
                                            "/Cloud/Leer",
                                            "/Cloud/Sub",
                                            "/Cloud/Sub/b.txt",
                                            "/Local",
                                            "/Local/empty",
                                            "/Local/nested",
                                            "/Local/nested/deep",
                                            "/Local/nested/deep/a.txt",
                                            "/empty.txt",
                                            "/five.bin",
                                            "/Ünïcode – 中文.txt"};
    EXPECT_EQ(treePaths(scenario().localTree()), expected);
    expectInStep();
    EXPECT_EQ(readFile(folder() / "Cloud/Sub/b.txt"), "from the cloud");

    // A cycle with nothing new moves no byte.
    const int64_t puts = scenario().requestCount("PUT /storage/{key}");
    // The counts are noted and not cleared, so the next cycle is judged by the difference, which
    // has to be zero.
    const int64_t gets = scenario().requestCount("GET /storage/{key}");
    sync();
    EXPECT_EQ(scenario().requestCount("PUT /storage/{key}"), puts);
    EXPECT_EQ(scenario().requestCount("GET /storage/{key}"), gets);
}

// Each file is born on the side that does not edit it. (The engine does not
// fetch one document twice within a few seconds, so a file downloaded a
// moment ago would wait for a later cycle.)
TEST_F(TransferScenario, AnEditOnEitherSideReachesTheOtherAndTheFileKeepsItsMode) {
    for (const bool localEdit : {true, false}) {
        SCOPED_TRACE(localEdit ? "local edit" : "cloud edit");
        scenario_.reset();
        start();
        if (localEdit)
            scenario().plantFile("a.txt", "original");
        else
            writeFile(folder() / "a.txt", "original");
        sync();
        const std::string id = documentOf("a.txt");
        // Without a link documentOf() gives an empty string, and the later comparison of ids could
        // then pass with no document at all.
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(readFile(folder() / "a.txt"), "original");
        // Set after the first sync, so that the next one has a mode to preserve. In the cloud case
        // the new content must not bring a default mode with it.
        fs::permissions(folder() / "a.txt", fs::perms(0600));

        if (localEdit)
            writeFile(folder() / "a.txt", "edited here");
        else
            editInCloud(id, "edited elsewhere");
        sync();

        EXPECT_EQ(readFile(folder() / "a.txt"), localEdit ? "edited here" : "edited elsewhere");
        expectInStep();
        // An edit has to become a new version of the same document; deleting it and creating
        // another would also leave equal trees.
        EXPECT_EQ(documentOf("a.txt"), id);
        EXPECT_EQ(modeOf(folder() / "a.txt"), 0600);
    }
}

TEST_F(TransferScenario, ADeletionOnEitherSideFollowsTheDeleteServerCopySetting) {
    struct Case {
        const char* name;
        bool localDeletion;
        bool deleteServerCopy;
        bool cloudKeepsIt;    // the document stays in the cloud (and so comes back down)
        bool trashedLocally;  // the local file went to the trash
    };
    // The setting matters for local deletions alone: off, the document stays and the file comes
    // back; on, the document goes too. In the two cloud rows the outcome is the same either way,
    // with the local file moved to the trash.
    const Case cases[] = {
        {"local deletion, server copy kept", true, false, true, false},
        {"local deletion, server copy deleted", true, true, false, false},
        {"cloud deletion, setting off", false, false, false, true},
        {"cloud deletion, setting on", false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scenario_.reset();
        SyncScenario::Options options;
        options.deleteServerCopy = c.deleteServerCopy;
        start(options);
        const std::string id = scenario().plantFile("a.txt", "contents");
        // Keeps the cloud listing from becoming empty once a.txt is gone, so the deletion is
        // judged as that of a single file.
        scenario().plantFile("other.txt", "stays");
        sync();
        ASSERT_EQ(readFile(folder() / "a.txt"), "contents");

        if (c.localDeletion) {
            // As the file manager's delete request does: authorised, then gone.
            QNAuthorizedDeletes(scenario().settings().defaults())
                .authorize((folder() / "a.txt").string());
            fs::remove(folder() / "a.txt");
        } else {
            scenario().deleteItem(id);
        }
        sync();
        sync();

        EXPECT_EQ(treePaths(scenario().remoteTree()).contains("/a.txt"), c.cloudKeepsIt);
        // A local deletion has already removed the file, which leaves the engine nothing to throw
        // away; the trash is expected to fill only when the deletion came from the cloud.
        EXPECT_EQ(fs::exists(trash() / "a.txt"), c.trashedLocally);
        if (c.trashedLocally) {
            EXPECT_EQ(readFile(trash() / "a.txt"), "contents");
        }
        EXPECT_EQ(readFile(folder() / "other.txt"), "stays");
        // The same flag as for the cloud: a document that stays is downloaded again, and one that
        // is gone must have no local file.
        EXPECT_EQ(fs::exists(folder() / "a.txt"), c.cloudKeepsIt);
        expectInStep();
    }
}

TEST_F(TransferScenario, AnEngineKilledMidTransferLeavesTheNextOneToFinishWithNothingLost) {
    struct Case {
        const char* name;
        const char* method;
        bool upload;
    };
    for (const Case& c : {Case{"mid-upload", "PUT", true}, Case{"mid-download", "GET", false}}) {
        SCOPED_TRACE(c.name);
        scenario_.reset();
        start();
        const std::string content = randomBytes(256 << 10, 7);
        writeFile(folder() / "kept.txt", "already synced");
        sync();
        if (c.upload)
            writeFile(folder() / "Dir/moving.bin", content);
        else
            scenario().control(
                "POST", "/control/items",
                {{"user", "alice"}, {"name", "moving.bin"}, {"contentBase64", base64Of(content)}});
        // The transfer's request arrives and is held there.
        scenario().addFault({{"path", "/storage/*"}, {"method", c.method}, {"latencyMs", 2000}});
        const std::string key = std::string(c.method) + " /storage/{key}";
        // Syncing kept.txt has already used this counter in the upload case, so the wait below
        // looks for one request more and not for the first.
        const int64_t before = scenario().requestCount(key);
        {
            // Runs on the same folders and database as the scenario but in a process of its own,
            // so that kill() can stop it at once without ending the test too.
            EngineProcess engine(QN_ENGINE_RUNNER, scenario().setup(),
                                 scenario().scratch() / "killed.out");
            ASSERT_TRUE(
                pumpMainQueueUntil([&] { return scenario().requestCount(key) > before; }, 60s))
                << engine.output();
            // The request was counted on arrival and is held for two seconds, so the kill falls
            // while the transfer is still open.
            engine.kill();
        }
        scenario().clearFaults();
        // A fresh engine has to start from the files and database the killed process left, and not
        // from what the earlier one held in memory. The faults are cleared first, or its transfers
        // would be held up as well.
        scenario().restartEngine();
        sync();
        sync();

        expectInStep();
        const fs::path placed = folder() / (c.upload ? "Dir/moving.bin" : "moving.bin");
        EXPECT_EQ(readFile(placed), content);
        EXPECT_EQ(readFile(folder() / "kept.txt"), "already synced");
        // The upload case has Dir, Dir/moving.bin and kept.txt, the download case moving.bin and
        // kept.txt. A second document left by the broken attempt would raise the count.
        EXPECT_EQ(scenario().remoteTree().size(), c.upload ? 3u : 2u);
    }
}

TEST_F(TransferScenario, A100MiBFileGoesUpAndComesBackWholeWithTheCloudsTimeAndTheUsersMode) {
    SyncScenario::Options options;
    start(options, 2s);  // the back end digests a large upload after it arrives
    const fs::path original = folder() / "large.bin";
    writeFile(original, randomBytes(100 << 20, 42));
    fs::permissions(original, fs::perms(0640));
    sync();
    const std::string id = documentOf("large.bin");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(record("large.bin") && record("large.bin")->status == QNFileStatus::synced);
    expectInStep();
    EXPECT_EQ(modeOf(original), 0640);

    // The second engine starts with an empty folder and database, so its copy has to come from the
    // cloud.
    SyncEngine other(otherDevice());
    EXPECT_EQ(other.syncOnce(), QNSyncStatus::idle());
    // otherDevice() gives the same paths on each call and its folder may already exist, so calling
    // it again merely to read the path changes nothing.
    const fs::path copy = otherDevice().syncFolder / "large.bin";
    EXPECT_TRUE(sameBytes(original, copy));
    // The user's 0640 does not travel with the document: a new file gets the ordinary default, for
    // example 0644 under a mask of 022.
    EXPECT_EQ(modeOf(copy), int(0666 & ~currentUmask()));
    const qn::TimePoint cloudTime = scenario().service().getDocumentDetails(id).lastModifiedDate();
    // The file clock may count from another epoch, hence the conversion. Both times are cut to
    // whole milliseconds, so finer digits on one side do not make them differ.
    EXPECT_EQ(std::chrono::floor<std::chrono::milliseconds>(
                  std::chrono::file_clock::to_sys(fs::last_write_time(copy))),
              std::chrono::floor<std::chrono::milliseconds>(cloudTime));
}

TEST_F(TransferScenario, ACorruptedDownloadLeavesTheEarlierVersionAndItsRecord) {
    start();
    writeFile(folder() / "a.txt", "version one");
    sync();
    const auto before = record("a.txt");
    ASSERT_TRUE(before && before->remoteId);
    const std::string id = *before->remoteId;

    editInCloud(id, "version two, longer");
    scenario().addFault({{"path", "/storage/*"}, {"method", "GET"}, {"corruptBody", true}});
    // Not sync(), which would insist on an idle ending while the downloads of this cycle are being
    // corrupted.
    scenario().syncOnce();

    EXPECT_EQ(readFile(folder() / "a.txt"), "version one");
    const auto after = record("a.txt");
    ASSERT_TRUE(after);
    // The record must still describe version one. If it already held the hash of version two, the
    // engine would take the file for up to date and have no reason to fetch it again.
    EXPECT_EQ(after->lastSyncedHash, before->lastSyncedHash);
    EXPECT_EQ(after->hash, before->hash);
    EXPECT_GE(scenario().requestCount("GET /storage/{key}"), 3);

    // A later start of the agent (the same one waits a few seconds before it
    // fetches a document again) gets the good bytes.
    scenario().clearFaults();
    scenario().restartEngine();
    sync();
    EXPECT_EQ(readFile(folder() / "a.txt"), "version two, longer");
    expectInStep();
}

// The back end stores other bytes than were sent, on every attempt.
TEST_F(TransferScenario, AnUploadTheCloudKeepsCorruptedIsNeverRecordedAsSynced) {
    start();
    writeFile(folder() / "a.txt", "the user's bytes");
    scenario().addFault({{"path", "/storage/*"}, {"method", "PUT"}, {"corruptBody", true}});
    scenario().syncOnce();

    const auto failed = record("a.txt");
    ASSERT_TRUE(failed && failed->remoteId);
    EXPECT_NE(failed->status, QNFileStatus::synced);
    // The attempts within one cycle count as a single failure: at least two PUT requests were
    // made, yet the counter stands at 1.
    EXPECT_EQ(failed->failureCount, 1);
    EXPECT_GE(scenario().requestCount("PUT /storage/{key}"), 2) << "the mismatch is retried";

    scenario().clearFaults();
    sync();
    const auto done = record("a.txt");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, QNFileStatus::synced);
    EXPECT_EQ(done->remoteId, failed->remoteId);
    // Counted over both cycles: the second sends the bytes to the document made by the first and
    // does not create another.
    EXPECT_EQ(scenario().requestCount("POST /api/coffer/documents"), 1);
    expectInStep();
}

TEST_F(TransferScenario, DroppedConnectionsAreRetriedToSuccess) {
    struct Case {
        const char* name;
        const char* method;
        bool upload;
    };
    for (const Case& c : {Case{"upload", "PUT", true}, Case{"download", "GET", false}}) {
        SCOPED_TRACE(c.name);
        scenario_.reset();
        start();
        const std::string content = randomBytes(64 << 10, 3);
        if (c.upload)
            writeFile(folder() / "a.bin", content);
        else
            scenario().control(
                "POST", "/control/items",
                {{"user", "alice"}, {"name", "a.bin"}, {"contentBase64", base64Of(content)}});
        // The first two matching requests break off after 1000 of 65536 bytes and the third goes
        // through, which is why exactly three are expected below.
        scenario().addFault(
            {{"path", "/storage/*"}, {"method", c.method}, {"count", 2}, {"dropAfterBytes", 1000}});
        // The retries may fall within one cycle or spread over several, so the first two cycles
        // may end in any state and just the last must be idle.
        scenario().syncOnce();
        scenario().syncOnce();
        sync();

        EXPECT_EQ(readFile(folder() / "a.bin"), content);
        expectInStep();
        EXPECT_EQ(scenario().requestCount(std::string(c.method) + " /storage/{key}"), 3);
        // An upload creates its document once, however often the bytes are sent again. In the
        // download case the item was planted through the control route, so this engine creates
        // none.
        EXPECT_EQ(scenario().requestCount("POST /api/coffer/documents"), c.upload ? 1 : 0);
    }
}

TEST_F(TransferScenario, AnUploadNeverAcceptedFailsKeepsItsLinkAndIsRedoneOnTheSameDocument) {
    start();
    // With -1 the upload is not accepted however long the engine polls, so the cycle has to give
    // up by itself. The short pause cap keeps the waiting brief.
    scenario().control("PATCH", "/control/settings", {{"acceptDelayMs", -1}});
    writeFile(folder() / "a.txt", "first");
    scenario().syncOnce();

    const auto failed = record("a.txt");
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->remoteId) << "the link made before the bytes is kept";
    EXPECT_NE(failed->status, QNFileStatus::synced);
    EXPECT_EQ(failed->failureCount, 1);

    scenario().control("PATCH", "/control/settings", {{"acceptDelayMs", 0}});
    sync();
    const auto done = record("a.txt");
    ASSERT_TRUE(done);
    // The link saved by the failed attempt is used again. A new document would leave the first one
    // behind in the cloud, unfinished.
    EXPECT_EQ(done->remoteId, failed->remoteId);
    EXPECT_EQ(done->status, QNFileStatus::synced);
    EXPECT_EQ(scenario().requestCount("POST /api/coffer/documents"), 1);
    expectInStep();
}

// Another device's items appear between this cycle's listing and its
// uploads, so the creates meet names already taken.
TEST_F(TransferScenario, NamesTakenMeanwhileLinkAFolderAndQueueAFileConflict) {
    for (const QNSyncMode mode : {QNSyncMode::bidirectional, QNSyncMode::cloudOnly}) {
        SCOPED_TRACE(mode == QNSyncMode::bidirectional ? "bidirectional" : "cloud-only");
        scenario_.reset();
        // Filled by the callback during the first planning. The assertion that it is not empty
        // therefore also proves that the other device really acted.
        std::string project;
        SyncScenario::Options options = actingMeanwhile([this, &project] {
            project = scenario().plantFolder("Shared");
            scenario().plantFile("notes.txt", "their notes");
        });
        options.mode = mode;
        start(options);
        scenario().settings().setConflictPolicy(QNConflictPolicy::keepBoth);
        // Puts a folder Shared here while the cloud gets one of its own after the listing, so the
        // plan still asks for it to be created.
        writeFile(folder() / "Shared/mine.txt", "inside");
        writeFile(folder() / "notes.txt", "my notes");
        scenario().syncOnce();
        scenario().syncOnce();
        scenario().syncOnce();

        ASSERT_FALSE(project.empty());
        EXPECT_EQ(documentOf("Shared"), project) << "the folder is linked to the project";
        // The create is tried once and meets the taken name; from there the engine has to link the
        // existing project and not try again.
        EXPECT_EQ(scenario().requestCount("POST /api/coffer/projects"), 1);
        const auto remote = treePaths(scenario().remoteTree());
        EXPECT_TRUE(remote.contains("/Shared/mine.txt"));
        // Neither version of the file is lost.
        std::set<std::string> contents;
        // Collects contents and not names, from the folder and the trash alike: the test leaves
        // open where each version ends up, as long as both exist.
        for (const auto& entry : fs::directory_iterator(folder())) {
            if (entry.is_regular_file())
                contents.insert(readFile(entry.path()));
        }
        if (fs::exists(trash())) {
            for (const auto& entry : fs::directory_iterator(trash()))
                contents.insert(readFile(entry.path()));
        }
        EXPECT_TRUE(contents.contains("their notes"));
        EXPECT_TRUE(contents.contains("my notes"));
        EXPECT_EQ(scenario().requestCount("DELETE /api/coffer/documents/{id}"), 0);
    }
}

// The create meets a pending upload of the same name while the name belongs
// to another device's complete document: the clean-up must spare it.
TEST_F(TransferScenario, ACompleteDocumentOfAnotherDeviceSurvivesThePendingUploadCleanUp) {
    start(actingMeanwhile([this] {
        // The complete document is planted before the fault is set, so the create is told of a
        // pending upload at a time when the name already belongs to a finished document.
        scenario().plantFile("a.txt", "another device's");
        scenario().addFault({{"path", "/api/coffer/documents"},
                             {"method", "POST"},
                             {"count", 1},
                             {"status", 400},
                             {"error", "You have a pending upload of \"a.txt\" in this folder"}});
    }));
    scenario().settings().setConflictPolicy(QNConflictPolicy::keepBoth);
    writeFile(folder() / "a.txt", "this device's");
    scenario().syncOnce();
    scenario().syncOnce();
    scenario().syncOnce();

    // Clearing the supposed pending upload by name alone would delete the other device's file, and
    // it would show here as a delete request.
    EXPECT_EQ(scenario().requestCount("DELETE /api/coffer/documents/{id}"), 0);
    // This device's file steps aside under a numbered name.
    EXPECT_EQ(readFile(folder() / "a.txt"), "another device's");
    EXPECT_EQ(readFile(folder() / "a - 2.txt"), "this device's");
    expectInStep();
}

TEST_F(TransferScenario, AnExhaustedQuotaIsACountedFailureAndWarns) {
    start();
    scenario().control("PATCH", "/control/users/alice", {{"storageLimit", 0}});
    writeFile(folder() / "a.txt", "does not fit");
    // A capture of its own, started once the limit is in place, so the alert counted below cannot
    // stem from anything before.
    LogCapture log;
    scenario().syncOnce();

    const auto failed = record("a.txt");
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->status, QNFileStatus::synced);
    EXPECT_EQ(failed->failureCount, 1);
    const std::string alert = QNStorageAlerts::criticalAlert().messageText;
    // The warning may be logged after the cycle has returned, so the main loop is kept running
    // until it appears or ten seconds have passed.
    EXPECT_TRUE(pumpMainQueueUntil([&] { return log.count(alert) > 0; }, 10s)) << alert;

    // Raises the limit to 1 MiB, ample for a file of a few bytes; the earlier failure must not
    // keep the next cycle from uploading it.
    scenario().control("PATCH", "/control/users/alice", {{"storageLimit", 1 << 20}});
    sync();
    expectInStep();
}

// Requests of each file upload: its create, its bytes and one status poll;
// the storage figures once a cycle (none when nothing changed), not twice a file.
TEST_F(TransferScenario, ACycleOfUploadsAsksForTheStorageFiguresOnce) {
    start();
    constexpr int kFiles = 8;
    const auto writeAll = [&](const std::string& content) {
        for (int i = 0; i < kFiles; ++i)
            writeFile(folder() / ("file" + std::to_string(i) + ".txt"), content);
    };
    const auto usageRequests = [&] { return scenario().requestCount("GET /api/usage"); };
    // The check at a cycle's end runs in the background: wait for it.
    const auto settlesAt = [&](int64_t expected) {
        // Ends as soon as the expected number is reached. A time-out is not reported here, since
        // the count returned at the end shows the shortfall.
        pumpMainQueueUntil([&] { return usageRequests() >= expected; }, 10s);
        // The condition is never true, so this simply lets the loop run for 300 ms more. A surplus
        // request in that time is counted: where 2 are expected, a third makes the result 3.
        pumpMainQueueUntil([] { return false; }, 300ms);
        return usageRequests();
    };

    writeAll("first");
    sync();
    // No figures yet: the first upload fetches them, the cycle's end once more.
    EXPECT_EQ(settlesAt(2), 2);
    EXPECT_EQ(scenario().requestCount("POST /api/coffer/documents"), kFiles);
    EXPECT_EQ(scenario().requestCount("PUT /storage/{key}"), kFiles);
    EXPECT_EQ(scenario().requestCount("GET /api/coffer/documents/{id}"), kFiles);

    sync();
    // The count is already 2 when the wait begins, so the extra 300 ms are what would reveal a
    // request from the idle cycle.
    EXPECT_EQ(settlesAt(2), 2) << "a cycle that changed nothing asks nothing";

    writeAll("second version");
    sync();
    EXPECT_EQ(settlesAt(3), 3) << "recent figures let the uploads in";
    // The counters are not cleared in this test, so the eight uploads of the first round are
    // included: 8 + 8 = 16.
    EXPECT_EQ(scenario().requestCount("PUT /storage/{key}"), 2 * kFiles);
    expectInStep();
}

TEST_F(TransferScenario, UnderAShortStallWindowASlowTransferEndsWhileAStalledOneTimesOut) {
    SyncScenario::Options options;
    // The limit has to apply to a pause without bytes and not to the whole transfer: 256 KiB at 64
    // KiB a second takes about 4 seconds and would fail under a total of one.
    options.transferSettings.requestTimeout = 1s;
    options.transferSettings.uploadRequestTimeout = 1s;
    options.bytesPerSecond = 64 << 10;
    start(options);
    // About four windows long at the rate, but never a window without bytes.
    const std::string slow = randomBytes(256 << 10, 5);
    scenario().control(
        "POST", "/control/items",
        {{"user", "alice"}, {"name", "slow.bin"}, {"contentBase64", base64Of(slow)}});
    sync();
    EXPECT_EQ(readFile(folder() / "slow.bin"), slow);

    scenario().plantFile("stalled.txt", "never arrives");
    // Nothing arrives for 2.5 seconds, well past the window of one second, so this request has to
    // be given up.
    scenario().addFault({{"path", "/storage/*"}, {"method", "GET"}, {"latencyMs", 2500}});
    LogCapture log;
    scenario().syncOnce();
    EXPECT_FALSE(fs::exists(folder() / "stalled.txt"));
    // A stall is a time-out (curl words it "Operation too slow").
    EXPECT_GT(log.count("Timeout error detected"), 0u);
}

TEST_F(TransferScenario, ACloudDeletionOfAFolderKeepsAndUploadsANewLocalFileInIt) {
    start();
    const std::string project = scenario().plantFolder("Proj");
    scenario().plantFile("old.txt", "synced", project);
    scenario().plantFile("other.txt", "stays");  // the listing never turns empty
    sync();
    // Written after the sync, so the cloud has never had this file and its absence there says
    // nothing about a deletion.
    writeFile(folder() / "Proj/new.txt", "made here since");

    scenario().deleteItem(project);
    sync();
    sync();

    EXPECT_EQ(readFile(folder() / "Proj/new.txt"), "made here since");
    EXPECT_FALSE(fs::exists(folder() / "Proj/old.txt"));
    // The file lies directly in the trash and not under Proj: the folder could not be thrown away
    // whole while new.txt was in it.
    EXPECT_EQ(readFile(trash() / "old.txt"), "synced");
    // Proj is in the cloud again because the new file needs its folder there, while old.txt must
    // not return with it.
    EXPECT_EQ(treePaths(scenario().remoteTree()),
              (std::set<std::string>{"/Proj", "/Proj/new.txt", "/other.txt"}));
    expectInStep();
}

TEST_F(TransferScenario, ACloudDeletionTheTrashRefusesIsRetriedAndNeverUploadedAgain) {
    start();
    const std::string project = scenario().plantFolder("Proj");
    scenario().plantFile("old.txt", "synced", project);
    scenario().plantFile("other.txt", "stays");  // the listing never turns empty
    sync();
    ASSERT_EQ(readFile(folder() / "Proj/old.txt"), "synced");

    scenario().deleteItem(project);
    trashRefuses_ = true;
    // sync() expects an idle ending, so an item the trash refuses must not turn the whole cycle
    // into a failure. The second cycle shows that the leftover file is not taken for a new one.
    sync();
    sync();
    // Still here, and still gone from the cloud: nothing went up as new.
    EXPECT_EQ(readFile(folder() / "Proj/old.txt"), "synced");
    EXPECT_EQ(pathsOf(scenario().remoteTree()), std::set<std::string>{"/other.txt"});

    trashRefuses_ = false;
    // The deletion was not recorded as done while the trash refused it, so this cycle can carry it
    // out without another change in the cloud.
    sync();
    EXPECT_FALSE(fs::exists(folder() / "Proj"));
    bool thrownAway = false;  // on its own or inside its folder, by the plan's order
    for (const auto& entry : fs::recursive_directory_iterator(trash()))
        thrownAway = thrownAway ||
                     (entry.path().filename() == "old.txt" && readFile(entry.path()) == "synced");
    EXPECT_TRUE(thrownAway);
    EXPECT_EQ(pathsOf(scenario().remoteTree()), std::set<std::string>{"/other.txt"});
    expectInStep();
}
