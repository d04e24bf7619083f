#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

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
// failure when no byte moves for 60 s. Connections are shared through the
// jar's share handle.
class QNLoginCurlFetcher final : public QNLoginFetching {
  public:
    explicit QNLoginCurlFetcher(std::shared_ptr<QNLoginCookieJar> jar);
    HttpResult fetch(const QNLoginHop& hop, std::stop_token stop) override;

  private:
    std::shared_ptr<QNLoginCookieJar> jar_;
};
