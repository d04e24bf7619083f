/*
 * Runs CurlTransport against real loopback sockets and checks what reaches the server and what
 * comes back as an HttpResult. EchoServer answers with a JSON description of the request it got,
 * which echoed() parses so that a test can compare the sent method, headers and body. BlackHole
 * and a deliberately slow server stand for peers that do not answer in time, and performWithin
 * runs those exchanges on a thread of their own under a bound. Each test builds its own servers
 * and transport, and a server listens before its constructor returns, so requests can follow at
 * once.
 */
#include <gtest/gtest.h>
#include <httplib.h>
// A system header behind httplib.h defines DELETE, which would rename
// HTTPMethod::DELETE here and in the files compiled after this one.
#undef DELETE

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "service_client/CurlTransport.h"

namespace {

// A loopback server that echoes what it received.
class EchoServer {
  public:
    // Registers the routes first, then binds, then starts the listening thread, so the server is
    // complete before the first connection is accepted.
    EchoServer() {
        const auto echo = [](const httplib::Request& request, httplib::Response& response) {
            // The JSON object keeps one value per header name, so of a repeated header the last
            // one iterated remains. Its keys are case-sensitive, unlike the header map in httplib,
            // so tests must ask for a name as it was sent.
            nlohmann::json headers = nlohmann::json::object();
            for (const auto& [name, value] : request.headers)
                headers[name] = value;
            response.set_header("X-Echo-Method", request.method);
            response.set_content(nlohmann::json{{"method", request.method},
                                                {"path", request.path},
                                                {"query", request.params.size()},
                                                {"body", request.body},
                                                {"headers", headers}}
                                     .dump(),
                                 "application/json");
        };
        server_.Get("/echo", echo);
        server_.Post("/echo", echo);
        server_.Patch("/echo", echo);
        server_.Delete("/echo", echo);
        server_.Get("/status/418", [](const httplib::Request&, httplib::Response& response) {
            response.status = 418;
            response.set_content("teapot", "text/plain");
        });
        // The target has no host, so the client resolves it against this server and stays on the
        // same origin.
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/echo?from=moved");
        });
        // The target comes from the "to" parameter, already percent-decoded by httplib. That lets
        // one server send the client to another whose port is known only at run time.
        server_.Get("/redirect", [](const httplib::Request& request, httplib::Response& response) {
            response.set_redirect(request.get_param_value("to"), 302);
        });
        // httplib routes HEAD requests to GET handlers and leaves the body out, so this route also
        // serves the HEAD test. The content is there to show that it does not arrive.
        server_.Get("/head", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Date", "Sun, 06 Nov 1994 08:49:37 GMT");
            response.set_content("ignored", "text/plain");
        });
        server_.set_tcp_nodelay(true);
        // The system picks a free port, so several servers and parallel test runs do not collide.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Without this wait the destructor could call stop before the server listens, and the join
        // would then have nothing to end it.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop makes listen_after_bind return, which lets the join finish. The join has to come before
    // the members go, because the thread uses server_ and destroying a joinable thread ends the
    // process.
    ~EchoServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Records a test failure with the transport's error text if the exchange failed, and otherwise
// turns the echoed body back into JSON. A body that is not JSON makes parse throw.
nlohmann::json echoed(const HttpResult& result) {
    EXPECT_FALSE(result.failed()) << result.transportError.value_or("");
    return nlohmann::json::parse(result.response->body);
}

}  // namespace

TEST(CurlTransport, SendsMethodHeadersAndBodyAsGiven) {
    EchoServer server;
    CurlTransport transport;
    HTTPHeaders headers;
    headers.set("Authorization", "Bearer t");
    for (const HTTPMethod method : {HTTPMethod::POST, HTTPMethod::PATCH, HTTPMethod::DELETE}) {
        SCOPED_TRACE(methodName(method));
        const auto sent =
            echoed(transport.perform({method, server.url("/echo"), headers, "{\"a\":1}"}));
        EXPECT_EQ(sent["method"], methodName(method));
        EXPECT_EQ(sent["body"], "{\"a\":1}");
        EXPECT_EQ(sent["headers"]["Authorization"], "Bearer t");
        // libcurl can add an Expect header to uploads by itself, which would make a request wait
        // for an interim answer.
        EXPECT_FALSE(sent["headers"].contains("Expect"));
    }
    const auto get = echoed(transport.perform({HTTPMethod::GET, server.url("/echo?x=1"), {}, {}}));
    EXPECT_EQ(get["method"], "GET");
    // The echo reports the number of query parameters, so "?x=1" gives 1.
    EXPECT_EQ(get["query"], 1);
    EXPECT_FALSE(get["headers"].contains("User-Agent")) << "no agent headers unless given";
    const auto emptyPost =
        echoed(transport.perform({HTTPMethod::POST, server.url("/echo"), {}, {}}));
    EXPECT_EQ(emptyPost["body"], std::string());
    // libcurl labels a POST as a URL-encoded form by default, so the absence of the header shows
    // that this default is suppressed.
    EXPECT_FALSE(emptyPost["headers"].contains("Content-Type")) << "none unless given";
}

