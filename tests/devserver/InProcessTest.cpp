// The back end run in-process on a clock the test moves: lifetimes and the
// acceptance delay without waiting.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "DevServer.h"
#include "TestClient.h"
#include "support/ManualClock.h"

using namespace qn::devserver;
using namespace qn::devserver::test;
using namespace std::chrono_literals;

namespace {

class InProcessTest : public ::testing::Test {
  protected:
    InProcessTest() {
        std::string dir = (std::filesystem::temp_directory_path() / "qn-inproc-XXXXXX").string();
        dataDir_ = mkdtemp(dir.data());
        ServerOptions options;
        options.dataDir = dataDir_;
        options.enableControl = true;
        options.threads = 4;
        options.auth.accessTokenTtl = 60;
        options.auth.refreshTokenTtl = 600;
        options.presignTtlSeconds = 120;
        server_ = std::make_unique<DevServer>(options, clock_);
        runner_ = std::thread([this] { server_->run(); });
    }
    ~InProcessTest() override {
        server_->stop();
        runner_.join();
        server_.reset();
        std::filesystem::remove_all(dataDir_);
    }

    std::shared_ptr<qn::testing::ManualClock> clock_ = std::make_shared<qn::testing::ManualClock>();
    std::filesystem::path dataDir_;
    std::unique_ptr<DevServer> server_;
    std::thread runner_;
};

}  // namespace

TEST_F(InProcessTest, LifetimesFollowTheServersClock) {
    TestClient control(server_->baseUrl(), "");
    const auto user = control.control("POST", "/control/users", {{"name", "alice"}}).json;
    TestClient api(server_->baseUrl(), user["access_token"]);
    auto created = api.post("/api/coffer/documents", {{"name", "a.txt"}});
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(api.get("/api/usage").header("Date"), "Tue, 14 Nov 2023 22:13:20 GMT");

    clock_->advance(61s);
    auto expired = api.get("/api/coffer");
    EXPECT_EQ(expired.status, 401);
    EXPECT_THAT(expired.error(), ::testing::HasSubstr("expired"));

    clock_->advance(60s);  // 121 s after the address was made
    EXPECT_EQ(api.put(created.json["uploadUrl"], "late").status, 403);

    clock_->advance(480s);  // 601 s: the refresh token has expired too
    auto refresh = api.post("/api/auth/refresh-token", {{"refresh_token", user["refresh_token"]}});
    EXPECT_EQ(refresh.status, 401);
    EXPECT_THAT(refresh.error(), ::testing::HasSubstr("expired"));
}

TEST_F(InProcessTest, AcceptanceWaitsForTheDelay) {
    TestClient control(server_->baseUrl(), "");
    const auto user = control.control("POST", "/control/users", {{"name", "alice"}}).json;
    control.control("PATCH", "/control/settings", {{"acceptDelayMs", 5000}});
    TestClient api(server_->baseUrl(), user["access_token"]);
    auto created = api.post("/api/coffer/documents", {{"name", "a.txt"}});
    ASSERT_EQ(api.put(created.json["uploadUrl"], "data").status, 200);
    const std::string path = "/api/coffer/documents/" + created.json["id"].get<std::string>();

    clock_->advance(4999ms);
    EXPECT_EQ(api.get(path).json["status"], "PROCESSING");
    clock_->advance(1ms);
    auto accepted = api.get(path).json;
    EXPECT_EQ(accepted["status"], "UPLOADED");
    EXPECT_EQ(accepted["md5"], md5Hex("data"));
}

