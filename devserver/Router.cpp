/*
 * Turns route patterns into regular expressions, registers them with the HTTP server and sends
 * each matched request through handle(). There it is counted unless it is a control route, may be
 * given a fault, runs its handler with a RequestContext, and has its exceptions turned into JSON
 * answers. The fallback routes bypass handle(), so what they answer is neither counted nor
 * faulted. They must be registered last, because the server takes the first pattern that matches.
 */
#include "Router.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "ApiError.h"
#include "HttpSupport.h"

namespace qn::devserver {

namespace {

// Each placeholder becomes one capture group, which RequestContext::param() reads by its position.
// "/items/{id}" gives "/+items/([^/]+)"; other characters special to a regex are escaped.
std::string patternToRegex(const std::string& pattern) {
    std::string regex = "/+";
    size_t i = 1;  // patterns start with "/"
    while (i < pattern.size()) {
        if (pattern[i] == '{') {
            i = pattern.find('}', i) + 1;
            regex += "([^/]+)";
        } else {
            const char c = pattern[i++];
            if (std::string_view(".+*?()[]{}|^$\\").find(c) != std::string_view::npos) {
                regex += '\\';
            }
            regex += c;
        }
    }
    return regex;
}

std::string defaultReason(int status) {
    switch (status) {
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not found";
        case 409:
            return "Conflict";
        case 429:
            return "Too many requests";
        case 503:
            return "Service unavailable";
        default:
            return status >= 500 ? "Server error" : "Request refused";
    }
}

void applyBodyFault(const Fault& fault, httplib::Response& res) {
    if (res.content_provider_)
        return;
    // Flips every bit of the middle byte, so the length stays the same: in a body of 10 bytes,
    // index 5 changes. Corruption can combine with either fault below, while truncation wins over
    // slow sending.
    if (fault.corruptBody && !res.body.empty()) {
        res.body[res.body.size() / 2] = char(res.body[res.body.size() / 2] ^ 0xFF);
    }
    if (fault.dropAfterBytes)
        http::truncateResponse(res, size_t(*fault.dropAfterBytes));
    else if (fault.bytesPerSecond)
        http::sendSlowly(res, *fault.bytesPerSecond);
}

}  // namespace

std::optional<std::string> RequestContext::query(const std::string& key) const {
    if (!req.has_param(key))
        return std::nullopt;
    return req.get_param_value(key);
}

nlohmann::json RequestContext::jsonBody() {
    // Set before the read, so that if reading or parsing throws, handle() doesn't try to drain the
    // same body again.
    bodyRead = true;
    return http::parseJsonObject(http::readBody(req, reader, http::kMaxJsonBody, closeConnection));
}

void Router::add(const std::string& method, const std::string& pattern, RouteHandler handler,
                 bool streamsBody) {
    const std::string regex = patternToRegex(pattern);
    const std::string key = method + " " + pattern;
    // The key and handler are captured by copy because the server keeps the lambda after add()
    // returns. `this` is a bare pointer, so the router must outlive the serving of requests.
    auto plain = [this, key, handler, streamsBody](const httplib::Request& req,
                                                   httplib::Response& res) {
        handle(key, handler, streamsBody, req, res, nullptr);
    };
    auto withBody = [this, key, handler, streamsBody](const httplib::Request& req,
                                                      httplib::Response& res,
                                                      const httplib::ContentReader& reader) {
        handle(key, handler, streamsBody, req, res, &reader);
    };
    if (method == "GET") {
        server_.Get(regex, plain);
    } else if (method == "POST") {
        server_.Post(regex, withBody);
    } else if (method == "PUT") {
        server_.Put(regex, withBody);
    } else if (method == "PATCH") {
        server_.Patch(regex, withBody);
    } else if (method == "DELETE") {
        // A DELETE reaches the body-reading form only when it announces a body.
        server_.Delete(regex, withBody);
        server_.Delete(regex, plain);
    } else {
        throw std::invalid_argument("unsupported method " + method);
    }
}

void Router::addFallbacks() {
    auto notFound = [](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
        const bool drained = http::drainBody(req, &reader);
        http::sendError(res, ApiError(404, "Not found"));
        if (!drained)
            http::closeAfterResponse(res);
    };
    server_.Post(".*", notFound);
    server_.Put(".*", notFound);
    server_.Patch(".*", notFound);
    server_.Delete(".*", notFound);
}

void Router::handle(const std::string& key, const RouteHandler& handler, bool streamsBody,
                    const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader* reader) {
    // The control interface itself is neither counted nor faulted.
    const bool control = key.find(" /control/") != std::string::npos;
    // HEAD shares the GET handler; count it under its own name.
    if (!control) {
        // The key starts with "GET" for a HEAD request, so "GET /items" is counted as "HEAD
        // /items".
        counters_.count(req.method == "HEAD" ? "HEAD" + key.substr(3) : key);
        if (req.has_header("X-API-Key"))
            counters_.countApiKey(origin_);
    }
    auto fault = control ? std::nullopt : faults_.take(req.method, req.path);
    RequestContext ctx(req, res, reader, fault);
    try {
        if (fault && fault->latencyMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->latencyMs));
        }
        // An injected status is thrown like a handler's own error, so the handler never runs and
        // the answer takes the usual JSON form. Without a text of its own, a 429 says "Too many
        // requests" and a 502 "Server error".
        if (fault && fault->status) {
            if (fault->retryAfter)
                res.set_header("Retry-After", *fault->retryAfter);
            throw ApiError(*fault->status, fault->error.value_or(defaultReason(*fault->status)));
        }
        handler(ctx);
        if (fault && !streamsBody)
            applyBodyFault(*fault, res);
    } catch (const ApiError& error) {
        http::sendError(res, error);
        // Error answers get the body fault too, so one fault can both set a status and truncate
        // its body.
        if (fault && !streamsBody)
            applyBodyFault(*fault, res);
    } catch (const std::exception& error) {
        std::cerr << "coffer-devserver: " << req.method << " " << req.path
                  << " failed: " << error.what() << std::endl;
        http::sendError(res, ApiError(500, "Internal server error"));
    }
    // The request is carried out; its client waits on.
    if (fault && fault->holdMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->holdMs));
    // Bytes left unread would be taken for the start of the next request on a kept-alive
    // connection, so the connection closes if they can't be drained.
    if (!ctx.bodyRead && !http::drainBody(req, reader))
        ctx.closeConnection = true;
    if (ctx.closeConnection)
        http::closeAfterResponse(res);
}

}  // namespace qn::devserver