TEST(CurlTransport, ReportsStatusHeadersAndRedirectsFollowed) {
    EchoServer server;
    CurlTransport transport;
    const auto teapot = transport.perform({HTTPMethod::GET, server.url("/status/418"), {}, {}});
    ASSERT_TRUE(teapot.response.has_value());
    // A 4xx status is still an answer: it belongs in the response and must not be reported as a
    // transport error.
    EXPECT_FALSE(teapot.transportError.has_value());
    EXPECT_EQ(teapot.response->status, 418);
    EXPECT_EQ(teapot.response->body, "teapot");
    // httplib sends the name as "Content-Type", so finding it in lower case shows that the lookup
    // ignores case.
    EXPECT_EQ(teapot.response->headers.value("content-type"), "text/plain");

    const auto moved = transport.perform({HTTPMethod::GET, server.url("/moved"), {}, {}});
    EXPECT_EQ(moved.response->status, 200);
    // After a redirect the response names the address that finally answered, not the one
    // requested.
    EXPECT_EQ(moved.response->effectiveURL, server.url("/echo?from=moved"));
    EXPECT_FALSE(moved.response->headers.contains("Location")) << "only the last answer's headers";

    const auto head = transport.perform({HTTPMethod::HEAD, server.url("/head"), {}, {}});
    EXPECT_EQ(head.response->status, 200);
    EXPECT_EQ(head.response->body, "");
    EXPECT_EQ(head.response->headers.value("Date"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(CurlTransport, AnUnreachableServerIsATransportFailureWithoutResponse) {
    int port = 0;
    {
        // The server is destroyed at the end of this block, which closes the port before the
        // request is made.
        EchoServer closed;  // a port that was free a moment ago and is closed now
        port = std::stoi(closed.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    CurlTransport transport;
    const auto result = transport.perform(
        {HTTPMethod::GET, "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}});
    EXPECT_TRUE(result.failed());
    EXPECT_TRUE(result.transportError.has_value());
    EXPECT_FALSE(result.response.has_value());
    // An address with a file scheme must not produce a response, so the transport cannot be used
    // to read local files.
    EXPECT_FALSE(transport.perform({HTTPMethod::GET, "file:///etc/passwd", {}, {}}).response);
}

TEST(CurlTransport, ServesManyThreadsAtOnce) {
    EchoServer server;
    CurlTransport transport;
    // Atomic because eight threads add to it. gtest checks stay out of the threads, and only the
    // total is compared.
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                const auto result =
                    transport.perform({HTTPMethod::GET, server.url("/echo"), {}, {}});
                succeeded += result.response && result.response->status == 200 ? 1 : 0;
            }
        });
    }
    // The threads hold references to the locals of this test, so they are joined before the count
    // is read and before those locals go.
    for (auto& thread : threads)
        thread.join();
    // 8 threads times 20 requests makes 160, so a single failed exchange shows.
    EXPECT_EQ(succeeded, 160);
}

// An origin is scheme, host and port together. The two servers share the host and differ in port,
// which is the narrowest change that must hold the credentials back.
TEST(CurlTransport, CredentialsStayWithTheFirstOriginAcrossRedirects) {
    EchoServer backend;
    EchoServer other;
    CurlTransport transport;
    HTTPHeaders headers;
    headers.set("Authorization", "Bearer t");
    headers.set("X-API-Key", "key-1");
    headers.set("Accept", "application/json");

    // Same origin: the credentials go along.
    const auto same =
        echoed(transport.perform({HTTPMethod::GET, backend.url("/moved"), headers, {}}));
    EXPECT_EQ(same["headers"]["X-API-Key"], "key-1");
    EXPECT_EQ(same["headers"]["Authorization"], "Bearer t");

    // Another origin (same host, other port): neither credential goes.
    const std::string target = other.url("/echo?from=elsewhere");
    // The target carries its own "?" and "=", so it is encoded to arrive as one value of the "to"
    // parameter.
    const auto away = echoed(transport.perform(
        {HTTPMethod::GET,
         backend.url("/redirect?to=") + httplib::detail::encode_query_param(target),
         headers,
         {}}));
    EXPECT_FALSE(away["headers"].contains("X-API-Key"));
    EXPECT_FALSE(away["headers"].contains("Authorization"));
    // An ordinary header still crosses over, which shows that the credentials were held back
    // selectively and not along with all headers.
    EXPECT_EQ(away["headers"]["Accept"], "application/json");
}

namespace {

// A loopback port whose connections never complete: its listener accepts
// nothing and its queue is full, so the kernel drops further handshakes.
class BlackHole {
  public:
    BlackHole() {
        // The listener is bound without a port, so the system assigns one. A backlog of 0 keeps
        // the queue of finished connections as short as the kernel allows.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listener_, 0);
        // Reads the assigned port back into the same address structure, which the filler
        // connections below then use as their target.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Fill the queue: these complete the handshake and wait there.
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because a connect that finds the queue full would otherwise hang the
            // constructor. The descriptors stay open until the destructor, since closing them
            // could free places in the queue.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            fillers_.push_back(fd);
        }
    }
    ~BlackHole() {
        for (const int fd : fillers_)
            ::close(fd);
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

// The outcome of one exchange run apart, so a transport that never gives up
// fails the test instead of holding it.
std::optional<HttpResult> performWithin(std::shared_ptr<CurlTransport> transport,
                                        HttpRequest request, std::chrono::seconds bound) {
    // The promise is shared with the thread, which may still be running when this function has
    // given up. Holding the transport by shared pointer and moving the request in serves the same
    // end.
    auto outcome = std::make_shared<std::promise<HttpResult>>();
    auto future = outcome->get_future();
    std::thread([transport, request = std::move(request), outcome] {
        outcome->set_value(transport->perform(request));
    }).detach();
    // An empty optional means the bound passed without an outcome. A transport failure inside the
    // bound comes back as an HttpResult instead, so the caller can tell the two apart.
    if (future.wait_for(bound) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

}  // namespace

// Every exchange is bounded: a connection that does not complete ends at the
// connect time-out, and a server that sends nothing at the low-speed limit.
TEST(CurlTransport, AnExchangeThatCannotConnectOrStallsEndsAtItsLimits) {
    CurlTransport::Limits limits;
    // The limits are small so that the test is quick: 300 ms to connect, then one second below
    // 1024 bytes per second. Both lie far under the 20 s bound given to performWithin.
    limits.connectTimeout = std::chrono::milliseconds(300);
    limits.lowSpeedBytesPerSecond = 1024;
    limits.lowSpeedTime = std::chrono::seconds(1);
    auto transport = std::make_shared<CurlTransport>(limits);

    BlackHole hole;
    const auto unconnected = performWithin(transport, {HTTPMethod::GET, hole.url(), {}, {}},
                                           std::chrono::seconds(20));
    ASSERT_TRUE(unconnected) << "the connect time-out did not end the exchange";
    ASSERT_TRUE(unconnected->transportError);
    // Leaves out the first letter so that both "Connection" and "connect" match.
    EXPECT_NE(unconnected->transportError->find("onnect"), std::string::npos)
        << *unconnected->transportError;

    httplib::Server silent;
    silent.Get("/", [](const httplib::Request&, httplib::Response& response) {
        // Four seconds of silence outlast the one-second low-speed limit, so the exchange must end
        // before the late answer is written.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        response.set_content("late", "text/plain");
    });
    const int port = silent.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { silent.listen_after_bind(); });
    const auto stalled =
        performWithin(transport, {HTTPMethod::GET, "http://127.0.0.1:" + std::to_string(port) + "/",
                                  {}, {}},
                      std::chrono::seconds(20));
    // The server is stopped and its thread joined before the ASSERT below. A failing ASSERT
    // returns from the test, and leaving with a joinable thread would end the whole process.
    silent.stop();
    serving.join();
    ASSERT_TRUE(stalled) << "the low-speed limit did not end the exchange";
    EXPECT_TRUE(stalled->transportError);
    EXPECT_FALSE(stalled->response);
}

// What the agent's own requests are bound by: connecting takes at most 30 s,
// and an answer slower than 1 KiB a second for 30 s is given up.
TEST(CurlTransport, TheShippedLimitsBoundEveryExchange) {
    // A default-constructed Limits holds the shipped values, so changing a default in the
    // transport fails here.
    const CurlTransport::Limits shipped;
    EXPECT_EQ(shipped.connectTimeout, std::chrono::seconds(30));
    EXPECT_EQ(shipped.lowSpeedBytesPerSecond, 1024);
    EXPECT_EQ(shipped.lowSpeedTime, std::chrono::seconds(30));
}
