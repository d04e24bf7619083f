#pragma once

#include <httplib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ApiError.h"

// Helpers shared by the routes: JSON answers, bounded reading of request
// bodies, and closing a connection after an answer.
namespace qn::devserver::http {

// The largest JSON request body the API reads.
inline constexpr size_t kMaxJsonBody = 1 << 20;
// How much of a refused body is read and thrown away so the connection stays
// usable; beyond it the connection is closed after the answer.
inline constexpr int64_t kMaxDrain = 64LL << 20;

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
void sendError(httplib::Response& res, const ApiError& error);

// True when the request announces a body (a non-zero Content-Length or a
// chunked transfer). A body-less POST is read as empty at once (the library
// would otherwise wait for the connection to close).
bool announcesBody(const httplib::Request& req);
// True when the body comes as a chunked transfer (its length unknown ahead).
bool isChunked(const httplib::Request& req);
// The announced Content-Length, when there is one.
std::optional<int64_t> contentLength(const httplib::Request& req);

// Reads the whole body when it is at most `maxBytes`; otherwise raises 413
// after draining it. `mustClose` becomes true when the body could not be read
// to its end, so the connection cannot carry another request.
std::string readBody(const httplib::Request& req, const httplib::ContentReader* reader,
                     size_t maxBytes, bool& mustClose);
// Reads and throws away the body (up to kMaxDrain); false when it could not
// reach the end, so the connection must close after the answer.
bool drainBody(const httplib::Request& req, const httplib::ContentReader* reader);

// The body as a JSON object: an empty body is {}; malformed JSON or another
// JSON type raises 400.
nlohmann::json parseJsonObject(const std::string& body);

// Makes the library close the connection once the answer set in `res` has
// been written: for a request whose body was not read to its end.
void closeAfterResponse(httplib::Response& res);

// Makes the library send only the first `bytes` of the answer's body and
// then drop the connection (a fault the control interface injects).
void truncateResponse(httplib::Response& res, size_t bytes);

// Makes the library send the answer's body at about `bytesPerSecond` (a slow
// line or server): a few bytes at a time with pauses between them, until the
// body is sent or the client has gone. Holds its request thread meanwhile.
void sendSlowly(httplib::Response& res, int64_t bytesPerSecond);

}  // namespace qn::devserver::http
