/*
 * Keeps all configuration values in one struct behind a mutex. Writes go through update(),
 * including setSyncFolderPath(), and each getter takes a full copy through read() and returns one
 * field of it. A single update() is therefore seen whole by any one read, but two getter calls in
 * a row may see values from before and after a change.
 */
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/ConfigManagerProtocol.h"

namespace qn::testing {

// Configuration values set by the test; every member is public and read
// under one lock, so a test may change them while the code under test runs.
class FakeConfigManager final : public ConfigManagerProtocol {
  public:
    struct Values {
        std::optional<std::string> backendURL = "https://coffer.example";
        std::optional<std::string> apiKey = "test-api-key";
        std::string logLevel = "INFO";
        std::string syncFolderPath = "/tmp/Coffer";
        double syncInterval = 60;
        BuildEnvironment environment = BuildEnvironment::dev;
        std::string oidcDiscoveryURL = "https://id.example/.well-known/openid-configuration";
        std::string oidcIssuer = "https://id.example";
        std::string oidcAudience = "api://default";
    };

    // Runs `change` with the lock held, so several fields can change together. The callback must
    // not call a getter or update() on the same object: the mutex is not recursive.
    void update(const std::function<void(Values&)>& change) {
        std::lock_guard lock(mutex_);
        change(values_);
    }

    std::optional<std::string> backendURL() const override { return read().backendURL; }
    std::optional<std::string> apiKey() const override { return read().apiKey; }
    std::string logLevel() const override { return read().logLevel; }
    std::string syncFolderPath() const override { return read().syncFolderPath; }
    void setSyncFolderPath(const std::string& path) override {
        update([&](Values& v) { v.syncFolderPath = path; });
    }
    double syncInterval() const override { return read().syncInterval; }
    BuildEnvironment environment() const override { return read().environment; }
    std::string oidcDiscoveryURL() const override { return read().oidcDiscoveryURL; }
    std::string oidcIssuer() const override { return read().oidcIssuer; }
    std::string oidcAudience() const override { return read().oidcAudience; }

  private:
    // Returns a copy, so no reference to values_ outlives the lock.
    Values read() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    mutable std::mutex mutex_;
    Values values_;
};

}  // namespace qn::testing
