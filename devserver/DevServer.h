#pragma once

#include <memory>
#include <string>

#include "ServerOptions.h"
#include "platform/Clock.h"

namespace httplib {
class Server;
}

namespace qn::devserver {

// The local Coffer back end: opens the data folder, binds 127.0.0.1 (only) at
// construction so the port is known at once, and serves the REST contract,
// presigned storage, the identity provider's documents, the web sign-in
// (its identity-provider pages on a second port) and, when enabled, the
// test-control interface. `run()` blocks until `stop()`, which any thread
// (or a signal handler's thread) may call, also before run() began (run()
// then returns at once). Construction raises when the data folder cannot be
// opened or a port cannot be bound (also when another server listens on it).
class DevServer {
  public:
    explicit DevServer(ServerOptions options, std::shared_ptr<Clock> clock = Clock::system());
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    int port() const;
    std::string baseUrl() const;
    // The identity provider's pages: a second origin (another port).
    std::string identityProviderUrl() const;
    const ServerOptions& options() const;

    void run();
    void stop();

  private:
    struct Parts;
    static void setCommonHandlers(httplib::Server& http, const std::shared_ptr<Clock>& clock);
    std::unique_ptr<Parts> parts_;
};

}  // namespace qn::devserver
