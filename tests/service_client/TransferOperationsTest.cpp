/*
 * Runs the service's uploads and downloads over real HTTP against a loopback server, while its API
 * calls are answered by the fake transport. BlobStore plays the storage side, and serveAddresses
 * supplies the usage figures and the download addresses that lead to it. The tests then compare
 * the files on disk, the stored blobs and the errors thrown. Handlers are registered with serveOn
 * before the server starts, and addresses are served before the transfer that asks for them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "OperationsFixture.h"

using namespace qn::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Blob storage on the test server: PUT /blob/<key> stores, GET returns it.
struct BlobStore {
    // Guards blobs, because the handlers run on the server's threads. Tests fill the map before
    // the server starts and read it after a transfer has returned.
    std::mutex mutex;
    std::map<std::string, std::string> blobs;
    // Counts uploads that reached the server, so a test can tell a refused upload from one that
    // was sent.
    std::atomic<int> puts{0};

    // Both handlers keep a pointer to this store and use the path after /blob/ as the key. A
    // second PUT to the same key replaces the contents.
    void serveOn(TestHttpServer& server) {
        server.server.Put(R"(/blob/(.+))",
                          [this](const httplib::Request& request, httplib::Response&) {
                              ++puts;
                              std::lock_guard lock(mutex);
                              blobs[request.matches[1]] = request.body;
                          });
        server.server.Get(R"(/blob/(.+))",
                          [this](const httplib::Request& request, httplib::Response& response) {
                              std::lock_guard lock(mutex);
                              // Uses find, since indexing the map would create an empty blob for
                              // an unknown key and answer 200 where the tests need a 404.
                              const auto it = blobs.find(request.matches[1]);
                              if (it == blobs.end()) {
                                  response.status = 404;
                                  return;
                              }
                              response.set_content(it->second, "application/octet-stream");
                          });
    }
};

// Answers the download-address request of each document with `addressFor(id)`
// and the storage requests with `usage`.
void serveAddresses(OperationsFixture& fx,
                    std::function<std::string(const std::string&)> addressFor,
                    json usage = usageJson(0, 1000)) {
    // Captures by copy, because the handler runs after this function has returned. Whatever
    // addressFor itself refers to must still outlive the requests.
    fx.transport->setHandler([=](const HttpRequest& request) {
        const std::string path = pathOf(request.url);
        if (path == "/api/usage")
            return respondJson(200, usage);
        const std::string prefix = "/api/coffer/documents/";
        if (path.starts_with(prefix) && path.ends_with("/download")) {
            // Cuts the id out from between prefix and suffix. For
            // /api/coffer/documents/d1/download that is 33 - 22 - 9 = 2 characters from position
            // 22, giving d1.
            const std::string id = path.substr(
                prefix.size(), path.size() - prefix.size() - std::string("/download").size());
            return respondJson(200, {{"downloadUrl", addressFor(id)}});
        }
        return FakeHttpTransport::respond(404);
    });
}

// Goes through fromJson so that the name takes the same way in as one sent by the server.
CofferDocument namedDocument(const std::string& id, const std::string& name) {
    return CofferDocument::fromJson(documentJson(id, name));
}

// With 900 of 1000 bytes in use, a file of 101 would reach 1001 and is refused with 413 before any
// PUT. One of 100 reaches exactly 1000 and is allowed.
TEST(TransferOperations, AnUploadOverTheQuotaSendsNothing) {
    OperationsFixture fx;
    BlobStore store;
    store.serveOn(fx.blobs);
    fx.blobs.start();
    const fs::path file = fx.home.root() / "big.bin";
    writeFile(file, std::string(101, 'x'));
    // Only the usage figures matter here; an upload is handed its address directly, so the empty
    // one is not asked for.
    serveAddresses(
        fx, [](const std::string&) { return ""; }, usageJson(900, 1000));

    try {
        fx.service->uploadToPresignedURL(file, fx.blobs.url("/blob/big"));
        ADD_FAILURE() << "the upload went ahead";
    } catch (const QNError& error) {
        EXPECT_EQ(error.code(), 413);
    }
    EXPECT_EQ(store.puts.load(), 0);

    writeFile(file, std::string(100, 'y'));
    fx.service->uploadToPresignedURL(file, fx.blobs.url("/blob/big"));
    EXPECT_EQ(store.blobs["big"], std::string(100, 'y'));
    ASSERT_TRUE(fx.waitForPosts(1)) << "a finished upload checks the storage";
}

// The size of an absent file cannot be read, so no usage request is made. The caller gets ENOENT
// from the transfer itself and not a quota error.
TEST(TransferOperations, AFileThatCannotBeReadSkipsTheQuotaAndFailsInTheTransfer) {
    OperationsFixture fx;
    fx.blobs.start();
    serveAddresses(fx, [](const std::string&) { return ""; });
    try {
        fx.service->uploadToPresignedURL(fx.home.root() / "absent.bin", fx.blobs.url("/blob/x"));
        ADD_FAILURE() << "the upload succeeded";
    } catch (const QNError& error) {
        EXPECT_EQ(error.domain(), "PosixError");
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_EQ(fx.transport->requestCount(), 0u) << "the quota was checked";
}

// The document's name comes from the server; it must not choose where the
// agent writes. Every hostile name aims at a sentinel folder the test makes
// beside the temporary folder, so that a regression can only write there.
TEST(TransferOperations, AHostileDocumentNameStaysInsideThePrivateFolder) {
    OperationsFixture fx;
    BlobStore store;
    store.blobs["d1"] = "[Desktop Entry]\nExec=evil\n";
    store.serveOn(fx.blobs);
    fx.blobs.start();
    serveAddresses(fx, [&](const std::string& id) { return fx.blobs.url("/blob/" + id); });
    const fs::path sentinel = fx.home.root() / "sentinel";
    writeFile(sentinel / "kept.txt", "untouched");
    // Directory listings come in no fixed order. Sorted, sentinel/kept.txt stands before the
    // download under tmp, which is the order the comparison in the loop expects.
    const auto sortedFiles = [&] {
        auto files = filesOf(fx.home);
        std::sort(files.begin(), files.end());
        return files;
    };

    // The download folder is <root>/tmp/QNCofferSync-dl-*/, two levels below the sentinel's parent.
    for (const std::string& name :
         {std::string("../../sentinel/x.desktop"), (sentinel / "absolute.desktop").string(),
          std::string(".."), std::string("a/../../../sentinel/y"), std::string("../../sentinel")}) {
        const fs::path file = fx.service->downloadCofferDocument(namedDocument("d1", name));
        const fs::path folder = file.parent_path();
        // The folder must sit directly in tmp, which rules out both climbing out with .. and an
        // absolute path taking over.
        EXPECT_EQ(folder.parent_path(), fx.home.root() / "tmp") << name;
        EXPECT_TRUE(folder.filename().string().starts_with("QNCofferSync-dl-")) << name;
        // The local name starts with a fixed prefix, so even a document called .. gets an ordinary
        // file name.
        EXPECT_TRUE(file.filename().string().starts_with("doc-")) << name;
        EXPECT_EQ(readFile(file), store.blobs["d1"]) << name;
        EXPECT_EQ(sortedFiles(), (std::vector<fs::path>{sentinel / "kept.txt", file})) << name;
        // Removed so that the next name again finds just the sentinel file and its own download.
        fs::remove(file);
    }
    EXPECT_EQ(filesBelow(sentinel), std::vector<fs::path>{sentinel / "kept.txt"});
    EXPECT_EQ(readFile(sentinel / "kept.txt"), "untouched");
}

