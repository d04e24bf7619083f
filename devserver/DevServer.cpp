#include "DevServer.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "AuthService.h"
#include "CofferService.h"
#include "ConnectionSocket.h"
#include "DataFolder.h"
#include "Faults.h"
#include "HttpSupport.h"
#include "Presigner.h"
#include "Router.h"
#include "Services.h"
#include "UploadAcceptor.h"
#include "platform/Dates.h"

namespace qn::devserver {

namespace {

constexpr const char* kHost = "127.0.0.1";

void configureHttp(httplib::Server& http, size_t threads) {
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http.set_keep_alive_max_count(1000);
    http.set_keep_alive_timeout(30);
    http.set_read_timeout(30);
    http.set_write_timeout(30);
    http.set_tcp_nodelay(true);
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
    int port = 0;
    int idpPort = 0;
    std::string baseUrl;
    std::string idpUrl;
    std::thread idpThread;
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

    configureHttp(p.http, p.options.threads);
    p.port = p.options.port == 0
                 ? p.http.bind_to_any_port(kHost)
                 : (p.http.bind_to_port(kHost, p.options.port) ? p.options.port : -1);
    if (p.port <= 0) {
        throw std::runtime_error("cannot listen on " + std::string(kHost) + ":" +
                                 std::to_string(p.options.port));
    }
    p.baseUrl = "http://" + std::string(kHost) + ":" + std::to_string(p.port);
    configureHttp(p.idpHttp, 4);
    p.idpPort = p.idpHttp.bind_to_any_port(kHost);
    if (p.idpPort <= 0)
        throw std::runtime_error("cannot listen on " + std::string(kHost) + " for the sign-in");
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
    p.idpThread = std::thread([&http = p.idpHttp] { http.listen_after_bind(); });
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
    parts_->http.listen_after_bind();
}

void DevServer::stop() {
    parts_->idpHttp.stop();
    shutdownConnectionsOnPort(parts_->idpPort);
    if (parts_->idpThread.joinable())
        parts_->idpThread.join();
    parts_->http.stop();
    // Idle keep-alive connections would otherwise hold their threads until
    // they time out.
    shutdownConnectionsOnPort(parts_->port);
}

}  // namespace qn::devserver
