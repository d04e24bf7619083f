/*
 * Builds JSON answers, reads request bodies within limits and changes how an answer's body leaves
 * the server. The reading side reports whether the body's end was reached, through `mustClose` or
 * drainBody()'s result, and a caller that learns it was not passes the answer to
 * closeAfterResponse(). The sending side works on an answer already set in `res`: it moves the
 * body into a content provider that the library calls later.
 */
#include "HttpSupport.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <thread>

namespace qn::devserver::http {

void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, const ApiError& error) {
    nlohmann::json body{{"error", error.message()}};
    if (!error.fieldErrors().empty())
        body["errors"] = error.fieldErrors();
    sendJson(res, error.status(), body);
}

// The entire value has to be a non-negative number that fits in 64 bits: "12abc", "-5" and an
// overflowing value all give nullopt, the same as a missing header.
std::optional<int64_t> contentLength(const httplib::Request& req) {
    if (!req.has_header("Content-Length"))
        return std::nullopt;
    const std::string text = req.get_header_value("Content-Length");
    int64_t value = -1;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

bool isChunked(const httplib::Request& req) {
    return req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}

bool announcesBody(const httplib::Request& req) {
    return isChunked(req) || contentLength(req).value_or(0) > 0;
}

// `mustClose` keeps the caller's value when there is no body to read. Otherwise it is set before
// anything is thrown, so a caller that catches the ApiError can still rely on it.
std::string readBody(const httplib::Request& req, const httplib::ContentReader* reader,
                     size_t maxBytes, bool& mustClose) {
    std::string body;
    if (!reader || !announcesBody(req))
        return body;
    const ApiError tooLarge(
        413, "Request body too large (at most " + std::to_string(maxBytes) + " bytes)");
    // A length announced as too large is refused without storing a byte. A chunked body has no
    // such length, so the reader below has to find out by counting.
    if (contentLength(req).value_or(0) > int64_t(maxBytes)) {
        mustClose = !drainBody(req, reader);
        throw tooLarge;
    }
    int64_t seen = 0;
    const bool complete = (*reader)([&](const char* data, size_t size) {
        seen += int64_t(size);
        // A piece that does not fit is skipped while counting goes on. A smaller later piece may
        // still be appended, leaving a gap, but `seen` is above maxBytes by then and the body is
        // never returned.
        if (body.size() + size <= maxBytes)
            body.append(data, size);
        return seen <= kMaxDrain;
    });
    mustClose = !complete;
    // Tested before `complete`, so that a body abandoned at kMaxDrain is reported as too large and
    // not as ended early, given a maxBytes no larger than kMaxDrain.
    if (seen > int64_t(maxBytes))
        throw tooLarge;
    if (!complete)
        throw ApiError(400, "Request body ended early");
    return body;
}

bool drainBody(const httplib::Request& req, const httplib::ContentReader* reader) {
    if (!reader || !announcesBody(req))
        return true;
    // An announced length above the limit is given up without reading. The count below covers
    // chunked bodies, whose size shows only as they arrive.
    if (contentLength(req).value_or(0) > kMaxDrain)
        return false;
    int64_t seen = 0;
    return (*reader)([&](const char*, size_t size) {
        seen += int64_t(size);
        return seen <= kMaxDrain;
    });
}

nlohmann::json parseJsonObject(const std::string& body) {
    if (body.empty())
        return nlohmann::json::object();
    // With exceptions turned off, a syntax error comes back as a discarded value, which becomes a
    // 400 here.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded())
        throw ApiError(400, "Malformed JSON body");
    if (!json.is_object())
        throw ApiError(400, "The JSON body must be an object");
    return json;
}

namespace {

// The library closes a connection when a content provider reports failure;
// this one writes `sendBytes` of the body first.
void replaceWithFailingProvider(httplib::Response& res, size_t sendBytes) {
    // The provider runs after this function has returned, so it shares ownership of the bytes.
    auto body = std::make_shared<std::string>(std::move(res.body));
    std::string type = res.get_header_value("Content-Type");
    if (type.empty())
        type = "application/octet-stream";
    res.body.clear();
    const size_t limit = std::min(sendBytes, body->size());
    // The announced size is that of the whole body. With a limit of 100 on a 1000-byte body, the
    // client is promised 1000 bytes and gets 100 before the connection drops; closeAfterResponse()
    // passes the full size, so there the body arrives whole first.
    res.set_content_provider(body->size(), type,
                             [body, limit](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < limit)
                                     sink.write(body->data() + offset, limit - offset);
                                 return false;
                             });
}

}  // namespace

void closeAfterResponse(httplib::Response& res) {
    if (res.content_provider_)
        return;  // providers close on their own failure
    replaceWithFailingProvider(res, res.body.size());
}

void truncateResponse(httplib::Response& res, size_t bytes) {
    replaceWithFailingProvider(res, bytes);
}

// `bytesPerSecond` must be above zero, as the pause is divided by it. At 1000 the body goes out as
// 100 bytes every 100,000 microseconds, at 5 as one byte every 200,000.
void sendSlowly(httplib::Response& res, int64_t bytesPerSecond) {
    if (res.content_provider_ || res.body.empty())
        return;
    auto body = std::make_shared<std::string>(std::move(res.body));
    std::string type = res.get_header_value("Content-Type");
    // set_content_provider() adds this header itself, so the old one is removed to leave just one.
    res.headers.erase("Content-Type");
    res.body.clear();
    // Ten pieces a second, or one byte at a time below ten bytes a second.
    const size_t step = size_t(std::max<int64_t>(1, bytesPerSecond / 10));
    const auto pause = std::chrono::microseconds(1'000'000 * int64_t(step) / bytesPerSecond);
    res.set_content_provider(body->size(), type.empty() ? "application/octet-stream" : type,
                             [body, step, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The first piece goes out at once, and pauses fall only between
                                 // pieces.
                                 if (offset > 0)
                                     std::this_thread::sleep_for(pause);
                                 const size_t n = std::min(step, body->size() - offset);
                                 return sink.write(body->data() + offset, n);
                             });
}

}  // namespace qn::devserver::http
