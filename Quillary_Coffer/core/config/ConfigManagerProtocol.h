#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class BuildEnvironment { dev, qa, stage, prod };

// "dev", "qa", "stage" or "prod".
constexpr std::string_view rawValue(BuildEnvironment environment) {
    switch (environment) {
        case BuildEnvironment::dev:
            return "dev";
        case BuildEnvironment::qa:
            return "qa";
        case BuildEnvironment::stage:
            return "stage";
        case BuildEnvironment::prod:
            return "prod";
    }
    return "dev";
}

// The build configuration as its holders see it. Every property reads its
// source afresh; nothing throws; missing or mistyped values give defaults.
// Safe to read from any thread.
class ConfigManagerProtocol {
  public:
    virtual ~ConfigManagerProtocol() = default;

    // The back end's base address ("BackendURL"), "https:" repaired to "https://".
    virtual std::optional<std::string> backendURL() const = 0;
    // The back-end API key mirrored in the secret store; absent on any failure.
    virtual std::optional<std::string> apiKey() const = 0;
    // The bundle's "LogLevel" word as written, else "INFO".
    virtual std::string logLevel() const = 0;
    // The sync folder: always an absolute path (read and write).
    virtual std::string syncFolderPath() const = 0;
    virtual void setSyncFolderPath(const std::string& path) = 0;
    // Auto-sync period in seconds.
    virtual double syncInterval() const = 0;
    virtual BuildEnvironment environment() const = 0;
    virtual std::string oidcDiscoveryURL() const = 0;
    virtual std::string oidcIssuer() const = 0;
    virtual std::string oidcAudience() const = 0;
};
