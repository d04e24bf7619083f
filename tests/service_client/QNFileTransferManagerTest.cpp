/*
 * Runs the file transfer manager against real HTTP servers on this machine and checks what reaches
 * the server, the disk and the caller. Each test registers its routes, starts the server, then
 * begins transfers, whose results come back asynchronously through a CompletionProbe or the
 * helpers that wait for one. Handlers run on the server's threads, so what they share with a test
 * is guarded by a mutex or is atomic. Download tests look at the destination as well as the
 * outcome, and several also check that no partial file stays in the temporary folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "TestHttpServer.h"
#include "TransferTestSupport.h"
#include "platform/MainQueue.h"
#include "service_client/QNTransferErrors.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;
using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// Makes contents in which a lost or swapped piece is noticed. The i / 7 term keeps 64 KiB pieces
// from looking alike: byte 0 is 0, while byte 65536 is 146, because 65536 * 131 adds nothing
// modulo 256 and 65536 / 7 is 9362, which leaves 146.
std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

// Serves `body` in pieces and can cut the connection after `cutAfter` bytes.
void serveInPieces(httplib::Response& response, std::shared_ptr<std::string> body,
                   size_t cutAfter = std::string::npos) {
    // The header announces the full size even when the body will be cut, so the client can tell
    // that bytes are missing. The provider runs after the handler has returned, which is why it
    // holds its own reference to the body.
    response.set_content_provider(
        body->size(), "application/octet-stream",
        [body, cutAfter](size_t offset, size_t length, httplib::DataSink& sink) {
            if (offset >= cutAfter)
                return false;  // drops the connection mid-body
            // Takes the smallest of what is left, 64 KiB and the distance to the cut. A cut at 1
            // MiB therefore comes after 16 full pieces at most; with the default cutAfter the
            // distance is so large that it never limits a piece.
            const size_t piece = std::min({length, size_t{64 * 1024}, cutAfter - offset});
            sink.write(body->data() + offset, piece);
            return true;
        });
}

}  // namespace

TEST(FileTransferManager, UploadStreamsTheFileWithOnlyTheContentTypeHeader) {
    TestHttpServer server;
    TransferFixture fx;
    // The extra 17 bytes keep the size from being a whole number of blocks, so a short last read
    // is covered too.
    const std::string content = patterned(3 * 1024 * 1024 + 17);
    std::mutex mutex;
    httplib::Request seen;
    server.server.Put("/bucket/doc", [&](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(mutex);
        // Copied under the lock, because the handler's request is gone by the time the test looks
        // at it.
        seen = request;
    });
    server.start();
    const fs::path file = fx.home.root() / "in.bin";
    writeFile(file, content);

    // Starts as true so that the check below passes only if the completion really ran and stored
    // false.
    std::atomic<bool> onMainThread{true};
    CompletionProbe<UploadOutcome> probe;
    auto done = probe.completion();
    fx.manager->uploadFile(file, server.url("/bucket/doc?X-Sig=abc"),
                           [&, done](UploadOutcome outcome) {
                               // Stored before the probe is told, so the value is in place once
                               // wait() returns.
                               onMainThread = qn::MainQueue::isMainThread();
                               done(std::move(outcome));
                           });
    const auto outcome = probe.wait();

    ASSERT_FALSE(outcome.has_value()) << outcome->fullDescription();
    EXPECT_FALSE(onMainThread);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.get_param_value("X-Sig"), "abc");
    EXPECT_TRUE(seen.body == content);
    EXPECT_EQ(seen.get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(seen.get_header_value("Content-Length"), std::to_string(content.size()));
    // curl adds Expect by itself to an HTTP/1.1 upload of this size unless told not to, so its
    // absence has to be checked on a large body.
    for (const char* absent : {"Authorization", "X-API-Key", "User-Agent", "Expect", "Origin"})
        EXPECT_FALSE(seen.has_header(absent)) << absent;
}

TEST(FileTransferManager, DownloadCreatesTheFolderChainAndReplacesAFileWhole) {
    TestHttpServer server;
    TransferFixture fx;
    auto body = std::make_shared<std::string>(patterned(2 * 1024 * 1024));
    server.server.Get("/obj", [&](const httplib::Request&, httplib::Response& response) {
        serveInPieces(response, body);
    });
    server.start();

    const fs::path fresh = fx.home.root() / "a/b/c/new.bin";
    const fs::path existing = fx.home.root() / "old.bin";
    writeFile(existing, "previous contents");

    // The first target needs three folders created; the second already holds other, shorter
    // contents that must be replaced completely.
    for (const fs::path& target : {fresh, existing}) {
        const auto outcome = downloadAndWait(*fx.manager, server.url("/obj"), target);
        ASSERT_TRUE(std::holds_alternative<fs::path>(outcome)) << errorOf(outcome).what();
        EXPECT_EQ(std::get<fs::path>(outcome), target);
        EXPECT_TRUE(readFile(target) == *body);
    }
    EXPECT_TRUE(filesBelow(fx.tempRoot()).empty()) << "a partial file was left behind";
}

TEST(FileTransferManager, FailedDownloadsLeaveTheDestinationAndTheTemporaryFolderClean) {
    TestHttpServer server;
    TransferFixture fx;
    auto body = std::make_shared<std::string>(patterned(4 * 1024 * 1024));
    server.server.Get("/forbidden", [](const httplib::Request&, httplib::Response& response) {
        response.status = 403;
        response.set_content("<Error>AccessDenied</Error>", "application/xml");
    });
    server.server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
    });
    server.server.Get("/dropped", [&](const httplib::Request&, httplib::Response& response) {
        // A quarter of the announced 4 MiB is sent before the connection drops.
        serveInPieces(response, body, 1024 * 1024);
    });
    server.start();

    struct Case {
        std::string path;
        std::string domain;
        int64_t code;
        std::string description;
    };
    // An HTTP answer with an error status reports that status as its code, whereas a broken
    // connection is a transport error with a code of its own.
    const Case cases[] = {
        {"/forbidden", "FileTransferError", 403, "HTTP status 403"},
        {"/missing", "FileTransferError", 404, "HTTP status 404"},
        // curl's own words for the connection that ended early.
        {"/dropped", "TransportError", -1005, "transfer closed with "},
    };
    const fs::path existing = fx.home.root() / "kept.bin";
    const fs::path fresh = fx.home.root() / "never.bin";
    writeFile(existing, "keep me");
    for (const Case& c : cases) {
        // Each failure is tried over an existing file, which must keep its contents, and on a
        // fresh path, which must not appear.
        for (const fs::path& target : {existing, fresh}) {
            const auto outcome = downloadAndWait(*fx.manager, server.url(c.path), target);
            const QNError& error = errorOf(outcome);
            EXPECT_EQ(error.domain(), c.domain) << c.path;
            EXPECT_EQ(error.code(), c.code) << c.path;
            EXPECT_TRUE(error.description().starts_with(c.description))
                << c.path << ": " << error.description();
        }
        EXPECT_EQ(readFile(existing), "keep me") << c.path;
        EXPECT_FALSE(fs::exists(fresh)) << c.path;
        EXPECT_TRUE(filesBelow(fx.tempRoot()).empty()) << c.path;
    }
}

TEST(FileTransferManager, UploadFailuresCarryTheStatusOrTheCause) {
    TestHttpServer server;
    TransferFixture fx;
    server.server.Put("/broken", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        response.set_content("{\"error\":\"the storage's own words\"}", "application/json");
    });
    server.start();
    const fs::path file = fx.home.root() / "in.bin";
    writeFile(file, "contents");
    LogCapture log;

    // The storage's answer goes nowhere: not to the process's standard output.
    std::fflush(stdout);
    // Swaps the descriptor itself rather than a stream, so that output is caught whichever library
    // writes it. curl, for one, writes a response body to standard output when no other receiver
    // is set. The duplicate is needed to put the real output back.
    const int savedStdout = ::dup(STDOUT_FILENO);
    const fs::path captured = fx.home.root() / "stdout.txt";
    const int capture = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    ::dup2(capture, STDOUT_FILENO);
    const auto status = uploadAndWait(*fx.manager, file, server.url("/broken"));
    // Flushed while the descriptor still points at the file; otherwise buffered text would appear
    // on the real output and escape the check. The outcome is asserted only after the restore,
    // since a failing ASSERT returns at once and would leave the output redirected.
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    ::close(capture);
    EXPECT_EQ(readFile(captured), "");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->domain(), "FileTransferError");
    EXPECT_EQ(status->code(), 500);
    EXPECT_EQ(status->description(), "HTTP status 500");
    EXPECT_TRUE(log.contains("[ERROR] Upload failed: PUT /broken: HTTP status 500"));

    // The address is one that answers 500, yet the outcome must name the file system's error for
    // the unreadable source, not an HTTP status.
    const auto missing =
        uploadAndWait(*fx.manager, fx.home.root() / "absent.bin", server.url("/broken"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->domain(), "PosixError");
    EXPECT_EQ(missing->code(), ENOENT);
}

TEST(FileTransferManager, ASilentServerTimesOutAsATransportTimeOut) {
    QNTransferSettings settings;
    // Both limits are shortened because downloads and uploads are timed by separate settings.
    settings.requestTimeout = 1s;
    settings.uploadRequestTimeout = 1s;
    TransferFixture fx(settings);
    SilentListener silent;
    // An empty body: bytes just sent would count as recent progress for a few seconds.
    const fs::path file = fx.home.root() / "in.bin";
    writeFile(file, "");
    LogCapture log;

    const auto download = downloadAndWait(*fx.manager, silent.url("/x"), fx.home.root() / "out");
    EXPECT_EQ(errorOf(download).domain(), "TransportError");
    EXPECT_EQ(errorOf(download).code(), -1001);
    const auto upload = uploadAndWait(*fx.manager, file, silent.url("/x"));
    ASSERT_TRUE(upload.has_value());
    EXPECT_EQ(upload->code(), -1001);
    // Logged as the transfer and curl's own message, never with the address's query.
    EXPECT_EQ(log.count("[ERROR] Transfer failed: GET /x: Operation too slow"), 1u);
    EXPECT_EQ(log.count("[ERROR] Transfer failed: PUT /x: Operation too slow"), 1u);
    EXPECT_FALSE(fs::exists(fx.home.root() / "out"));
}

// Only a stall ends a transfer: one that keeps trickling goes on well past the
// idle window (a large file on a slow line takes as long as it takes).
TEST(FileTransferManager, ATransferThatKeepsMovingOutlastsTheIdleWindow) {
    QNTransferSettings settings;
    // The trickle sends 40 bytes at 100 ms each, about 4 s in all, so it outlasts this window by a
    // second while no single gap comes near it.
    settings.requestTimeout = 3s;
    TransferFixture fx(settings);
    TestHttpServer server;
    // A byte every 100 ms for 4 s: far from a stall, longer than the window.
    server.server.Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [](size_t offset, httplib::DataSink& sink) {
                                                  // Each call sends one byte, so the offset is also
                                                  // the number of calls so far. The body is chunked
                                                  // and has no announced length, so done() is what
                                                  // marks its proper end.
                                                  if (offset >= 40) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  std::this_thread::sleep_for(100ms);
                                                  sink.write("x", 1);
                                                  return true;
                                              });
    });
    server.start();
    const auto outcome = downloadAndWait(*fx.manager, server.url("/trickle"), fx.home.root() / "t");
    ASSERT_TRUE(std::holds_alternative<fs::path>(outcome));
    EXPECT_EQ(readFile(fx.home.root() / "t"), std::string(40, 'x'));
}

// The server hands out these addresses: only https, and http to this machine,
// may be used, including as redirect targets.
TEST(FileTransferManager, RefusesAddressesThatAreNotHttpsOrLocalHttp) {
    TestHttpServer server;
    TransferFixture fx;
    // Counts visits to the redirecting route, to tell a refused redirect target from an address
    // that was refused before any request.
    std::atomic<int> requests{0};
    server.server.Get("/to-file", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        response.set_redirect("file:///etc/passwd");
    });
    server.start();
    const fs::path secret = fx.home.root() / "secret.txt";
    writeFile(secret, "local secret");
    const fs::path target = fx.home.root() / "sync/doc.txt";

    // The capitalised scheme shows that the check must not depend on letter case, and the
    // example.com entry that plain http is refused for other hosts.
    const std::string refused[] = {
        "file://" + secret.string(),
        "FILE://" + secret.string(),
        "ftp://127.0.0.1/x",
        "http://example.com/object",
        "gopher://127.0.0.1/x",
        "not an address",
        "",
    };
    for (const std::string& url : refused) {
        const auto outcome = downloadAndWait(*fx.manager, url, target);
        EXPECT_EQ(errorOf(outcome).domain(), "TransportError") << url;
        EXPECT_EQ(errorOf(outcome).code(), -1002) << url;
        // The secret file is the source here, so an accepted address would send its contents out.
        const auto upload = uploadAndWait(*fx.manager, secret, url);
        ASSERT_TRUE(upload.has_value()) << url;
        EXPECT_EQ(upload->code(), -1002) << url;
    }
    const auto redirected = downloadAndWait(*fx.manager, server.url("/to-file"), target);
    EXPECT_EQ(errorOf(redirected).domain(), "TransportError");
    // One request means the first, local address was accepted and the failure came from where it
    // pointed.
    EXPECT_EQ(requests.load(), 1);
    EXPECT_FALSE(fs::exists(target));
}

// Ten downloads go to one host whose handler holds every request. Four must arrive and stay,
// leaving six waiting in the manager, while a second host is served at once. After the release the
// six follow as places become free.
TEST(FileTransferManager, AtMostFourConnectionsPerHostAndEveryCompletionOnce) {
    TestHttpServer busy, other;
    TransferFixture fx;
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0, peak = 0;
    bool released = false;
    // Each request of the busy host is held until the test lets them go.
    busy.server.Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        // Count and peak change under one lock, so the peak cannot miss a moment when more
        // requests overlap.
        peak = std::max(peak, ++inFlight);
        changed.notify_all();
        // The time limit keeps the handler from waiting for good if the test fails before it sets
        // the flag.
        changed.wait_for(lock, 60s, [&] { return released; });
        --inFlight;
        response.set_content("slow", "text/plain");
    });
    other.server.Get("/fast", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("fast", "text/plain");
    });
    busy.start();
    other.start();

    std::vector<CompletionProbe<DownloadOutcome>> probes(10);
    for (size_t i = 0; i < probes.size(); ++i)
        fx.manager->downloadFile(busy.url("/slow"), fx.home.root() / ("f" + std::to_string(i)),
                                 probes[i].completion());
    {
        std::unique_lock lock(mutex);
        // Waiting for exactly four proves the limit is reached; the peak checked at the end proves
        // it is not passed.
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return inFlight == 4; }));
    }
    // Another host is not held up behind the busy one's queue.
    const auto fast = downloadAndWait(*fx.manager, other.url("/fast"), fx.home.root() / "fast");
    EXPECT_TRUE(std::holds_alternative<fs::path>(fast));
    {
        std::lock_guard lock(mutex);
        // The flag stays set, so the six later requests go straight through. It is changed under
        // the lock so that no handler can test it and then miss the wake-up.
        released = true;
    }
    changed.notify_all();

    for (auto& probe : probes)
        EXPECT_TRUE(std::holds_alternative<fs::path>(probe.wait()));
    // The manager goes before the calls are counted, so that a second call made during its
    // destruction would be counted too.
    fx.manager.reset();
    for (auto& probe : probes)
        EXPECT_EQ(probe.calls(), 1);
    EXPECT_EQ(peak, 4);
}

TEST(FileTransferManager, DestructionFailsRunningAndWaitingTransfersOnce) {
    TestHttpServer server;
    TransferFixture fx;
    std::atomic<bool> release{false};
    server.server.Get("/hang", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [&](size_t, httplib::DataSink& sink) {
                                                  // One byte puts the transfer under way; the loop
                                                  // then holds it open without ever finishing the
                                                  // body.
                                                  sink.write("x", 1);
                                                  while (!release)
                                                      std::this_thread::sleep_for(10ms);
                                                  return false;
                                              });
    });
    server.start();

    // Six is more than the four connections allowed per host, so some downloads are still waiting
    // when the manager is destroyed.
    std::vector<CompletionProbe<DownloadOutcome>> probes(6);
    for (size_t i = 0; i < probes.size(); ++i)
        fx.manager->downloadFile(server.url("/hang"), fx.home.root() / ("f" + std::to_string(i)),
                                 probes[i].completion());
    // Gives the first downloads time to connect, so that both running and waiting ones are there
    // to be failed.
    std::this_thread::sleep_for(300ms);
    fx.manager.reset();
    // Set only after the destruction, so no transfer can have ended because the server let go. The
    // handlers need it to leave their loops.
    release = true;
    for (auto& probe : probes) {
        // Read before wait(), so the completion must already have run by the time the destruction
        // returned.
        EXPECT_EQ(probe.calls(), 1);
        EXPECT_EQ(errorOf(probe.wait()).code(), -999);
    }
    EXPECT_TRUE(filesOf(fx.home).empty());
}

namespace {

// Blocks the first draw until released; counts every byte drawn.
class GateThrottle final : public QNTransferThrottle {
  public:
    // The bytes are added before the possible wait, so a held draw is counted as well. The stop
    // token is ignored: only open() ends the wait.
    void requestTokens(int64_t bytes, const std::stop_token&) override {
        drawn += bytes;
        std::unique_lock lock(mutex_);
        if (!first_)
            return;
        // Cleared under the lock, so exactly one caller is held and later ones pass even while the
        // gate is shut.
        first_ = false;
        // Announced with the lock still held. A test that sees it and calls open() gets the lock
        // only once the wait has begun, so the wake-up is not lost.
        blocked = true;
        opened_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    std::atomic<int64_t> drawn{0};
    std::atomic<bool> blocked{false};

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool first_ = true;
    bool open_ = false;
};

}  // namespace

TEST(FileTransferManager, EveryByteIsDrawnFromTheThrottleWithoutStallingOthers) {
    auto throttle = std::make_shared<GateThrottle>();
    TestHttpServer server;
    TransferFixture fx({}, throttle);
    auto body = std::make_shared<std::string>(patterned(1024 * 1024 + 5));
    std::atomic<size_t> received{0};
    server.server.Get("/obj", [&](const httplib::Request&, httplib::Response& response) {
        serveInPieces(response, body);
    });
    server.server.Put("/up", [&](const httplib::Request& request, httplib::Response&) {
        received += request.body.size();
    });
    server.start();
    const fs::path file = fx.home.root() / "in.bin";
    writeFile(file, patterned(700 * 1000));

    CompletionProbe<DownloadOutcome> held;
    fx.manager->downloadFile(server.url("/obj"), fx.home.root() / "held", held.completion());
    // The download must own the blocked first draw before the upload starts. Otherwise the upload
    // could take it and wait for an open() that comes only after it.
    while (!throttle->blocked)
        std::this_thread::sleep_for(1ms);
    // The first transfer waits for its allowance; another one still moves.
    EXPECT_FALSE(uploadAndWait(*fx.manager, file, server.url("/up")).has_value());
    throttle->open();
    EXPECT_TRUE(std::holds_alternative<fs::path>(held.wait()));
    EXPECT_EQ(received.load(), 700u * 1000u);
    // Both directions draw, and only contents count: 700000 uploaded plus 1048581 downloaded makes
    // 1748581.
    EXPECT_EQ(throttle->drawn.load(), static_cast<int64_t>(700 * 1000 + body->size()));
}

TEST(FileTransferManager, DownloadToAnotherFileSystemArrivesWhole) {
    TestHttpServer server;
    TransferFixture fx;
    struct stat tmpInfo {};
    struct stat shmInfo {};
    // A file cannot be renamed across file systems, so the contents have to be copied. The device
    // numbers must differ for the test to exercise that.
    if (::stat("/dev/shm", &shmInfo) != 0 || ::stat(fx.tempRoot().c_str(), &tmpInfo) != 0 ||
        tmpInfo.st_dev == shmInfo.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    auto body = std::make_shared<std::string>(patterned(3 * 1024 * 1024));
    server.server.Get("/obj", [&](const httplib::Request&, httplib::Response& response) {
        serveInPieces(response, body);
    });
    server.start();
    std::string folder = "/dev/shm/qn-transfer-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const fs::path target = fs::path(folder) / "sub/doc.bin";

    const auto outcome = downloadAndWait(*fx.manager, server.url("/obj"), target);
    ASSERT_TRUE(std::holds_alternative<fs::path>(outcome)) << errorOf(outcome).what();
    EXPECT_TRUE(readFile(target) == *body);
    // The finished file must be the only one there, so no helper file of the copy may remain
    // beside it.
    EXPECT_EQ(filesBelow(folder), std::vector<fs::path>{target});
    EXPECT_TRUE(filesBelow(fx.tempRoot()).empty());
    // This folder lies outside the fixture's home, so the test removes it itself.
    fs::remove_all(folder);
}
