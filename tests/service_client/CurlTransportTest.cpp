#include <gtest/gtest.h>
#include <httplib.h>
// A system header behind httplib.h defines DELETE, which would rename
// HTTPMethod::DELETE here and in the files compiled after this one.
#undef DELETE

#include <nlohmann/json.hpp>
#include <thread>

#include "service_client/CurlTransport.h"

namespace {

// A loopback server that echoes what it received.
class EchoServer {
  public:
    EchoServer() {
        const auto echo = [](const httplib::Request& request, httplib::Response& response) {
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
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/echo?from=moved");
        });
        server_.Get("/redirect", [](const httplib::Request& request, httplib::Response& response) {
            response.set_redirect(request.get_param_value("to"), 302);
        });
        server_.Get("/head", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Date", "Sun, 06 Nov 1994 08:49:37 GMT");
            response.set_content("ignored", "text/plain");
        });
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
        EXPECT_FALSE(sent["headers"].contains("Expect"));
    }
    const auto get = echoed(transport.perform({HTTPMethod::GET, server.url("/echo?x=1"), {}, {}}));
    EXPECT_EQ(get["method"], "GET");
    EXPECT_EQ(get["query"], 1);
    EXPECT_FALSE(get["headers"].contains("User-Agent")) << "no agent headers unless given";
    const auto emptyPost =
        echoed(transport.perform({HTTPMethod::POST, server.url("/echo"), {}, {}}));
    EXPECT_EQ(emptyPost["body"], std::string());
    EXPECT_FALSE(emptyPost["headers"].contains("Content-Type")) << "none unless given";
}

TEST(CurlTransport, ReportsStatusHeadersAndRedirectsFollowed) {
    EchoServer server;
    CurlTransport transport;
    const auto teapot = transport.perform({HTTPMethod::GET, server.url("/status/418"), {}, {}});
    ASSERT_TRUE(teapot.response.has_value());
    EXPECT_FALSE(teapot.transportError.has_value());
    EXPECT_EQ(teapot.response->status, 418);
    EXPECT_EQ(teapot.response->body, "teapot");
    EXPECT_EQ(teapot.response->headers.value("content-type"), "text/plain");

    const auto moved = transport.perform({HTTPMethod::GET, server.url("/moved"), {}, {}});
    EXPECT_EQ(moved.response->status, 200);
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
        EchoServer closed;  // a port that was free a moment ago and is closed now
        port = std::stoi(closed.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    CurlTransport transport;
    const auto result = transport.perform(
        {HTTPMethod::GET, "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}});
    EXPECT_TRUE(result.failed());
    EXPECT_TRUE(result.transportError.has_value());
    EXPECT_FALSE(result.response.has_value());
    EXPECT_FALSE(transport.perform({HTTPMethod::GET, "file:///etc/passwd", {}, {}}).response);
}

TEST(CurlTransport, ServesManyThreadsAtOnce) {
    EchoServer server;
    CurlTransport transport;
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
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(succeeded, 160);
}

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
    const auto away = echoed(transport.perform(
        {HTTPMethod::GET,
         backend.url("/redirect?to=") + httplib::detail::encode_query_param(target),
         headers,
         {}}));
    EXPECT_FALSE(away["headers"].contains("X-API-Key"));
    EXPECT_FALSE(away["headers"].contains("Authorization"));
    EXPECT_EQ(away["headers"]["Accept"], "application/json");
}
