#include "DevServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "AuthService.h"
#include "CofferService.h"
#include "ConnectionSocket.h"
#include "DataFolder.h"
#include "Faults.h"
#include "HttpSupport.h"
#include "Presigner.h"
#include "RequestThreads.h"
#include "Router.h"
#include "Services.h"
#include "UploadAcceptor.h"
#include "platform/Dates.h"

namespace qn::devserver {

namespace {

constexpr const char* kHost = "127.0.0.1";

// `listener` receives the listening socket. Only SO_REUSEADDR is set (the
// library's default also sets SO_REUSEPORT, which lets a second server listen
// on a busy port and share its connections).
void configureHttp(httplib::Server& http, size_t threads, int& listener) {
    http.set_socket_options([&listener](int sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listener = sock;
    });
    // A thread per connection, however many wait idle: see RequestThreads.
    http.new_task_queue = [threads] { return new RequestThreads(threads); };
    http.set_keep_alive_max_count(1000);
    // How long a connection may wait for its next (or first) request: a
    // client that keeps connections open without using them frees their
    // threads soon. A request that has begun has the read time-out.
    http.set_keep_alive_timeout(5);
    http.set_read_timeout(30);
    http.set_write_timeout(30);
    http.set_tcp_nodelay(true);
}

// Binds `port` (0: any free one) on the loopback address and returns it.
// Raises, naming the reason, when it cannot (a port another server listens
// on among others). The library listens with a backlog of 5, so many clients
// at once would meet dropped connections: the queue is raised to the
// system's maximum (the kernel caps the number asked for).
int bindLoopback(httplib::Server& http, int port, const int& listener, const char* purpose) {
    errno = 0;
    const int bound =
        port == 0 ? http.bind_to_any_port(kHost) : (http.bind_to_port(kHost, port) ? port : -1);
    if (bound <= 0) {
        const int error = errno;
        throw std::runtime_error("cannot listen on " + std::string(kHost) + ":" +
                                 std::to_string(port) + purpose +
                                 (error != 0 ? std::string(": ") + std::strerror(error) : ""));
    }
    ::listen(listener, INT_MAX);
    return bound;
}

}  // namespace

struct DevServer::Parts {
    Parts(ServerOptions opts, std::shared_ptr<Clock> clk)
        : options(std::move(opts)),
          clock(std::move(clk)),
          data(options.dataDir, clock),
          auth(data.keys, data.refreshTokens, data.users, clock, options.auth),
          acceptor(data.items, data.blobs, clock) {}

    ServerOptions options;
    std::shared_ptr<Clock> clock;
    DataFolder data;
    AuthService auth;
    UploadAcceptor acceptor;
    FaultRegistry faults;
    RequestCounters counters;
    RuntimeSettings runtime;
    WebSignIn webSignIn{clock};
    httplib::Server http;
    httplib::Server idpHttp;
    int listener = -1;
    int idpListener = -1;
    int port = 0;
    int idpPort = 0;
    std::string baseUrl;
    std::string idpUrl;
    std::thread idpThread;

