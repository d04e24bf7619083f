/*
 * Exercises the gathering of the settings statistics, from the counting and formatting helpers up
 * to a whole refresh. CloudFake plays the service and records each request, while RefreshRun holds
 * the values that a window would show and applies each change the refresh delivers. The refresh
 * calls the service on a worker and its changes arrive through the main queue, so a test has to
 * pump that queue before it reads the values. The fake must be filled before start(), since its
 * listings and switches are read without a lock.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "platform/MainQueue.h"
#include "shell_ui/SettingsFakes.h"
#include "shell_ui/settings/QNSettingsStatistics.h"
#include "support/LogCapture.h"
#include "support/MainLoopPump.h"
#include "support/StubAPIService.h"
#include "support/TempHome.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

CofferDocument item(const std::string& id, const std::string& type) {
    CofferDocument document;
    document.id = id;
    document.name = id;
    document.objectType = type;
    return document;
}

// Ids run from prefix0 upwards, so files("p", 2) gives p0 and p1, both plain documents that count
// as files.
std::vector<CofferDocument> files(const std::string& prefix, int count) {
    std::vector<CofferDocument> out;
    for (int i = 0; i < count; ++i)
        out.push_back(item(prefix + std::to_string(i), "document"));
    return out;
}

// A cloud of listings by parent ("" the root); each page honours offset and
// limit. Requests are recorded in order. Called from the refresh's worker.
class CloudFake final : public StubAPIService {
  public:
    std::map<std::string, std::vector<CofferDocument>> listings;
    std::set<std::string> failing;
    bool storageFails = false;
    QNStorageFigures figures{2'500'000, 5'000'000'000};
    // When set, the root listing waits until release() is called.
    bool holdRoot = false;

    // The request is recorded before the failure is thrown, so failed calls show up in requests()
    // too.
    QNStorageFigures fetchStorageUsage(std::stop_token) override {
        record("storage");
        if (storageFails)
            throw QNError("APIError", 500, "storage down");
        return figures;
    }
    QNListingPage fetchCofferDocuments(const std::string& type, int64_t offset, int64_t limit,
                                       std::stop_token) override {
        record("root " + type + " " + std::to_string(offset) + " " + std::to_string(limit));
        if (holdRoot) {
            // Waiting gives up the mutex, which lets release() and requests() take it in the
            // meantime. The stop token is ignored, so cancelling the refresh does not wake this
            // call; a test that sets `holdRoot` has to call release() or the worker stays blocked.
            std::unique_lock lock(mutex_);
            rootWaiting_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        return page("", offset, limit);
    }
    QNListingPage fetchProjectContents(const std::string& id, int64_t offset, int64_t limit,
                                       std::stop_token) override {
        record("project " + id + " " + std::to_string(offset) + " " + std::to_string(limit));
        return page(id, offset, limit);
    }

    // Hands out a copy made under the lock, so a test can compare it while the worker goes on
    // recording.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Returns once the root request has been recorded and is about to be held. It returns at once
    // if that has already happened, because the flag is never reset.
    void waitForRoot() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return rootWaiting_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    void record(const std::string& request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    // Cuts one page out of a parent's listing, while `total` stays the full size. For 150
    // documents with offset 0 and limit 100 the page holds 100 documents and the total says 150.
    // An offset past the end gives an empty page.
    QNListingPage page(const std::string& parent, int64_t offset, int64_t limit) {
        if (failing.count(parent))
            throw QNError("APIError", 503, "listing unavailable");
        // A parent without an entry gets an empty listing here instead of an error; only a name in
        // `failing` makes the call throw.
        const auto& all = listings[parent];
        QNListingPage result;
        result.total = static_cast<int64_t>(all.size());
        for (int64_t i = offset; i < static_cast<int64_t>(all.size()) && i < offset + limit; ++i)
            result.documents.push_back(all[static_cast<size_t>(i)]);
        return result;
    }

    // Guards the recorded requests and the two flags below, which the worker and the test thread
    // share. It is mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> requests_;
    bool rootWaiting_ = false;
    bool released_ = false;
};

TEST(SettingsStatisticsTest, SizesRoundToTheNearestTenthInDecimalUnits) {
    // Units step by 1000 and an exact half rounds up: 1'249'999'999 is 1.2 GB, but 1'250'000'000
    // is 1.3 GB. Below 1000 the count stays whole, with its own singular for 1, and a negative
    // size reads as zero. INT64_MAX shows that the largest input still finds a unit.
    const struct {
        int64_t bytes;
        const char* expected;
    } cases[] = {
        {-5, "0 bytes"},
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1'000, "1.0 kB"},
        {1'500'000, "1.5 MB"},
        {999'949, "999.9 kB"},
        {999'950, "1.0 MB"},  // rounds to 1000 kB: the next unit
        {999'999'999, "1.0 GB"},
        {1'000'000'000, "1.0 GB"},
        {1'230'000'000, "1.2 GB"},  // not rounded up to 2
        {1'249'999'999, "1.2 GB"},
        {1'250'000'000, "1.3 GB"},
        {5'500'000'000, "5.5 GB"},
        {10'737'418'240, "10.7 GB"},  // 10 GiB, not 11
        {999'960'000'000'000, "1.0 PB"},
        {INT64_MAX, "9.2 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qnDecimalSize(c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(storageText(1'230'000'000, 10'737'418'240), "1.2 GB of 10.7 GB");
}

TEST(SettingsStatisticsTest, LocalCountsTellFoldersByExtensionAndByTheDisk) {
    TempHome home;
    const fs::path root = home.root() / "sync";
    fs::create_directories(root / "Reports");
    fs::create_directories(root / "photos.2024");
    fs::create_directories(root / "trailing.");
    writeFile(root / "Makefile", "all:");
    writeFile(root / "notes.txt", "x");
    // To count as a folder, a path needs both a name without an extension and a directory on the
    // disk. Either one alone is not enough: "photos.2024" is a real directory and "Gone" has no
    // extension, yet both count as files.
    const struct {
        const char* name;
        bool folder;
    } cases[] = {
        {"Reports", true},       // an existing folder
        {"photos.2024", false},  // a folder whose name has an extension
        {"trailing.", true},     // a dot with nothing after it is no extension
        {"Makefile", false},     // a file without extension
        {"Gone", false},         // nothing on disk any more
        {"notes.txt", false},
    };
    std::vector<QNFileRecord> records;
    QNLocalCounts expected;
    for (const auto& c : cases) {
        QNFileRecord record;
        record.path = (root / c.name).string();
        // The conditional picks one of the two counters and the increment lands in it. The table
        // adds up to 2 directories and 4 files; only these totals are compared, not the verdict
        // for each path.
        records.push_back(record);
        (c.folder ? expected.directories : expected.files)++;
    }
    // The overload with an error code returns false for a path that is gone instead of throwing.
    const auto isDirectory = [](const std::string& path) {
        std::error_code error;
        return fs::is_directory(path, error);
    };
    EXPECT_EQ(countLocalItems(records, isDirectory), expected);
}

TEST(SettingsStatisticsTest, CloudCountsReadOnePageOfEachProjectDepthFirst) {
    CloudFake api;
    // The type is spelled "Project", "PROJECT" and "project" on purpose: the case of the letters
    // must not matter.
    api.listings[""] = {item("top-file", "document"), item("P1", "Project"), item("P2", "PROJECT"),
                        item("other", "document")};
    api.listings["P1"] = {item("P1a", "project"), item("in-p1", "document")};
    // More than one page holds, so the 50 documents after the first 100 must stay uncounted and no
    // second request may follow.
    api.listings["P1a"] = files("deep", 150);
    api.failing = {"P2"};
    LogCapture log;

    QNCloudCounts counts;
    // The root listing is passed in, so no root request is recorded. P1a is read before P2 because
    // a project is followed down before its next sibling. The failure of P2 is logged without
    // ending the count, and P2 itself still counts as a project.
    countCloudContents(api, api.listings[""], counts, {});

    // P1, P1a and P2 are projects; two top files, one in P1 and the first 100 of P1a.
    EXPECT_EQ(counts, (QNCloudCounts{103, 3}));
    EXPECT_EQ(api.requests(), (std::vector<std::string>{"project P1 0 100", "project P1a 0 100",
                                                        "project P2 0 100"}));
    EXPECT_TRUE(
        log.contains("[ERROR] Failed to fetch contents for project P2: listing unavailable"));
}

// The numbers as the window would hold them, fed by one refresh.
struct RefreshRun {
    QNSettingsStatistics values;
    int deliveries = 0;
    std::unique_ptr<QNSettingsStatisticsRefresh> refresh;

    RefreshRun(std::shared_ptr<CloudFake> api, std::shared_ptr<FakeLogFiles> logs,
               std::vector<QNFileRecord> records) {
        QNSettingsStatisticsSources sources;
        sources.allFiles = [records] { return records; };
        // Judges by the path alone, so the records need no real files: of the three in
        // someRecords() only "/sync/folder" is a folder.
        sources.isDirectory = [](const std::string& path) { return path.ends_with("folder"); };
        sources.logs = std::move(logs);
        sources.api = std::move(api);
        refresh = std::make_unique<QNSettingsStatisticsRefresh>(
            sources, [this](const QNSettingsStatisticsRefresh::Change& change) {
                // Each delivery is a function that edits the values in place, so figures that
                // arrived earlier are kept when later ones come in.
                change(values);
                ++deliveries;
            });
    }
};

std::vector<QNFileRecord> someRecords() {
    std::vector<QNFileRecord> records(3);
    records[0].path = "/sync/a.txt";
    records[1].path = "/sync/folder";
    records[2].path = "/sync/b.pdf";
    return records;
}

// The two files hold four lines together, so an event count of 2 can only come from counting
// files.
std::shared_ptr<FakeLogFiles> twoDaysOfLogs(const TempHome& home) {
    auto logs = std::make_shared<FakeLogFiles>();
    logs->folder = home.root() / "Logs";
    writeFile(*logs->folder / "QNCofferSync_2026-01-01.log", "a\nb\nc\n");
    writeFile(*logs->folder / "QNCofferSync_2026-01-02.log", "d\n");
    return logs;
}

TEST(SettingsStatisticsTest, SignedOutGathersOnlyTheLocalNumbers) {
    TempHome home;
    auto api = std::make_shared<CloudFake>();
    RefreshRun run(api, twoDaysOfLogs(home), someRecords());
    run.refresh->start(false);
    ASSERT_TRUE(pumpMainQueueUntil([&] { return run.deliveries == 1; }));
    // The condition never becomes true, so the queue runs for the full 20 ms. A second delivery
    // would get its chance to arrive before the count is checked again.
    qn::MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(20));

    // Fields not set here are compared at their defaults, which also proves that the storage and
    // cloud figures were left alone.
    QNSettingsStatistics expected;
    expected.localFileCount = 2;
    expected.localDirectoryCount = 1;
    expected.eventCount = 2;  // log files, not lines
    EXPECT_EQ(run.values, expected);
    EXPECT_EQ(run.deliveries, 1);
    EXPECT_TRUE(api->requests().empty());
}

TEST(SettingsStatisticsTest, SignedInFetchesStorageThenTheCloudInOrder) {
    TempHome home;
    auto api = std::make_shared<CloudFake>();
    api->listings[""] = {item("P", "project"), item("f", "document")};
    api->listings["P"] = files("p", 2);
    RefreshRun run(api, twoDaysOfLogs(home), someRecords());
    run.refresh->start(true);
    // The cloud figures come last, so once their state has changed the local and storage numbers
    // have been delivered as well.
    ASSERT_TRUE(
        pumpMainQueueUntil([&] { return run.values.cloudState != QNFigureState::fetching; }));

    EXPECT_EQ(api->requests(),
              (std::vector<std::string>{"storage", "root private 0 100", "project P 0 100"}));
    EXPECT_EQ(run.values.storageUsed, 2'500'000);
    EXPECT_EQ(run.values.storageLimit, 5'000'000'000);
    // The root file f plus p0 and p1 inside P make 3 files; P itself is the one project.
    EXPECT_EQ(run.values.cloudFileCount, 3);
    EXPECT_EQ(run.values.cloudProjectCount, 1);
    EXPECT_EQ(run.values.localFileCount, 2);
    EXPECT_EQ(run.values.storageState, QNFigureState::known);
    EXPECT_EQ(run.values.cloudState, QNFigureState::known);
}

TEST(SettingsStatisticsTest, FailuresAreLoggedAndMakeTheFiguresUnknown) {
    TempHome home;
    auto api = std::make_shared<CloudFake>();
    api->storageFails = true;
    // The empty string is the key of the root, so the very first listing fails. Unlike a failing
    // project, this makes the cloud figures unknown as a whole.
    api->failing = {""};
    LogCapture log;
    RefreshRun run(api, std::make_shared<FakeLogFiles>(), {});
    run.refresh->start(true);
    ASSERT_TRUE(
        pumpMainQueueUntil([&] { return run.values.cloudState != QNFigureState::fetching; }));

    EXPECT_EQ(run.values.storageState, QNFigureState::unknown);
    EXPECT_EQ(run.values.cloudState, QNFigureState::unknown);
    const auto lines = statisticsLines(run.values);
    EXPECT_EQ(lines[1], QNSettingsText{"settings.status.cloudUnknown"});
    EXPECT_EQ(lines[3], QNSettingsText{"settings.status.storageUnknown"});
    EXPECT_EQ(run.values.eventCount, 0);  // no log folder
    // Both messages must be there: a failed storage request does not keep the cloud listing from
    // being tried.
    EXPECT_TRUE(log.contains("[ERROR] Failed to fetch storage usage: storage down"));
    EXPECT_TRUE(log.contains("[ERROR] Failed to fetch cloud stats: listing unavailable"));
}

TEST(SettingsStatisticsTest, NumbersArrivingAfterTheWindowClosedAreDropped) {
    TempHome home;
    auto api = std::make_shared<CloudFake>();
    api->listings[""] = files("f", 5);
    api->holdRoot = true;
    RefreshRun run(api, twoDaysOfLogs(home), someRecords());
    run.refresh->start(true);
    // Once the root request is held, the storage request is already done and the worker cannot get
    // any further. Pumping then brings in the storage figure, which shows that deliveries did work
    // before the cancel.
    api->waitForRoot();
    ASSERT_TRUE(pumpMainQueueUntil([&] { return run.values.storageUsed != 0; }));

    // Cancel has to come before release; the other way round the listing could finish and be
    // delivered before the cancel took effect.
    run.refresh->cancel();
    api->release();
    // The worker still finishes its listing; nothing of it may be shown. Once
    // the window's side is gone, the worker's end lets go of the service.
    run.refresh.reset();
    // A count of 1 means that only the test's own pointer is left, so the worker has finished. The
    // short pump after it lets anything still queued run before the values are checked.
    ASSERT_TRUE(pumpMainQueueUntil([&] { return api.use_count() == 1; }));
    qn::MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(run.values.cloudState, QNFigureState::fetching);
    EXPECT_EQ(run.values.cloudFileCount, 0);
}

TEST(SettingsStatisticsTest, StatisticsLinesShowFetchingUntilTheFiguresArrive) {
    QNSettingsStatistics values;
    values.localFileCount = 4;
    values.localDirectoryCount = 2;
    values.eventCount = 1;
    auto lines = statisticsLines(values);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (QNSettingsText{"settings.status.local", {"4", "2"}}));
    EXPECT_EQ(lines[1], (QNSettingsText{"settings.status.cloudFetching"}));
    EXPECT_EQ(lines[2], (QNSettingsText{"settings.status.events", {"1"}}));
    // Not the initial figures as if they had been fetched.
    EXPECT_EQ(lines[3], (QNSettingsText{"settings.status.storageFetching"}));
    values.cloudState = QNFigureState::known;
    values.cloudFileCount = 7;
    values.cloudProjectCount = 3;
    values.storageState = QNFigureState::known;
    // The limit is left at its default, which is where the "1.0 GB" in the last line comes from.
    values.storageUsed = 1'500'000;
    lines = statisticsLines(values);
    EXPECT_EQ(lines[1], (QNSettingsText{"settings.status.cloud", {"7", "3"}}));
    EXPECT_EQ(lines[3], (QNSettingsText{"settings.status.storage", {"1.5 MB of 1.0 GB"}}));
}

}  // namespace
