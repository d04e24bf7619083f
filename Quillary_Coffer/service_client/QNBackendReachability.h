#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/Published.h"
#include "service_client/HttpTransport.h"

// What the agent last learnt of its back end: whether the last request made
// to it was answered at all. Any HTTP answer counts as reachable, whatever its
// status; no answer (no connection, a time-out, a TLS failure) counts as
// unreachable. Before the first request has ended it counts as reachable.
struct QNBackendState {
    bool reachable = true;
    // "scheme://host[:port]" of the request that went unanswered; empty while
    // reachable.
    std::string address;

    bool operator==(const QNBackendState&) const = default;
};

// The agent's record of that state, fed by the transport of its service
// client (qnObservingReachability) and shown by the interface.
//
// Thread safety: record() from any thread; the published state changes on
// the main queue, where its subscribers run.
class QNBackendReachability {
  public:
    // The process's record, the one the service client's transport feeds.
    static QNBackendReachability& shared();

    // Published without duplicates.
    qn::Published<QNBackendState>& state() { return state_; }

    // Takes the outcome of one exchange with the back end.
    void record(const HttpRequest& request, const HttpResult& result);

  private:
    qn::Published<QNBackendState> state_{QNBackendState{}, true};
    // The state last recorded: an exchange that changes nothing posts nothing
    // to the main queue (a listing makes thousands of them).
    std::mutex mutex_;
    QNBackendState last_;
};

// "scheme://host[:port]" of an absolute address; the address itself when it
// has no "://".
std::string qnAddressOrigin(const std::string& url);

// A transport that hands every exchange to `inner` and records its outcome in
// `reachability`, which must outlive it. Thread-safe as `inner` is.
std::shared_ptr<HttpTransport> qnObservingReachability(std::shared_ptr<HttpTransport> inner,
                                                       QNBackendReachability& reachability);