    // run() and stop() may meet in any order, on any threads.
    std::mutex runMutex;
    std::condition_variable runEnded;
    bool stopRequested = false;
    bool running = false;
    std::unique_ptr<Presigner> presigner;
    std::unique_ptr<CofferService> coffer;
    std::unique_ptr<Services> services;
    std::unique_ptr<Router> router;
    std::unique_ptr<Router> idpRouter;
};

DevServer::DevServer(ServerOptions options, std::shared_ptr<Clock> clock)
    : parts_(std::make_unique<Parts>(std::move(options), std::move(clock))) {
    Parts& p = *parts_;
    p.runtime.acceptDelayMs = p.options.acceptDelayMs;
    // Nothing else uses the folder yet: clear what an interrupted run left.
    p.data.blobs.removeLeftovers(p.data.items.allBlobs());
    p.acceptor.resumeUnfinished();

    configureHttp(p.http, p.options.threads, p.listener);
    p.port = bindLoopback(p.http, p.options.port, p.listener, "");
    p.baseUrl = "http://" + std::string(kHost) + ":" + std::to_string(p.port);
    configureHttp(p.idpHttp, 4, p.idpListener);
    p.idpPort = bindLoopback(p.idpHttp, 0, p.idpListener, " for the sign-in");
    p.idpUrl = "http://" + std::string(kHost) + ":" + std::to_string(p.idpPort);
    p.presigner = std::make_unique<Presigner>(p.data.presignSecret(), p.baseUrl);
    p.coffer = std::make_unique<CofferService>(p.data.items, p.data.users, p.data.blobs, p.acceptor,
                                               *p.presigner, p.clock, p.options.presignTtlSeconds);
    p.services.reset(new Services{p.options, p.baseUrl, p.clock, p.data, p.auth, *p.coffer,
                                  p.acceptor, *p.presigner, p.faults, p.counters, p.runtime,
                                  p.idpUrl, p.webSignIn});
    p.router = std::make_unique<Router>(p.http, p.faults, p.counters, p.baseUrl);
    p.idpRouter = std::make_unique<Router>(p.idpHttp, p.faults, p.counters, p.idpUrl);
    addCofferRoutes(*p.router, *p.services);
    addAuthRoutes(*p.router, *p.services);
    addStorageRoutes(*p.router, *p.services);
    addWebSignInRoutes(*p.router, *p.idpRouter, *p.services);
    if (p.options.enableControl)
        addControlRoutes(*p.router, *p.services);
    p.router->addFallbacks();
    p.idpRouter->addFallbacks();

    // Every answer carries the server's time; an error without a body of its
    // own (unknown path, unsupported method) gets a JSON one.
    for (httplib::Server* server : {&p.http, &p.idpHttp}) {
        setCommonHandlers(*server, p.clock);
    }
    // The identity provider's pages serve from now on, on their own thread.
    // stop() can only end a server that is already listening.
    p.idpThread = std::thread([&http = p.idpHttp] { http.listen_after_bind(); });
    while (!p.idpHttp.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DevServer::~DevServer() {
    stop();
}

void DevServer::setCommonHandlers(httplib::Server& http, const std::shared_ptr<Clock>& clock) {
    http.set_post_routing_handler([clock](const httplib::Request&, httplib::Response& res) {
        res.set_header("Date", dates::formatHttp(clock->now()));
    });
    http.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty() || res.content_provider_) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            const int status = res.status;
            http::sendError(res, ApiError(status, status == 404 ? "Not found" : "Request refused"));
            return httplib::Server::HandlerResponse::Handled;
        }));
}

int DevServer::port() const {
    return parts_->port;
}
std::string DevServer::baseUrl() const {
    return parts_->baseUrl;
}
std::string DevServer::identityProviderUrl() const {
    return parts_->idpUrl;
}
const ServerOptions& DevServer::options() const {
    return parts_->options;
}

void DevServer::run() {
    Parts& p = *parts_;
    {
        std::lock_guard lock(p.runMutex);
        if (p.stopRequested)
            return;
        p.running = true;
    }
    p.http.listen_after_bind();
    {
        std::lock_guard lock(p.runMutex);
        p.running = false;
    }
    p.runEnded.notify_all();
}

void DevServer::stop() {
    Parts& p = *parts_;
    if (p.idpThread.joinable()) {
        p.idpHttp.stop();
        shutdownConnectionsOnPort(p.idpPort);
        p.idpThread.join();
    }
    {
        std::unique_lock lock(p.runMutex);
        p.stopRequested = true;
        // run() may have begun without the library listening yet.
        while (p.running && !p.http.is_running())
            p.runEnded.wait_for(lock, std::chrono::milliseconds(1));
    }
    p.http.stop();
    // Idle keep-alive connections would otherwise hold their threads until
    // they time out.
    shutdownConnectionsOnPort(parts_->port);
}

}  // namespace qn::devserver
