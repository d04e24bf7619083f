// Presigned uploads and downloads: content, MD5, acceptance, signatures,
// expiry and quota.
#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "TestClient.h"

using namespace qn::devserver::test;

namespace {

std::string randomBytes(size_t size) {
    // Seeded with the size, so a given size yields the same bytes on each run, and two calls with
    // one size return equal content.
    std::mt19937_64 rng(size);
    std::string out(size, '\0');
    for (auto& c : out)
        c = char(rng());
    return out;
}

// The address with one query value replaced.
std::string withQuery(const std::string& url, const std::string& key, const std::string& value) {
    // The key must be present in the address, since the result of find() is used unchecked. For
    // "?expires=1000&signature=ab" and a new expires of 5, start is just after "expires=" and end
    // is at the "&", giving "?expires=5&signature=ab". The last value has no "&" after it, so
    // nothing is appended.
    const auto start = url.find(key + "=") + key.size() + 1;
    const auto end = url.find('&', start);
    return url.substr(0, start) + value + (end == std::string::npos ? "" : url.substr(end));
}

}  // namespace

TEST_F(DevServerTest, UploadedContentComesBackWithItsMd5AndSize) {
    const std::string content = randomBytes(100'000);
    auto created = api.post("/api/coffer/documents", {{"name", "data.bin"}});
    // put() sends no token; the signature in the address is what authorises the upload.
    auto put = api.put(created.json["uploadUrl"], content);
    ASSERT_EQ(put.status, 200) << put.body;

    auto doc = api.get("/api/coffer/documents/" + created.json["id"].get<std::string>()).json;
    EXPECT_EQ(doc["status"], "UPLOADED");  // small uploads are accepted at once
    EXPECT_EQ(doc["md5"], md5Hex(content));
    EXPECT_EQ(doc["fileSize"], 100'000);
    // An accepted document no longer offers an address to upload to.
    EXPECT_FALSE(doc.contains("uploadUrl"));

    // A download takes two steps: the API answers with a presigned address, and the content is
    // then fetched from that.
    auto link = api.get("/api/coffer/documents/" + doc["id"].get<std::string>() + "/download");
    ASSERT_EQ(link.status, 200);
    auto got = api.fetch(link.json["downloadUrl"]);
    EXPECT_EQ(got.status, 200);
    // Compared inside EXPECT_TRUE, so a mismatch does not print 100,000 raw bytes as EXPECT_EQ
    // would.
    EXPECT_TRUE(got.body == content);
    EXPECT_EQ(got.header("Content-Type"), "application/octet-stream");

    // The user is new and owns this one document, so the usage equals its size.
    EXPECT_EQ(api.get("/api/usage").json["usage"]["storage"]["total"], 100'000);
}

// An empty file is common: its download must end, with a length of 0.
TEST_F(DevServerTest, AnEmptyDocumentDownloadsAsAnEmptyBodyOfLengthZero) {
    auto created = api.post("/api/coffer/documents", {{"name", "empty.txt"}});
    // Zero bytes still count as an upload, which gives the document content and makes the download
    // below possible.
    ASSERT_EQ(api.put(created.json["uploadUrl"], "").status, 200);
    const std::string id = created.json["id"];
    EXPECT_EQ(api.get("/api/coffer/documents/" + id).json["fileSize"], 0);

    auto link = api.get("/api/coffer/documents/" + id + "/download");
    ASSERT_EQ(link.status, 200) << link.body;
    auto got = api.fetch(link.json["downloadUrl"]);
    EXPECT_EQ(got.status, 200);
    // header() returns "" for a missing header, so this also fails when no length is sent.
    EXPECT_EQ(got.header("Content-Length"), "0");
    EXPECT_EQ(got.body, "");
}

TEST_F(DevServerTest, LargeUploadsAreHashedBeforeTheyAreAccepted) {
    // 12 << 20 is 12,582,912 bytes. Acceptance may come after the PUT has been answered, so
    // uploadDocument() waits for the status.
    const std::string content = randomBytes(12 << 20);
    const auto doc = uploadDocument(api, "big.bin", content);
    EXPECT_EQ(doc["status"], "UPLOADED");
    EXPECT_EQ(doc["md5"], md5Hex(content));
    EXPECT_EQ(doc["fileSize"], 12 << 20);
    auto link = api.get("/api/coffer/documents/" + doc["id"].get<std::string>() + "/download");
    EXPECT_TRUE(api.fetch(link.json["downloadUrl"]).body == content);
}

TEST_F(DevServerTest, NewContentReplacesTheOldOnlyWhenAccepted) {
    const auto first = uploadDocument(api, "notes.txt", "version one");
    const std::string id = first["id"];
    // Set after the first upload, so it delays just the second. The 400 ms are the window in which
    // the state in between can be seen.
    api.control("PATCH", "/control/settings", {{"acceptDelayMs", 400}});

    // Patching an existing document with a modifiedAt returns a fresh uploadUrl for its next
    // content.
    auto update = api.patch("/api/coffer/documents/" + id,
                            {{"name", "notes.txt"}, {"modifiedAt", "2025-01-02T03:04:05Z"}});
    ASSERT_EQ(api.put(update.json["uploadUrl"], "version two!").status, 200);

    // Must be read before the 400 ms are over. Until then the document still describes and serves
    // the old content: the MD5 is that of "version one".
    auto processing = api.get("/api/coffer/documents/" + id).json;
    EXPECT_EQ(processing["status"], "PROCESSING");
    EXPECT_EQ(processing["md5"], md5Hex("version one"));
    const auto oldLink = api.get("/api/coffer/documents/" + id + "/download").json["downloadUrl"];
    EXPECT_EQ(api.fetch(oldLink).body, "version one");

    auto accepted = waitForStatus(api, id, "UPLOADED");
    EXPECT_EQ(accepted["md5"], md5Hex("version two!"));
    EXPECT_EQ(accepted["fileSize"], 12);
    // The time the client gave in modifiedAt becomes updatedAt, written with milliseconds.
    EXPECT_EQ(accepted["updatedAt"], "2025-01-02T03:04:05.000Z");
    // The status is 404 and not 403: the old address is still properly signed, but it names
    // content that no longer exists. New content therefore needs a new link.
    EXPECT_EQ(api.fetch(oldLink).status, 404);  // the old content is gone
    const auto newLink = api.get("/api/coffer/documents/" + id + "/download").json["downloadUrl"];
    EXPECT_EQ(api.fetch(newLink).body, "version two!");
}

TEST_F(DevServerTest, ForgedOrMisusedAddressesAreRefusedAndStoreNothing) {
    auto created = api.post("/api/coffer/documents", {{"name", "a.txt"}});
    const std::string up = created.json["uploadUrl"];
    const std::string sig = up.substr(up.find("signature=") + 10);
    std::string flipped = sig;
    // Picks a character sure to differ from the first one, so the signature keeps its length and
    // is wrong in one place.
    flipped[0] = flipped[0] == 'a' ? 'b' : 'a';

    const std::vector<std::pair<std::string, int>> cases{
        {withQuery(up, "signature", flipped), 403},
        {withQuery(up, "expires", "9999999999"), 403},  // a later expiry breaks the signature
        {up.substr(0, up.find('?')), 403},              // unsigned
        {server.baseUrl() + "/storage/00000000000000000000000000000000" + up.substr(up.find('?')),
         403},  // the signature names another key
    };
    for (const auto& [url, status] : cases) {
        auto r = api.put(url, "evil");
        EXPECT_EQ(r.status, status) << url;
        EXPECT_FALSE(r.error().empty());
    }
    // A download address cannot upload, nor an upload address download.
    const auto doc = uploadDocument(api, "b.txt", "good");
    const std::string down =
        api.get("/api/coffer/documents/" + doc["id"].get<std::string>() + "/download")
            .json["downloadUrl"];
    // The method is part of what is signed, so an address made for GET fails for PUT and the other
    // way round.
    EXPECT_EQ(api.put(down, "evil").status, 403);
    EXPECT_EQ(api.fetch(up).status, 403);

    auto unchanged = api.get("/api/coffer/documents/" + created.json["id"].get<std::string>());
    // None of the refused uploads moved the document on from PENDING.
    EXPECT_EQ(unchanged.json["status"], "PENDING");
    // Just the 4 bytes of "good" in b.txt are counted.
    EXPECT_EQ(api.get("/api/usage").json["usage"]["storage"]["total"], 4);
}

TEST_F(DevServerTest, AnUploadAddressServesOneUploadAndAnUpdateReplacesIt) {
    auto created = api.post("/api/coffer/documents", {{"name", "a.txt"}});
    const std::string id = created.json["id"];
    const std::string first = created.json["uploadUrl"];
    auto update = api.patch("/api/coffer/documents/" + id,
                            {{"name", "a.txt"}, {"modifiedAt", "2025-01-01T00:00:00Z"}});
    // The update has retired the first address. Its signature and expiry still hold, so the answer
    // is 404 and not 403.
    EXPECT_EQ(api.put(first, "stale").status, 404);
    ASSERT_EQ(api.put(update.json["uploadUrl"], "fresh").status, 200);
    // A successful upload uses up its address, so a second PUT cannot overwrite the content.
    EXPECT_EQ(api.put(update.json["uploadUrl"], "again").status, 404);
    // The MD5 shows that neither "stale" nor "again" was stored.
    EXPECT_EQ(waitForStatus(api, id, "UPLOADED")["md5"], md5Hex("fresh"));
}

TEST(DevServerExpiry, ExpiredAddressesAreRefused) {
    // The lifetime of addresses is an option given when the server starts, so this test builds its
    // own server and does not use the fixture.
    qn::testing::DevServer server({true, {"--presign-ttl", "1"}});
    TestClient api(server, server.createUser("alice").accessToken);
    auto created = api.post("/api/coffer/documents", {{"name", "late.txt"}});
    // The expiry second itself is still valid, so in whole seconds an address made at 10.0 with a
    // lifetime of 1 lasts until just before 12.0. A wait of 2.1 s is longer than that at whatever
    // point in a second it begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto r = api.put(created.json["uploadUrl"], "late");
    EXPECT_EQ(r.status, 403);
    EXPECT_THAT(r.error(), ::testing::HasSubstr("expired"));
}

TEST_F(DevServerTest, UploadsBeyondTheQuotaAreRefusedAndStoreNothing) {
    uploadDocument(api, "first.bin", std::string(600, 'a'));
    // Lowered after the first upload, which leaves room for 400 bytes.
    api.control("PATCH", "/control/users/alice", {{"storageLimit", 1000}});

    auto created = api.post("/api/coffer/documents", {{"name", "second.bin"}});
    // 600 + 401 is 1001, one byte over the limit.
    auto r = api.put(created.json["uploadUrl"], std::string(401, 'b'));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(
        api.get("/api/coffer/documents/" + created.json["id"].get<std::string>()).json["status"],
        "PENDING");
    auto usage = api.get("/api/usage").json;
    EXPECT_EQ(usage["usage"]["storage"]["total"], 600);
    EXPECT_EQ(usage["plan"]["storageLimit"], 1000);
    // Exactly the room left fits; replacing a document's content counts only the difference.
    EXPECT_EQ(api.put(created.json["uploadUrl"], std::string(400, 'b')).status, 200);
}

TEST_F(DevServerTest, UploadsUnderWayAtOnceCannotTogetherExceedTheQuota) {
    api.control("PATCH", "/control/users/alice", {{"storageLimit", 1000}});
    auto first = api.post("/api/coffer/documents", {{"name", "first.bin"}});
    auto second = api.post("/api/coffer/documents", {{"name", "second.bin"}});

    // The first upload is let in while the quota has room, then stalls halfway.
    std::promise<void> resume;
    std::shared_future<void> resumed = resume.get_future().share();
    // The plain client below takes a path, so the server's base address is cut off.
    const std::string firstPath =
        first.json["uploadUrl"].get<std::string>().substr(server.baseUrl().size());
    // Runs in a thread with a client of its own, as this upload stays open while api sends other
    // requests.
    auto stalled = std::async(std::launch::async, [&] {
        httplib::Client http(server.baseUrl());
        const std::string half(300, 'a');
        auto result = http.Put(
            firstPath, 600,
            [&](size_t offset, size_t, httplib::DataSink& sink) {
                // httplib calls this until the 600 declared bytes are written. The first call, at
                // offset 0, sends 300 bytes at once; the second, at offset 300, waits for the
                // signal and then sends the rest.
                if (offset > 0)
                    resumed.wait();
                return sink.write(half.data(), half.size());
            },
            "application/octet-stream");
        return result ? result->status : -1;
    });
    // Waits up to about 10 s (1000 times 10 ms) for the server to count the first PUT. Without
    // this the second upload could arrive first, and the two would not overlap.
    for (int i = 0; i < 1000; ++i) {
        auto counters = api.control("GET", "/control/counters").json["requests"];
        if (counters.value("PUT /storage/{key}", 0) > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The second takes the room meanwhile; the first may then store nothing.
    EXPECT_EQ(api.put(second.json["uploadUrl"], std::string(600, 'b')).status, 200);
    resume.set_value();
    // With the second stored, the first would bring the total to 1200. The quota is thus applied
    // again at the end of an upload, and not just when it is let in.
    EXPECT_EQ(stalled.get(), 413);

    EXPECT_EQ(api.get("/api/usage").json["usage"]["storage"]["total"], 600);
    EXPECT_EQ(
        api.get("/api/coffer/documents/" + first.json["id"].get<std::string>()).json["status"],
        "PENDING");
}

TEST_F(DevServerTest, DownloadOfADocumentWithoutContentIsAConflict) {
    const auto doc = createDocument("empty-yet.txt");
    // The document exists but has nothing to serve yet, hence 409. A project's id is no document
    // at all and gets 404.
    EXPECT_EQ(api.get("/api/coffer/documents/" + doc + "/download").status, 409);
    const auto project = createProject("P");
    EXPECT_EQ(api.get("/api/coffer/documents/" + project + "/download").status, 404);
}
