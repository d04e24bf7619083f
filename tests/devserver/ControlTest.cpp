// The test-control interface: another device's changes, injected faults,
// counters, and what persists across a restart.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Crypto.h"
#include "TestClient.h"

using namespace qn::devserver;
using namespace qn::devserver::test;
using ::testing::HasSubstr;

namespace {

// Exercises the server through two doors: /control requests plant items, arm faults or change
// settings, and ordinary API and storage requests then show what a client sees. Control requests
// come before the traffic they are meant to affect, and a fault with a count has to be used up or
// deleted before the same path answers normally again. The fixture tests work as alice, whose name
// plant() puts into every item so that her own listing shows it. The plain tests at the end build
// their own server, because they switch control off, restart the process or kill it.
nlohmann::json plant(TestClient& api, nlohmann::json body) {
    body["user"] = "alice";
    auto r = api.control("POST", "/control/items", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json;
}

// The empty default covers a missing field only. value() throws when the answer is not a JSON
// object, so an unparsable body ends the test instead of giving an empty address.
std::string downloadUrl(TestClient& api, const std::string& id) {
    return api.get("/api/coffer/documents/" + id + "/download").json.value("downloadUrl", "");
}

}  // namespace

TEST_F(DevServerTest, AnotherDevicesChangesAppearWithTheirTimes) {
    const auto folder = plant(api, {{"name", "Shared"}, {"objectType", "project"}});
    // Content given here makes the item complete at once: it is UPLOADED without any upload, and
    // its MD5 is computed from the content because none is given.
    const auto doc = plant(api, {{"name", "plan.txt"},
                                 {"parentId", folder["id"]},
                                 {"content", "from the laptop"},
                                 {"createdAt", "2024-01-01T10:00:00Z"},
                                 {"updatedAt", "2024-02-01T10:00:00.250Z"}});
    EXPECT_EQ(doc["status"], "UPLOADED");
    EXPECT_EQ(doc["md5"], md5Hex("from the laptop"));
    EXPECT_EQ(doc["updatedAt"], "2024-02-01T10:00:00.250Z");
    EXPECT_EQ(api.fetch(downloadUrl(api, doc["id"])).body, "from the laptop");

    const std::string id = doc["id"];
    // A null parentId moves the item to the top level. The content goes as base64 because it holds
    // a NUL byte, and the length 9 (3 + 1 + 5) is spelled out because a string built from the bare
    // literal would end after "new".
    auto changed =
        api.control("PATCH", "/control/items/" + id,
                    {{"name", "plan v2.txt"},
                     {"parentId", nullptr},
                     {"contentBase64", crypto::base64Encode(std::string("new\0bytes", 9))},
                     {"updatedAt", "2024-03-01T00:00:00Z"}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    auto seen = api.get("/api/coffer/documents/" + id).json;
    EXPECT_EQ(seen["name"], "plan v2.txt");
    // At the top level the field is left out, not sent as null.
    EXPECT_FALSE(seen.contains("parentId"));
    EXPECT_EQ(seen["md5"], md5Hex(std::string("new\0bytes", 9)));
    // The time was given without a fraction and comes back with three decimals.
    EXPECT_EQ(seen["updatedAt"], "2024-03-01T00:00:00.000Z");

    // The document now sits at the top level, so without the trash flag the total would be 2.
    api.control("PATCH", "/control/items/" + id, {{"trashed", true}});
    EXPECT_EQ(api.get("/api/coffer").json["total"], 1);  // only the folder
    EXPECT_EQ(api.control("DELETE", "/control/items/" + folder["id"].get<std::string>()).status,
              204);
    EXPECT_EQ(api.get("/api/coffer/projects/" + folder["id"].get<std::string>()).status, 404);
}

TEST_F(DevServerTest, ControlPlantsNamesTheApiWouldRefuse) {
    // One spelling uses e followed by the combining accent U+0301, so a server that normalised
    // names would change its bytes. "README" and "readme" would collide if case were ignored, and
    // the second "readme" is an exact duplicate.
    const std::vector<std::string> hostile{
        "../x", "a/b", "", ".", "..", "Cafe\u0301.txt", "Café.txt", "README", "readme", "readme"};
    for (const auto& name : hostile)
        plant(api, {{"name", name}, {"content", name}});
    auto listing = api.get("/api/coffer?limit=100");
    ASSERT_EQ(listing.json["total"], int(hostile.size()));
    // A multiset keeps both "readme" entries; a plain set would shrink the ten names to nine and
    // hide a lost duplicate. It also makes the order of the listing irrelevant.
    std::multiset<std::string> names;
    for (const auto& d : listing.json["data"])
        names.insert(d["name"].get<std::string>());
    EXPECT_EQ(names, std::multiset<std::string>(hostile.begin(), hostile.end()));
    // A wrong MD5 is planted as given.
    const auto wrong = plant(api, {{"name", "wrong.txt"}, {"content", "abc"}, {"md5", "0000"}});
    EXPECT_EQ(wrong["md5"], "0000");
}

TEST_F(DevServerTest, StatusFaultsAnswerForTheNextRequestsOnly) {
    // The count of 2 matches the two rounds of the loop below. The path is compared without the
    // query string, since the requests in the loop carry one and are still refused.
    api.control("POST", "/control/faults",
                {{"path", "/api/coffer"}, {"status", 429}, {"retryAfter", 3}, {"count", 2}});
    for (int i = 0; i < 2; ++i) {
        auto r = api.get("/api/coffer?cofferType=private");
        EXPECT_EQ(r.status, 429);
        EXPECT_EQ(r.header("Retry-After"), "3");
        EXPECT_FALSE(r.error().empty());
    }
    // The third request finds the count used up. The spent fault also leaves the list, so the
    // control interface then reports an empty array.
    EXPECT_EQ(api.get("/api/coffer").status, 200);
    EXPECT_EQ(api.control("GET", "/control/faults").json, nlohmann::json::array());
}

TEST_F(DevServerTest, FaultsMatchPathGlobsAndMethods) {
    const auto doc = createDocument("a.txt");
    api.control("POST", "/control/faults",
                {{"path", "/api/coffer/documents/*"},
                 {"method", "PATCH"},
                 {"status", 503},
                 {"error", "maintenance"}});
    // The document exists and the new name is free, so the 503 can only come from the fault. The
    // GET that follows uses the same path but passes, because the fault is limited to PATCH.
    auto refused = api.patch("/api/coffer/documents/" + doc, {{"name", "b.txt"}});
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.error(), "maintenance");
    EXPECT_EQ(api.get("/api/coffer/documents/" + doc).json["name"], "a.txt");  // not carried out
    EXPECT_EQ(api.get("/api/coffer/documents").status, 200);  // glob needs the slash

    api.control("DELETE", "/control/faults");
    // A retryAfter given as text reaches the header unchanged, here as an HTTP date; the number 3
    // in the test above became "3".
    api.control("POST", "/control/faults",
                {{"method", "POST"},
                 {"path", "/api/auth/*"},
                 {"status", 401},
                 {"error", "Refresh token has expired"},
                 {"retryAfter", "Wed, 21 Oct 2015 07:28:00 GMT"}});
    auto r = api.post("/api/auth/refresh-token", {{"refresh_token", alice.refreshToken}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.error(), "Refresh token has expired");
    EXPECT_EQ(r.header("Retry-After"), "Wed, 21 Oct 2015 07:28:00 GMT");
}

TEST_F(DevServerTest, LatencyDelaysTheAnswer) {
    api.control("POST", "/control/faults", {{"path", "/api/usage"}, {"latencyMs", 300}});
    // The clock starts after the fault is armed, so only the delayed request is timed. Only a
    // lower bound is checked, which a slow machine cannot break.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api.get("/api/usage").status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(DevServerTest, AHeldAnswerComesAfterTheRequestWasCarriedOut) {
    // Unlike latencyMs, which the test above checks by duration alone, holdMs is shown here to
    // delay the answer after the work is done.
    api.control("POST", "/control/faults",
                {{"path", "/api/coffer/documents"}, {"method", "POST"}, {"holdMs", 1500}});
    std::atomic<bool> answered{false};
    // The creator needs a client of its own because this thread keeps using api while the other
    // one is blocked.
    std::thread creator([this, &answered] {
        TestClient own(server, alice.accessToken);
        EXPECT_EQ(own.post("/api/coffer/documents", {{"name", "held.txt"}}).status, 201);
        answered = true;
    });
    // The document exists while its creator still waits for the answer.
    bool listed = false;
    // At most 100 rounds with 10 ms of sleep each make about 1 s, which leaves some 500 ms of the
    // 1500 ms hold for the requests themselves.
    for (int i = 0; i < 100 && !listed; ++i) {
        const auto listing = api.get("/api/coffer");
        for (const auto& item : listing.json["data"])
            listed = listed || item["name"] == "held.txt";
        if (!listed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // These checks must not be ASSERTs: returning before join() would destroy a joinable thread,
    // and that ends the whole process. The check that no answer has come yet has to stand before
    // the join, which waits for it.
    EXPECT_TRUE(listed);
    EXPECT_FALSE(answered);
    creator.join();
    EXPECT_TRUE(answered);
}

TEST_F(DevServerTest, DroppedAndCorruptedDownloads) {
    const std::string content(300'000, 'z');
    const auto doc = uploadDocument(api, "big.txt", content);
    const auto url = downloadUrl(api, doc["id"]);

    api.control(
        "POST", "/control/faults",
        {{"path", "/storage/*"}, {"method", "GET"}, {"dropAfterBytes", 1000}, {"count", 1}});
    auto dropped = api.fetch(url);
    // The client reports -1 when no complete answer arrived; 1000 of 300,000 bytes is well inside
    // the body.
    EXPECT_EQ(dropped.status, -1);  // the connection ended inside the body

    api.control("POST", "/control/faults",
                {{"path", "/storage/*"}, {"corruptBody", true}, {"count", 1}});
    auto corrupted = api.fetch(url);
    // Status and length look normal, so only the MD5 gives the damage away.
    EXPECT_EQ(corrupted.status, 200);
    EXPECT_EQ(corrupted.body.size(), content.size());
    EXPECT_NE(md5Hex(corrupted.body), doc["md5"]);

    // Comparing inside EXPECT_TRUE keeps a failure from printing 300,000 bytes twice.
    EXPECT_TRUE(api.fetch(url).body == content);  // both faults are used up
}

TEST_F(DevServerTest, ApiAnswersCanBeCutOrCorruptedToo) {
    createDocument("a.txt");
    api.control("POST", "/control/faults",
                {{"path", "/api/coffer"}, {"dropAfterBytes", 5}, {"count", 1}});
    EXPECT_EQ(api.get("/api/coffer").status, -1);
    api.control("POST", "/control/faults",
                {{"path", "/api/coffer"}, {"corruptBody", true}, {"count", 1}});
    auto corrupted = api.get("/api/coffer");
    EXPECT_EQ(corrupted.status, 200);
    // The damaged text no longer parses as JSON; the client marks that as a discarded value and
    // does not throw.
    EXPECT_TRUE(corrupted.json.is_discarded());
    EXPECT_EQ(api.get("/api/coffer").json["total"], 1);
}

// A slow line: the whole answer arrives, a few bytes at a time.
TEST_F(DevServerTest, ApiAnswersCanBeSentSlowly) {
    createDocument("a.txt");
    // The undisturbed answer is taken before the fault is armed and serves as both the expected
    // body and the size for the time limit.
    const std::string whole = api.get("/api/coffer").body;
    // The time limit below subtracts 40 from an unsigned size and then another 100, so a short
    // body would wrap round to a huge number. Above 200 bytes the result stays positive.
    ASSERT_GT(whole.size(), 200u);
    api.control("POST", "/control/faults",
                {{"path", "/api/coffer"}, {"bytesPerSecond", 400}, {"count", 1}});
    const auto start = std::chrono::steady_clock::now();
    const auto slow = api.get("/api/coffer");
    // The limit leaves out 40 bytes and 100 ms as slack. A body of 240 bytes at 400 bytes per
    // second gives 1000 * 200 / 400 - 100 = 400 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(1000 * (whole.size() - 40) / 400 - 100));
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body, whole);
    EXPECT_EQ(slow.header("Content-Type"), "application/json");
}

TEST_F(DevServerTest, UploadDroppedMidBodyStoresNothing) {
    auto created = api.post("/api/coffer/documents", {{"name", "cut.bin"}});
    api.control(
        "POST", "/control/faults",
        {{"path", "/storage/*"}, {"method", "PUT"}, {"dropAfterBytes", 100'000}, {"count", 1}});
    // The body is 3 MiB (3,145,728 bytes), so the cut at 100,000 falls well inside it.
    auto r = api.put(created.json["uploadUrl"], std::string(3 << 20, 'q'));
    EXPECT_NE(r.status, 200);
    const std::string id = created.json["id"];
    // The partial body leaves no trace: the document still waits for content and no storage is
    // charged.
    EXPECT_EQ(api.get("/api/coffer/documents/" + id).json["status"], "PENDING");
    EXPECT_EQ(api.get("/api/usage").json["usage"]["storage"]["total"], 0);
    // The address still works for a complete upload.
    EXPECT_EQ(api.put(created.json["uploadUrl"], "whole").status, 200);
    EXPECT_EQ(waitForStatus(api, id, "UPLOADED")["md5"], md5Hex("whole"));
}

TEST_F(DevServerTest, UploadStoredCorruptedReportsTheServersMd5) {
    auto created = api.post("/api/coffer/documents", {{"name", "x.bin"}});
    api.control("POST", "/control/faults",
                {{"path", "/storage/*"}, {"method", "PUT"}, {"corruptBody", true}, {"count", 1}});
    // The upload itself is answered as a success. The client can notice the damage only by
    // comparing MD5s afterwards, because the size stays at 6 as well.
    ASSERT_EQ(api.put(created.json["uploadUrl"], "abcdef").status, 200);
    auto doc = waitForStatus(api, created.json["id"], "UPLOADED");
    EXPECT_NE(doc["md5"], md5Hex("abcdef"));
    EXPECT_EQ(doc["fileSize"], 6);
}

TEST_F(DevServerTest, UploadsCanBeHeldUnacceptedAndReleased) {
    // A delay of -1 keeps uploads in PROCESSING until they are accepted by hand. It is set before
    // the upload so that the document cannot be accepted first.
    api.control("PATCH", "/control/settings", {{"acceptDelayMs", -1}});
    auto created = api.post("/api/coffer/documents", {{"name", "held.txt"}});
    ASSERT_EQ(api.put(created.json["uploadUrl"], "held").status, 200);
    const std::string id = created.json["id"];
    // Reading several times shows that asking for the document does not push it on to UPLOADED.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(api.get("/api/coffer/documents/" + id).json["status"], "PROCESSING");
    }
    EXPECT_EQ(api.get("/api/coffer/documents/" + id + "/download").status, 409);

    EXPECT_EQ(api.control("POST", "/control/uploads/accept").status, 204);
    // There is no waiting here: acceptance has to be complete by the time the 204 arrives.
    EXPECT_EQ(api.get("/api/coffer/documents/" + id).json["status"], "UPLOADED");
}

TEST_F(DevServerTest, ExhaustedQuotaShowsInUsageAndRefusesUploads) {
    auto r = api.control("PATCH", "/control/users/alice", {{"storageLimit", 0}});
    EXPECT_EQ(r.json["storageLimit"], 0);
    EXPECT_EQ(api.get("/api/usage").json["plan"]["storageLimit"], 0);
    auto created = api.post("/api/coffer/documents", {{"name", "a.txt"}});
    // Creating the document still yields an upload address; the limit is enforced when content
    // arrives, and one byte is already more than 0.
    EXPECT_EQ(api.put(created.json["uploadUrl"], "x").status, 413);
}

TEST_F(DevServerTest, CountersCountEachRouteAndReset) {
    const auto doc = createDocument("a.txt");
    api.get("/api/coffer/documents/" + doc);
    api.get("/api/coffer/documents/" + doc);
    api.head("/api/usage");
    api.post("/api/auth/refresh-token", {{"refresh_token", alice.refreshToken}});
    api.post("/api/auth/refresh-token", {{"refresh_token", alice.refreshToken}});

    // counts is const, and reading a missing key of a const JSON object with [] is undefined.
    // Absence therefore has to be tested with contains().
    const auto counts = api.control("GET", "/control/counters").json["requests"];
    EXPECT_EQ(counts["POST /api/coffer/documents"], 1);
    // Requests are grouped by route pattern, not by the actual path, so both reads of this
    // document share one counter.
    EXPECT_EQ(counts["GET /api/coffer/documents/{id}"], 2);
    EXPECT_EQ(counts["HEAD /api/usage"], 1);
    EXPECT_EQ(counts["POST /api/auth/refresh-token"], 2);
    // Control requests are not counted, which is also why the counters are still empty when they
    // are read after the reset.
    EXPECT_FALSE(counts.contains("GET /control/counters"));

    api.control("DELETE", "/control/counters");
    EXPECT_EQ(api.control("GET", "/control/counters").json["requests"], nlohmann::json::object());
}

TEST_F(DevServerTest, BadFaultsAreRefused) {
    // Each body breaks one rule: a fault without any effect, a status that is not three digits, a
    // count of zero, a negative delay and a rate of zero.
    for (const auto& body :
         {nlohmann::json{{"path", "/x"}}, nlohmann::json{{"status", 42}},
          nlohmann::json{{"status", 500}, {"count", 0}}, nlohmann::json{{"latencyMs", -1}},
          nlohmann::json{{"bytesPerSecond", 0}}}) {
        EXPECT_EQ(api.control("POST", "/control/faults", body).status, 400) << body;
    }
}

TEST(DevServerControl, IsAbsentUnlessEnabled) {
    // The false switches the control interface off; its routes then answer 404 like any unknown
    // path.
    qn::testing::DevServer server({false, {}});
    TestClient api(server);
    EXPECT_EQ(api.control("POST", "/control/users", {{"name", "eve"}}).status, 404);
    EXPECT_EQ(api.control("GET", "/control/counters").status, 404);
}

TEST(DevServerRestart, DocumentsContentAndTokensSurviveARestart) {
    qn::testing::DevServer server;
    const auto alice = server.createUser("alice");
    TestClient api(server, alice.accessToken);
    const auto doc = uploadDocument(api, "kept.txt", "still here");

    server.restart();
    // The client is new but the access token is the old one, so the restarted process must still
    // recognise tokens handed out before it started.
    TestClient again(server, alice.accessToken);
    auto seen = again.get("/api/coffer/documents/" + doc["id"].get<std::string>());
    ASSERT_EQ(seen.status, 200) << seen.body;
    EXPECT_EQ(seen.json["md5"], md5Hex("still here"));
    const auto url = downloadUrl(again, doc["id"]);
    EXPECT_EQ(again.fetch(url).body, "still here");
    EXPECT_EQ(again.post("/api/auth/refresh-token", {{"refresh_token", alice.refreshToken}}).status,
              200);
}

TEST(DevServerStop, IdleKeepAliveConnectionsDoNotHoldTheServer) {
    qn::testing::DevServer server;
    // The client is declared after the server and lives until the test ends, so its connection is
    // still open during stop(). The request below is what opens it.
    httplib::Client client(server.baseUrl());
    client.set_keep_alive(true);
    ASSERT_EQ(client.Get("/.well-known/jwks.json")->status, 200);
    // The connection stays open and idle; the launcher fails the test when
    // the server needs more than its grace period to stop.
    server.stop();
}

TEST(DevServerStop, AServerThatDoesNotExitCleanlyFailsTheTest) {
    // The macro demands exactly one non-fatal failure with this text. The server lives inside the
    // block, so a second report from its destructor would break the test too.
    EXPECT_NONFATAL_FAILURE(
        {
            qn::testing::DevServer server;
            kill(server.pid(), SIGKILL);
            server.stop();
        },
        "did not stop cleanly (killed by signal 9)");
}
