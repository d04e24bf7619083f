/*
 * Answers each configuration getter from a member that the test assigns. The public values are
 * read without a lock, so set them before other threads use the object. The sync folder is the
 * exception: the interface has a setter for it, so it is private and both its getter and setter
 * take the mutex.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/config/ConfigManagerProtocol.h"

namespace qn::testing {

// A build configuration whose values the test sets directly.
class FakeConfig final : public ConfigManagerProtocol {
  public:
    std::optional<std::string> backendURLValue = "http://127.0.0.1:1/";
    // Empty until the test sets it, so apiKey() reports no key by default.
    std::optional<std::string> apiKeyValue;
    std::string logLevelValue = "INFO";
    double syncIntervalValue = 60;
    BuildEnvironment environmentValue = BuildEnvironment::dev;
    std::string oidcDiscoveryURLValue;
    std::string oidcIssuerValue;
    std::string oidcAudienceValue = "api://default";

    explicit FakeConfig(std::string syncFolder = "/tmp/qn-sync")
        : syncFolder_(std::move(syncFolder)) {}

    std::optional<std::string> backendURL() const override { return backendURLValue; }
    std::optional<std::string> apiKey() const override { return apiKeyValue; }
    std::string logLevel() const override { return logLevelValue; }
    std::string syncFolderPath() const override {
        std::lock_guard lock(mutex_);
        return syncFolder_;
    }
    void setSyncFolderPath(const std::string& path) override {
        std::lock_guard lock(mutex_);
        syncFolder_ = path;
    }
    double syncInterval() const override { return syncIntervalValue; }
    BuildEnvironment environment() const override { return environmentValue; }
    std::string oidcDiscoveryURL() const override { return oidcDiscoveryURLValue; }
    std::string oidcIssuer() const override { return oidcIssuerValue; }
    std::string oidcAudience() const override { return oidcAudienceValue; }

  private:
    // Guards syncFolder_ only; mutable because the const getter has to lock it.
    mutable std::mutex mutex_;
    std::string syncFolder_;
};

}  // namespace qn::testing
