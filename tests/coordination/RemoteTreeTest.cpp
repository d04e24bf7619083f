/*
 * Checks how a tree of cloud folders is listed page by page and then flattened into one list of
 * full paths, against an in-memory cloud that records each request and fails on demand. Most
 * flattening tests read the root with fetchAllRemoteDocs and pass the result to
 * flattenRemoteStructure, which asks the same cloud for the folders below it. Time is simulated: a
 * manual clock ages the trash marks, and retry waits are noted instead of slept. Since folders are
 * read concurrently, the tests compare the order of the results and the counts of requests or
 * waits, not the order in which folders were read.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "FakeCloud.h"
#include "coordination/QNRemoteTree.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/ScopedLogLevel.h"

using namespace qn::testing;
using namespace std::chrono_literals;

namespace {

// Member order matters: trashed needs clock, and tree needs cloud and trashed. Because tree comes
// last it is also destroyed first, so the mutex and waits its callback uses outlive it. The
// callback holds this, so a fixture has to stay where it was built; the mutex member already rules
// out copying and moving.
struct TreeFixture {
    std::shared_ptr<FakeCloud> cloud = std::make_shared<FakeCloud>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecentlyTrashed> trashed = std::make_shared<RecentlyTrashed>(clock);
    std::mutex mutex;
    std::multiset<std::chrono::nanoseconds> waits;  // folders are read side by side
    // Stands in for the pause between attempts: it notes the length and returns true at once, so a
    // folder that backs off for 1 s and then 2 s costs the test no real time. It may run on
    // several threads at once, hence the lock.
    QNRemoteTree tree{cloud, trashed, [this](std::chrono::nanoseconds d, const std::stop_token&) {
                          std::lock_guard lock(mutex);
                          waits.insert(d);
                          return true;
                      }};
};

// A document without a full path shows up as "?", so a missing path appears as a readable mismatch
// in the comparison instead of an exception.
std::vector<std::string> pathsOf(const std::vector<CofferDocument>& docs) {
    std::vector<std::string> paths;
    for (const auto& doc : docs)
        paths.push_back(doc.fullPath.value_or("?"));
    return paths;
}

// Builds a listing entry by hand, without adding it to the fake cloud. The status is a live one
// for either type, so an entry is kept unless a test changes its status, sets deletedAt or marks
// its id as trashed.
CofferDocument doc(const std::string& name, const std::string& type = "document") {
    CofferDocument d;
    d.id = "id-" + name;
    d.name = name;
    d.objectType = type;
    d.status = type == "project" ? "ACTIVE" : "UPLOADED";
    return d;
}

}  // namespace

// Every list is read on its own offset until an empty or short page, and a
// listing that gathered less than the back end reported fails whole.
TEST(RemoteTreePaging, ReadsEachListWholeOrFails) {
    struct Case {
        const char* name;
        std::function<void(FakeCloud&)> setup;
        std::optional<std::string> project;
        std::vector<std::string> requests;
        size_t items;  // when the listing succeeds
        // Empty means the listing must succeed. When it is set, items is not looked at, but the
        // requests are still compared.
        std::optional<int64_t> errorCode;
    };
    // Requests read as list@offset. 200 items need a third request because the page at 100 is full
    // and cannot show that it was the last; with 250 the page at 200 holds 50, and being short it
    // ends the reading.
    const Case cases[] = {
        {"250 as 100, 100, 50",
         [](FakeCloud& c) { c.addMany("d", 250, false, {}); },
         {},
         {"root@0", "root@100", "root@200"},
         250,
         {}},
        {"260 as 100, 100, 60",
         [](FakeCloud& c) { c.addMany("d", 260, false, {}); },
         {},
         {"root@0", "root@100", "root@200"},
         260,
         {}},
        {"exactly 200 asks once more",
         [](FakeCloud& c) { c.addMany("d", 200, false, {}); },
         {},
         {"root@0", "root@100", "root@200"},
         200,
         {}},
        {"empty", [](FakeCloud&) {}, {}, {"root@0"}, 0, {}},
        {"a reported total of 0 does not stop the reading",
         [](FakeCloud& c) {
             c.addMany("d", 150, false, {});
             // The reported total is 0 while 150 items arrive: having more than was reported is no
             // error, and the short page of 50 ends the list.
             c.reportTotal("root", 0);
         },
         {},
         {"root@0", "root@100"},
         150,
         {}},
        {"failure at offset 100",
         [](FakeCloud& c) {
             c.addMany("d", 150, false, {});
             // Naming the offset lets root@0 succeed and fails the second page. The 100 items
             // already read are not returned, and the expected requests show that the listing
             // itself does not try again.
             c.failNext("root@100", 1);
         },
         {},
         {"root@0", "root@100"},
         0,
         500},
        {"fewer items than reported",
         [](FakeCloud& c) {
             c.addMany("d", 120, false, {});
             // The pages give 100 + 20 = 120 items, 10 short of the reported 130, which yields
             // code -4 although no request failed.
             c.reportTotal("root", 130);
         },
         {},
         {"root@0", "root@100"},
         0,
         -4},
        {"150 sub-projects and 120 documents, two lists",
         [](FakeCloud& c) {
             c.add({"p", "P", true, {}});
             c.addMany("f", 150, true, "p");
             c.addMany("d", 120, false, "p");
         },
         "p",
         {"folders(p)@0", "folders(p)@100", "docs(p)@0", "docs(p)@100"},
         270,
         {}},
        {"project reporting more than both lists hold",
         [](FakeCloud& c) {
             c.add({"p", "P", true, {}});
             c.addMany("f", 3, true, "p");
             c.addMany("d", 4, false, "p");
             // The lists hold 3 + 4 = 7 items against a reported 8. The documents are still
             // requested, so the shortfall is not raised after the folders list alone.
             c.reportTotal("folders(p)", 8);
         },
         "p",
         {"folders(p)@0", "docs(p)@0"},
         0,
         -4},
        {"documents listing failing",
         [](FakeCloud& c) {
             c.add({"p", "P", true, {}});
             c.addMany("d", 4, false, "p");
             // Without an offset the failure hits the next request for that list, here docs(p)@0.
             // The folders list was read by then, yet nothing of it is returned.
             c.failNext("docs(p)", 1);
         },
         "p",
         {"folders(p)@0", "docs(p)@0"},
         0,
         500},
    };
    for (const Case& c : cases) {
        TreeFixture fx;
        c.setup(*fx.cloud);
        try {
            const auto docs = fx.tree.fetchAllRemoteDocs(c.project);
            // Returning normally is itself a failure for a case that expects an error.
            EXPECT_FALSE(c.errorCode) << c.name << ": returned " << docs.size() << " items";
            EXPECT_EQ(docs.size(), c.items) << c.name;
        } catch (const QNError& error) {
            // A case that expects success has no code, so an unexpected error is compared with 0
            // and its text is printed.
            EXPECT_EQ(error.code(), c.errorCode.value_or(0)) << c.name << ": " << error.what();
        }
        // Checked after success and failure alike, since the requests show where the reading
        // stopped.
        EXPECT_EQ(fx.cloud->requests(), c.requests) << c.name;
    }
}

TEST(RemoteTreePaging, SubProjectsComeBeforeDocumentsAndThePagesAreLogged) {
    TreeFixture fx;
    fx.cloud->add({"p", "P", true, {}});
    fx.cloud->addMany("f", 2, true, "p");
    fx.cloud->addMany("d", 1, false, "p");
    ScopedLogLevel debug("debug");
    LogCapture log;
    const auto docs = fx.tree.fetchAllRemoteDocs("p");
    // Has to be an ASSERT: the lines below index up to docs[2], which would be out of bounds in a
    // shorter list.
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[0].objectType, "project");
    EXPECT_EQ(docs[2].id, "d0");
    EXPECT_TRUE(log.contains("[DEBUG] Starting pagination for Project(p) folders"));
    EXPECT_TRUE(log.contains(
        "[DEBUG]  Project(p) documents - Partial page (1 < 100), stopping pagination"));
    EXPECT_TRUE(
        log.contains("[DEBUG]  Project(p) documents - Pagination complete: Fetched 1 total items"));
}

TEST(RemoteTreeFlattening, BuildsFullPathsFromNames) {
    // An empty parent stands for the root and still gives a leading slash; a parent that already
    // ends in a slash does not get a second one.
    EXPECT_EQ(QNRemoteTree::fullPath("", "Act 1"), "/Act 1");
    EXPECT_EQ(QNRemoteTree::fullPath("/Act 1", "Scene.txt"), "/Act 1/Scene.txt");
    EXPECT_EQ(QNRemoteTree::fullPath("/Act 1/", "Scene.txt"), "/Act 1/Scene.txt");

    TreeFixture fx;
    fx.cloud->add({"a", "Act 1", true, {}});
    fx.cloud->add({"s", "Scene.txt", false, "a"});
    fx.cloud->add({"b", "Notes", true, "a"});
    fx.cloud->add({"n", "n.txt", false, "b"});
    // What lies in "Act 1" comes from the fake cloud, while top.txt exists just in the list passed
    // in. The result is depth first with sub-folders ahead of documents, so Notes and its n.txt
    // precede Scene.txt although Scene.txt was added first.
    const auto result = fx.tree.flattenRemoteStructure(
        {FakeCloud::documentOf({"a", "Act 1", true, {}}), doc("top.txt")}, "");
    EXPECT_EQ(pathsOf(result.documents),
              (std::vector<std::string>{"/Act 1", "/Act 1/Notes", "/Act 1/Notes/n.txt",
                                        "/Act 1/Scene.txt", "/top.txt"}));
    EXPECT_TRUE(result.failedFolders.empty());
    EXPECT_TRUE(result.leftOut.empty());
}

TEST(RemoteTreeFlattening, SkipsMetadataFilesAndTrashedItems) {
    TreeFixture fx;
    CofferDocument dsStore = doc(".DS_Store");
    CofferDocument upper = doc("upper");
    // Together with the lower-case "deleted" below, this shows that the status is matched whatever
    // its case.
    upper.status = "TRASHED";
    CofferDocument deleted = doc("deleted");
    deleted.status = "deleted";
    CofferDocument emptyDeletedAt = doc("emptyDeletedAt");
    // A deletedAt that is present but empty still counts as deleted: presence decides, not
    // content.
    emptyDeletedAt.deletedAt = "";
    CofferDocument recent = doc("recent");
    CofferDocument older = doc("older");
    // The older mark is set at 0 s and the recent one at 21 s, and the clock ends at 31 s. With a
    // window of 30 s, the ages of 31 s and 10 s fall on either side of it, so older is listed
    // again and recent is not.
    fx.trashed->mark(older.id);
    fx.clock->advance(21s);
    fx.trashed->mark(recent.id);
    fx.clock->advance(10s);  // recent: 10 s ago, older: 31 s ago

    ScopedLogLevel debug("debug");
    LogCapture log;
    const auto result = fx.tree.flattenRemoteStructure(
        {dsStore, upper, deleted, emptyDeletedAt, recent, older, doc("kept")}, "");
    EXPECT_EQ(pathsOf(result.documents), (std::vector<std::string>{"/older", "/kept"}));
    EXPECT_TRUE(log.contains("[DEBUG] Skipping remote file: .DS_Store"));
    EXPECT_TRUE(
        log.contains("[DEBUG] Skipping trashed item: upper (status: TRASHED, deletedAt: nil)"));
    EXPECT_TRUE(log.contains(
        "[DEBUG] Skipping recently trashed item: recent (trashed within last 30 seconds)"));
}

TEST(RemoteTreeFlattening, RetriesAFolderAndReportsOnlyOneThatNeverAnswers) {
    TreeFixture fx;
    fx.cloud->add({"a", "A", true, {}});
    fx.cloud->add({"a1", "in-a.txt", false, "a"});
    fx.cloud->add({"b", "B", true, {}});
    fx.cloud->add({"b1", "in-b.txt", false, "b"});
    fx.cloud->add({"c", "C", true, {}});
    fx.cloud->add({"d", "Drafts", true, "c"});
    fx.cloud->failNext("folders(a)", 2);  // twice, then it answers
    fx.cloud->failNext("folders(b)", 3);  // never within the attempts
    fx.cloud->failNext("folders(d)", 3);  // a failed folder inside a fetched one

    LogCapture log;
    // The planned failures concern folder lists, not root, so this call succeeds and the retries
    // take place in the flattening below.
    const auto root = fx.tree.fetchAllRemoteDocs(std::nullopt);
    const auto result = fx.tree.flattenRemoteStructure(root, "");

    // A folder that could not be read stays in the list itself, as /B and /C/Drafts do; what it
    // holds is absent, and its path goes to failedFolders so that a caller can tell it from an
    // empty folder.
    EXPECT_EQ(pathsOf(result.documents),
              (std::vector<std::string>{"/A", "/A/in-a.txt", "/B", "/C", "/C/Drafts"}));
    EXPECT_EQ(result.failedFolders, (std::vector<std::string>{"/B", "/C/Drafts"}));
    // Each of the three folders waits 1 s after its first failure and 2 s after its second. B and
    // Drafts do not wait after the third, as no attempt follows. The multiset makes the comparison
    // independent of which folder waited first.
    EXPECT_EQ(fx.waits, (std::multiset<std::chrono::nanoseconds>{1s, 1s, 1s, 2s, 2s, 2s}));
    EXPECT_TRUE(
        log.contains("[WARNING] Failed to fetch contents for folder 'A' (attempt 2/3): "
                     "Listing folders(a)@0 failed. Retrying..."));
    EXPECT_TRUE(log.contains(
        "[ERROR] CRITICAL: Failed to fetch contents for folder 'B' after 3 "
        "attempts: Listing folders(b)@0 failed. Nothing is planned until it can be read."));
}

// A name from the cloud becomes a path below the sync folder: one that is
// no file name of its own would point outside the folder or alias another
// item. Such an item is left out with everything below it, and reported.
TEST(RemoteTreeFlattening, LeavesOutItemsWhoseNamesAreNoFileNames) {
    // The explicit length 8 keeps the NUL inside the string, where a plain literal would end at
    // "nul". The 256-byte name is one past the longest accepted one, 255 bytes, which is tested
    // below.
    const std::string hostile[] = {
        "..", ".", "", "a/b", "../x", std::string("nul\0byte", 8), std::string(256, 'n')};
    for (const std::string& name : hostile) {
        // A new fixture for each name keeps the warning count and the recorded requests free of
        // the previous names.
        TreeFixture fx;
        fx.cloud->add({"h", name, true, {}});
        fx.cloud->add({"inside", "inside.txt", false, "h"});
        fx.cloud->add({"ok", "ok.txt", false, {}});
        LogCapture log;
        const auto result =
            fx.tree.flattenRemoteStructure(fx.tree.fetchAllRemoteDocs(std::nullopt), "");
        EXPECT_EQ(pathsOf(result.documents), std::vector<std::string>{"/ok.txt"}) << name;
        // The path is reported with the raw name, so an empty name gives "/" and ".." gives "/..".
        EXPECT_EQ(result.leftOut, std::vector<std::string>{"/" + name}) << name;
        EXPECT_EQ(log.count("[WARNING] Leaving out remote item h in '/'"), 1u) << name;
        // Neither folders(h) nor docs(h) may be requested: leaving out a folder also means not
        // reading it.
        for (const auto& request : fx.cloud->requests())
            EXPECT_EQ(request.find("(h)"), std::string::npos) << name << ": its contents were read";
    }
    // Names that look odd but are valid: three dots have no special meaning, a backslash is no
    // separator here, and a single space counts as a name.
    for (const std::string& fine :
         std::vector<std::string>{"...", ".hidden", "a\\b", "名前", " ", std::string(255, 'n')})
        EXPECT_TRUE(QNRemoteTree::isUsableName(fine)) << fine;
}

// Folders are read side by side, a sub-folder as soon as its parent is read:
// a folder the cloud lists twice is read once and what it holds follows its
// first place; one that (wrongly) lies inside itself ends the walk instead of
// reading forever; deep trees keep their full paths.
TEST(RemoteTreeFlattening, ReadsEachFolderOnceWhereverTheCloudListsIt) {
    TreeFixture fx;
    fx.cloud->add({"a", "A", true, {}});
    fx.cloud->add({"a", "A", true, {}});
    fx.cloud->add({"x", "x.txt", false, "a"});
    fx.cloud->add({"b", "B", true, "a"});
    // Same id as the folder at the top, under another name and inside its own child: a contains b,
    // which contains a. Identity goes by id, so "Again" is listed but not entered.
    fx.cloud->add({"a", "Again", true, "b"});
    std::string parent = "b";
    std::string deep = "/A/B";
    std::vector<std::string> chain;
    // Each round hangs a folder below the previous one, so the paths grow from /A/B/n0 to a chain
    // of 30 levels ending in n29, which holds the leaf.
    for (int level = 0; level < 30; ++level) {
        const std::string id = "n" + std::to_string(level);
        fx.cloud->add({id, id, true, parent});
        parent = id;
        deep += "/" + id;
        chain.push_back(deep);
    }
    fx.cloud->add({"leaf", "leaf.txt", false, parent});

    const auto result =
        fx.tree.flattenRemoteStructure(fx.tree.fetchAllRemoteDocs(std::nullopt), "");
    std::vector<std::string> expected = {"/A", "/A/B", "/A/B/Again"};
    expected.insert(expected.end(), chain.begin(), chain.end());
    // After the leaf the walk is back in the first A, whose document x.txt follows its
    // sub-folders. The second root entry /A comes last and has nothing below it.
    expected.insert(expected.end(), {deep + "/leaf.txt", "/A/x.txt", "/A"});
    EXPECT_EQ(pathsOf(result.documents), expected);
    EXPECT_TRUE(result.failedFolders.empty());
    const auto requests = fx.cloud->requests();
    // A folder is read through two lists, so both are counted: three entries carry the id a, yet
    // each list is requested once.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "folders(a)@0"), 1);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "docs(a)@0"), 1);
}

// Each cycle reads the tree again; an item left out is warned of once (per
// name), not in every cycle.
TEST(RemoteTreeFlattening, WarnsOfALeftOutItemOncePerName) {
    TreeFixture fx;
    const std::string tooLong(300, 'x');
    fx.cloud->add({"long", tooLong, false, {}});
    fx.cloud->add({"slash", "a/b", false, {}});
    LogCapture log;
    // The same tree serves all the cycles, since it has to remember what it already warned of. The
    // left-out items are still returned in each cycle; just the warning is not repeated.
    for (int cycle = 0; cycle < 3; ++cycle) {
        const auto result =
            fx.tree.flattenRemoteStructure(fx.tree.fetchAllRemoteDocs(std::nullopt), "");
        EXPECT_EQ(result.leftOut.size(), 2u);
    }
    EXPECT_EQ(log.count("[WARNING] Leaving out remote item long in '/': its name is longer than "
                        "a file name may be (300 bytes)"),
              1u);
    EXPECT_EQ(log.count("[WARNING] Leaving out remote item slash in '/': its name cannot be a "
                        "file name"),
              1u);
    fx.cloud->rename("slash", "c/d");
    fx.tree.flattenRemoteStructure(fx.tree.fetchAllRemoteDocs(std::nullopt), "");
    // The shorter prefix matches the warnings for both names, so 2 is the one for "a/b" plus the
    // one for "c/d".
    EXPECT_EQ(log.count("[WARNING] Leaving out remote item slash"), 2u) << "a new name";
}

// A hostile listing of six items with names of 10 MB each: every warning
// says the name's length and quotes only its beginning, so one cycle writes
// a few lines, not 60 MB of log.
TEST(RemoteTreeFlattening, HugeNamesAreQuotedCutInTheLog) {
    TreeFixture fx;
    const size_t huge = 10 * 1024 * 1024;
    for (int i = 0; i < 6; ++i)
        fx.cloud->add({"h" + std::to_string(i), std::string(huge, char('a' + i)), false, {}});
    LogCapture log;
    const auto result =
        fx.tree.flattenRemoteStructure(fx.tree.fetchAllRemoteDocs(std::nullopt), "");
    EXPECT_EQ(result.leftOut.size(), 6u);
    size_t written = 0;
    // Adds up every captured line, not just the warnings, so a huge name written anywhere in the
    // log would break the limit of 6144 bytes, about 1 KB per item.
    for (const auto& line : log.lines())
        written += line.size();
    EXPECT_LT(written, 6u * 1024);
    // The cut is marked by an ellipsis followed by the full length, here 10485760 bytes, once for
    // each of the six items.
    EXPECT_EQ(log.count("\u2026 (" + std::to_string(huge) + " bytes)"), 6u);
}
