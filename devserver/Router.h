#pragma once

#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Faults.h"

namespace qn::devserver {

// What a route handler sees of one request.
class RequestContext {
  public:
    RequestContext(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader* reader, std::optional<Fault> fault)
        : req(req), res(res), reader(reader), fault(std::move(fault)) {}

    const httplib::Request& req;
    httplib::Response& res;
    const httplib::ContentReader* reader;  // none for requests without a body
    const std::optional<Fault> fault;      // an injected fault the handler applies itself
    bool bodyRead = false;         // the handler consumed the body (the router drains it otherwise)
    bool closeConnection = false;  // the body was not read to its end

    // The n-th "{...}" placeholder of the route's pattern (from 1).
    std::string param(size_t n) const { return req.matches[n].str(); }
    std::optional<std::string> query(const std::string& key) const;

    // The body as a JSON object (see http::readBody and http::parseJsonObject).
    nlohmann::json jsonBody();
};

using RouteHandler = std::function<void(RequestContext&)>;

// Registers routes on the HTTP server and wraps each handler: counts the
// request, applies an injected fault (latency, a status answer, a truncated
// or corrupted body), turns ApiError into its JSON answer and any other
// exception into 500. Routes under "/control/" are neither counted nor
// faulted. Patterns are paths with "{name}" placeholders (one path
// segment each); repeated slashes before the path are accepted. Thread-safe
// once the routes are added.
class Router {
  public:
    // `origin` ("http://127.0.0.1:PORT") names the server in the counters of
    // requests that carried "X-API-Key".
    Router(httplib::Server& server, FaultRegistry& faults, RequestCounters& counters,
           std::string origin)
        : server_(server), faults_(faults), counters_(counters), origin_(std::move(origin)) {}

    // `method` is GET (HEAD is served by the same handler), POST, PUT, PATCH or
    // DELETE. Route handlers that stream their body themselves (storage) get
    // `streamsBody`: the router then applies no body fault of its own.
    void add(const std::string& method, const std::string& pattern, RouteHandler handler,
             bool streamsBody = false);

    // Answers every other request 404 without reading more of its body than
    // a bounded drain (the library would otherwise read a body of any size into
    // memory). Called after every route is added.
    void addFallbacks();

  private:
    void handle(const std::string& key, const RouteHandler& handler, bool streamsBody,
                const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader);

    httplib::Server& server_;
    FaultRegistry& faults_;
    RequestCounters& counters_;
    std::string origin_;
};

}  // namespace qn::devserver
