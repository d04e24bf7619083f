#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service_client/HttpTransport.h"

// The HTTP transport on libcurl.
//
// Each exchange runs on the calling thread with an easy handle taken from a
// pool and handed back afterwards, so connections (and TLS sessions) are
// reused by later exchanges on any thread. Redirects are followed (at most
// 16, by qn::redirect_rules: credentials only to the first request's origin,
// never from https to http), gzip and deflate bodies are accepted and decoded, and server
// certificates are checked against the system's CA store. An exchange that
// cannot connect in time, or that moves too slowly (Limits), fails as a
// network failure: one slow answer never holds its caller for ever.
//
// Thread safety: perform() may be called from any number of threads at once.
// The transport must outlive the calls in progress.
class CurlTransport final : public HttpTransport {
  public:
    // The bounds of every exchange. An exchange fails when connecting takes
    // longer than `connectTimeout`, or when fewer than
    // `lowSpeedBytesPerSecond` bytes a second move, on average, for
    // `lowSpeedTime` (a server that sends nothing included).
    struct Limits {
        std::chrono::milliseconds connectTimeout{30'000};
        long lowSpeedBytesPerSecond = 1024;
        std::chrono::seconds lowSpeedTime{30};
    };

    CurlTransport();
    explicit CurlTransport(Limits limits);
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    HttpResult perform(const HttpRequest& request) override;

  private:
    struct Shared;
    // One exchange without following a redirect; `redirectTarget` receives
    // the absolute address a 3xx answer names, if any.
    HttpResult performOnce(void* handle, const HttpRequest& request, std::string& redirectTarget);
    void* acquire();
    void release(void* handle);

    const Limits limits_;
    std::unique_ptr<Shared> shared_;
    std::mutex poolMutex_;
    std::vector<void*> idle_;
};