// Both downloads run at the same time under one name. The contents differ in letter and length, so
// a shared or mixed file would show.
TEST(TransferOperations, TwoDocumentsOfOneNameDownloadIntoSeparateFiles) {
    OperationsFixture fx;
    BlobStore store;
    store.blobs["a"] = std::string(300'000, 'a');
    store.blobs["b"] = std::string(200'000, 'b');
    store.serveOn(fx.blobs);
    fx.blobs.start();
    serveAddresses(fx, [&](const std::string& id) { return fx.blobs.url("/blob/" + id); });

    // The async policy forces a thread of its own; a deferred task would run only at get(), one
    // download after the other.
    auto first = std::async(std::launch::async, [&] {
        return fx.service->downloadCofferDocument(namedDocument("a", "report.pdf"));
    });
    auto second = std::async(std::launch::async, [&] {
        return fx.service->downloadCofferDocument(namedDocument("b", "report.pdf"));
    });
    const fs::path a = first.get(), b = second.get();
    EXPECT_NE(a, b);
    EXPECT_EQ(readFile(a), store.blobs["a"]);
    EXPECT_EQ(readFile(b), store.blobs["b"]);
}

// Plain http is accepted for the loopback server in the other tests, but not for another host. The
// file address names a file that exists, so its refusal cannot be mistaken for a failed read.
TEST(TransferOperations, ADownloadAddressThatIsNotHttpsIsRefused) {
    OperationsFixture fx;
    fx.blobs.start();
    const fs::path secret = fx.home.root() / "secret";
    writeFile(secret, "local secret");
    const std::string addresses[] = {"file://" + secret.string(), "ftp://127.0.0.1/x",
                                     "http://example.com/object", "::not an address", ""};
    for (const std::string& address : addresses) {
        serveAddresses(fx, [&](const std::string&) { return address; });
        try {
            fx.service->downloadCofferDocument(namedDocument("d1", "secret"));
            ADD_FAILURE() << address << " was used";
        } catch (const QNError& error) {
            EXPECT_EQ(error.domain(), "QNAPIService") << address;
            EXPECT_EQ(error.code(), -1) << address;
            EXPECT_EQ(error.description(), "Invalid presigned URL.") << address;
        }
    }
    // Refusal comes before anything is written: the secret is still the only file.
    EXPECT_EQ(filesOf(fx.home), std::vector<fs::path>{secret});
}

// The store is empty, so the server answers 404. The status becomes the error's code, and no
// partial or empty file may stay behind.
TEST(TransferOperations, AFailedDownloadLeavesNoFileBehind) {
    OperationsFixture fx;
    BlobStore store;
    store.serveOn(fx.blobs);
    fx.blobs.start();
    serveAddresses(fx, [&](const std::string& id) { return fx.blobs.url("/blob/" + id); });
    try {
        fx.service->downloadCofferDocument(namedDocument("missing", "m.txt"));
        ADD_FAILURE() << "the download succeeded";
    } catch (const QNError& error) {
        EXPECT_EQ(error.domain(), "FileTransferError");
        EXPECT_EQ(error.code(), 404);
        EXPECT_EQ(error.description(), "HTTP status 404");
    }
    EXPECT_TRUE(filesOf(fx.home).empty());
}

// A download onto a file that is already there replaces it only with
// complete contents; a failed one leaves the old file as it was.
TEST(TransferOperations, ADownloadOntoAnExistingFileKeepsItUntilTheNewContentsArrive) {
    OperationsFixture fx;
    BlobStore store;
    store.blobs["new"] = "new contents";
    store.serveOn(fx.blobs);
    fx.blobs.start();
    const fs::path target = fx.home.root() / "sync/notes.txt";
    fs::create_directories(target.parent_path());
    writeFile(target, "the user's contents");

    try {
        fx.service->downloadFile(fx.blobs.url("/blob/missing"), target);
        ADD_FAILURE() << "the download succeeded";
    } catch (const QNError& error) {
        EXPECT_EQ(error.code(), 404);
    }
    // The failed attempt must not have truncated or removed the file it was meant to replace.
    EXPECT_EQ(readFile(target), "the user's contents");

    // The same target now gets a complete answer; the call returns the path it was given.
    EXPECT_EQ(fx.service->downloadFile(fx.blobs.url("/blob/new"), target), target);
    EXPECT_EQ(readFile(target), "new contents");
}

}  // namespace
