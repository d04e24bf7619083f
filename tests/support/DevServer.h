#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qn::testing {

struct DevServerUser {
    std::string userId;
    std::string name;
    std::string accessToken;
    std::string refreshToken;
};

// Runs `coffer-devserver` for a test: starts it on a free port of 127.0.0.1 in
// a fresh temporary data folder, reads its first line (port, base address,
// issuer, audience, discovery address), creates users through its
// `create-user` command, and stops it and removes the folder at the end. The
// server's stderr goes to "server.log" in the folder, and into the test's
// failure message when it does not start.
//
// The binary is $QN_DEVSERVER when set, else the one this build made. The
// server dies with the thread that started it (PR_SET_PDEATHSIG), so a test
// that crashes leaves nothing behind: create and destroy it on the same
// thread. Not thread-safe; one object per server.
class DevServer {
  public:
    struct Options {
        bool enableControl = true;
        // More flags for the server (--api-key, --access-token-ttl, ...); the
        // token flags are passed to `create-user` too.
        std::vector<std::string> args;
    };

    DevServer();
    explicit DevServer(Options options);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    pid_t pid() const { return pid_; }  // -1 once stopped
    int port() const { return port_; }
    const std::string& baseUrl() const { return baseUrl_; }
    const std::string& issuer() const { return issuer_; }
    const std::string& audience() const { return audience_; }
    const std::string& discoveryUrl() const { return discoveryUrl_; }
    // The web sign-in's identity-provider pages (a second port).
    const std::string& identityProviderUrl() const { return identityProviderUrl_; }
    std::filesystem::path dataDir() const { return root_ / "data"; }

    // A user of that name (created or existing) with a fresh token pair.
    // With `password`, the user can also sign in on the web.
    DevServerUser createUser(const std::string& name,
                             std::optional<int64_t> storageLimit = std::nullopt,
                             std::optional<std::string> password = std::nullopt);

    // Stops the server and starts it again on the same data folder (on a new
    // free port).
    void restart();
    // Stops the server (SIGTERM, then SIGKILL after 10 s); idempotent. A
    // server that does not exit cleanly (a crash, a sanitizer's report)
    // fails the running test with its log.
    void stop();

    static std::string binaryPath();

  private:
    void start();
    // Sends SIGTERM (SIGKILL after 10 s) and reaps the process; its wait status.
    int terminate();
    std::vector<std::string> tokenArgs() const;
    std::string log() const;

    Options options_;
    std::filesystem::path root_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string baseUrl_;
    std::string issuer_;
    std::string audience_;
    std::string discoveryUrl_;
    std::string identityProviderUrl_;
};

}  // namespace qn::testing
