#pragma once

#include <memory>

#include "core/config/ConfigManagerProtocol.h"
#include "core/config/QNBundle.h"
#include "core/config/QNKeyValueStore.h"
#include "core/secrets/QNKeychainManager.h"

// The build configuration: typed properties over the bundle's "Info.plist"
// values, plus the run-time sync folder kept in the shared configuration
// under "SharedSyncFolderPath". A bundle value counts only when it is text.
// Construction brings the secret store's copy of the API key ("APIKey",
// account "com.qnsyncapp.apikey", raw UTF-8) in line with the bundle.
//
// Thread safety: no state of its own; every property may be read from any
// thread (the bundle is read-only, the store serialises itself).
class ConfigManager final : public ConfigManagerProtocol {
  public:
    static constexpr const char* sharedSyncFolderPathKey = "SharedSyncFolderPath";
    static constexpr const char* apiKeyAccount = "com.qnsyncapp.apikey";

    // The process-wide configuration: the secret service "com.qnsyncapp.secrets",
    // the main bundle and the shared configuration. Created on first use,
    // never destroyed.
    static const std::shared_ptr<ConfigManager>& shared();

    // `keyValueStore` absent: QNSharedConfig::shared().
    ConfigManager(std::shared_ptr<QNKeychainManager> keychain,
                  std::shared_ptr<const BundleProtocol> bundle,
                  std::shared_ptr<QNKeyValueStore> keyValueStore = nullptr);

    std::optional<std::string> apiKey() const override;
    std::optional<std::string> backendURL() const override;
    std::string logLevel() const override;
    // The first usable source: the shared "SharedSyncFolderPath", then the
    // bundle's "SyncFolderPath", then the user's Documents folder. A leading
    // "~" is expanded; an empty or relative path is not usable, so the agent
    // never takes the working directory for its sync folder.
    std::string syncFolderPath() const override;
    // Stores `path` under "SharedSyncFolderPath".
    void setSyncFolderPath(const std::string& path) override;
    double syncInterval() const override;
    BuildEnvironment environment() const override;
    std::string oidcDiscoveryURL() const override;
    std::string oidcIssuer() const override;
    std::string oidcAudience() const override;

    // The bundle's "LogLevel" word, else "INFO" (also used by the logger,
    // which must not depend on the secret store).
    static std::string logLevel(const BundleProtocol& bundle);

  private:
    std::optional<std::string> bundleText(const char* key) const;
    void initializeSecretIfNeeded(const char* plistKey, const char* keychainKey);

    std::shared_ptr<QNKeyValueStore> sharedDefaults_;
    std::shared_ptr<QNKeychainManager> keychain_;
    std::shared_ptr<const BundleProtocol> bundle_;
};
