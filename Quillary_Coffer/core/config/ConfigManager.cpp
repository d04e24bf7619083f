/*
 * Answers configuration questions from three sources: the bundle's info dictionary, a shared
 * key-value store for the sync folder, and the secret store for the API key. Construction copies
 * the bundle's API key into the secret store, and apiKey() later reads it only from there. The
 * other getters look up their value on every call and mostly fall back to a default when it is
 * absent or unusable.
 */
#include "core/config/ConfigManager.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/config/QNSharedConfig.h"
#include "core/logging/QNLogger.h"
#include "core/secrets/QNTokenManager.h"
#include "core/secrets/RememberingSecretBackend.h"
#include "platform/Folders.h"

namespace {

// Absent values and values that asString() can't give as text both end as nullopt, so callers need
// one check.
std::optional<std::string> textOf(const std::optional<qn::PlistValue>& value) {
    return value ? value->asString() : std::nullopt;
}

// The path with a leading "~" expanded, when that gives an absolute path.
std::optional<std::string> usableFolder(const std::optional<std::string>& path) {
    if (!path)
        return std::nullopt;
    std::string expanded = qn::folders::expandTilde(*path);
    if (expanded.empty() || expanded.front() != '/')
        return std::nullopt;
    return expanded;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

const std::shared_ptr<ConfigManager>& ConfigManager::shared() {
    // Allocated once and never deleted, so the instance stays usable by code that runs during
    // static destruction.
    static const auto* instance =
        new std::shared_ptr<ConfigManager>(std::make_shared<ConfigManager>(
            std::make_shared<QNKeychainManager>(QNTokenManager::service,
                                                RememberingSecretBackend::desktop()),
            QNBundle::main()));
    return *instance;
}

ConfigManager::ConfigManager(std::shared_ptr<QNKeychainManager> keychain,
                             std::shared_ptr<const BundleProtocol> bundle,
                             std::shared_ptr<QNKeyValueStore> keyValueStore)
    : sharedDefaults_(keyValueStore ? std::move(keyValueStore) : QNSharedConfig::shared()),
      keychain_(std::move(keychain)),
      bundle_(std::move(bundle)) {
    // Needs keychain_ and bundle_, so it runs in the body, after the members are initialised.
    initializeSecretIfNeeded("APIKey", apiKeyAccount);
}

std::optional<std::string> ConfigManager::bundleText(const char* key) const {
    return textOf(bundle_->objectForInfoDictionaryKey(key));
}

std::string ConfigManager::logLevel(const BundleProtocol& bundle) {
    return textOf(bundle.objectForInfoDictionaryKey("LogLevel")).value_or("INFO");
}

// A failed read looks the same to the caller as a missing key: both give nullopt.
std::optional<std::string> ConfigManager::apiKey() const {
    try {
        return keychain_->retrieveString(apiKeyAccount);
    } catch (const KeychainError&) {
        return std::nullopt;
    }
}

std::optional<std::string> ConfigManager::backendURL() const {
    auto url = bundleText("BackendURL");
    if (!url || url->rfind("https:", 0) != 0 || url->rfind("https://", 0) == 0)
        return url;
    std::string repaired;
    for (size_t pos = 0; pos < url->size();) {
        if (url->compare(pos, 6, "https:") == 0) {
            repaired += "https://";
            pos += 6;
        } else {
            repaired += (*url)[pos++];
        }
    }
    return repaired;
}

std::string ConfigManager::logLevel() const {
    return logLevel(*bundle_);
}

// The stored choice wins over the bundle's value, and the documents folder comes last. A candidate
// that is not absolute after tilde expansion is passed over, so a bad stored path doesn't hide a
// good one in the bundle.
std::string ConfigManager::syncFolderPath() const {
    if (sharedDefaults_) {
        if (auto path = usableFolder(sharedDefaults_->stringForKey(sharedSyncFolderPathKey)))
            return *path;
    }
    if (auto path = usableFolder(bundleText("SyncFolderPath")))
        return *path;
    return qn::folders::documents().string();
}

// The path is stored as given and checked only when syncFolderPath() reads it. Without a shared
// store the call does nothing.
void ConfigManager::setSyncFolderPath(const std::string& path) {
    if (sharedDefaults_)
        sharedDefaults_->set(qn::PlistValue(path), sharedSyncFolderPathKey);
}

double ConfigManager::syncInterval() const {
    const auto text = bundleText("SyncInterval");
    if (!text || text->empty())
        return 60;
    const char* first = text->data();
    const char* last = first + text->size();
    if (*first == '+')
        ++first;  // "+90" reads as 90, like the platform's number parsing
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // The whole text must be a number: "90" gives 90, while "90s" stops at the "s" and gives 60.
    // The range is not checked here.
    if (ec != std::errc() || end != last)
        return 60;
    return value;
}

BuildEnvironment ConfigManager::environment() const {
    auto url = backendURL();
    if (!url)
        return BuildEnvironment::dev;
    std::string lower = *url;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The order decides when several markers occur: a URL containing both "dev" and "qa" is dev. A
    // URL without a marker counts as prod, whereas a missing URL was already taken as dev.
    if (contains(lower, "dev"))
        return BuildEnvironment::dev;
    if (contains(lower, "qa"))
        return BuildEnvironment::qa;
    if (contains(lower, "stage") || contains(lower, "stg"))
        return BuildEnvironment::stage;
    return BuildEnvironment::prod;
}

std::string ConfigManager::oidcDiscoveryURL() const {
    return bundleText("OidcConfig").value_or("");
}

std::string ConfigManager::oidcIssuer() const {
    return bundleText("Issuer").value_or("");
}

std::string ConfigManager::oidcAudience() const {
    return bundleText("Audience").value_or("api://default");
}

// Makes the secret store follow the bundle: an absent or empty value removes the stored copy, an
// equal one leaves it untouched, and a different one replaces it. Errors from removing, reading
// back and saving are caught, so they don't make the constructor fail.
void ConfigManager::initializeSecretIfNeeded(const char* plistKey, const char* keychainKey) {
    const auto value = bundleText(plistKey);
    if (!value || value->empty()) {
        if (keychain_->exists(keychainKey)) {
            try {
                keychain_->remove(keychainKey);
            } catch (const KeychainError&) {
            }
        }
        return;
    }
    try {
        if (keychain_->retrieveString(keychainKey) == *value)
            return;
    } catch (const KeychainError&) {
        // A missing or unreadable copy is replaced below.
    }
    try {
        // Removing fails when there was nothing stored, which is expected here; the save that
        // follows decides the outcome and logs its own failure.
        keychain_->remove(keychainKey);
    } catch (const KeychainError&) {
    }
    try {
        keychain_->saveString(*value, keychainKey);
    } catch (const KeychainError& e) {
        QNLogger::error(
            [&] { return "FAILED to save secret to the secret store: " + e.description(); });
    }
}