namespace {

// A data folder of its own for a server the test starts and stops itself.
struct ScratchData {
    ScratchData() {
        std::string dir = (std::filesystem::temp_directory_path() / "qn-inproc-XXXXXX").string();
        path = mkdtemp(dir.data());
    }
    ~ScratchData() { std::filesystem::remove_all(path); }
    ServerOptions options(int port = 0) const {
        ServerOptions o;
        o.dataDir = path;
        o.port = port;
        o.threads = 2;
        return o;
    }
    std::filesystem::path path;
};

// The threads of this process, as the kernel lists them.
size_t threadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The address of `port` on 127.0.0.1.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// A stop that comes before the listener began (a SIGTERM during start-up) is
// not lost: run() returns at once. A stop racing with run()'s start ends it too.
TEST(DevServerLifetime, AStopBeforeOrWhileTheListenerStartsEndsTheRun) {
    ScratchData data;
    {
        DevServer early(data.options());
        early.stop();
        auto ran = std::async(std::launch::async, [&] { early.run(); });
        EXPECT_EQ(ran.wait_for(10s), std::future_status::ready) << "run() kept serving";
    }
    for (int round = 0; round < 20; ++round) {
        DevServer server(data.options());
        auto ran = std::async(std::launch::async, [&] { server.run(); });
        server.stop();
        ASSERT_EQ(ran.wait_for(10s), std::future_status::ready) << "round " << round;
    }
}

// A second server on a port that one listens on is refused instead of
// sharing the port's connections with it.
TEST(DevServerLifetime, ABusyPortIsRefused) {
    ScratchData first, second;
    DevServer listening(first.options());
    try {
        DevServer intruder(second.options(listening.port()));
        ADD_FAILURE() << "a second server listens on port " << listening.port();
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("cannot listen on 127.0.0.1:" +
                                                       std::to_string(listening.port())));
        EXPECT_THAT(error.what(), ::testing::HasSubstr("in use"));
    }
}

// Many clients connecting at once are all taken into the queue of pending
// connections, even before the server accepts any (a short queue drops the
// others' first attempts, and they retry a second later).
TEST(DevServerLifetime, FiftyClientsConnectingAtOnceAreAllQueued) {
    ScratchData data;
    DevServer server(data.options());  // listening, not yet accepting
    const sockaddr_in address = loopback(server.port());
    std::vector<pollfd> clients;
    for (int i = 0; i < 50; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        clients.push_back({fd, POLLOUT, 0});
    }
    // Wait for the handshakes; those whose first attempt was dropped would
    // not complete before their retry, a second later.
    size_t connected = 0;
    for (int waited = 0; waited < 500 && connected < clients.size(); waited += 10) {
        ::poll(clients.data(), clients.size(), 10);
        connected = 0;
        for (const auto& c : clients)
            connected += (c.revents & POLLOUT) != 0;
    }
    EXPECT_EQ(connected, clients.size());
    for (const auto& c : clients)
        ::close(c.fd);
}

// Clients that open connections and send no request, or stop inside one,
// hold the threads that serve them: more of them than the server has threads
// ready must not keep another client waiting.
TEST(DevServerLifetime, IdleConnectionsBeyondTheReadyThreadsStallNoOtherClient) {
    ScratchData data;
    DevServer server(data.options());  // two threads ready
    auto ran = std::async(std::launch::async, [&] { server.run(); });
    std::vector<int> idle;
    // Whatever fails, the connections close and the server stops, so a
    // failure ends the test instead of leaving it waiting for the server.
    struct StopOnExit {
        DevServer& server;
        std::vector<int>& fds;
        ~StopOnExit() {
            for (const int fd : fds)
                ::close(fd);
            server.stop();
        }
    } stopOnExit{server, idle};
    const sockaddr_in address = loopback(server.port());
    const size_t threadsBefore = threadCount();
    for (int i = 0; i < 12; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        if (i % 3 == 0) {
            const std::string started = "GET /.well-known/jwks.json HTTP/1.1\r\nHost: x\r\n";
            ASSERT_EQ(::send(fd, started.data(), started.size(), MSG_NOSIGNAL),
                      ssize_t(started.size()));
        }
        idle.push_back(fd);
    }
    // Every idle connection taken by a thread: beyond the two ready ones, the
    // server starts one for each.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (threadCount() < threadsBefore + idle.size() - 2 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(threadCount(), threadsBefore + idle.size() - 2);

    httplib::Client client("127.0.0.1", server.port());
    client.set_connection_timeout(5s);
    client.set_read_timeout(5s);  // far below the 30 s an idle connection may hold a thread
    const auto answer = client.Get("/.well-known/jwks.json");
    ASSERT_TRUE(answer) << "no answer: " << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
}
