/*
 * Wraps a transport so that the outcome of each completed request updates a shared reachability
 * state. The wrapper passes results through unchanged, and the state is published only when it
 * differs from the last one recorded.
 */
#include "service_client/QNBackendReachability.h"

namespace {

class ObservingTransport final : public HttpTransport {
  public:
    ObservingTransport(std::shared_ptr<HttpTransport> inner, QNBackendReachability& reachability)
        : inner_(std::move(inner)), reachability_(reachability) {}

    HttpResult perform(const HttpRequest& request) override {
        HttpResult result = inner_->perform(request);
        reachability_.record(request, result);
        return result;
    }

  private:
    std::shared_ptr<HttpTransport> inner_;
    // Held by reference, so the reachability object must outlive the transport.
    QNBackendReachability& reachability_;
};

}  // namespace

QNBackendReachability& QNBackendReachability::shared() {
    // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
    static auto* instance = new QNBackendReachability();
    return *instance;
}

void QNBackendReachability::record(const HttpRequest& request, const HttpResult& result) {
    // Any response counts as reachable, even an error status such as 500; only a result without
    // one records the address origin.
    QNBackendState now =
        result.response ? QNBackendState{} : QNBackendState{false, qnAddressOrigin(request.url)};
    // Set under the lock, so that the states reach the main queue in the
    // order they were recorded.
    std::lock_guard lock(mutex_);
    if (now == last_)
        return;
    last_ = now;
    state_.set(std::move(now));
}

std::string qnAddressOrigin(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const auto end = url.find_first_of("/?#", scheme + 3);
    return end == std::string::npos ? url : url.substr(0, end);
}

std::shared_ptr<HttpTransport> qnObservingReachability(std::shared_ptr<HttpTransport> inner,
                                                       QNBackendReachability& reachability) {
    return std::make_shared<ObservingTransport>(std::move(inner), reachability);
}
