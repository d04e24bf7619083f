#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "service_client/HTTPHeaders.h"
#include "service_client/HttpTransport.h"

class QNLoginCookieJar;

// One request of the login proxy, exactly as it goes out.
struct QNLoginHop {
    std::string method = "GET";  // any token the page used
    std::string url;             // absolute http or https address
    HTTPHeaders headers;
    std::optional<std::string> body;
};

// Sends one request and returns its answer without following redirects.
// Implementations block the calling thread (never the main queue), honour
// `stop` by ending early with a transport error, and are safe to call from
// any number of threads at once.
class QNLoginFetching {
  public:
    virtual ~QNLoginFetching() = default;
    virtual HttpResult fetch(const QNLoginHop& hop, std::stop_token stop) = 0;
};

// The fetcher on libcurl: http and https only, server certificates checked,
// compressed bodies decoded, cookies read from and stored in the jar, a
// failure when no byte moves for 60 s. Easy handles are kept in a pool and
// reused (with their connections) by later requests on any thread.
class QNLoginCurlFetcher final : public QNLoginFetching {
  public:
    explicit QNLoginCurlFetcher(std::shared_ptr<QNLoginCookieJar> jar);
    ~QNLoginCurlFetcher() override;
    QNLoginCurlFetcher(const QNLoginCurlFetcher&) = delete;
    QNLoginCurlFetcher& operator=(const QNLoginCurlFetcher&) = delete;

    HttpResult fetch(const QNLoginHop& hop, std::stop_token stop) override;

  private:
    // A pooled handle, or a new one (`fresh`).
    void* acquire(bool& fresh);
    void release(void* handle);

    std::shared_ptr<QNLoginCookieJar> jar_;
    std::mutex poolMutex_;
    std::vector<void*> idle_;
};
