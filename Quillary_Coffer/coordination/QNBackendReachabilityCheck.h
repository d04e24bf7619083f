#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/config/ConfigManagerProtocol.h"

// Whether the back end can be reached now: the check a sync makes before it
// starts and again before its transfers.
//
// The desktop's network monitor reports "no network" on a machine with only
// a loopback interface, where a back end on 127.0.0.1 still serves; so the
// check asks about the back end's own host and port ("BackendURL"), and a
// loopback host is reachable at once without asking.
//
// Thread safety: call it from any thread but the main queue: the probe may
// block (it resolves the host name).
class QNBackendReachabilityCheck {
  public:
    // Asks whether `host` on `port` can be reached.
    using Probe = std::function<bool(const std::string& host, uint16_t port)>;

    struct Endpoint {
        std::string host;
        uint16_t port = 0;
    };

    // `probe` absent: GNetworkMonitor's can_reach.
    explicit QNBackendReachabilityCheck(std::shared_ptr<ConfigManagerProtocol> config,
                                        Probe probe = nullptr);

    // True for a loopback host and for an address that does not parse (the
    // request then fails with its own, clearer error); otherwise the probe's
    // answer.
    bool isReachable() const;

    // The host and port of an http or https address (default ports 80 and
    // 443); none when it does not parse.
    static std::optional<Endpoint> endpointOf(const std::string& url);
    // "localhost" or an address in 127.0.0.0/8 or ::1.
    static bool isLoopbackHost(const std::string& host);

  private:
    std::shared_ptr<ConfigManagerProtocol> config_;
    Probe probe_;
};
