#pragma once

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
// never from https to http), gzip and deflate bodies are accepted and decoded, server
// certificates are checked against the system's CA store, and a connection
// that stays silent for 60 seconds fails, as the platform's URL loading does.
//
// Thread safety: perform() may be called from any number of threads at once.
// The transport must outlive the calls in progress.
class CurlTransport final : public HttpTransport {
  public:
    CurlTransport();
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

    std::unique_ptr<Shared> shared_;
    std::mutex poolMutex_;
    std::vector<void*> idle_;
};
