#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>

// What every libcurl exchange of the agent shares. Thread-safe.
namespace qn::curl_support {

// Initialises libcurl once per process, whichever caller comes first.
void initialiseOnce();

// How long an exchange may take to connect, and how slowly it may move: it
// fails when fewer than `lowSpeedBytesPerSecond` bytes a second move, on
// average, for `lowSpeedTime`.
struct ConnectionLimits {
    std::chrono::milliseconds connectTimeout;
    long lowSpeedBytesPerSecond;
    std::chrono::seconds lowSpeedTime;
};

// The connection rules of every exchange: http and https only (redirects
// included, at most 16 followed), no signals, and the limits above.
void applyConnectionOptions(CURL* curl, const ConnectionLimits& limits);
// The same with a stall window: a failure when connecting takes longer than
// `idleTimeout` or no byte moves for that long.
void applyConnectionOptions(CURL* curl, std::chrono::seconds idleTimeout);

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// Appends one header line; a failed allocation leaves the list as it was.
void appendHeader(HeaderList& list, const char* line);

}  // namespace qn::curl_support
